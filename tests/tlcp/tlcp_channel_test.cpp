// Channels in process: the software token holds the TLCP files, the test
// server listens on loopback, and the test plays the local client on the
// two pipes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "crypto/pem.h"
#include "crypto/sm2_key_info.h"
#include "skf_test_support.h"
#include "tlcp/tlcp_tool/tlcp_channel.h"
#include "tlcp/tlcp_tool/tlcp_settings.h"
#include "tlcp_test_pki.h"
#include "tlcp_test_server.h"

// The test's own mkfifo, ahead of the C library's: it makes the FIFO as that
// one does and, when armed, replaces the n-th FIFO it makes with a link to
// spoiledFifoTarget() right after making it, as a hostile replacement of the
// entry before the daemon opens it would.
std::atomic<int> &spoiledFifoCountdown() {
    static std::atomic<int> countdown{0};
    return countdown;
}
std::string &spoiledFifoTarget() {
    static std::string target;
    return target;
}

extern "C" int mkfifo(const char *path, mode_t mode) noexcept {
    const int made = mknod(path, S_IFIFO | (mode & 07777), 0);
    if (made == 0 && spoiledFifoCountdown() > 0 && --spoiledFifoCountdown() == 0) {
        unlink(path);
        if (symlink(spoiledFifoTarget().c_str(), path) != 0)
            return -1;
    }
    return made;
}

namespace {

using tlcptest::Bytes;
using tlcptest::RecordQueue;
using tlcptest::ServerLog;
using tlcptest::TlcpTestServer;
using namespace std::chrono_literals;

const tlcptest::TlcpPki &pki() {
    static const auto made = tlcptest::makeTlcpPki();
    return *made;
}

constexpr uid_t kNobody = 65534;

struct Channel {
    int result = -2;
    int id = 0;
    char sendPipe[kTlcpPipeNameSize] = {};
    char recvPipe[kTlcpPipeNameSize] = {};
};

Channel openOn(const char *host, uint32_t port, uid_t owner = getuid()) {
    Channel ch;
    ch.result = openTlcpChannel(host, port, &ch.id, nullptr, ch.sendPipe, ch.recvPipe, owner);
    return ch;
}

Channel open(int port, uid_t owner = getuid()) { return openOn("127.0.0.1", static_cast<uint32_t>(port), owner); }

bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Reads exactly n bytes within the time-out ("" on failure).
std::string readExactly(int fd, size_t n, int timeoutMs = 10000) {
    std::string out;
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return out;
        char buf[4096];
        const ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (got <= 0)
            return out;
        out.append(buf, static_cast<size_t>(got));
    }
    return out;
}

void writeText(int fd, const std::string &text) {
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

std::string recordText(const Bytes &b) { return std::string(b.begin(), b.end()); }

// A session that hands each record to the test and sends what the test
// queues, both through queues.
struct Relay {
    RecordQueue fromClient;
    RecordQueue toClient;
    // Receives a record, queues it, then sends the next queued message
    // (empty: none), until the client ends.
    tlcptest::ServerSession session() {
        return [this](TLS_CONNECT *conn, ServerLog *log) {
            Bytes out;
            if (toClient.pop(&out, 20000) && !out.empty()) {
                size_t n = 0;
                tls_send(conn, out.data(), out.size(), &n);
            }
            while (tlcptest::receiveRecord(conn, log) == 1)
                fromClient.push(log->records.back());
        };
    }
};

class TlcpChannelTest : public skftest::ConnectedToken {
protected:
    void SetUp() override {
        ConnectedToken::SetUp();
        const std::string key = pki().clientKeyPem(kTlcpBuiltInKeyPassword);
        ASSERT_EQ(importFile(1, key), 0);
        ASSERT_EQ(importFile(2, pki().clientCertPem), 0);
        ASSERT_EQ(importFile(3, pki().caPem), 0);
    }
    void TearDown() override {
        for (int slot = 0; slot < kTlcpMaxChannels; ++slot)
            releaseTlcpChannel(slot);
        ConnectedToken::TearDown();
    }
    static int importFile(int type, const std::string &text) {
        return skfImportTLCPFile(type, reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()));
    }
    static TlcpChannel &slotOf(int id) {
        int slot = -1;
        EXPECT_EQ(findTlcpSlotById(id, &slot), 0);
        return tlcpChannels[slot < 0 ? 0 : slot];
    }
};

TEST_F(TlcpChannelTest, DataBothWaysWithTheFramingOfThePipes) {
    Relay relay;
    TlcpTestServer server(pki(), {}, relay.session());
    const Channel ch = open(server.port());
    ASSERT_EQ(ch.result, 0);
    EXPECT_GT(ch.id, 0);
    for (const char *name : {ch.sendPipe, ch.recvPipe}) {
        ASSERT_EQ(std::strlen(name), 15u);
        EXPECT_EQ(std::string(name, 5), "/tmp/");
        for (size_t i = 5; i < 15; ++i)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(name[i]))) << name;
    }
    EXPECT_NE(std::string(ch.sendPipe), std::string(ch.recvPipe));
    // The signing key served the handshake only.
    EXPECT_FALSE(slotOf(ch.id).conn.sign_key.has_private_key);

    // The server's ten bytes come out as eleven: the data and a 0x00.
    relay.toClient.push(Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
    const int readEnd = ::open(ch.sendPipe, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readEnd, 0);
    EXPECT_EQ(readExactly(readEnd, 11), std::string("0123456789\0", 11));

    // The client's chunks go out one record each, up to a NUL byte.
    const int writeEnd = ::open(ch.recvPipe, O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writeEnd, 0);
    writeText(writeEnd, "hello");
    Bytes record;
    ASSERT_TRUE(relay.fromClient.pop(&record));
    EXPECT_EQ(recordText(record), "hello");
    writeText(writeEnd, std::string("abc\0def", 7));
    ASSERT_TRUE(relay.fromClient.pop(&record));
    EXPECT_EQ(recordText(record), "abc");

    // The writer closes and comes back: the same pipe is read on.
    close(writeEnd);
    const int again = ::open(ch.recvPipe, O_WRONLY | O_CLOEXEC);
    ASSERT_GE(again, 0);
    writeText(again, "again");
    ASSERT_TRUE(relay.fromClient.pop(&record));
    EXPECT_EQ(recordText(record), "again");
    EXPECT_EQ(slotOf(ch.id).tlcpStat.load(), TlcpStatConnected);

    closeTlcpChannel(ch.id);
    EXPECT_EQ(slotOf(ch.id).tlcpStat.load(), TlcpStatClosed);
    EXPECT_FALSE(std::filesystem::exists(ch.sendPipe));
    EXPECT_FALSE(std::filesystem::exists(ch.recvPipe));
    close(again);
    close(readEnd);
    ASSERT_TRUE(server.waitConnections(1));
    EXPECT_TRUE(server.logs()[0].handshakeDone);
}

TEST_F(TlcpChannelTest, PipesBelongToTheCallerWithMode0600AndSwappedPathsAreNotUsed) {
    if (getuid() != 0)
        GTEST_SKIP() << "giving the pipes to another user needs root";
    Relay relay;
    TlcpTestServer server(pki(), {}, relay.session());
    const Channel ch = open(server.port(), kNobody);
    ASSERT_EQ(ch.result, 0);
    TlcpChannel &slot = slotOf(ch.id);
    // The daemon's own ends are open already, on the very pipes it gave away.
    for (const auto &[name, fd] : {std::pair{ch.sendPipe, slot.sendPipeId.load()},
                                   std::pair{ch.recvPipe, slot.recvPipeId.load()}}) {
        struct stat st {};
        ASSERT_EQ(lstat(name, &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
        EXPECT_EQ(st.st_uid, kNobody) << name;
        struct stat held {};
        ASSERT_EQ(fstat(fd, &held), 0) << name;
        EXPECT_EQ(held.st_ino, st.st_ino) << name;
    }
    // The client opens both, then swaps both names for links to a file of
    // someone else's: the daemon goes on with the pipes it holds, and never
    // touches what the names now lead to.
    const int writeEnd = ::open(ch.recvPipe, O_WRONLY | O_CLOEXEC);
    const int readEnd = ::open(ch.sendPipe, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writeEnd, 0);
    ASSERT_GE(readEnd, 0);
    testsupport::TempDir dir("tlcp-swap");
    const std::string victim = dir.write("victim", "untouched");
    for (const char *name : {ch.sendPipe, ch.recvPipe}) {
        ASSERT_EQ(unlink(name), 0);
        ASSERT_EQ(symlink(victim.c_str(), name), 0);
    }
    relay.toClient.push(Bytes{'o', 'k'});
    EXPECT_EQ(readExactly(readEnd, 3), std::string("ok\0", 3));
    writeText(writeEnd, "still mine");
    Bytes record;
    ASSERT_TRUE(relay.fromClient.pop(&record));
    EXPECT_EQ(recordText(record), "still mine");
    closeTlcpChannel(ch.id);
    EXPECT_EQ(testsupport::TempDir::read(victim), "untouched");
    // The links are not the channel's pipes: they stay.
    for (const char *name : {ch.sendPipe, ch.recvPipe}) {
        EXPECT_TRUE(std::filesystem::is_symlink(name)) << name;
        unlink(name);
    }
    close(writeEnd);
    close(readEnd);
}

// An entry that is not the FIFO just made when the daemon opens its end (a
// link put in its place): the open refuses it and says why, the channel is
// not set up, and nothing of it is left.
TEST_F(TlcpChannelTest, AnOpenThatFailsSaysWhyAndLeavesNothingBehind) {
    TlcpTestServer server(pki());
    testsupport::TempDir dir("tlcp-spoil");
    const std::string victim = dir.write("victim", "untouched");
    struct Row {
        int pipe;  // 1 the pipe the client writes (made first), 2 the other
        const char *line;
    };
    for (const Row &row : {Row{1, "open file "}, Row{2, "sendData():open file "}}) {
        SCOPED_TRACE(row.line);
        spoiledFifoTarget() = victim;
        spoiledFifoCountdown() = row.pipe;
        testsupport::StderrCapture capture;
        const int firstId = tlcpIdCounter;
        EXPECT_EQ(open(server.port()).result, -1);
        const std::string text = capture.take();
        EXPECT_EQ(spoiledFifoCountdown(), 0);
        const TlcpChannel &slot = tlcpChannels[0];
        EXPECT_EQ(slot.tlcpid, firstId);
        EXPECT_LT(slot.tlcpStat.load(), TlcpStatConnecting);
        const std::string name = row.pipe == 1 ? slot.recvPipeName : slot.sendPipeName;
        EXPECT_NE(text.find(row.line + name + " failed. " + std::strerror(ELOOP) + "\n"), std::string::npos)
            << text;
        for (const char *made : {slot.recvPipeName, slot.sendPipeName}) {
            struct stat st {};
            EXPECT_NE(lstat(made, &st), 0) << made;
        }
        EXPECT_EQ(slot.recvPipeId.load(), -1);
        EXPECT_EQ(slot.sendPipeId.load(), -1);
    }
    EXPECT_EQ(testsupport::TempDir::read(victim), "untouched");
    // The slot serves the next channel.
    const Channel ch = open(server.port());
    EXPECT_EQ(ch.result, 0);
    closeTlcpChannel(ch.id);
}

TEST_F(TlcpChannelTest, SlotsWhoseRelayEndedAreFreeAndTheirOtherRelayIsStoppedOnReuse) {
    // The server ends each connection at once after the handshake.
    TlcpTestServer closing(pki(), {}, [](TLS_CONNECT *conn, ServerLog *) { tls_shutdown(conn); });
    Channel abandoned[kTlcpMaxChannels];
    for (Channel &ch : abandoned) {
        ch = open(closing.port());
        ASSERT_EQ(ch.result, 0);
        // Server to client ends (once a reader comes); client to server
        // still waits on the client's pipe, which the daemon holds open.
        const int readEnd = ::open(ch.sendPipe, O_RDONLY | O_CLOEXEC);
        ASSERT_GE(readEnd, 0);
        TlcpChannel &slot = slotOf(ch.id);
        ASSERT_TRUE(waitFor([&] { return slot.tlcpStat.load() == TlcpStatRelayEnded; }));
        EXPECT_EQ(slot.relaysRunning.load(), 1);
        // The client goes away without closing the channel.
        close(readEnd);
    }
    int free = -1;
    ASSERT_EQ(findFreeTlcpSlot(&free), 0);
    EXPECT_EQ(free, 0);

    // Each slot is taken again: its leftover relay is stopped and its old
    // pipes are removed, and the new channel works.
    TlcpTestServer echo(pki());
    Channel reused[kTlcpMaxChannels];
    for (int i = 0; i < kTlcpMaxChannels; ++i) {
        reused[i] = open(echo.port());
        ASSERT_EQ(reused[i].result, 0);
        TlcpChannel &slot = tlcpChannels[i];
        EXPECT_EQ(slot.tlcpid, reused[i].id);
        EXPECT_EQ(slot.tlcpStat.load(), TlcpStatConnected);
        EXPECT_FALSE(std::filesystem::exists(abandoned[i].sendPipe));
        EXPECT_FALSE(std::filesystem::exists(abandoned[i].recvPipe));
        int unused = -1;
        EXPECT_NE(findTlcpSlotById(abandoned[i].id, &unused), 0);
        const int writeEnd = ::open(reused[i].recvPipe, O_WRONLY | O_CLOEXEC);
        const int echoEnd = ::open(reused[i].sendPipe, O_RDONLY | O_CLOEXEC);
        ASSERT_GE(writeEnd, 0);
        ASSERT_GE(echoEnd, 0);
        writeText(writeEnd, "still works");
        EXPECT_EQ(readExactly(echoEnd, 12), std::string("still works\0", 12));
        close(writeEnd);
        close(echoEnd);
    }

    // Working channels are not taken: the table is full.
    testsupport::StderrCapture capture;
    EXPECT_EQ(open(echo.port()).result, -1);
    EXPECT_NE(capture.take().find("The number of tlcp connections reached the maximum 2\n"), std::string::npos);
    // Closing stops both relays; closing again changes nothing.
    for (int i = 0; i < kTlcpMaxChannels; ++i) {
        closeTlcpChannel(reused[i].id);
        EXPECT_EQ(tlcpChannels[i].relaysRunning.load(), 0);
        EXPECT_EQ(tlcpChannels[i].tlcpStat.load(), TlcpStatClosed);
        closeTlcpChannel(reused[i].id);
        EXPECT_EQ(tlcpChannels[i].tlcpStat.load(), TlcpStatClosed);
    }
}

TEST_F(TlcpChannelTest, AChunkStartingWithNulEndsOnlyTheClientToServerDirection) {
    Relay relay;
    TlcpTestServer server(pki(), {}, relay.session());
    const Channel ch = open(server.port());
    ASSERT_EQ(ch.result, 0);
    TlcpChannel &slot = slotOf(ch.id);
    const int writeEnd = ::open(ch.recvPipe, O_WRONLY | O_CLOEXEC);
    const int readEnd = ::open(ch.sendPipe, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writeEnd, 0);
    ASSERT_GE(readEnd, 0);
    testsupport::StderrCapture capture;
    writeText(writeEnd, std::string("\0late", 5));
    ASSERT_TRUE(waitFor([&] { return slot.tlcpStat.load() == TlcpStatRelayEnded; }));
    EXPECT_NE(capture.take().find("recvData():recv thread: send error\n"), std::string::npos);
    // The server still reaches the client.
    relay.toClient.push(Bytes{'o', 'k'});
    EXPECT_EQ(readExactly(readEnd, 3), std::string("ok\0", 3));
    closeTlcpChannel(ch.id);
    close(writeEnd);
    close(readEnd);
}

TEST_F(TlcpChannelTest, FailuresTakeAnIdAndLeaveTheSlotFree) {
    const int closedPort = [] {
        TlcpTestServer gone(pki());
        return gone.port();
    }();
    const int first = tlcpIdCounter;
    testsupport::StderrCapture capture;
    EXPECT_EQ(open(closedPort).result, -1);
    EXPECT_EQ(openOn("no.such.host.invalid", 443).result, -1);
    EXPECT_EQ(open(70000).result, -1);
    const std::string text = capture.take();
    EXPECT_NE(text.find("tlcp_client: connect error : "), std::string::npos);
    EXPECT_NE(text.find("createTlcpSession: get host by name error\n"), std::string::npos);
    EXPECT_NE(text.find("createTlcpSession: port 70000 out of range\n"), std::string::npos);
    EXPECT_EQ(tlcpIdCounter, first + 3);
    for (const TlcpChannel &slot : tlcpChannels)
        EXPECT_LT(slot.tlcpStat.load(), TlcpStatConnecting);

    // A handshake that fails, then two good channels.
    tlcptest::ServerBehaviour bad;
    bad.badSignature = true;
    TlcpTestServer refusing(pki(), bad);
    EXPECT_EQ(open(refusing.port()).result, -1);
    TlcpTestServer good(pki());
    const Channel a = open(good.port());
    const Channel b = open(good.port());
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(a.id, first + 4);
    EXPECT_EQ(b.id, first + 5);
    closeTlcpChannel(a.id);
    closeTlcpChannel(b.id);
}

TEST_F(TlcpChannelTest, ACaFileWithoutCertificateStopsBeforeTheHandshake) {
    ASSERT_EQ(importFile(3, "no certificate here\n"), 0);
    TlcpTestServer server(pki());
    testsupport::StderrCapture capture;
    EXPECT_EQ(open(server.port()).result, -1);
    EXPECT_NE(capture.take().find("createTlcpSession: parse root ca cert error. ret = 0\n"), std::string::npos);
    ASSERT_TRUE(server.waitConnections(1));
    EXPECT_FALSE(server.logs()[0].handshakeDone);
    EXPECT_TRUE(server.logs()[0].clientClosed);
}

TEST_F(TlcpChannelTest, AWrongKeyPasswordFailsTheSetUp) {
    skftest::ScopedEnv password(kTlcpKeyPasswordEnv, "0000");
    TlcpTestServer server(pki());
    testsupport::StderrCapture capture;
    EXPECT_EQ(open(server.port()).result, -1);
    EXPECT_NE(capture.take().find("createTlcpSession: get sign sm key failed\n"), std::string::npos);
}

// The client key as written, but asking for 8,388,607 PBKDF2 iterations
// (the count's three bytes 01 00 00 become 7F FF FF; nothing else moves).
std::string keyAskingForManyIterations() {
    std::vector<uint8_t> der;
    EXPECT_EQ(pem_read(pki().clientKeyPem(kTlcpBuiltInKeyPassword), "ENCRYPTED PRIVATE KEY", &der), 1);
    const uint8_t count[] = {0x02, 0x03, 0x01, 0x00, 0x00};
    for (size_t i = 0; i + 2 + 16 + sizeof count <= der.size(); ++i) {
        // The salt's OCTET STRING of 16 bytes, then the count.
        if (der[i] == 0x04 && der[i + 1] == 16 && std::memcmp(&der[i + 18], count, sizeof count) == 0) {
            der[i + 20] = 0x7F;
            der[i + 21] = 0xFF;
            der[i + 22] = 0xFF;
            return pem_write("ENCRYPTED PRIVATE KEY", der.data(), der.size());
        }
    }
    ADD_FAILURE() << "no iteration count in the key file";
    return {};
}

TEST_F(TlcpChannelTest, AKeyFileAskingForTooManyIterationsIsRefusedBeforeAnyDerivation) {
    const std::string key = keyAskingForManyIterations();
    uint32_t iterations = 0;
    ASSERT_EQ(sm2_private_key_info_encrypted_iterations(key, &iterations), 1);
    ASSERT_EQ(iterations, 8388607u);
    ASSERT_EQ(importFile(1, key), 0);
    TlcpTestServer server(pki());
    testsupport::StderrCapture capture;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(open(server.port()).result, -1);
    // Deriving the key would take seconds of this thread.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    const std::string text = capture.take();
    EXPECT_NE(text.find("createTlcpSession: sign key file asks for 8388607 key derivation iterations, more than 65536\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("createTlcpSession: get sign sm key failed\n"), std::string::npos);
    for (const TlcpChannel &slot : tlcpChannels)
        EXPECT_LT(slot.tlcpStat.load(), TlcpStatConnecting);
}

TEST_F(TlcpChannelTest, ASilentServerIsGivenUpAfterTheTimeOut) {
    skftest::ScopedEnv timeout(kTlcpTimeoutEnv, "1");
    // Listens, never answers.
    const int listener = [] {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        listen(s, 4);
        getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len);
        return s;
    }();
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    const auto start = std::chrono::steady_clock::now();
    testsupport::StderrCapture capture;
    EXPECT_EQ(open(ntohs(addr.sin_port)).result, -1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 5s);
    EXPECT_GE(took, 900ms);
    EXPECT_NE(capture.take().find("createTlcpSession: handshake timed out\n"), std::string::npos);
    close(listener);
}

TEST(TlcpChannelTable, FindSlotsAndCloseAnUnknownId) {
    testsupport::StderrCapture capture;
    closeTlcpChannel(987654);
    closeTlcpChannel(0);
    const std::string text = capture.take();
    EXPECT_NE(text.find("Close func: Not found the tlcpid 987654\n"), std::string::npos);
    EXPECT_NE(text.find("Close func: Not found the tlcpid 0\n"), std::string::npos);
    int slot = -1;
    EXPECT_EQ(findFreeTlcpSlot(&slot), 0);
    EXPECT_EQ(slot, 0);
    char name[kTlcpMaxRandomString + 1] = {};
    randomAlnumString(name, kTlcpMaxRandomString);
    EXPECT_EQ(std::strlen(name), kTlcpMaxRandomString);
    for (char c : std::string(name))
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
}

}  // namespace
