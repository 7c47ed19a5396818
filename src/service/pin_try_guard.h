// How many of a PIN's tries the bus may spend.
//
// The token counts wrong PINs and locks a PIN at its last try. The bus
// never spends the tries it keeps back (kKeptTries): the user PIN's last,
// which leaves the administrator the unblock (UnlockUser, ydr-init); the
// administrator PIN's last two, one for the login with the stored
// administrator PIN that every new token connection makes when tries were
// spent (which gives them back) and the last for the administrator's own
// hand, as a locked administrator PIN can never be unlocked.
//
// The self-test's login with the stored user PIN gives the user PIN's tries
// back whenever a self-test runs, and a caller can bring one about (a bus
// method whose poker or conformance test failed is followed by one). So the
// bus also counts its own wrong tries of each PIN and, between two logins
// that no caller without the PIN can bring about, spends no more than the
// token's full count less the kept tries: those logins are a right
// VerifyPIN of that PIN, a new token connection, the periodic self-test
// (user PIN), and an administrator's change or unblock of the PIN.
//
// What a client sees: VerifyPIN replies with the token's count while the
// bus presents the PIN; once it will not, VerifyPIN answers (0, 0x2000)
// whatever the digest, as for a locked PIN, and presents nothing, and
// GetPINInfo shows 0 tries left.
#pragma once

#include <atomic>

#include "skf.h"

class PinTryGuard {
public:
    // Tries of the token's count the bus never spends, by PIN type.
    static constexpr ULONG kKeptTries[2] = {2, 1};

    // Whether the bus may present a PIN of `pinType` to a token that
    // reports `maxRetries` and `remaining` for it. Other types: true (the
    // token access layer refuses them before the token is asked).
    bool mayTry(int pinType, ULONG maxRetries, ULONG remaining) const;
    // The token refused a PIN of `pinType` that the bus presented.
    void wrongTry(int pinType);
    // A login of `pinType` that no caller without the PIN can bring about:
    // the bus's count of its wrong tries of that PIN starts afresh.
    void restored(int pinType);
    void restoredAll();

private:
    std::atomic<ULONG> wrong_[2] = {};
};

// The token's PIN information as the bus shows it: *remaining is 0 once the
// bus will not present that PIN. The token access layer's result (0 when
// the token answered).
int busPinInfo(const PinTryGuard &guard, int pinType, ULONG *maxRetries, ULONG *remaining, BOOL *defaultPin);

// Whether the bus may present a PIN of `pinType` now (false too when the
// token does not answer).
bool busMayPresent(const PinTryGuard &guard, int pinType);
