// SM3 hex digest of two joined texts (GB/T 32905 vectors).
#include <gtest/gtest.h>

#include <string>

#include "sm3_hex_digest.h"

namespace {

constexpr const char *kAbc = "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0";
constexpr const char *kAbcd16 = "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732";

std::string digest(const char *first, const char *second) {
    const auto text = sm3HexDigest(first, second);
    return text ? std::string(text.get()) : std::string("<null>");
}

TEST(Sm3HexDigest, DigestsTheTwoTextsJoined) {
    const struct {
        const char *first;
        std::string second;
        const char *hex;
    } cases[] = {
        {"a", "bc", kAbc},      {"ab", "c", kAbc},
        {"", "abc", kAbc},  // an empty first text: the second alone
        {nullptr, "abc", kAbc}, {"abcdabcdabcdabcdabcdabcdabcdabcd", "abcdabcdabcdabcdabcdabcdabcdabcd", kAbcd16},
        {"", "", "<null>"},  // an empty second text gives no digest
        {"abc", "", "<null>"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(digest(c.first, c.second.c_str()), c.hex) << (c.first ? c.first : "(null)") << "+" << c.second;
    }
    EXPECT_EQ(digest("abc", nullptr), "<null>");
}

}  // namespace
