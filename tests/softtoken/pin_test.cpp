// PIN verification, lock-out, change, unblock and information.
#include "token_test_util.h"

using namespace tokentest;

namespace {

// Gathers the three outputs of SKF_GetPINInfo.
struct PinInfo {
    ULONG max = 0;
    ULONG remaining = 0;
    BOOL isDefault = FALSE;
};

// A failing call is recorded as a test failure through EXPECT_EQ, but the zero-initialised info is
// still returned.
PinInfo pinInfo(HAPPLICATION app, ULONG type) {
    PinInfo info;
    EXPECT_EQ(SKF_GetPINInfo(app, type, &info.max, &info.remaining, &info.isDefault), SAR_OK);
    return info;
}

}  // namespace

// A correct PIN reports the full retry count, 10 for the factory token, and the user PIN is still
// flagged as default.
TEST_F(TokenTest, FactoryPinsVerifyAndReportFullRetries) {
    Session s;
    ULONG retries = 0;
    EXPECT_EQ(SKF_VerifyPIN(s.app, ADMIN_TYPE, S(kAdminPin), &retries), SAR_OK);
    EXPECT_EQ(retries, 10u);
    EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, S(kUserPin), &retries), SAR_OK);
    auto info = pinInfo(s.app, USER_TYPE);
    EXPECT_EQ(info.max, 10u);
    EXPECT_EQ(info.remaining, 10u);
    EXPECT_EQ(info.isDefault, TRUE);
}

// With 10 tries, nine wrong PINs report 9 down to 1 remaining. The tenth wrong PIN returns
// SAR_PIN_LOCKED with 0 left.
TEST_F(TokenTest, UserPinLocksAfterRetryLimitAndAdminUnblocks) {
    Session s;
    ULONG retries = 99;
    // left is unsigned, but the condition is tested before the decrement goes below 1, so the loop
    // ends at 0 without wrapping.
    for (ULONG left = 9; left >= 1; --left) {
        ASSERT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, S("11111111"), &retries), SAR_PIN_INCORRECT);
        EXPECT_EQ(retries, left);
    }
    EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, S("11111111"), &retries), SAR_PIN_LOCKED);
    EXPECT_EQ(retries, 0u);
    // Locked: even the right PIN is refused.
    EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, S(kUserPin), &retries), SAR_PIN_LOCKED);
    EXPECT_EQ(pinInfo(s.app, USER_TYPE).remaining, 0u);

    // A wrong administrator PIN does not unblock and costs an admin try.
    EXPECT_EQ(SKF_UnblockPIN(s.app, S("22222222"), S("13572468"), &retries), SAR_PIN_INCORRECT);
    // Here retries counts the admin PIN: 10 minus the one wrong try.
    EXPECT_EQ(retries, 9u);
    // A correct unblock restores the admin count to 10. It also gives the user PIN the new value
    // with 10 tries and clears its default flag, so the old user PIN now fails.
    EXPECT_EQ(SKF_UnblockPIN(s.app, S(kAdminPin), S("13572468"), &retries), SAR_OK);
    EXPECT_EQ(pinInfo(s.app, ADMIN_TYPE).remaining, 10u);
    auto user = pinInfo(s.app, USER_TYPE);
    EXPECT_EQ(user.remaining, 10u);
    EXPECT_EQ(user.isDefault, FALSE);
    EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, S(kUserPin), &retries), SAR_PIN_INCORRECT);
    EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, S("13572468"), &retries), SAR_OK);
    EXPECT_EQ(retries, 10u);
}

// Two wrong admin tries take the count from 10 to 8, and the correct PIN brings it back to 10.
TEST_F(TokenTest, CorrectPinResetsTheCounter) {
    Session s;
    ULONG retries = 0;
    EXPECT_EQ(SKF_VerifyPIN(s.app, ADMIN_TYPE, S("00000000"), &retries), SAR_PIN_INCORRECT);
    EXPECT_EQ(SKF_VerifyPIN(s.app, ADMIN_TYPE, S("00000000"), &retries), SAR_PIN_INCORRECT);
    EXPECT_EQ(retries, 8u);
    EXPECT_EQ(SKF_VerifyPIN(s.app, ADMIN_TYPE, S(kAdminPin), &retries), SAR_OK);
    EXPECT_EQ(retries, 10u);
}

TEST_F(TokenTest, AdminLockOutIsFinal) {
    testsupport::SoftTokenEnv small;
    // The token is rebuilt with an admin retry limit of 2, as the final max check confirms. After
    // the second wrong try, even the correct admin PIN is refused by unblock and change.
    makeToken(small, kDevice, true, 2);
    Session s;
    ULONG retries = 0;
    EXPECT_EQ(SKF_VerifyPIN(s.app, ADMIN_TYPE, S("00000000"), &retries), SAR_PIN_INCORRECT);
    EXPECT_EQ(retries, 1u);
    EXPECT_EQ(SKF_VerifyPIN(s.app, ADMIN_TYPE, S("00000000"), &retries), SAR_PIN_LOCKED);
    EXPECT_EQ(SKF_UnblockPIN(s.app, S(kAdminPin), S("13572468"), &retries), SAR_PIN_LOCKED);
    EXPECT_EQ(SKF_ChangePIN(s.app, ADMIN_TYPE, S(kAdminPin), S("12121212"), &retries), SAR_PIN_LOCKED);
    EXPECT_EQ(pinInfo(s.app, ADMIN_TYPE).max, 2u);
}

// Lengths 0 and 5 are too short and 17 is too long. A space or tab inside the PIN makes it
// invalid. None of these costs a try, and the change call refuses them with the same code.
TEST_F(TokenTest, MalformedPinsAreRefusedWithoutCostingATry) {
    Session s;
    struct Case {
        const char *pin;
        ULONG expected;
    } cases[] = {
        {"12345", SAR_PIN_LEN_RANGE},  {"", SAR_PIN_LEN_RANGE},        {"12345678901234567", SAR_PIN_LEN_RANGE},
        {"1234 678", SAR_PIN_INVALID}, {"1234\t678", SAR_PIN_INVALID},
    };
    for (const auto &c : cases) {
        ULONG retries = 0;
        EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, S(c.pin), &retries), c.expected) << c.pin;
        EXPECT_EQ(retries, 10u) << c.pin;
        EXPECT_EQ(SKF_ChangePIN(s.app, USER_TYPE, S(kUserPin), S(c.pin), &retries), c.expected) << c.pin;
    }
    EXPECT_EQ(pinInfo(s.app, USER_TYPE).remaining, 10u);
    ULONG retries = 0;
    // Type 2 is not a known user type. A null PIN or a null retries pointer is a parameter error.
    EXPECT_EQ(SKF_VerifyPIN(s.app, 2, S(kUserPin), &retries), SAR_USER_TYPE_INVALID);
    EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, nullptr, &retries), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, S(kUserPin), nullptr), SAR_INVALIDPARAMERR);
    ULONG max = 0, remain = 0;
    BOOL def = FALSE;
    EXPECT_EQ(SKF_GetPINInfo(s.app, 5, &max, &remain, &def), SAR_USER_TYPE_INVALID);
    EXPECT_EQ(SKF_GetPINInfo(s.app, USER_TYPE, nullptr, &remain, &def), SAR_INVALIDPARAMERR);
}

// A wrong old PIN costs a try (9 left). A correct change resets the count to 10 and clears only
// the admin's default flag.
TEST_F(TokenTest, ChangePinNeedsTheOldPinAndClearsTheDefaultFlag) {
    Session s;
    ULONG retries = 0;
    EXPECT_EQ(SKF_ChangePIN(s.app, ADMIN_TYPE, S("99999999"), S("12121212"), &retries), SAR_PIN_INCORRECT);
    EXPECT_EQ(retries, 9u);
    EXPECT_EQ(SKF_ChangePIN(s.app, ADMIN_TYPE, S(kAdminPin), S("12121212"), &retries), SAR_OK);
    EXPECT_EQ(retries, 10u);
    EXPECT_EQ(pinInfo(s.app, ADMIN_TYPE).isDefault, FALSE);
    EXPECT_EQ(pinInfo(s.app, USER_TYPE).isDefault, TRUE);
    EXPECT_EQ(SKF_VerifyPIN(s.app, ADMIN_TYPE, S(kAdminPin), &retries), SAR_PIN_INCORRECT);
    EXPECT_EQ(SKF_VerifyPIN(s.app, ADMIN_TYPE, S("12121212"), &retries), SAR_OK);
}

// Verification belongs to each connection, but the retry count is the token's. b's failed try
// lowers what a sees to 9, and a new session also sees 9, while a stays verified.
TEST_F(TokenTest, VerificationBelongsToTheConnectionAndCountersToTheToken) {
    Session a, b;
    a.loginUser();
    HCONTAINER c = nullptr;
    EXPECT_EQ(SKF_CreateContainer(a.app, S("mine"), &c), SAR_OK);
    // The other connection has verified nothing.
    EXPECT_EQ(SKF_CreateContainer(b.app, S("theirs"), &c), SAR_USER_NOT_LOGGED_IN);

    ULONG retries = 0;
    EXPECT_EQ(SKF_VerifyPIN(b.app, USER_TYPE, S("00000000"), &retries), SAR_PIN_INCORRECT);
    EXPECT_EQ(pinInfo(a.app, USER_TYPE).remaining, 9u);
    // A failed try elsewhere leaves this connection's verification in place.
    EXPECT_EQ(SKF_CreateContainer(a.app, S("second"), &c), SAR_OK);

    Session later;
    EXPECT_EQ(pinInfo(later.app, USER_TYPE).remaining, 9u);
}

// Clearing a drops both a's user and admin verification. b stays logged in, the counters do not
// change, and verifying again restores access.
TEST_F(TokenTest, ClearingTheSecureStateEndsBothVerificationsOfThisConnectionOnly) {
    Session a, b;
    ULONG retries = 0;
    ASSERT_EQ(SKF_VerifyPIN(a.app, ADMIN_TYPE, S(kAdminPin), &retries), SAR_OK);
    ASSERT_EQ(SKF_VerifyPIN(a.app, USER_TYPE, S(kUserPin), &retries), SAR_OK);
    b.loginUser();
    // Write rights limited to the administrator make the later delete a test of whether admin
    // verification is still in force.
    ASSERT_EQ(SKF_CreateFile(a.app, S("admin-only"), 4, SECURE_ANYONE_ACCOUNT, SECURE_ADM_ACCOUNT), SAR_OK);

    EXPECT_EQ(SKF_ClearSecureState(a.app), SAR_OK);
    HCONTAINER c = nullptr;
    EXPECT_EQ(SKF_CreateContainer(a.app, S("mine"), &c), SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(SKF_DeleteFile(a.app, S("admin-only")), SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(SKF_CreateContainer(b.app, S("theirs"), &c), SAR_OK);
    // The counters are untouched, and verifying again works.
    EXPECT_EQ(pinInfo(a.app, ADMIN_TYPE).remaining, 10u);
    ASSERT_EQ(SKF_VerifyPIN(a.app, ADMIN_TYPE, S(kAdminPin), &retries), SAR_OK);
    EXPECT_EQ(SKF_DeleteFile(a.app, S("admin-only")), SAR_OK);

    // A null application handle is refused.
    EXPECT_EQ(SKF_ClearSecureState(nullptr), SAR_INVALIDHANDLEERR);
}
