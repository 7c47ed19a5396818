// The Certificate object over the bus: certificates made by the GmSSL peer
// and by OpenSSL go into the token as PEM text and come back as their DER,
// each role's session working in its own container; the CA certificate
// file keeps the text as given.
#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "daemon_test_util.h"
#include "gmssl_peer.h"
#include "manager_client.h"
#include "skf/skf_wrapper.h"
#include "ydr_status.h"
#include "temp_dir.h"

namespace {

using namespace daemontest;
using namespace managertest;
using bustest::kTestAdminPin;
using bustest::kTestUserPin;
using testsupport::shellQuoted;
using testsupport::TempDir;

struct BioFree {
    void operator()(BIO *bio) const noexcept { BIO_free(bio); }
};

// The DER of a certificate PEM text, as OpenSSL decodes it.
Bytes derOf(const std::string &pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    char *name = nullptr;
    char *header = nullptr;
    unsigned char *data = nullptr;
    long length = 0;
    Bytes der;
    if (bio && PEM_read_bio(bio.get(), &name, &header, &data, &length) == 1)
        der.assign(data, data + length);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    return der;
}

// A self-signed SM2 certificate from the openssl command.
std::string opensslCertificate(const TempDir &dir, const std::string &name) {
    const std::string key = dir.file(name + ".key");
    const std::string cert = dir.file(name + ".pem");
    const std::string command = "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out " +
                                shellQuoted(key) + " 2>/dev/null && openssl req -new -x509 -key " + shellQuoted(key) +
                                " -sm3 -days 30 -subj " + shellQuoted("/CN=" + name) + " -out " + shellQuoted(cert) +
                                " 2>/dev/null";
    return std::system(command.c_str()) == 0 ? TempDir::read(cert) : std::string();
}

// A self-signed SM2 certificate from the GmSSL peer.
std::string peerCertificate(const testsupport::GmsslPeer &peer, const TempDir &dir, const std::string &name) {
    const std::string key = dir.file(name + ".key");
    const std::string cert = dir.file(name + ".pem");
    if (peer.gmssl({"sm2keygen", "-pass", "Pass1234", "-out", key}) != 0 ||
        peer.gmssl({"certgen", "-CN", name, "-serial_len", "12", "-days", "30", "-key", key, "-pass", "Pass1234",
                    "-out", cert}) != 0)
        return {};
    return TempDir::read(cert);
}

std::string withCrlf(const std::string &text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

uint32_t openVerified(BusClient &client, uint32_t pinType, const std::string &pin) {
    const auto opened = client.open();
    EXPECT_TRUE(opened.call.ok()) << opened.call.errorMessage;
    const auto verified = client.verifyPinWith(opened.sid, pinType, opened.token, pin);
    EXPECT_TRUE(verified.call.ok() && verified.result == 0) << verified.call.errorMessage;
    return opened.sid;
}

void expectExport(BusClient &client, uint32_t sid, uint32_t type, const Bytes &expected, const std::string &what) {
    const ExportReply exported = exportCertificate(client, sid, type);
    ASSERT_TRUE(exported.call.ok()) << what << ": " << exported.call.errorMessage;
    EXPECT_EQ(exported.bytes, expected) << what;
    EXPECT_EQ(exported.length, expected.size()) << what;
}

void expectRoundTrip(BusClient &client, uint32_t sid, uint32_t type, const std::string &text, const Bytes &der,
                     const std::string &what) {
    const CallResult imported = importCertificate(client, sid, type, text);
    ASSERT_TRUE(imported.ok()) << what << ": " << imported.errorMessage;
    expectExport(client, sid, type, der, what);
}

TEST(CertificateMethodsTest, PemFromTwoImplementationsComesBackAsItsDer) {
    const testsupport::GmsslPeer peer;
    if (!peer.available())
        GTEST_SKIP() << "no GmSSL peer";
    TempDir dir("certificate-methods");
    const std::string made[] = {peerCertificate(peer, dir, "gmssl-peer"), opensslCertificate(dir, "openssl")};
    auto harness = startWithToken(TokenSetup::Initialised, YdrWork);
    auto &client = harness->mainClient();
    const uint32_t sid = openVerified(client, 0, kTestAdminPin);

    int imports = 0;
    for (const std::string &pem : made) {
        ASSERT_FALSE(pem.empty());
        ASSERT_EQ(pem.substr(pem.size() - 26), "-----END CERTIFICATE-----\n");
        const Bytes der = derOf(pem);
        ASSERT_FALSE(der.empty());
        const std::string crlf = withCrlf(pem);
        const struct {
            const char *name;
            std::string text;
        } variants[] = {
            {"LF", pem},
            {"LF, no final newline", pem.substr(0, pem.size() - 1)},
            {"CRLF", crlf},
            {"CRLF, no final CRLF", crlf.substr(0, crlf.size() - 2)},
        };
        for (const auto &v : variants) {
            for (const uint32_t type : {2u, 3u}) {
                const std::string what = std::string(v.name) + ", type " + std::to_string(type);
                ASSERT_NO_FATAL_FAILURE(expectRoundTrip(client, sid, type, v.text, der, what));
                ++imports;
            }
        }
        // The counted NUL is part of what pem2der takes, as its last byte.
        const CallResult withNul = importCertificate(client, sid, 2, pem, true);
        ASSERT_TRUE(withNul.ok()) << withNul.errorMessage;
        ++imports;
        expectExport(client, sid, 2, der, "with the NUL counted");
    }
    EXPECT_EQ(harness->auditCount("[YDR:SSP] certificate improt success\n"), imports);
    EXPECT_EQ(harness->auditCount("[YDR:SSP] export certificate success. cert type: 3\n"), 8);
}

TEST(CertificateMethodsTest, EachRoleUsesItsOwnContainer) {
    TempDir dir("certificate-roles");
    const std::string adminSign = opensslCertificate(dir, "admin-sign");
    const std::string adminEnc = opensslCertificate(dir, "admin-enc");
    const std::string userSign = opensslCertificate(dir, "user-sign");
    const std::string userEnc = opensslCertificate(dir, "user-enc");
    const std::string caText = opensslCertificate(dir, "ca");
    ASSERT_FALSE(caText.empty());
    auto harness = startWithToken(TokenSetup::Initialised, YdrWork);
    auto &client = harness->mainClient();

    // A session without a verified PIN: both refuse, only Import audits.
    const auto opened = client.open();
    ASSERT_TRUE(opened.call.ok());
    expectError(importCertificate(client, opened.sid, 2, userSign), 9, "Import in RoleNone");
    expectError(exportCertificate(client, opened.sid, 2).call, 9, "Export in RoleNone");
    EXPECT_EQ(harness->auditCount("[YDR:AUTH] role has no permission, role:0\n"), 1);
    EXPECT_EQ(harness->auditCount("role has no permission"), 1);
    // An unknown session is the ownership check's to refuse.
    expectError(importCertificate(client, 999, 2, userSign), 9, "Import, unknown session");
    expectError(exportCertificate(client, 999, 2).call, 9, "Export, unknown session");

    // A user session; the administrator PIN was not verified since the
    // token was connected, so the CA certificate file cannot be written.
    auto verified = client.verifyPinWith(opened.sid, 1, opened.token, kTestUserPin);
    ASSERT_EQ(verified.result, 0u);
    const uint32_t user = opened.sid;
    expectError(exportCertificate(client, user, 1).call, 1, "no CA certificate file yet");
    EXPECT_EQ(harness->auditCount("[YDR:SSP] certificate export failed(1)\n"), 1);
    expectError(importCertificate(client, user, 1, caText), 1, "CA certificate before any administrator PIN");
    EXPECT_EQ(harness->auditCount("[YDR:SSP] certificate improt failed(1)\n"), 1);
    ASSERT_NO_FATAL_FAILURE(expectRoundTrip(client, user, 2, userSign, derOf(userSign), "user signing"));
    ASSERT_NO_FATAL_FAILURE(expectRoundTrip(client, user, 3, userEnc, derOf(userEnc), "user encryption"));
    ASSERT_TRUE(client.close(user).ok());

    // The administrator's container is another one.
    const uint32_t admin = openVerified(client, 0, kTestAdminPin);
    expectError(exportCertificate(client, admin, 2).call, 1, "administrator container still empty");
    ASSERT_NO_FATAL_FAILURE(expectRoundTrip(client, admin, 2, adminSign, derOf(adminSign), "administrator signing"));
    ASSERT_NO_FATAL_FAILURE(expectRoundTrip(client, admin, 3, adminEnc, derOf(adminEnc), "administrator encryption"));

    // The CA certificate file keeps the text: with the NUL counted it comes
    // back whole followed by the NUL; without, its last character (the
    // final newline) becomes the NUL.
    Bytes whole(caText.begin(), caText.end());
    whole.push_back(0);
    ASSERT_TRUE(importCertificate(client, admin, 1, caText, true).ok());
    expectExport(client, admin, 1, whole, "CA certificate with the NUL");
    Bytes cut(caText.begin(), caText.end());
    cut.back() = 0;
    ASSERT_TRUE(importCertificate(client, admin, 1, caText, false).ok());
    expectExport(client, admin, 1, cut, "CA certificate without the NUL");
    // An export's record follows its reply.
    EXPECT_TRUE(harness->waitAudit("[YDR:SSP] export root certificate success.\n", 2));
    EXPECT_EQ(harness->auditCount("[YDR:SSP] export root certificate success.\n"), 2);

    // Refusals of the import. Lengths: at most the text and its NUL, at
    // least 1 but for the CA certificate. Nothing is printed.
    const std::string parseLine = "fail to parse parameters";
    expectError(importCertificateWithLength(client, admin, 2, adminSign, 0), 4097, "type 2, length 0");
    expectError(importCertificateWithLength(client, admin, 3, adminSign, static_cast<uint32_t>(adminSign.size() + 2)),
                4097, "type 3, length two above the text");
    expectError(importCertificateWithLength(client, admin, 1, caText, static_cast<uint32_t>(caText.size() + 2)), 4097,
                "type 1, length two above the text");
    EXPECT_EQ(harness->stdoutCount(parseLine), 0);
    const CallResult emptyCa = importCertificateWithLength(client, admin, 1, caText, 0);
    EXPECT_TRUE(emptyCa.ok() || emptyCa.code() == 1) << "type 1, length 0 goes to the token: " << emptyCa.errorMessage;

    // Text that is no Base64: pem2der refuses, nothing is audited.
    const int auditedImports = harness->auditCount("certificate improt");
    expectError(
        importCertificate(client, admin, 2, "-----BEGIN CERTIFICATE-----\n@@@@:::!!\n-----END CERTIFICATE-----\n"), 1,
        "undecodable PEM");
    EXPECT_TRUE(harness->waitStderr("pem2der failed\n"));
    EXPECT_EQ(harness->auditCount("certificate improt"), auditedImports);
    // Type 4 converts, and the token layer refuses it.
    expectError(importCertificate(client, admin, 4, adminSign), 1, "type 4");
    EXPECT_EQ(harness->auditCount("[YDR:SSP] certificate improt failed(1)\n"), 2);
    EXPECT_TRUE(harness->waitStderr("ERR: skfImportCertificate certFlag 4\n"));
    expectError(exportCertificate(client, admin, 4).call, 1, "export type 4");
    ASSERT_TRUE(client.close(admin).ok());

    // Each container kept its own certificates; the CA file is shared.
    verified = {};
    const uint32_t userAgain = openVerified(client, 1, kTestUserPin);
    expectExport(client, userAgain, 2, derOf(userSign), "user signing, kept");
    expectExport(client, userAgain, 3, derOf(userEnc), "user encryption, kept");
    // The administrator PIN has been verified on this connection now, which
    // the CA file needs whatever the session's role.
    ASSERT_TRUE(importCertificate(client, userAgain, 1, caText, true).ok());
    expectExport(client, userAgain, 1, whole, "CA certificate by the user session");
    ASSERT_TRUE(client.close(userAgain).ok());
    const uint32_t adminAgain = openVerified(client, 0, kTestAdminPin);
    expectExport(client, adminAgain, 2, derOf(adminSign), "administrator signing, kept");
    expectExport(client, adminAgain, 3, derOf(adminEnc), "administrator encryption, kept");
}

// Through the layer in a child process, as a writer cut off at the worst
// moment would leave it: "caCertificate.crt" of zeros, its previous content
// in the recovery copy only.
int breakCaCertificateReplace(testsupport::SoftTokenEnv &token, const std::string &previous) {
    return bustest::runInChildProcess([&] {
        const std::string next(previous.size() + 10, 'N');
        auto bytes = [](const std::string &text) { return reinterpret_cast<const uint8_t *>(text.data()); };
        if (skfConnectDev(nullptr) != 0 || skfVerifyPIN(ADMIN_TYPE, kTestAdminPin, nullptr) != 0 ||
            ::importCertificate(1, 1, bytes(previous), static_cast<ULONG>(previous.size())) != 0)
            return 1;
        // The new content's write fails, and so does deleting it again.
        if (token.ctl({"fault", "SKF_WriteFile", "0x0A000001", "--skip", "1", "--count", "1"}) != 0 ||
            token.ctl({"fault", "SKF_DeleteFile", "0x0A000001", "--skip", "1", "--count", "1"}) != 0 ||
            ::importCertificate(1, 1, bytes(next), static_cast<ULONG>(next.size())) != 1)
            return 1;
        return skfDisconnectDev();
    });
}

// The token arrives with a replace of the CA certificate file cut off: the
// daemon's connection writes the previous content back and says so. A
// token that answers the write of a new CA certificate with success without
// writing it: Import answers its failure code and the file keeps what it had.
TEST(CertificateMethodsTest, ACaCertificateIsNeverLostOrZeroed) {
    const std::string previous = "-----BEGIN CERTIFICATE-----\nPREVIOUS\n-----END CERTIFICATE-----\n";
    int broken = -1;
    CorvaneHarness::Options options;
    options.prepareToken = [&](testsupport::SoftTokenEnv &token) {
        bustest::provisionedToken(TokenSetup::Initialised)(token);
        token.ctl({"insert", bustest::kDefaultDevice});
        broken = breakCaCertificateReplace(token, previous);
        token.ctl({"remove", bustest::kDefaultDevice});
    };
    auto harness = std::make_unique<CorvaneHarness>(options);
    ASSERT_TRUE(harness->ready()) << harness->stderrText();
    ASSERT_EQ(broken, 0);
    ASSERT_EQ(harness->insertToken(), 0);
    ASSERT_TRUE(harness->waitState(YdrWork)) << harness->stdoutText() << harness->stderrText();
    EXPECT_EQ(harness->stdoutCount("recovered token file caCertificate.crt: previous content written back (a replace "
                                   "was cut off)\n"),
              1)
        << harness->stdoutText();

    auto &client = harness->mainClient();
    const uint32_t admin = openVerified(client, 0, kTestAdminPin);
    Bytes kept(previous.begin(), previous.end());
    kept.back() = 0;
    expectExport(client, admin, 1, kept, "after the recovery");

    ASSERT_EQ(harness->token().ctl({"fault", "SKF_WriteFile", "0", "--zero-length", "--skip", "1", "--count", "1"}), 0);
    expectError(importCertificate(client, admin, 1, "-----BEGIN CERTIFICATE-----\nNEW\n-----END CERTIFICATE-----\n"), 1,
                "a write the token did not make");
    EXPECT_TRUE(harness->waitStderr("ERR: read back CA cert file differs, previous content written back\n"));
    EXPECT_EQ(harness->auditCount("[YDR:SSP] certificate improt failed(1)\n"), 1);
    expectExport(client, admin, 1, kept, "after the refused import");
}

}  // namespace
