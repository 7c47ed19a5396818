// The two sides of the crash test that run in their own processes (in
// softtoken_test_writer):
//
// churnToken changes a token through the SKF interface without end:
// files, containers, a key pair, a certificate and PIN tries, some of it
// under the device lock. Before each change it appends "I <n> <change>"
// to a log file, after it "D <n> <result> [<new public key>]", so a
// process that kills it knows every change made and the one that may have
// been under way. The changes (values in lower-case hex):
//   write data <hex>     file "data" gets these 64 bytes
//   create <file> <size> a zero-filled file
//   delete <file>
//   mkcon <name> / rmcon <name>   a container
//   genkey               container "keys" gets a new signing key pair
//   cert <hex>           ... and this signing certificate
//   pin-wrong / pin-right         a user PIN try
//   lock / unlock        the device lock (no change to the token)
//
// printTokenSnapshot prints what a token holds, one "<key> <value>" line
// each, sorted: "pin.user <max>/<remaining>", "file.<name> <hex>",
// "container.<name> -", "signkey <hex of X and Y>", "signcert <hex>".
#pragma once

#include <cstdint>

#include "skf.h"

namespace tokentest {

// The files and containers the churn works on; "probe" is the checker's.
inline constexpr const char *kChurnFiles[] = {"data", "probe", "tmp0", "tmp1", "tmp2"};
inline constexpr const char *kChurnContainers[] = {"keys", "c0", "c1", "c2"};
inline constexpr int kChurnDataSize = 64;

// Runs until killed, from change number `first` on; returns only when the
// log cannot be written.
int churnToken(DEVHANDLE dev, HAPPLICATION app, const char *logPath, uint64_t first);

// Prints the snapshot lines, each after `prefix`.
void printTokenSnapshot(HAPPLICATION app, const char *prefix);

}  // namespace tokentest
