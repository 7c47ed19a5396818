// Six random digits: byte-to-digit mapping, rejection of bytes 250 to 255,
// failures of the random source.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "random_digits.h"

namespace {

// A source that hands out a fixed byte sequence, then fails.
struct ScriptedSource {
    std::vector<uint8_t> bytes;
    std::size_t at = 0;
    int calls = 0;
    int operator()(uint8_t *buffer, std::size_t length) {
        ++calls;
        if (bytes.size() - at < length)
            return -1;
        std::memcpy(buffer, bytes.data() + at, length);
        at += length;
        return 1;
    }
};

std::string digitsFrom(ScriptedSource *source) {
    const SecretText text = randomSixDigits([source](uint8_t *b, std::size_t n) { return (*source)(b, n); });
    return text ? std::string(text.get()) : std::string("<null>");
}

TEST(RandomSixDigits, EachDigitTakesTwentyFiveOfTheKeptByteValues) {
    std::array<int, 10> counts{};
    for (unsigned value = 0; value < 250; ++value) {
        ScriptedSource source{std::vector<uint8_t>(6, static_cast<uint8_t>(value))};
        const std::string digits = digitsFrom(&source);
        ASSERT_EQ(digits, std::string(6, static_cast<char>('0' + value % 10))) << value;
        ++counts[value % 10];
    }
    EXPECT_TRUE(std::all_of(counts.begin(), counts.end(), [](int n) { return n == 25; }));
}

TEST(RandomSixDigits, BytesFrom250UpAreDropped) {
    for (unsigned value = 250; value < 256; ++value) {
        std::vector<uint8_t> bytes(6, static_cast<uint8_t>(value));
        bytes.insert(bytes.end(), 6, 7);
        ScriptedSource source{bytes};
        EXPECT_EQ(digitsFrom(&source), "777777") << value;
        EXPECT_EQ(source.calls, 2) << value;
    }
    // Mixed draws: only the kept bytes make digits, in order; the rest of
    // the draw that completes the six is unused.
    ScriptedSource mixed{{250, 3, 255, 9, 249, 0, 12, 251, 13, 44, 45, 46}};
    EXPECT_EQ(digitsFrom(&mixed), "399023");
}

TEST(RandomSixDigits, FailsWhenTheSourceFailsOrNeverGivesAKeptByte) {
    ScriptedSource failing{{}};
    EXPECT_EQ(digitsFrom(&failing), "<null>");
    ScriptedSource failingLater{{1, 2, 250, 250, 250, 250}};  // two digits, then a failure
    EXPECT_EQ(digitsFrom(&failingLater), "<null>");

    int calls = 0;
    const SecretText stuck = randomSixDigits([&calls](uint8_t *b, std::size_t n) {
        ++calls;
        std::memset(b, 0xff, n);
        return 1;
    });
    EXPECT_FALSE(stuck);
    EXPECT_GT(calls, 1);
    EXPECT_LE(calls, 64) << "a stuck source is given up on";
    EXPECT_FALSE(randomSixDigits(RandomBytesSource{}));
}

TEST(RandomSixDigits, SystemSourceGivesSixDigits) {
    std::array<bool, 10> seen{};
    for (int i = 0; i < 200; ++i) {
        const SecretText text = randomSixDigits();
        ASSERT_TRUE(text);
        const std::string digits(text.get());
        ASSERT_EQ(digits.size(), 6u);
        for (char c : digits) {
            ASSERT_TRUE(c >= '0' && c <= '9') << digits;
            seen[static_cast<std::size_t>(c - '0')] = true;
        }
    }
    // 1200 digits: missing one of the ten has a probability below 1e-50.
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }));
}

}  // namespace
