#include "crypto/rand.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Rand, FillsBuffersWithFreshBytes) {
    uint8_t a[32] = {};
    uint8_t b[32] = {};
    ASSERT_EQ(rand_bytes(a, sizeof a), 1);
    ASSERT_EQ(rand_bytes(b, sizeof b), 1);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

TEST(Rand, EdgeArguments) {
    EXPECT_EQ(rand_bytes(nullptr, 0), 1);
    EXPECT_EQ(rand_bytes(nullptr, 16), -1);
}
