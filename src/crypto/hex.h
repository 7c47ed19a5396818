// Hexadecimal text of byte strings: lower-case digits, two per byte, first
// byte first.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

std::string bytes_to_hex(std::span<const uint8_t> bytes);
// Digits of either case; spaces and line ends between them are skipped.
// 1, or -1 on any other character or an odd number of digits (*out is
// left empty then).
int hex_to_bytes(std::string_view text, std::vector<uint8_t> *out);
