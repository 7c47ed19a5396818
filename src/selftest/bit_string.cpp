/*
 * Turns a byte into a text of eight '0'/'1' digits and parses such a text back into an int,
 * refusing values int cannot hold.
 */
#include "selftest/bit_string.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>

std::unique_ptr<char[]> byteToBitString(uint8_t byte) {
    // The () zero-fills the buffer, so the text ends right after the eight digits.
    std::unique_ptr<char[]> text(new (std::nothrow) char[kBitStringBufferSize]());
    if (!text) {
        return nullptr;
    }
    for (int bit = 0; bit < 8; ++bit) {
        // Bit 0 of the text is the byte's top bit: 0xA0 gives "10100000".
        text[bit] = (byte & (0x80u >> bit)) != 0 ? '1' : '0';
    }
    return text;
}

int bitStringToInt(const char *text) {
    if (text == nullptr) {
        return -1;
    }
    const std::size_t length = std::strlen(text);
    int value = 0;
    for (std::size_t position = 0; position < length; ++position) {
        // Example: for "101" the weights are 4, 2 and 1, giving 5.
        const double weight = std::pow(2.0, static_cast<double>(length - 1 - position));
        const double sum = value + (text[position] - '0') * weight;
        // Truncating a value outside int's range is undefined; such a text
        // has no int value.
        if (!(sum > static_cast<double>(INT_MIN) - 1.0 && sum < static_cast<double>(INT_MAX) + 1.0)) {
            return -1;
        }
        value = static_cast<int>(sum);
    }
    return value;
}
