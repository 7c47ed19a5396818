#include "selftest/self_test.h"

#include <string.h>

#include <cstdio>
#include <string>

#include "selftest/known_answer.h"
#include "skf/skf_wrapper.h"

namespace {

// Logs in to the token with the user PIN stored in its PIN file. The copies
// of the PIN are wiped before they are released.
int loginWithStoredUserPin() {
    SkfBytes pinFile;
    if (skfReadPINFile(USER_TYPE, &pinFile) != kSkfOk) {
        printLine("failed to read pin");
        return kSelfTestLoginFailed;
    }
    std::string pin = skfStoredPinText(pinFile);
    ULONG retryCount = 0;
    const int verified = skfVerifyPIN(USER_TYPE, pin.c_str(), &retryCount);
    explicit_bzero(pin.data(), pin.size());
    explicit_bzero(pinFile.data(), pinFile.size());
    if (verified != kSkfOk) {
        printLine("failed to verify pin");
        return kSelfTestLoginFailed;
    }
    return kSelfTestPassed;
}

// Says on standard error which step failed, so that a failed self-test is
// explained where its status line alone does not: the step, its code and,
// for the integrity check, what it found.
void reportFailedStep(const char *step, int result, const std::string &detail = std::string()) {
    std::fprintf(stderr, "self test fail at the %s, ret=0x%x%s%s\n", step, static_cast<unsigned>(result),
                 detail.empty() ? "" : ": ", detail.c_str());
}

}  // namespace

int selfTest() {
    int result = loginWithStoredUserPin();
    if (result != kSelfTestPassed) {
        reportFailedStep("user PIN login", result);
        return result;
    }

    result = randomPokerTest();
    if (result != kSelfTestPassed) {
        result = randomPokerTest();
    }
    if (result != kSelfTestPassed) {
        printLine("random poker test fail");
        reportFailedStep("random poker test", result);
        return result;
    }
    printLine("success random poker test!");

    const struct {
        int (*run)();
        const char *step;
    } tests[] = {
        {sm2Test, "SM2 known-answer test"},
        {sm3Test, "SM3 known-answer test"},
        {sm4Test, "symmetric (sm4) known-answer test"},
        {conformanceTest, "SM2 conformance test"},
    };
    for (const auto &test : tests) {
        result = test.run();
        if (result != kSelfTestPassed) {
            reportFailedStep(test.step, result);
            return result;
        }
    }

    const IntegrityFinding integrity = selfIntegrityFinding();
    if (integrity.result != kSelfTestPassed) {
        reportFailedStep("self-integrity check", integrity.result, explainIntegrityFailure(integrity));
    }
    return integrity.result;
}
