// Where a program's integrity reference is. An installed program (one that
// runs from the install's bin/ or sbin/ folder) has it in the package's
// folder under the install's library folder, found from where the program
// is, so that any prefix or staging folder works:
//   <prefix>/bin/qiv-corvane -> <prefix>/<libdir>/qiv-corvane/qiv-corvane.sm3
// (<libdir> is lib/<multiarch triplet> on Debian, lib64 or lib elsewhere).
// Any other program (the build tree's) has it beside itself:
//   <folder>/<program> -> <folder>/<program>.sm3
#pragma once

#include <string>

inline constexpr const char *kIntegrityReferenceSuffix = ".sm3";

// The reference of the executable at the path (as it is given: pass a
// resolved path to find the one a running program reads).
std::string integrityReferencePath(const std::string &executablePath);

// The folder of the installed references, relative to the prefix.
const char *installedIntegrityReferenceDir();

// How to name the reference writer (and checker) to the administrator of
// the executable at the path: its installed path for an installed program,
// else its bare name.
std::string integrityReferenceToolFor(const std::string &executablePath);
