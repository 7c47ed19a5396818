// Build and install helper: writes the SM3 reference digest of an
// executable, the file its self-integrity check compares against.
//   qiv_integrity_reference <executable> [<reference file>]
// The reference file defaults to "<executable>.sm3".
#include <cstdio>
#include <optional>
#include <string>

#include "selftest/integrity_digest.h"

int main(int argc, char **argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <executable> [<reference file>]\n", argv[0]);
        return 2;
    }
    const char *executable = argv[1];
    const std::string reference =
        argc == 3 ? std::string(argv[2]) : std::string(executable) + kIntegrityReferenceSuffix;
    const std::optional<std::string> digest = sm3HexOfFile(executable);
    if (!digest) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], executable);
        return 1;
    }
    if (!writeIntegrityReference(reference.c_str(), *digest)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], reference.c_str());
        return 1;
    }
    return 0;
}
