/*
 * Writes labelled byte dumps to standard error. A null data pointer counts as zero bytes, so only
 * the label and a newline appear.
 */
#include "tlcp/hex_dump.h"

#include <cstdio>

void printHexDump(const uint8_t *data, size_t count, const char *label) {
    std::fputs(label != nullptr ? label : "", stderr);
    if (data == nullptr)
        count = 0;
    for (size_t i = 0; i < count; ++i) {
        if (i % 16 == 0)
            std::fputc('\n', stderr);
        std::fprintf(stderr, "0x%02X ", static_cast<unsigned>(data[i]));
    }
    std::fputc('\n', stderr);
}
