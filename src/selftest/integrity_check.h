// The module's self-integrity check: the running executable against the
// SM3 reference digest written beside it when it was built and installed.
#pragma once

// 0 when the executable's bytes match the reference; kIntegrityCheckFailed
// (result_codes.h) when they differ or the reference is missing, unreadable
// or malformed, or the executable cannot be read.
int checkExecutableIntegrity(const char *executablePath, const char *referencePath);

// Checks the running program (/proc/self/exe) against
// "<its path>.sm3". 0; kIntegrityCheckFailed.
int selfIntegrityCheck();
