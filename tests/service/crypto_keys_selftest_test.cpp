// The self-tests in front of the token's random numbers and signing keys:
// a poker test failed twice, or a failed conformance test, takes the
// module into YdrError, and the module's self-test runs at once after the
// answer: a sound token is back at work, a faulty one stays in YdrError
// until it arrives again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto_keys_fixture.h"
#include "ydr_status.h"

namespace {

using namespace daemontest;
using namespace keytest;

constexpr const char *kRecoveryStart = "ydrStatus = YdrSelftest(0), start self test.\n";
constexpr const char *kRecoveryFail = "ydrStatus = YdrError(1), self test fail.\n";

// The token leaves and comes back: the arrival self-test puts the module
// back to work (sessions end with the removal).
void reinsertToken(CorvaneHarness &harness) {
    ASSERT_EQ(harness.removeToken(), 0);
    ASSERT_TRUE(harness.waitState(YdrError));
    ASSERT_EQ(harness.insertToken(), 0);
    ASSERT_TRUE(harness.waitState(YdrWork)) << harness.stdoutText();
}

bool endsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(CryptoSelfTests, PokerTestFailedTwiceStopsTheModule) {
    auto harness = startWithToken(TokenSetup::Initialised, 3);
    auto &client = harness->mainClient();
    Client crypto{client};
    uint32_t sid = openSession(client, kNoPin);

    // One sample that fails (the token refuses the draw), then an even one
    // (a fresh random sample would fail the test about once in a hundred).
    ASSERT_EQ(harness->token().ctl({"fault", "SKF_GenRandom", "0x0A000001", "--count", "1"}), 0);
    ASSERT_EQ(harness->token().ctl({"random", "1b", "--count", "1"}), 0);
    Bytes random;
    ASSERT_TRUE(crypto.genRandom(sid, 16, &random).ok());
    EXPECT_EQ(random.size(), 16u);
    EXPECT_EQ(moduleState(*harness), YdrWork);

    // Both samples fail, and both of the self-test that follows, in its run
    // and in the run it is given once more: a generator that is broken.
    ASSERT_EQ(harness->token().ctl({"random", "06", "--count", "6"}), 0);
    {
        const OutputMark mark(*harness);
        expectError(crypto.genRandom(sid, 16), 57348, "poker test failed twice");
        EXPECT_EQ(moduleState(*harness), YdrError);
        EXPECT_EQ(mark.auditSince(), std::string(kPidPass) + "[YDR:CRYPTOGRAPHIC] random poker test fail(57348)\n" +
                                         "[YDR:INFO] get device state success\n");
        const std::string printed = mark.stdoutSince();
        EXPECT_EQ(printed.find(kRecoveryStart), 0u) << printed;
        EXPECT_NE(printed.find("random poker test fail\n"), std::string::npos) << printed;
        EXPECT_TRUE(endsWith(printed, kRecoveryFail)) << printed;
    }
    {
        const OutputMark mark(*harness);
        expectError(crypto.genRandom(sid, 16), 4, "GenRandom in YdrError");
        expectError(crypto.exportPublicKey(sid, true), 8, "ExportPublicKey in YdrError");
        // Session id 0 is refused before the status is looked at.
        expectError(crypto.genRandom(0, 16), 4097, "session id 0 in YdrError");
        EXPECT_EQ(mark.auditSince(), "[YDR:AUTH] ydr unavailable, status:1\n[YDR:AUTH] ydr unavailable, status:1\n");
        EXPECT_EQ(mark.stdoutSince(), "");
    }

    reinsertToken(*harness);
    sid = openSession(client, kNoPin);
    EXPECT_TRUE(crypto.genRandom(sid, 16).ok());
}

TEST(CryptoSelfTests, FailedConformanceTestStopsTheModule) {
    auto harness = startWithToken(TokenSetup::Initialised, 3);
    auto &client = harness->mainClient();
    Client crypto{client};
    const Bytes digest(32, 0x11);
    const SignatureArgs signature{Bytes(64, 1), Bytes(64, 2)};
    const PublicKeyArgs anyKey{256, Bytes(64, 3), Bytes(64, 4)};

    struct Case {
        const char *what;
        const char *failingFunction;  // the token step of the conformance test that fails
        bool verify;
    };
    const Case cases[] = {
        {"SM2SignData, signing fails", "SKF_ECCSignData", false},
        {"SM2Verify, verifying fails", "SKF_ECCVerify", true},
        {"SM2SignData, random numbers fail", "SKF_GenRandom", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t sid = openSession(client, kUserPin);
        // The fault stays, so the self-test after the answer fails too.
        ASSERT_EQ(harness->token().ctl({"fault", c.failingFunction, "0x0A000001", "--count", "1000"}), 0);
        const OutputMark mark(*harness);
        expectError(
            c.verify ? crypto.sm2Verify(sid, anyKey, digest, 32, signature) : crypto.sm2SignData(sid, digest, 32), 1,
            c.what);
        EXPECT_EQ(moduleState(*harness), YdrError);
        EXPECT_EQ(mark.auditSince(), std::string(kPidPass) + "[YDR:CRYPTOGRAPHIC] conformance test fail\n" +
                                         "[YDR:INFO] get device state success\n");
        EXPECT_NE(mark.stdoutSince().find(kRecoveryFail), std::string::npos) << mark.stdoutSince();
        expectError(crypto.sm2SignData(sid, digest, 32), 8, "SM2SignData in YdrError");
        ASSERT_EQ(harness->token().ctl({"fault", "clear"}), 0);
        reinsertToken(*harness);
    }

    // Passing, the signature is made and checked.
    const uint32_t sid = openSession(client, kUserPin);
    SignatureArgs made;
    ASSERT_TRUE(crypto.sm2SignData(sid, digest, 32, &made).ok());
    EXPECT_TRUE(crypto.sm2Verify(sid, anyKey, digest, 32, made).ok());
    EXPECT_EQ(moduleState(*harness), YdrWork);
}

// A sound token fails a bus method's test by chance (here: the samples or
// the token step the test draws fail once): the self-test run at once after
// the answer passes, at the latest when it runs once more after its own
// poker test failed, and the module is back in the status it had, with no
// new arrival. The answer and the audit record stay those of the failure.
TEST(CryptoSelfTests, ASoundTokenIsBackAtWorkAfterAFailedTest) {
    struct Case {
        const char *what;
        TokenSetup setup;
        uint32_t state;
        std::vector<std::string> control;  // es3000gm-ctl arguments
        int pinType;
        bool sign;  // SM2SignData, else GenRandom
        int code;
        const char *audit;
        const char *statusLine;
    };
    const Case cases[] = {
        {"GenRandom, working token",
         TokenSetup::Initialised,
         YdrWork,
         {"random", "06", "--count", "2"},
         kNoPin,
         false,
         57348,
         "[YDR:CRYPTOGRAPHIC] random poker test fail(57348)\n",
         "ydrStatus = YdrWork(3), self test pass.\n"},
        // The self-test's own two samples fail as well, once: its poker
        // test alone failed, and it runs once more.
        {"GenRandom, the self-test's samples fail too",
         TokenSetup::Initialised,
         YdrWork,
         {"random", "06", "--count", "4"},
         kNoPin,
         false,
         57348,
         "[YDR:CRYPTOGRAPHIC] random poker test fail(57348)\n",
         "ydrStatus = YdrWork(3), self test pass.\n"},
        {"GenRandom, uninitialised token",
         TokenSetup::PreInitialised,
         YdrInit,
         {"random", "06", "--count", "2"},
         kNoPin,
         false,
         57348,
         "[YDR:CRYPTOGRAPHIC] random poker test fail(57348)\n",
         "ydrStatus = YdrInit(2), dev no init.\n"},
        {"SM2SignData",
         TokenSetup::Initialised,
         YdrWork,
         {"fault", "SKF_ECCSignData", "0x0A000001", "--count", "1"},
         kUserPin,
         true,
         1,
         "[YDR:CRYPTOGRAPHIC] conformance test fail\n",
         "ydrStatus = YdrWork(3), self test pass.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto harness = startWithToken(c.setup, c.state);
        auto &client = harness->mainClient();
        Client crypto{client};
        const uint32_t sid = openSession(client, c.pinType);
        const Bytes digest(32, 0x55);
        auto call = [&] { return c.sign ? crypto.sm2SignData(sid, digest, 32) : crypto.genRandom(sid, 16); };

        ASSERT_EQ(harness->token().ctl(c.control), 0);
        const OutputMark mark(*harness);
        expectError(call(), c.code, c.what);
        EXPECT_EQ(moduleState(*harness), c.state);
        EXPECT_EQ(mark.auditSince(), std::string(kPidPass) + c.audit + "[YDR:INFO] get device state success\n");
        const std::string printed = mark.stdoutSince();
        EXPECT_NE(printed.find(kRecoveryStart), std::string::npos) << printed;
        EXPECT_TRUE(endsWith(printed, c.statusLine)) << printed;
        // The session goes on.
        const auto again = call();
        EXPECT_TRUE(again.ok()) << again.errorMessage;
    }
}

}  // namespace
