// The PIN challenge of VerifyPIN: the caller proves knowledge of a PIN by
// the SM3 digest of the session token followed by the PIN; the daemon
// checks it against the PIN stored on the token and presents a PIN to the
// token in every case, so each wrong answer costs a retry.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "pin_try_guard.h"
#include "skf.h"
#include "skf/skf_connection.h"

// Presented to the token after a digest mismatch, so that the token counts
// the failed attempt.
inline constexpr const char *kMismatchPin = "592615380927";

// The expected answer of a challenge, SM3(session token || PIN), as bytes
// and as lower-case hex text; both are wiped when it goes out of scope.
class ChallengeDigest {
public:
    static constexpr std::size_t kSize = 32;

    ChallengeDigest() = default;
    ChallengeDigest(const ChallengeDigest &) = delete;
    ChallengeDigest &operator=(const ChallengeDigest &) = delete;
    ~ChallengeDigest();

    // Takes the digest the token computed (wiping `digest`); false unless
    // it has kSize bytes.
    bool take(std::vector<uint8_t> *digest);
    // True when a digest was taken and `text` is its hex text.
    bool matches(const char *text) const;

private:
    std::array<uint8_t, kSize> bytes_{};
    std::array<char, 2 * kSize + 1> text_{};
    bool taken_ = false;
};

// Checks the caller's digest text against SM3(session token || stored PIN)
// computed in the token and presents a PIN to the token accordingly, all on
// one token connection: it holds the token layer (SkfConnectionLock)
// throughout, so the caller must not hold the session table's lock. The
// connection is reported in *checkedOn. Nothing is presented while `guard`
// keeps the PIN's tries back (pin_try_guard.h): the answer is then that of
// a locked PIN, whatever the digest. A PIN the token refuses counts as one
// of the bus's wrong tries, a verified one gives them back.
// 0 verified; 1 PIN file unreadable, bad PIN type, PIN information or
// digest failure (no PIN presented, *retries untouched); 0x2000 the token
// refused the PIN, the digests differ, or the PIN is kept back (*retries 0).
int verifyPinDigest(uint32_t pinType, const std::vector<uint8_t> &sessionToken, const char *digestText, ULONG *retries,
                    PinTryGuard &guard, SkfConnectionId *checkedOn = nullptr);
