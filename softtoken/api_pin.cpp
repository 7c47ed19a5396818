// PINs: verification with a retry counter that survives any process,
// change, unblock and information. A verified PIN stays verified for the
// connection the application was opened on until the connection ends or
// its secure state is cleared; a failed try leaves earlier verifications
// as they were.
#include <cstring>

#include "api_common.h"
#include "pin_hash.h"

using namespace softtoken;

namespace {

// An upper bound on how far a PIN argument is scanned. It is a separate limit from the format
// rules in `checkPinFormat`.
constexpr size_t kMaxPinArgument = 256;

// A PIN argument; false when it is longer than any PIN could be.
bool pinArgument(const char *s, std::string *out) {
    // `strnlen` reads at most 257 bytes, so an argument of any greater length is not scanned
    // further. For example, a 300-character string gives n = 257 and is rejected.
    size_t n = strnlen(s, kMaxPinArgument + 1);
    if (n > kMaxPinArgument)
        return false;
    out->assign(s, n);
    return true;
}

// An overlong argument and a length outside the PIN format both report `SAR_PIN_LEN_RANGE`. Only
// characters outside the format give `SAR_PIN_INVALID`.
ULONG formatResult(const char *pin, std::string *out) {
    if (!pinArgument(pin, out))
        return SAR_PIN_LEN_RANGE;
    switch (checkPinFormat(*out)) {
    case PinFormat::badLength:
        return SAR_PIN_LEN_RANGE;
    case PinFormat::badCharacters:
        return SAR_PIN_INVALID;
    case PinFormat::ok:
        break;
    }
    return SAR_OK;
}

// One counted try of pin against record.
ULONG tryPin(PinRecord &record, const std::string &pin, bool *commit, ULONG *retries) {
    // A locked record is never compared. It returns `SAR_PIN_LOCKED` with 0 retries and asks for
    // no commit.
    if (record.remaining == 0) {
        *retries = 0;
        return SAR_PIN_LOCKED;
    }
    if (pinMatches(record, pin)) {
        // A commit is requested only when the counter actually changes. A correct PIN at the full
        // count writes nothing.
        if (record.remaining != record.maxRetries) {
            record.remaining = record.maxRetries;
            *commit = true;
        }
        *retries = record.remaining;
        return SAR_OK;
    }
    // Example: with `maxRetries` 10 and `remaining` 1, a wrong PIN sets `remaining` to 0, requests
    // a commit and returns `SAR_PIN_LOCKED`. Every later try returns locked without decrementing.
    --record.remaining;
    *commit = true;
    *retries = record.remaining;
    return record.remaining == 0 ? SAR_PIN_LOCKED : SAR_PIN_INCORRECT;
}

// Reads the remaining count under the read lock. The callers ignore its result and use it only to
// fill the retry out-value.
ULONG currentRetries(Connection &c, ULONG pinType, ULONG *retries) {
    return c.store().read([&](const TokenState &s) -> ULONG {
        *retries = s.pins[pinType].remaining;
        return SAR_OK;
    });
}

}  // namespace

SKF_EXPORT ULONG DEVAPI SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG *pulRetryCount) {
    return withLiveObject<Application>(__func__, hApplication, nullptr, [&](Application &, Connection &c) -> ULONG {
        if (!szPIN || !pulRetryCount)
            return SAR_INVALIDPARAMERR;
        // The type is checked before the PIN format, so a bad type never reaches the store.
        if (ulPINType != ADMIN_TYPE && ulPINType != USER_TYPE)
            return SAR_USER_TYPE_INVALID;
        std::string pin;
        ULONG rv = formatResult(szPIN, &pin);
        if (rv != SAR_OK) {
            // A badly formatted PIN is not a counted try. The caller gets the unchanged remaining
            // count.
            currentRetries(c, ulPINType, pulRetryCount);
            return rv;
        }
        rv = c.store().update(
            [&](TokenState &s, bool *commit) { return tryPin(s.pins[ulPINType], pin, commit, pulRetryCount); });
        if (rv == SAR_OK)
            c.setLoggedIn(static_cast<int>(ulPINType));
        return rv;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,
                                      ULONG *pulRetryCount) {
    return withLiveObject<Application>(__func__, hApplication, nullptr, [&](Application &, Connection &c) -> ULONG {
        if (!szOldPin || !szNewPin || !pulRetryCount)
            return SAR_INVALIDPARAMERR;
        if (ulPINType != ADMIN_TYPE && ulPINType != USER_TYPE)
            return SAR_USER_TYPE_INVALID;
        std::string oldPin, newPin;
        // The new PIN is format-checked before the old one is tried. A badly formatted new PIN
        // therefore costs no retry.
        ULONG rv = formatResult(szOldPin, &oldPin);
        if (rv == SAR_OK)
            rv = formatResult(szNewPin, &newPin);
        if (rv != SAR_OK) {
            currentRetries(c, ulPINType, pulRetryCount);
            return rv;
        }
        return c.store().update([&](TokenState &s, bool *commit) -> ULONG {
            PinRecord &record = s.pins[ulPINType];
            // The old PIN is a counted try: a wrong old PIN uses up a retry and can lock the
            // record.
            ULONG tried = tryPin(record, oldPin, commit, pulRetryCount);
            if (tried != SAR_OK)
                return tried;
            // If `tryPin` reset a lowered counter, `*commit` is already true when this returns
            // `SAR_FAIL`.
            if (!setPinHash(&record, newPin))
                return SAR_FAIL;
            // The new PIN starts with a full counter and is no longer reported as the default.
            // Changing a PIN does not log the connection in.
            record.remaining = record.maxRetries;
            record.isDefault = false;
            *pulRetryCount = record.remaining;
            *commit = true;
            return SAR_OK;
        });
    });
}

SKF_EXPORT ULONG DEVAPI SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN,
                                       ULONG *pulRetryCount) {
    return withLiveObject<Application>(__func__, hApplication, nullptr, [&](Application &, Connection &c) -> ULONG {
        if (!szAdminPIN || !szNewUserPIN || !pulRetryCount)
            return SAR_INVALIDPARAMERR;
        std::string adminPin, userPin;
        ULONG rv = formatResult(szAdminPIN, &adminPin);
        if (rv == SAR_OK)
            rv = formatResult(szNewUserPIN, &userPin);
        if (rv != SAR_OK) {
            // On a format error, the retries reported are the administrator's, since the admin PIN
            // is the one being tried.
            currentRetries(c, ADMIN_TYPE, pulRetryCount);
            return rv;
        }
        return c.store().update([&](TokenState &s, bool *commit) -> ULONG {
            // The admin PIN is tried with a counted try. A wrong one uses an admin retry, and the
            // user record is left untouched.
            ULONG tried = tryPin(s.pins[kAdminPin], adminPin, commit, pulRetryCount);
            if (tried != SAR_OK)
                return tried;
            PinRecord &user = s.pins[kUserPin];
            if (!setPinHash(&user, userPin))
                return SAR_FAIL;
            // The user record is reset and unlocked. `*pulRetryCount` still holds the admin's
            // remaining count, set by `tryPin`.
            user.remaining = user.maxRetries;
            user.isDefault = false;
            *commit = true;
            return SAR_OK;
        });
    });
}

SKF_EXPORT ULONG DEVAPI SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG *pulMaxRetryCount,
                                       ULONG *pulRemainRetryCount, BOOL *pbDefaultPin) {
    return withLiveObject<Application>(__func__, hApplication, nullptr, [&](Application &, Connection &c) -> ULONG {
        if (!pulMaxRetryCount || !pulRemainRetryCount || !pbDefaultPin)
            return SAR_INVALIDPARAMERR;
        if (ulPINType != ADMIN_TYPE && ulPINType != USER_TYPE)
            return SAR_USER_TYPE_INVALID;
        return c.store().read([&](const TokenState &s) -> ULONG {
            // All three values are read under one read lock, so they come from the same state.
            const PinRecord &r = s.pins[ulPINType];
            *pulMaxRetryCount = r.maxRetries;
            *pulRemainRetryCount = r.remaining;
            *pbDefaultPin = r.isDefault ? TRUE : FALSE;
            return SAR_OK;
        });
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ClearSecureState(HAPPLICATION hApplication) {
    return withLiveObject<Application>(__func__, hApplication, nullptr, [&](Application &, Connection &c) -> ULONG {
        // Clears every verification held by the connection the application belongs to, not only
        // this application's. Retry counters are unaffected.
        c.logOutAll();
        return SAR_OK;
    });
}
