// Reference digests and the integrity comparison, on files in a temporary
// directory.
#include <gtest/gtest.h>

#include <string>

#include "selftest/integrity_check.h"
#include "selftest/integrity_digest.h"
#include "selftest/result_codes.h"
#include "temp_dir.h"

namespace {

// GB/T 32905 example 1: SM3("abc"); and SM3 of no bytes.
constexpr const char *kSm3Abc = "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0";
constexpr const char *kSm3Empty = "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b";

TEST(IntegrityDigest, Sm3OfFiles) {
    testsupport::TempDir dir;
    EXPECT_EQ(sm3HexOfFile(dir.write("abc", "abc").c_str()), kSm3Abc);
    EXPECT_EQ(sm3HexOfFile(dir.write("empty", "").c_str()), kSm3Empty);
    // Longer than one read: 200,000 bytes of 'a' differ from their prefix.
    const std::string big(200000, 'a');
    const auto whole = sm3HexOfFile(dir.write("big", big).c_str());
    const auto prefix = sm3HexOfFile(dir.write("prefix", big.substr(0, 65536)).c_str());
    ASSERT_TRUE(whole && prefix);
    EXPECT_NE(*whole, *prefix);
    EXPECT_FALSE(sm3HexOfFile(dir.file("missing").c_str()));
    EXPECT_FALSE(sm3HexOfFile(nullptr));
}

TEST(IntegrityDigest, ReferenceText) {
    const std::string digest = kSm3Abc;
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {digest, true},
        {digest + "\n", true},
        {digest + "\n\n", false},
        {digest + " ", false},
        {digest.substr(1), false},
        {"", false},
        {"66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0", false},
        {"g" + digest.substr(1), false},
        {digest + "00", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseIntegrityReference(c.text);
        EXPECT_EQ(parsed.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(*parsed, digest);
        }
    }
}

TEST(IntegrityDigest, WrittenReferenceReadsBack) {
    testsupport::TempDir dir;
    const std::string path = dir.file("program.sm3");
    ASSERT_TRUE(writeIntegrityReference(path.c_str(), kSm3Abc));
    EXPECT_EQ(testsupport::TempDir::read(path), std::string(kSm3Abc) + "\n");
    EXPECT_EQ(readIntegrityReference(path.c_str()), kSm3Abc);
    // Refuses to write something that is no digest.
    EXPECT_FALSE(writeIntegrityReference(path.c_str(), "abc"));
    EXPECT_FALSE(writeIntegrityReference(dir.file("no/such/dir.sm3").c_str(), kSm3Abc));
    EXPECT_EQ(readIntegrityReference(path.c_str()), kSm3Abc);
}

TEST(IntegrityCheck, ExecutableAgainstItsReference) {
    testsupport::TempDir dir;
    const std::string program = dir.write("program", "abc");
    const std::string reference = dir.write("program.sm3", std::string(kSm3Abc) + "\n");
    EXPECT_EQ(checkExecutableIntegrity(program.c_str(), reference.c_str()), 0);

    // Changed program, missing or malformed reference, missing program.
    const std::string changed = dir.write("changed", "abd");
    EXPECT_EQ(checkExecutableIntegrity(changed.c_str(), reference.c_str()), kIntegrityCheckFailed);
    EXPECT_EQ(checkExecutableIntegrity(program.c_str(), dir.file("none.sm3").c_str()), kIntegrityCheckFailed);
    const std::string upper =
        dir.write("upper.sm3", "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0");
    EXPECT_EQ(checkExecutableIntegrity(program.c_str(), upper.c_str()), kIntegrityCheckFailed);
    EXPECT_EQ(checkExecutableIntegrity(dir.file("none").c_str(), reference.c_str()), kIntegrityCheckFailed);
}

}  // namespace
