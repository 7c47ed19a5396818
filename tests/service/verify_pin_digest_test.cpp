// The VerifyPIN challenge against a provisioned software token, in process:
// the session token is digested whole, zero bytes included, and every
// mismatch costs the token one retry.
#include "pin_challenge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus_client.h"
#include "corvane_harness.h"
#include "skf/skf_wrapper.h"
#include "soft_token_env.h"

namespace {

using bustest::kTestAdminPin;
using bustest::kTestUserPin;
using bustest::pinDigest;

constexpr int kPinRefused = 0x2000;
constexpr ULONG kMaxRetries = 10;
constexpr ULONG kUntouched = 77;

class VerifyPinDigestTest : public ::testing::Test {
protected:
    void SetUp() override {
        token_.createAndInsert();
        ASSERT_EQ(bustest::provisionConnectedToken(bustest::TokenSetup::Initialised), 0);
    }
    void TearDown() override { skfDisconnectDev(); }

    // verifyPinDigest with its console output.
    int verify(uint32_t pinType, const std::vector<uint8_t> &sessionToken, const std::string &digest, ULONG *retries,
               std::string *out) {
        testing::internal::CaptureStdout();
        const int result = verifyPinDigest(pinType, sessionToken, digest.c_str(), retries, guard_);
        *out = testing::internal::GetCapturedStdout();
        return result;
    }

    testsupport::SoftTokenEnv token_;
    PinTryGuard guard_;
};

TEST_F(VerifyPinDigestTest, ATokenWithZeroBytesIsDigestedWhole) {
    const std::vector<uint8_t> sessionToken{0x00, 0x00, 0x07, 0x00, 0x09, 0x00, 0x00, 0x01};
    std::string out;
    ULONG retries = kUntouched;
    EXPECT_EQ(verify(1, sessionToken, pinDigest(sessionToken, kTestUserPin), &retries, &out), 0);
    EXPECT_EQ(retries, kMaxRetries);
    EXPECT_EQ(out, "");

    // A client that stops at the first zero byte does not match.
    retries = kUntouched;
    EXPECT_EQ(verify(1, sessionToken, pinDigest({}, kTestUserPin), &retries, &out), kPinRefused);
    EXPECT_EQ(retries, kMaxRetries - 1);
    EXPECT_EQ(out, "Retry count is: 9 \n");
}

TEST_F(VerifyPinDigestTest, EachPinTypeChecksItsOwnPin) {
    const std::vector<uint8_t> sessionToken{1, 2, 3, 4, 5, 6, 7, 8};
    std::string out;
    ULONG retries = kUntouched;
    EXPECT_EQ(verify(0, sessionToken, pinDigest(sessionToken, kTestAdminPin), &retries, &out), 0);
    EXPECT_EQ(retries, kMaxRetries);
    // The user PIN's digest presented as the administrator PIN's.
    EXPECT_EQ(verify(0, sessionToken, pinDigest(sessionToken, kTestUserPin), &retries, &out), kPinRefused);
    EXPECT_EQ(retries, kMaxRetries - 1);
}

TEST_F(VerifyPinDigestTest, OtherPinTypesPresentNothing) {
    const std::vector<uint8_t> sessionToken{1, 2, 3, 4, 5, 6, 7, 8};
    for (const uint32_t pinType : {2u, 0x80000000u, 0xffffffffu}) {
        std::string out;
        ULONG retries = kUntouched;
        EXPECT_EQ(verify(pinType, sessionToken, pinDigest(sessionToken, kTestUserPin), &retries, &out), 1);
        EXPECT_EQ(retries, kUntouched) << pinType;
        EXPECT_EQ(out, "") << pinType;
    }
    // No retry was used.
    ULONG maxRetries = 0;
    ULONG remaining = 0;
    BOOL isDefault = 0;
    ASSERT_EQ(skfGetPINInfo(1, &maxRetries, &remaining, &isDefault), 0);
    EXPECT_EQ(remaining, kMaxRetries);
}

}  // namespace
