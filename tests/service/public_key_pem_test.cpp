// PEM text of an SM2 public key and the PEM encoder under it.
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypto/base64.h"
#include "public_key_pem.h"

namespace {

// Deleter so that a parsed key is released with EVP_PKEY_free when the owning pointer goes out of
// scope.
struct PkeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Reads a SubjectPublicKeyInfo from PEM text through a read-only memory BIO. It gives an empty
// pointer if the BIO cannot be made or OpenSSL rejects the text, so callers test the result before
// use.
PkeyPtr parsePublicKey(const std::string &pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    return PkeyPtr(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Splits text at each line feed and drops the feeds. Text after the last feed is not returned; the
// EXPECT below flags it instead, so an empty string yields no lines and passes.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', at)) {
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    EXPECT_EQ(at, text.size()) << "every line ends in a line feed";
    return out;
}

TEST(Sm2PublicKeyPem, OpensslReadsBackTheSamePoint) {
    // Several fresh keys, so the expected length and layout are checked against more than one
    // point.
    for (int round = 0; round < 4; ++round) {
        SM2_KEY key;
        ASSERT_EQ(sm2_key_generate(&key), 1);
        // Only the public point is copied, so the encoder is shown to need no private part.
        SM2_KEY publicOnly;
        publicOnly.public_key = key.public_key;
        std::string text;
        // The 178 characters come from the 26-character header line plus its feed (27), 64 + 1, 60
        // + 1 and the 24-character footer plus its feed (25): 27 + 65 + 61 + 25 = 178.
        ASSERT_EQ(sm2PublicKeyInfoToPemString(&publicOnly, &text), 178);
        ASSERT_EQ(text.size(), kSm2PublicKeyPemLength);

        const auto textLines = lines(text);
        ASSERT_EQ(textLines.size(), 4u);
        EXPECT_EQ(textLines[0], "-----BEGIN PUBLIC KEY-----");
        EXPECT_EQ(textLines[1].size(), 64u);
        EXPECT_EQ(textLines[2].size(), 60u);
        EXPECT_EQ(textLines[3], "-----END PUBLIC KEY-----");

        const PkeyPtr parsed = parsePublicKey(text);
        ASSERT_TRUE(parsed);
        uint8_t encoded[65];
        std::size_t encodedLength = 0;
        // OpenSSL gives the point as 65 octets: the 0x04 uncompressed prefix, then x in bytes 1 to
        // 32 and y in bytes 33 to 64, each compared with the generated key.
        ASSERT_EQ(EVP_PKEY_get_octet_string_param(parsed.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded,
                                                  &encodedLength),
                  1);
        ASSERT_EQ(encodedLength, 65u);
        EXPECT_EQ(encoded[0], 0x04);
        EXPECT_EQ(std::memcmp(encoded + 1, key.public_key.x, 32), 0);
        EXPECT_EQ(std::memcmp(encoded + 33, key.public_key.y, 32), 0);
        char group[32] = {};
        ASSERT_EQ(
            EVP_PKEY_get_utf8_string_param(parsed.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr), 1);
        EXPECT_STREQ(group, "SM2");
    }
}

TEST(Sm2PublicKeyPem, RefusesAPointOffTheCurveAndMissingArguments) {
    SM2_KEY key;
    ASSERT_EQ(sm2_key_generate(&key), 1);
    SM2_KEY broken;
    broken.public_key = key.public_key;
    broken.public_key.y[31] ^= 1;
    std::string text = "unchanged";
    // Each failure returns -1 and must leave the output string untouched, which the final check
    // confirms.
    EXPECT_EQ(sm2PublicKeyInfoToPemString(&broken, &text), -1);
    const SM2_KEY zero;  // the all-zero point
    EXPECT_EQ(sm2PublicKeyInfoToPemString(&zero, &text), -1);
    EXPECT_EQ(sm2PublicKeyInfoToPemString(nullptr, &text), -1);
    EXPECT_EQ(sm2PublicKeyInfoToPemString(&key, nullptr), -1);
    EXPECT_EQ(text, "unchanged");
}

TEST(PemEncode, ArmoursSixtyFourCharacterLines) {
    std::vector<uint8_t> data(100);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13);
    // The lengths straddle the 64-character line: 47 and 48 bytes both encode to 64 characters,
    // making one full line. 49 bytes give 68 characters, split as 64 and 4. 96 bytes give two full
    // lines, and 100 bytes give 136 characters, split as 64, 64 and 8.
    for (std::size_t length : {1u, 47u, 48u, 49u, 96u, 100u}) {
        std::string body = base64_encode(data.data(), length);
        std::string expected = "-----BEGIN TEST DATA-----\n";
        for (std::size_t at = 0; at < body.size(); at += 64)
            expected += body.substr(at, 64) + "\n";
        expected += "-----END TEST DATA-----\n";
        std::string text;
        // The return value is the length of the armoured text, header and footer lines included.
        EXPECT_EQ(pemEncode(&text, "TEST DATA", data.data(), length), static_cast<int>(expected.size())) << length;
        EXPECT_EQ(text, expected) << length;
    }
}

TEST(PemEncode, RefusesEmptyDataAndMissingArguments) {
    const uint8_t byte = 7;
    std::string text = "unchanged";
    // A zero length is refused even with a valid data pointer.
    EXPECT_EQ(pemEncode(&text, "X", &byte, 0), -1);
    EXPECT_EQ(pemEncode(&text, "X", nullptr, 1), -1);
    EXPECT_EQ(pemEncode(&text, nullptr, &byte, 1), -1);
    EXPECT_EQ(pemEncode(nullptr, "X", &byte, 1), -1);
    EXPECT_EQ(text, "unchanged");
}

}  // namespace
