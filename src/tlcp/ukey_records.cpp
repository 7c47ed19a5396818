/*
 * Thin adapters that check their pointers and forward to skf_records. The writers do nothing when
 * either pointer is null, and the readers turn the helper's true or false into 1 or -1.
 */
#include "tlcp/ukey_records.h"

void eccPublicKeyToBlob(ECCPUBLICKEYBLOB *blob, const SM2_POINT *point) {
    if (blob != nullptr && point != nullptr)
        *blob = skf_records::pointToBlob(*point);
}

void eccSignatureToBlob(const SM2_SIGNATURE *sig, ECCSIGNATUREBLOB *blob) {
    if (sig != nullptr && blob != nullptr)
        *blob = skf_records::signatureToBlob(*sig);
}

int eccPublicKeyBlobToPoint(const ECCPUBLICKEYBLOB *blob, SM2_POINT *point) {
    return blob != nullptr && point != nullptr && skf_records::blobToPoint(*blob, point) ? 1 : -1;
}

int eccSignatureBlobToSignature(SM2_SIGNATURE *sig, const ECCSIGNATUREBLOB *blob) {
    return sig != nullptr && blob != nullptr && skf_records::blobToSignature(*blob, sig) ? 1 : -1;
}

// Only the output pointer is checked; the span carries its own size.
int eccCipherBlobToCiphertext(SM2_CIPHERTEXT *c, std::span<const uint8_t> blob) {
    return c != nullptr && skf_records::blobToCiphertext(blob, c) ? 1 : -1;
}
