// PINs are kept only as salted PBKDF2-HMAC-SM3 values: the token compares,
// it never needs to recover a PIN.
#pragma once

#include <string>

#include "token_state.h"

namespace softtoken {

// Sets a fresh salt and the hash of pin in record (retry state untouched).
bool setPinHash(PinRecord *record, const std::string &pin);
// Constant-time comparison of pin against the stored hash.
bool pinMatches(const PinRecord &record, const std::string &pin);

// Lengths and characters a PIN may have.
constexpr size_t kMinPinLength = 6;
constexpr size_t kMaxPinLength = 16;
enum class PinFormat { ok, badLength, badCharacters };
PinFormat checkPinFormat(const std::string &pin);

}  // namespace softtoken
