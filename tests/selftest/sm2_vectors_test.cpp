// The stored SM2 vectors, checked with OpenSSL's own SM2 (libcrypto).
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/skf_records.h"
#include "selftest/sm2_vectors.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Adapts an OpenSSL free function to std::unique_ptr, so each object below is released on every
// return path, including the early return an ASSERT makes.
template <typename T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using GroupPtr = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using PointPtr = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;

// The records read with the library's layout rules (BitLen 256, values
// right-aligned in their fields).
Bytes uncompressedPoint(const ECCPUBLICKEYBLOB &blob) {
    // Zero-initialized, so a conversion that fails still leaves defined bytes and the test goes on
    // to report the failure instead of reading garbage.
    SM2_POINT point{};
    EXPECT_TRUE(skf_records::blobToPoint(blob, &point)) << "not a public key record";
    // Builds 0x04 || X || Y, 65 bytes: the uncompressed point encoding that both
    // EC_POINT_oct2point and the SM2 key import below read.
    Bytes out{0x04};
    out.insert(out.end(), point.x, point.x + 32);
    out.insert(out.end(), point.y, point.y + 32);
    return out;
}

// The 32-byte big-endian scalar d, as blobToPrivateKey leaves it in SM2_KEY, ready for BN_bin2bn.
Bytes privateScalar(const ECCPRIVATEKEYBLOB &blob) {
    SM2_KEY key;
    EXPECT_TRUE(skf_records::blobToPrivateKey(blob, &key)) << "not a private key record";
    return Bytes(key.private_key, key.private_key + 32);
}

// DER: a length, an INTEGER from big-endian bytes, an OCTET STRING, a SEQUENCE.
void derLength(Bytes *out, std::size_t length) {
    // Lengths below 128 take the one-byte short form; longer ones take 0x81 and a single length
    // byte, so a body must stay under 256 bytes. The largest body here, the ciphertext SEQUENCE,
    // is about 140 bytes.
    if (length < 0x80) {
        out->push_back(static_cast<uint8_t>(length));
    } else {
        out->push_back(0x81);
        out->push_back(static_cast<uint8_t>(length));
    }
}
Bytes derInteger(Bytes value) {
    // Leading zeros go only while the next byte keeps its top bit clear, so the value stays
    // positive: 00 00 7F AB becomes 7F AB, but 00 80 keeps its zero.
    while (value.size() > 1 && value[0] == 0 && (value[1] & 0x80) == 0) {
        value.erase(value.begin());
    }
    // A first byte with its top bit set would read as negative, so a zero byte goes in front; a
    // 32-byte coordinate starting 0x9C is encoded in 33 bytes.
    if (value[0] & 0x80) {
        value.insert(value.begin(), 0);
    }
    Bytes out{0x02};
    derLength(&out, value.size());
    out.insert(out.end(), value.begin(), value.end());
    return out;
}
Bytes derOctets(const Bytes &value) {
    Bytes out{0x04};
    derLength(&out, value.size());
    out.insert(out.end(), value.begin(), value.end());
    return out;
}
// Concatenates the encoded items into one body and wraps it in a SEQUENCE (tag 0x30) with its
// length.
Bytes derSequence(const std::vector<Bytes> &items) {
    Bytes body;
    for (const Bytes &item : items) {
        body.insert(body.end(), item.begin(), item.end());
    }
    Bytes out{0x30};
    derLength(&out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Imports an EVP_PKEY on the SM2 group from the uncompressed point, and from d as well when
// privateScalar is given (then as a key pair, otherwise as a public key alone). Answers null when
// OpenSSL refuses any step.
PkeyPtr sm2Key(const Bytes &publicPoint, const Bytes *privateScalar) {
    ParamBldPtr build(OSSL_PARAM_BLD_new());
    // Declared before build is turned into params, because the builder refers to the BIGNUM it is
    // given until OSSL_PARAM_BLD_to_param copies it.
    BnPtr d;
    OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_sm2, 0);
    OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, publicPoint.data(), publicPoint.size());
    if (privateScalar != nullptr) {
        d.reset(BN_bin2bn(privateScalar->data(), static_cast<int>(privateScalar->size()), nullptr));
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get());
    }
    ParamPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY *key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, privateScalar != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) != 1) {
        return nullptr;
    }
    return PkeyPtr(key);
}

// The public point d*G of a private scalar, uncompressed.
Bytes publicPointOf(const Bytes &scalar) {
    // Computes d·G on its own, so the pair test compares an independent derivation with the stored
    // public record.
    GroupPtr group(EC_GROUP_new_by_curve_name(NID_sm2));
    PointPtr point(EC_POINT_new(group.get()));
    BnPtr d(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
    EXPECT_EQ(EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, nullptr), 1);
    // An uncompressed point on the 256-bit SM2 curve takes exactly 65 bytes, which point2oct must
    // report.
    Bytes out(65);
    EXPECT_EQ(
        EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr),
        65u);
    return out;
}

// True only when the bytes decode to a point and that point lies on the SM2 curve.
bool onCurve(const Bytes &point) {
    GroupPtr group(EC_GROUP_new_by_curve_name(NID_sm2));
    PointPtr p(EC_POINT_new(group.get()));
    return EC_POINT_oct2point(group.get(), p.get(), point.data(), point.size(), nullptr) == 1 &&
           EC_POINT_is_on_curve(group.get(), p.get(), nullptr) == 1;
}

// Checks the shape of each stored record: BitLen 256 for every key, every public point on the
// curve, the cipher blob's total size and its CipherLen, and three distinct public keys.
TEST(Sm2Vectors, RecordForms) {
    for (const ECCPUBLICKEYBLOB *key : {&kSm2TestPublicKey1, &kSm2TestPublicKey2, &kSm4TestWrappingPublicKey}) {
        EXPECT_EQ(key->BitLen, 256u);
        EXPECT_TRUE(onCurve(uncompressedPoint(*key)));
    }
    EXPECT_EQ(kSm2TestPrivateKey1.BitLen, 256u);
    EXPECT_EQ(kSm2TestPrivateKey2.BitLen, 256u);
    EXPECT_EQ(kSm2TestCipherBlob.size(), 196u);
    ECCCIPHERBLOB header;
    // Copies the header out of the byte array instead of casting, so no alignment is assumed of
    // the stored bytes.
    std::memcpy(&header, kSm2TestCipherBlob.data(), sizeof(header));
    EXPECT_EQ(header.CipherLen, 32u);
    // The wrapping key is a third key.
    EXPECT_NE(uncompressedPoint(kSm4TestWrappingPublicKey), uncompressedPoint(kSm2TestPublicKey1));
    EXPECT_NE(uncompressedPoint(kSm4TestWrappingPublicKey), uncompressedPoint(kSm2TestPublicKey2));
    EXPECT_NE(uncompressedPoint(kSm2TestPublicKey1), uncompressedPoint(kSm2TestPublicKey2));
}

TEST(Sm2Vectors, PublicKeysBelongToTheirPrivateKeys) {
    EXPECT_EQ(publicPointOf(privateScalar(kSm2TestPrivateKey1)), uncompressedPoint(kSm2TestPublicKey1));
    EXPECT_EQ(publicPointOf(privateScalar(kSm2TestPrivateKey2)), uncompressedPoint(kSm2TestPublicKey2));
}

TEST(Sm2Vectors, CiphertextDecryptsToThePlaintext) {
    SM2_CIPHERTEXT c;
    ASSERT_TRUE(skf_records::blobToCiphertext(kSm2TestCipherBlob, &c));
    EXPECT_EQ(c.ciphertext.size(), kSm2TestCipherLength);
    // The SEQUENCE of x, y, hash and ciphertext is the DER form that OpenSSL's SM2 decryption
    // parses, so the record is rebuilt into it.
    const Bytes der =
        derSequence({derInteger(Bytes(c.point.x, c.point.x + 32)), derInteger(Bytes(c.point.y, c.point.y + 32)),
                     derOctets(Bytes(c.hash, c.hash + 32)), derOctets(c.ciphertext)});

    const Bytes d = privateScalar(kSm2TestPrivateKey1);
    PkeyPtr key = sm2Key(uncompressedPoint(kSm2TestPublicKey1), &d);
    ASSERT_NE(key, nullptr);
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
    // Room for the 32 plaintext bytes that CipherLen announces; EVP_PKEY_decrypt overwrites
    // plainLength with the count it actually wrote, and the resize trims to it.
    Bytes plain(64);
    std::size_t plainLength = plain.size();
    ASSERT_EQ(EVP_PKEY_decrypt(ctx.get(), plain.data(), &plainLength, der.data(), der.size()), 1);
    plain.resize(plainLength);
    EXPECT_EQ(plain, Bytes(kSm2TestPlaintext.begin(), kSm2TestPlaintext.end()));
}

TEST(Sm2Vectors, SignatureVerifiesOverTheDigest) {
    SM2_SIGNATURE sig{};
    ASSERT_TRUE(skf_records::blobToSignature(kSm2TestSignature, &sig));
    // r and s become the two INTEGERs of the DER signature that EVP_PKEY_verify expects.
    const Bytes der = derSequence({derInteger(Bytes(sig.r, sig.r + 32)), derInteger(Bytes(sig.s, sig.s + 32))});
    PkeyPtr key = sm2Key(uncompressedPoint(kSm2TestPublicKey2), nullptr);
    ASSERT_NE(key, nullptr);
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_verify_init(ctx.get()), 1);
    // EVP_PKEY_verify checks the given bytes as the digest itself and hashes nothing, so
    // kSm2TestDigest has to be the already prepared digest.
    EXPECT_EQ(EVP_PKEY_verify(ctx.get(), der.data(), der.size(), kSm2TestDigest.data(), kSm2TestDigest.size()), 1);

    // Not by key 1, and not over another digest.
    PkeyPtr other = sm2Key(uncompressedPoint(kSm2TestPublicKey1), nullptr);
    // Key 1 must refuse the same signature over the same digest.
    PkeyCtxPtr otherCtx(EVP_PKEY_CTX_new_from_pkey(nullptr, other.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_verify_init(otherCtx.get()), 1);
    EXPECT_NE(EVP_PKEY_verify(otherCtx.get(), der.data(), der.size(), kSm2TestDigest.data(), kSm2TestDigest.size()), 1);
    std::array<uint8_t, 32> changed = kSm2TestDigest;
    // Flipping a single bit of the digest must be enough to make verification fail.
    changed[0] ^= 1;
    // The context is initialised again before it verifies a second time.
    ASSERT_EQ(EVP_PKEY_verify_init(ctx.get()), 1);
    EXPECT_NE(EVP_PKEY_verify(ctx.get(), der.data(), der.size(), changed.data(), changed.size()), 1);
}

}  // namespace
