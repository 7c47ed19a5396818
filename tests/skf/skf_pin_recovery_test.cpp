// Recovering a PIN change or unblock that was cut off: each case leaves
// the token, its PIN file and the change's record as a crash at some step
// would, and the connection's recovery must make the PIN file hold the PIN
// the token has, remove the record, say what it found, spend at most one
// try finding out (giving it back where it can) and never the last.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "output_capture.h"
#include "skf/skf_file_recovery.h"
#include "skf/skf_pin_file.h"
#include "skf_test_support.h"

namespace {

using skftest::ConnectedToken;
using skftest::kFactoryAdminPin;
using skftest::kFactoryUserPin;
using testsupport::StderrCapture;
using testsupport::StdoutCapture;

constexpr ULONG kMaxRetries = 10;
constexpr const char *kOtherPin = "24682468";

HAPPLICATION app() { return skfHandlerSnapshot().hApp; }

ULONG remaining(int pinType) {
    ULONG maxRetries = 0;
    ULONG left = 0;
    EXPECT_EQ(skfGetPINInfo(pinType, &maxRetries, &left, nullptr), 0);
    return left;
}

std::string storedPin(int pinType) {
    skf_internal::TokenFileState file;
    EXPECT_EQ(skf_internal::readTokenFile(app(), skf_internal::pinFileOf(pinType).name, &file), SAR_OK);
    if (!file.present)
        return "<absent>";
    if (!skf_internal::pinFileHolds(file, pinType, skfStoredPinText(file.content)))
        return "<garbage>";
    return skfStoredPinText(file.content);
}

bool recordPresent(int pinType) { return skftest::tokenFileExists(skf_internal::pinRecordName(pinType).c_str()); }

// How a cut-off change left the token, for the PIN it changed.
struct CutOff {
    const char *what;
    int pinType;
    // The PIN the token holds: the change's old or new one.
    bool tokenHoldsNew;
    // What the PIN file holds: "old", "new", "absent" or "zeros".
    const char *file;
    // An unblock's record names no old PIN.
    bool unblock = false;
};

class PinRecovery : public ConnectedToken {
protected:
    void SetUp() override {
        ConnectedToken::SetUp();
        ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, kFactoryAdminPin, nullptr), 0);
        ASSERT_TRUE(skf_internal::writePinFile(app(), ADMIN_TYPE, kFactoryAdminPin));
        ASSERT_TRUE(skf_internal::writePinFile(app(), USER_TYPE, kFactoryUserPin));
        adminPin_ = kFactoryAdminPin;
    }

    const char *oldPinOf(int pinType) const { return pinType == ADMIN_TYPE ? adminPin_.c_str() : kFactoryUserPin; }

    // Leaves the token as the cut-off change did: the record first, then
    // the token's PIN, then the PIN file.
    void leave(const CutOff &c, const char *newPin) {
        ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, adminPin_.c_str(), nullptr), 0);
        skf_internal::PinChangeRecord record;
        record.pinType = c.pinType;
        record.newPin = newPin;
        if (!c.unblock)
            record.oldPin.emplace(oldPinOf(c.pinType));
        ASSERT_EQ(skf_internal::savePinChangeRecord(app(), record), SAR_OK);
        if (c.tokenHoldsNew) {
            std::string oldText = oldPinOf(c.pinType);
            std::string newText = newPin;
            ULONG retries = 0;
            if (c.unblock) {
                std::string admin = adminPin_;
                ASSERT_EQ(SKF_UnblockPIN(app(), admin.data(), newText.data(), &retries), SAR_OK);
            } else {
                ASSERT_EQ(SKF_ChangePIN(app(), c.pinType, oldText.data(), newText.data(), &retries), SAR_OK);
            }
        }
        const std::string file = c.file;
        if (file == "new") {
            ASSERT_TRUE(skf_internal::writePinFile(app(), c.pinType, newPin));
        } else if (file == "absent" || file == "zeros") {
            ASSERT_EQ(skf_internal::deleteTokenFile(app(), skf_internal::pinFileOf(c.pinType).name), SAR_OK);
            if (file == "zeros") {
                const SkfBytes zeros(kSkfPinFileSize, 0);
                ASSERT_EQ(skf_internal::writeNewTokenFile(app(), skf_internal::pinFileOf(c.pinType).name, zeros.data(),
                                                          kSkfPinFileSize, SECURE_ANYONE_ACCOUNT, SECURE_ADM_ACCOUNT)
                              .failed,
                          skf_internal::WriteStep::none);
            }
        }
        ASSERT_EQ(SKF_ClearSecureState(app()), SAR_OK);
    }

    // The connection's recovery, with what it printed.
    int recover(std::string *out, std::string *err) {
        StdoutCapture stdoutCapture;
        StderrCapture stderrCapture;
        const int result = skf_internal::recoverInterruptedReplaces(app(), false);
        *out = stdoutCapture.take();
        *err = stderrCapture.take();
        return result;
    }

    std::string adminPin_;
};

TEST_F(PinRecovery, TheStoredPinBecomesTheOneTheTokenHolds) {
    struct Expected {
        bool holdsNew;
        const char *line;
        ULONG triesLeft;
    };
    const struct {
        CutOff cutOff;
        Expected expected;
    } cases[] = {
        {{"user PIN, record written", USER_TYPE, false, "old"},
         {false, "recovered PIN file userPIN: the token holds the earlier PIN, stored PIN kept\n", kMaxRetries}},
        {{"user PIN, token changed", USER_TYPE, true, "old"},
         {true,
          "recovered PIN file userPIN: the token holds the new PIN, stored PIN written (one try spent finding out)\n",
          kMaxRetries}},
        {{"user PIN, file deleted", USER_TYPE, true, "absent"},
         {true, "recovered PIN file userPIN: the token holds the new PIN, stored PIN written\n", kMaxRetries}},
        {{"user PIN, file created", USER_TYPE, true, "zeros"},
         {true, "recovered PIN file userPIN: the token holds the new PIN, stored PIN written\n", kMaxRetries}},
        {{"user PIN, file written", USER_TYPE, true, "new"},
         {true, "recovered PIN file userPIN: the token holds the new PIN, stored PIN kept\n", kMaxRetries}},
        {{"administrator PIN, record written", ADMIN_TYPE, false, "old"},
         {false, "recovered PIN file superPIN: the token holds the earlier PIN, stored PIN kept\n", kMaxRetries}},
        {{"administrator PIN, token changed", ADMIN_TYPE, true, "old"},
         {true,
          "recovered PIN file superPIN: the token holds the new PIN, stored PIN written (one try spent finding out)\n",
          kMaxRetries}},
        {{"administrator PIN, file deleted", ADMIN_TYPE, true, "absent"},
         {true, "recovered PIN file superPIN: the token holds the new PIN, stored PIN written\n", kMaxRetries}},
        {{"administrator PIN, file written", ADMIN_TYPE, true, "new"},
         {true, "recovered PIN file superPIN: the token holds the new PIN, stored PIN kept\n", kMaxRetries}},
        {{"unblock, token unblocked", USER_TYPE, true, "old", true},
         {true, "recovered PIN file userPIN: the token holds the new PIN, stored PIN written\n", kMaxRetries}},
        {{"unblock, file deleted", USER_TYPE, true, "absent", true},
         {true, "recovered PIN file userPIN: the token holds the new PIN, stored PIN written\n", kMaxRetries}},
        // The one try an unblock's recovery may spend is not given back: the
        // PIN the token had is not known.
        {{"unblock, record written", USER_TYPE, false, "old", true},
         {false,
          "recovered PIN file userPIN: the cut-off unblock had not taken effect, stored PIN kept (one try "
          "spent finding out)\n",
          kMaxRetries - 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cutOff.what);
        const int type = c.cutOff.pinType;
        const std::string oldPin = oldPinOf(type);
        ASSERT_NO_FATAL_FAILURE(leave(c.cutOff, kOtherPin));
        std::string out;
        std::string err;
        EXPECT_EQ(recover(&out, &err), 0);
        EXPECT_EQ(out, c.expected.line);
        EXPECT_EQ(err, "");
        const std::string held = c.expected.holdsNew ? kOtherPin : oldPin;
        EXPECT_EQ(storedPin(type), held);
        EXPECT_FALSE(recordPresent(type));
        EXPECT_EQ(remaining(type), c.expected.triesLeft);
        // The recovery's logins are gone with it.
        {
            StderrCapture refused;
            EXPECT_EQ(skf_internal::writePinFile(app(), type, held), false);
            EXPECT_EQ(refused.take(), "ERR: delete pin file\n");
        }
        ULONG retries = 0;
        std::string heldText = held;
        EXPECT_EQ(SKF_VerifyPIN(app(), static_cast<ULONG>(type), heldText.data(), &retries), SAR_OK);

        // Back to the PINs of the next case.
        ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, type == ADMIN_TYPE ? held.c_str() : adminPin_.c_str(), nullptr), 0);
        if (type == ADMIN_TYPE && c.expected.holdsNew) {
            ASSERT_EQ(skfChangePIN(ADMIN_TYPE, kOtherPin, kFactoryAdminPin, nullptr), 0);
        } else if (type == USER_TYPE) {
            ASSERT_EQ(skfUnblockPIN(adminPin_.c_str(), kFactoryUserPin, nullptr), 0);
        }
        ASSERT_EQ(storedPin(type), oldPin);
        ASSERT_EQ(SKF_ClearSecureState(app()), SAR_OK);
    }
}

// What the recovery does not take on: a record torn while it was written
// (the change never began), and one with other write rights than its PIN
// file's (the module cannot have written it): both go unused.
TEST_F(PinRecovery, ARecordThatIsNotWholeOrNotTheModulesGoesUnused) {
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, kFactoryAdminPin, nullptr), 0);
    skf_internal::PinChangeRecord record;
    record.pinType = USER_TYPE;
    record.newPin = kOtherPin;
    record.oldPin.emplace(kFactoryUserPin);
    SkfBytes bytes = skf_internal::encodePinChangeRecord(record).value();
    bytes.resize(bytes.size() - 1);
    ASSERT_EQ(skf_internal::writeNewTokenFile(app(), "userPIN.rcv", bytes.data(), static_cast<ULONG>(bytes.size()),
                                              SECURE_ANYONE_ACCOUNT, SECURE_ADM_ACCOUNT)
                  .failed,
              skf_internal::WriteStep::none);
    bytes = skf_internal::encodePinChangeRecord(record).value();
    record.pinType = ADMIN_TYPE;
    const SkfBytes foreign = skf_internal::encodePinChangeRecord(record).value();
    ASSERT_EQ(skf_internal::writeNewTokenFile(app(), "superPIN.rcv", foreign.data(), static_cast<ULONG>(foreign.size()),
                                              SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT)
                  .failed,
              skf_internal::WriteStep::none);
    ASSERT_EQ(SKF_ClearSecureState(app()), SAR_OK);

    std::string out;
    std::string err;
    EXPECT_EQ(recover(&out, &err), 0);
    EXPECT_EQ(out, "recovered PIN file userPIN: unchanged (a PIN change was cut off before it began)\n");
    EXPECT_EQ(err, "ERR: recover PIN file superPIN: record with write rights 0xff removed unused\n");
    EXPECT_FALSE(recordPresent(USER_TYPE));
    EXPECT_FALSE(recordPresent(ADMIN_TYPE));
    EXPECT_EQ(storedPin(USER_TYPE), kFactoryUserPin);
    EXPECT_EQ(storedPin(ADMIN_TYPE), kFactoryAdminPin);
    EXPECT_EQ(remaining(USER_TYPE), kMaxRetries);
    EXPECT_EQ(remaining(ADMIN_TYPE), kMaxRetries);
}

// With one try left the recovery tries nothing: the record stays for a
// connection after the administrator has logged in again. An unblock's
// record is removed, as a token with so few tries has not been unblocked.
TEST_F(PinRecovery, ATokenWithOneTryLeftIsNeverTried) {
    ASSERT_NO_FATAL_FAILURE(leave({"user PIN", USER_TYPE, true, "old"}, kOtherPin));
    for (ULONG left = kMaxRetries; left > 1; --left)
        (void)skfVerifyPIN(USER_TYPE, "00000000", nullptr);
    ASSERT_EQ(remaining(USER_TYPE), 1u);
    std::string out;
    std::string err;
    EXPECT_EQ(recover(&out, &err), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err,
              "ERR: recover PIN file userPIN: the token takes neither PIN of the cut-off change (tries left: 1), "
              "record kept\n");
    EXPECT_EQ(remaining(USER_TYPE), 1u);
    EXPECT_TRUE(recordPresent(USER_TYPE));

    // Unblocked by the administrator, whose unblock supersedes the record.
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, kFactoryAdminPin, nullptr), 0);
    ASSERT_EQ(skfUnblockPIN(kFactoryAdminPin, "13571357", nullptr), 0);
    EXPECT_FALSE(recordPresent(USER_TYPE));
    EXPECT_EQ(storedPin(USER_TYPE), "13571357");
    ASSERT_EQ(SKF_ClearSecureState(app()), SAR_OK);

    ASSERT_NO_FATAL_FAILURE(leave({"unblock", USER_TYPE, false, "old", true}, kOtherPin));
    for (ULONG left = kMaxRetries; left > 1; --left)
        (void)skfVerifyPIN(USER_TYPE, "00000000", nullptr);
    EXPECT_EQ(recover(&out, &err), 0);
    EXPECT_EQ(out, "recovered PIN file userPIN: the cut-off unblock had not taken effect, stored PIN kept\n");
    EXPECT_EQ(remaining(USER_TYPE), 1u);
    EXPECT_EQ(storedPin(USER_TYPE), "13571357");
    EXPECT_FALSE(recordPresent(USER_TYPE));
}

// Tries spent on the administrator PIN are given back at the next
// connection by a login with the stored administrator PIN, unless only
// one is left.
TEST_F(PinRecovery, TheConnectionGivesSpentAdministratorTriesBack) {
    for (int i = 0; i < 7; ++i)
        (void)skfVerifyPIN(ADMIN_TYPE, "00000000", nullptr);
    ASSERT_EQ(remaining(ADMIN_TYPE), 3u);
    {
        StdoutCapture out;
        ASSERT_EQ(skfConnectDev(nullptr), 0);
        EXPECT_EQ(out.take(), "administrator PIN tries restored with the stored PIN (3 of 10 were left)\n");
    }
    EXPECT_EQ(remaining(ADMIN_TYPE), kMaxRetries);
    // Logged out again.
    {
        StderrCapture refused;
        EXPECT_FALSE(skf_internal::writePinFile(skfHandlerSnapshot().hApp, ADMIN_TYPE, kFactoryAdminPin));
    }

    for (int i = 0; i < 9; ++i)
        (void)skfVerifyPIN(ADMIN_TYPE, "00000000", nullptr);
    StdoutCapture out;
    StderrCapture err;
    ASSERT_EQ(skfConnectDev(nullptr), 0);
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(err.take(),
              "ERR: administrator PIN tries not restored: administrator PIN tries left: 1, stored PIN "
              "not tried\n");
    EXPECT_EQ(remaining(ADMIN_TYPE), 1u);
}

}  // namespace
