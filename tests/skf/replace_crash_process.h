// What a process of the replace crash test does. Each runs in a child the
// test forks and kills; its standard output is the file the test reads.
//
// recoverAndReplace recovers the token as a connection does and describes
// it: "target <n>" (the change "caCertificate.crt" holds, or absent,
// garbage, unreadable), "copy present|absent" and "admin cleared|kept"
// (whether an administrator-only file could be made after the recovery).
// Through its own SKF connection, without the layer's one-second settling
// time, it prints "recovering" before the recovery and "recovery
// <result>" after it; through the layer's connect (throughConnect), as
// every program connects, it first prints "before copy present|absent".
// Then, with a log path, it replaces "caCertificate.crt" with
// replaceCrashContent(first), first + 1, ... until it is killed, appending
// "I <n>" to the log before each replace and "D <n> <result>" after it.
#pragma once

namespace replacecrash {

// Stores `pin` as the administrator PIN in "superPIN" (the PIN recovery
// logs in with) and gives "caCertificate.crt" change 0. 0 when done.
int setUpToken(const char *device, const char *pin);

// Answers only when it cannot go on (3) or has no log to write (0).
int recoverAndReplace(const char *device, const char *pin, const char *logPath, unsigned long long first,
                      bool throughConnect);

}  // namespace replacecrash
