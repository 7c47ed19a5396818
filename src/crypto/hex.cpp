/*
 * Converts between byte strings and hexadecimal text. bytes_to_hex looks up each half-byte in a
 * digit table. hex_to_bytes pairs the digit values from nibble into bytes and skips whitespace.
 */
#include "crypto/hex.h"

namespace {

// Gives the value 0 to 15 of one hex digit of either case, or -1 for any other character, which
// hex_to_bytes treats as an error.
int nibble(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string bytes_to_hex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // The high half goes first, so the byte 0xA5 becomes "a5".
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0f]);
    }
    return text;
}

int hex_to_bytes(std::string_view text, std::vector<uint8_t> *out) {
    out->clear();
    // Holds -1 while no digit of the current byte is pending; otherwise holds the first digit's
    // value until its partner arrives.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
            continue;
        const int value = nibble(c);
        if (value < 0) {
            out->clear();
            return -1;
        }
        if (high < 0) {
            high = value;
        } else {
            out->push_back(static_cast<uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    // A leftover digit means an odd count, as in "abc", so the partial output is discarded.
    if (high >= 0) {
        out->clear();
        return -1;
    }
    return 1;
}
