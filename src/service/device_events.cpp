#include "device_events.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audit_log.h"
#include "selftest/result_codes.h"
#include "selftest/self_test.h"
#include "skf/skf_wrapper.h"
#include "user_pin_hold.h"

namespace {

constexpr std::chrono::milliseconds kFailedWaitBackoff{100};

}  // namespace

void markConnectionFailed(ModuleContext *context, int result) {
    context->devicePresent->store(0);
    setYdrStatus(context, YdrError);
    std::fprintf(stderr, "ydrStatus = YdrError(1), sdkload() init skf failed: %s\n", std::strerror(result));
    ydr_audit(kAuditState, "ydr device load fail, ydr state: YdrError(1).\n");
}

namespace {

// True when the event names a reader and a token other than that one is in
// use.
bool namesAnotherReader(const char *deviceName) {
    if (deviceName == nullptr)
        return false;
    const std::optional<std::string> inUse = skfConnectedDeviceName();
    return inUse && *inUse != deviceName;
}

}  // namespace

int handleDeviceEvent(ModuleContext *context, int event, const char *deviceName) {
    {
        std::vector<char> names;
        if (skfEnumDev(&names) != 0) {
            context->devicePresent->store(0);
            setYdrStatus(context, YdrError);
            std::fprintf(stderr, "ydrStatus = YdrError(1), no device find. waiting for connect devices...\n");
            ydr_audit(kAuditState, "ydr no device find, ydr state: YdrError(1).\n");
            if (event == kDeviceRemoved) {
                closeAllSessions(context->sessionManager);
            }
            return 0;
        }
    }
    if (event == kDeviceRemoved) {
        if (namesAnotherReader(deviceName))
            return 0;
        closeAllSessions(context->sessionManager);
        setYdrStatus(context, YdrError);
        return 0;
    }
    if (event != kDeviceInserted) {
        return 0;
    }
    const int status = getYdrStatus(context);
    if ((status == YdrInit || status == YdrWork) && namesAnotherReader(deviceName))
        return 0;
    connectTokenInUse(context, nullptr);
    return 0;
}

void endVerifiedState(ModuleContext *context) {
    resetSessionRoles(context->sessionManager);
    skfForgetAdminPinVerified();
}

int connectTokenInUse(ModuleContext *context, const char *deviceName) {
    const std::optional<std::string> inUse = skfConnectedDeviceName();
    if (!inUse || *inUse != (deviceName != nullptr ? deviceName : kSkfDefaultDeviceName))
        endVerifiedState(context);
    return connectAndTestToken(context, deviceName);
}

int connectAndTestToken(ModuleContext *context, const char *deviceName) {
    // The new connection replaces the one before, and with it every key,
    // digest and MAC handle the sessions obtained there.
    forgetSessionHandles(context->sessionManager);
    const std::optional<std::string> tokenBefore = skfConnectedDeviceName();
    const int connected = skfConnectDev(deviceName);
    if (connected != 0) {
        markConnectionFailed(context, connected);
        return connected;
    }
    // A role whose PIN was checked on the token before counts no more, even
    // one that a verification under way gives after this point.
    if (skfConnectedDeviceName() != tokenBefore)
        endRolesBefore(context->sessionManager, skfConnectionNow());
    // No caller brings a connection about: the bus's count of its wrong PIN
    // tries starts afresh (the connection restored the administrator PIN's
    // tries, the self-test's login restores the user PIN's).
    context->pinTries.restoredAll();

    setYdrStatus(context, YdrSelftest);
    std::printf("ydrStatus = YdrSelftest(0), self test start.\n");
    const int result = selfTest();
    if (result == kSelfTestLoginFailed) {
        holdForUserPinUnblock(context);
        return 0;
    }
    if (result != 0) {
        setYdrStatus(context, YdrError);
        std::printf("ydrStatus = YdrError(1), self test fail.\n");
        ydr_auditf(kAuditState, "ydr self test fail, self test ret:%d, ydr state: YdrError(1).\n", result);
        return 0;
    }

    const int initState = getSKFInitState();
    if (initState == 1) {
        setYdrStatus(context, YdrInit);
        std::printf("ydrStatus = YdrInit(2), only provides limited functionality.\n");
        ydr_audit(kAuditState, "ydr device need init, ydr state: YdrInit(2).\n");
        return 0;
    }
    if (initState != 0) {
        // The connection was lost between the self-test and the query.
        markConnectionFailed(context, initState);
        return initState;
    }
    setYdrStatus(context, YdrWork);
    std::printf("ydrStatus = YdrWork(3), self test pass and has been initialized.\n");
    ydr_audit(kAuditState, "ydr self test pass and has been initialized, ydr state: YdrWork(3).\n");
    context->devicePresent->store(1);
    return 0;
}

void deviceEventThread(ModuleContext *context, DeviceEventThreadControl *control) {
    while (!control->stopRequested.load()) {
        std::optional<std::string> name;
        const int event = skfWaitForDevEvent(&name, 0);
        if (control->stopRequested.load()) {
            break;
        }
        std::printf("event! dev:%s\xEF\xBC\x8C state:%d\n", name ? name->c_str() : "(null)", event);
        {
            std::lock_guard guard(moduleMutex);
            handleDeviceEvent(context, event, name ? name->c_str() : nullptr);
        }
        if (event == kDeviceOtherEvent) {
            // A wait that keeps failing must not spin.
            std::this_thread::sleep_for(kFailedWaitBackoff);
        }
    }
    control->ended.store(true);
}
