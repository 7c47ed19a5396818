#include "crypto/sm3.h"

#include "hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using crypto_test::from_hex;
using crypto_test::to_hex;

namespace {

struct HmacCase {
    const char *name;
    std::vector<uint8_t> key;
    std::string data;
    const char *mac;
};

std::vector<uint8_t> repeat(uint8_t byte, size_t n) { return std::vector<uint8_t>(n, byte); }

std::string hmac_hex(const std::vector<uint8_t> &key, const std::string &data) {
    uint8_t mac[SM3_HMAC_SIZE];
    sm3_hmac(key.data(), key.size(), reinterpret_cast<const uint8_t *>(data.data()), data.size(), mac);
    return to_hex(mac, sizeof mac);
}

// HMAC built by hand from the SM3 digest (RFC 2104), independent of the
// OpenSSL MAC implementation.
std::string reference_hmac_hex(std::vector<uint8_t> key, const std::string &data) {
    if (key.size() > SM3_BLOCK_SIZE) {
        uint8_t k[SM3_DIGEST_SIZE];
        sm3_digest(key.data(), key.size(), k);
        key.assign(k, k + sizeof k);
    }
    key.resize(SM3_BLOCK_SIZE, 0);
    std::vector<uint8_t> inner;
    for (uint8_t b : key)
        inner.push_back(b ^ 0x36);
    inner.insert(inner.end(), data.begin(), data.end());
    uint8_t ih[SM3_DIGEST_SIZE];
    sm3_digest(inner.data(), inner.size(), ih);
    std::vector<uint8_t> outer;
    for (uint8_t b : key)
        outer.push_back(b ^ 0x5c);
    outer.insert(outer.end(), ih, ih + sizeof ih);
    uint8_t mac[SM3_DIGEST_SIZE];
    sm3_digest(outer.data(), outer.size(), mac);
    return to_hex(mac, sizeof mac);
}

}  // namespace

// Expected values were produced with the OpenSSL command line, e.g.
//   openssl mac -digest SM3 -macopt hexkey:<key> -in <data file> HMAC
// over the inputs of the RFC 4231 test cases 2, 4 and 6.
TEST(HmacSm3, KnownAnswers) {
    std::vector<uint8_t> counting;
    for (uint8_t i = 1; i <= 25; ++i)
        counting.push_back(i);
    const HmacCase cases[] = {
        {"short key",
         {'J', 'e', 'f', 'e'},
         "what do ya want for nothing?",
         "2e87f1d16862e6d964b50a5200bf2b10b764faa9680a296a2405f24bec39f882"},
        {"25-byte key", counting, std::string(50, '\xcd'),
         "b57c79be03472aeb8cada581dea332cb2ba83d19cb1b052dd07194def75fb8cd"},
        {"key longer than a block", repeat(0xaa, 131), "Test Using Larger Than Block-Size Key - Hash Key First",
         "b4fd844e13342002f0b2e0690ea7741f1497d993a70494cea601e657bedf67a0"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hmac_hex(c.key, c.data), c.mac) << c.name;
        EXPECT_EQ(reference_hmac_hex(c.key, c.data), c.mac) << c.name;
    }
}

TEST(HmacSm3, EdgeKeyLengthsMatchReference) {
    for (size_t keylen : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{200}}) {
        const auto key = repeat(0x5a, keylen);
        for (const std::string &data : {std::string(), std::string("message")}) {
            EXPECT_EQ(hmac_hex(key, data), reference_hmac_hex(key, data))
                << "key length " << keylen << ", data length " << data.size();
        }
    }
}

TEST(HmacSm3, StreamingAndReinit) {
    const auto key = repeat(0x0b, 20);
    const std::string data = "Hi There, in a few pieces of uneven size";
    SM3_HMAC_CTX ctx;
    ASSERT_EQ(sm3_hmac_init(&ctx, key.data(), key.size()), 1);
    ASSERT_EQ(sm3_hmac_update(&ctx, reinterpret_cast<const uint8_t *>("garbage"), 7), 1);
    // A second init starts a fresh MAC.
    ASSERT_EQ(sm3_hmac_init(&ctx, key.data(), key.size()), 1);
    const auto *p = reinterpret_cast<const uint8_t *>(data.data());
    ASSERT_EQ(sm3_hmac_update(&ctx, p, 1), 1);
    ASSERT_EQ(sm3_hmac_update(&ctx, p + 1, 17), 1);
    ASSERT_EQ(sm3_hmac_update(&ctx, p + 18, data.size() - 18), 1);
    uint8_t mac[SM3_HMAC_SIZE];
    ASSERT_EQ(sm3_hmac_finish(&ctx, mac), 1);
    EXPECT_EQ(to_hex(mac, sizeof mac), hmac_hex(key, data));
}

TEST(HmacSm3, CopiesServeManyMessagesFromOneKeyedContext) {
    const auto key = repeat(0x2a, 32);
    SM3_HMAC_CTX keyed;
    ASSERT_EQ(sm3_hmac_init(&keyed, key.data(), key.size()), 1);
    for (const std::string data : {"first message", "second", ""}) {
        SM3_HMAC_CTX copy;
        ASSERT_EQ(sm3_hmac_ctx_copy(&copy, &keyed), 1);
        ASSERT_EQ(sm3_hmac_update(&copy, reinterpret_cast<const uint8_t *>(data.data()), data.size()), 1);
        uint8_t mac[SM3_HMAC_SIZE];
        ASSERT_EQ(sm3_hmac_finish(&copy, mac), 1);
        EXPECT_EQ(to_hex(mac, sizeof mac), hmac_hex(key, data));
    }
    SM3_HMAC_CTX unkeyed;
    SM3_HMAC_CTX copy;
    EXPECT_EQ(sm3_hmac_ctx_copy(&copy, &unkeyed), -1);
}

TEST(HmacSm3, BadArgumentsFail) {
    SM3_HMAC_CTX ctx;
    uint8_t mac[SM3_HMAC_SIZE] = {};
    EXPECT_EQ(sm3_hmac_update(&ctx, mac, 1), -1);
    EXPECT_EQ(sm3_hmac_finish(&ctx, mac), -1);
    EXPECT_EQ(sm3_hmac_init(&ctx, nullptr, 4), -1);
    EXPECT_EQ(sm3_hmac_init(nullptr, mac, 4), -1);
}
