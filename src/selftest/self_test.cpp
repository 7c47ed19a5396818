#include "selftest/self_test.h"

#include <string.h>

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

}  // namespace

int selfTest() {
    int result = loginWithStoredUserPin();
    if (result != kSelfTestPassed) {
        return result;
    }

    result = randomPokerTest();
    if (result != kSelfTestPassed) {
        result = randomPokerTest();
    }
    if (result != kSelfTestPassed) {
        printLine("random poker test fail");
        return result;
    }
    printLine("success random poker test!");

    for (int (*test)() : {sm2Test, sm3Test, sm4Test, conformanceTest}) {
        result = test();
        if (result != kSelfTestPassed) {
            return result;
        }
    }

    return selfIntegrityCheck();
}
