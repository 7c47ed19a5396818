// Exercise steps on the PINs: verification with the initial PINs, the
// change to the interim PINs and back, and the PIN information.
#include <cstdio>

#include "skf/skf_wrapper.h"
#include "skf_wrapper_test.h"
#include "tool_settings.h"

namespace {

// Changes one PIN and prints the outcome; gives the change's code.
int changeOne(int pinType, const PinText &oldPin, const PinText &newPin) {
    ULONG retry = 0;
    const int ret = skfChangePIN(pinType, oldPin.c_str(), newPin.c_str(), &retry);
    if (ret == 0)
        std::printf("change %d pin! numRetry:%d\n", pinType, static_cast<int>(retry));
    else
        std::printf("failed to change %d pin\n", pinType);
    return ret;
}

}  // namespace

int pin_verify_test(int pinType) {
    PinText pin;
    if (pinType == ADMIN_TYPE)
        initialAdminPin(&pin);
    else
        initialUserPin(&pin);
    ULONG retry = 0;
    const int ret = skfVerifyPIN(pinType, pin.c_str(), &retry);
    if (ret != 0)
        std::printf("failed to verify %d pin, ret:0x%x\n", pinType, static_cast<unsigned>(ret));
    std::printf("verify pin!\n");
    return ret;
}

int pin_change_test(int towardsInterim) {
    PinText initialUser, initialAdmin, interimUser, interimAdmin;
    initialUserPin(&initialUser);
    initialAdminPin(&initialAdmin);
    interimUserPin(&interimUser);
    interimAdminPin(&interimAdmin);
    const bool forth = towardsInterim != 0;

    // The second change is made even when the first failed.
    const int userRet =
        forth ? changeOne(USER_TYPE, initialUser, interimUser) : changeOne(USER_TYPE, interimUser, initialUser);
    const int adminRet =
        forth ? changeOne(ADMIN_TYPE, initialAdmin, interimAdmin) : changeOne(ADMIN_TYPE, interimAdmin, initialAdmin);
    return userRet != 0 ? userRet : adminRet;
}

int pin_info_test() {
    ULONG maxRetry = 0;
    ULONG remainRetry = 0;
    BOOL defaultPin = 0;
    int first = 0;
    for (int pinType : {USER_TYPE, ADMIN_TYPE}) {
        const int ret = skfGetPINInfo(pinType, &maxRetry, &remainRetry, &defaultPin);
        if (ret != 0) {
            std::printf("failed to get %d pin info\n", pinType);
            if (first == 0)
                first = ret;
        }
        std::printf("%d pin info\nmaxNumRetry:%d\nremainNumRetry:%d\nisDefaultPin:%d\n", pinType,
                    static_cast<int>(maxRetry), static_cast<int>(remainRetry), static_cast<int>(defaultPin));
    }
    return first;
}
