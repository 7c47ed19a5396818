// The daemon as a package ships it: installed, stripped, its reference
// written again by the installed writer (packaging.strip_round). Its
// self-integrity check passes, in the self-test of a new token and on
// request.
#include <gtest/gtest.h>

#include <filesystem>

#include "corvane_harness.h"

namespace {

TEST(StrippedDaemonTest, PassesItsSelfIntegrityCheck) {
    ASSERT_TRUE(std::filesystem::exists(STAGED_DAEMON)) << "packaging.strip_round stages it";
    bustest::CorvaneHarness::Options options;
    options.daemonPath = STAGED_DAEMON;
    options.prepareToken = bustest::provisionedToken(bustest::TokenSetup::PreInitialised);
    options.extraEnv["LD_LIBRARY_PATH"] = TOKEN_LIBRARY_DIR;
    bustest::CorvaneHarness harness(options);
    ASSERT_TRUE(harness.ready()) << harness.stderrText();
    ASSERT_EQ(bustest::provisioningResult(), 0);
    ASSERT_EQ(harness.insertToken(), 0);

    // The token passed the self-test, integrity check included: status 2
    // (not initialised), not 1.
    ASSERT_TRUE(harness.waitState(2)) << harness.stdoutText() << harness.stderrText();
    const auto result =
        harness.mainClient().call(bustest::kModulePath, bustest::kModuleInterface, "CheckIntegrity", "");
    EXPECT_TRUE(result.ok()) << result.errorName << " " << result.errorMessage;
    EXPECT_TRUE(harness.waitAudit("[YDR:INFO] ydr integrity check success\n"));
}

}  // namespace
