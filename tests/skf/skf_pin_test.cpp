// PIN files and PIN operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skf_test_support.h"

namespace {

using skftest::ConnectedToken;
using skftest::kFactoryAdminPin;
using skftest::kFactoryUserPin;
using testsupport::StderrCapture;

// The 256-byte PIN file image for a PIN.
SkfBytes pinFileImage(const std::string &pin) {
    // Builds the exact bytes a stored PIN file is expected to hold: the PIN's characters from
    // offset 0, zeros to 256 bytes; "24682468" gives 8 ASCII bytes and 248 zeros. The PIN must be
    // at most 256 characters, because std::copy does not check the bound.
    SkfBytes image(256, 0);
    std::copy(pin.begin(), pin.end(), image.begin());
    return image;
}

// Writes a PIN file directly through the token library.
void writeRawPinFile(const char *name, const std::string &pin) {
    // Takes the application handle from the current handler snapshot, so the token must already be
    // connected.
    HAPPLICATION app = skfHandlerSnapshot().hApp;
    // The SKF calls take a non-const char pointer, so the name is copied into a mutable string.
    std::string fileName = name;
    (void)SKF_DeleteFile(app, fileName.data());
    // A fresh 256-byte file is created, with read and write rights 0xFF and 0x01. The delete's
    // result is ignored because the file may not exist yet.
    ASSERT_EQ(SKF_CreateFile(app, fileName.data(), 256, 0xFF, 0x01), SAR_OK);
    // Only the PIN's own bytes are written, at offset 0. The rest of the file is left as
    // SKF_CreateFile made it.
    std::string text = pin;
    ASSERT_EQ(
        SKF_WriteFile(app, fileName.data(), 0, reinterpret_cast<BYTE *>(text.data()), static_cast<ULONG>(text.size())),
        SAR_OK);
}

// The admin flag follows only successful administrator logins: a user login or a refused
// administrator PIN never sets it, and a refusal after a success does not clear it.
TEST_F(ConnectedToken, VerifyPinSetsAdminFlagOnlyForTheAdministrator) {
    ULONG retries = 0;
    // A good user PIN returns 0 and must leave adminPinVerified() at 0.
    EXPECT_EQ(skfVerifyPIN(USER_TYPE, kFactoryUserPin, &retries), 0);
    EXPECT_EQ(adminPinVerified(), 0);

    StderrCapture err;
    // The token's refusal comes back as 0x2000, with nothing on stderr.
    EXPECT_EQ(skfVerifyPIN(ADMIN_TYPE, "00000000", &retries), 0x2000);
    EXPECT_EQ(err.take(), "");
    // One wrong administrator PIN leaves 9 tries in the retries out-parameter.
    EXPECT_EQ(retries, 9u);
    EXPECT_EQ(adminPinVerified(), 0);

    EXPECT_EQ(skfVerifyPIN(ADMIN_TYPE, kFactoryAdminPin, &retries), 0);
    EXPECT_EQ(adminPinVerified(), 1);
    // A later failure leaves the flag set.
    EXPECT_EQ(skfVerifyPIN(ADMIN_TYPE, "00000000", &retries), 0x2000);
    EXPECT_EQ(adminPinVerified(), 1);
}

// Types 2 and -1 are rejected by the library itself, so no token call runs.
TEST_F(ConnectedToken, BadPinTypeIsRefusedBeforeTheToken) {
    // Sentinel values: 77 and the one-byte buffer must come through unchanged, which proves
    // nothing was written on rejection.
    ULONG retries = 77;
    ULONG maxRetries = 0;
    SkfBytes pin{9};
    for (int type : {2, -1}) {
        StderrCapture err;
        // Each of the three calls returns 1 and prints its own "ERR: pin type" line; the capture
        // collects all three per loop pass.
        EXPECT_EQ(skfVerifyPIN(type, kFactoryUserPin, &retries), 1);
        EXPECT_EQ(skfGetPINInfo(type, &maxRetries, nullptr, nullptr), 1);
        EXPECT_EQ(skfReadPINFile(type, &pin), 1);
        EXPECT_EQ(err.take(), "ERR: pin type\nERR: pin type\nERR: pin type\n");
    }
    // The retries output is untouched on rejection.
    EXPECT_EQ(retries, 77u);
    EXPECT_EQ(pin, SkfBytes{9});
}

// The admin-flag check comes before the type check. Without an administrator login, both valid
// types and the bad type 7 get the admin message, not "pin type".
TEST_F(ConnectedToken, ChangePinNeedsTheAdminFlagBeforeAnythingElse) {
    for (int type : {USER_TYPE, ADMIN_TYPE, 7}) {
        StderrCapture err;
        EXPECT_EQ(skfChangePIN(type, kFactoryUserPin, "11111111", nullptr), 1) << type;
        EXPECT_EQ(err.take(), "ERR: admin's pin needs to be verified first\n");
    }
    // After the administrator login, type 7 reaches the type check and is refused there.
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, kFactoryAdminPin, nullptr), 0);
    StderrCapture err;
    EXPECT_EQ(skfChangePIN(7, kFactoryUserPin, "11111111", nullptr), 1);
    EXPECT_EQ(err.take(), "ERR: pin type\n");
    // The token still holds the factory user PIN.
    EXPECT_EQ(skfVerifyPIN(USER_TYPE, kFactoryUserPin, nullptr), 0);
}

// Changing the administrator PIN writes "superPIN" as a 256-byte zero-padded image. After that the
// new PIN logs in and the factory one is refused.
TEST_F(ConnectedToken, ChangeAdminPinWritesTheSuperPinFile) {
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, kFactoryAdminPin, nullptr), 0);
    ULONG retries = 0;
    StderrCapture err;
    EXPECT_EQ(skfChangePIN(ADMIN_TYPE, kFactoryAdminPin, "24682468", &retries), 0);
    EXPECT_EQ(err.take(), "");

    SkfBytes stored;
    // Reading back through skfReadPINFile proves the layout: text first, then zeros to 256 bytes.
    ASSERT_EQ(skfReadPINFile(ADMIN_TYPE, &stored), 0);
    EXPECT_EQ(stored, pinFileImage("24682468"));
    EXPECT_EQ(skfStoredPinText(stored), "24682468");
    EXPECT_EQ(skfVerifyPIN(ADMIN_TYPE, "24682468", nullptr), 0);
    EXPECT_EQ(skfVerifyPIN(ADMIN_TYPE, kFactoryAdminPin, nullptr), 0x2000);
}

// A user PIN change needs the administrator PIN. The test first creates "superPIN" by changing the
// administrator PIN, then shows the change fails when that file holds a PIN the token refuses.
TEST_F(ConnectedToken, ChangeUserPinVerifiesTheAdministratorFromSuperPin) {
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, kFactoryAdminPin, nullptr), 0);
    // This change creates the "superPIN" file that the user PIN change below reads.
    ASSERT_EQ(skfChangePIN(ADMIN_TYPE, kFactoryAdminPin, "24682468", nullptr), 0);
    // The file, not any argument, gives the administrator PIN.
    EXPECT_EQ(skfChangePIN(USER_TYPE, kFactoryUserPin, "13571357", nullptr), 0);
    // The stored user PIN file follows the change, as a zero-padded image of the new PIN.
    SkfBytes stored;
    ASSERT_EQ(skfReadPINFile(USER_TYPE, &stored), 0);
    EXPECT_EQ(stored, pinFileImage("13571357"));
    EXPECT_EQ(skfVerifyPIN(USER_TYPE, "13571357", nullptr), 0);

    // A "superPIN" that the token refuses makes the change roll back.
    writeRawPinFile("superPIN", "99999999");
    StderrCapture err;
    // The file's "99999999" is refused, so the call returns 1. The token and the user PIN stay at
    // "13571357", as the next two checks show.
    EXPECT_EQ(skfChangePIN(USER_TYPE, "13571357", "11112222", nullptr), 1);
    EXPECT_EQ(err.take(), "ERR: again verify pin\n");
    EXPECT_EQ(skfVerifyPIN(USER_TYPE, "13571357", nullptr), 0);
    EXPECT_EQ(skfVerifyPIN(USER_TYPE, "11112222", nullptr), 0x2000);
}

// A user PIN change with no "superPIN" file on the token fails while reading it. Both steps of
// that read print, and the change is undone on the token.
TEST_F(ConnectedToken, ChangeUserPinWithoutSuperPinRollsBack) {
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, kFactoryAdminPin, nullptr), 0);
    StderrCapture err;
    EXPECT_EQ(skfChangePIN(USER_TYPE, kFactoryUserPin, "13571357", nullptr), 1);
    EXPECT_EQ(err.take(), "ERR: get file info\nERR: read super pin\n");
    EXPECT_EQ(skfVerifyPIN(USER_TYPE, kFactoryUserPin, nullptr), 0);
    // No stored user PIN file is created when the change fails.
    EXPECT_FALSE(skftest::tokenFileExists("userPIN"));
}

// When the token refuses the old PIN, the call returns 0x2000 with the retries count, prints
// nothing, and writes no file.
TEST_F(ConnectedToken, ChangePinRefusedByTheTokenDoesNothingElse) {
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, kFactoryAdminPin, nullptr), 0);
    ULONG retries = 0;
    StderrCapture err;
    EXPECT_EQ(skfChangePIN(ADMIN_TYPE, "00000000", "24682468", &retries), 0x2000);
    EXPECT_EQ(err.take(), "");
    EXPECT_EQ(retries, 9u);
    EXPECT_FALSE(skftest::tokenFileExists("superPIN"));
}

// A write that fails, or that the token only claims (it answers success
// and writes nothing), of the change's record or of the PIN file: the call
// fails with 1, the old PIN works and is the stored one, and no record is
// left.
TEST_F(ConnectedToken, AFailedOrClaimedWriteLeavesTheOldPin) {
    // Both changes run first, so the token holds both PIN files and each case has a stored old PIN
    // to check against.
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, kFactoryAdminPin, nullptr), 0);
    ASSERT_EQ(skfChangePIN(ADMIN_TYPE, kFactoryAdminPin, "24682468", nullptr), 0);
    ASSERT_EQ(skfChangePIN(USER_TYPE, kFactoryUserPin, "13571357", nullptr), 0);
    struct Case {
        const char *write;  // which SKF_WriteFile of the change: 0 the record's, 1 the PIN file's
        // The arguments of the fault command: either an error code, or "0" with "--zero-length"
        // for a write that reports success but writes nothing.
        std::vector<std::string> fault;
        const char *message;
    };
    // The two writes are told apart by the first message part. A faulted record write reports
    // "save pin change". A faulted PIN-file write reports its code, and a claimed PIN-file write
    // is caught by reading the file back.
    const Case cases[] = {
        {"0", {"0x0A000008"}, "ERR: save pin change 0xa000008\n"},
        {"0", {"0", "--zero-length"}, "ERR: save pin change 0xa000001\n"},
        {"1", {"0x0A000008"}, "ERR: write pin file, ret:0xa000008\n"},
        {"1", {"0", "--zero-length"}, "ERR: read back pin file: differs\n"},
    };
    // Each case runs for both PIN types, with the old PIN stored after the setup changes.
    const struct {
        int type;
        const char *oldPin;
    } pins[] = {{USER_TYPE, "13571357"}, {ADMIN_TYPE, "24682468"}};
    for (const auto &pin : pins) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string("PIN type ") + std::to_string(pin.type) + ", write " + c.write + " " +
                         c.fault.back());
            // Builds e.g. "fault SKF_WriteFile 0x0A000008 --skip 1 --count 1". With skip 1 the
            // record's write goes through and the PIN file's write fails, once.
            std::vector<std::string> fault{"fault", "SKF_WriteFile"};
            fault.insert(fault.end(), c.fault.begin(), c.fault.end());
            fault.insert(fault.end(), {"--skip", c.write, "--count", "1"});
            ASSERT_EQ(env_.ctl(fault), 0);
            StderrCapture err;
            EXPECT_EQ(skfChangePIN(pin.type, pin.oldPin, "11112222", nullptr), 1);
            EXPECT_EQ(err.take(), c.message);
            // The fault is cleared before the checks, so the read-back below is not itself
            // faulted.
            ASSERT_EQ(env_.ctl({"fault", "clear"}), 0);
            SkfBytes stored;
            ASSERT_EQ(skfReadPINFile(pin.type, &stored), 0);
            EXPECT_EQ(stored, pinFileImage(pin.oldPin));
            EXPECT_EQ(skfVerifyPIN(pin.type, "11112222", nullptr), 0x2000);
            EXPECT_EQ(skfVerifyPIN(pin.type, pin.oldPin, nullptr), 0);
            // The ".rcv" record of the change must be gone, whichever write failed.
            EXPECT_FALSE(skftest::tokenFileExists(pin.type == USER_TYPE ? "userPIN.rcv" : "superPIN.rcv"));
            // The administrator login for the next case.
            ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, "24682468", nullptr), 0);
        }
    }
}

// A change that fails after the token took the new PIN, and whose change
// back the token refuses too: 0x2000, and the token and the PIN file agree
// on the new PIN.
TEST_F(ConnectedToken, AChangeTheTokenWillNotUndoIsStoredAsTheTokenHasIt) {
    // Here the token has already taken the new PIN, so undoing the change needs a second
    // SKF_ChangePIN. That call is made to fail; the library then rewrites the file to match the
    // token.
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, kFactoryAdminPin, nullptr), 0);
    ASSERT_EQ(skfChangePIN(ADMIN_TYPE, kFactoryAdminPin, "24682468", nullptr), 0);
    ASSERT_EQ(skfChangePIN(USER_TYPE, kFactoryUserPin, "13571357", nullptr), 0);
    struct Case {
        int pinType;
        const char *oldPin;
        const char *newPin;
    };
    const Case cases[] = {
        {USER_TYPE, "13571357", "11112222"},
        {ADMIN_TYPE, "24682468", "99887766"},
    };
    for (const auto &c : cases) {
        // The PIN file's write fails once (the record's is the first), and
        // the change back is refused.
        ASSERT_EQ(env_.ctl({"fault", "SKF_WriteFile", "0x0A000001", "--skip", "1", "--count", "1"}), 0);
        // Skip 1 lets the forward SKF_ChangePIN through and faults only the change back.
        ASSERT_EQ(env_.ctl({"fault", "SKF_ChangePIN", "0x0A000001", "--skip", "1", "--count", "1"}), 0);
        StderrCapture err;
        // The result is 0x2000, and stderr shows only the failed PIN-file write.
        EXPECT_EQ(skfChangePIN(c.pinType, c.oldPin, c.newPin, nullptr), 0x2000) << c.pinType;
        EXPECT_EQ(err.take(), "ERR: write pin file, ret:0xa000001\n") << c.pinType;

        SkfBytes stored;
        ASSERT_EQ(skfReadPINFile(c.pinType, &stored), 0) << c.pinType;
        // The file now holds the new PIN, the one the token actually has.
        EXPECT_EQ(stored, pinFileImage(c.newPin)) << c.pinType;
        EXPECT_EQ(skfVerifyPIN(c.pinType, c.newPin, nullptr), 0) << c.pinType;
        EXPECT_EQ(skfVerifyPIN(c.pinType, c.oldPin, nullptr), 0x2000) << c.pinType;
        EXPECT_FALSE(skftest::tokenFileExists(c.pinType == USER_TYPE ? "userPIN.rcv" : "superPIN.rcv"));
    }
}

// Unblocking needs an earlier administrator login. Its message differs in wording from the one
// skfChangePIN prints.
TEST_F(ConnectedToken, UnblockPinNeedsTheAdminFlag) {
    StderrCapture err;
    EXPECT_EQ(skfUnblockPIN(kFactoryAdminPin, "11111111", nullptr), 1);
    EXPECT_EQ(err.take(), "ERR: The admin's pin needs to be verified first\n");
}

// An unblock resets the token's user PIN and rewrites "userPIN" to match, leaving no ".rcv"
// record.
TEST_F(ConnectedToken, UnblockPinSetsANewUserPinAndItsStoredCopy) {
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, kFactoryAdminPin, nullptr), 0);
    ULONG retries = 0;
    EXPECT_EQ(skfUnblockPIN(kFactoryAdminPin, "11223344", &retries), 0);
    EXPECT_EQ(skfVerifyPIN(USER_TYPE, "11223344", nullptr), 0);
    SkfBytes stored;
    ASSERT_EQ(skfReadPINFile(USER_TYPE, &stored), 0);
    EXPECT_EQ(stored, pinFileImage("11223344"));
    EXPECT_FALSE(skftest::tokenFileExists("userPIN.rcv"));
}

// "userPIN" cannot be written (or the token only claims the write): the
// unblock fails, and the token's user PIN is the stored one again.
TEST_F(ConnectedToken, AnUnblockWhoseStoredCopyFailsGoesBackToTheStoredPin) {
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, kFactoryAdminPin, nullptr), 0);
    // This first unblock creates "13571357" as the stored user PIN. The faulted unblocks below
    // must return the token to it.
    ASSERT_EQ(skfUnblockPIN(kFactoryAdminPin, "13571357", nullptr), 0);
    for (const std::vector<std::string> &fault :
         {std::vector<std::string>{"0x0A000008"}, std::vector<std::string>{"0", "--zero-length"}}) {
        SCOPED_TRACE(fault.back());
        std::vector<std::string> command{"fault", "SKF_WriteFile"};
        command.insert(command.end(), fault.begin(), fault.end());
        // Skip 1 and count 1 fault only the second SKF_WriteFile of the unblock; an earlier
        // unblock shows it writes "userPIN" and leaves no ".rcv" record.
        command.insert(command.end(), {"--skip", "1", "--count", "1"});
        ASSERT_EQ(env_.ctl(command), 0);
        // The token took "11223344", but the stored copy failed. The call returns 0x2000 and the
        // token's PIN goes back to "13571357".
        EXPECT_EQ(skfUnblockPIN(kFactoryAdminPin, "11223344", nullptr), 0x2000);
        ASSERT_EQ(env_.ctl({"fault", "clear"}), 0);
        SkfBytes stored;
        ASSERT_EQ(skfReadPINFile(USER_TYPE, &stored), 0);
        EXPECT_EQ(stored, pinFileImage("13571357"));
        EXPECT_EQ(skfVerifyPIN(USER_TYPE, "11223344", nullptr), 0x2000);
        EXPECT_EQ(skfVerifyPIN(USER_TYPE, "13571357", nullptr), 0);
        EXPECT_FALSE(skftest::tokenFileExists("userPIN.rcv"));
    }
}

// Each injected SKF_UnblockPIN result maps to a return value and a message. 0x0A000024 gives 1,
// 0x0A000025 gives 0x2001, 0x0A000026 and 0x0A000027 give 0x2000 with "Invalid PIN!", and
// 0x0A000001 gives 0x2000 silently.
TEST_F(ConnectedToken, UnblockPinMapsTheTokenResult) {
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, kFactoryAdminPin, nullptr), 0);
    struct Case {
        const char *tokenResult;
        int expected;
        const char *message;
    };
    const Case cases[] = {
        {"0x0A000024", 1, "ERR: Wrong PIN!\n"},
        {"0x0A000025", 0x2001, "ERR: PIN has been locked!\n"},
        {"0x0A000026", 0x2000, "ERR: Invalid PIN!\n"},
        {"0x0A000027", 0x2000, "ERR: Invalid PIN!\n"},
        {"0x0A000001", 0x2000, ""},
    };
    for (const auto &c : cases) {
        // With --count 1 and no --skip, only the very next unblock is faulted, so each case runs
        // against a clean token.
        ASSERT_EQ(env_.ctl({"fault", "SKF_UnblockPIN", c.tokenResult, "--count", "1"}), 0);
        StderrCapture err;
        EXPECT_EQ(skfUnblockPIN(kFactoryAdminPin, "11223344", nullptr), c.expected) << c.tokenResult;
        EXPECT_EQ(err.take(), c.message) << c.tokenResult;
    }
    // And a wrong administrator PIN as the token itself answers it.
    StderrCapture err;
    // No fault is set here. The token itself refuses "00000000", and the call gets the same 1 and
    // message as the first injected case.
    EXPECT_EQ(skfUnblockPIN("00000000", "11223344", nullptr), 1);
    EXPECT_EQ(err.take(), "ERR: Wrong PIN!\n");
}

// One wrong user PIN leaves 9 of 10 user tries, while the administrator counter stays at 10.
TEST_F(ConnectedToken, GetPinInfoReportsTheTokensCounters) {
    ULONG maxRetries = 0;
    ULONG remaining = 0;
    BOOL isDefault = FALSE;
    ASSERT_EQ(skfVerifyPIN(USER_TYPE, "00000000", nullptr), 0x2000);
    EXPECT_EQ(skfGetPINInfo(USER_TYPE, &maxRetries, &remaining, &isDefault), 0);
    EXPECT_EQ(maxRetries, 10u);
    EXPECT_EQ(remaining, 9u);
    EXPECT_EQ(skfGetPINInfo(ADMIN_TYPE, &maxRetries, &remaining, &isDefault), 0);
    EXPECT_EQ(remaining, 10u);

    // A failing SKF_GetPINInfo is reported as 1 with "get pin info".
    ASSERT_EQ(env_.ctl({"fault", "SKF_GetPINInfo", "0x0A000001", "--count", "1"}), 0);
    StderrCapture err;
    EXPECT_EQ(skfGetPINInfo(ADMIN_TYPE, &maxRetries, &remaining, &isDefault), 1);
    EXPECT_EQ(err.take(), "ERR: get pin info\n");
}

// A fresh token has no "userPIN" file, so the read stops at the file lookup. The output buffer
// keeps its earlier contents.
TEST_F(ConnectedToken, ReadPinFileOfAFreshTokenFails) {
    SkfBytes pin{1, 2, 3};
    StderrCapture err;
    EXPECT_EQ(skfReadPINFile(USER_TYPE, &pin), 1);
    EXPECT_EQ(err.take(), "ERR: get file info\n");
    EXPECT_EQ(pin, (SkfBytes{1, 2, 3}));
}

// skfStoredPinText stops at the first zero byte or at the end of the data; an empty input gives
// "".
TEST(StoredPinText, EndsAtTheFirstZeroByte) {
    EXPECT_EQ(skfStoredPinText(SkfBytes{'1', '2', 0, '3'}), "12");
    EXPECT_EQ(skfStoredPinText(SkfBytes{'1', '2'}), "12");
    EXPECT_EQ(skfStoredPinText(SkfBytes{}), "");
}

}  // namespace
