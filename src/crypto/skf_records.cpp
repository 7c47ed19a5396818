/*
 * Converts between fixed-layout SKF records and SM2 structures. putValue places each 32-byte value
 * in the last half of a 64-byte field. getValue reads it back, but only after isRightAligned
 * confirms that the first half is zero. Cipher blobs copy their fixed part through a local
 * ECCCIPHERBLOB and handle the cipher bytes as a raw trailing run. The key readers add a curve
 * check or a scalar check by passing the value to the SM2 key setters.
 */
#include "crypto/skf_records.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace skf_records {

namespace {

constexpr std::size_t kValueSize = 32;
constexpr std::size_t kFieldSize = 64;
// Confirms that CipherLen is the last fixed member, so copying kCipherBlobFixedSize bytes moves
// exactly the header.
static_assert(offsetof(ECCCIPHERBLOB, CipherLen) + sizeof(ULONG) == kCipherBlobFixedSize);

void putValue(BYTE *field, const uint8_t *value) {
    // Zeroes the leading 32 bytes, so the value occupies offsets 32 to 63 of its field.
    std::memset(field, 0, kFieldSize - kValueSize);
    std::memcpy(field + kFieldSize - kValueSize, value, kValueSize);
}

bool isRightAligned(const BYTE *field) {
    return std::all_of(field, field + kFieldSize - kValueSize, [](BYTE b) { return b == 0; });
}

void getValue(const BYTE *field, uint8_t *value) { std::memcpy(value, field + kFieldSize - kValueSize, kValueSize); }

}  // namespace

ECCPUBLICKEYBLOB pointToBlob(const SM2_POINT &point) {
    ECCPUBLICKEYBLOB blob{};
    blob.BitLen = kSm2BitLen;
    putValue(blob.XCoordinate, point.x);
    putValue(blob.YCoordinate, point.y);
    return blob;
}

ECCSIGNATUREBLOB signatureToBlob(const SM2_SIGNATURE &sig) {
    ECCSIGNATUREBLOB blob{};
    putValue(blob.r, sig.r);
    putValue(blob.s, sig.s);
    return blob;
}

void privateKeyToBlob(const uint8_t d[32], ECCPRIVATEKEYBLOB *blob) {
    blob->BitLen = kSm2BitLen;
    putValue(blob->PrivateKey, d);
}

std::vector<uint8_t> ciphertextToBlob(const SM2_CIPHERTEXT &c) {
    // The buffer is pre-zeroed, so for an empty ciphertext the single declared cipher byte is 0.
    std::vector<uint8_t> blob(cipherBlobSize(c.ciphertext.size()), 0);
    ciphertextToBlob(c, blob);
    return blob;
}

bool ciphertextToBlob(const SM2_CIPHERTEXT &c, std::span<uint8_t> out) {
    const std::size_t n = c.ciphertext.size();
    // Lengths above UINT32_MAX are refused because CipherLen holds the count; buffers shorter than
    // the full blob are refused too.
    if (n > UINT32_MAX || out.size() < cipherBlobSize(n))
        return false;
    ECCCIPHERBLOB fixed{};
    putValue(fixed.XCoordinate, c.point.x);
    putValue(fixed.YCoordinate, c.point.y);
    std::memcpy(fixed.HASH, c.hash, sizeof fixed.HASH);
    fixed.CipherLen = static_cast<ULONG>(n);
    // Copies the header byte-wise from a local struct, since out need not be aligned for
    // ECCCIPHERBLOB.
    std::memcpy(out.data(), &fixed, kCipherBlobFixedSize);
    if (n > 0)
        std::memcpy(out.data() + kCipherBlobFixedSize, c.ciphertext.data(), n);
    return true;
}

bool blobToPoint(const ECCPUBLICKEYBLOB &blob, SM2_POINT *point) {
    if (blob.BitLen != kSm2BitLen || !isRightAligned(blob.XCoordinate) || !isRightAligned(blob.YCoordinate))
        return false;
    getValue(blob.XCoordinate, point->x);
    getValue(blob.YCoordinate, point->y);
    return true;
}

bool blobToSignature(const ECCSIGNATUREBLOB &blob, SM2_SIGNATURE *sig) {
    if (!isRightAligned(blob.r) || !isRightAligned(blob.s))
        return false;
    getValue(blob.r, sig->r);
    getValue(blob.s, sig->s);
    return true;
}

bool blobToCiphertext(std::span<const uint8_t> blob, SM2_CIPHERTEXT *c) {
    if (blob.size() < kCipherBlobFixedSize)
        return false;
    ECCCIPHERBLOB fixed{};
    // Reads the header through a copy rather than casting the caller's buffer.
    std::memcpy(&fixed, blob.data(), kCipherBlobFixedSize);
    const std::size_t n = fixed.CipherLen;
    // The size check above makes this subtraction safe from wrapping; for example, a 200-byte
    // buffer allows a CipherLen of up to 36.
    if (n == 0 || n > blob.size() - kCipherBlobFixedSize)
        return false;
    if (!isRightAligned(fixed.XCoordinate) || !isRightAligned(fixed.YCoordinate))
        return false;
    getValue(fixed.XCoordinate, c->point.x);
    getValue(fixed.YCoordinate, c->point.y);
    std::memcpy(c->hash, fixed.HASH, sizeof c->hash);
    const uint8_t *cipher = blob.data() + kCipherBlobFixedSize;
    c->ciphertext.assign(cipher, cipher + n);
    return true;
}

bool blobToPublicKey(const ECCPUBLICKEYBLOB &blob, SM2_KEY *key) {
    SM2_POINT point;
    // The chain stops early, so the key is set only from a well-formed record whose point lies on
    // the curve.
    return blobToPoint(blob, &point) && sm2_point_is_on_curve(&point) == 1 && sm2_key_set_public_key(key, &point) == 1;
}

bool blobToPrivateKey(const ECCPRIVATEKEYBLOB &blob, SM2_KEY *key) {
    if (blob.BitLen != kSm2BitLen || !isRightAligned(blob.PrivateKey))
        return false;
    uint8_t d[kValueSize];
    getValue(blob.PrivateKey, d);
    const bool ok = sm2_key_set_private_key(key, d) == 1;
    // The stack copy of the scalar is wiped whether or not the key accepted it.
    OPENSSL_cleanse(d, sizeof d);
    return ok;
}

}  // namespace skf_records
