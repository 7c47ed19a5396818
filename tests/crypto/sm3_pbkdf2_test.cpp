/*
 * Checks sm3_pbkdf2 against fixed expected keys with output lengths of 64, 16 and 33 bytes, so
 * whole 32-byte blocks, a truncated block and a second block cut to one byte are all covered. It
 * then checks empty inputs against a single HMAC-SM3 and checks which arguments are refused.
 */
#include "crypto/sm3.h"

#include "hex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace crypto_test;

// Expected keys made by the GmSSL 3.3 peer: `gmssl sm3_pbkdf2 -pass P -salt
// HEX -iter N -outlen L -hex` (it takes 10000 iterations at least).
TEST(Sm3Pbkdf2, MatchesAnIndependentImplementation) {
    const struct {
        const char *pass;
        const char *salt_hex;
        size_t iterations;
        const char *key_hex;
    } cases[] = {
        {"password", "73616c7473616c74", 10000,
         "0434074ebf372537111bba531f23fbb0a6385cc32ff8fe821b8c3b6a29449d25"
         "54dd681e77ea7a3a78f0840eb9036ca46ce99e8f13ca41d6cf40eed9b9a6dbd4"},
        {"P@ssw0rd", "000102030405060708090a0b0c0d0e0f", 65536, "55d0e7cc3c7e7fbe352d56fa310e1efb"},
        {"7958", "0011223344556677", 10001, "110e5abc1882def7c3ad2dac147099be9483bd4f8306fcd421b1586e2c14f7f175"},
    };
    for (const auto &c : cases) {
        const auto salt = from_hex(c.salt_hex);
        const auto expected = from_hex(c.key_hex);
        // The output length comes from the expected hex, so the 33-byte case asks for two HMAC
        // blocks and keeps one byte of the second.
        std::vector<uint8_t> key(expected.size());
        ASSERT_EQ(
            sm3_pbkdf2(c.pass, std::strlen(c.pass), salt.data(), salt.size(), c.iterations, key.size(), key.data()), 1);
        // Comparing against c.key_hex as written relies on to_hex producing lowercase.
        EXPECT_EQ(to_hex(key), c.key_hex) << c.pass;
    }
}

TEST(Sm3Pbkdf2, EmptyInputsWorkAndBadArgumentsAreRefused) {
    uint8_t a[16];
    uint8_t b[16];
    // A null salt with length 0 and an empty password must give the same key as an empty salt and
    // a null password with length 0.
    ASSERT_EQ(sm3_pbkdf2("", 0, nullptr, 0, 1, sizeof a, a), 1);
    ASSERT_EQ(sm3_pbkdf2(nullptr, 0, reinterpret_cast<const uint8_t *>(""), 0, 1, sizeof b, b), 1);
    EXPECT_EQ(to_hex(a, 16), to_hex(b, 16));
    // One iteration is HMAC-SM3(password, salt || 00000001).
    const uint8_t block_index[4] = {0, 0, 0, 1};
    uint8_t mac[32];
    sm3_hmac(nullptr, 0, block_index, sizeof block_index, mac);
    // With an empty password and salt, the derived key is the first 16 bytes of that single HMAC.
    EXPECT_EQ(to_hex(a, 16), to_hex(mac, 16));

    // Refused in turn: zero iterations, zero output length, null output, null password with length
    // 1 and null salt with length 4.
    EXPECT_EQ(sm3_pbkdf2("x", 1, nullptr, 0, 0, sizeof a, a), -1);
    EXPECT_EQ(sm3_pbkdf2("x", 1, nullptr, 0, 1, 0, a), -1);
    EXPECT_EQ(sm3_pbkdf2("x", 1, nullptr, 0, 1, sizeof a, nullptr), -1);
    EXPECT_EQ(sm3_pbkdf2(nullptr, 1, nullptr, 0, 1, sizeof a, a), -1);
    EXPECT_EQ(sm3_pbkdf2("x", 1, nullptr, 4, 1, sizeof a, a), -1);
}
