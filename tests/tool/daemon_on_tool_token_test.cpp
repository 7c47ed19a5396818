// The daemon on a token that ydr-init provisioned reaches its working
// status.
#include <gtest/gtest.h>

#include "corvane_harness.h"
#include "skf_test_support.h"
#include "tool_runner.h"

namespace tooltest {
namespace {

TEST(DaemonOnToolToken, ReachesYdrWork) {
    const skftest::FixtureConfig config;
    const testsupport::TempDir work("ydr-init-work");
    ToolRun init;
    bustest::CorvaneHarness::Options options;
    options.prepareToken = [&](testsupport::SoftTokenEnv &token) {
        token.ctl({"insert", kDefaultDevice});
        init = runYdrInit({"init", kFactoryAdminPin}, work.path());
        token.ctl({"remove", kDefaultDevice});
    };
    bustest::CorvaneHarness harness(options);
    ASSERT_TRUE(harness.ready()) << harness.stderrText();
    ASSERT_EQ(init.out, "dev initialize success!\nskf close ret: 0x0\n") << init.err;
    ASSERT_EQ(harness.insertToken(), 0);
    EXPECT_TRUE(harness.waitState(3)) << harness.stdoutText() << harness.stderrText();
}

}  // namespace
}  // namespace tooltest
