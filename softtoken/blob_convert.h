// The token's side of the record conversions (crypto/skf_records.h): its
// stored key pairs, its result codes, and cipher blobs in the caller's
// memory, which the SKF interface passes without a size.
#pragma once

#include "crypto/skf_records.h"
#include "crypto/sm2.h"
#include "skf.h"
#include "token_state.h"

namespace softtoken {

ECCPUBLICKEYBLOB keyPairToBlob(const KeyPairRecord &key);
KeyPairRecord keyPairRecordOf(const SM2_KEY &key);

// A public key usable for verification or encryption (a point on the
// curve), or a private key; SAR_INVALIDPARAMERR for a record that is not.
ULONG publicKeyFromBlob(const ECCPUBLICKEYBLOB &blob, SM2_KEY *key);
ULONG privateKeyFromBlob(const ECCPRIVATEKEYBLOB &blob, SM2_KEY *key);

// Signs a 32-byte digest into a caller's record; SAR_FAIL when signing fails.
ULONG signToBlob(const SM2_KEY &key, const uint8_t digest[32], ECCSIGNATUREBLOB *out);

// A cipher blob in the caller's memory, which the SKF caller sizes for
// CipherLen cipher bytes past the fixed part: written with c's cipher
// bytes, read with the blob's own CipherLen (bounded by the caller first).
void writeCipherBlob(const SM2_CIPHERTEXT &c, ECCCIPHERBLOB *blob);
bool readCipherBlob(const ECCCIPHERBLOB &blob, SM2_CIPHERTEXT *c);

}  // namespace softtoken
