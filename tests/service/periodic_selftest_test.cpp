// The periodic self-test, run with a short period: it tests the token that
// arrived initialised again and again, follows the outcome with the status
// (console lines only, no audit records), skips when no such token is
// marked present, and holds up session time-outs while it runs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "daemon_test_util.h"

namespace {

using namespace daemontest;

constexpr unsigned kPeriodSeconds = 2;
constexpr const char *kPeriodicStart = "ydrStatus = YdrSelftest(0), start self test.\n";
constexpr const char *kPeriodicPass = "ydrStatus = YdrWork(3), self test pass.\n";
constexpr const char *kPeriodicFail = "ydrStatus = YdrError(1), self test fail.\n";
constexpr const char *kPeriodicNoInit = "ydrStatus = YdrInit(2), dev no init.\n";
constexpr const char *kSkipped = "no device!!, skip self test.\n";

CorvaneHarness::Options periodicOptions() {
    CorvaneHarness::Options options;
    options.selfTestPeriodSeconds = kPeriodSeconds;
    return options;
}

TEST(PeriodicSelfTestTest, RetestsAWorkingTokenAndFollowsTheOutcome) {
    // A copy of the daemon with its reference, which the test spoils and
    // restores.
    testsupport::TempDir programDir("corvane-program");
    const std::string program = programDir.file("qiv-corvane");
    std::filesystem::copy_file(bustest::daemonPath(), program);
    std::filesystem::copy_file(bustest::daemonPath() + ".sm3", program + ".sm3");
    const std::string reference = bustest::readFile(program + ".sm3");
    CorvaneHarness::Options options = periodicOptions();
    options.daemonPath = program;
    auto harness = startWithToken(TokenSetup::Initialised, 3, options);

    ASSERT_TRUE(harness->waitStdout(kPeriodicPass)) << harness->stdoutText();
    EXPECT_GE(harness->stdoutCount(kPeriodicStart), 1);
    // A slow arrival self-test (a sanitizer build) may let a first period
    // pass before the token is marked present; from here on none is skipped.
    const int skippedBefore = harness->stdoutCount(kSkipped);

    bustest::writeFile(program + ".sm3", std::string(64, '0') + "\n");
    ASSERT_TRUE(harness->waitStdout(kPeriodicFail)) << harness->stdoutText();
    EXPECT_TRUE(harness->waitState(1));

    bustest::writeFile(program + ".sm3", reference);
    const int passes = harness->stdoutCount(kPeriodicPass);
    ASSERT_TRUE(harness->waitStdout(kPeriodicPass, passes + 1)) << harness->stdoutText();
    EXPECT_TRUE(harness->waitState(3));

    // Only the arrival wrote a status record.
    EXPECT_EQ(harness->auditCount("[YDR:STATE]"), 1) << harness->auditText();
    EXPECT_EQ(harness->stdoutCount(kSkipped), skippedBefore);
}

TEST(PeriodicSelfTestTest, SessionTimeOutsWaitForARunningSelfTest) {
    CorvaneHarness::Options options = periodicOptions();
    options.sessionTimeoutSeconds = 5;
    auto harness = startWithToken(TokenSetup::Initialised, 3, options);
    auto &client = harness->mainClient();
    // Open is refused (4) while a periodic self-test runs: try again.
    bustest::BusClient::OpenResult session;
    bustest::waitUntil(
        [&] {
            session = client.open();
            return session.call.ok() || session.call.code() != 4;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(100));
    ASSERT_TRUE(session.call.ok()) << session.call.errorMessage;
    const auto opened = std::chrono::steady_clock::now();
    const std::string freed = "[SESSION] freeSession: sid=" + std::to_string(session.sid) + "\n";

    // The next periodic self-test holds the main-loop thread until the gate
    // opens, well past the session's time-out.
    harness->closeTokenGate();
    ASSERT_TRUE(harness->waitState(0));
    std::this_thread::sleep_until(opened + std::chrono::seconds(8));
    EXPECT_EQ(harness->stdoutCount(freed), 0);
    EXPECT_EQ(harness->stdoutCount(kPeriodicStart), harness->stdoutCount(kPeriodicPass) + 1);

    harness->openTokenGate();
    ASSERT_TRUE(harness->waitStdout(freed)) << harness->stdoutText();
    // The self-test that held it finished first.
    const std::string out = harness->stdoutText();
    const std::size_t freedAt = out.find(freed);
    const std::size_t heldStart = out.rfind(kPeriodicStart, freedAt);
    ASSERT_NE(heldStart, std::string::npos) << out;
    EXPECT_LT(out.find(kPeriodicPass, heldStart), freedAt) << out;
}

TEST(PeriodicSelfTestTest, SkipsWhileNoInitialisedTokenArrived) {
    auto harness = startWithToken(TokenSetup::PreInitialised, 2, periodicOptions());
    const int skipped = harness->stdoutCount(kSkipped);
    ASSERT_TRUE(harness->waitStdout(kSkipped, skipped + 2)) << harness->stdoutText();
    EXPECT_EQ(harness->stdoutCount(kPeriodicStart), 0);
    uint32_t state = 99;
    ASSERT_TRUE(harness->mainClient().getState(&state).ok());
    EXPECT_EQ(state, 2u);
}

TEST(PeriodicSelfTestTest, AnUninitialisedDefaultTokenTurnsTheModuleToInit) {
    auto harness = startWithTwoTokens(TokenSetup::PreInitialised, periodicOptions());
    ASSERT_FALSE(::testing::Test::HasFailure()) << harness->stdoutText();

    // SetDefaultDevice tests the uninitialised token as on its arrival; the
    // periodic self-test, on since the first token arrived, finds its marker
    // missing too.
    // Refused (4) while a periodic self-test runs: try again.
    bustest::CallResult chosen;
    bustest::waitUntil(
        [&] {
            chosen = harness->mainClient().call(bustest::kModulePath, bustest::kModuleInterface, "SetDefaultDevice",
                                                "s", kSecondDevice);
            return chosen.ok() || chosen.code() != 4;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(100));
    ASSERT_TRUE(chosen.ok()) << chosen.errorMessage;
    EXPECT_TRUE(harness->waitStdout("ydrStatus = YdrInit(2), only provides limited functionality.\n"));
    ASSERT_TRUE(harness->waitStdout(kPeriodicNoInit)) << harness->stdoutText();
    EXPECT_TRUE(harness->waitState(2));
}

}  // namespace
