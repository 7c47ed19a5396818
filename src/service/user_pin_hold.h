// The module's state when its self-test cannot log in with the stored user
// PIN: the token's user PIN is locked, or there is no stored copy, or the
// token no longer takes it. The token's keys are still there, and an administrator can bring
// the module back without losing them: the status is YdrInit, which serves
// what an administrator needs (Open, VerifyPIN, GenerateAndExportSessionKey
// for the PIN ciphers, Initialize) and, in this state only, UnlockUser. The
// rest stays refused, as at YdrInit: the self-test stopped at its login, so
// neither the token's algorithms nor its random numbers have been tested,
// and no key of the user container can be used without the user PIN.
#pragma once

#include "module_context.h"

// Holds the module at YdrInit for an unblock, with a status line and an
// audit record that say why: "ydr user PIN locked" or "ydr stored user PIN
// missing or refused".
void holdForUserPinUnblock(ModuleContext *context);

// True while the module is held for an unblock.
bool isHeldForUserPinUnblock(const ModuleContext *context);
