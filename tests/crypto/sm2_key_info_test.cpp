// Unencrypted SM2 key forms: SubjectPublicKeyInfo, ECPrivateKey and
// PrivateKeyInfo, written and read, and malformed forms refused.
#include "crypto/sm2_key_info.h"

#include "der_build.h"
#include "hex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace crypto_test;

namespace {

const Bytes kOidEcPublicKey = tlv(0x06, from_hex("2A8648CE3D0201"));
const Bytes kOidSm2 = tlv(0x06, from_hex("2A811CCF5501822D"));
const Bytes kOidPrime256v1 = tlv(0x06, from_hex("2A8648CE3D030107"));
const Bytes kNull = from_hex("0500");
// The private key of the GM/T 0003 signature example.
const Bytes kScalar = from_hex("3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8");
const Bytes kOrderN = from_hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123");

class Sm2KeyInfo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sm2_key_set_private_key(&key_, kScalar.data()), 1);
        point_ = cat({{0x04},
                      Bytes(key_.public_key.x, key_.public_key.x + 32),
                      Bytes(key_.public_key.y, key_.public_key.y + 32)});
    }

    Bytes point_bits(const Bytes &point) const { return tlv(0x03, cat({{0x00}, point})); }
    Bytes spki(const Bytes &alg, const Bytes &bits) const { return seq({alg, bits}); }
    Bytes ec_private_key(const Bytes &version, const Bytes &scalar, const Bytes &tail) const {
        return seq({version, tlv(0x04, scalar), tail});
    }
    Bytes full_ec_private_key() const {
        return ec_private_key(from_hex("020101"), kScalar, cat({tlv(0xA0, kOidSm2), tlv(0xA1, point_bits(point_))}));
    }
    Bytes private_key_info(const Bytes &alg, const Bytes &inner, const Bytes &tail = {}) const {
        return seq({from_hex("020100"), alg, tlv(0x04, inner), tail});
    }

    SM2_KEY key_;
    Bytes point_;
    const Bytes alg_ = seq({kOidEcPublicKey, kOidSm2});
};

bool same_public_key(const SM2_KEY &a, const SM2_KEY &b) {
    return std::memcmp(a.public_key.x, b.public_key.x, 32) == 0 && std::memcmp(a.public_key.y, b.public_key.y, 32) == 0;
}

}  // namespace

TEST_F(Sm2KeyInfo, PublicKeyInfoIsWrittenInTheStandardFormAndReadBack) {
    std::vector<uint8_t> der;
    ASSERT_EQ(sm2_public_key_info_to_der(&key_, &der), 1);
    EXPECT_EQ(to_hex(der), to_hex(spki(alg_, point_bits(point_))));

    SM2_KEY back;
    ASSERT_EQ(sm2_public_key_info_from_der(&back, der), 1);
    EXPECT_TRUE(same_public_key(back, key_));
    EXPECT_FALSE(back.has_private_key);

    std::string pem;
    ASSERT_EQ(sm2_public_key_info_to_pem(&key_, &pem), 1);
    EXPECT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
    SM2_KEY from_pem;
    ASSERT_EQ(sm2_public_key_info_from_pem(&from_pem, pem), 1);
    EXPECT_TRUE(same_public_key(from_pem, key_));
}

TEST_F(Sm2KeyInfo, PublicKeyInfoForms) {
    Bytes off_curve = point_;
    off_curve.back() ^= 1;
    Bytes compressed =
        cat({{static_cast<uint8_t>(0x02 | (point_.back() & 1))}, Bytes(point_.begin() + 1, point_.begin() + 33)});
    const struct {
        const char *name;
        Bytes der;
        int expected;
    } cases[] = {
        {"ecPublicKey with sm2p256v1", spki(alg_, point_bits(point_)), 1},
        {"SM2 identifier alone", spki(seq({kOidSm2}), point_bits(point_)), 1},
        {"SM2 identifier with NULL", spki(seq({kOidSm2, kNull}), point_bits(point_)), 1},
        {"SM2 identifier with the curve", spki(seq({kOidSm2, kOidSm2}), point_bits(point_)), 1},
        {"ecPublicKey on another curve", spki(seq({kOidEcPublicKey, kOidPrime256v1}), point_bits(point_)), -1},
        {"ecPublicKey without a curve", spki(seq({kOidEcPublicKey}), point_bits(point_)), -1},
        {"SM2 identifier with NULL and more", spki(seq({kOidSm2, kNull, kNull}), point_bits(point_)), -1},
        {"point off the curve", spki(alg_, point_bits(off_curve)), -1},
        {"compressed point", spki(alg_, point_bits(compressed)), -1},
        {"unused bits in the BIT STRING", spki(alg_, tlv(0x03, cat({{0x01}, point_}))), -1},
        {"OCTET STRING for the point", spki(alg_, tlv(0x04, cat({{0x00}, point_}))), -1},
        {"trailing element", seq({alg_, point_bits(point_), kNull}), -1},
        {"trailing byte", cat({spki(alg_, point_bits(point_)), {0x00}}), -1},
        {"empty", {}, -1},
    };
    for (const auto &c : cases) {
        SM2_KEY key;
        EXPECT_EQ(sm2_public_key_info_from_der(&key, c.der), c.expected) << c.name;
        if (c.expected == 1) {
            EXPECT_TRUE(same_public_key(key, key_)) << c.name;
        }
    }
}

TEST_F(Sm2KeyInfo, PrivateKeyInfoIsWrittenInTheStandardFormAndReadBack) {
    std::vector<uint8_t> der;
    ASSERT_EQ(sm2_private_key_to_der(&key_, &der), 1);
    EXPECT_EQ(to_hex(der), to_hex(full_ec_private_key()));
    ASSERT_EQ(sm2_private_key_info_to_der(&key_, &der), 1);
    EXPECT_EQ(to_hex(der), to_hex(private_key_info(alg_, full_ec_private_key())));

    SM2_KEY back;
    ASSERT_EQ(sm2_private_key_info_from_der(&back, der), 1);
    ASSERT_TRUE(back.has_private_key);
    EXPECT_EQ(to_hex(back.private_key, 32), to_hex(kScalar));
    EXPECT_TRUE(same_public_key(back, key_));

    std::string pem;
    ASSERT_EQ(sm2_private_key_info_to_pem(&key_, &pem), 1);
    EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    SM2_KEY from_pem;
    ASSERT_EQ(sm2_private_key_info_from_pem(&from_pem, pem), 1);
    EXPECT_EQ(to_hex(from_pem.private_key, 32), to_hex(kScalar));

    SM2_KEY public_only;
    ASSERT_EQ(sm2_key_set_public_key(&public_only, &key_.public_key), 1);
    EXPECT_EQ(sm2_private_key_info_to_der(&public_only, &der), -1);
}

TEST_F(Sm2KeyInfo, PrivateKeyInfoForms) {
    const Bytes v1 = from_hex("020101");
    const Bytes params = tlv(0xA0, kOidSm2);
    const Bytes pub = tlv(0xA1, point_bits(point_));
    Bytes other_point = point_;
    other_point[1] ^= 0x80;  // a different (and off-curve) point
    Bytes n_minus_1 = kOrderN;
    n_minus_1.back() -= 1;
    const struct {
        const char *name;
        Bytes der;
        int expected;
    } cases[] = {
        {"full", private_key_info(alg_, full_ec_private_key()), 1},
        {"no curve, no public key", private_key_info(alg_, ec_private_key(v1, kScalar, {})), 1},
        {"public key only", private_key_info(alg_, ec_private_key(v1, kScalar, pub)), 1},
        {"SM2 identifier", private_key_info(seq({kOidSm2}), full_ec_private_key()), 1},
        {"attributes", private_key_info(alg_, full_ec_private_key(), tlv(0xA0, seq({}))), 1},
        {"PrivateKeyInfo version 1", seq({v1, alg_, tlv(0x04, full_ec_private_key())}), -1},
        {"another curve", private_key_info(seq({kOidEcPublicKey, kOidPrime256v1}), full_ec_private_key()), -1},
        {"ECPrivateKey version 0", private_key_info(alg_, ec_private_key(from_hex("020100"), kScalar, {})), -1},
        {"31-byte scalar", private_key_info(alg_, ec_private_key(v1, Bytes(kScalar.begin() + 1, kScalar.end()), {})),
         -1},
        {"33-byte scalar", private_key_info(alg_, ec_private_key(v1, cat({{0x00}, kScalar}), {})), -1},
        {"zero scalar", private_key_info(alg_, ec_private_key(v1, Bytes(32, 0), {})), -1},
        {"scalar n-1", private_key_info(alg_, ec_private_key(v1, n_minus_1, {})), -1},
        {"scalar n", private_key_info(alg_, ec_private_key(v1, kOrderN, {})), -1},
        {"curve of another name", private_key_info(alg_, ec_private_key(v1, kScalar, tlv(0xA0, kOidPrime256v1))), -1},
        {"public key not of this scalar",
         private_key_info(alg_, ec_private_key(v1, kScalar, tlv(0xA1, point_bits(other_point)))), -1},
        {"public key and curve swapped", private_key_info(alg_, ec_private_key(v1, kScalar, cat({pub, params}))), -1},
        {"trailing element in ECPrivateKey", private_key_info(alg_, ec_private_key(v1, kScalar, cat({pub, kNull}))),
         -1},
        {"trailing element in PrivateKeyInfo",
         private_key_info(alg_, full_ec_private_key(), cat({tlv(0xA0, seq({})), kNull})), -1},
        {"trailing byte", cat({private_key_info(alg_, full_ec_private_key()), {0x00}}), -1},
    };
    for (const auto &c : cases) {
        SM2_KEY key;
        EXPECT_EQ(sm2_private_key_info_from_der(&key, c.der), c.expected) << c.name;
        if (c.expected == 1) {
            EXPECT_EQ(to_hex(key.private_key, 32), to_hex(kScalar)) << c.name;
        }
    }
}

TEST_F(Sm2KeyInfo, EveryTruncationIsRefusedAndLeavesTheKeyAlone) {
    std::vector<uint8_t> priv;
    std::vector<uint8_t> pub;
    ASSERT_EQ(sm2_private_key_info_to_der(&key_, &priv), 1);
    ASSERT_EQ(sm2_public_key_info_to_der(&key_, &pub), 1);
    SM2_KEY other;
    ASSERT_EQ(sm2_key_generate(&other), 1);
    const std::string other_scalar = to_hex(other.private_key, 32);
    for (size_t len = 0; len < priv.size(); ++len) {
        EXPECT_EQ(sm2_private_key_info_from_der(&other, std::span<const uint8_t>(priv.data(), len)), -1) << len;
    }
    for (size_t len = 0; len < pub.size(); ++len) {
        EXPECT_EQ(sm2_public_key_info_from_der(&other, std::span<const uint8_t>(pub.data(), len)), -1) << len;
    }
    EXPECT_EQ(to_hex(other.private_key, 32), other_scalar);
    EXPECT_TRUE(other.has_private_key);
}

TEST_F(Sm2KeyInfo, PemOfTheWrongKindIsRefused) {
    std::string pub_pem;
    std::string priv_pem;
    ASSERT_EQ(sm2_public_key_info_to_pem(&key_, &pub_pem), 1);
    ASSERT_EQ(sm2_private_key_info_to_pem(&key_, &priv_pem), 1);
    SM2_KEY key;
    EXPECT_EQ(sm2_public_key_info_from_pem(&key, priv_pem), -1);
    EXPECT_EQ(sm2_private_key_info_from_pem(&key, pub_pem), -1);
    EXPECT_EQ(sm2_private_key_info_from_pem(&key, ""), -1);
    EXPECT_EQ(sm2_public_key_info_from_pem(nullptr, pub_pem), -1);
    EXPECT_EQ(sm2_public_key_info_to_pem(&key_, nullptr), -1);
}
