// The TLCP code's names for the conversions between the SM2 values of the
// crypto layer and the GM/T 0016 records of the token interface; thin
// names over crypto/skf_records.h, which holds the layout rules.
#pragma once

#include <cstdint>
#include <span>

#include "crypto/skf_records.h"

// Writers: the whole record is written (BitLen 256, values right-aligned).
void eccPublicKeyToBlob(ECCPUBLICKEYBLOB *blob, const SM2_POINT *point);
void eccSignatureToBlob(const SM2_SIGNATURE *sig, ECCSIGNATUREBLOB *blob);

// Readers: 1, or -1 for a missing pointer or a record that breaks the
// layout rules (then the output is untouched).
int eccPublicKeyBlobToPoint(const ECCPUBLICKEYBLOB *blob, SM2_POINT *point);
int eccSignatureBlobToSignature(SM2_SIGNATURE *sig, const ECCSIGNATUREBLOB *blob);
// The cipher blob in a buffer of known size (as skfExtSM2Encrypt hands it
// out); -1 when its CipherLen runs past the buffer.
int eccCipherBlobToCiphertext(SM2_CIPHERTEXT *c, std::span<const uint8_t> blob);
