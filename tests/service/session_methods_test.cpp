// Sessions: ownership, limits, idle time-outs and PIN verification.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <thread>

#include "daemon_test_util.h"
#include "process_identity.h"

namespace {

using namespace daemontest;
using bustest::BusClient;
using bustest::kTestAdminPin;
using bustest::kTestUserPin;
using bustest::pinDigest;

constexpr uint32_t kPinRefused = 0x2000;
constexpr uint32_t kMaxRetries = 10;

// Calls `member` of the Session object from another process (its own
// connection) and answers the error code (0 for a reply).
int callFromOtherProcess(const std::string &address, const char *member, uint32_t sid) {
    return bustest::runInChildProcess([&] {
        BusClient other(address);
        bustest::CallResult result =
            std::string(member) == "Close" ? other.close(sid) : other.verifyPin(sid, 1, std::string(64, '0')).call;
        return result.ok() ? 0 : result.code();
    });
}

// A one-byte message with room for one descriptor.
struct DescriptorMessage {
    DescriptorMessage() {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    DescriptorMessage(const DescriptorMessage &) = delete;
    DescriptorMessage &operator=(const DescriptorMessage &) = delete;

    char byte = 'f';
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
};

// Sends descriptor `fd` over the Unix socket `channel`; false on failure.
bool sendDescriptor(int channel, int fd) {
    DescriptorMessage sent;
    cmsghdr *header = CMSG_FIRSTHDR(&sent.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    return ::sendmsg(channel, &sent.message, 0) == 1;
}

// The descriptor sent over `channel`; -1 when none came.
int receiveDescriptor(int channel) {
    DescriptorMessage received;
    if (::recvmsg(channel, &received.message, MSG_CMSG_CLOEXEC) != 1)
        return -1;
    const cmsghdr *header = CMSG_FIRSTHDR(&received.message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS || header->cmsg_len != CMSG_LEN(sizeof(int)))
        return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
    return fd;
}

// A bus connection whose socket another process connected (the bus knows
// the connection by that process) and which this process goes on using
// after that process has ended: Open binds the session to the identity its
// later calls are checked against, the connecting process's, taken at the
// connection's first call while that process still ran.
TEST(SessionMethodsTest, ASessionOfAnInheritedConnectionServesItsCalls) {
    auto harness = startWithToken(TokenSetup::PreInitialised, 2);
    const std::string socketPath = harness->dir().file("bus.sock");
    int channel[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel), 0);
    bustest::ForkedChild connector;
    ASSERT_TRUE(connector.start([&] {
        ::close(channel[0]);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
            !sendDescriptor(channel[1], fd))
            return 1;
        // Runs until the test lets it end.
        char byte = 0;
        while (::read(channel[1], &byte, 1) > 0) {
        }
        return 0;
    }));
    ::close(channel[1]);
    const int fd = receiveDescriptor(channel[0]);
    ASSERT_GE(fd, 0);
    sd_bus *raw = nullptr;
    ASSERT_GE(sd_bus_new(&raw), 0);
    bustest::BusPtr bus(raw);
    ASSERT_GE(sd_bus_set_fd(raw, fd, fd), 0);
    ASSERT_GE(sd_bus_set_bus_client(raw, 1), 0);
    ASSERT_GE(sd_bus_start(raw), 0);
    BusClient client(std::move(bus));

    // The daemon learns who is behind the connection at its first call.
    expectError(client.close(4242), 9, "Close of an unknown session");
    ::close(channel[0]);
    ASSERT_EQ(connector.wait(std::chrono::seconds(10)), 0);
    ASSERT_FALSE(processStartTime(connector.pid()).has_value());

    const auto session = client.open();
    ASSERT_TRUE(session.call.ok()) << session.call.errorMessage;
    // PIN type 2 verifies nothing and costs no retry.
    const auto call = client.verifyPin(session.sid, 2, "");
    EXPECT_TRUE(call.call.ok()) << call.call.errorMessage;
    EXPECT_TRUE(client.close(session.sid).ok());
}

TEST(SessionMethodsTest, SessionsBelongToTheirProcess) {
    auto harness = startWithToken(TokenSetup::Initialised, 3);
    auto &client = harness->mainClient();

    const auto first = client.open();
    ASSERT_TRUE(first.call.ok()) << first.call.errorMessage;
    EXPECT_EQ(first.sid, 1u);
    EXPECT_EQ(first.token.size(), 8u);
    EXPECT_EQ(harness->stdoutCount("[SESSION] open session: sid=1\n"), 1);
    EXPECT_EQ(harness->auditCount("[YDR:SESSION] open session success, session id:1\n"), 1);

    // At most one session.
    expectError(client.open().call, 1, "second Open");
    EXPECT_TRUE(harness->waitStdout("open session fail: -4097\n"));
    EXPECT_EQ(harness->auditCount("[YDR:SESSION] open session fail, session max number limit(1)\n"), 1);

    // Another process may not use or close it.
    EXPECT_EQ(callFromOtherProcess(harness->busAddress(), "Close", first.sid), 9);
    EXPECT_EQ(callFromOtherProcess(harness->busAddress(), "VerifyPIN", first.sid), 9);
    EXPECT_EQ(harness->auditCount("[YDR:AUTH] session pid check fail\n"), 2);

    // An unknown session id is refused by the ownership check.
    expectError(client.verifyPin(999, 1, pinDigest(first.token, kTestUserPin)).call, 9, "unknown sid");
    EXPECT_TRUE(harness->waitStdout("[SESSION] can't find seesion id: 999\n"));

    // The owner still can, and closing ends the session.
    const auto verified = client.verifyPinWith(first.sid, 1, first.token, kTestUserPin);
    ASSERT_TRUE(verified.call.ok());
    EXPECT_EQ(verified.result, 0u);
    ASSERT_TRUE(client.close(first.sid).ok());
    EXPECT_TRUE(harness->waitAudit("[YDR:SESSION] close session, session id 1.\n"));
    expectError(client.verifyPinWith(first.sid, 1, first.token, kTestUserPin).call, 9, "VerifyPIN after Close");
    expectError(client.close(first.sid), 9, "Close after Close");

    // Ids are not reused.
    const auto second = client.open();
    ASSERT_TRUE(second.call.ok());
    EXPECT_EQ(second.sid, 2u);
}

// The only session slot held by a process that has ended is freed for the
// next Open, instead of blocking Open until its idle time-out.
TEST(SessionMethodsTest, ASessionOfAnEndedProcessMakesRoomForTheNext) {
    auto harness = startWithToken(TokenSetup::Initialised, 3);
    const std::string address = harness->busAddress();
    const int orphan = bustest::runInChildProcess([&] {
        BusClient other(address);
        const auto session = other.open();
        return session.call.ok() ? static_cast<int>(session.sid) : -1;
    });
    ASSERT_GT(orphan, 0);
    const auto mine = harness->mainClient().open();
    ASSERT_TRUE(mine.call.ok()) << mine.call.errorMessage;
    EXPECT_TRUE(harness->waitStdout("[SESSION] freeSession: sid=" + std::to_string(orphan) + "\n"));
    // The ended process's session id is nobody's now.
    expectError(harness->mainClient().close(static_cast<uint32_t>(orphan)), 9, "Close of the freed session");
}

TEST(SessionMethodsTest, IdleSessionsTimeOutAndCallsKeepThemAlive) {
    CorvaneHarness::Options options;
    options.sessionTimeoutSeconds = 2;
    auto harness = startWithToken(TokenSetup::PreInitialised, 2, options);
    auto &client = harness->mainClient();

    // Kept busy for longer than the time-out (PIN type 2 costs no retry).
    const auto busy = client.open();
    ASSERT_TRUE(busy.call.ok());
    for (int i = 0; i < 8; ++i) {
        const auto call = client.verifyPin(busy.sid, 2, "");
        ASSERT_TRUE(call.call.ok()) << "call " << i << ": " << call.call.errorMessage;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // Left alone, it expires.
    EXPECT_TRUE(harness->waitAudit("[YDR:SESSION] close session, session id " + std::to_string(busy.sid) + ".\n", 1,
                                   std::chrono::seconds(10)));
    EXPECT_TRUE(harness->waitStdout("[SESSION] freeSession: sid=" + std::to_string(busy.sid) + "\n"));
    expectError(client.verifyPinWith(busy.sid, 1, busy.token, kTestUserPin).call, 9, "expired session");
    EXPECT_TRUE(harness->waitStdout("[SESSION] can't find seesion id: " + std::to_string(busy.sid) + "\n"));
    // The slot is free again.
    EXPECT_TRUE(client.open().call.ok());
}

TEST(SessionMethodsTest, CallsFromAnotherProcessDoNotKeepASessionAlive) {
    CorvaneHarness::Options options;
    options.sessionTimeoutSeconds = 2;
    auto harness = startWithToken(TokenSetup::PreInitialised, 2, options);
    const auto session = harness->mainClient().open();
    ASSERT_TRUE(session.call.ok());
    const std::string closed = "[YDR:SESSION] close session, session id " + std::to_string(session.sid) + ".\n";

    // Foreign calls for 2.5 times the time-out: each is refused, none re-arms
    // the owner's timer, so the session expires while they go on.
    const int refusals = bustest::runInChildProcess([&] {
        BusClient other(harness->busAddress());
        int refused = 0;
        for (int i = 0; i < 10; ++i) {
            if (other.verifyPin(session.sid, 2, "").call.code() == 9) {
                ++refused;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return refused;
    });
    EXPECT_EQ(refusals, 10);
    EXPECT_EQ(harness->auditCount(closed), 1) << harness->auditText();
    EXPECT_GE(harness->auditCount("[YDR:AUTH] session pid check fail\n"), 1);
}

TEST(SessionMethodsTest, VerifyPinChecksTheDigestAndCountsEveryMiss) {
    auto harness = startWithToken(TokenSetup::Initialised, 3);
    auto &client = harness->mainClient();
    const auto session = client.open();
    ASSERT_TRUE(session.call.ok());

    const auto admin = client.verifyPinWith(session.sid, 0, session.token, kTestAdminPin);
    ASSERT_TRUE(admin.call.ok());
    EXPECT_EQ(admin.result, 0u);
    EXPECT_EQ(admin.retries, kMaxRetries);
    EXPECT_TRUE(harness->waitAudit("[YDR:PIN] verify PIN success, role type: 1, retry num:10\n"));

    const std::string right = pinDigest(session.token, kTestAdminPin);
    std::string upper = right;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    struct Miss {
        std::string digest;
        uint32_t retriesLeft;
    };
    for (const Miss &miss : {Miss{upper, 9}, Miss{right + "\n", 8}, Miss{pinDigest(session.token, "00000000"), 7}}) {
        const auto r = client.verifyPin(session.sid, 0, miss.digest);
        ASSERT_TRUE(r.call.ok());
        EXPECT_EQ(r.result, kPinRefused);
        EXPECT_EQ(r.retries, miss.retriesLeft);
        EXPECT_TRUE(harness->waitStdout("Retry count is: " + std::to_string(miss.retriesLeft) + " \n"));
    }
    EXPECT_EQ(harness->auditCount("[YDR:PIN] verify PIN fail, role type: 1, retry num:7\n"), 1);

    // PIN type 2 presents nothing to the token.
    const auto other = client.verifyPin(session.sid, 2, right);
    ASSERT_TRUE(other.call.ok());
    EXPECT_EQ(other.retries, 0u);
    EXPECT_EQ(other.result, kPinRefused);
    EXPECT_TRUE(harness->waitAudit("[YDR:PIN] verify PIN fail, role type: 0, retry num:0\n"));
    const auto next = client.verifyPin(session.sid, 0, upper);
    ASSERT_TRUE(next.call.ok());
    EXPECT_EQ(next.retries, 6u);

    // The right digest still works and restores the count.
    const auto again = client.verifyPinWith(session.sid, 0, session.token, kTestAdminPin);
    ASSERT_TRUE(again.call.ok());
    EXPECT_EQ(again.result, 0u);
    EXPECT_EQ(again.retries, kMaxRetries);
}

TEST(SessionMethodsTest, MissesRunOutTheRetriesAndTheTokenLocksThePin) {
    auto harness = startWithToken(TokenSetup::Initialised, 3);
    auto &client = harness->mainClient();
    const auto session = client.open();
    ASSERT_TRUE(session.call.ok());
    const std::string wrong = pinDigest(session.token, "99999999");
    for (uint32_t left = kMaxRetries; left-- > 0;) {
        const auto r = client.verifyPin(session.sid, 1, wrong);
        ASSERT_TRUE(r.call.ok());
        EXPECT_EQ(r.result, kPinRefused);
        EXPECT_EQ(r.retries, left);
    }
    // Locked: even the right digest is refused by the token now.
    const auto locked = client.verifyPinWith(session.sid, 1, session.token, kTestUserPin);
    ASSERT_TRUE(locked.call.ok());
    EXPECT_EQ(locked.result, kPinRefused);
    EXPECT_EQ(locked.retries, 0u);
    EXPECT_TRUE(harness->waitAudit("[YDR:PIN] verify PIN fail, role type: 2, retry num:0\n"));

    const auto info = client.call(bustest::kModulePath, bustest::kModuleInterface, "GetPINInfo", "u", 1u);
    ASSERT_TRUE(info.ok());
    uint32_t constant = 0, maxRetries = 0, remaining = 99;
    int isDefault = 1;
    ASSERT_GE(sd_bus_message_read(info.reply.get(), "uuub", &constant, &maxRetries, &remaining, &isDefault), 0);
    EXPECT_EQ(constant, 8u);
    EXPECT_EQ(maxRetries, kMaxRetries);
    EXPECT_EQ(remaining, 0u);
}

}  // namespace
