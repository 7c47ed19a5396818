// The hex encoder shared by the daemon and the tests.
#include <gtest/gtest.h>

#include "crypto/hex.h"

namespace {

TEST(HexTest, WritesLowerCaseDigitsPerByte) {
    const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x5c};
    EXPECT_EQ(bytes_to_hex(bytes), "000fa0ff5c");
    EXPECT_EQ(bytes_to_hex({}), "");
}

TEST(HexTest, ReadsEitherCaseAndRefusesAnythingElse) {
    std::vector<uint8_t> out;
    ASSERT_EQ(hex_to_bytes("00 0F a0\nFf5c", &out), 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x00, 0x0f, 0xa0, 0xff, 0x5c}));
    for (const char *bad : {"0", "0g", "abc", "12-34"}) {
        EXPECT_EQ(hex_to_bytes(bad, &out), -1) << bad;
        EXPECT_TRUE(out.empty()) << bad;
    }
}

}  // namespace
