// The PIN change and the user-PIN unblock on a given application handle,
// without the layer's lock or its administrator flag: the layer's
// skfChangePIN and skfUnblockPIN check the flag, hold the lock and call
// these on the connection's application. See skf_pin.h for what they do
// and answer.
#pragma once

#include "skf/skf_result.h"

namespace skf_internal {

// Reads the PIN file of a PIN type (ADMIN_TYPE or USER_TYPE) whole, with
// skfReadPINFile's lines. 0; 1.
int readPinFile(HAPPLICATION app, int pinType, SkfBytes *pin);

int changePinOnToken(HAPPLICATION app, int pinType, const char *oldPin, const char *newPin, ULONG *retryCount);

int unblockUserPinOnToken(HAPPLICATION app, const char *adminPin, const char *newUserPin, ULONG *retryCount);

}  // namespace skf_internal
