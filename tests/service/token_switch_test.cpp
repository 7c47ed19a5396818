// SetDefaultDevice: naming the token in use or no present token leaves the
// connection, the token's login and the sessions' handles and roles as they
// are; a switch to another present token tests it as on its arrival, forgets
// the handles of the connection before and ends every verified PIN, and a
// token that cannot serve is given up for the one in use before. Only root
// may call it. Tokens coming and going in other readers than the one in use
// leave the module alone.
#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "crypto_keys_fixture.h"
#include "ydr_status.h"

namespace {

using namespace daemontest;
using namespace keytest;
using bustest::kDefaultDevice;
using bustest::kModuleInterface;
using bustest::kModulePath;
using bustest::kTestUserPin;

constexpr const char *kManagerPath = "/org/zantor/Corvane1/Manager";
constexpr const char *kManagerInterface = "org.zantor.Corvane1.Manager";
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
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

std::string userPinLine(CorvaneHarness &harness, const std::string &device) {
    std::string shown;
    EXPECT_EQ(harness.token().ctl({"show", device}, &shown), 0);
    const std::size_t at = shown.find("user PIN: ");
    return at == std::string::npos ? std::string() : shown.substr(at, shown.find('\n', at) - at);
}

// Verifies the user PIN `pin` in the session: the result field (0 verified,
// 0x2000 refused).
uint32_t verifyUserPin(bustest::BusClient &client, const bustest::BusClient::OpenResult &session, const char *pin) {
    const auto verified = client.verifyPinWith(session.sid, 1, session.token, pin);
    EXPECT_TRUE(verified.call.ok()) << verified.call.errorMessage;
    return verified.result;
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
// old connection's handles refused like unknown ones, the session's new
// digest made on the new token.
TEST(TokenSwitchTest, ASwitchTestsTheNewTokenAndForgetsTheOldHandles) {
    auto harness = startWithTwoTokens();
    auto &client = harness->mainClient();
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

// The other token cannot be connected, or fails its self-test: the module
// goes back to the token in use (tested again) and the call answers 1, or,
// when that cannot be connected either, says so as after a removal.
TEST(TokenSwitchTest, AFailedSwitchGoesBackToTheTokenInUse) {
    constexpr const char *kConnectFailed = "[YDR:STATE] ydr device load fail, ydr state: YdrError(1).\n";
    constexpr const char *kSelfTestFailed =
        "[YDR:STATE] ydr self test fail, self test ret:57348, ydr state: YdrError(1).\n";
    struct Case {
        const char *what;
        std::vector<std::string> control;  // es3000gm-ctl arguments
        const char *failure;               // the audit record of the other token's failure
        uint32_t state;
    };
    const Case cases[] = {
        {"cannot be connected, the token in use comes back",
         {"fault", "SKF_ConnectDev", "0x0A000023", "--count", "1"},
         kConnectFailed,
         YdrWork},
        // Both poker samples of its self-test fail; the token in use draws
        // sound ones again.
        {"fails its self-test, the token in use comes back",
         {"random", "00", "--count", "2"},
         kSelfTestFailed,
         YdrWork},
        {"the token in use cannot be connected either",
         {"fault", "SKF_ConnectDev", "0x0A000023", "--count", "2"},
         kConnectFailed,
         YdrError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto harness = startWithTwoTokens();
        auto &client = harness->mainClient();
        Client crypto{client};
        const auto session = client.open();
        ASSERT_TRUE(session.call.ok());
        ASSERT_EQ(verifyUserPin(client, session, kTestUserPin), 0u);

        ASSERT_EQ(harness->token().ctl(c.control), 0);
        const OutputMark mark(*harness);
        expectError(setDefaultDevice(*harness, kSecondDevice), 1, "SetDefaultDevice");
        const std::string audit = mark.auditSince();
        const std::size_t failed = audit.find(c.failure);
        EXPECT_NE(failed, std::string::npos) << audit;
        EXPECT_TRUE(audit.ends_with(kRefused)) << audit;
        EXPECT_EQ(moduleState(*harness), c.state);
        if (c.state == YdrWork) {
            // The token in use was tested again, after the other one failed.
            EXPECT_NE(audit.find("ydr state: YdrWork(3)", failed), std::string::npos) << audit;
            EXPECT_NE(mark.stdoutSince().find(kArrivalWork), std::string::npos);
            // The attempt ended the verified PIN all the same: the session
            // signs again once it has verified it anew.
            expectError(crypto.sm2SignData(session.sid, Bytes(32, 0x44), 32), 9, "SM2SignData, PIN not verified anew");
            ASSERT_EQ(verifyUserPin(client, session, kTestUserPin), 0u);
            const auto signature = crypto.sm2SignData(session.sid, Bytes(32, 0x44), 32);
            EXPECT_TRUE(signature.ok()) << signature.errorMessage;
        } else {
            expectError(client.call(kModulePath, kModuleInterface, "GetPINInfo", "u", 1u), 8, "GetPINInfo");
            EXPECT_TRUE(harness->waitStdout("[SESSION] freeSession: sid=" + std::to_string(session.sid) + "\n"));
            // The administrator's way out: the next switch, here to the token
            // that was in use, is served in YdrError and brings the module
            // back to work.
            const auto back = setDefaultDevice(*harness, kDefaultDevice);
            EXPECT_TRUE(back.ok()) << back.errorMessage;
            EXPECT_EQ(moduleState(*harness), YdrWork);
            const auto reopened = client.open();
            ASSERT_TRUE(reopened.call.ok());
            EXPECT_EQ(verifyUserPin(client, reopened, kTestUserPin), 0u);
        }
    }
}

// A PIN verified on one token never signs with another: a switch, in either
// direction, leaves every session open without its role until it verifies
// the PIN of the token now in use; the PIN of the token before is refused.
TEST(TokenSwitchTest, APinVerifiedOnOneTokenNeverServesAnother) {
    auto harness = startWithTwoTokens();
    auto &client = harness->mainClient();
    Client crypto{client};
    const auto session = client.open();
    ASSERT_TRUE(session.call.ok());
    const uint32_t sid = session.sid;
    ASSERT_EQ(verifyUserPin(client, session, kTestUserPin), 0u);
    std::string keyBefore;
    ASSERT_TRUE(crypto.exportPublicKey(sid, true, &keyBefore).ok());

    struct Leg {
        const char *to;
        const char *pinBefore;  // the user PIN of the token left
        const char *pinNow;     // the user PIN of the token switched to
    };
    const Leg legs[] = {
        {kSecondDevice, kTestUserPin, kSecondPins.user},
        {kDefaultDevice, kSecondPins.user, kTestUserPin},
    };
    for (const Leg &leg : legs) {
        SCOPED_TRACE(leg.to);
        ASSERT_TRUE(setDefaultDevice(*harness, leg.to).ok());
        ASSERT_EQ(moduleState(*harness), YdrWork);
        expectError(crypto.sm2SignData(sid, Bytes(32, 0x51), 32), 9, "SM2SignData after the switch");
        expectError(crypto.exportPublicKey(sid, true), 9, "ExportPublicKey after the switch");
        EXPECT_EQ(verifyUserPin(client, session, leg.pinBefore), 0x2000u);
        expectError(crypto.sm2SignData(sid, Bytes(32, 0x52), 32), 9, "SM2SignData after the old PIN");

        ASSERT_EQ(verifyUserPin(client, session, leg.pinNow), 0u);
        const auto signature = crypto.sm2SignData(sid, Bytes(32, 0x53), 32);
        EXPECT_TRUE(signature.ok()) << signature.errorMessage;
        std::string key;
        ASSERT_TRUE(crypto.exportPublicKey(sid, true, &key).ok());
        EXPECT_NE(key, keyBefore) << "the key of the token switched to";
        keyBefore = key;
    }

    // The administrator role ends the same way.
    const auto admin = client.verifyPinWith(sid, 0, session.token, bustest::kTestAdminPin);
    ASSERT_TRUE(admin.call.ok() && admin.result == 0);
    const auto timeout = [&] {
        return client.call(kManagerPath, kManagerInterface, "ChangeSessionTimeout", "uu", sid, 90u);
    };
    EXPECT_TRUE(timeout().ok());
    ASSERT_TRUE(setDefaultDevice(*harness, kSecondDevice).ok());
    expectError(timeout(), 9, "ChangeSessionTimeout after the switch");
    const auto secondAdmin = client.verifyPinWith(sid, 0, session.token, kSecondPins.admin);
    ASSERT_TRUE(secondAdmin.call.ok() && secondAdmin.result == 0);
    EXPECT_TRUE(timeout().ok());
}

// Another reader's token leaving and arriving while the module works on
// the token in use: no session ends, no handle is forgotten, no self-test
// runs, and the status stays.
TEST(TokenSwitchTest, AnotherReaderComingAndGoingLeavesTheModuleAlone) {
    auto harness = startWithTwoTokens();
    auto &client = harness->mainClient();
    Client crypto{client};
    const uint32_t sid = openSession(client, kUserPin);
    const uint64_t digest = startDigest(client, sid);
    ASSERT_NE(digest, 0u);

    const OutputMark mark(*harness);
    ASSERT_EQ(harness->removeToken(kSecondDevice), 0);
    ASSERT_TRUE(harness->waitStdout(deviceEventLine(kSecondDevice, 2))) << harness->stdoutText();
    ASSERT_EQ(harness->insertToken(kSecondDevice), 0);
    // Events are handled in order: the removal has been by now.
    ASSERT_TRUE(harness->waitStdout(deviceEventLine(kSecondDevice, 1), 2)) << harness->stdoutText();
    EXPECT_EQ(moduleState(*harness), YdrWork);
    const auto signature = crypto.sm2SignData(sid, Bytes(32, 0x61), 32);
    EXPECT_TRUE(signature.ok()) << signature.errorMessage;
    // An arrival that reconnected would start a self-test within a second
    // or two.
    EXPECT_FALSE(harness->waitStdout(kArrivalStart, harness->stdoutCount(kArrivalStart) + 1, std::chrono::seconds(3)));
    EXPECT_TRUE(finishDigest(client, sid, digest).ok());
    EXPECT_EQ(moduleState(*harness), YdrWork);
    EXPECT_EQ(mark.stdoutSince().find("freeSession"), std::string::npos) << mark.stdoutSince();
    EXPECT_EQ(mark.auditSince().find("[YDR:STATE]"), std::string::npos) << mark.auditSince();
    EXPECT_TRUE(client.close(sid).ok());
}

// The shipped bus policy lets only root call SetDefaultDevice: another user's
// call is refused by the bus and never reaches the daemon, while the rest of
// the module's interface stays open to that user. A policy of the
// administrator's own (as the README shows it) lets a group call it.
TEST(TokenSwitchTest, OnlyRootMayChooseTheTokenUnlessAPolicyAllowsAGroup) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    struct Case {
        const char *what;
        std::string extraPolicy;
        bool allowed;
        const char *audit;  // what the daemon wrote for the other user's two calls
    };
    const Case cases[] = {
        {"the shipped policy", "", false, "[YDR:INFO] get device state success\n"},
        {"the group allowed",
         R"(  <policy group="nogroup">
    <allow send_destination="org.zantor.Corvane1" send_interface="org.zantor.Corvane1"
           send_member="SetDefaultDevice"/>
  </policy>
)",
         true, "[YDR:INFO] set default device seccuss\n[YDR:INFO] get device state success\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CorvaneHarness::Options options;
        options.extraBusPolicy = c.extraPolicy;
        auto harness = startWithToken(TokenSetup::Initialised, YdrWork, options);
        ASSERT_TRUE(bustest::letOthersReachTheBus(*harness));
        const std::string address = harness->busAddress();
        const OutputMark mark(*harness);
        // Bits of the child's answer: each check that failed.
        const int failures = bustest::runInChildProcess([&] {
            if (setgroups(0, nullptr) != 0 || setgid(kNogroup) != 0 || setuid(kNobody) != 0)
                return 1;
            bustest::BusClient other(address);
            int result = 0;
            const auto chosen = other.call(kModulePath, kModuleInterface, "SetDefaultDevice", "s", kDefaultDevice);
            const bool refusedByTheBus =
                chosen.errorName == "org.freedesktop.DBus.Error.AccessDenied" && chosen.code() == -1;
            if (c.allowed ? !chosen.ok() : !refusedByTheBus)
                result |= 2;
            uint32_t state = 0;
            if (!other.getState(&state).ok() || state != YdrWork)
                result |= 4;
            return result;
        });
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(mark.auditSince(), c.audit);
        EXPECT_TRUE(setDefaultDevice(*harness, kDefaultDevice).ok());
    }
}

}  // namespace
