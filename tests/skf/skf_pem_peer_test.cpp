// pem2der on certificates as OpenSSL and the independent GmSSL peer write
// them, compared with the DER that "openssl x509 -outform DER" gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gmssl_peer.h"
#include "skf/skf_pem.h"
#include "skf_test_support.h"
#include "temp_dir.h"

namespace {

using testsupport::shellQuoted;
using testsupport::TempDir;

// Each search resumes just past the inserted text, so turning "\n" into "\r\n" never finds the LF
// it just wrote. For "a\nb", the replace gives "a\r\nb", and the next search starts at index 3.
std::string replaceAll(std::string text, const std::string &from, const std::string &to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The certificate's DER as OpenSSL reads it from the PEM file.
SkfBytes opensslDer(const TempDir &dir, const std::string &pemPath) {
    const std::string derPath = dir.file("expected.der");
    if (!skftest::runCommand("openssl x509 -in " + shellQuoted(pemPath) + " -outform DER -out " + shellQuoted(derPath) +
                             " 2>/dev/null")) {
        // An empty result makes the assertion in expectEveryLineEndGivesTheDer fail, rather than
        // comparing against nothing.
        return {};
    }
    const std::string der = TempDir::read(derPath);
    return SkfBytes(der.begin(), der.end());
}

void expectEveryLineEndGivesTheDer(const std::string &pem, const SkfBytes &der) {
    ASSERT_FALSE(der.empty());
    // The 26 characters are the 25-character END marker plus its LF. The variants below rely on
    // this final LF when they strip line ends.
    ASSERT_EQ(pem.substr(pem.size() - 26), "-----END CERTIFICATE-----\n");
    const struct {
        const char *name;
        bool crlf;
        std::size_t dropped;
    } variants[] = {
        {"LF", false, 0},
        {"LF, no final newline", false, 1},
        {"CRLF", true, 0},
        {"CRLF, no final CRLF", true, 2},
    };
    for (const auto &v : variants) {
        std::string text = v.crlf ? replaceAll(pem, "\n", "\r\n") : pem;
        // Dropping 1 byte removes the final LF. Dropping 2 bytes after the CRLF rewrite removes
        // the final CR and LF.
        text.resize(text.size() - v.dropped);
        SkfBytes out;
        // pem2der can write into the last byte of the text it is given, so each variant works on
        // its own copy.
        EXPECT_EQ(pem2der(text.data(), static_cast<int>(text.size()), &out), 0) << v.name;
        EXPECT_EQ(out, der) << v.name;
    }
}

TEST(Pem2DerCertificates, FromOpenssl) {
    TempDir dir("pem2der-openssl");
    const auto made = skftest::makeSm2Certificate(dir.path(), "openssl-cert");
    const std::string pemPath = dir.write("cert.pem", made.certPem);
    expectEveryLineEndGivesTheDer(made.certPem, opensslDer(dir, pemPath));
}

TEST(Pem2DerCertificates, FromTheGmsslPeer) {
    TempDir dir("pem2der-peer");
    const testsupport::GmsslPeer peer;
    if (!peer.available())
        GTEST_SKIP() << "no GmSSL peer";
    const std::string key = dir.file("key.pem");
    const std::string pemPath = dir.file("cert.pem");
    // The key is written under a passphrase, and certgen must be given the same passphrase.
    ASSERT_EQ(peer.gmssl({"sm2keygen", "-pass", "Pass1234", "-out", key}), 0);
    ASSERT_EQ(peer.gmssl({"certgen", "-CN", "Peer Certificate", "-serial_len", "12", "-days", "30", "-key", key, "-pass",
                          "Pass1234", "-out", pemPath}),
              0);
    // The expected DER comes from OpenSSL reading the peer's file, not from pem2der.
    expectEveryLineEndGivesTheDer(TempDir::read(pemPath), opensslDer(dir, pemPath));
}

}  // namespace
