// Conversions between the SKF records (256-bit values right-aligned in
// 64-byte fields) and the crypto layer's SM2 types.
#pragma once

#include "skf.h"
#include "crypto/sm2.h"
#include "token_state.h"

namespace softtoken {

constexpr ULONG kSm2Bits = 256;

void pointToBlob(const SM2_POINT &point, ECCPUBLICKEYBLOB *blob);
void keyPairToBlob(const KeyPairRecord &key, ECCPUBLICKEYBLOB *blob);
// The point of a blob (its fields' last 32 bytes); the rest must be zero.
bool blobToPoint(const ECCPUBLICKEYBLOB &blob, SM2_POINT *point);
// A public key usable for verification or encryption: a point on the curve.
ULONG publicKeyFromBlob(const ECCPUBLICKEYBLOB &blob, SM2_KEY *key);
ULONG privateKeyFromBlob(const ECCPRIVATEKEYBLOB &blob, SM2_KEY *key);

void signatureToBlob(const SM2_SIGNATURE &sig, ECCSIGNATUREBLOB *blob);
bool blobToSignature(const ECCSIGNATUREBLOB &blob, SM2_SIGNATURE *sig);
// Signs a 32-byte digest into a caller's record; SAR_FAIL when signing fails.
ULONG signToBlob(const SM2_KEY &key, const uint8_t digest[32], ECCSIGNATUREBLOB *out);

// Fills the fixed part and CipherLen cipher bytes of a caller's blob.
void ciphertextToBlob(const SM2_CIPHERTEXT &c, ECCCIPHERBLOB *blob);
// Reads a blob whose cipher bytes run on past the declared record.
bool blobToCiphertext(const ECCCIPHERBLOB &blob, SM2_CIPHERTEXT *c);

KeyPairRecord keyPairRecordOf(const SM2_KEY &key);

}  // namespace softtoken
