// Writes or checks the SM3 reference digests that the programs'
// self-integrity check compares against:
//   qiv-integrity-reference EXECUTABLE...          writes EXECUTABLE.sm3 (mode 0644)
//   qiv-integrity-reference --check EXECUTABLE...  compares each with its reference
// Run it on the executables in their final form: after anything that
// rewrites them (stripping, RPATH changes), never before.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "selftest/integrity_digest.h"

namespace {

constexpr mode_t kReferenceMode = 0644;

int usage(const char *program) {
    std::fprintf(stderr, "usage: %s [--check] EXECUTABLE...\n", program);
    return 2;
}

// Writes "<executable>.sm3" readable by everyone, whatever the umask.
bool writeReference(const char *program, const char *executable) {
    const std::string reference = std::string(executable) + kIntegrityReferenceSuffix;
    const std::optional<std::string> digest = sm3HexOfFile(executable);
    if (!digest) {
        std::fprintf(stderr, "%s: cannot read %s\n", program, executable);
        return false;
    }
    if (!writeIntegrityReference(reference.c_str(), *digest) || ::chmod(reference.c_str(), kReferenceMode) != 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", program, reference.c_str());
        return false;
    }
    return true;
}

// Prints "<executable>: OK" or why the executable's check would fail.
bool checkReference(const char *executable) {
    const std::string reference = std::string(executable) + kIntegrityReferenceSuffix;
    const std::optional<std::string> expected = readIntegrityReference(reference.c_str());
    const std::optional<std::string> actual = sm3HexOfFile(executable);
    const char *failure = nullptr;
    if (!actual) {
        failure = "cannot read the executable";
    } else if (!expected) {
        failure = "reference missing or malformed";
    } else if (*expected != *actual) {
        failure = "differs from its reference";
    }
    std::printf("%s: %s\n", executable, failure != nullptr ? failure : "OK");
    return failure == nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    const bool check = argc > 1 && std::strcmp(argv[1], "--check") == 0;
    const int first = check ? 2 : 1;
    if (argc <= first) {
        return usage(argv[0]);
    }
    bool allDone = true;
    for (int i = first; i < argc; ++i) {
        const bool done = check ? checkReference(argv[i]) : writeReference(argv[0], argv[i]);
        allDone = allDone && done;
    }
    return allDone ? 0 : 1;
}
