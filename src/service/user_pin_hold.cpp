#include "user_pin_hold.h"

#include <cstdio>

#include "audit_log.h"
#include "skf/skf_pin.h"

void holdForUserPinUnblock(ModuleContext *context) {
    ULONG maxRetries = 0;
    ULONG remaining = 0;
    const bool locked = skfGetPINInfo(USER_TYPE, &maxRetries, &remaining, nullptr) == 0 && remaining == 0;
    // The periodic self-test skips a module marked so: its login would spend
    // a user try on a refused stored PIN every period.
    context->devicePresent->store(0);
    setYdrStatus(context, YdrInit);
    context->userPinBlocked.store(true);
    if (locked) {
        std::printf("ydrStatus = YdrInit(2), the user PIN is locked: an administrator may unlock it (UnlockUser).\n");
        ydr_audit(kAuditState, "ydr user PIN locked, ydr state: YdrInit(2).\n");
    } else {
        std::printf(
            "ydrStatus = YdrInit(2), the stored user PIN is missing or refused: an administrator may set it anew "
            "(UnlockUser).\n");
        ydr_audit(kAuditState, "ydr stored user PIN missing or refused, ydr state: YdrInit(2).\n");
    }
}

bool isHeldForUserPinUnblock(const ModuleContext *context) {
    return context->userPinBlocked.load() && getYdrStatus(context) == YdrInit;
}
