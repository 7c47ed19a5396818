// scripts/example-client.py against the real daemon on a private bus: one
// process opens a session, verifies a PIN by challenge and response, does
// its command's task (sign, encrypt, a TLCP echo against the GmSSL peer's
// server) and closes the session; refusals come back as the daemon's error
// numbers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "corvane_harness.h"
#include "gmssl_peer.h"
#include "tlcp_bus_client.h"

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
    run.exitStatus = client.waitExit(std::chrono::seconds(60));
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

struct CommandCase {
    const char *what;
    std::vector<std::string> options;
    std::vector<std::string> outputLines;
    std::vector<std::string> auditRecords;
};

TEST(ExampleClientTest, SignsAndEncryptsWithTheSessionsKeys) {
    auto harness = startDaemon(true, 3);
    const std::string adminPin = std::string("--pin=") + bustest::kTestAdminPin;
    // Each signature is checked by SM2Verify and by openssl as a signature
    // of the message; each ciphertext by openssl under the unwrapped key
    // and by decryption in the token.
    const CommandCase cases[] = {
        {"sign with the user container's key",
         {"sign", "--message=signed by the user"},
         {"ExportPublicKey: signing key, 178 characters of PEM\n", "SM2Verify: signature valid\n",
          "openssl dgst -sm3 -verify: signature of the message valid\n"},
         {"[YDR:CRYPTOGRAPHIC] sm2 sign success\n", "[YDR:CRYPTOGRAPHIC] sm2 sign verify success\n"}},
        {"sign with the administrator container's key",
         {"sign", "--pin-type=0", adminPin},
         {"SM2Verify: signature valid\n", "openssl dgst -sm3 -verify: signature of the message valid\n"},
         {"[YDR:CRYPTOGRAPHIC] sm2 sign success\n", "[YDR:CRYPTOGRAPHIC] sm2 sign verify success\n"}},
        {"encrypt one block and more",
         {"encrypt", "--message=" + std::string(40, 'm')},
         {"openssl pkeyutl -decrypt: session key of 16 bytes unwrapped\n",
          "Encrypt: 40 bytes of plaintext, 48 bytes of ciphertext ",
          "openssl enc -d -sm4-cbc: ciphertext decrypts to the plaintext\n",
          "Decrypt: 40 bytes, equal to the plaintext\n"},
         {"[YDR:SSP] export session key success\n", "[YDR:CRYPTOGRAPHIC] encrypt final success\n",
          "[YDR:CRYPTOGRAPHIC] decrypt final success\n"}},
        {"encrypt a whole block",
         {"encrypt", "--pin-type=0", adminPin, "--message=" + std::string(16, 'b')},
         {"Encrypt: 16 bytes of plaintext, 32 bytes of ciphertext ", "Decrypt: 16 bytes, equal to the plaintext\n"},
         {"[YDR:SSP] export session key success\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string audit = harness->auditText();
        const ClientRun run = runClient(*harness, c.options);
        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err << harness->stdoutText();
        for (const std::string &line : c.outputLines)
            EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out << run.err;
        const std::string added = harness->auditText().substr(audit.size());
        for (const std::string &record : c.auditRecords)
            EXPECT_NE(added.find(record), std::string::npos) << record << "\n" << added;
        EXPECT_NE(run.out.find("closed\n"), std::string::npos) << run.out;
    }
}

TEST(ExampleClientTest, EchoesALineThroughATlcpChannelToThePeersServer) {
    const testsupport::GmsslPeer peer;
    if (!peer.available())
        GTEST_SKIP() << "no GmSSL peer";
    testsupport::TempDir dir("example-client-tlcp");
    std::string log;
    ASSERT_EQ(peer.makePki(dir.file("pki"), &log), 0) << log;
    // The peer's client credentials on the token, as "ydr-init tlcp" loads
    // them; the daemon decrypts the key with the peer's password.
    auto harness = tlcpbus::startWithPeerTlcpFiles(dir.file("pki"));
    ASSERT_NE(harness, nullptr);

    const std::string serverLog = dir.file("server.log");
    testsupport::GmsslTlcpServer server(peer, dir.file("pki"), serverLog, true);
    const int probe = server.connect();  // served and dropped: the server listens
    ASSERT_GE(probe, 0) << testsupport::TempDir::read(serverLog);
    ::close(probe);

    const std::string line = "a line through the TLCP channel";
    const ClientRun run =
        runClient(*harness, {"tlcp", "--host=127.0.0.1", "--port=" + std::to_string(server.port()), "--line=" + line});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err << harness->stderrText()
                                 << testsupport::TempDir::read(serverLog);
    EXPECT_NE(run.out.find("TLCP.Create: channel 1, read /tmp/"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("echo: " + line + "\n"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("TLCP.Close: channel 1 closed\n"), std::string::npos) << run.out;
    EXPECT_EQ(harness->auditCount("[YDR:TLCP] create tlpc seccess, tlcp id:1\n"), 1) << harness->auditText();
    EXPECT_EQ(harness->auditCount("[YDR:TLCP] close tlpc seccess, tlcp id:1\n"), 1) << harness->auditText();

    // Nothing listens on a fresh port: Create's error number comes back.
    const ClientRun refused =
        runClient(*harness, {"tlcp", "--host=127.0.0.1", "--port=" + std::to_string(testsupport::freeLoopbackPort())});
    EXPECT_EQ(refused.exitStatus, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("Create failed: error 1 (token operation failed)\n"), std::string::npos) << refused.err;
    EXPECT_NE(refused.out.find("Close: session 2 closed\n"), std::string::npos) << refused.out;
}

}  // namespace
