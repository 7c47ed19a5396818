// One token used by several processes at once.
#include "process_util.h"
#include "token_test_util.h"

using namespace tokentest;

namespace {

// Runs the writer helper as a process of its own and returns what it printed, so that a test can
// look for the "rv=" line it reports. A non-zero exit status is recorded as a test failure, with
// the printed output attached.
std::string runWriter(const std::vector<std::string> &args) {
    std::string out;
    EXPECT_EQ(runProcess(SOFTTOKEN_TEST_WRITER, args, &out), 0) << out;
    return out;
}

}  // namespace

// The retry counter lives with the token, not with a process. This session stays open the whole
// time and sees 10, then 7 after the child's three wrong tries, without reconnecting. Seven more
// tries from a second child use up the rest, so this process's correct PIN is then refused as
// locked.
TEST(SoftTokenProcesses, RetryCounterIsSharedAndPersistent) {
    testsupport::SoftTokenEnv env;
    env.createAndInsert();
    Session s;
    ULONG max = 0, remaining = 0;
    BOOL isDefault = FALSE;
    ASSERT_EQ(SKF_GetPINInfo(s.app, USER_TYPE, &max, &remaining, &isDefault), SAR_OK);
    EXPECT_EQ(remaining, 10u);
    EXPECT_NE(runWriter({"wrong-pins", kDevice, "3"}).find("rv=0x0A000024"), std::string::npos);
    // This process sees the other's tries at once.
    ASSERT_EQ(SKF_GetPINInfo(s.app, USER_TYPE, &max, &remaining, &isDefault), SAR_OK);
    EXPECT_EQ(remaining, 7u);
    EXPECT_NE(runWriter({"wrong-pins", kDevice, "7"}).find("rv=0x0A000025"), std::string::npos);
    ULONG retries = 0;
    EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, S(kUserPin), &retries), SAR_PIN_LOCKED);
}

// While this process holds the device lock, with an all-ones timeout, the child's attempt to take
// it with a timeout of 100 must fail with the printed code. After the unlock, the same attempt
// must end with rv 0.
TEST(SoftTokenProcesses, DeviceLockHoldsAgainstOtherProcesses) {
    testsupport::SoftTokenEnv env;
    env.createAndInsert();
    Session s;
    ASSERT_EQ(SKF_LockDev(s.dev, 0xFFFFFFFF), SAR_OK);
    EXPECT_NE(runWriter({"try-lock", kDevice, "100"}).find("rv=0x0A00000F"), std::string::npos);
    ASSERT_EQ(SKF_UnlockDev(s.dev), SAR_OK);
    EXPECT_NE(runWriter({"try-lock", kDevice, "100"}).find("rv=0x00000000"), std::string::npos);
}

TEST(SoftTokenProcesses, SettingsReachEveryProcessOfTheDirectory) {
    testsupport::SoftTokenEnv env;
    env.createAndInsert();
    // The fixed random pattern is set for two calls, one in the child and one here, so both see
    // bytes of a5.
    ASSERT_EQ(env.ctl({"random", "a5", "--count", "2"}), 0);
    EXPECT_NE(runWriter({"gen-random", kDevice, "4"}).find("a5a5a5a5\nrv=0x00000000"), std::string::npos);
    Session s;
    BYTE buf[4];
    ASSERT_EQ(SKF_GenRandom(s.dev, buf, 4), SAR_OK);
    EXPECT_EQ(buf[0], 0xA5);
    EXPECT_EQ(buf[3], 0xA5);
    // A fault set without a count is taken by the first call that meets it, wherever that call is
    // made. The child meets it first, so this process's next call succeeds.
    ASSERT_EQ(env.ctl({"fault", "SKF_GenRandom", "0x0A000012"}), 0);
    EXPECT_NE(runWriter({"gen-random", kDevice, "4"}).find("rv=0x0A000012"), std::string::npos);
    EXPECT_EQ(SKF_GenRandom(s.dev, buf, 4), SAR_OK) << "used up by the other process";
}

// A skip is counted across processes as well. The child's call is the one skipped, and it
// succeeds; the fault then lands on this process's first call, and the second call here succeeds
// again.
TEST(SoftTokenProcesses, SkippedCallsCountInEveryProcess) {
    testsupport::SoftTokenEnv env;
    env.createAndInsert();
    Session s;
    ASSERT_EQ(env.ctl({"fault", "SKF_GenRandom", "0x0A000012", "--skip", "1"}), 0);
    EXPECT_NE(runWriter({"gen-random", kDevice, "4"}).find("rv=0x00000000"), std::string::npos);
    BYTE buf[4];
    EXPECT_EQ(SKF_GenRandom(s.dev, buf, 4), 0x0A000012u) << "the skip was used by the other process";
    EXPECT_EQ(SKF_GenRandom(s.dev, buf, 4), SAR_OK);
}
