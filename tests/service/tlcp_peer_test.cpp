// TLCP.Create against the GmSSL peer's echo server, over the real bus: the
// peer's own PKI and encrypted key file on the token (the daemon's key-file
// password set to the peer's), with and without a client-certificate
// request; messages written into the channel come back through it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bitset>
#include <string>

#include "daemon_test_util.h"
#include "gmssl_peer.h"
#include "temp_dir.h"
#include "tlcp_bus_client.h"
#include "unit_confinement.h"

namespace {

using namespace daemontest;

// Echoes one message (at most 1024 bytes, the peer's limit per record)
// and reads it back with the 0x00 that follows each received block.
std::string echoed(tlcpbus::PipeClient &pipes, const std::string &message) {
    if (!pipes.send(message))
        return "(send failed)";
    std::string back;
    // The server may answer in more than one record: read block by block
    // until the whole message is back.
    std::string data;
    while (data.size() < message.size()) {
        const std::string block = pipes.read(1);
        if (block.empty())
            return data + "(time-out)";
        if (block[0] != '\0')
            data += block;
    }
    // The last block's terminator.
    return data;
}

TEST(TlcpPeer, ChannelsToThePeersEchoServer) {
    testsupport::GmsslPeer peer;
    if (!peer.available())
        GTEST_SKIP() << "no GmSSL peer";
    testsupport::TempDir dir("tlcp-peer-bus");
    std::string log;
    ASSERT_EQ(peer.makePki(dir.file("pki"), &log), 0) << log;
    auto harness = tlcpbus::startWithPeerTlcpFiles(dir.file("pki"));
    ASSERT_NE(harness, nullptr);
    auto &client = harness->mainClient();
    const uint32_t sid = tlcpbus::verifiedSession(client);
    ASSERT_NE(sid, 0u);

    for (const bool clientAuth : {false, true}) {
        SCOPED_TRACE(clientAuth ? "client certificate requested" : "no client certificate");
        const std::string serverLog = dir.file(clientAuth ? "server-auth.log" : "server.log");
        testsupport::GmsslTlcpServer server(peer, dir.file("pki"), serverLog, clientAuth);
        // Wait until it listens (a probe connection it serves and drops).
        const int probe = server.connect();
        ASSERT_GE(probe, 0) << testsupport::TempDir::read(serverLog);
        ::close(probe);

        const auto ch = tlcpbus::create(client, sid, "127.0.0.1", static_cast<uint32_t>(server.port()));
        ASSERT_TRUE(ch.call.ok()) << ch.call.errorMessage << "\n"
                                  << harness->stderrText() << testsupport::TempDir::read(serverLog);
        {
            tlcpbus::PipeClient pipes(ch);
            ASSERT_TRUE(pipes.ok());
            const std::string messages[] = {"hello", "a second message", std::string(1000, 'x'), std::string(1023, 'y'),
                                            "last"};
            for (const std::string &message : messages)
                EXPECT_EQ(echoed(pipes, message), message) << testsupport::TempDir::read(serverLog);
        }
        EXPECT_TRUE(tlcpbus::close(client, sid, ch.id).ok());
    }
}

// The daemon confined as the shipped unit confines it (the capability
// bounding set and no-new-privileges that the unit file sets, applied with
// setpriv), with a client that is not root: a channel to the peer's server,
// which asks for the client's certificate (the token signs for it), echoes
// a line and is closed, and the audit records are written.
TEST(TlcpPeer, AClientThatIsNotRootUnderTheUnitsConfinement) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to confine the daemon as the unit does and to run a client as another user";
    testsupport::GmsslPeer peer;
    if (!peer.available())
        GTEST_SKIP() << "no GmSSL peer";
    bustest::UnitConfinement unit;
    std::string error;
    ASSERT_TRUE(bustest::readUnitConfinement(bustest::shippedUnitPath(), &unit, &error)) << error;
    testsupport::TempDir dir("tlcp-peer-unit");
    std::string log;
    ASSERT_EQ(peer.makePki(dir.file("pki"), &log), 0) << log;
    // Confined by the harness, and reaching YdrWork: the arrival's self-test
    // used the token under that confinement.
    auto harness = tlcpbus::startWithPeerTlcpFiles(dir.file("pki"));
    ASSERT_NE(harness, nullptr);
    ASSERT_TRUE(harness->confined());
    const bustest::ProcessPrivileges daemon = bustest::processPrivileges(harness->daemon().pid());
    ASSERT_TRUE(daemon.read);
    if (unit.boundsCapabilities) {
        EXPECT_EQ(std::bitset<64>(daemon.boundingSet).count(), unit.capabilities.size());
    }
    EXPECT_EQ(daemon.effective, daemon.boundingSet);
    EXPECT_EQ(daemon.noNewPrivileges, unit.noNewPrivileges);

    ASSERT_TRUE(bustest::letOthersReachTheBus(*harness));
    const std::string serverLog = dir.file("server.log");
    testsupport::GmsslTlcpServer server(peer, dir.file("pki"), serverLog, true);
    const int probe = server.connect();
    ASSERT_GE(probe, 0) << testsupport::TempDir::read(serverLog);
    ::close(probe);
    const std::string address = harness->busAddress();
    const uint32_t port = static_cast<uint32_t>(server.port());
    const std::string line = "a line from a user who is not root\n";
    const int failures = tlcpbus::channelAsNobody(
        address, port, [&](tlcpbus::PipeClient &pipes) { return echoed(pipes, line) == line; });
    EXPECT_EQ(failures, 0) << harness->stderrText() << testsupport::TempDir::read(serverLog);
    EXPECT_EQ(harness->auditCount("[YDR:TLCP] create tlpc seccess, tlcp id:1\n"), 1) << harness->auditText();
    EXPECT_EQ(harness->auditCount("[YDR:TLCP] close tlpc seccess, tlcp id:1\n"), 1) << harness->auditText();
}

}  // namespace
