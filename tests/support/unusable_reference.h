// Integrity references a program cannot use, for the tests that run a copy
// of a program with one beside it: how to make each, and the line its
// failed self-test then prints on standard error.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

struct UnusableReference {
    const char *what;
    // Puts it at the reference's path.
    void (*make)(const std::string &path);
    // The explanation around the reference's path.
    const char *before;
    const char *after;
};

inline std::vector<UnusableReference> unusableReferences() {
    return {
        {"another digest", [](const std::string &path) { std::ofstream(path) << std::string(64, '0') << "\n"; },
         "differs from its reference ",
         "; a program changed after install (stripped, for example) is the usual cause: "},
        // Nothing ever writes to it: a reader that waits for a writer hangs.
        {"a FIFO", [](const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         "has no usable reference: ", " is not a regular file; "},
        {"a folder", [](const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); },
         "has no usable reference: ", " is not a regular file; "},
    };
}

// The self-test's line for the program (its resolved path) with the
// reference <program>.sm3 beside it.
inline std::string integrityFailureLine(const UnusableReference &reference, const std::string &program) {
    return "self test fail at the self-integrity check, ret=0xe009: " + program + " " + reference.before + program +
           ".sm3" + reference.after + "see qiv-integrity-reference --check " + program + "\n";
}

}  // namespace testsupport
