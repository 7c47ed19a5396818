#include "crypto/sm2.h"

#include "hex.h"

#include <gtest/gtest.h>

#include <string>

using namespace crypto_test;

namespace {

std::string rep(const char *byte_hex, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += byte_hex;
    return s;
}

// r needs a 0x00 pad (high bit set); s has two leading zero bytes to drop.
const std::string kSigDer =
    "3043"
    "022100"
    "80" +
    rep("11", 31) +
    "021e"
    "7f" +
    rep("22", 29);
// Small values: r = 1, s = 0.
const std::string kSmallSigDer =
    "3006"
    "020101"
    "020100";

const std::string kCipherX = "00" + rep("ab", 31);
const std::string kCipherY = "7c" + rep("cd", 31);
const std::string kCipherDer =
    "306b"
    "022000" +
    rep("ab", 31) + "0220" + kCipherY + "0420" + rep("ee", 32) +
    "0403"
    "010203";
// 200 bytes of C2: long-form lengths for the sequence and the octet string.
const std::string kLongCipherDer =
    "30820131"
    "022000" +
    rep("ab", 31) + "0220" + kCipherY + "0420" + rep("ee", 32) + "0481c8" + rep("5a", 200);

}  // namespace

TEST(Sm2Der, SignatureVectorParsesAndReencodesByteForByte) {
    for (const auto &hex : {kSigDer, kSmallSigDer}) {
        const auto der = from_hex(hex);
        SM2_SIGNATURE sig;
        ASSERT_EQ(sm2_signature_from_der(&sig, der), 1) << hex;
        std::vector<uint8_t> again;
        ASSERT_EQ(sm2_signature_to_der(&sig, &again), 1);
        EXPECT_EQ(to_hex(again), to_hex(der));
    }
    SM2_SIGNATURE sig;
    ASSERT_EQ(sm2_signature_from_der(&sig, from_hex(kSigDer)), 1);
    EXPECT_EQ(to_hex(sig.r, 32), "80" + rep("11", 31));
    EXPECT_EQ(to_hex(sig.s, 32), "00007f" + rep("22", 29));
    ASSERT_EQ(sm2_signature_from_der(&sig, from_hex(kSmallSigDer)), 1);
    EXPECT_EQ(to_hex(sig.r, 32), rep("00", 31) + "01");
    EXPECT_EQ(to_hex(sig.s, 32), rep("00", 32));
}

TEST(Sm2Der, CiphertextVectorParsesAndReencodesByteForByte) {
    for (const auto &hex : {kCipherDer, kLongCipherDer}) {
        const auto der = from_hex(hex);
        SM2_CIPHERTEXT c;
        ASSERT_EQ(sm2_ciphertext_from_der(&c, der), 1);
        EXPECT_EQ(to_hex(c.point.x, 32), kCipherX);
        EXPECT_EQ(to_hex(c.point.y, 32), kCipherY);
        EXPECT_EQ(to_hex(c.hash, 32), rep("ee", 32));
        std::vector<uint8_t> again;
        ASSERT_EQ(sm2_ciphertext_to_der(&c, &again), 1);
        EXPECT_EQ(to_hex(again), to_hex(der));
    }
    SM2_CIPHERTEXT c;
    ASSERT_EQ(sm2_ciphertext_from_der(&c, from_hex(kCipherDer)), 1);
    EXPECT_EQ(to_hex(c.ciphertext), "010203");
}

TEST(Sm2Der, MalformedSignaturesAreRejected) {
    const struct {
        const char *name;
        std::string hex;
    } cases[] = {
        {"empty", ""},
        {"wrong outer tag", "3106020101020101"},
        {"trailing byte", kSmallSigDer + "00"},
        {"length beyond data", "3007020101020101"},
        {"length short of data", "3005020101020101"},
        {"indefinite length",
         "3080020101020101"
         "0000"},
        {"long form for a short length", "308106020101020101"},
        {"length with a leading zero byte", "30820006020101020101"},
        {"negative r", "3006020180020101"},
        {"needless zero pad on r", "300702020001020101"},
        {"empty integer", "30050200020101"},
        {"r of 33 value bytes",
         "3026"
         "022101" +
             rep("00", 32) + "020101"},
        {"r of 33 value bytes after the pad",
         "3027"
         "02220080" +
             rep("00", 32) + "020101"},
        {"s missing", "3003020101"},
        {"third integer", "3009020101020101020101"},
        {"s as an octet string", "3006020101040101"},
        {"truncated inside the sequence", "30050201010201"},
    };
    for (const auto &c : cases) {
        SM2_SIGNATURE sig;
        EXPECT_EQ(sm2_signature_from_der(&sig, from_hex(c.hex)), -1) << c.name;
    }
}

TEST(Sm2Der, MalformedCiphertextsAreRejected) {
    const std::string x = "022000" + rep("ab", 31);
    const std::string y = "0220" + kCipherY;
    const std::string hash = "0420" + rep("ee", 32);
    const struct {
        const char *name;
        std::string hex;
    } cases[] = {
        {"hash of 31 bytes", "306a" + x + y + "041f" + rep("ee", 31) + "0403010203"},
        {"hash of 33 bytes", "306c" + x + y + "0421" + rep("ee", 33) + "0403010203"},
        {"empty ciphertext", "3068" + x + y + hash + "0400"},
        {"ciphertext missing", "3066" + x + y + hash},
        {"x as an octet string",
         "306b"
         "042000" +
             rep("ab", 31) + y + hash + "0403010203"},
        {"extra element", "306e" + x + y + hash +
                              "0403010203"
                              "020101"},
        {"trailing byte", kCipherDer + "00"},
        {"C2 length beyond data", "306b" + x + y + hash + "0404010203"},
        {"negative x",
         "306a"
         "021f" +
             rep("ab", 31) + y + hash + "0403010203"},
    };
    for (const auto &c : cases) {
        SM2_CIPHERTEXT ct;
        EXPECT_EQ(sm2_ciphertext_from_der(&ct, from_hex(c.hex)), -1) << c.name;
    }
}
