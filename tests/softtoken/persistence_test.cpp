// What the token keeps, and how it keeps it.
#include <cstring>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

#include "state_paths.h"
#include "token_test_util.h"

using namespace tokentest;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string.
std::string contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// The first session makes one change of each kind: a container with a signing key, a file, a new
// user PIN, and one failed admin try. The reconnected session must see all of them.
TEST_F(TokenTest, StateSurvivesReconnecting) {
    ECCPUBLICKEYBLOB pub{};
    {
        Session s;
        s.loginAdmin();
        s.containerWithSigningKey("qiv", &pub);
        ASSERT_EQ(SKF_CreateFile(s.app, S("YDRINIT"), 8, 1, 1), SAR_OK);
        ULONG retries = 0;
        ASSERT_EQ(SKF_ChangePIN(s.app, USER_TYPE, S(kUserPin), S("24682468"), &retries), SAR_OK);
        ASSERT_EQ(SKF_VerifyPIN(s.app, ADMIN_TYPE, S("00000000"), &retries), SAR_PIN_INCORRECT);
    }
    Session s;
    FILEATTRIBUTE info{};
    EXPECT_EQ(SKF_GetFileInfo(s.app, S("YDRINIT"), &info), SAR_OK);
    EXPECT_EQ(ULONG{info.FileSize}, 8u);
    HCONTAINER c = nullptr;
    ASSERT_EQ(SKF_OpenContainer(s.app, S("qiv"), &c), SAR_OK);
    ECCPUBLICKEYBLOB again{};
    ULONG len = sizeof again;
    ASSERT_EQ(SKF_ExportPublicKey(c, TRUE, reinterpret_cast<BYTE *>(&again), &len), SAR_OK);
    EXPECT_EQ(std::memcmp(&again, &pub, sizeof pub), 0);
    ULONG max = 0, remaining = 0;
    BOOL isDefault = TRUE;
    ASSERT_EQ(SKF_GetPINInfo(s.app, ADMIN_TYPE, &max, &remaining, &isDefault), SAR_OK);
    // One wrong admin try in the earlier session leaves 9 of the 10 tries.
    EXPECT_EQ(remaining, 9u);
    ULONG retries = 0;
    EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, S("24682468"), &retries), SAR_OK);
}

// Requires mode 0600 on the state file and 0700 on the device directory. Neither the changed user
// PIN nor kAdminPin may appear as plain bytes in the state file.
TEST_F(TokenTest, StorageIsPrivateAndHoldsNoPinInTheClear) {
    {
        Session s;
        ULONG retries = 0;
        ASSERT_EQ(SKF_ChangePIN(s.app, USER_TYPE, S(kUserPin), S("Secret12"), &retries), SAR_OK);
    }
    struct stat st {};
    ASSERT_EQ(stat(env.stateDir().c_str(), &st), 0);
    ASSERT_EQ(stat(stateFile(env).c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits of st_mode and drops the file-type bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string dir = softtoken::TokenPaths(env.stateDir(), kDevice).deviceDir().full();
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string state = contents(stateFile(env));
    EXPECT_EQ(state.find("Secret12"), std::string::npos);
    EXPECT_EQ(state.find(kAdminPin), std::string::npos);
}

// Calls that only read, including a correct PIN verification and a size-only key export, must
// leave the state file byte for byte the same.
TEST_F(TokenTest, ReadingChangesNothingOnDisk) {
    Session s;
    s.containerWithSigningKey("qiv");
    struct stat before {
    }, after{};
    ASSERT_EQ(stat(stateFile(env).c_str(), &before), 0);
    std::string bytes = contents(stateFile(env));
    ULONG max = 0, remaining = 0, len = 0;
    BOOL isDefault = FALSE;
    HCONTAINER c = nullptr;
    EXPECT_EQ(SKF_GetPINInfo(s.app, USER_TYPE, &max, &remaining, &isDefault), SAR_OK);
    EXPECT_EQ(SKF_OpenContainer(s.app, S("qiv"), &c), SAR_OK);
    EXPECT_EQ(SKF_ExportPublicKey(c, TRUE, nullptr, &len), SAR_OK);
    ULONG retries = 0;
    EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, S(kUserPin), &retries), SAR_OK);
    ASSERT_EQ(stat(stateFile(env).c_str(), &after), 0);
    // An unchanged inode shows the file was not replaced by a rewritten copy.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(contents(stateFile(env)), bytes);
}

TEST_F(TokenTest, DamagedStateIsAnErrorNotACrash) {
    Session s;
    std::string bytes = contents(stateFile(env));
    ASSERT_GT(bytes.size(), 40u);
    // XOR with 0x55 flips several bits of one byte in the middle of the file. The size check above
    // makes sure that byte lies well inside the file.
    bytes[bytes.size() / 2] ^= 0x55;
    std::string tmp = stateFile(env) + ".damaged";
    {
        std::ofstream out(tmp, std::ios::binary);
        out << bytes;
    }
    // Renaming the damaged copy over the state file swaps it in whole, so the token never reads a
    // half-written file.
    ASSERT_EQ(rename(tmp.c_str(), stateFile(env).c_str()), 0);
    ULONG max = 0, remaining = 0;
    BOOL isDefault = FALSE;
    // Both a read and a write of token state must report SAR_FILEERR rather than crash.
    EXPECT_EQ(SKF_GetPINInfo(s.app, USER_TYPE, &max, &remaining, &isDefault), SAR_FILEERR);
    EXPECT_EQ(SKF_CreateFile(s.app, S("x"), 1, 0xFF, 0xFF), SAR_FILEERR);
}
