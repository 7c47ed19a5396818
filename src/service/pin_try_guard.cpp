/*
 * Counts wrong PIN tries seen over the bus for each PIN type and holds back kKeptTries of the
 * token's retries. busPinInfo reports zero remaining once the guard refuses, and busMayPresent
 * turns that into a yes or no before a PIN is presented. Unknown types pass through untouched.
 */
#include "pin_try_guard.h"

#include "skf/skf_pin.h"

namespace {

bool knownType(int pinType) { return pinType == ADMIN_TYPE || pinType == USER_TYPE; }

}  // namespace

bool PinTryGuard::mayTry(int pinType, ULONG maxRetries, ULONG remaining) const {
    if (!knownType(pinType))
        return true;
    const ULONG kept = kKeptTries[pinType];
    // The maxRetries > kept test keeps maxRetries - kept from wrapping below zero. For example,
    // with kept 2 and maxRetries 10, tries are allowed while remaining exceeds 2 and fewer than 8
    // wrong tries have been counted.
    return remaining > kept && maxRetries > kept && wrong_[pinType].load() < maxRetries - kept;
}

void PinTryGuard::wrongTry(int pinType) {
    if (knownType(pinType))
        wrong_[pinType].fetch_add(1);
}

void PinTryGuard::restored(int pinType) {
    if (knownType(pinType))
        wrong_[pinType].store(0);
}

void PinTryGuard::restoredAll() {
    restored(ADMIN_TYPE);
    restored(USER_TYPE);
}

int busPinInfo(const PinTryGuard &guard, int pinType, ULONG *maxRetries, ULONG *remaining, BOOL *defaultPin) {
    const int result = skfGetPINInfo(pinType, maxRetries, remaining, defaultPin);
    // Remaining tries are masked only when the token query succeeded.
    if (result == 0 && !guard.mayTry(pinType, *maxRetries, *remaining))
        *remaining = 0;
    return result;
}

bool busMayPresent(const PinTryGuard &guard, int pinType) {
    ULONG maxRetries = 0;
    ULONG remaining = 0;
    return busPinInfo(guard, pinType, &maxRetries, &remaining, nullptr) == 0 && remaining > 0;
}
