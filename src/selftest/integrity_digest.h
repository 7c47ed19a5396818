// SM3 digests of executables and the reference files that hold them: the
// reference of "<path>" is "<path>.sm3", 64 lower-case hexadecimal digits
// and an optional line end.
#pragma once

#include <optional>
#include <string>
#include <string_view>

inline constexpr const char *kIntegrityReferenceSuffix = ".sm3";
inline constexpr std::size_t kIntegrityDigestHexLength = 64;

// Lower-case hexadecimal SM3 of the file's bytes; nullopt when it cannot be
// read.
std::optional<std::string> sm3HexOfFile(const char *path);

// The digest a reference file's text holds; nullopt unless the text is
// exactly 64 lower-case hexadecimal digits, optionally followed by "\n".
std::optional<std::string> parseIntegrityReference(std::string_view text);

// Reads and parses a reference file; nullopt when it is missing, unreadable
// or malformed.
std::optional<std::string> readIntegrityReference(const char *path);

// Writes "<digest>\n" to path through a temporary file and a rename, so a
// reader never sees half a reference. True on success.
bool writeIntegrityReference(const char *path, const std::string &digestHex);
