// PEM text of an SM2 public key: "-----BEGIN PUBLIC KEY-----" armour around
// the X.509 SubjectPublicKeyInfo DER (id-ecPublicKey, curve SM2, the
// uncompressed point), 64 Base64 characters to a line, every line ended by
// a line feed. For an SM2 key that is 91 DER bytes and 178 characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/sm2.h"

inline constexpr std::size_t kSm2PublicKeyInfoSize = 91;
inline constexpr std::size_t kSm2PublicKeyPemLength = 178;

// "-----BEGIN <label>-----\n<Base64 lines>-----END <label>-----\n" into
// *text. Returns the number of characters, or -1 for no data, a missing
// argument, a text too long for an int, or when memory is short.
int pemEncode(std::string *text, const char *label, const uint8_t *data, std::size_t length);

// The PEM text of the key's public point into *text. Returns its length
// (178), or -1 when the point is not on the curve or an argument is missing.
int sm2PublicKeyInfoToPemString(const SM2_KEY *key, std::string *text);
