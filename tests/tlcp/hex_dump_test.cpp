// The labelled hexadecimal dump on standard error.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "output_capture.h"
#include "tlcp/hex_dump.h"

namespace {

// Captures standard error around one printHexDump call; an empty vector is passed as a null
// pointer with length zero.
std::string dumpOf(const std::vector<uint8_t> &bytes, const char *label) {
    testsupport::StderrCapture err;
    printHexDump(bytes.empty() ? nullptr : bytes.data(), bytes.size(), label);
    return err.take();
}

// Builds the expected text for each byte in upper-case hex with one trailing blank, for example
// 0x0a gives "0x0A ".
std::string items(const std::vector<uint8_t> &bytes) {
    std::string text;
    for (uint8_t b : bytes) {
        char item[8];
        std::snprintf(item, sizeof item, "0x%02X ", b);
        text += item;
    }
    return text;
}

TEST(HexDump, SixteenItemsToALine) {
    // Seventeen bytes, 0xA0 to 0xB0, fill one line of sixteen and leave 0xB0 alone on a second
    // line.
    std::vector<uint8_t> bytes(17);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(0xA0 + i);
    const std::vector<uint8_t> first(bytes.begin(), bytes.begin() + 16);
    EXPECT_EQ(dumpOf(bytes, "label"), "label\n" + items(first) + "\n0xB0 \n");
    EXPECT_EQ(dumpOf({0x0a, 0xff}, "x"), "x\n0x0A 0xFF \n");  // upper-case, one blank after each
}

TEST(HexDump, EmptyAndExactLines) {
    EXPECT_EQ(dumpOf({}, "empty"), "empty\n");
    const std::vector<uint8_t> line(16, 0x5c);
    EXPECT_EQ(dumpOf(line, "one line"), "one line\n" + items(line) + "\n");
    const std::string row = items(std::vector<uint8_t>(16, 0x01));
    // Thirty-two bytes make exactly two full lines and no empty third line.
    EXPECT_EQ(dumpOf(std::vector<uint8_t>(32, 0x01), "two"), "two\n" + row + "\n" + row + "\n");
}

}  // namespace
