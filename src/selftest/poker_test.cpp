/*
 * Judges 256 token bytes by the poker test. The bytes are turned into a text of '0' and '1' by
 * byteToBitString and read back two characters at a time by bitStringToInt to count each 2-bit
 * pattern. The counts give the statistic V, V gives an igamc p-value, and the p-value gives a pass
 * or fail code. pokerTestSample chains these steps, and randomPokerTest feeds it fresh bytes from
 * skfGenRandom.
 */
#include "selftest/poker_test.h"

#include <cstring>
#include <memory>
#include <new>

#include "selftest/bit_string.h"
#include "selftest/poker_math.h"
#include "selftest/result_codes.h"
#include "skf/skf_wrapper.h"

namespace {

constexpr int kBlockBits = 2;                                        // m
constexpr std::size_t kSampleBits = kPokerSampleBytes * 8;           // 2,048
constexpr int kBlocks = static_cast<int>(kSampleBits) / kBlockBits;  // N
constexpr double kSignificance = 0.01;

static_assert(kPokerPatterns == 1 << kBlockBits);

}  // namespace

std::optional<PokerCounts> pokerPatternCounts(std::span<const uint8_t, kPokerSampleBytes> sample) {
    // Zero-filled, so the char after the 2,048 bits stays '\0'.
    std::unique_ptr<char[]> bits(new (std::nothrow) char[kSampleBits + 1]());
    if (!bits) {
        return std::nullopt;
    }
    std::size_t used = 0;
    for (const uint8_t byte : sample) {
        const std::unique_ptr<char[]> text = byteToBitString(byte);
        if (!text) {
            return std::nullopt;
        }
        std::memcpy(bits.get() + used, text.get(), 8);
        used += 8;
    }

    PokerCounts counts{};
    // The third char stays '\0', so each block reads as a 2-character string.
    char block[kBlockBits + 1] = {};
    for (int i = 0; i < kBlocks; ++i) {
        std::memcpy(block, bits.get() + static_cast<std::size_t>(i) * kBlockBits, kBlockBits);
        const int pattern = bitStringToInt(block);
        if (pattern < 0 || pattern >= kPokerPatterns) {
            return std::nullopt;  // cannot happen for a text of '0' and '1'
        }
        ++counts[static_cast<std::size_t>(pattern)];
    }
    return counts;
}

double pokerStatistic(const PokerCounts &counts) {
    double sumOfSquares = 0.0;
    for (const int count : counts) {
        sumOfSquares += static_cast<double>(count) * count;
    }
    // Example: counts all 256 give 4 * 262,144 / 1,024 - 1,024 = 0, so igamc(1.5, 0) = 1 and the
    // sample passes.
    return (kPokerPatterns * sumOfSquares) / kBlocks - kBlocks;
}

// With 4 patterns there are 3 degrees of freedom, so a = 1.5.
double pokerPValue(double statistic) { return igamc((kPokerPatterns - 1) / 2.0, statistic / 2.0); }

int pokerVerdict(double pValue) {
    // A NaN compares false and fails as well.
    return pValue > kSignificance ? 0 : kPokerTestFailed;
}

int pokerTestSample(std::span<const uint8_t, kPokerSampleBytes> sample) {
    const std::optional<PokerCounts> counts = pokerPatternCounts(sample);
    if (!counts) {
        return kPokerTestFailed;
    }
    return pokerVerdict(pokerPValue(pokerStatistic(*counts)));
}

int randomPokerTest() {
    std::array<uint8_t, kPokerSampleBytes> sample{};
    // Failing to draw the bytes counts as a failed test.
    if (skfGenRandom(sample.data(), static_cast<ULONG>(sample.size())) != kSkfOk) {
        return kPokerTestFailed;
    }
    return pokerTestSample(sample);
}
