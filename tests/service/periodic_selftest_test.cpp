// The periodic self-test, run with a short period: it tests the token that
// arrived initialised again and again, follows the outcome with the status
// (console lines only, no audit records), and skips when no such token is
// marked present.
#include <gtest/gtest.h>

#include <filesystem>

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
    bustest::TempDir programDir("corvane-program");
    const std::string program = programDir.file("qiv-corvane");
    std::filesystem::copy_file(bustest::daemonPath(), program);
    std::filesystem::copy_file(bustest::daemonPath() + ".sm3", program + ".sm3");
    const std::string reference = bustest::readFile(program + ".sm3");
    CorvaneHarness::Options options = periodicOptions();
    options.daemonPath = program;
    auto harness = startWithToken(TokenSetup::Initialised, 3, options);

    ASSERT_TRUE(harness->waitStdout(kPeriodicPass)) << harness->stdoutText();
    EXPECT_GE(harness->stdoutCount(kPeriodicStart), 1);

    bustest::writeFile(program + ".sm3", std::string(64, '0') + "\n");
    ASSERT_TRUE(harness->waitStdout(kPeriodicFail)) << harness->stdoutText();
    EXPECT_TRUE(harness->waitState(1));

    bustest::writeFile(program + ".sm3", reference);
    const int passes = harness->stdoutCount(kPeriodicPass);
    ASSERT_TRUE(harness->waitStdout(kPeriodicPass, passes + 1)) << harness->stdoutText();
    EXPECT_TRUE(harness->waitState(3));

    // Only the arrival wrote a status record.
    EXPECT_EQ(harness->auditCount("[YDR:STATE]"), 1) << harness->auditText();
    EXPECT_EQ(harness->stdoutCount(kSkipped), 0);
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
    constexpr const char *kSecondDevice = "ES3000GM VCR 2";
    CorvaneHarness::Options options = periodicOptions();
    int secondProvisioned = -1;
    options.prepareToken = [&secondProvisioned, kSecondDevice](testsupport::SoftTokenEnv &token) {
        token.ctl({"create", kSecondDevice});
        bustest::provisionedToken(TokenSetup::PreInitialised, kSecondDevice)(token);
        secondProvisioned = bustest::provisioningResult();
        bustest::provisionedToken(TokenSetup::Initialised)(token);
    };
    auto harness = startWithToken(TokenSetup::Initialised, 3, options);
    ASSERT_EQ(secondProvisioned, 0);

    // The uninitialised token becomes the default one without a self-test;
    // the next periodic self-test finds its marker missing.
    ASSERT_EQ(harness->insertToken(kSecondDevice), 0);
    ASSERT_TRUE(harness->waitStdout("ydrStatus = YdrWork(3), self test pass and has been initialized.\n", 2))
        << harness->stdoutText();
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
    ASSERT_TRUE(harness->waitStdout(kPeriodicNoInit)) << harness->stdoutText();
    EXPECT_TRUE(harness->waitState(2));
}

}  // namespace
