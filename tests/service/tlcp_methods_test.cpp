// TLCP.Create and TLCP.Close on the real daemon, against the test server
// in this process (its own PKI; the key file under the default password).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "daemon_test_util.h"
#include "process_usage.h"
#include "process_util.h"
#include "tlcp_bus_client.h"
#include "tlcp_test_pki.h"
#include "tlcp_test_server.h"

namespace {

using namespace daemontest;
using tlcptest::Bytes;
using tlcptest::TlcpTestServer;

// Built once on first use and shared by every test in the file: the daemon's token files and every
// test server come from the same PKI.
const tlcptest::TlcpPki &pki() {
    static const auto made = tlcptest::makeTlcpPki();
    return *made;
}

// The fields are in TlcpFiles order: the client key PEM made with the given argument, then the
// client certificate, then the CA certificate.
tlcpbus::TlcpFiles filesOf(const tlcptest::TlcpPki &p) { return {p.clientKeyPem("7958"), p.clientCertPem, p.caPem}; }

// A server session that passes the client's first record to the test through fromClient, sends ten
// fixed bytes, and then echoes whatever follows.
struct FirstRecordThenTen {
    tlcptest::RecordQueue fromClient;
    tlcptest::ServerSession session() {
        return [this](TLS_CONNECT *conn, tlcptest::ServerLog *log) {
            // If the first record is not received, nothing is pushed and the session ends.
            if (tlcptest::receiveRecord(conn, log) != 1)
                return;
            fromClient.push(log->records.back());
            size_t n = 0;
            // The sent count is not checked here; the test checks the ten bytes on the pipe
            // instead.
            tls_send(conn, reinterpret_cast<const uint8_t *>("0123456789"), 10, &n);
            tlcptest::echoSession(conn, log);
        };
    }
};

class TlcpMethods : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts its own daemon with a token carrying this PKI; nullptr means one of the
        // start-up steps failed.
        harness_ = tlcpbus::startWithTlcpFiles(filesOf(pki()));
        ASSERT_NE(harness_, nullptr);
    }
    std::unique_ptr<CorvaneHarness> harness_;
};

TEST_F(TlcpMethods, ChannelsThroughTheBus) {
    auto &client = harness_->mainClient();
    const uint32_t sid = tlcpbus::verifiedSession(client);
    ASSERT_NE(sid, 0u);
    FirstRecordThenTen first;
    // server answers only the first channel, and echo serves all later channels.
    TlcpTestServer server(pki(), {}, first.session());
    TlcpTestServer echo(pki());
    const uint32_t port = static_cast<uint32_t>(server.port());

    const auto a = tlcpbus::create(client, sid, "127.0.0.1", port);
    ASSERT_TRUE(a.call.ok()) << a.call.errorMessage << harness_->stderrText();
    EXPECT_EQ(a.id, 1u);
    EXPECT_EQ(harness_->auditCount("[YDR:TLCP] create tlpc seccess, tlcp id:1\n"), 1);
    // The daemon creates both FIFOs owned by the caller's uid, here the test process, with mode
    // 0600.
    for (const std::string &pipe : {a.sendPipe, a.recvPipe}) {
        struct stat st {};
        ASSERT_EQ(lstat(pipe.c_str(), &st), 0) << pipe;
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, getuid());
    }
    {
        tlcpbus::PipeClient pipes(a);
        ASSERT_TRUE(pipes.ok());
        ASSERT_TRUE(pipes.send("hello"));
        Bytes record;
        // The server must receive exactly the bytes written, with no terminator added.
        ASSERT_TRUE(first.fromClient.pop(&record));
        EXPECT_EQ(std::string(record.begin(), record.end()), "hello");
        // Ten bytes from the server are eleven on the pipe.
        EXPECT_EQ(pipes.read(11), std::string("0123456789\0", 11));
    }

    // Two channels fill the table: a third answers 1 and takes no id.
    const auto b = tlcpbus::create(client, sid, "127.0.0.1", static_cast<uint32_t>(echo.port()));
    ASSERT_TRUE(b.call.ok());
    EXPECT_EQ(b.id, 2u);
    // With a and b open the table is full, so this attempt gets error 1 and one audited failed
    // create.
    expectError(tlcpbus::create(client, sid, "127.0.0.1", static_cast<uint32_t>(echo.port())).call, 1, "third");
    EXPECT_EQ(harness_->auditCount("[YDR:TLCP] tlpc create failed(-1)\n"), 1);
    EXPECT_TRUE(harness_->waitStderr("The number of tlcp connections reached the maximum 2\n"));

    // Closing frees a slot and removes the pipes; a failed set-up takes an
    // id and leaves the slot free.
    ASSERT_TRUE(tlcpbus::close(client, sid, a.id).ok());
    EXPECT_EQ(harness_->auditCount("[YDR:TLCP] close tlpc seccess, tlcp id:1\n"), 1);
    EXPECT_FALSE(std::filesystem::exists(a.sendPipe));
    EXPECT_FALSE(std::filesystem::exists(a.recvPipe));
    // A server is started and destroyed only to get a port that nothing listens on, so Create
    // meets a refused connection.
    const int closedPort = [] {
        TlcpTestServer gone(pki());
        return gone.port();
    }();
    expectError(tlcpbus::create(client, sid, "127.0.0.1", static_cast<uint32_t>(closedPort)).call, 1, "refused");
    const auto c = tlcpbus::create(client, sid, "127.0.0.1", static_cast<uint32_t>(echo.port()));
    ASSERT_TRUE(c.call.ok());
    // Ids traced: a is 1 and b is 2; the table-full attempt took no id, the refused attempt took
    // 3, so c gets 4.
    EXPECT_EQ(c.id, 4u);
    {
        tlcpbus::PipeClient pipes(c);
        ASSERT_TRUE(pipes.send("echo me"));
        // Eight bytes come back: the seven sent plus the 0x00 that follows the block on the pipe.
        EXPECT_EQ(pipes.read(8), std::string("echo me\0", 8));
    }

    // Closing an id never issued: an empty reply, still audited.
    ASSERT_TRUE(tlcpbus::close(client, sid, 77).ok());
    EXPECT_EQ(harness_->auditCount("[YDR:TLCP] close tlpc seccess, tlcp id:77\n"), 1);
    EXPECT_TRUE(harness_->waitStderr("Close func: Not found the tlcpid 77\n"));
    // b and c are closed as well, so the daemon holds no channels when the test ends.
    EXPECT_TRUE(tlcpbus::close(client, sid, b.id).ok());
    EXPECT_TRUE(tlcpbus::close(client, sid, c.id).ok());
}

// A daemon stopped while clients still hold channels ends them as Close
// would: relays joined, connections ended, pipes removed, exit status 0 (a
// sanitizer build also finds nothing left allocated).
TEST_F(TlcpMethods, StoppingTheDaemonEndsTheChannelsItStillHolds) {
    auto &client = harness_->mainClient();
    const uint32_t sid = tlcpbus::verifiedSession(client);
    ASSERT_NE(sid, 0u);
    TlcpTestServer echo(pki());
    const auto a = tlcpbus::create(client, sid, "127.0.0.1", static_cast<uint32_t>(echo.port()));
    ASSERT_TRUE(a.call.ok()) << a.call.errorMessage << harness_->stderrText();
    const auto b = tlcpbus::create(client, sid, "127.0.0.1", static_cast<uint32_t>(echo.port()));
    ASSERT_TRUE(b.call.ok()) << b.call.errorMessage;
    tlcpbus::PipeClient pipes(a);
    ASSERT_TRUE(pipes.ok());
    ASSERT_TRUE(pipes.send("before the stop"));
    EXPECT_EQ(pipes.read(16), std::string("before the stop\0", 16));

    // stop returns the exit status; it must be 0 within 30 seconds while a and b are still open.
    EXPECT_EQ(harness_->daemon().stop(std::chrono::seconds(30)), 0) << harness_->stderrText();
    // All four FIFOs are gone, although Close was never called for either channel.
    for (const std::string &pipe : {a.sendPipe, a.recvPipe, b.sendPipe, b.recvPipe})
        EXPECT_FALSE(std::filesystem::exists(pipe)) << pipe;
}

TEST_F(TlcpMethods, ChannelsAbandonedByTheirClientsDoNotHoldTheSlots) {
    const pid_t daemon = harness_->daemon().pid();
    // Thread and descriptor counts taken before any channel exists serve as the baseline checked
    // at the end.
    const stresstest::ProcessUsage before = stresstest::processUsage(daemon);
    ASSERT_GT(before.threads, 0);
    // Servers that end each connection right after the handshake.
    TlcpTestServer closing(pki(), {}, [](TLS_CONNECT *conn, tlcptest::ServerLog *) { tls_shutdown(conn); });
    const uint32_t closingPort = static_cast<uint32_t>(closing.port());
    const std::string address = harness_->busAddress();
    // A client that opens two channels, reads until the daemon writes to
    // it, and exits without closing them.
    const int failures = bustest::runInChildProcess([&] {
        bustest::BusClient other(address);
        const uint32_t sid = tlcpbus::verifiedSession(other);
        if (sid == 0)
            return 1;
        // Two channels fill the daemon's table, so the main client can create nothing until the
        // daemon frees them.
        for (int i = 0; i < 2; ++i) {
            const auto ch = tlcpbus::create(other, sid, "127.0.0.1", closingPort);
            // Returns at once: the daemon holds the writing end already.
            if (!ch.call.ok() || ::open(ch.sendPipe.c_str(), O_RDONLY | O_CLOEXEC) < 0)
                return 2;
        }
        return 0;
    });
    // A nonzero value is 1 for the session step or 2 for a channel.
    ASSERT_EQ(failures, 0) << harness_->stderrText();
    // Both connections reached the server, which ends each one after the handshake.
    ASSERT_TRUE(closing.waitConnections(2));

    // Both slots come free once the server-to-client relays have ended.
    auto &client = harness_->mainClient();
    const uint32_t sid = tlcpbus::verifiedSession(client);
    ASSERT_NE(sid, 0u);
    TlcpTestServer echo(pki());
    const uint32_t echoPort = static_cast<uint32_t>(echo.port());
    tlcpbus::CreateResult third;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Create is retried for up to 20 seconds, because the slots are freed only some time after the
    // connections end.
    do {
        third = tlcpbus::create(client, sid, "127.0.0.1", echoPort);
    } while (!third.call.ok() && std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(third.call.ok()) << harness_->stderrText();
    // A fourth Create that succeeds without retrying shows both abandoned slots were freed, not
    // just one.
    const auto fourth = tlcpbus::create(client, sid, "127.0.0.1", echoPort);
    ASSERT_TRUE(fourth.call.ok()) << harness_->stderrText();
    // as_const makes both pointers const CreateResult*, so one initializer list can hold them.
    for (const tlcpbus::CreateResult *ch : {&std::as_const(third), &fourth}) {
        tlcpbus::PipeClient pipes(*ch);
        ASSERT_TRUE(pipes.send("echo"));
        EXPECT_EQ(pipes.read(5), std::string("echo\0", 5));
    }
    ASSERT_TRUE(tlcpbus::close(client, sid, third.id).ok());
    ASSERT_TRUE(tlcpbus::close(client, sid, fourth.id).ok());
    ASSERT_TRUE(client.close(sid).ok());

    // No relay thread, pipe or socket of the abandoned channels is left.
    stresstest::ProcessUsage after;
    // The counts are polled up to 200 times at 50 ms, about 10 seconds, because releasing threads
    // and descriptors may lag behind Close.
    for (int i = 0; i < 200; ++i) {
        after = stresstest::processUsage(daemon);
        if (after.threads == before.threads && after.descriptors.size() == before.descriptors.size())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(after.threads, before.threads);
    // Only the descriptor count is compared; on failure descriptorChanges shows what differs.
    EXPECT_EQ(after.descriptors.size(), before.descriptors.size()) << stresstest::descriptorChanges(before, after);
}

TEST_F(TlcpMethods, OnlyAUserSessionOfTheCallerMayUseThem) {
    auto &client = harness_->mainClient();
    TlcpTestServer server(pki());
    const uint32_t port = static_cast<uint32_t>(server.port());
    // pinType 0 verifies the administrator PIN, and this test expects the TLCP methods to refuse
    // that role.
    const uint32_t admin = tlcpbus::verifiedSession(client, 0);
    ASSERT_NE(admin, 0u);
    // Records the audit length, so the search below covers only records written after this point.
    const int auditBefore = static_cast<int>(harness_->auditText().size());
    expectError(tlcpbus::create(client, admin, "127.0.0.1", port).call, 9, "administrator Create");
    expectError(tlcpbus::close(client, admin, 1), 9, "administrator Close");
    // No audit record for the role refusal.
    EXPECT_EQ(harness_->auditText().substr(static_cast<size_t>(auditBefore)).find("TLCP"), std::string::npos);
    ASSERT_TRUE(client.close(admin).ok());

    const auto none = client.open();
    ASSERT_TRUE(none.call.ok());
    // A session opened without any PIN verification has no role. It is refused with 9, as is a
    // session id that was never issued, for both Create and Close.
    expectError(tlcpbus::create(client, none.sid, "127.0.0.1", port).call, 9, "no role");
    expectError(tlcpbus::create(client, 4242, "127.0.0.1", port).call, 9, "unknown session");
    expectError(tlcpbus::close(client, 4242, 1), 9, "unknown session Close");
    // None of the refused Creates reached the server, so the role check happens before any
    // connection is made.
    EXPECT_EQ(server.accepted(), 0u);
}

TEST_F(TlcpMethods, ThePipesBelongToANonRootCaller) {
    // Needs root because channelAsNobody must switch its child to the nobody user.
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    // Lets a client running as nobody connect to the harness's bus.
    ASSERT_TRUE(bustest::letOthersReachTheBus(*harness_));
    TlcpTestServer echo(pki());
    const std::string address = harness_->busAddress();
    const uint32_t port = static_cast<uint32_t>(echo.port());
    // Twelve bytes: the eleven sent plus the 0x00 that follows the block.
    const int failures = tlcpbus::channelAsNobody(address, port, [](tlcpbus::PipeClient &pipes) {
        return pipes.send("from nobody") && pipes.read(12) == std::string("from nobody\0", 12);
    });
    // 0 means session, Create, pipe ownership and mode, the exchange and Close all passed.
    EXPECT_EQ(failures, 0) << harness_->stderrText();
}

}  // namespace
