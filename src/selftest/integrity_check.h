// The module's self-integrity check: the running executable against the
// SM3 reference digest written for it when it was built and installed
// (integrity_reference_path.h says where that is).
#pragma once

#include <string>

// What comparing a program with its reference found.
struct IntegrityFinding {
    // 0 when the program's bytes match the reference; kIntegrityCheckFailed
    // (result_codes.h) when they differ or either cannot be read.
    int result = 0;
    // Both were read and the digests differ.
    bool differs = false;
    // The program's path.
    std::string program;
    // When it failed: what was wrong, as the end of a sentence that starts
    // with the program's path and names the reference ("differs from its
    // reference /usr/lib/.../qiv-corvane.sm3").
    std::string problem;
};

// The usual cause of a program that differs from its reference.
inline constexpr const char *kChangedAfterInstallHint =
    "a program changed after install (stripped, for example) is the usual cause";

// Compares the bytes at executablePath with the reference at referencePath;
// the finding names the program programPath.
IntegrityFinding compareWithReference(const char *executablePath, const char *referencePath,
                                      const std::string &programPath);

// 0 when the executable's bytes match the reference; kIntegrityCheckFailed
// when they differ or the reference is missing, unreadable or malformed, or
// the executable cannot be read.
int checkExecutableIntegrity(const char *executablePath, const char *referencePath);

// Checks the running program (/proc/self/exe) against its reference.
IntegrityFinding selfIntegrityFinding();

// The same as a result code: 0; kIntegrityCheckFailed.
int selfIntegrityCheck();

// A failed finding as one line's text without the line end: the program,
// what was wrong, the usual cause when the digests differ, and the command
// that checks the program against its reference.
std::string explainIntegrityFailure(const IntegrityFinding &finding);
