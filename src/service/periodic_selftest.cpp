#include "periodic_selftest.h"

#include <cstdio>
#include <mutex>

#include "seconds_override.h"
#include "selftest/result_codes.h"
#include "selftest/self_test.h"
#include "skf/skf_wrapper.h"
#include "user_pin_hold.h"

namespace {

// The self-test; with `retryPoker`, run once more when it failed in
// its poker test alone (both samples), so that a sound generator's
// rare unlucky pair does not leave the module stopped. A generator that is
// really broken fails the second run too.
int moduleSelfTest(bool retryPoker) {
    const int result = selfTest();
    return retryPoker && result == kPokerTestFailed ? selfTest() : result;
}

// Under moduleMutex: status YdrSelftest, the self-test, then the status
// from its outcome, with the status lines only (a self-test that cannot log
// in holds the module for a user-PIN unblock, with its line and record).
void runSelfTestAndSetStatus(ModuleContext *context, bool retryPoker) {
    std::lock_guard guard(moduleMutex);
    setYdrStatus(context, YdrSelftest);
    std::printf("ydrStatus = YdrSelftest(0), start self test.\n");
    const int result = moduleSelfTest(retryPoker);
    if (result == kSelfTestLoginFailed) {
        holdForUserPinUnblock(context);
        return;
    }
    // A token that is no longer connected cannot answer the marker query
    // (neither 0 nor 1): that is a failed test, never a working module.
    const int initState = result == 0 ? getSKFInitState() : -1;
    if (initState != 0 && initState != 1) {
        setYdrStatus(context, YdrError);
        std::printf("ydrStatus = YdrError(1), self test fail.\n");
    } else if (initState == 1) {
        setYdrStatus(context, YdrInit);
        std::printf("ydrStatus = YdrInit(2), dev no init.\n");
    } else {
        setYdrStatus(context, YdrWork);
        std::printf("ydrStatus = YdrWork(3), self test pass.\n");
        // Also after a hold for a user-PIN unblock, which let it go.
        context->devicePresent->store(1);
    }
}

}  // namespace

unsigned selfTestPeriodSeconds() { return secondsOverride(kSelfTestPeriodEnv, kSelfTestPeriodSeconds); }

gboolean periodicSelfTest(gpointer data) {
    auto *context = static_cast<ModuleContext *>(data);
    if (context->devicePresent->load() == 0) {
        std::printf("no device!!, skip self test.\n");
        return G_SOURCE_CONTINUE;
    }
    runModuleSelfTest(context);
    return G_SOURCE_CONTINUE;
}

void runRequestedSelfTest(ModuleContext *context) {
    // It follows a failed poker or conformance test of a bus method.
    if (context != nullptr && context->selfTestRequested.exchange(false))
        runSelfTestAndSetStatus(context, true);
}

void runModuleSelfTest(ModuleContext *context) {
    runSelfTestAndSetStatus(context, false);
    // No caller brings the periodic self-test about: its login with the
    // stored user PIN starts the bus's count of wrong user-PIN tries afresh.
    context->pinTries.restored(USER_TYPE);
}

void mainLoopThread(GMainLoop *loop) { g_main_loop_run(loop); }
