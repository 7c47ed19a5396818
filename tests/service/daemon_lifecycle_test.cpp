// Start-up, device arrival and removal, and the module status they drive.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "daemon_test_util.h"
#include "unusable_reference.h"

namespace {

using namespace daemontest;
using bustest::kModuleInterface;
using bustest::kModulePath;

// Arrival line of the first device, compared whole and by count, so any change to how the daemon
// prints an arrival event fails several tests here.
constexpr const char *kInsertedLine = "event! dev:ES3000GM VCR 1\xEF\xBC\x8C state:1\n";
// Printed once at the start of each arrival's self-test; a token that fails to load never prints
// it.
constexpr const char *kSelfTestStart = "ydrStatus = YdrSelftest(0), self test start.\n";
constexpr const char *kWorkLine = "ydrStatus = YdrWork(3), self test pass and has been initialized.\n";

TEST(DaemonLifecycleTest, FollowsAnUninitialisedTokenInAndOut) {
    CorvaneHarness::Options options;
    options.prepareToken = bustest::provisionedToken(TokenSetup::PreInitialised);
    CorvaneHarness harness(options);
    ASSERT_TRUE(harness.ready()) << harness.stderrText();
    ASSERT_EQ(bustest::provisioningResult(), 0);
    EXPECT_TRUE(harness.waitStdout("ydr service start.\n"));

    // 99 is not a status the daemon uses, so a getState that succeeds without writing its output
    // still fails the check against 1.
    uint32_t state = 99;
    ASSERT_TRUE(harness.mainClient().getState(&state).ok());
    // Before any token arrives the module reports status 1.
    EXPECT_EQ(state, 1u);

    // The pre-initialised token passes its self-test but stops at status 2 rather than 3.
    ASSERT_EQ(harness.insertToken(), 0);
    ASSERT_TRUE(harness.waitState(2)) << harness.stdoutText() << harness.stderrText();
    // Each line must appear exactly once: a repeated arrival event or a second self-test run would
    // raise its count to 2.
    EXPECT_EQ(harness.stdoutCount(kInsertedLine), 1);
    EXPECT_EQ(harness.stdoutCount(kSelfTestStart), 1);
    EXPECT_EQ(harness.stdoutCount("ydrStatus = YdrInit(2), only provides limited functionality.\n"), 1);
    EXPECT_EQ(harness.auditCount("[YDR:STATE] ydr device need init, ydr state: YdrInit(2).\n"), 1);

    // A session open while the token goes away is closed with it.
    const auto open = harness.mainClient().open();
    ASSERT_TRUE(open.call.ok()) << open.call.errorMessage;

    // With no other token present, removal takes the status back to 1 and prints the "no device
    // find" line on standard error, unlike the two-token test below.
    ASSERT_EQ(harness.removeToken(), 0);
    ASSERT_TRUE(harness.waitState(1));
    EXPECT_TRUE(harness.waitStderr("ydrStatus = YdrError(1), no device find. waiting for connect devices...\n"));
    EXPECT_TRUE(harness.waitAudit("[YDR:STATE] ydr no device find, ydr state: YdrError(1).\n"));
    // The session opened before the removal is both audited as closed and freed under the same
    // session id.
    EXPECT_TRUE(harness.waitAudit("[YDR:SESSION] close session, session id " + std::to_string(open.sid) + ".\n"));
    EXPECT_TRUE(harness.waitStdout("[SESSION] freeSession: sid=" + std::to_string(open.sid) + "\n"));
    EXPECT_TRUE(harness.daemon().running());
}

TEST(DaemonLifecycleTest, RemovingTheTokenInUseOfTwoEndsTheSessionsAndStopsTheModule) {
    CorvaneHarness::Options options;
    // The provisioned setup runs first, then a second soft device is created; the ctl result is
    // not checked here.
    options.prepareToken = [](testsupport::SoftTokenEnv &token) {
        bustest::provisionedToken(TokenSetup::Initialised)(token);
        token.ctl({"create", kSecondDevice});
    };
    CorvaneHarness harness(options);
    ASSERT_TRUE(harness.ready()) << harness.stderrText();
    ASSERT_EQ(bustest::provisioningResult(), 0);
    ASSERT_EQ(harness.insertToken(), 0);
    ASSERT_TRUE(harness.waitState(3)) << harness.stdoutText() << harness.stderrText();
    ASSERT_EQ(harness.insertToken(kSecondDevice), 0);
    // The second device's own arrival line; the status check after it shows that the second
    // arrival leaves the module at 3.
    ASSERT_TRUE(harness.waitStdout("event! dev:ES3000GM VCR 2\xEF\xBC\x8C state:1\n")) << harness.stdoutText();
    ASSERT_TRUE(harness.waitState(3));
    const auto open = harness.mainClient().open();
    ASSERT_TRUE(open.call.ok()) << open.call.errorMessage;

    // The token in use goes; the other one stays.
    ASSERT_EQ(harness.removeToken(), 0);
    // The status falls to 1 even though the second token stays plugged in, because the token in
    // use is the one that left.
    ASSERT_TRUE(harness.waitState(1)) << harness.stdoutText();
    EXPECT_EQ(harness.stdoutCount("event! dev:ES3000GM VCR 1\xEF\xBC\x8C state:2\n"), 1);
    EXPECT_TRUE(harness.waitAudit("[YDR:SESSION] close session, session id " + std::to_string(open.sid) + ".\n"));
    // A token is still there: no "no device find" line or record.
    EXPECT_EQ(harness.stderrText().find("no device find"), std::string::npos);
    EXPECT_EQ(harness.auditCount("no device find"), 0);
    // Open is refused with 4 once the token in use is gone, while the other token is still
    // present.
    expectError(harness.mainClient().open().call, 4, "Open after the removal");
}

TEST(DaemonLifecycleTest, AnInitialisedTokenMakesTheModuleWork) {
    CorvaneHarness::Options options;
    options.prepareToken = bustest::provisionedToken(TokenSetup::Initialised);
    CorvaneHarness harness(options);
    ASSERT_TRUE(harness.ready()) << harness.stderrText();
    ASSERT_EQ(bustest::provisioningResult(), 0);
    uint32_t state = 99;
    ASSERT_TRUE(harness.mainClient().getState(&state).ok());
    EXPECT_EQ(state, 1u);

    ASSERT_EQ(harness.insertToken(), 0);
    ASSERT_TRUE(harness.waitState(3)) << harness.stdoutText() << harness.stderrText();
    // An initialised token prints the self-test start line and then the pass line, each exactly
    // once.
    EXPECT_EQ(harness.stdoutCount(kSelfTestStart), 1);
    EXPECT_EQ(harness.stdoutCount(kWorkLine), 1);
    EXPECT_EQ(harness.auditCount("[YDR:STATE] ydr self test pass and has been initialized, ydr state: YdrWork(3).\n"),
              1);
    // At least one such record, since the device state may be read more than once during arrival.
    EXPECT_GE(harness.auditCount("[YDR:INFO] get device state success\n"), 1);
}

TEST(DaemonLifecycleTest, AFactoryFreshTokenCannotBeLoaded) {
    // No containers yet: the connection stops after the application.
    CorvaneHarness harness;
    ASSERT_TRUE(harness.ready()) << harness.stderrText();
    ASSERT_EQ(harness.insertToken(), 0);
    ASSERT_TRUE(harness.waitAudit("[YDR:STATE] ydr device load fail, ydr state: YdrError(1).\n"))
        << harness.stdoutText() << harness.auditText();
    EXPECT_TRUE(harness.waitStderr("ydrStatus = YdrError(1), sdkload() init skf failed: "));
    // A count of zero shows the failure comes before the self-test, unlike the unusable-reference
    // test below.
    EXPECT_EQ(harness.stdoutCount(kSelfTestStart), 0);
    uint32_t state = 99;
    ASSERT_TRUE(harness.mainClient().getState(&state).ok());
    EXPECT_EQ(state, 1u);
}

// A copy of the daemon whose integrity reference is of no use: the
// self-test's last step fails at once, whatever is at the reference's path
// (a FIFO no one writes to included), and standard error says why. The
// daemon keeps answering and stops when asked to.
TEST(DaemonLifecycleTest, AFailedSelfTestLeavesTheModuleInErrorAndSaysWhy) {
    // Each unusable reference gets its own temporary program directory and daemon, so no case sees
    // files left by the one before.
    for (const testsupport::UnusableReference &reference : testsupport::unusableReferences()) {
        SCOPED_TRACE(reference.what);
        testsupport::TempDir programDir("corvane-program");
        const std::string program = programDir.file("qiv-corvane");
        // The daemon runs from a copy so the reference at the copy's path plus ".sm3" can be
        // spoiled without touching the real program's files.
        std::filesystem::copy_file(bustest::daemonPath(), program);
        ASSERT_NO_FATAL_FAILURE(reference.make(program + ".sm3"));
        CorvaneHarness::Options options;
        options.daemonPath = program;
        options.prepareToken = bustest::provisionedToken(TokenSetup::Initialised);
        CorvaneHarness harness(options);
        ASSERT_TRUE(harness.ready()) << harness.stderrText();
        ASSERT_EQ(harness.insertToken(), 0);
        // Waits up to 20 seconds for status 1, longer than the other waits in this file.
        ASSERT_TRUE(harness.waitState(1, std::chrono::seconds(20))) << harness.stdoutText() << harness.stderrText();
        EXPECT_TRUE(harness.waitStdout("ydrStatus = YdrError(1), self test fail.\n")) << harness.stdoutText();
        EXPECT_EQ(harness.stdoutCount(kSelfTestStart), 1);
        // The failed self-test is audited with return code 57353 along with the resulting status.
        EXPECT_TRUE(
            harness.waitAudit("[YDR:STATE] ydr self test fail, self test ret:57353, ydr state: YdrError(1).\n"));
        // The expected standard error line is built from the reference case and the resolved path
        // of the copied program.
        const std::string canonical = std::filesystem::canonical(program).string();
        EXPECT_TRUE(harness.waitStderr(testsupport::integrityFailureLine(reference, canonical)))
            << harness.stderrText();

        uint32_t state = 99;
        ASSERT_TRUE(harness.mainClient().getState(&state).ok());
        EXPECT_EQ(state, 1u);
        // In status 1 Open is refused with 4, but getState still answers.
        expectError(harness.mainClient().open().call, 4, "Open");
        // A daemon left in YdrError still stops with exit status 0 within ten seconds when asked.
        EXPECT_EQ(harness.daemon().stop(std::chrono::seconds(10)), 0) << harness.stderrText();
    }
}

TEST(DaemonLifecycleTest, CallsDuringTheSelfTestAreRefusedWithStatusZero) {
    CorvaneHarness::Options options;
    options.prepareToken = bustest::provisionedToken(TokenSetup::Initialised);
    CorvaneHarness harness(options);
    ASSERT_TRUE(harness.ready()) << harness.stderrText();
    // With the gate closed the token's self-test cannot finish, so the module stays in status 0
    // while the calls below are made.
    harness.closeTokenGate();
    ASSERT_EQ(harness.insertToken(), 0);
    ASSERT_TRUE(harness.waitState(0)) << harness.stdoutText();

    auto &client = harness.mainClient();
    struct Gated {
        const char *member;
        const char *signature;
        int code;
    };
    // The three methods without arguments all answer 4 in status 0.
    for (const Gated &g : {Gated{"GetInfo", "", 4}, Gated{"CheckIntegrity", "", 4}, Gated{"ListDevice", "", 4}}) {
        expectError(client.call(kModulePath, kModuleInterface, g.member, g.signature), g.code, g.member);
    }
    // GetPINInfo answers 8, not 4, in status 0.
    expectError(client.call(kModulePath, kModuleInterface, "GetPINInfo", "u", 1u), 8, "GetPINInfo");
    expectError(client.call(kModulePath, kModuleInterface, "SetDefaultDevice", "s", "ES3000GM VCR 1"), 4,
                "SetDefaultDevice");
    expectError(client.open().call, 4, "Open");
    expectError(client.close(1), 4, "Close");
    expectError(client.verifyPin(1, 1, "00").call, 4, "VerifyPIN");
    // One audit record per refused call: three in the loop, plus GetPINInfo, SetDefaultDevice,
    // Open, Close and VerifyPIN, makes 8.
    EXPECT_EQ(harness.auditCount("[YDR:AUTH] ydr unavailable, status:0\n"), 8);
    uint32_t state = 99;
    ASSERT_TRUE(client.getState(&state).ok());
    EXPECT_EQ(state, 0u);

    // Opening the gate lets the held self-test finish, and the module reaches YdrWork.
    harness.openTokenGate();
    EXPECT_TRUE(harness.waitState(3));
}

TEST(DaemonLifecycleTest, AnAuditLogThatCannotBeOpenedStopsTheDaemon) {
    CorvaneHarness::Options options;
    // The daemon is expected to exit during start-up, so the harness does not wait for it to
    // become ready.
    options.waitReady = false;
    // Makes the audit log fail to open with errno 13, which standard error then reports as
    // "Permission denied".
    options.extraEnv["CORVANE_AUDIT_OPEN_ERRNO"] = "13";
    CorvaneHarness harness(options);
    const int status = harness.daemon().waitExit(std::chrono::seconds(20));
    EXPECT_TRUE(status == 0 || status == 3) << status;
    EXPECT_NE(harness.stderrText().find("init audit failed: Permission denied\n"), std::string::npos);
    // Audit set-up comes before the start line, so that line is never printed.
    EXPECT_EQ(harness.stdoutText().find("ydr service start."), std::string::npos);
}

TEST(DaemonLifecycleTest, ABusThatCannotBeReachedEndsTheDaemonWithTheError) {
    CorvaneHarness::Options options;
    options.waitReady = false;
    options.extraEnv["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=/nonexistent/corvane-test/bus.sock";
    CorvaneHarness harness(options);
    const int status = harness.daemon().waitExit(std::chrono::seconds(20));
    // A negative errno returned as the exit code reaches the parent modulo 256: -2, for example,
    // arrives as 254, inside the range 129 to 255.
    EXPECT_GT(status, 128);  // a negative errno as exit status
    EXPECT_LT(status, 256);
    // The start line is printed before the bus connection is tried.
    EXPECT_TRUE(harness.waitStdout("ydr service start.\n"));
    EXPECT_NE(harness.stderrText().find("init dbus daemon failed: "), std::string::npos);
}

}  // namespace

namespace {

// Standard output into a pipe whose reader goes away: the status lines that
// follow fail to be written, and the daemon goes on serving.
TEST(DaemonLifecycleTest, AClosedOutputPipeDoesNotEndTheDaemon) {
    testsupport::TempDir dir("corvane-pipe");
    const std::string fifo = dir.file("stdout.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader is opened without blocking and before the daemon starts, because opening a FIFO
    // to write blocks or fails while no reader has it open.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    CorvaneHarness::Options options;
    options.stdoutPath = fifo;
    options.prepareToken = bustest::provisionedToken(TokenSetup::Initialised);
    CorvaneHarness harness(options);
    ASSERT_TRUE(harness.ready()) << harness.stderrText();
    std::string seen;
    // A read with no data waiting returns -1 or 0; only a positive count adds bytes to seen.
    ASSERT_TRUE(bustest::waitUntil(
        [&] {
            char buffer[256];
            const ssize_t n = read(reader, buffer, sizeof buffer);
            if (n > 0)
                seen.append(buffer, static_cast<std::size_t>(n));
            return seen.find("ydr service start.\n") != std::string::npos;
        },
        std::chrono::seconds(10)));
    // Closing the only reader leaves the daemon writing into a pipe with no reader, so its later
    // status lines fail to be written.
    close(reader);

    // Arrival, self-test and a session all print status lines.
    ASSERT_EQ(harness.insertToken(), 0);
    EXPECT_TRUE(harness.waitState(3)) << harness.stderrText();
    auto &client = harness.mainClient();
    const auto session = client.open();
    EXPECT_TRUE(session.call.ok()) << session.call.errorMessage;
    EXPECT_TRUE(client.close(session.sid).ok());
    // The daemon is still running and answers getState with status 3 after those failed writes.
    EXPECT_TRUE(harness.daemon().running());
    uint32_t state = 99;
    ASSERT_TRUE(client.getState(&state).ok());
    EXPECT_EQ(state, 3u);
}

}  // namespace
