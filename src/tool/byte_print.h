// Printing byte strings on standard output, one format per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Each byte as lower-case hexadecimal without leading zero ("%x").
inline void printBytesHex(const uint8_t *bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        std::printf("%x", bytes[i]);
}

// Each byte as "0x%x".
inline void printBytesPrefixedHex(const uint8_t *bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        std::printf("0x%x", bytes[i]);
}

// Each byte as unsigned decimal, no separator.
inline void printBytesDecimal(const uint8_t *bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        std::printf("%d", bytes[i]);
}

// Bytes printed as a string: up to the first zero byte, never past count.
inline void printBytesAsText(const uint8_t *bytes, std::size_t count) {
    std::size_t length = 0;
    while (length < count && bytes[length] != 0)
        ++length;
    std::fwrite(bytes, 1, length, stdout);
}
