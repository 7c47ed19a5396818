// The daemon on a token that ydr-init provisioned reaches its working
// status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "corvane_harness.h"
#include "process_util.h"
#include "gmssl_peer.h"
#include "skf_test_support.h"
#include "tlcp/tlcp_tool/tlcp_settings.h"
#include "tlcp_bus_client.h"
#include "tool/tool_settings.h"
#include "tool_runner.h"

namespace tooltest {
namespace {

// A daemon started on a token that "ydr-init init" provisioned in `workDir`
// (what init printed goes to *init), with the token inserted.
std::unique_ptr<bustest::CorvaneHarness> daemonOnInitialisedToken(const std::string &workDir, ToolRun *init) {
    bustest::CorvaneHarness::Options options;
    options.prepareToken = [&](testsupport::SoftTokenEnv &token) {
        token.ctl({"insert", kDefaultDevice});
        *init = runYdrInit({"init", kFactoryAdminPin}, workDir);
        token.ctl({"remove", kDefaultDevice});
    };
    auto harness = std::make_unique<bustest::CorvaneHarness>(options);
    EXPECT_TRUE(harness->ready()) << harness->stderrText();
    EXPECT_EQ(harness->insertToken(), 0);
    return harness;
}

TEST(DaemonOnToolToken, ReachesYdrWork) {
    const skftest::FixtureConfig config;
    const testsupport::TempDir work("ydr-init-work");
    ToolRun init;
    auto harness = daemonOnInitialisedToken(work.path(), &init);
    ASSERT_EQ(init.out, "dev initialize success!\nskf close ret: 0x0\n") << init.err;
    EXPECT_TRUE(harness->waitState(3)) << harness->stdoutText() << harness->stderrText();
}

// The daemon holds the token's lock while it runs: "ydr-init self" beside
// it says on standard error, as soon as it starts waiting, that it waits
// and why, and goes on once the daemon has stopped.
TEST(DaemonOnToolToken, SelfBesideTheRunningDaemonSaysThatItWaits) {
    const skftest::FixtureConfig config;
    const testsupport::TempDir work("ydr-init-work");
    ToolRun init;
    auto harness = daemonOnInitialisedToken(work.path(), &init);
    ASSERT_EQ(init.status, 0) << init.out << init.err;
    ASSERT_TRUE(harness->waitState(3)) << harness->stdoutText() << harness->stderrText();

    const std::string notice =
        "waiting for token \"ES3000GM VCR 1\": another program holds it (the daemon "
        "qiv-corvane, while it runs); stop it to go on\n";
    const std::string out = work.file("self.out");
    const std::string err = work.file("self.err");
    bustest::ChildProcess self;
    ASSERT_TRUE(self.start({ydrInitPath(), "self"}, {}, out, err));
    EXPECT_TRUE(bustest::waitUntil([&] { return bustest::readFile(err) == notice; }, std::chrono::seconds(20)))
        << bustest::readFile(err);
    EXPECT_TRUE(self.running());

    EXPECT_EQ(harness->daemon().stop(), 0) << harness->stderrText();
    EXPECT_EQ(self.waitExit(std::chrono::seconds(60)), 0) << bustest::readFile(out) << bustest::readFile(err);
    EXPECT_TRUE(bustest::readFile(out).ends_with("self test ret=0x0\n")) << bustest::readFile(out);
    EXPECT_EQ(bustest::readFile(err), notice);
}

}  // namespace
}  // namespace tooltest

namespace tooltest {
namespace {

// The administrator's whole road with an independent peer's credentials:
// ydr-init provisions the token and loads the GmSSL peer's TLCP client key,
// certificate and CA onto it; the daemon on that token then opens a TLCP
// channel to the peer's server with them, asking for a client certificate.
TEST(DaemonOnToolToken, PeerCredentialsLoadedByTheToolOpenATlcpChannel) {
    const testsupport::GmsslPeer peer;
    if (!peer.available())
        GTEST_SKIP() << "no GmSSL peer";
    const testsupport::TempDir pki("tool-tlcp-pki");
    std::string made;
    ASSERT_EQ(peer.makePki(pki.path(), &made), 0) << made;

    const skftest::FixtureConfig config;
    const std::string sources[3] = {pki.file("client_sign_key.pem"), pki.file("client_sign_cert.pem"),
                                    pki.file("ca.pem")};
    for (int type = 1; type <= 3; ++type)
        std::filesystem::copy_file(sources[type - 1], config.tlcpFilePath(type),
                                   std::filesystem::copy_options::overwrite_existing);
    const testsupport::TempDir work("ydr-init-work");
    ToolRun init;
    ToolRun tlcp;
    bustest::CorvaneHarness::Options options;
    options.extraEnv = {{kTlcpKeyPasswordEnv, "P@ssw0rd"}};
    options.prepareToken = [&](testsupport::SoftTokenEnv &token) {
        token.ctl({"insert", kDefaultDevice});
        init = runYdrInit({"init", kFactoryAdminPin}, work.path());
        tlcp = runYdrInit({"tlcp", kFactoryAdminPin}, work.path());
        token.ctl({"remove", kDefaultDevice});
    };
    bustest::CorvaneHarness harness(options);
    ASSERT_TRUE(harness.ready()) << harness.stderrText();
    ASSERT_EQ(init.status, 0) << init.out << init.err;
    ASSERT_EQ(tlcp.out, "skf enum devlist ES3000GM VCR 1 ret: 0x0\nskf init ret: 0x0\nsuccess to import tlcp ret=0x0\n")
        << tlcp.err;
    ASSERT_EQ(harness.insertToken(), 0);
    ASSERT_TRUE(harness.waitState(3)) << harness.stdoutText() << harness.stderrText();

    // A user session, verified with the PIN ydr-init installed.
    auto &client = harness.mainClient();
    const auto session = client.open();
    ASSERT_TRUE(session.call.ok()) << session.call.errorMessage;
    ASSERT_EQ(client.verifyPinWith(session.sid, 1, session.token, kBuiltInInitialUserPin).result, 0u);

    const std::string serverLog = pki.file("server.log");
    testsupport::GmsslTlcpServer server(peer, pki.path(), serverLog, true);
    const int probe = server.connect();
    ASSERT_GE(probe, 0) << testsupport::TempDir::read(serverLog);
    ::close(probe);
    const auto channel = tlcpbus::create(client, session.sid, "127.0.0.1", static_cast<uint32_t>(server.port()));
    ASSERT_TRUE(channel.call.ok()) << channel.call.errorMessage << "\n"
                                   << harness.stderrText() << testsupport::TempDir::read(serverLog);
    {
        tlcpbus::PipeClient pipes(channel);
        ASSERT_TRUE(pipes.ok());
        ASSERT_TRUE(pipes.send("hello through the token"));
        std::string back;
        while (back.size() < std::string("hello through the token").size()) {
            const std::string block = pipes.read(1);
            ASSERT_FALSE(block.empty()) << back << testsupport::TempDir::read(serverLog);
            if (block[0] != '\0')
                back += block;
        }
        EXPECT_EQ(back, "hello through the token");
    }
    EXPECT_TRUE(tlcpbus::close(client, session.sid, channel.id).ok());
}

}  // namespace
}  // namespace tooltest
