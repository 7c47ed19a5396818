#include "blob_convert.h"

#include <cstring>

namespace softtoken {

namespace {

void putValue(BYTE field[64], const uint8_t value[32]) {
    std::memset(field, 0, 32);
    std::memcpy(field + 32, value, 32);
}

bool getValue(const BYTE field[64], uint8_t value[32]) {
    for (int i = 0; i < 32; ++i)
        if (field[i] != 0)
            return false;
    std::memcpy(value, field + 32, 32);
    return true;
}

}  // namespace

void pointToBlob(const SM2_POINT &point, ECCPUBLICKEYBLOB *blob) {
    blob->BitLen = kSm2Bits;
    putValue(blob->XCoordinate, point.x);
    putValue(blob->YCoordinate, point.y);
}

void keyPairToBlob(const KeyPairRecord &key, ECCPUBLICKEYBLOB *blob) {
    SM2_POINT p;
    std::memcpy(p.x, key.x.data(), 32);
    std::memcpy(p.y, key.y.data(), 32);
    pointToBlob(p, blob);
}

bool blobToPoint(const ECCPUBLICKEYBLOB &blob, SM2_POINT *point) {
    return blob.BitLen == kSm2Bits && getValue(blob.XCoordinate, point->x) && getValue(blob.YCoordinate, point->y);
}

ULONG publicKeyFromBlob(const ECCPUBLICKEYBLOB &blob, SM2_KEY *key) {
    SM2_POINT point;
    if (!blobToPoint(blob, &point) || sm2_point_is_on_curve(&point) != 1 || sm2_key_set_public_key(key, &point) != 1)
        return SAR_INVALIDPARAMERR;
    return SAR_OK;
}

ULONG privateKeyFromBlob(const ECCPRIVATEKEYBLOB &blob, SM2_KEY *key) {
    uint8_t d[32];
    if (blob.BitLen != kSm2Bits || !getValue(blob.PrivateKey, d))
        return SAR_INVALIDPARAMERR;
    int ok = sm2_key_set_private_key(key, d);
    std::memset(d, 0, sizeof d);
    return ok == 1 ? SAR_OK : SAR_INVALIDPARAMERR;
}

void signatureToBlob(const SM2_SIGNATURE &sig, ECCSIGNATUREBLOB *blob) {
    putValue(blob->r, sig.r);
    putValue(blob->s, sig.s);
}

bool blobToSignature(const ECCSIGNATUREBLOB &blob, SM2_SIGNATURE *sig) {
    return getValue(blob.r, sig->r) && getValue(blob.s, sig->s);
}

ULONG signToBlob(const SM2_KEY &key, const uint8_t digest[32], ECCSIGNATUREBLOB *out) {
    SM2_SIGNATURE sig;
    if (sm2_do_sign(&key, digest, &sig) != 1)
        return SAR_FAIL;
    ECCSIGNATUREBLOB blob;
    signatureToBlob(sig, &blob);
    std::memcpy(out, &blob, sizeof blob);
    return SAR_OK;
}

void ciphertextToBlob(const SM2_CIPHERTEXT &c, ECCCIPHERBLOB *blob) {
    putValue(blob->XCoordinate, c.point.x);
    putValue(blob->YCoordinate, c.point.y);
    std::memcpy(blob->HASH, c.hash, 32);
    blob->CipherLen = static_cast<ULONG>(c.ciphertext.size());
    // The caller's record is sized for CipherLen bytes beyond the fixed part.
    std::memcpy(reinterpret_cast<BYTE *>(blob) + offsetof(ECCCIPHERBLOB, Cipher), c.ciphertext.data(),
                c.ciphertext.size());
}

bool blobToCiphertext(const ECCCIPHERBLOB &blob, SM2_CIPHERTEXT *c) {
    if (!getValue(blob.XCoordinate, c->point.x) || !getValue(blob.YCoordinate, c->point.y))
        return false;
    std::memcpy(c->hash, blob.HASH, 32);
    const BYTE *cipher = reinterpret_cast<const BYTE *>(&blob) + offsetof(ECCCIPHERBLOB, Cipher);
    c->ciphertext.assign(cipher, cipher + blob.CipherLen);
    return true;
}

KeyPairRecord keyPairRecordOf(const SM2_KEY &key) {
    KeyPairRecord r;
    std::memcpy(r.privateKey.data(), key.private_key, 32);
    std::memcpy(r.x.data(), key.public_key.x, 32);
    std::memcpy(r.y.data(), key.public_key.y, 32);
    return r;
}

}  // namespace softtoken
