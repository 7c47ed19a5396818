// Containers, their key pairs' public halves and their certificates.
#include <cstring>

#include "token_test_util.h"

using namespace tokentest;

TEST_F(TokenTest, ContainerLifecycleNeedsTheUserPin) {
    Session s;
    HCONTAINER c = nullptr;
    // The admin login does not allow container creation; only the user login does.
    EXPECT_EQ(SKF_CreateContainer(s.app, S("qiv"), &c), SAR_USER_NOT_LOGGED_IN);
    s.loginAdmin();
    EXPECT_EQ(SKF_CreateContainer(s.app, S("qiv"), &c), SAR_USER_NOT_LOGGED_IN);
    // Opening a name that does not exist gives SAR_OBJERR, the same error as deleting one.
    EXPECT_EQ(SKF_OpenContainer(s.app, S("qiv"), &c), SAR_OBJERR);
    s.loginUser();
    ASSERT_EQ(SKF_CreateContainer(s.app, S("qiv"), &c), SAR_OK);
    EXPECT_EQ(SKF_CreateContainer(s.app, S("qiv"), &c), SAR_FILE_ALREADY_EXIST);
    EXPECT_EQ(SKF_CreateContainer(s.app, S(""), &c), SAR_NAMELENERR);
    // Both an empty name and a 65-character name are refused.
    EXPECT_EQ(SKF_CreateContainer(s.app, S(std::string(65, 'c')), &c), SAR_NAMELENERR);
    EXPECT_EQ(SKF_CreateContainer(s.app, S("x"), nullptr), SAR_INVALIDPARAMERR);

    HCONTAINER opened = nullptr;
    EXPECT_EQ(SKF_OpenContainer(s.app, S("qiv"), &opened), SAR_OK);
    EXPECT_EQ(SKF_CloseContainer(opened), SAR_OK);
    // Closing frees the handle, so a second close no longer recognises it.
    EXPECT_EQ(SKF_CloseContainer(opened), SAR_INVALIDHANDLEERR);

    EXPECT_EQ(SKF_DeleteContainer(s.app, S("root")), SAR_OBJERR);
    EXPECT_EQ(SKF_DeleteContainer(s.app, S("qiv")), SAR_OK);
    EXPECT_EQ(SKF_OpenContainer(s.app, S("qiv"), &opened), SAR_OBJERR);
    // A handle of a deleted container finds nothing behind it.
    ULONG len = 0;
    EXPECT_EQ(SKF_ExportPublicKey(c, TRUE, nullptr, &len), SAR_OBJERR);

    Session other;
    // qiv is already gone, yet the error is about login, so the login check comes before the name
    // lookup. The new session does not share s's user login.
    EXPECT_EQ(SKF_DeleteContainer(other.app, S("qiv")), SAR_USER_NOT_LOGGED_IN);
}

TEST_F(TokenTest, ContainerCountIsLimited) {
    Session s;
    s.loginUser();
    HCONTAINER c = nullptr;
    ULONG rv = SAR_OK;
    int made = 0;
    // made is incremented after the failing create too, so it counts successes plus one. made > 2
    // therefore means at least two containers were created before the limit.
    for (; made < 100 && rv == SAR_OK; ++made)
        rv = SKF_CreateContainer(s.app, S("c" + std::to_string(made)), &c);
    EXPECT_EQ(rv, SAR_REACH_MAX_CONTAINER_COUNT);
    EXPECT_GT(made, 2);
}

TEST_F(TokenTest, ExportPublicKeySizeQueryAndMissingKeys) {
    Session s;
    ECCPUBLICKEYBLOB generated{};
    HCONTAINER c = s.containerWithSigningKey("qiv", &generated);
    EXPECT_EQ(ULONG{generated.BitLen}, 256u);

    ULONG len = 0;
    ASSERT_EQ(SKF_ExportPublicKey(c, TRUE, nullptr, &len), SAR_OK);
    // The export is 132 bytes: a 4-byte BitLen plus 64-byte X and Y coordinates. A 100-byte buffer
    // is refused, and the required 132 is written back.
    EXPECT_EQ(len, 132u);
    ECCPUBLICKEYBLOB exported{};
    ULONG shortLen = 100;
    EXPECT_EQ(SKF_ExportPublicKey(c, TRUE, reinterpret_cast<BYTE *>(&exported), &shortLen), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortLen, 132u);
    ASSERT_EQ(SKF_ExportPublicKey(c, TRUE, reinterpret_cast<BYTE *>(&exported), &len), SAR_OK);
    EXPECT_EQ(std::memcmp(&exported, &generated, sizeof exported), 0);

    // FALSE selects the encryption key pair, which was never generated here.
    EXPECT_EQ(SKF_ExportPublicKey(c, FALSE, nullptr, &len), SAR_KEYNOTFOUNTERR);
    HCONTAINER empty = nullptr;
    ASSERT_EQ(SKF_CreateContainer(s.app, S("empty"), &empty), SAR_OK);
    EXPECT_EQ(SKF_ExportPublicKey(empty, TRUE, nullptr, &len), SAR_KEYNOTFOUNTERR);
    EXPECT_EQ(SKF_ExportPublicKey(c, TRUE, nullptr, nullptr), SAR_INVALIDPARAMERR);
    ECCPUBLICKEYBLOB blob{};
    // SGD_SM2_3 is refused for key generation, while SGD_SM2_1 is accepted below.
    EXPECT_EQ(SKF_GenECCKeyPair(c, SGD_SM2_3, &blob), SAR_NOTSUPPORTYETERR);

    // A new key pair replaces the old one.
    ECCPUBLICKEYBLOB replaced{};
    ASSERT_EQ(SKF_GenECCKeyPair(c, SGD_SM2_1, &replaced), SAR_OK);
    EXPECT_NE(std::memcmp(&replaced, &generated, sizeof replaced), 0);
}

TEST_F(TokenTest, CertificatesRoundTripWithSizeQueries) {
    Session s;
    s.loginUser();
    HCONTAINER c = nullptr;
    ASSERT_EQ(SKF_CreateContainer(s.app, S("qiv"), &c), SAR_OK);
    ULONG len = 0;
    // A new container has no certificate until one is imported.
    EXPECT_EQ(SKF_ExportCertificate(c, TRUE, nullptr, &len), SAR_CERTNOTFOUNTERR);

    std::vector<BYTE> sign(700, 0x30), enc(300, 0x31);
    // Signing (TRUE) and encryption (FALSE) certificates are stored separately, which the 700- and
    // 300-byte sizes below confirm. A zero-length import is refused.
    ASSERT_EQ(SKF_ImportCertificate(c, TRUE, sign.data(), static_cast<ULONG>(sign.size())), SAR_OK);
    ASSERT_EQ(SKF_ImportCertificate(c, FALSE, enc.data(), static_cast<ULONG>(enc.size())), SAR_OK);
    EXPECT_EQ(SKF_ImportCertificate(c, TRUE, sign.data(), 0), SAR_INVALIDPARAMERR);

    ASSERT_EQ(SKF_ExportCertificate(c, TRUE, nullptr, &len), SAR_OK);
    EXPECT_EQ(len, 700u);
    std::vector<BYTE> out(len);
    ULONG small = 10;
    EXPECT_EQ(SKF_ExportCertificate(c, TRUE, out.data(), &small), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small, 700u);
    ASSERT_EQ(SKF_ExportCertificate(c, TRUE, out.data(), &len), SAR_OK);
    EXPECT_EQ(out, sign);
    ASSERT_EQ(SKF_ExportCertificate(c, FALSE, nullptr, &len), SAR_OK);
    EXPECT_EQ(len, 300u);

    // Exporting needs no PIN; importing needs the user's.
    Session other;
    HCONTAINER opened = nullptr;
    ASSERT_EQ(SKF_OpenContainer(other.app, S("qiv"), &opened), SAR_OK);
    EXPECT_EQ(SKF_ExportCertificate(opened, FALSE, nullptr, &len), SAR_OK);
    EXPECT_EQ(SKF_ImportCertificate(opened, FALSE, enc.data(), 10), SAR_USER_NOT_LOGGED_IN);
}

TEST_F(TokenTest, ClosingTheApplicationClosesItsContainers) {
    Session s;
    HCONTAINER c = s.containerWithSigningKey("qiv");
    ASSERT_EQ(SKF_CloseApplication(s.app), SAR_OK);
    s.app = nullptr;
    ULONG len = 0;
    // Closing the application invalidates its container handles (SAR_INVALIDHANDLEERR), unlike a
    // deleted container's still-valid handle, which gives SAR_OBJERR.
    EXPECT_EQ(SKF_ExportPublicKey(c, TRUE, nullptr, &len), SAR_INVALIDHANDLEERR);
}
