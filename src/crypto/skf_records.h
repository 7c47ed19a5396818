// Conversions between the SKF records of GM/T 0016 (skf.h) and the SM2
// types of the crypto layer (crypto/sm2.h).
//
// Record layout: every 256-bit SM2 value sits right-aligned in a 64-byte
// field, i.e. in the field's last 32 bytes, the first 32 bytes zero;
// records that have a BitLen carry 256.
//
//   ECCPUBLICKEYBLOB  (132)  BitLen | X field (offset 4) | Y field (offset 68)
//   ECCPRIVATEKEYBLOB (68)   BitLen | d field (offset 4)
//   ECCSIGNATUREBLOB  (128)  r field (offset 0) | s field (offset 64)
//   ECCCIPHERBLOB     (164 + n)  X field | Y field | HASH (32, offset 128) |
//                     CipherLen (offset 160) | n cipher bytes (offset 164)
//
// The cipher blob is declared with one cipher byte; its CipherLen bytes run
// on past the declared record, so it is handled here as a byte buffer whose
// size is always known.
//
// Writers fill a whole record (BitLen 256, leading halves zero). Readers
// accept a record only when BitLen is 256 and every field's leading 32
// bytes are zero; on refusal they leave their output untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/sm2.h"
#include "skf.h"

namespace skf_records {

inline constexpr ULONG kSm2BitLen = 256;
// Bytes of the fixed part of a cipher blob, before the cipher bytes.
inline constexpr std::size_t kCipherBlobFixedSize = offsetof(ECCCIPHERBLOB, Cipher);  // 164

// The smallest buffer that holds a cipher blob with cipherLength cipher
// bytes and is never shorter than the declared record (165 bytes).
constexpr std::size_t cipherBlobSize(std::size_t cipherLength) {
    return kCipherBlobFixedSize + (cipherLength > 0 ? cipherLength : 1);
}

// Writers.
ECCPUBLICKEYBLOB pointToBlob(const SM2_POINT &point);
ECCSIGNATUREBLOB signatureToBlob(const SM2_SIGNATURE &sig);
// A private key is written in place, so that no copy is left behind; the
// caller wipes the record after use.
void privateKeyToBlob(const uint8_t d[32], ECCPRIVATEKEYBLOB *blob);
// A cipher blob of cipherBlobSize(c.ciphertext.size()) bytes.
std::vector<uint8_t> ciphertextToBlob(const SM2_CIPHERTEXT &c);
// Writes the cipher blob into out; false, writing nothing, when out is
// shorter than cipherBlobSize(c.ciphertext.size()).
bool ciphertextToBlob(const SM2_CIPHERTEXT &c, std::span<uint8_t> out);

// Readers: false for a record that breaks the layout rules above.
bool blobToPoint(const ECCPUBLICKEYBLOB &blob, SM2_POINT *point);
bool blobToSignature(const ECCSIGNATUREBLOB &blob, SM2_SIGNATURE *sig);
// Reads a cipher blob from a buffer of known size: false when the buffer
// is shorter than the fixed part plus CipherLen, or when CipherLen is 0.
bool blobToCiphertext(std::span<const uint8_t> blob, SM2_CIPHERTEXT *c);

// Keys: a public key must be a point on the curve; a private key a valid
// SM2 scalar, its public point derived. False otherwise.
bool blobToPublicKey(const ECCPUBLICKEYBLOB &blob, SM2_KEY *key);
bool blobToPrivateKey(const ECCPRIVATEKEYBLOB &blob, SM2_KEY *key);

}  // namespace skf_records
