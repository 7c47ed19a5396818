#include "crypto/sm2.h"
#include "crypto/sm3.h"

#include "hex.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstring>

using namespace crypto_test;

namespace {

std::vector<uint8_t> sm2Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 13 + 5);
    return v;
}

// Decrypts by hand, straight from the definitions: (x2, y2) = d * C1,
// t = KDF(x2 || y2), M = C2 xor t, and C3 must be SM3(x2 || M || y2).
bool reference_decrypt(const SM2_KEY &key, const SM2_CIPHERTEXT &c, std::vector<uint8_t> *plain) {
    EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_sm2);
    BIGNUM *d = BN_bin2bn(key.private_key, 32, nullptr);
    BIGNUM *x = BN_bin2bn(c.point.x, 32, nullptr);
    BIGNUM *y = BN_bin2bn(c.point.y, 32, nullptr);
    EC_POINT *c1 = EC_POINT_new(group);
    EC_POINT *shared = EC_POINT_new(group);
    uint8_t xy[64];
    bool ok = EC_POINT_set_affine_coordinates(group, c1, x, y, nullptr) == 1 &&
              EC_POINT_mul(group, shared, nullptr, c1, d, nullptr) == 1 &&
              EC_POINT_get_affine_coordinates(group, shared, x, y, nullptr) == 1 && BN_bn2binpad(x, xy, 32) == 32 &&
              BN_bn2binpad(y, xy + 32, 32) == 32;
    EC_POINT_free(shared);
    EC_POINT_free(c1);
    BN_free(y);
    BN_free(x);
    BN_clear_free(d);
    EC_GROUP_free(group);
    if (!ok)
        return false;

    plain->resize(c.ciphertext.size());
    for (uint32_t counter = 1, at = 0; at < plain->size(); ++counter, at += 32) {
        std::vector<uint8_t> in(xy, xy + 64);
        for (int shift = 24; shift >= 0; shift -= 8)
            in.push_back(static_cast<uint8_t>(counter >> shift));
        uint8_t t[32];
        sm3_digest(in.data(), in.size(), t);
        for (size_t i = 0; i < 32 && at + i < plain->size(); ++i) {
            (*plain)[at + i] = c.ciphertext[at + i] ^ t[i];
        }
    }
    std::vector<uint8_t> h(xy, xy + 32);
    h.insert(h.end(), plain->begin(), plain->end());
    h.insert(h.end(), xy + 32, xy + 64);
    uint8_t c3[32];
    sm3_digest(h.data(), h.size(), c3);
    return std::memcmp(c3, c.hash, 32) == 0;
}

class Sm2Encrypt : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sm2_key_generate(&key_), 1);
        ASSERT_EQ(sm2_key_set_public_key(&pub_, &key_.public_key), 1);
    }
    SM2_KEY key_;
    SM2_KEY pub_;
};

}  // namespace

TEST_F(Sm2Encrypt, RoundTripsAndFollowsTheC1C3C2Definition) {
    for (size_t len : {size_t{1}, size_t{32}, size_t{33}, size_t{1000}}) {
        const auto plain = sm2Pattern(len);
        SM2_CIPHERTEXT c;
        ASSERT_EQ(sm2_do_encrypt(&pub_, plain, &c), 1) << len;
        EXPECT_EQ(c.ciphertext.size(), len);
        EXPECT_EQ(sm2_point_is_on_curve(&c.point), 1);
        std::vector<uint8_t> by_hand;
        EXPECT_TRUE(reference_decrypt(key_, c, &by_hand)) << len;
        EXPECT_EQ(by_hand, plain) << len;
        std::vector<uint8_t> back;
        ASSERT_EQ(sm2_do_decrypt(&key_, &c, &back), 1) << len;
        EXPECT_EQ(back, plain) << len;

        std::vector<uint8_t> der;
        ASSERT_EQ(sm2_encrypt(&pub_, plain, &der), 1) << len;
        ASSERT_EQ(sm2_decrypt(&key_, der, &back), 1) << len;
        EXPECT_EQ(back, plain) << len;
    }
}

TEST_F(Sm2Encrypt, TamperedCiphertextIsRefused) {
    const auto plain = sm2Pattern(40);
    SM2_CIPHERTEXT c;
    ASSERT_EQ(sm2_do_encrypt(&pub_, plain, &c), 1);
    std::vector<uint8_t> out;

    SM2_CIPHERTEXT bad = c;
    bad.hash[5] ^= 0x01;
    EXPECT_EQ(sm2_do_decrypt(&key_, &bad, &out), -1);
    bad = c;
    bad.ciphertext[39] ^= 0x80;
    EXPECT_EQ(sm2_do_decrypt(&key_, &bad, &out), -1);
    bad = c;
    bad.point.y[31] ^= 0x01;  // C1 off the curve
    EXPECT_EQ(sm2_do_decrypt(&key_, &bad, &out), -1);
    bad = c;
    bad.ciphertext.clear();
    EXPECT_EQ(sm2_do_decrypt(&key_, &bad, &out), -1);

    SM2_KEY other;
    ASSERT_EQ(sm2_key_generate(&other), 1);
    EXPECT_EQ(sm2_do_decrypt(&other, &c, &out), -1);
    EXPECT_TRUE(out.empty());
}

TEST_F(Sm2Encrypt, BadArgumentsFail) {
    SM2_CIPHERTEXT c;
    std::vector<uint8_t> der;
    EXPECT_EQ(sm2_do_encrypt(&pub_, {}, &c), -1);  // empty plaintext
    EXPECT_EQ(sm2_encrypt(&pub_, {}, &der), -1);
    const auto plain = sm2Pattern(8);
    ASSERT_EQ(sm2_encrypt(&pub_, plain, &der), 1);
    std::vector<uint8_t> out;
    EXPECT_EQ(sm2_decrypt(&pub_, der, &out), -1);  // no private key
    der.push_back(0);
    EXPECT_EQ(sm2_decrypt(&key_, der, &out), -1);  // trailing byte
    SM2_KEY empty;
    EXPECT_EQ(sm2_encrypt(&empty, plain, &der), -1);
}
