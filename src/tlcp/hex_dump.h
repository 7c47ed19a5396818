// Labelled hexadecimal dumps for the TLCP code's diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the label, then the bytes as "0x%02X " items, sixteen to a line,
// each line started by a newline, then one final newline, all on standard
// error. A count of 0 (or no bytes) prints the label and one newline.
void printHexDump(const uint8_t *data, size_t count, const char *label);
