// Application files: creation, rights, bounds, listing.
#include <cstring>

#include "token_test_util.h"

using namespace tokentest;

namespace {

// Two-call size query: the first call with a null buffer gives the byte count, and a count of 0
// means no files, so no second call is made.
std::vector<std::string> enumFiles(HAPPLICATION app) {
    ULONG size = 0;
    EXPECT_EQ(SKF_EnumFiles(app, nullptr, &size), SAR_OK);
    if (size == 0)
        return {};
    std::vector<char> buf(size);
    EXPECT_EQ(SKF_EnumFiles(app, buf.data(), &size), SAR_OK);
    return splitMultiString(buf.data(), size);
}

}  // namespace

TEST_F(TokenTest, NewFileReadsAsZerosAndKeepsWrittenBytes) {
    Session s;
    ASSERT_EQ(SKF_CreateFile(s.app, S("data"), 16, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), SAR_OK);
    BYTE out[16];
    // The buffer is filled with 0xAA first, so reading zeros proves the new file's bytes are zero
    // and not simply left untouched.
    std::memset(out, 0xAA, sizeof out);
    ULONG outLen = sizeof out;
    ASSERT_EQ(SKF_ReadFile(s.app, S("data"), 0, 16, out, &outLen), SAR_OK);
    EXPECT_EQ(outLen, 16u);
    EXPECT_EQ(std::vector<BYTE>(out, out + 16), std::vector<BYTE>(16, 0));

    BYTE text[] = {'a', 'b', 'c'};
    ASSERT_EQ(SKF_WriteFile(s.app, S("data"), 4, text, 3), SAR_OK);
    outLen = sizeof out;
    // Asking for 16 bytes from offset 3 of a 16-byte file yields 13; `out[0]` is byte 3 (still
    // zero) and `out[1..3]` are the "abc" written at offset 4.
    ASSERT_EQ(SKF_ReadFile(s.app, S("data"), 3, 16, out, &outLen), SAR_OK);
    EXPECT_EQ(outLen, 13u) << "a read past the end returns what is there";
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(std::memcmp(out + 1, "abc", 3), 0);

    FILEATTRIBUTE info{};
    ASSERT_EQ(SKF_GetFileInfo(s.app, S("data"), &info), SAR_OK);
    EXPECT_STREQ(info.FileName, "data");
    EXPECT_EQ(ULONG{info.FileSize}, 16u);
    EXPECT_EQ(ULONG{info.ReadRights}, static_cast<ULONG>(SECURE_ANYONE_ACCOUNT));
}

TEST_F(TokenTest, FileNamesExistenceAndBounds) {
    Session s;
    s.loginAdmin();
    ASSERT_EQ(SKF_CreateFile(s.app, S("f"), 8, 0xFF, 0xFF), SAR_OK);
    EXPECT_EQ(SKF_CreateFile(s.app, S("f"), 8, 0xFF, 0xFF), SAR_FILE_ALREADY_EXIST);
    // Names of 32 characters are accepted, while 33 characters or an empty name are refused.
    EXPECT_EQ(SKF_CreateFile(s.app, S(std::string(32, 'n')), 1, 0xFF, 0xFF), SAR_OK);
    EXPECT_EQ(SKF_CreateFile(s.app, S(std::string(33, 'n')), 1, 0xFF, 0xFF), SAR_NAMELENERR);
    EXPECT_EQ(SKF_CreateFile(s.app, S(""), 1, 0xFF, 0xFF), SAR_NAMELENERR);
    EXPECT_EQ(SKF_CreateFile(s.app, S("bad rights"), 1, 0x42, 0xFF), SAR_INVALIDPARAMERR);
    // A size of 0x7FFFFFFF cannot fit the free space and gives `SAR_NO_ROOM`; a zero-size file is
    // allowed.
    EXPECT_EQ(SKF_CreateFile(s.app, S("huge"), 0x7FFFFFFF, 0xFF, 0xFF), SAR_NO_ROOM);
    EXPECT_EQ(SKF_CreateFile(s.app, S("empty"), 0, 0xFF, 0xFF), SAR_OK);

    BYTE buf[16] = {};
    ULONG len = sizeof buf;
    EXPECT_EQ(SKF_ReadFile(s.app, S("missing"), 0, 1, buf, &len), SAR_FILE_NOT_EXIST);
    EXPECT_EQ(SKF_WriteFile(s.app, S("missing"), 0, buf, 1), SAR_FILE_NOT_EXIST);
    EXPECT_EQ(SKF_DeleteFile(s.app, S("missing")), SAR_FILE_NOT_EXIST);
    FILEATTRIBUTE info{};
    EXPECT_EQ(SKF_GetFileInfo(s.app, S("missing"), &info), SAR_FILE_NOT_EXIST);

    // "f" holds 8 bytes: 9 bytes at offset 0 and 1 byte at offset 8 both overrun it. Offset
    // 0xFFFFFFFF plus 2 would wrap to 1 in 32 bits and must still be refused. A zero-length write
    // exactly at the end succeeds.
    EXPECT_EQ(SKF_WriteFile(s.app, S("f"), 0, buf, 9), SAR_INDATALENERR);
    EXPECT_EQ(SKF_WriteFile(s.app, S("f"), 8, buf, 1), SAR_INDATALENERR);
    EXPECT_EQ(SKF_WriteFile(s.app, S("f"), 0xFFFFFFFF, buf, 2), SAR_INDATALENERR);
    EXPECT_EQ(SKF_WriteFile(s.app, S("f"), 8, buf, 0), SAR_OK);
    // Reads starting past the end are refused, while a read starting exactly at the end returns 0
    // bytes. A null output buffer is refused unless the requested length is 0.
    EXPECT_EQ(SKF_ReadFile(s.app, S("f"), 9, 1, buf, &len), SAR_INDATALENERR);
    EXPECT_EQ(SKF_ReadFile(s.app, S("f"), 8, 4, buf, &len), SAR_OK);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(SKF_ReadFile(s.app, S("f"), 0, 4, nullptr, &len), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_ReadFile(s.app, S("empty"), 0, 0, nullptr, &len), SAR_OK);
    EXPECT_EQ(len, 0u);

    EXPECT_EQ(SKF_DeleteFile(s.app, S("f")), SAR_OK);
    EXPECT_EQ(SKF_DeleteFile(s.app, S("f")), SAR_FILE_NOT_EXIST);
}

// Each right against each login: who may create, write, read and delete.
TEST_F(TokenTest, RightsAreEnforced) {
    // The rights value used for both reading and writing, and which of the three login states
    // (none, user, administrator) may use it.
    struct Case {
        ULONG rights;
        bool anyone, user, admin;
    } cases[] = {
        {SECURE_ANYONE_ACCOUNT, true, true, true},   {SECURE_USER_ACCOUNT, false, true, false},
        {SECURE_ADM_ACCOUNT, false, false, true},    {SECURE_ADM_ACCOUNT | SECURE_USER_ACCOUNT, false, true, true},
        {SECURE_NEVER_ACCOUNT, false, false, false},
    };
    // Files are named file0 to file4 in the order of `cases`; the create and delete checks after
    // the loop refer to them by these names.
    int n = 0;
    for (const auto &c : cases) {
        std::string name = "file" + std::to_string(n++);
        {
            Session setup;  // both PINs verified: may create files of any right
            setup.loginAdmin();
            setup.loginUser();
            ASSERT_EQ(SKF_CreateFile(setup.app, S(name), 4, c.rights, c.rights), SAR_OK) << name;
        }
        // `who` 0 is no login, 1 the user PIN and 2 the administrator PIN, each in a fresh
        // `Session`.
        for (int who = 0; who < 3; ++who) {
            Session s;
            if (who == 1)
                s.loginUser();
            if (who == 2)
                s.loginAdmin();
            bool allowed = who == 0 ? c.anyone : who == 1 ? c.user : c.admin;
            // A refused read or write is reported as `SAR_USER_NOT_LOGGED_IN`.
            ULONG expected = allowed ? SAR_OK : SAR_USER_NOT_LOGGED_IN;
            BYTE data[4] = {1, 2, 3, 4};
            ULONG len = sizeof data;
            EXPECT_EQ(SKF_WriteFile(s.app, S(name), 0, data, 4), expected) << name << " " << who;
            EXPECT_EQ(SKF_ReadFile(s.app, S(name), 0, 4, data, &len), expected) << name << " " << who;
        }
    }
    // Creating or deleting a file needs its write right (an administrator's
    // for a file nobody may write).
    Session anyone;
    // Without a login, creating with administrator-only or never write rights is refused. Deleting
    // file2 (administrator-only) is refused, while file0 (anyone) is allowed. The administrator
    // may delete file2 and file4 (never) but not file1 (user only).
    EXPECT_EQ(SKF_CreateFile(anyone.app, S("adminfile"), 4, 0xFF, SECURE_ADM_ACCOUNT), SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(SKF_CreateFile(anyone.app, S("never"), 4, 0xFF, SECURE_NEVER_ACCOUNT), SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(SKF_DeleteFile(anyone.app, S("file2")), SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(SKF_DeleteFile(anyone.app, S("file0")), SAR_OK);
    Session admin;
    admin.loginAdmin();
    EXPECT_EQ(SKF_DeleteFile(admin.app, S("file2")), SAR_OK);
    EXPECT_EQ(SKF_DeleteFile(admin.app, S("file4")), SAR_OK);
    EXPECT_EQ(SKF_DeleteFile(admin.app, S("file1")), SAR_USER_NOT_LOGGED_IN);
}

TEST_F(TokenTest, EnumFilesListsNamesWithSizeQuery) {
    Session s;
    // `size` starts at 77 so that the check below proves an empty application writes 0 into it.
    ULONG size = 77;
    EXPECT_EQ(SKF_EnumFiles(s.app, nullptr, &size), SAR_OK);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(SKF_CreateFile(s.app, S("b"), 1, 0xFF, 0xFF), SAR_OK);
    ASSERT_EQ(SKF_CreateFile(s.app, S("a"), 1, 0xFF, 0xFF), SAR_OK);
    // Names come back sorted even though "b" was created first.
    EXPECT_EQ(enumFiles(s.app), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SKF_EnumFiles(s.app, nullptr, &size), SAR_OK);
    // Two one-letter names, each followed by a terminator, plus a final terminator make 5 bytes.
    EXPECT_EQ(size, 5u);
    char small[4];
    size = sizeof small;
    EXPECT_EQ(SKF_EnumFiles(s.app, small, &size), SAR_BUFFER_TOO_SMALL);
    // A buffer that is too small still receives the required size.
    EXPECT_EQ(size, 5u);
}

TEST_F(TokenTest, FileSpaceIsAccounted) {
    Session s;
    DEVINFO before{}, after{};
    ASSERT_EQ(SKF_GetDevInfo(s.dev, &before), SAR_OK);
    ASSERT_EQ(SKF_CreateFile(s.app, S("x"), 1000, 0xFF, 0xFF), SAR_OK);
    ASSERT_EQ(SKF_GetDevInfo(s.dev, &after), SAR_OK);
    // Free space drops by exactly the declared file size, even though nothing has been written
    // yet.
    EXPECT_EQ(ULONG{before.FreeSpace} - ULONG{after.FreeSpace}, 1000u);
    // The boundary holds both ways: one byte more than the free space is refused, and exactly the
    // free space is accepted.
    EXPECT_EQ(SKF_CreateFile(s.app, S("y"), after.FreeSpace + 1, 0xFF, 0xFF), SAR_NO_ROOM);
    EXPECT_EQ(SKF_CreateFile(s.app, S("y"), after.FreeSpace, 0xFF, 0xFF), SAR_OK);
}
