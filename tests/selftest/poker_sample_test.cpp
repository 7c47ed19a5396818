// The poker test's reading of a sample, its statistic and its verdict.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "output_capture.h"
#include "selftest/bit_string.h"
#include "selftest/poker_test.h"
#include "selftest/result_codes.h"

namespace {

using Sample = std::array<uint8_t, kPokerSampleBytes>;

Sample filled(uint8_t byte) {
    Sample sample;
    sample.fill(byte);
    return sample;
}

// A sample whose 2-bit blocks are c0 times "00", then c1 times "01", and so
// on, four blocks to a byte, the first in the most significant bits.
Sample fromCounts(const PokerCounts &counts) {
    // Starts from all zero bytes so each block can be OR-ed in. Block b goes to byte b/4, shifted
    // left by 6 − 2·(b%4), so the first block of a byte takes bits 7–6. For example, block 5 with
    // pattern 1 sets 0x10 in byte 1.
    Sample sample{};
    int block = 0;
    for (int pattern = 0; pattern < kPokerPatterns; ++pattern) {
        for (int i = 0; i < counts[static_cast<std::size_t>(pattern)]; ++i, ++block) {
            sample[static_cast<std::size_t>(block / 4)] |= static_cast<uint8_t>(pattern << (6 - 2 * (block % 4)));
        }
    }
    // Every case here gives counts that sum to 1024 blocks, so the whole sample is filled by the
    // counts.
    EXPECT_EQ(block, 1024);
    return sample;
}

TEST(BitString, ByteBitsMostSignificantFirst) {
    const auto text = byteToBitString(0x80);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text.get(), "10000000");
    EXPECT_STREQ(byteToBitString(0x1B).get(), "00011011");
    // The rest of the 256-byte text is zero.
    const std::vector<char> zeros(kBitStringBufferSize - 8, '\0');
    EXPECT_EQ(std::memcmp(text.get() + 8, zeros.data(), zeros.size()), 0);
}

TEST(BitString, TextToInt) {
    struct Case {
        const char *text;
        int value;
    };
    for (const Case c : {Case{"00", 0}, Case{"01", 1}, Case{"10", 2}, Case{"11", 3}, Case{"", 0}, Case{"10000000", 128},
                         Case{"1111111111111111111111111111111", 2147483647},
                         Case{"10000000000000000000000000000000", -1}, Case{nullptr, -1}}) {
        // A null text is traced as "(null)" because a null pointer cannot be handed on as a C
        // string.
        SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
        EXPECT_EQ(bitStringToInt(c.text), c.value);
    }
}

TEST(PokerSample, PatternsAreCountedMostSignificantBitsFirst) {
    struct Case {
        uint8_t byte;
        PokerCounts counts;
    };
    // 0x80 gives the blocks 10, 00, 00, 00.
    for (const Case c : {Case{0x80, {768, 0, 256, 0}}, Case{0x1B, {256, 256, 256, 256}}, Case{0x00, {1024, 0, 0, 0}},
                         Case{0x40, {768, 256, 0, 0}}}) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        // Each byte holds four blocks. 0x40 reads as 01, 00, 00, 00, so each byte adds three "00"
        // and one "01", which gives 768 and 256.
        const auto counts = pokerPatternCounts(filled(c.byte));
        ASSERT_TRUE(counts.has_value());
        EXPECT_EQ(*counts, c.counts);
    }
}

TEST(PokerSample, EvenCountsPass) {
    testsupport::OutputCapture capture;
    EXPECT_EQ(pokerStatistic({256, 256, 256, 256}), 0.0);
    EXPECT_EQ(pokerPValue(0.0), 1.0);
    // Every byte of 0x1B is 00 01 10 11, so all four counts are equal and nothing is printed.
    EXPECT_EQ(pokerTestSample(filled(0x1B)), 0);
    EXPECT_EQ(capture.stdoutText(), "");
}

TEST(PokerSample, OnePatternOnlyUnderflowsAndFails) {
    for (const uint8_t byte : {0x00, 0xFF, 0x55}) {
        SCOPED_TRACE(static_cast<int>(byte));
        testsupport::OutputCapture capture;
        // With a single pattern V is 3072. igamc(1.5, 1536) then underflows to 0 and prints its
        // line, and the zero p-value fails.
        EXPECT_EQ(pokerTestSample(filled(byte)), kPokerTestFailed);
        EXPECT_EQ(capture.stdoutText(), "igamc1: UNDERFLOW as < -MAXLOG(-1524.873812<709.782713)\n");
    }
}

TEST(PokerSample, NearlyEvenCountsPass) {
    const PokerCounts counts = {257, 255, 256, 256};
    const double statistic = pokerStatistic(counts);
    // The expected values fit V = 4/1024·Σc² − 1024. Here Σc² = 262146, and 4/1024 of that is
    // 1024.0078125, so V is 0.0078125.
    EXPECT_EQ(statistic, 0.0078125);
    // V / 2 < 1, so igamc takes 1 - igam. Python: math.erfc(math.sqrt(x)) +
    // 2*math.sqrt(x/math.pi)*math.exp(-x) for x = 0.00390625.
    EXPECT_NEAR(pokerPValue(statistic), 0.9998167743791998, 1e-13);
    EXPECT_EQ(pokerTestSample(fromCounts(counts)), 0);
}

TEST(PokerSample, BoundaryOfTheStatistic) {
    // The p-value is 0.01 at V = 11.34487; V moves in steps of 1/256.
    EXPECT_NEAR(pokerPValue(11.34487), 0.01, 1e-7);
    const PokerCounts below = {256, 212, 278, 278};
    const PokerCounts above = {256, 212, 277, 279};
    // Moving one block from 278 to 279 raises Σc² from 265048 to 265050. That puts V on either
    // side of the 11.34487 boundary.
    EXPECT_EQ(pokerStatistic(below), 11.34375);
    EXPECT_EQ(pokerStatistic(above), 11.3515625);
    EXPECT_GT(pokerPValue(pokerStatistic(below)), 0.01);
    EXPECT_LT(pokerPValue(pokerStatistic(above)), 0.01);
    EXPECT_EQ(pokerTestSample(fromCounts(below)), 0);
    EXPECT_EQ(pokerTestSample(fromCounts(above)), kPokerTestFailed);
}

TEST(PokerVerdict, OnlyAboveTheSignificanceLevelPasses) {
    struct Case {
        double p;
        int result;
    };
    // The cases show the edge of the verdict. A p-value of exactly 0.01 fails, the next double
    // above it passes, and a NaN p-value fails.
    for (const Case c :
         {Case{1.0, 0}, Case{std::nextafter(0.01, 1.0), 0}, Case{0.01, kPokerTestFailed}, Case{0.0, kPokerTestFailed},
          Case{std::numeric_limits<double>::quiet_NaN(), kPokerTestFailed}}) {
        SCOPED_TRACE(c.p);
        EXPECT_EQ(pokerVerdict(c.p), c.result);
    }
}

}  // namespace
