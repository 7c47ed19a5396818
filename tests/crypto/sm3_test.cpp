/*
 * Checks the SM3 hash against fixed digests. It also checks that the streaming context (sm3_init,
 * sm3_update, sm3_finish) and sm3_ctx_copy give the same results as one-shot sm3_digest. A context
 * must pass through sm3_init before update, finish or copy; otherwise those calls return -1.
 */
#include "crypto/sm3.h"

#include "hex.h"

#include <gtest/gtest.h>

#include <string>

using crypto_test::to_hex;

namespace {

std::string sm3_hex(const std::string &msg) {
    uint8_t dgst[SM3_DIGEST_SIZE];
    sm3_digest(reinterpret_cast<const uint8_t *>(msg.data()), msg.size(), dgst);
    return to_hex(dgst, sizeof dgst);
}

// 16 copies of the four bytes "abcd" give a 64-byte message, exactly one SM3 block before padding.
std::string abcd_x16() {
    std::string m;
    for (int i = 0; i < 16; ++i)
        m += "abcd";
    return m;
}

}  // namespace

// Examples from GB/T 32905.
TEST(Sm3, StandardExamples) {
    EXPECT_EQ(sm3_hex("abc"), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
    EXPECT_EQ(sm3_hex(abcd_x16()), "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732");
}

TEST(Sm3, EmptyMessage) { EXPECT_EQ(sm3_hex(""), "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"); }

TEST(Sm3, StreamingInOddChunksEqualsOneShot) {
    // 1000 bytes of a fixed pattern, long enough to span many 64-byte blocks.
    std::string msg;
    for (int i = 0; i < 1000; ++i)
        msg.push_back(static_cast<char>(i * 7 + 3));
    const auto *data = reinterpret_cast<const uint8_t *>(msg.data());
    // Chunk sizes 63, 65 and 129 sit just around multiples of the 64-byte block, so buffered
    // partial blocks get joined with new input. min cuts the last chunk to what remains.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{63}, size_t{65}, size_t{129}}) {
        SM3_CTX ctx;
        ASSERT_EQ(sm3_init(&ctx), 1);
        for (size_t at = 0; at < msg.size(); at += chunk) {
            ASSERT_EQ(sm3_update(&ctx, data + at, std::min(chunk, msg.size() - at)), 1);
        }
        uint8_t dgst[SM3_DIGEST_SIZE];
        ASSERT_EQ(sm3_finish(&ctx, dgst), 1);
        EXPECT_EQ(to_hex(dgst, sizeof dgst), sm3_hex(msg)) << "chunk " << chunk;
    }
}

TEST(Sm3, CopyForksTheRunningState) {
    SM3_CTX a;
    ASSERT_EQ(sm3_init(&a), 1);
    ASSERT_EQ(sm3_update(&a, reinterpret_cast<const uint8_t *>("ab"), 2), 1);
    SM3_CTX b;
    // b copies the state after "ab", then the two diverge: a gets "c" and b gets "cd", and each
    // must hash as if fed its whole message alone.
    ASSERT_EQ(sm3_ctx_copy(&b, &a), 1);
    ASSERT_EQ(sm3_update(&a, reinterpret_cast<const uint8_t *>("c"), 1), 1);
    ASSERT_EQ(sm3_update(&b, reinterpret_cast<const uint8_t *>("cd"), 2), 1);
    uint8_t da[SM3_DIGEST_SIZE];
    uint8_t db[SM3_DIGEST_SIZE];
    ASSERT_EQ(sm3_finish(&a, da), 1);
    ASSERT_EQ(sm3_finish(&b, db), 1);
    EXPECT_EQ(to_hex(da, sizeof da), sm3_hex("abc"));
    EXPECT_EQ(to_hex(db, sizeof db), sm3_hex("abcd"));
}

TEST(Sm3, ReinitStartsOver) {
    SM3_CTX ctx;
    ASSERT_EQ(sm3_init(&ctx), 1);
    ASSERT_EQ(sm3_update(&ctx, reinterpret_cast<const uint8_t *>("junk"), 4), 1);
    // The second sm3_init discards the four bytes of "junk".
    ASSERT_EQ(sm3_init(&ctx), 1);
    ASSERT_EQ(sm3_update(&ctx, reinterpret_cast<const uint8_t *>("abc"), 3), 1);
    uint8_t dgst[SM3_DIGEST_SIZE];
    ASSERT_EQ(sm3_finish(&ctx, dgst), 1);
    EXPECT_EQ(to_hex(dgst, sizeof dgst), sm3_hex("abc"));
}

TEST(Sm3, UninitialisedOrNullArgumentsFail) {
    SM3_CTX ctx;
    uint8_t dgst[SM3_DIGEST_SIZE];
    // ctx is never initialised here, so these calls must detect that and fail.
    EXPECT_EQ(sm3_update(&ctx, reinterpret_cast<const uint8_t *>("a"), 1), -1);
    EXPECT_EQ(sm3_finish(&ctx, dgst), -1);
    EXPECT_EQ(sm3_init(nullptr), -1);
    SM3_CTX copy;
    EXPECT_EQ(sm3_ctx_copy(&copy, &ctx), -1);
    ASSERT_EQ(sm3_init(&ctx), 1);
    EXPECT_EQ(sm3_update(&ctx, nullptr, 5), -1);
    // A null pointer is accepted only with a zero length.
    EXPECT_EQ(sm3_update(&ctx, nullptr, 0), 1);
}
