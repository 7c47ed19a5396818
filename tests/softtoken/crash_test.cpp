// A writer killed at any moment leaves a token that loads: the old state
// or the new one, never a broken one.
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

#include "process_util.h"
#include "state_paths.h"
#include "token_test_util.h"

using namespace tokentest;

TEST(SoftTokenCrash, KillNineDuringWritesLeavesALoadableToken) {
    testsupport::SoftTokenEnv env;
    env.createAndInsert();
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> delay(0, 40);
    std::set<BYTE> seenValues;
    const std::string stateFile = softtoken::TokenPaths(env.stateDir(), kDevice).stateFile();
    for (int round = 0; round < 15; ++round) {
        struct stat before {};
        ASSERT_EQ(stat(stateFile.c_str(), &before), 0);
        pid_t pid = startProcess(SOFTTOKEN_TEST_WRITER, {"burst", kDevice});
        // Let the writer get going (it replaces the state file), then kill
        // it at a random moment of its burst.
        for (int i = 0; i < 1000; ++i) {
            struct stat now {};
            if (stat(stateFile.c_str(), &now) == 0 && now.st_ino != before.st_ino)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(rng)));
        kill(pid, SIGKILL);
        int status = waitProcess(pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself in round " << round;

        Session s;
        ASSERT_TRUE(s.ok()) << "round " << round;
        ULONG max = 0, remaining = 0;
        BOOL isDefault = FALSE;
        ASSERT_EQ(SKF_GetPINInfo(s.app, USER_TYPE, &max, &remaining, &isDefault), SAR_OK) << "round " << round;
        EXPECT_GE(remaining, max - 1) << "a wrong try is followed by a right one";
        ULONG retries = 0;
        ASSERT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, S(kUserPin), &retries), SAR_OK);
        BYTE value[64];
        ULONG len = sizeof value;
        ULONG rv = SKF_ReadFile(s.app, S("burst"), 0, 64, value, &len);
        if (rv == SAR_FILE_NOT_EXIST)
            continue;  // killed before its first change
        ASSERT_EQ(rv, SAR_OK) << "round " << round;
        ASSERT_EQ(len, 64u);
        for (BYTE b : value)
            ASSERT_EQ(b, value[0]) << "a write was torn in round " << round;
        seenValues.insert(value[0]);
        ULONG size = 0;
        EXPECT_EQ(SKF_EnumFiles(s.app, nullptr, &size), SAR_OK);
    }
    EXPECT_GT(seenValues.size(), 1u) << "the writer made progress";
    std::string shown;
    EXPECT_EQ(env.ctl({"show", kDevice}, &shown), 0);
}
