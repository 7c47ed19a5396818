// Conversions between forms of an SM2 public key: the 64-byte point (X then
// Y), the 128-byte coordinate pair (a 64-byte X field then a 64-byte Y
// field), the token's ECCPUBLICKEYBLOB and the crypto layer's SM2_KEY.
// Null arguments are ignored (nothing is written).
#pragma once

#include <cstdint>

#include "crypto/sm2.h"
#include "skf.h"

inline constexpr unsigned kSm2PointSize = 64;
inline constexpr unsigned kSm2CoordinatePairSize = 128;

// BitLen 256, X and Y right-aligned in their 64-byte fields, the rest zero.
void pointToEccPublicKeyBlob(const uint8_t point[kSm2PointSize], ECCPUBLICKEYBLOB *blob);
// A key with no private part whose public point is the last 32 bytes of
// the blob's X field and of its Y field.
void eccPublicKeyBlobToSM2Key(const ECCPUBLICKEYBLOB *blob, SM2_KEY *key);
// BitLen 256, the two 64-byte fields copied as they are.
void coordinatesToEccPublicKeyBlob(const uint8_t coordinates[kSm2CoordinatePairSize], ECCPUBLICKEYBLOB *blob);
// The last 32 bytes of each 64-byte field become the key's public point.
void coordinatesToSM2Key(const uint8_t coordinates[kSm2CoordinatePairSize], SM2_KEY *key);
