/*
 * Converts between the token's stored key-pair records, the SM2 key structure and the SKF blob
 * records, and turns the record helpers' true/false results into SKF result codes. Cipher blobs
 * are read and written through a byte span whose size is the fixed part plus the cipher bytes,
 * because the SKF structure carries its cipher bytes past its declared fields.
 */
#include "blob_convert.h"

#include <cstring>
#include <span>

namespace softtoken {

ECCPUBLICKEYBLOB keyPairToBlob(const KeyPairRecord &key) {
    SM2_POINT p;
    // The record keeps the public point as two 32-byte coordinates, which are copied into an SM2
    // point before it is encoded as a blob.
    std::memcpy(p.x, key.x.data(), 32);
    std::memcpy(p.y, key.y.data(), 32);
    return skf_records::pointToBlob(p);
}

KeyPairRecord keyPairRecordOf(const SM2_KEY &key) {
    KeyPairRecord r;
    std::memcpy(r.privateKey.data(), key.private_key, 32);
    std::memcpy(r.x.data(), key.public_key.x, 32);
    std::memcpy(r.y.data(), key.public_key.y, 32);
    return r;
}

ULONG publicKeyFromBlob(const ECCPUBLICKEYBLOB &blob, SM2_KEY *key) {
    return skf_records::blobToPublicKey(blob, key) ? SAR_OK : SAR_INVALIDPARAMERR;
}

ULONG privateKeyFromBlob(const ECCPRIVATEKEYBLOB &blob, SM2_KEY *key) {
    return skf_records::blobToPrivateKey(blob, key) ? SAR_OK : SAR_INVALIDPARAMERR;
}

ULONG signToBlob(const SM2_KEY &key, const uint8_t digest[32], ECCSIGNATUREBLOB *out) {
    SM2_SIGNATURE sig;
    // Any result other than 1 from sm2_do_sign is SAR_FAIL, and out is left unwritten.
    if (sm2_do_sign(&key, digest, &sig) != 1)
        return SAR_FAIL;
    const ECCSIGNATUREBLOB blob = skf_records::signatureToBlob(sig);
    std::memcpy(out, &blob, sizeof blob);
    return SAR_OK;
}

void writeCipherBlob(const SM2_CIPHERTEXT &c, ECCCIPHERBLOB *blob) {
    // The span covers the fixed part plus c's own ciphertext length, so the write reaches only as
    // far as that length.
    const std::size_t size = skf_records::cipherBlobSize(c.ciphertext.size());
    skf_records::ciphertextToBlob(c, std::span<uint8_t>(reinterpret_cast<uint8_t *>(blob), size));
}

bool readCipherBlob(const ECCCIPHERBLOB &blob, SM2_CIPHERTEXT *c) {
    const std::size_t size = skf_records::kCipherBlobFixedSize + blob.CipherLen;
    // Any CipherLen the blob states is trusted here, so the span can only be as long as what the
    // caller bounded.
    return skf_records::blobToCiphertext(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(&blob), size), c);
}

}  // namespace softtoken
