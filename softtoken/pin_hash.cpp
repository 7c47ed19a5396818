/*
 * Hashes PINs with PBKDF2-HMAC-SM3 over a random per-record salt, verifies them, and checks PIN
 * format. setPinHash and pinMatches share pbkdf2Sm3, and verification uses the iteration count
 * stored in the record.
 */
#include "pin_hash.h"

#include <cstring>

#include "crypto/rand.h"
#include "crypto/sm3.h"

namespace softtoken {

namespace {

// Used only for new hashes; existing records verify with their own stored count.
constexpr uint32_t kIterations = 1000;

// PBKDF2 (RFC 8018) with HMAC-SM3, one 32-byte output block.
bool pbkdf2Sm3(const std::string &pin, const uint8_t *salt, size_t saltLen, uint32_t iterations, uint8_t out[32]) {
    // Zero iterations is refused, so a record holding 0 never matches any PIN.
    return iterations != 0 && sm3_pbkdf2(pin.data(), pin.size(), salt, saltLen, iterations, 32, out) == 1;
}

}  // namespace

bool setPinHash(PinRecord *record, const std::string &pin) {
    // Works on a copy, so *record is unchanged when salting or hashing fails.
    PinRecord r = *record;
    if (rand_bytes(r.salt.data(), r.salt.size()) != 1)
        return false;
    r.iterations = kIterations;
    if (!pbkdf2Sm3(pin, r.salt.data(), r.salt.size(), r.iterations, r.hash.data()))
        return false;
    *record = r;
    return true;
}

bool pinMatches(const PinRecord &record, const std::string &pin) {
    uint8_t computed[32];
    if (!pbkdf2Sm3(pin, record.salt.data(), record.salt.size(), record.iterations, computed))
        return false;
    // Collects differences with OR and never exits early, so timing does not depend on where the
    // first mismatch is.
    uint8_t diff = 0;
    for (size_t i = 0; i < sizeof computed; ++i)
        diff |= static_cast<uint8_t>(computed[i] ^ record.hash[i]);
    explicit_bzero(computed, sizeof computed);
    return diff == 0;
}

PinFormat checkPinFormat(const std::string &pin) {
    if (pin.size() < kMinPinLength || pin.size() > kMaxPinLength)
        return PinFormat::badLength;
    // Only printable ASCII is accepted; space and control bytes are rejected.
    for (unsigned char c : pin)
        if (c < 0x21 || c > 0x7e)
            return PinFormat::badCharacters;
    return PinFormat::ok;
}

}  // namespace softtoken
