// SetDefaultDevice: naming the token in use or no present token leaves the
// connection, the token's login and the sessions' handles as they are; a
// switch to another present token tests it as on its arrival and forgets the
// handles of the connection before.
#include <gtest/gtest.h>

#include <string>

#include "crypto_keys_fixture.h"
#include "ydr_status.h"

namespace {

using namespace daemontest;
using namespace keytest;
using bustest::kDefaultDevice;
using bustest::kModuleInterface;
using bustest::kModulePath;

constexpr const char *kSecondDevice = "ES3000GM VCR 2";
constexpr const char *kSwitched = "[YDR:INFO] set default device seccuss\n";
constexpr const char *kRefused = "[YDR:INFO] set default device fail\n";
constexpr const char *kArrivalStart = "ydrStatus = YdrSelftest(0), self test start.\n";
constexpr const char *kArrivalWork = "ydrStatus = YdrWork(3), self test pass and has been initialized.\n";

bustest::CallResult setDefaultDevice(CorvaneHarness &harness, const std::string &name) {
    return harness.mainClient().call(kModulePath, kModuleInterface, "SetDefaultDevice", "s", name.c_str());
}

// A plain SM3 digest the session starts; 0 when refused.
uint64_t startDigest(bustest::BusClient &client, uint32_t sid) {
    const auto started =
        client.call(kCryptoPath, kCryptoInterface, "DigestInit", "uu(uayay)ayu", sid, 0u, 256u, 0, 0, 0, 0u);
    uint64_t handle = 0;
    EXPECT_TRUE(started.ok()) << started.errorMessage;
    if (started.ok()) {
        EXPECT_GE(sd_bus_message_read(started.reply.get(), "t", &handle), 0);
    }
    return handle;
}

bustest::CallResult finishDigest(bustest::BusClient &client, uint32_t sid, uint64_t handle) {
    return client.call(kCryptoPath, kCryptoInterface, "DigestFinal", "ut", sid, handle);
}

uint32_t moduleState(CorvaneHarness &harness) {
    uint32_t state = 99;
    EXPECT_TRUE(harness.mainClient().getState(&state).ok());
    return state;
}

std::string userPinLine(CorvaneHarness &harness, const std::string &device) {
    std::string shown;
    EXPECT_EQ(harness.token().ctl({"show", device}, &shown), 0);
    const std::size_t at = shown.find("user PIN: ");
    return at == std::string::npos ? std::string() : shown.substr(at, shown.find('\n', at) - at);
}

// Two provisioned tokens present; the module works on the default one.
std::unique_ptr<CorvaneHarness> startWithTwoTokens() {
    int firstProvisioned = -1;
    int secondProvisioned = -1;
    CorvaneHarness::Options options;
    options.prepareToken = [&](testsupport::SoftTokenEnv &token) {
        // Provisioning ends by reconnecting the default token, so that one
        // is provisioned first and stays in while the second one is.
        token.ctl({"insert", kDefaultDevice});
        firstProvisioned = bustest::provisionToken(TokenSetup::Initialised);
        token.ctl({"create", kSecondDevice});
        token.ctl({"insert", kSecondDevice});
        secondProvisioned = bustest::provisionToken(TokenSetup::Initialised, kSecondDevice);
        token.ctl({"remove", kSecondDevice});
        token.ctl({"remove", kDefaultDevice});
    };
    auto harness = std::make_unique<CorvaneHarness>(options);
    EXPECT_TRUE(harness->ready()) << harness->stderrText();
    EXPECT_EQ(firstProvisioned, 0);
    EXPECT_EQ(secondProvisioned, 0);
    EXPECT_EQ(harness->insertToken(), 0);
    EXPECT_TRUE(harness->waitStdout(kArrivalWork)) << harness->stdoutText();
    // The second arrival connects and tests the default token again.
    EXPECT_EQ(harness->insertToken(kSecondDevice), 0);
    EXPECT_TRUE(harness->waitStdout(kArrivalWork, 2)) << harness->stdoutText();
    EXPECT_EQ(moduleState(*harness), YdrWork);
    return harness;
}

// The token in use, and names of no present token: nothing is connected
// (a connection would fail here), so a verified session signs on and its
// digest goes on.
TEST(TokenSwitchTest, NoSwitchLeavesTheConnectionAlone) {
    auto harness = startWithToken(TokenSetup::Initialised, YdrWork);
    auto &client = harness->mainClient();
    Client crypto{client};
    const uint32_t sid = openSession(client, kUserPin);
    const uint64_t digest = startDigest(client, sid);
    ASSERT_NE(digest, 0u);

    struct Case {
        const char *what;
        std::string name;
        int code;  // 0: success
        const char *audit;
    };
    const Case cases[] = {
        {"the token in use", kDefaultDevice, 0, kSwitched},
        {"no such reader", "No Such Reader", 1, kRefused},
        {"a prefix of the token in use", "ES3000GM VCR", 1, kRefused},
        {"a name over 256 characters", std::string(300, 'n'), 1, kRefused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(harness->token().ctl({"fault", "SKF_ConnectDev", "0x0A000023", "--count", "1"}), 0);
        const OutputMark mark(*harness);
        const auto result = setDefaultDevice(*harness, c.name);
        if (c.code == 0)
            EXPECT_TRUE(result.ok()) << result.errorMessage;
        else
            expectError(result, c.code, c.what);
        EXPECT_EQ(mark.auditSince(), c.audit);
        EXPECT_EQ(moduleState(*harness), YdrWork);
        EXPECT_EQ(mark.stdoutSince(), "");
        EXPECT_EQ(mark.stderrSince(), "");
        ASSERT_EQ(harness->token().ctl({"fault", "clear"}), 0);

        const auto signature = crypto.sm2SignData(sid, Bytes(32, 0x22), 32);
        EXPECT_TRUE(signature.ok()) << signature.errorMessage;
        ASSERT_TRUE(client.call(kCryptoPath, kCryptoInterface, "DigestUpdate", "utayu", sid, digest, 1, 0x61, 1u).ok());
    }
    EXPECT_TRUE(finishDigest(client, sid, digest).ok());
    EXPECT_EQ(moduleState(*harness), YdrWork);
}

// A switch to the other token: tested and logged in as on its arrival, the
// old connection's handles refused like unknown ones, the session signing
// on the new token.
TEST(TokenSwitchTest, ASwitchTestsTheNewTokenAndForgetsTheOldHandles) {
    auto harness = startWithTwoTokens();
    auto &client = harness->mainClient();
    Client crypto{client};
    uint32_t sid = openSession(client, kUserPin);
    const uint64_t digest = startDigest(client, sid);
    ASSERT_NE(digest, 0u);

    const OutputMark mark(*harness);
    const auto switched = setDefaultDevice(*harness, kSecondDevice);
    ASSERT_TRUE(switched.ok()) << switched.errorMessage;
    EXPECT_EQ(
        mark.auditSince(),
        std::string("[YDR:STATE] ydr self test pass and has been initialized, ydr state: YdrWork(3).\n") + kSwitched);
    const std::string printed = mark.stdoutSince();
    const std::size_t start = printed.find(kArrivalStart);
    EXPECT_NE(start, std::string::npos) << printed;
    EXPECT_NE(printed.find(kArrivalWork, start), std::string::npos) << printed;
    EXPECT_EQ(moduleState(*harness), YdrWork);

    // The digest of the old connection is unknown now, and never reaches
    // the token.
    const int parseLines = harness->stdoutCount("fail to parse parameters");
    expectError(finishDigest(client, sid, digest), 4097, "DigestFinal, old connection");
    EXPECT_EQ(harness->stdoutCount("fail to parse parameters"), parseLines);
    const auto signature = crypto.sm2SignData(sid, Bytes(32, 0x33), 32);
    EXPECT_TRUE(signature.ok()) << signature.errorMessage;
    const uint64_t newDigest = startDigest(client, sid);
    EXPECT_TRUE(finishDigest(client, sid, newDigest).ok());
    ASSERT_TRUE(client.close(sid).ok());
    EXPECT_EQ(mark.stderrSince(), "");

    // A wrong PIN costs the new token a try, not the old one.
    const auto session = client.open();
    ASSERT_TRUE(session.call.ok());
    EXPECT_EQ(client.verifyPinWith(session.sid, 1, session.token, "00000000").result, 0x2000u);
    EXPECT_EQ(userPinLine(*harness, kSecondDevice), "user PIN: 9 of 10 tries left");
    EXPECT_EQ(userPinLine(*harness, kDefaultDevice), "user PIN: 10 of 10 tries left");
    sid = session.sid;
    EXPECT_TRUE(client.close(sid).ok());
}

// The other token cannot be connected: the module goes back to the token in
// use (tested again), or, when that fails too, says so as after a removal.
TEST(TokenSwitchTest, AFailedSwitchGoesBackToTheTokenInUse) {
    struct Case {
        const char *what;
        const char *failedConnections;
        uint32_t state;
    };
    const Case cases[] = {
        {"the token in use comes back", "1", YdrWork},
        {"the token in use fails too", "2", YdrError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto harness = startWithTwoTokens();
        auto &client = harness->mainClient();
        Client crypto{client};
        const uint32_t sid = openSession(client, kUserPin);

        ASSERT_EQ(harness->token().ctl({"fault", "SKF_ConnectDev", "0x0A000023", "--count", c.failedConnections}), 0);
        const OutputMark mark(*harness);
        expectError(setDefaultDevice(*harness, kSecondDevice), 1, "SetDefaultDevice");
        EXPECT_NE(mark.stderrSince().find("ydrStatus = YdrError(1), sdkload() init skf failed"), std::string::npos);
        EXPECT_NE(mark.auditSince().find("[YDR:STATE] ydr device load fail, ydr state: YdrError(1).\n"),
                  std::string::npos);
        EXPECT_NE(mark.auditSince().find(kRefused), std::string::npos);
        EXPECT_EQ(moduleState(*harness), c.state);
        if (c.state == YdrWork) {
            // Logged in again: the verified session signs on.
            EXPECT_NE(mark.stdoutSince().find(kArrivalWork), std::string::npos);
            const auto signature = crypto.sm2SignData(sid, Bytes(32, 0x44), 32);
            EXPECT_TRUE(signature.ok()) << signature.errorMessage;
        } else {
            expectError(client.call(kModulePath, kModuleInterface, "GetPINInfo", "u", 1u), 8, "GetPINInfo");
            EXPECT_TRUE(harness->waitStdout("[SESSION] freeSession: sid=" + std::to_string(sid) + "\n"));
        }
    }
}

}  // namespace
