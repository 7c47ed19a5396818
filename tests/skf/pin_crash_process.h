// What a process of the PIN change crash test does. Each runs in a child
// the test forks and kills; its standard output is the file the test
// reads.
//
// recoverAndChange recovers the token as a connection does and describes
// it, before anything logs in: "admin cleared|kept" (whether an
// administrator-only file could be made after the recovery), and for each
// PIN ("user", "admin") "<pin> tries <n>", "<pin> record present|absent",
// "<pin> stored <PIN>|absent|garbage" and "<pin> verifies yes|no" (the
// stored PIN presented to the token). Through its own SKF connection it
// prints "recovering" before the recovery and "recovery <result>" after
// it; through the layer's connect (throughConnect), as every program
// connects, it first prints "before record present|absent" and at the end
// "selftest <result>" of the module's self-test. Then, with a log path, it
// changes the PIN of `pinType` to pinOfChange(first), first + 1, ... until
// it is killed (for the user PIN every other change is an unblock with the
// administrator PIN), appending "I <n>" to the log before each change and
// "D <n> <result>" after it.
#pragma once

#include <string>

namespace pincrash {

inline constexpr const char *kFactoryAdminPin = "53535353";
inline constexpr const char *kFactoryUserPin = "86868686";

// The PIN that change n gives: 8 decimal digits.
std::string pinOfChange(long long n);

// Stores the factory PINs in the module's PIN files and gives the user
// container its signing key pair (the self-test's). 0 when done.
int setUpToken(const char *device);

// Answers only when it cannot go on (3) or has no log to write (0).
int recoverAndChange(const char *device, int pinType, const char *logPath, unsigned long long first,
                     bool throughConnect);

}  // namespace pincrash
