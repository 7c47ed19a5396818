#include "crypto/pem.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> pemPattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 17 + 3);
    return v;
}

const char kShort[] =
    "-----BEGIN CERTIFICATE-----\n"
    "Zm9vYmFy\n"
    "-----END CERTIFICATE-----\n";

}  // namespace

TEST(Pem, WriteThenReadRoundTrips) {
    for (size_t len : {size_t{0}, size_t{1}, size_t{47}, size_t{48}, size_t{49}, size_t{300}}) {
        const auto der = pemPattern(len);
        const std::string text = pem_write("CERTIFICATE", der.data(), der.size());
        std::istringstream lines(text);
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, "-----BEGIN CERTIFICATE-----");
        std::string last;
        while (std::getline(lines, line)) {
            EXPECT_LE(line.size(), 64u);
            last = line;
        }
        EXPECT_EQ(last, "-----END CERTIFICATE-----");
        EXPECT_EQ(text.back(), '\n');

        std::vector<uint8_t> back{9};
        ASSERT_EQ(pem_read(text, "CERTIFICATE", &back), 1) << len;
        EXPECT_EQ(back, der) << len;
    }
}

TEST(Pem, FullLinesAreExactly64Characters) {
    const auto der = pemPattern(96);  // 128 base64 characters: two full lines
    EXPECT_EQ(pem_write("X", der.data(), der.size()).size(),
              std::string("-----BEGIN X-----\n").size() + 2 * 65 + std::string("-----END X-----\n").size());
}

TEST(Pem, ReadsTheNamedBlockAmongOtherText) {
    const std::string text = std::string("explanatory text\n") +
                             "-----BEGIN PRIVATE KEY-----\nAAEC\n-----END PRIVATE KEY-----\n" + kShort +
                             "trailing text\n";
    std::vector<uint8_t> der;
    ASSERT_EQ(pem_read(text, "CERTIFICATE", &der), 1);
    EXPECT_EQ(der, std::vector<uint8_t>({'f', 'o', 'o', 'b', 'a', 'r'}));
    ASSERT_EQ(pem_read(text, "PRIVATE KEY", &der), 1);
    EXPECT_EQ(der, std::vector<uint8_t>({0, 1, 2}));

    // Windows line ends and a final line without a newline.
    ASSERT_EQ(pem_read("-----BEGIN A-----\r\nZm9v\r\n-----END A-----", "A", &der), 1);
    EXPECT_EQ(der, std::vector<uint8_t>({'f', 'o', 'o'}));
}

TEST(Pem, BadBlocksAreRefused) {
    const struct {
        const char *name;
        std::string text;
        const char *label;
    } cases[] = {
        {"missing END", "-----BEGIN CERTIFICATE-----\nZm9vYmFy\n", "CERTIFICATE"},
        {"END of another name", "-----BEGIN CERTIFICATE-----\nZm9vYmFy\n-----END KEY-----\n", "CERTIFICATE"},
        {"no such block", kShort, "PRIVATE KEY"},
        {"name is only a prefix", kShort, "CERT"},
        {"bad body", "-----BEGIN A-----\nZm9v!mFy\n-----END A-----\n", "A"},
        {"truncated body", "-----BEGIN A-----\nZm9vYmF\n-----END A-----\n", "A"},
        {"dash in body", "-----BEGIN A-----\nZm9v-mFy\n-----END A-----\n", "A"},
        {"text after BEGIN marker", "-----BEGIN A----- junk\nZm9v\n-----END A-----\n", "A"},
        {"END marker not on its own line", "-----BEGIN A-----\nZm9v-----END A-----\n", "A"},
        {"empty text", "", "A"},
        {"empty name", kShort, ""},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> der{7};
        EXPECT_EQ(pem_read(c.text, c.label, &der), -1) << c.name;
        EXPECT_EQ(der, std::vector<uint8_t>{7}) << c.name;
    }
    std::vector<uint8_t> der;
    EXPECT_EQ(pem_read(kShort, nullptr, &der), -1);
    EXPECT_EQ(pem_read(kShort, "CERTIFICATE", nullptr), -1);
}

TEST(Pem, BlocksAreReadOneAfterAnother) {
    const std::string text = std::string("-----BEGIN A-----\nZm9v\n-----END A-----\n") +
                             "-----BEGIN B-----\nAAEC\n-----END B-----\n" + "between\n" +
                             "-----BEGIN A-----\nYmFy\n-----END A-----\n";
    size_t pos = 0;
    std::vector<uint8_t> der;
    ASSERT_EQ(pem_read_next(text, "A", &pos, &der), 1);
    EXPECT_EQ(der, std::vector<uint8_t>({'f', 'o', 'o'}));
    ASSERT_EQ(pem_read_next(text, "A", &pos, &der), 1);
    EXPECT_EQ(der, std::vector<uint8_t>({'b', 'a', 'r'}));
    EXPECT_EQ(pos, text.size());
    EXPECT_EQ(pem_read_next(text, "A", &pos, &der), 0);

    // A bad block is an error, not the end of the blocks.
    const std::string bad = text + "-----BEGIN A-----\nYmF!\n-----END A-----\n";
    pos = 0;
    ASSERT_EQ(pem_read_next(bad, "A", &pos, &der), 1);
    ASSERT_EQ(pem_read_next(bad, "A", &pos, &der), 1);
    EXPECT_EQ(pem_read_next(bad, "A", &pos, &der), -1);
    pos = bad.size() + 1;
    EXPECT_EQ(pem_read_next(bad, "A", &pos, &der), -1);
}

TEST(Pem, TextEndsAtATerminator) {
    std::vector<uint8_t> der;
    // A file read back with its final newline turned into a terminator.
    const char terminated_text[] = "-----BEGIN A-----\nZm9v\n-----END A-----\0";
    const std::string terminated(terminated_text, sizeof terminated_text - 1);
    ASSERT_EQ(pem_read(terminated, "A", &der), 1);
    EXPECT_EQ(der, std::vector<uint8_t>({'f', 'o', 'o'}));
    const char hidden_text[] = "\0-----BEGIN A-----\nZm9v\n-----END A-----\n";
    const std::string hidden(hidden_text, sizeof hidden_text - 1);
    EXPECT_EQ(pem_read(hidden, "A", &der), -1);
    size_t pos = 0;
    EXPECT_EQ(pem_read_next(hidden, "A", &pos, &der), 0);
}
