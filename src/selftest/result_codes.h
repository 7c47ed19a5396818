// Result codes of the self-tests (0 means passed).
#pragma once

inline constexpr int kSelfTestPassed = 0;
// The stored user PIN cannot be read, or the token refuses it.
inline constexpr int kSelfTestLoginFailed = 1;
inline constexpr int kPokerTestFailed = 0xE004;
inline constexpr int kSm2TestFailed = 0xE005;
inline constexpr int kSm3TestFailed = 0xE006;
inline constexpr int kSm4TestFailed = 0xE007;
inline constexpr int kConformanceTestFailed = 0xE008;
// The running executable does not match its reference digest, or the
// reference is missing or unreadable.
inline constexpr int kIntegrityCheckFailed = 0xE009;
