// scripts/example-client.py against the real daemon on a private bus: one
// process opens a session, verifies a PIN by challenge and response and
// closes the session; refusals come back as the daemon's error numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane_harness.h"

namespace {

using bustest::ChildProcess;
using bustest::CorvaneHarness;
using bustest::TokenSetup;

struct ClientRun {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

ClientRun runClient(const CorvaneHarness &harness, const std::vector<std::string> &options) {
    std::vector<std::string> argv{EXAMPLE_CLIENT_PATH, "--address=" + harness.busAddress()};
    argv.insert(argv.end(), options.begin(), options.end());
    const std::string out = harness.dir().file("client.out");
    const std::string err = harness.dir().file("client.err");
    ClientRun run;
    ChildProcess client;
    if (!client.start(argv, {}, out, err)) {
        return run;
    }
    run.exitStatus = client.waitExit(std::chrono::seconds(30));
    run.out = bustest::readFile(out);
    run.err = bustest::readFile(err);
    return run;
}

std::unique_ptr<CorvaneHarness> startDaemon(bool insertToken, uint32_t state) {
    CorvaneHarness::Options options;
    options.prepareToken = bustest::provisionedToken(TokenSetup::Initialised);
    auto harness = std::make_unique<CorvaneHarness>(options);
    EXPECT_TRUE(harness->ready()) << harness->stderrText();
    EXPECT_EQ(bustest::provisioningResult(), 0);
    if (insertToken) {
        EXPECT_EQ(harness->insertToken(), 0);
    }
    EXPECT_TRUE(harness->waitState(state)) << harness->stdoutText() << harness->stderrText();
    return harness;
}

struct ClientCase {
    const char *what;
    std::vector<std::string> options;
    int exitStatus;
    const char *verifyLine;  // on standard output
    const char *auditRecord;
};

TEST(ExampleClientTest, VerifiesPinsInOneSessionPerRun) {
    auto harness = startDaemon(true, 3);
    // Run in this order: the wrong PIN costs the user PIN one retry.
    const ClientCase cases[] = {
        {"user PIN (the default)",
         {},
         0,
         "VerifyPIN: result 0x0 (verified), 10 retries left\n",
         "[YDR:PIN] verify PIN success, role type: 2, retry num:10\n"},
        {"administrator PIN",
         {"--pin-type=0", std::string("--pin=") + bustest::kTestAdminPin},
         0,
         "VerifyPIN: result 0x0 (verified), 10 retries left\n",
         "[YDR:PIN] verify PIN success, role type: 1, retry num:10\n"},
        {"wrong user PIN",
         {"--pin=11111111"},
         1,
         "VerifyPIN: result 0x2000 (refused), 9 retries left\n",
         "[YDR:PIN] verify PIN fail, role type: 2, retry num:9\n"},
    };
    uint32_t sid = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ++sid;
        const ClientRun run = runClient(*harness, c.options);
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.out << run.err;
        EXPECT_NE(run.out.find("GetState: 3 (working)\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Open: session " + std::to_string(sid) + ", token "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.verifyLine), std::string::npos) << run.out << run.err;
        EXPECT_NE(run.out.find("Close: session " + std::to_string(sid) + " closed\n"), std::string::npos) << run.out;
        EXPECT_EQ(harness->auditCount(c.auditRecord), 1) << harness->auditText();
        EXPECT_EQ(harness->auditCount("[YDR:SESSION] close session, session id " + std::to_string(sid) + ".\n"), 1);
    }
}

TEST(ExampleClientTest, ReportsTheDaemonsErrorNumber) {
    // No token: GetState answers 1 and Open is refused with 4.
    auto harness = startDaemon(false, 1);
    const ClientRun run = runClient(*harness, {});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.out.find("GetState: 1 (error or no usable token)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("Open failed: error 4 (module status below 2"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("VerifyPIN"), std::string::npos) << run.out;
}

}  // namespace
