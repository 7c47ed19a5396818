// Files and certificates on the token, and the initialisation marker.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "crypto/pem.h"
#include "skf_test_support.h"

namespace {

using skftest::ConnectedToken;
using testsupport::StderrCapture;

const uint8_t *bytes(const std::string &text) { return reinterpret_cast<const uint8_t *>(text.data()); }

class TokenFiles : public ConnectedToken {};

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
    ASSERT_EQ(skfExportTLCPFile(2, &back), 0);
    ASSERT_EQ(back.size(), 4u);
    EXPECT_STREQ(reinterpret_cast<const char *>(back.data()), "xyz");
}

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

TEST_F(TokenFiles, ZeroLengthFileReadsBackEmpty) {
    EXPECT_EQ(skfImportTLCPFile(3, nullptr, 0), 0);
    SkfBytes back{9, 9};
    EXPECT_EQ(skfExportTLCPFile(3, &back), 0);
    EXPECT_TRUE(back.empty());
}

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

TEST_F(TokenFiles, ReplaceSequenceFailures) {
    const std::string data = "content";
    struct Case {
        const char *function;
        const char *message;
    };
    const Case cases[] = {
        {"SKF_DeleteFile", "ERR: delete CA cert file 0xa000001\n"},
        {"SKF_CreateFile", "ERR: create CA cert file 0xa000001\n"},
        {"SKF_WriteFile", "ERR: write CA cert file 0xa000001\n"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(env_.ctl({"fault", c.function, "0x0A000001", "--count", "1"}), 0);
        StderrCapture err;
        EXPECT_EQ(skfImportTLCPFile(1, bytes(data), 7), 1) << c.function;
        EXPECT_EQ(err.take(), c.message);
    }
}

// A replacement that fails part-way leaves the certificate that was there,
// with its rights, or says that it is lost; never a created file of zeros.
TEST_F(TokenFiles, FailedReplacementKeepsThePreviousContent) {
    const std::string previous = "-----BEGIN CERTIFICATE-----\nOLD\n-----END CERTIFICATE-----\n";
    const std::string next = "-----BEGIN CERTIFICATE-----\nNEW, LONGER\n-----END CERTIFICATE-----\n";
    struct Fault {
        const char *function;
        const char *skip;
        const char *count;
    };
    struct Case {
        std::vector<Fault> faults;
        const char *message;
        bool previousKept;
    };
    const Case cases[] = {
        {{{"SKF_CreateFile", "0", "1"}}, "ERR: create CA cert file 0xa000001, previous content written back\n", true},
        {{{"SKF_WriteFile", "0", "1"}}, "ERR: write CA cert file 0xa000001, previous content written back\n", true},
        {{{"SKF_CreateFile", "0", "2"}}, "ERR: create CA cert file 0xa000001, previous content lost\n", false},
        {{{"SKF_WriteFile", "0", "2"}}, "ERR: write CA cert file 0xa000001, previous content lost\n", false},
        {{{"SKF_CreateFile", "1", "1"}, {"SKF_WriteFile", "0", "1"}},
         "ERR: write CA cert file 0xa000001, previous content lost\n",
         false},
        {{{"SKF_GetFileInfo", "0", "1"}}, "ERR: save CA cert file 0xa000001\n", true},
        {{{"SKF_ReadFile", "0", "1"}}, "ERR: save CA cert file 0xa000001\n", true},
    };
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, skftest::kFactoryAdminPin, nullptr), 0);
    std::string name = kSkfCaCertificateFile;
    for (const auto &c : cases) {
        const std::string label = std::string(c.faults[0].function) + " skip " + c.faults[0].skip + " count " +
                                  c.faults[0].count + (c.faults.size() > 1 ? " and more" : "");
        ASSERT_EQ(importCertificate(1, 1, bytes(previous), static_cast<ULONG>(previous.size())), 0) << label;
        for (const auto &f : c.faults)
            ASSERT_EQ(env_.ctl({"fault", f.function, "0x0A000001", "--skip", f.skip, "--count", f.count}), 0);
        {
            StderrCapture err;
            EXPECT_EQ(importCertificate(1, 1, bytes(next), static_cast<ULONG>(next.size())), 1) << label;
            EXPECT_EQ(err.take(), c.message) << label;
        }
        ASSERT_EQ(env_.ctl({"fault", "clear"}), 0);
        std::vector<uint8_t> stored;
        if (!c.previousKept) {
            EXPECT_FALSE(skftest::tokenFileExists(kSkfCaCertificateFile)) << label;
            continue;
        }
        ASSERT_TRUE(skftest::readTokenFile(kSkfCaCertificateFile, &stored)) << label;
        EXPECT_EQ(std::string(stored.begin(), stored.end()), previous) << label;
        FILEATTRIBUTE attributes{};
        ASSERT_EQ(SKF_GetFileInfo(skfHandlerSnapshot().hApp, name.data(), &attributes), SAR_OK);
        EXPECT_EQ(attributes.ReadRights, static_cast<ULONG>(SECURE_ANYONE_ACCOUNT)) << label;
        EXPECT_EQ(attributes.WriteRights, static_cast<ULONG>(SECURE_ADM_ACCOUNT)) << label;
    }
}

// A token that will not delete the unwritten file: the line says it is there.
TEST_F(TokenFiles, UnwrittenFileThatCannotBeDeletedIsReported) {
    const std::string data = "content";
    for (const bool hadPrevious : {false, true}) {
        if (hadPrevious) {
            ASSERT_EQ(skfImportTLCPFile(1, bytes(data), data.size()), 0);
        }
        ASSERT_EQ(env_.ctl({"fault", "SKF_WriteFile", "0x0A000001", "--count", "1"}), 0);
        ASSERT_EQ(env_.ctl({"fault", "SKF_DeleteFile", "0x0A000001", "--skip", "1", "--count", "1"}), 0);
        StderrCapture err;
        EXPECT_EQ(skfImportTLCPFile(1, bytes(data), data.size()), 1);
        EXPECT_EQ(err.take(), hadPrevious
                                  ? "ERR: write CA cert file 0xa000001, previous content lost, unwritten file left\n"
                                  : "ERR: write CA cert file 0xa000001, unwritten file left\n");
        ASSERT_EQ(env_.ctl({"fault", "clear"}), 0);
        std::string name = "tlcp_sign_key.pem";
        ASSERT_EQ(SKF_DeleteFile(skfHandlerSnapshot().hApp, name.data()), SAR_OK);
    }
}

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
    EXPECT_EQ(skfExportCertificate(0, 2, &back), 1);
    EXPECT_EQ(skfExportCertificate(1, 3, &back), 1);
    const std::string printed = err.take();
    EXPECT_EQ(printed.rfind("ERR: skfExportCertificate ", 0), 0u) << printed;

    EXPECT_EQ(skfImportCertificate(1, 3, der.data(), static_cast<ULONG>(der.size())), 0);
    ASSERT_EQ(skfExportCertificate(1, 3, &back), 0);
    EXPECT_EQ(back, der);
}

TEST_F(TokenFiles, CertificateTypesOutsideOneToThreeAreRefused) {
    const std::string data = "x";
    SkfBytes back{4};
    StderrCapture err;
    EXPECT_EQ(skfImportCertificate(1, 4, bytes(data), 1), 1);
    EXPECT_EQ(skfExportCertificate(1, 0, &back), 1);
    EXPECT_EQ(err.take(), "ERR: skfImportCertificate certFlag 4\nERR: skfExportCertificate certFlag 0\n");
    EXPECT_EQ(back, SkfBytes{4});
}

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

TEST_F(TokenFiles, InitStateFollowsTheMarker) {
    EXPECT_EQ(getSKFInitState(), 1);

    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, skftest::kFactoryAdminPin, nullptr), 0);
    std::string marker = "YDRINIT";
    ASSERT_EQ(SKF_CreateFile(skfHandlerSnapshot().hApp, marker.data(), 8, 1, 1), SAR_OK);
    EXPECT_EQ(getSKFInitState(), 0);

    ASSERT_EQ(SKF_DeleteFile(skfHandlerSnapshot().hApp, marker.data()), SAR_OK);
    ASSERT_EQ(env_.ctl({"fault", "SKF_GetFileInfo", "0x0A000001", "--count", "1"}), 0);
    EXPECT_EQ(getSKFInitState(), 0);
    EXPECT_EQ(getSKFInitState(), 1);
}

}  // namespace
