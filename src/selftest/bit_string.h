// Conversions between bytes, texts of '0'/'1' digits and integers, as the
// poker test reads its sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Size of the text that byteToBitString hands out.
inline constexpr std::size_t kBitStringBufferSize = 256;

// A newly allocated, zero-filled 256-byte text whose first 8 characters are
// the bits of the byte, most significant first. Null when memory is short.
std::unique_ptr<char[]> byteToBitString(uint8_t byte);

// The value of a text of '0' and '1' digits read as a base-2 number, first
// digit most significant. -1 for a null text or a value beyond int.
int bitStringToInt(const char *text);
