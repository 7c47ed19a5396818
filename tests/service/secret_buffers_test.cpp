// The buffers that hold a VerifyPIN answer or a cipher's output are left
// all zero once they are done with, whatever the outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cipher_output_buffer.h"
#include "pin_challenge.h"

namespace {

bool allZero(std::span<const uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

TEST(ChallengeDigestTest, MatchesTheHexTextAndLeavesNothingBehind) {
    std::vector<uint8_t> fromToken(ChallengeDigest::kSize);
    for (std::size_t i = 0; i < fromToken.size(); ++i)
        fromToken[i] = static_cast<uint8_t>(0xA0 + i);
    std::string hex;
    for (uint8_t b : fromToken) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }

    // Built in storage of the test's own, which outlives the object.
    alignas(ChallengeDigest) unsigned char storage[sizeof(ChallengeDigest)];
    auto *digest = new (storage) ChallengeDigest;
    ASSERT_TRUE(digest->take(&fromToken));
    EXPECT_TRUE(fromToken.empty()) << "the token's copy is wiped and dropped";
    EXPECT_TRUE(digest->matches(hex.c_str()));
    std::string other = hex;
    other[63] = other[63] == '0' ? '1' : '0';
    EXPECT_FALSE(digest->matches(other.c_str()));
    EXPECT_FALSE(digest->matches(nullptr));
    EXPECT_FALSE(digest->matches(hex.substr(0, 62).c_str()));
    EXPECT_FALSE(allZero({storage, sizeof storage}));
    digest->~ChallengeDigest();
    EXPECT_TRUE(allZero({storage, sizeof storage}));

    // A digest of another length is no answer.
    std::vector<uint8_t> shortDigest(20, 0x11);
    ChallengeDigest refused;
    EXPECT_FALSE(refused.take(&shortDigest));
    EXPECT_TRUE(shortDigest.empty());
    EXPECT_FALSE(refused.matches(""));
}

TEST(CipherOutputBufferTest, ReusedStorageIsOfferedZeroedAndLeftZeroAfterAFailedCall) {
    struct Case {
        std::size_t size;
        std::size_t tokenWrote;
    };
    // Sizes of a final block, small and 1 MiB updates, and an empty chunk.
    const Case cases[] = {{2048, 2048}, {4096 + 16, 37}, {2 * 1024 * 1024, 1024 * 1024}, {0, 0}, {64, 64}};
    for (const Case &c : cases) {
        {
            CipherOutputBuffer buffer;
            ASSERT_TRUE(buffer.allocate(c.size));
            ASSERT_NE(buffer.data(), nullptr);
            EXPECT_EQ(buffer.size(), c.size);
            EXPECT_TRUE(allZero({buffer.data(), buffer.size()})) << c.size;
            // The token writes part of its output and then fails: nothing
            // tells the buffer how much it wrote.
            std::memset(buffer.data(), 0x5A, c.tokenWrote);
        }
        EXPECT_TRUE(allZero(CipherOutputBuffer::reusedStorage())) << c.size;
    }
}

TEST(CipherOutputBufferTest, ABufferBeyondTheReusedOneOrBesideItIsItsOwn) {
    CipherOutputBuffer first;
    ASSERT_TRUE(first.allocate(64));
    CipherOutputBuffer second;
    ASSERT_TRUE(second.allocate(64));
    EXPECT_NE(first.data(), second.data());
    EXPECT_TRUE(allZero({second.data(), second.size()}));

    CipherOutputBuffer large;
    ASSERT_TRUE(large.allocate(kReusedOutputLimit + 1));
    EXPECT_TRUE(allZero({large.data(), large.size()}));
    EXPECT_FALSE(large.allocate(16)) << "allocated once";
}

}  // namespace
