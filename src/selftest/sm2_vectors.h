// Stored answers of the SM2 and symmetric known-answer tests, in the token's
// record forms: every 256-bit value right-aligned in its 64-byte field,
// BitLen 256, integers little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "skf.h"

// An ECCCIPHERBLOB carrying 32 cipher bytes: the declared record (165
// bytes, one of them the first cipher byte) plus the other 31.
inline constexpr std::size_t kSm2TestCipherLength = 32;
inline constexpr std::size_t kSm2TestCipherBlobSize = sizeof(ECCCIPHERBLOB) - 1 + kSm2TestCipherLength;

extern const std::array<uint8_t, 32> kSm2TestPlaintext;
// The plaintext encrypted under public key 1.
extern const std::array<uint8_t, kSm2TestCipherBlobSize> kSm2TestCipherBlob;
extern const ECCPRIVATEKEYBLOB kSm2TestPrivateKey1;
extern const ECCPUBLICKEYBLOB kSm2TestPublicKey1;
extern const ECCPRIVATEKEYBLOB kSm2TestPrivateKey2;
extern const ECCPUBLICKEYBLOB kSm2TestPublicKey2;
extern const std::array<uint8_t, 32> kSm2TestDigest;
// The digest signed by private key 2 (the digest is the value e; no Z).
extern const ECCSIGNATUREBLOB kSm2TestSignature;
// Public key under which the symmetric test wraps its key.
extern const ECCPUBLICKEYBLOB kSm4TestWrappingPublicKey;
