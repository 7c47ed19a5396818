// Reading a configuration or certificate file whole, before its bytes go
// to the token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Largest file readWholeFile takes: far more than any certificate or key
// file a token holds, and small enough for every length on the way to the
// token (int and ULONG).
inline constexpr std::size_t kMaxWholeFileBytes = std::size_t{1} << 20;
static_assert(kMaxWholeFileBytes <= INT32_MAX);

// Reads a whole regular file of at most kMaxWholeFileBytes. The file is
// opened without following a symbolic link and without waiting for a
// writer, so a FIFO or device at the path never blocks. std::nullopt when
// it cannot be opened or read, is not a regular file or is too large (the
// last three with a line on standard error naming the file); otherwise its
// bytes (size() is the length; c_str() is NUL-terminated).
std::optional<std::string> readWholeFile(const char *path);
