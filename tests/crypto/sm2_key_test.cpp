/*
 * Checks the SM2 key layer against the curve constants in sm2_test_util.h and against OpenSSL. The
 * constants are first compared with OpenSSL's own SM2 group. Keys made by sm2_key_generate,
 * sm2_key_set_private_key and sm2_key_set_public_key are then checked for matching public points,
 * scalar range, point validation and copying. Results follow the convention used throughout: 1 for
 * success and -1 for rejected or null input. The anonymous-namespace helpers turn BIGNUMs into
 * fixed 32-byte big-endian buffers, so they compare directly with the constant vectors.
 */
#include "crypto/sm2.h"

#include "sm2_test_util.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <cstring>

using namespace crypto_test;

namespace {

// Left-pads to exactly 32 bytes; a value needing more than 32 bytes makes BN_bn2binpad return -1,
// which the EXPECT reports.
std::vector<uint8_t> bn_bytes(const BIGNUM *bn) {
    std::vector<uint8_t> out(32);
    EXPECT_EQ(BN_bn2binpad(bn, out.data(), 32), 32);
    return out;
}

// n + delta, for small |delta|, as 32 big-endian bytes.
std::vector<uint8_t> n_plus(int delta) {
    // Starts from the group order n in kSm2N. BN_add_word and BN_sub_word take an unsigned word,
    // so the sign of delta picks the call and its magnitude is passed: delta = -2 gives n - 2, the
    // largest scalar PrivateScalarRange expects to be accepted.
    BIGNUM *n = BN_bin2bn(kSm2N.data(), 32, nullptr);
    if (delta >= 0) {
        BN_add_word(n, static_cast<BN_ULONG>(delta));
    } else {
        BN_sub_word(n, static_cast<BN_ULONG>(-delta));
    }
    std::vector<uint8_t> out(32);
    // If n + delta needed more than 32 bytes, the output would stay all zero; the deltas used here
    // (-2, -1, 0) all fit.
    if (BN_num_bytes(n) <= 32)
        BN_bn2binpad(n, out.data(), 32);
    BN_free(n);
    return out;
}

// Builds the base point from the constant coordinates, independent of the library's own copy of G.
SM2_POINT generator() {
    SM2_POINT g;
    std::memcpy(g.x, kSm2Gx.data(), 32);
    std::memcpy(g.y, kSm2Gy.data(), 32);
    return g;
}

}  // namespace

// Every other test here relies on the hand-written constants, so this one fails first if they
// diverge from OpenSSL's curve.
TEST(Sm2Key, TestCurveConstantsAgreeWithOpenSsl) {
    EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_sm2);
    ASSERT_NE(group, nullptr);
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *x = BN_new(), *y = BN_new();
    ASSERT_EQ(EC_GROUP_get_curve(group, p, a, b, nullptr), 1);
    ASSERT_EQ(EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), x, y, nullptr), 1);
    EXPECT_EQ(bn_bytes(p), kSm2P);
    EXPECT_EQ(bn_bytes(a), kSm2A);
    EXPECT_EQ(bn_bytes(b), kSm2B);
    EXPECT_EQ(bn_bytes(EC_GROUP_get0_order(group)), kSm2N);
    EXPECT_EQ(bn_bytes(x), kSm2Gx);
    EXPECT_EQ(bn_bytes(y), kSm2Gy);
    for (BIGNUM *bn : {p, a, b, x, y})
        BN_free(bn);
    EC_GROUP_free(group);
}

TEST(Sm2Key, GenerateGivesAUsableKeyPair) {
    SM2_KEY a;
    SM2_KEY b;
    ASSERT_EQ(sm2_key_generate(&a), 1);
    ASSERT_EQ(sm2_key_generate(&b), 1);
    EXPECT_TRUE(a.has_private_key);
    EXPECT_NE(a.pkey, nullptr);
    EXPECT_EQ(sm2_point_is_on_curve(&a.public_key), 1);
    // Two successive generations must yield different private scalars.
    EXPECT_NE(std::memcmp(a.private_key, b.private_key, 32), 0);
    // The public point is the one the private scalar gives.
    SM2_KEY again;
    ASSERT_EQ(sm2_key_set_private_key(&again, a.private_key), 1);
    EXPECT_EQ(std::memcmp(&again.public_key, &a.public_key, sizeof(SM2_POINT)), 0);
}

TEST(Sm2Key, SetPrivateKeyDerivesThePublicPointOpenSslComputes) {
    EVP_PKEY *ref = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    ASSERT_NE(ref, nullptr);
    BIGNUM *d = nullptr;
    // The reference scalar and uncompressed point come from an OpenSSL-generated key, so the point
    // derivation in sm2_key_set_private_key is checked against an independent implementation.
    ASSERT_EQ(EVP_PKEY_get_bn_param(ref, OSSL_PKEY_PARAM_PRIV_KEY, &d), 1);
    uint8_t pub[65];
    size_t publen = 0;
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(ref, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &publen), 1);
    ASSERT_EQ(publen, 65u);
    // 65 bytes is 0x04 followed by a 32-byte x and a 32-byte y, which is why x is read from pub +
    // 1 and y from pub + 33.
    ASSERT_EQ(pub[0], 0x04);
    const auto scalar = bn_bytes(d);

    SM2_KEY key;
    ASSERT_EQ(sm2_key_set_private_key(&key, scalar.data()), 1);
    EXPECT_EQ(to_hex(key.public_key.x, 32), to_hex(pub + 1, 32));
    EXPECT_EQ(to_hex(key.public_key.y, 32), to_hex(pub + 33, 32));
    BN_clear_free(d);
    EVP_PKEY_free(ref);
}

TEST(Sm2Key, PrivateScalarRange) {
    std::vector<uint8_t> one(32, 0);
    one[31] = 1;
    const struct {
        const char *name;
        std::vector<uint8_t> d;
        int result;
    } cases[] = {
        {"zero", std::vector<uint8_t>(32, 0), -1},
        {"one", one, 1},
        {"n-2", n_plus(-2), 1},
        {"n-1", n_plus(-1), -1},
        {"n", n_plus(0), -1},
        {"all ones", std::vector<uint8_t>(32, 0xff), -1},
    };
    // The accepted range is 1 through n-2: zero, n-1, n and the all-ones value above n are
    // refused. has_private_key must be set only on success, so a failed call leaves the key
    // without a private half.
    for (const auto &c : cases) {
        SM2_KEY key;
        EXPECT_EQ(sm2_key_set_private_key(&key, c.d.data()), c.result) << c.name;
        EXPECT_EQ(key.has_private_key, c.result == 1) << c.name;
    }
    // d = 1 gives the generator itself.
    SM2_KEY key;
    ASSERT_EQ(sm2_key_set_private_key(&key, one.data()), 1);
    EXPECT_EQ(to_hex(key.public_key.x, 32), to_hex(kSm2Gx));
    EXPECT_EQ(to_hex(key.public_key.y, 32), to_hex(kSm2Gy));
}

TEST(Sm2Key, PointValidation) {
    const SM2_POINT g = generator();
    SM2_POINT off = g;
    // Flipping the lowest bit of y moves the point off the curve while keeping x unchanged.
    off.y[31] ^= 1;
    SM2_POINT x_not_reduced = g;
    // An x equal to p lies outside 0..p-1, so it must be refused rather than reduced to 0.
    std::memcpy(x_not_reduced.x, kSm2P.data(), 32);
    // The all-zero point must not be accepted as a public key.
    SM2_POINT zero{};
    const struct {
        const char *name;
        SM2_POINT point;
        int result;
    } cases[] = {
        {"generator", g, 1},
        {"y off by one bit", off, -1},
        {"x equal to p", x_not_reduced, -1},
        {"origin", zero, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sm2_point_is_on_curve(&c.point), c.result) << c.name;
        SM2_KEY key;
        // sm2_key_set_public_key must agree with sm2_point_is_on_curve on each case. A public-only
        // key never reports a private half, whether or not the point was accepted.
        EXPECT_EQ(sm2_key_set_public_key(&key, &c.point), c.result) << c.name;
        EXPECT_FALSE(key.has_private_key);
    }
}

TEST(Sm2Key, SetPublicKeyDropsAnEarlierPrivateKey) {
    SM2_KEY key;
    ASSERT_EQ(sm2_key_generate(&key), 1);
    const SM2_POINT g = generator();
    ASSERT_EQ(sm2_key_set_public_key(&key, &g), 1);
    // Setting a public key on a generated key must both clear the flag and wipe the 32 private
    // bytes to zero.
    EXPECT_FALSE(key.has_private_key);
    EXPECT_TRUE(std::all_of(key.private_key, key.private_key + 32, [](uint8_t b) { return b == 0; }));
}

TEST(Sm2Key, CopyKeepsBothHalves) {
    SM2_KEY src;
    ASSERT_EQ(sm2_key_generate(&src), 1);
    SM2_KEY dst;
    ASSERT_EQ(sm2_key_copy(&dst, &src), 1);
    EXPECT_TRUE(dst.has_private_key);
    EXPECT_EQ(std::memcmp(dst.private_key, src.private_key, 32), 0);
    EXPECT_EQ(std::memcmp(&dst.public_key, &src.public_key, sizeof(SM2_POINT)), 0);

    SM2_KEY pub_only;
    ASSERT_EQ(sm2_key_set_public_key(&pub_only, &src.public_key), 1);
    SM2_KEY pub_copy;
    // Copying a public-only key keeps it public-only.
    ASSERT_EQ(sm2_key_copy(&pub_copy, &pub_only), 1);
    EXPECT_FALSE(pub_copy.has_private_key);

    // A copy outlives its source.
    SM2_KEY moved = std::move(src);
    // src is cleared after the move, so the signing below cannot rely on anything src still held.
    src = SM2_KEY{};
    uint8_t dgst[32] = {1, 2, 3};
    SM2_SIGNATURE sig;
    // dst signs, and both the public-only copy and the moved-to key verify, so each holds a
    // working key independent of src.
    ASSERT_EQ(sm2_do_sign(&dst, dgst, &sig), 1);
    EXPECT_EQ(sm2_do_verify(&pub_copy, dgst, &sig), 1);
    EXPECT_EQ(sm2_do_verify(&moved, dgst, &sig), 1);
}

TEST(Sm2Key, NullArgumentsFail) {
    SM2_KEY key;
    // Only the first byte is set, so d is a nonzero scalar; each call must still fail because
    // another argument is null.
    uint8_t d[32] = {1};
    EXPECT_EQ(sm2_key_generate(nullptr), -1);
    EXPECT_EQ(sm2_key_set_private_key(nullptr, d), -1);
    EXPECT_EQ(sm2_key_set_private_key(&key, nullptr), -1);
    EXPECT_EQ(sm2_key_set_public_key(&key, nullptr), -1);
    EXPECT_EQ(sm2_key_copy(&key, nullptr), -1);
    EXPECT_EQ(sm2_point_is_on_curve(nullptr), -1);
}
