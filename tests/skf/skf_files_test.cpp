// Files and certificates on the token, and the initialisation marker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "crypto/pem.h"
#include "skf/skf_file_recovery.h"
#include "skf/skf_token_file.h"
#include "skf_test_support.h"

namespace {

using skftest::ConnectedToken;
using testsupport::StderrCapture;

// Views the string's characters as bytes for the import calls; the pointer is valid only while the
// string lives unchanged.
const uint8_t *bytes(const std::string &text) { return reinterpret_cast<const uint8_t *>(text.data()); }

// Names these tests' fixture; it adds nothing to ConnectedToken.
class TokenFiles : public ConnectedToken {};

// Flag 3 gets its own line both before and after the administrator PIN is verified, so the flag is
// checked first and a bad flag never reaches the PIN message.
TEST_F(TokenFiles, CaCertificateFlagIsCheckedBeforeTheAdminPin) {
    const std::string data = "ca";
    for (bool verified : {false, true}) {
        if (verified) {
            ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, skftest::kFactoryAdminPin, nullptr), 0);
        }
        StderrCapture err;
        EXPECT_EQ(skfImportQivCaCertificate(3, bytes(data), 2), 1);
        EXPECT_EQ(err.take(), "ERR: skfImportQivCaCertificate certFlag 3\n");
    }
}

// Before the administrator PIN the import fails with the PIN line and no file is written; after
// it, flags 0, 1 and 2 each store the bytes unchanged under kSkfCaFileNames[flag].
TEST_F(TokenFiles, CaCertificateNeedsTheAdminPin) {
    const std::string data = "-----BEGIN CERTIFICATE-----\n";
    {
        StderrCapture err;
        EXPECT_EQ(skfImportQivCaCertificate(0, bytes(data), static_cast<int>(data.size())), 1);
        EXPECT_EQ(err.take(), "ERR: admin`s pin needs to be verified first\n");
        EXPECT_FALSE(skftest::tokenFileExists("quarnstel_ydr_sm2.crt"));
    }
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, skftest::kFactoryAdminPin, nullptr), 0);
    for (int flag = 0; flag < 3; ++flag) {
        EXPECT_EQ(skfImportQivCaCertificate(flag, bytes(data), static_cast<int>(data.size())), 0);
        std::vector<uint8_t> stored;
        ASSERT_TRUE(skftest::readTokenFile(kSkfCaFileNames[flag], &stored));
        EXPECT_EQ(std::string(stored.begin(), stored.end()), data);
    }
}

// A 27-byte content replaced by a 4-byte one must leave exactly the 4 bytes, with no tail of the
// longer content; type 2 is stored as tlcp_sign_cert.pem.
TEST_F(TokenFiles, ReplacingTwiceLeavesOneFileOfTheSecondLength) {
    const std::string first = "a much longer first content";
    const std::string second = "xyz\n";
    EXPECT_EQ(skfImportTLCPFile(2, bytes(first), static_cast<int>(first.size())), 0);
    EXPECT_EQ(skfImportTLCPFile(2, bytes(second), static_cast<int>(second.size())), 0);
    std::vector<uint8_t> stored;
    ASSERT_TRUE(skftest::readTokenFile("tlcp_sign_cert.pem", &stored));
    EXPECT_EQ(std::string(stored.begin(), stored.end()), second);

    // Read back: three letters, terminated where the newline was, length 4.
    SkfBytes back;
    // The export keeps the stored length, 4, but its last byte is NUL, so "xyz\n" reads as the C
    // string "xyz".
    ASSERT_EQ(skfExportTLCPFile(2, &back), 0);
    ASSERT_EQ(back.size(), 4u);
    EXPECT_STREQ(reinterpret_cast<const char *>(back.data()), "xyz");
}

// Types 1 to 3 import and export with no PIN verified; type 4 on import and 0 on export are
// refused with a line each, and the refused export leaves the caller's buffer as it was.
TEST_F(TokenFiles, TlcpFilesNeedNoAdminPinAndCheckTheirType) {
    const std::string data = "key";
    for (int type = 1; type <= 3; ++type) {
        EXPECT_EQ(skfImportTLCPFile(type, bytes(data), 3), 0) << type;
        SkfBytes back;
        EXPECT_EQ(skfExportTLCPFile(type, &back), 0) << type;
    }
    StderrCapture err;
    SkfBytes untouched{1};
    EXPECT_EQ(skfImportTLCPFile(4, bytes(data), 3), 1);
    EXPECT_EQ(skfExportTLCPFile(0, &untouched), 1);
    EXPECT_EQ(err.take(), "ERR: skfImportTLCPFile type 4\nERR: skfExportTLCPFile type 0\n");
    EXPECT_EQ(untouched, SkfBytes{1});
}

// An import of zero bytes from a null pointer is accepted, and exporting it turns the two-byte
// buffer empty.
TEST_F(TokenFiles, ZeroLengthFileReadsBackEmpty) {
    EXPECT_EQ(skfImportTLCPFile(3, nullptr, 0), 0);
    SkfBytes back{9, 9};
    EXPECT_EQ(skfExportTLCPFile(3, &back), 0);
    EXPECT_TRUE(back.empty());
}

// Before type 1 exists the file lookup fails and the buffer is untouched; once the file exists, a
// failing read empties the buffer instead.
TEST_F(TokenFiles, ReadBackFailures) {
    SkfBytes back{9};
    {
        StderrCapture err;
        EXPECT_EQ(skfExportTLCPFile(1, &back), 1);
        EXPECT_EQ(err.take(), "ERR: get CA file info\n");
        EXPECT_EQ(back, SkfBytes{9});
    }
    const std::string data = "content";
    ASSERT_EQ(skfImportTLCPFile(1, bytes(data), 7), 0);
    ASSERT_EQ(env_.ctl({"fault", "SKF_ReadFile", "0x0A000007", "--count", "1"}), 0);
    StderrCapture err;
    EXPECT_EQ(skfExportTLCPFile(1, &back), 1);
    EXPECT_EQ(err.take(), "ERR: read file\n");
    EXPECT_TRUE(back.empty());
}

// A failing step of a replace, or a token that answers a write with
// success without writing: the call fails with one line that says what
// became of the previous content. The file then holds that content with
// its rights (or is missing when there was none), and its recovery copy is
// gone; where the token would not let the content be written back, the
// copy stays and the next recovery puts it back.
TEST_F(TokenFiles, FailedReplaceKeepsThePreviousContent) {
    // The two contents differ in length, so a left-over of the new one would show in the byte
    // comparison.
    const std::string previous = "-----BEGIN CERTIFICATE-----\nOLD\n-----END CERTIFICATE-----\n";
    const std::string next = "-----BEGIN CERTIFICATE-----\nNEW, LONGER\n-----END CERTIFICATE-----\n";
    // skip is how many calls of the function pass before the fault, count how many then fail; with
    // zeroLength the call answers 0 and reports a zero length instead of failing.
    struct Fault {
        const char *function;
        const char *skip;
        const char *count;
        bool zeroLength = false;
    };
    struct Case {
        // The CA certificate of type 1 with a previous content, or TLCP
        // file 1 that is not there yet.
        bool hadPrevious;
        std::vector<Fault> faults;
        const char *message;
        // What the recovery says of the copy left behind; null: none left.
        const char *recovered = nullptr;
    };
    // The line recovery prints when it writes a copy's content back.
    const char *writtenBack = "previous content written back (a replace was cut off)";
    // Going by the messages, a first call (skip 0) failing hits the start of the replace, the
    // recovery check, the saving of the copy or the deletion of the old file, and leaves the file
    // as it was; later calls hit the new file's create, write or read-back, or the copy's
    // deletion, after which the previous content is written back. Only when the write-back or the
    // deletion of the unwritten file also fails does a copy stay.
    const Case cases[] = {
        {true, {{"SKF_CreateFile", "0", "1"}}, "ERR: save CA cert file 0xa000001\n"},
        {true, {{"SKF_WriteFile", "0", "1"}}, "ERR: save CA cert file 0xa000001\n"},
        {true, {{"SKF_WriteFile", "0", "1", true}}, "ERR: save CA cert file differs\n"},
        {true, {{"SKF_GetFileInfo", "0", "1"}}, "ERR: recover token file caCertificate.crt 0xa000001\n"},
        {true, {{"SKF_GetFileInfo", "1", "1"}}, "ERR: save CA cert file 0xa000001\n"},
        {true, {{"SKF_ReadFile", "0", "1"}}, "ERR: save CA cert file 0xa000001\n"},
        {true, {{"SKF_DeleteFile", "0", "1"}}, "ERR: delete CA cert file 0xa000001\n"},
        {true, {{"SKF_CreateFile", "1", "1"}}, "ERR: create CA cert file 0xa000001, previous content written back\n"},
        {true, {{"SKF_WriteFile", "1", "1"}}, "ERR: write CA cert file 0xa000001, previous content written back\n"},
        {true,
         {{"SKF_WriteFile", "1", "1", true}},
         "ERR: read back CA cert file differs, previous content written back\n"},
        {true, {{"SKF_ReadFile", "2", "1"}}, "ERR: read back CA cert file 0xa000001, previous content written back\n"},
        {true,
         {{"SKF_DeleteFile", "1", "1"}},
         "ERR: delete CA cert file recovery copy 0xa000001, previous content written back\n"},
        {true,
         {{"SKF_WriteFile", "1", "2"}},
         "ERR: write CA cert file 0xa000001, previous content kept in its recovery copy\n",
         writtenBack},
        {true,
         {{"SKF_WriteFile", "1", "1"}, {"SKF_DeleteFile", "1", "1"}},
         "ERR: write CA cert file 0xa000001, previous content kept in its recovery copy\n",
         writtenBack},
        {false, {{"SKF_WriteFile", "1", "1"}}, "ERR: write CA cert file 0xa000001\n"},
        {false, {{"SKF_WriteFile", "1", "1", true}}, "ERR: read back CA cert file differs\n"},
        {false,
         {{"SKF_WriteFile", "1", "1"}, {"SKF_DeleteFile", "1", "1"}},
         "ERR: write CA cert file 0xa000001, unwritten file left until the next connection\n",
         "it was not there before, the new file removed (a replace was cut off)"},
    };
    // The CA certificate import needs the administrator PIN; app is the handle for the direct
    // token calls below.
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, skftest::kFactoryAdminPin, nullptr), 0);
    HAPPLICATION app = skfHandlerSnapshot().hApp;
    for (const auto &c : cases) {
        std::string label = c.hadPrevious ? "with a previous content:" : "new file:";
        for (const auto &f : c.faults)
            label += std::string(" ") + f.function + (f.zeroLength ? " zero-length" : "") + " skip " + f.skip +
                     " count " + f.count;
        SCOPED_TRACE(label);
        // The copy of a file is named after it with ".rcv" appended.
        const char *name = c.hadPrevious ? kSkfCaCertificateFile : kSkfTlcpFileNames[0];
        const std::string copy = std::string(name) + ".rcv";
        // The previous content goes in by a normal import; the new-file cases delete the TLCP
        // file, and deleteTokenFile must answer SAR_OK even when the file is already gone.
        if (c.hadPrevious) {
            ASSERT_EQ(importCertificate(1, 1, bytes(previous), static_cast<ULONG>(previous.size())), 0);
        } else {
            std::string fileName = name;
            ASSERT_EQ(skf_internal::deleteTokenFile(app, fileName.c_str()), SAR_OK);
        }
        // Without zeroLength the fault answers with an error code, with it with 0 and
        // --zero-length.
        for (const auto &f : c.faults) {
            std::vector<std::string> args = {"fault",   f.function, f.zeroLength ? "0" : "0x0A000001", "--skip", f.skip,
                                             "--count", f.count};
            if (f.zeroLength)
                args.push_back("--zero-length");
            ASSERT_EQ(env_.ctl(args), 0);
        }
        {
            // The TLCP import takes its length as a size_t, the certificate import as a ULONG.
            StderrCapture err;
            const int result = c.hadPrevious ? importCertificate(1, 1, bytes(next), static_cast<ULONG>(next.size()))
                                             : skfImportTLCPFile(1, bytes(next), next.size());
            EXPECT_EQ(result, 1);
            EXPECT_EQ(err.take(), c.message);
        }
        // Faults not used up are cleared so that the checks and the recovery below run on a
        // working token.
        ASSERT_EQ(env_.ctl({"fault", "clear"}), 0);
        // The copy must exist exactly in the cases that expect a recovery line.
        EXPECT_EQ(skftest::tokenFileExists(copy.c_str()), c.recovered != nullptr);
        // Recovery prints one line naming the file and what it did, and removes the copy.
        if (c.recovered != nullptr) {
            testsupport::StdoutCapture out;
            EXPECT_EQ(skf_internal::recoverInterruptedReplaces(app, true), 0);
            EXPECT_EQ(out.take(), std::string("recovered token file ") + name + ": " + c.recovered + "\n");
            EXPECT_FALSE(skftest::tokenFileExists(copy.c_str()));
        }
        // In the new-file cases the file must be absent after the failure and any recovery.
        if (!c.hadPrevious) {
            EXPECT_FALSE(skftest::tokenFileExists(name));
            continue;
        }
        // The previous content is back byte for byte, readable by anyone and writable by the
        // administrator only.
        std::vector<uint8_t> stored;
        ASSERT_TRUE(skftest::readTokenFile(name, &stored));
        EXPECT_EQ(std::string(stored.begin(), stored.end()), previous);
        std::string fileName = name;
        FILEATTRIBUTE attributes{};
        ASSERT_EQ(SKF_GetFileInfo(app, fileName.data(), &attributes), SAR_OK);
        EXPECT_EQ(attributes.ReadRights, static_cast<ULONG>(SECURE_ANYONE_ACCOUNT));
        EXPECT_EQ(attributes.WriteRights, static_cast<ULONG>(SECURE_ADM_ACCOUNT));
    }
}

// Puts a recovery copy of caCertificate.crt with these bytes on the token.
void putRecoveryCopy(HAPPLICATION app, const SkfBytes &content, ULONG writeRights = SECURE_ADM_ACCOUNT) {
    // Replaces any existing copy; the copy is readable by anyone (0xFF) and written with the given
    // rights, administrator only by default.
    const std::string copy = std::string(kSkfCaCertificateFile) + ".rcv";
    ASSERT_EQ(skf_internal::deleteTokenFile(app, copy.c_str()), SAR_OK);
    // writeNewTokenFile reports in failed the step that went wrong, none when the file was
    // written.
    const auto written = skf_internal::writeNewTokenFile(app, copy.c_str(), content.data(),
                                                         static_cast<ULONG>(content.size()), 0xFF, writeRights);
    ASSERT_EQ(written.failed, skf_internal::WriteStep::none);
}

// Makes caCertificate.crt hold these bytes, or removes it (nullopt).
void putCaCertificateFile(HAPPLICATION app, const std::optional<SkfBytes> &content) {
    // The file is deleted first, so with nullopt the test ends with no file at all.
    ASSERT_EQ(skf_internal::deleteTokenFile(app, kSkfCaCertificateFile), SAR_OK);
    if (!content)
        return;
    const auto written = skf_internal::writeNewTokenFile(app, kSkfCaCertificateFile, content->data(),
                                                         static_cast<ULONG>(content->size()), 0xFF, 0x01);
    ASSERT_EQ(written.failed, skf_internal::WriteStep::none);
}

// Gives nullopt when the file cannot be read, which the tests use for a missing file.
std::optional<SkfBytes> caCertificateFile() {
    std::vector<uint8_t> stored;
    if (!skftest::readTokenFile(kSkfCaCertificateFile, &stored))
        return std::nullopt;
    return stored;
}

// With content, the record says the file existed, readable by anyone and writable by the
// administrator, with these bytes; without, it is a default record, which the recovery cases read
// as no file before.
SkfBytes sealed(const char *fileName, const std::optional<SkfBytes> &content) {
    skf_internal::RecoveryRecord record;
    if (content) {
        record = {true, SECURE_ANYONE_ACCOUNT, SECURE_ADM_ACCOUNT, *content};
    }
    return skf_internal::encodeRecoveryRecord(fileName, record).value();
}

// Recovery makes the file hold what a sealed copy of its own says, and
// takes nothing from a copy that is cut off, sealed for another file, or
// writable by a writer who may not write the file.
TEST_F(TokenFiles, RecoveryFollowsOnlyAWholeCopyOfTheFileItself) {
    // Each case sets the file and a copy with its write rights, then checks what recovery printed,
    // logged and left in the file.
    const SkfBytes old = {'O', 'L', 'D', '\n'};
    const SkfBytes other = {'N', 'E', 'W', '!', '\n'};
    const SkfBytes zeros(40, 0);
    const std::string prefix = std::string("recovered token file ") + kSkfCaCertificateFile + ": ";
    struct Case {
        const char *what;
        SkfBytes copy;
        ULONG copyWriteRights;
        std::optional<SkfBytes> before;
        std::optional<SkfBytes> after;
        std::string printed;
        std::string errors;
    };
    // Whole copies sealed for this file are followed: the old content written back over zeros or a
    // missing file, "unchanged" when the file already matches, the file removed when the copy says
    // it was absent. A copy of zeros, one cut short or one sealed for another file changes
    // nothing; a copy anyone may write is removed unused with an error line.
    const Case cases[] = {
        {"previous content, file of zeros", sealed(kSkfCaCertificateFile, old), 0x01, zeros, old,
         prefix + "previous content written back (a replace was cut off)\n", ""},
        {"previous content, file missing", sealed(kSkfCaCertificateFile, old), 0x01, std::nullopt, old,
         prefix + "previous content written back (a replace was cut off)\n", ""},
        {"previous content, file untouched", sealed(kSkfCaCertificateFile, old), 0x01, old, old,
         prefix + "unchanged (a replace was cut off before it changed the file)\n", ""},
        {"no file before, file of zeros", sealed(kSkfCaCertificateFile, std::nullopt), 0x01, zeros, std::nullopt,
         prefix + "it was not there before, the new file removed (a replace was cut off)\n", ""},
        {"copy of zeros", SkfBytes(60, 0), 0x01, old, old,
         prefix + "unchanged (a replace was cut off while saving it)\n", ""},
        {"copy cut short",
         [&] {
             // Dropping the last byte leaves an incomplete record.
             SkfBytes cut = sealed(kSkfCaCertificateFile, other);
             cut.pop_back();
             return cut;
         }(),
         0x01, old, old, prefix + "unchanged (a replace was cut off while saving it)\n", ""},
        {"copy sealed for another file", sealed(kSkfTlcpFileNames[0], other), 0x01, old, old,
         prefix + "unchanged (a replace was cut off while saving it)\n", ""},
        {"copy anyone may write", sealed(kSkfCaCertificateFile, other), SECURE_ANYONE_ACCOUNT, old, old, "",
         std::string("ERR: recover token file ") + kSkfCaCertificateFile +
             ": recovery copy with write rights 0xff removed unused\n"},
    };
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, skftest::kFactoryAdminPin, nullptr), 0);
    HAPPLICATION app = skfHandlerSnapshot().hApp;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(putCaCertificateFile(app, c.before));
        ASSERT_NO_FATAL_FAILURE(putRecoveryCopy(app, c.copy, c.copyWriteRights));
        testsupport::OutputCapture output;
        // Recovery gives 0 in every case here, the refused copy included, and no copy remains
        // after it.
        const int result = skf_internal::recoverInterruptedReplaces(app, true);
        EXPECT_EQ(output.stdoutText(), c.printed);
        EXPECT_EQ(output.stderrText(), c.errors);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(caCertificateFile(), c.after);
        EXPECT_FALSE(skftest::tokenFileExists("caCertificate.crt.rcv"));
    }
}

// On a connection without the administrator PIN, recovery of a file only
// the administrator writes logs in with the stored PIN, unless that could
// lock the PIN, and logs out again; a file anyone writes needs no login.
TEST_F(TokenFiles, RecoveryLogsInWithTheStoredAdministratorPinAndOutAgain) {
    // The stored PIN file is kSkfPinFileSize bytes: the PIN's characters followed by zeros.
    const SkfBytes old = {'O', 'L', 'D', '\n'};
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, skftest::kFactoryAdminPin, nullptr), 0);
    HAPPLICATION app = skfHandlerSnapshot().hApp;
    // Verifies the administrator PIN first because the cases below end the login with
    // SKF_ClearSecureState, and the stored PIN file is written with the same rights the CA file
    // gets.
    auto storeAdminPin = [&](const char *pin) {
        ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, skftest::kFactoryAdminPin, nullptr), 0);
        ASSERT_EQ(skf_internal::deleteTokenFile(app, kSkfAdminPinFile), SAR_OK);
        if (pin != nullptr) {
            SkfBytes file(kSkfPinFileSize, 0);
            std::copy(pin, pin + std::strlen(pin), file.begin());
            ASSERT_EQ(
                skf_internal::writeNewTokenFile(app, kSkfAdminPinFile, file.data(), kSkfPinFileSize, 0xFF, 0x01).failed,
                skf_internal::WriteStep::none);
        }
    };
    // Reads the administrator PIN's tries left from the token.
    auto adminTriesLeft = [&] {
        ULONG max = 0, left = 0;
        BOOL isDefault = FALSE;
        EXPECT_EQ(SKF_GetPINInfo(app, ADMIN_TYPE, &max, &left, &isDefault), SAR_OK);
        return left;
    };
    // An administrator-only file can be made on the connection.
    auto adminLoggedIn = [&] {
        // The probe file is deleted again when it could be made, so the check leaves nothing
        // behind.
        std::string probe = "probe";
        const ULONG created = SKF_CreateFile(app, probe.data(), 1, 0xFF, SECURE_ADM_ACCOUNT);
        if (created == SAR_OK) {
            EXPECT_EQ(SKF_DeleteFile(app, probe.data()), SAR_OK);
        }
        return created == SAR_OK;
    };
    const std::string failure = std::string("ERR: recover token file ") + kSkfCaCertificateFile + ": ";
    struct Case {
        const char *storedPin;
        ULONG triesBefore;
        std::string errors;
        ULONG triesAfter;
    };
    // With no stored PIN the read fails and no try is spent; a wrong stored PIN is tried once, 10
    // tries become 9; with one try left the stored PIN is not tried, so it cannot lock the PIN.
    // Each time recovery gives 1 and keeps both the copy and the file of zeros.
    const Case refusals[] = {
        {nullptr, 10, failure + "stored administrator PIN unreadable 0xa000031\n", 10},
        {"12345678", 10, failure + "stored administrator PIN refused 0xa000024\n", 9},
        {"12345678", 1, failure + "administrator PIN tries left: 1, stored PIN not tried\n", 1},
    };
    for (const auto &c : refusals) {
        SCOPED_TRACE(c.storedPin != nullptr ? c.storedPin : "no stored PIN");
        ASSERT_NO_FATAL_FAILURE(storeAdminPin(c.storedPin));
        ASSERT_NO_FATAL_FAILURE(putCaCertificateFile(app, SkfBytes(8, 0)));
        ASSERT_NO_FATAL_FAILURE(putRecoveryCopy(app, sealed(kSkfCaCertificateFile, old)));
        // Spends tries with a wrong PIN until triesBefore remain: from 10 down to 1 takes nine
        // wrong tries.
        for (ULONG tries = adminTriesLeft(); tries > c.triesBefore; --tries) {
            std::string wrong = "00000000";
            ULONG retries = 0;
            ASSERT_NE(SKF_VerifyPIN(app, ADMIN_TYPE, wrong.data(), &retries), SAR_OK);
        }
        // Logging out makes recovery, called with false, start without the administrator login.
        ASSERT_EQ(SKF_ClearSecureState(app), SAR_OK);
        testsupport::OutputCapture output;
        EXPECT_EQ(skf_internal::recoverInterruptedReplaces(app, false), 1);
        EXPECT_EQ(output.stdoutText(), "");
        EXPECT_EQ(output.stderrText(), c.errors);
        EXPECT_EQ(adminTriesLeft(), c.triesAfter);
        EXPECT_TRUE(skftest::tokenFileExists("caCertificate.crt.rcv"));
        EXPECT_EQ(caCertificateFile(), SkfBytes(8, 0));
    }

    // The stored PIN is right: the file is restored and the login ends.
    ASSERT_NO_FATAL_FAILURE(storeAdminPin(skftest::kFactoryAdminPin));
    // With the right stored PIN recovery logs in, writes back, logs out again, and the tries are
    // back at 10.
    ASSERT_EQ(SKF_ClearSecureState(app), SAR_OK);
    {
        testsupport::OutputCapture output;
        EXPECT_EQ(skf_internal::recoverInterruptedReplaces(app, false), 0);
        EXPECT_EQ(output.stderrText(), "");
        EXPECT_EQ(output.stdoutText(), std::string("recovered token file ") + kSkfCaCertificateFile +
                                           ": previous content written back (a replace was cut off)\n");
    }
    EXPECT_EQ(caCertificateFile(), old);
    EXPECT_FALSE(adminLoggedIn());
    EXPECT_EQ(adminTriesLeft(), 10u);

    // A file anyone may write needs no login, and none is made.
    ASSERT_NO_FATAL_FAILURE(storeAdminPin(nullptr));
    // A TLCP copy writable by anyone (0xFF) and saying the file was not there; no PIN is stored,
    // so a success shows that no login was attempted.
    std::string tlcpCopy = std::string(kSkfTlcpFileNames[1]) + ".rcv";
    const SkfBytes tlcpRecord = sealed(kSkfTlcpFileNames[1], std::nullopt);
    ASSERT_EQ(skf_internal::writeNewTokenFile(app, tlcpCopy.c_str(), tlcpRecord.data(),
                                              static_cast<ULONG>(tlcpRecord.size()), 0xFF, 0xFF)
                  .failed,
              skf_internal::WriteStep::none);
    ASSERT_EQ(SKF_ClearSecureState(app), SAR_OK);
    {
        testsupport::OutputCapture output;
        EXPECT_EQ(skf_internal::recoverInterruptedReplaces(app, false), 0);
        EXPECT_EQ(output.stderrText(), "");
        EXPECT_EQ(output.stdoutText(), std::string("recovered token file ") + kSkfTlcpFileNames[1] +
                                           ": unchanged (a replace was cut off before it changed the file)\n");
    }
    EXPECT_FALSE(skftest::tokenFileExists(tlcpCopy.c_str()));

    // A caller that holds the administrator login keeps it.
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, skftest::kFactoryAdminPin, nullptr), 0);
    ASSERT_NO_FATAL_FAILURE(putCaCertificateFile(app, std::nullopt));
    ASSERT_NO_FATAL_FAILURE(putRecoveryCopy(app, sealed(kSkfCaCertificateFile, old)));
    {
        testsupport::StdoutCapture out;
        EXPECT_EQ(skf_internal::recoverInterruptedReplaces(app, true), 0);
    }
    EXPECT_EQ(caCertificateFile(), old);
    EXPECT_TRUE(adminLoggedIn());
}

// A replace cut off where the token would not let the previous content
// be written back: the next connection writes it back, says so, and leaves
// neither the administrator flag nor the token's administrator login.
TEST_F(TokenFiles, TheConnectionRestoresAFileThatAReplaceLeftBroken) {
    // The stored PIN file holds the factory administrator PIN padded with zeros, so the connect's
    // recovery can log in.
    const std::string previous = "-----BEGIN CERTIFICATE-----\nOLD\n-----END CERTIFICATE-----\n";
    const std::string next = "-----BEGIN CERTIFICATE-----\nNEW\n-----END CERTIFICATE-----\n";
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, skftest::kFactoryAdminPin, nullptr), 0);
    SkfBytes pinFile(kSkfPinFileSize, 0);
    std::copy(skftest::kFactoryAdminPin, skftest::kFactoryAdminPin + 8, pinFile.begin());
    ASSERT_EQ(skf_internal::writeNewTokenFile(skfHandlerSnapshot().hApp, kSkfAdminPinFile, pinFile.data(),
                                              kSkfPinFileSize, 0xFF, 0x01)
                  .failed,
              skf_internal::WriteStep::none);
    ASSERT_EQ(importCertificate(1, 1, bytes(previous), static_cast<ULONG>(previous.size())), 0);
    // The new content's write fails, and so does deleting the unwritten
    // file: zeros on the token, the previous content in the copy only.
    ASSERT_EQ(env_.ctl({"fault", "SKF_WriteFile", "0x0A000001", "--skip", "1", "--count", "1"}), 0);
    ASSERT_EQ(env_.ctl({"fault", "SKF_DeleteFile", "0x0A000001", "--skip", "1", "--count", "1"}), 0);
    {
        StderrCapture err;
        ASSERT_EQ(importCertificate(1, 1, bytes(next), static_cast<ULONG>(next.size())), 1);
    }
    // The broken file holds as many zero bytes as the new content's length.
    std::vector<uint8_t> broken;
    ASSERT_TRUE(skftest::readTokenFile(kSkfCaCertificateFile, &broken));
    ASSERT_EQ(broken, std::vector<uint8_t>(next.size(), 0));

    {
        // The connect runs recovery and prints its line on stdout.
        testsupport::StdoutCapture out;
        ASSERT_EQ(skfConnectDev(nullptr), 0);
        EXPECT_EQ(out.take(),
                  "recovered token file caCertificate.crt: previous content written back (a replace was "
                  "cut off)\n");
    }
    SkfBytes exported;
    // The export gives the full length with the last byte set to NUL.
    ASSERT_EQ(exportCertificate(0, 1, &exported), 0);
    std::string expected = previous;
    expected.back() = '\0';
    EXPECT_EQ(std::string(exported.begin(), exported.end()), expected);
    EXPECT_FALSE(skftest::tokenFileExists("caCertificate.crt.rcv"));
    // The connect leaves the administrator flag at 0, and the token's login is gone too: an
    // administrator-only file is refused with SAR_USER_NOT_LOGGED_IN.
    EXPECT_EQ(adminPinVerified(), 0);
    std::string probe = "probe";
    EXPECT_EQ(SKF_CreateFile(skfHandlerSnapshot().hApp, probe.data(), 1, 0xFF, SECURE_ADM_ACCOUNT),
              static_cast<ULONG>(SAR_USER_NOT_LOGGED_IN));
}

// Lengths beyond ULONG, here its maximum plus 8 and the largest size_t, are refused with 1, and
// the stored "content" stays.
TEST_F(TokenFiles, LengthBeyondUlongIsRefusedWithoutTouchingTheToken) {
    const std::string data = "content";
    ASSERT_EQ(skfImportTLCPFile(2, bytes(data), data.size()), 0);
    const std::size_t tooLong = std::size_t{std::numeric_limits<ULONG>::max()} + 8;
    EXPECT_EQ(skfImportTLCPFile(2, bytes(data), tooLong), 1);
    EXPECT_EQ(skfImportTLCPFile(2, bytes(data), static_cast<std::size_t>(-1)), 1);
    std::vector<uint8_t> stored;
    ASSERT_TRUE(skftest::readTokenFile("tlcp_sign_cert.pem", &stored));
    EXPECT_EQ(std::string(stored.begin(), stored.end()), data);
}

// The type-1 import fails without the administrator PIN; after it, the export gives the same
// length with the last byte turned into NUL.
TEST_F(TokenFiles, CaCertificateTypeOneNeedsTheAdminPinAndComesBackTerminated) {
    const std::string pem = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    {
        StderrCapture err;
        EXPECT_EQ(importCertificate(1, 1, bytes(pem), static_cast<ULONG>(pem.size())), 1);
        EXPECT_EQ(err.take(), "ERR: admin's pin needs to be verified first\n");
    }
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, skftest::kFactoryAdminPin, nullptr), 0);
    EXPECT_EQ(importCertificate(1, 1, bytes(pem), static_cast<ULONG>(pem.size())), 0);
    SkfBytes back;
    ASSERT_EQ(exportCertificate(0, 1, &back), 0);
    ASSERT_EQ(back.size(), pem.size());
    std::string expected = pem;
    expected.back() = '\0';
    EXPECT_EQ(std::string(back.begin(), back.end()), expected);
}

// The DER bytes of a generated SM2 certificate are imported with only the user PIN verified and
// read back exactly.
TEST_F(TokenFiles, ContainerCertificatesNeedNoModulePinCheck) {
    testsupport::TempDir work;
    const auto cert = skftest::makeSm2Certificate(work.path(), "container");
    std::vector<uint8_t> der;
    ASSERT_EQ(pem_read(cert.certPem, "CERTIFICATE", &der), 1);
    ASSERT_EQ(skfVerifyPIN(USER_TYPE, skftest::kFactoryUserPin, nullptr), 0);

    EXPECT_EQ(skfImportCertificate(1, 2, der.data(), static_cast<ULONG>(der.size())), 0);
    SkfBytes back;
    ASSERT_EQ(skfExportCertificate(1, 2, &back), 0);
    EXPECT_EQ(back, der);
    // The encryption certificate and the other container are separate.
    StderrCapture err;
    // Neither of these slots has a certificate yet, so both exports fail with a line.
    EXPECT_EQ(skfExportCertificate(0, 2, &back), 1);
    EXPECT_EQ(skfExportCertificate(1, 3, &back), 1);
    const std::string printed = err.take();
    EXPECT_EQ(printed.rfind("ERR: skfExportCertificate ", 0), 0u) << printed;

    EXPECT_EQ(skfImportCertificate(1, 3, der.data(), static_cast<ULONG>(der.size())), 0);
    ASSERT_EQ(skfExportCertificate(1, 3, &back), 0);
    EXPECT_EQ(back, der);
}

// Types 4 and 0 are refused with one line each and the buffer is left as it was.
TEST_F(TokenFiles, CertificateTypesOutsideOneToThreeAreRefused) {
    const std::string data = "x";
    SkfBytes back{4};
    StderrCapture err;
    EXPECT_EQ(skfImportCertificate(1, 4, bytes(data), 1), 1);
    EXPECT_EQ(skfExportCertificate(1, 0, &back), 1);
    EXPECT_EQ(err.take(), "ERR: skfImportCertificate certFlag 4\nERR: skfExportCertificate certFlag 0\n");
    EXPECT_EQ(back, SkfBytes{4});
}

// A failing import reports the token's code; an export that answers success with zero length and
// one that fails report different lines, and none of the three touches the buffer.
TEST_F(TokenFiles, ContainerCertificateFailures) {
    const std::string data = "not a certificate";
    SkfBytes back{4};
    {
        ASSERT_EQ(env_.ctl({"fault", "SKF_ImportCertificate", "0x0A000001", "--count", "1"}), 0);
        StderrCapture err;
        EXPECT_EQ(skfImportCertificate(1, 2, bytes(data), 3), 1);
        EXPECT_EQ(err.take(), "ERR: skfImportCertificate 0xa000001\n");
    }
    {
        ASSERT_EQ(env_.ctl({"fault", "SKF_ExportCertificate", "0", "--zero-length", "--count", "1"}), 0);
        StderrCapture err;
        EXPECT_EQ(skfExportCertificate(1, 2, &back), 1);
        EXPECT_EQ(err.take(), "ERR: skfExportCertificate len 0\n");
    }
    {
        ASSERT_EQ(env_.ctl({"fault", "SKF_ExportCertificate", "0x0A000001", "--count", "1"}), 0);
        StderrCapture err;
        EXPECT_EQ(skfExportCertificate(1, 2, &back), 1);
        EXPECT_EQ(err.take(), "ERR: skfExportCertificate ret 0xa000001\n");
    }
    EXPECT_EQ(back, SkfBytes{4});
}

// --skip 1 lets the first SKF_ExportCertificate call pass and fails the second; unlike a failure
// on the first call, this one empties the buffer, for both container types.
TEST_F(TokenFiles, ContainerCertificateFetchFailureEmptiesTheBuffer) {
    testsupport::TempDir work;
    const auto cert = skftest::makeSm2Certificate(work.path(), "container");
    std::vector<uint8_t> der;
    ASSERT_EQ(pem_read(cert.certPem, "CERTIFICATE", &der), 1);
    ASSERT_EQ(skfVerifyPIN(USER_TYPE, skftest::kFactoryUserPin, nullptr), 0);
    for (int type : {2, 3}) {
        ASSERT_EQ(skfImportCertificate(1, type, der.data(), static_cast<ULONG>(der.size())), 0);
        ASSERT_EQ(env_.ctl({"fault", "SKF_ExportCertificate", "0x0A000001", "--skip", "1", "--count", "1"}), 0);
        SkfBytes back{4};
        StderrCapture err;
        EXPECT_EQ(skfExportCertificate(1, type, &back), 1) << type;
        EXPECT_EQ(err.take(), "ERR: skfExportCertificate 0xa000001\n") << type;
        EXPECT_TRUE(back.empty()) << type;
        // The certificate itself is still there.
        ASSERT_EQ(skfExportCertificate(1, type, &back), 0) << type;
        EXPECT_EQ(back, der) << type;
    }
}

// getSKFInitState gives 1 while no marker file exists and 0 once the 8-byte marker is made.
TEST_F(TokenFiles, InitStateFollowsTheMarker) {
    EXPECT_EQ(getSKFInitState(), 1);

    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, skftest::kFactoryAdminPin, nullptr), 0);
    std::string marker = "YDRINIT";
    ASSERT_EQ(SKF_CreateFile(skfHandlerSnapshot().hApp, marker.data(), 8, 1, 1), SAR_OK);
    EXPECT_EQ(getSKFInitState(), 0);

    ASSERT_EQ(SKF_DeleteFile(skfHandlerSnapshot().hApp, marker.data()), SAR_OK);
    // After the marker is deleted, a failing lookup also gives 0, as if the marker were there; the
    // next call, with the fault used up, gives 1.
    ASSERT_EQ(env_.ctl({"fault", "SKF_GetFileInfo", "0x0A000001", "--count", "1"}), 0);
    EXPECT_EQ(getSKFInitState(), 0);
    EXPECT_EQ(getSKFInitState(), 1);
}

}  // namespace
