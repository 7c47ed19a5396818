// SM3 digests of executables and the reference files that hold them: 64
// lower-case hexadecimal digits and an optional line end. Both are read
// with the bounded reader: regular files only, never blocking, bounded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "selftest/integrity_reference_path.h"

inline constexpr std::size_t kIntegrityDigestHexLength = 64;
// A reference holds the digest and a line end at most.
inline constexpr std::size_t kMaxIntegrityReferenceBytes = kIntegrityDigestHexLength + 1;
// Far beyond any real program, debugging and sanitizer builds included.
inline constexpr std::size_t kMaxExecutableBytes = std::size_t{1} << 30;

// Lower-case hexadecimal SM3 of the file's bytes (symbolic links followed,
// so that /proc/self/exe reads the running image); nullopt when it is not
// a readable regular file of at most kMaxExecutableBytes, and then
// *problem (when given) says why, as the end of a sentence that starts
// with the file's name ("is not a regular file").
std::optional<std::string> sm3HexOfFile(const char *path, std::string *problem = nullptr);

// The digest a reference file's text holds; nullopt unless the text is
// exactly 64 lower-case hexadecimal digits, optionally followed by "\n".
std::optional<std::string> parseIntegrityReference(std::string_view text);

// Reads and parses a reference file (never through a symbolic link);
// nullopt when it is missing, not a regular file, too large, unreadable or
// malformed, and then *problem (when given) says which, like sm3HexOfFile.
std::optional<std::string> readIntegrityReference(const char *path, std::string *problem = nullptr);

// Writes "<digest>\n" to path, mode 0644 whatever the umask, through a new
// temporary file beside it and a rename, so a reader never sees half a
// reference. True on success.
bool writeIntegrityReference(const char *path, const std::string &digestHex);
