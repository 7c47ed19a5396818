// The poker randomness test (block length m = 2 bits) on 256 bytes drawn
// from the token: the 1,024 blocks of 2 bits are counted by pattern, and
// the statistic V = (2^m * sum of squared counts) / N - N with N = 1,024
// must give a p-value igamc((2^m - 1) / 2, V / 2) above 0.01.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

inline constexpr std::size_t kPokerSampleBytes = 256;
inline constexpr int kPokerPatterns = 4;

using PokerCounts = std::array<int, kPokerPatterns>;

// Draws a fresh sample from the token and judges it: 0 when it passes,
// 0xE004 when it fails or when the sample or a working buffer cannot be had.
int randomPokerTest();

// Judges a given sample the same way (0 or 0xE004).
int pokerTestSample(std::span<const uint8_t, kPokerSampleBytes> sample);

// How often each 2-bit pattern (index 0 for "00" to 3 for "11") occurs in
// the sample, the bits of each byte taken most significant first.
// nullopt when a working buffer cannot be had.
std::optional<PokerCounts> pokerPatternCounts(std::span<const uint8_t, kPokerSampleBytes> sample);

// The statistic V of the counts.
double pokerStatistic(const PokerCounts &counts);

// The p-value of the statistic: igamc(1.5, V / 2).
double pokerPValue(double statistic);

// The verdict on a p-value: 0 only above the significance level 0.01.
int pokerVerdict(double pValue);
