// SM3 digest of two texts, as lower-case hexadecimal text.
#pragma once

#include <memory>

// SM3 over `first` followed by `second` (no terminators), as 64 lower-case
// hex digits. A null `first` counts as empty. Null when `second` is null or
// empty, or when the digest or the text cannot be had.
std::unique_ptr<char[]> sm3HexDigest(const char *first, const char *second);
