// The self-tests in front of the token's random numbers and signing keys:
// a poker test failed twice, or a failed conformance test, takes the
// module into YdrError until the token arrives again.
#include <gtest/gtest.h>

#include <string>

#include "crypto_keys_fixture.h"
#include "ydr_status.h"

namespace {

using namespace daemontest;
using namespace keytest;

constexpr const char *kPidPass = "[YDR:AUTH] session pid check pass\n";

// The token leaves and comes back: the arrival self-test puts the module
// back to work (sessions end with the removal).
void reinsertToken(CorvaneHarness &harness) {
    ASSERT_EQ(harness.removeToken(), 0);
    ASSERT_TRUE(harness.waitState(YdrError));
    ASSERT_EQ(harness.insertToken(), 0);
    ASSERT_TRUE(harness.waitState(YdrWork)) << harness.stdoutText();
}

uint32_t moduleState(CorvaneHarness &harness) {
    uint32_t state = 99;
    EXPECT_TRUE(harness.mainClient().getState(&state).ok());
    return state;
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

    // Both samples fail.
    ASSERT_EQ(harness->token().ctl({"random", "06", "--count", "2"}), 0);
    {
        const OutputMark mark(*harness);
        expectError(crypto.genRandom(sid, 16), 57348, "poker test failed twice");
        EXPECT_EQ(mark.auditSince(), std::string(kPidPass) + "[YDR:CRYPTOGRAPHIC] random poker test fail(57348)\n");
        EXPECT_EQ(mark.stdoutSince(), "");
    }
    EXPECT_EQ(moduleState(*harness), YdrError);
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
        ASSERT_EQ(harness->token().ctl({"fault", c.failingFunction, "0x0A000001", "--count", "1"}), 0);
        const OutputMark mark(*harness);
        expectError(
            c.verify ? crypto.sm2Verify(sid, anyKey, digest, 32, signature) : crypto.sm2SignData(sid, digest, 32), 1,
            c.what);
        EXPECT_EQ(mark.auditSince(), std::string(kPidPass) + "[YDR:CRYPTOGRAPHIC] conformance test fail\n");
        EXPECT_EQ(moduleState(*harness), YdrError);
        expectError(crypto.sm2SignData(sid, digest, 32), 8, "SM2SignData in YdrError");
        reinsertToken(*harness);
    }

    // Passing, the signature is made and checked.
    const uint32_t sid = openSession(client, kUserPin);
    SignatureArgs made;
    ASSERT_TRUE(crypto.sm2SignData(sid, digest, 32, &made).ok());
    EXPECT_TRUE(crypto.sm2Verify(sid, anyKey, digest, 32, made).ok());
    EXPECT_EQ(moduleState(*harness), YdrWork);
}

}  // namespace
