// ExportPublicKey against an independent implementation: the text equals,
// byte for byte, the public-key file that the GmSSL peer writes for a key
// pair of its own once that pair is imported into the token. And a public
// key that the token hands out spoiled never becomes PEM text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "crypto/sm2_key_info.h"
#include "crypto_keys_fixture.h"
#include "crypto_keys_openssl.h"
#include "gmssl_peer.h"
#include "process_util.h"
#include "temp_dir.h"

namespace {

using namespace daemontest;
using namespace keytest;


TEST(ExportPublicKeyPeer, SameTextAsTheGmsslPeerForItsImportedKey) {
    const testsupport::GmsslPeer peer;
    if (!peer.available())
        GTEST_SKIP() << "the GmSSL peer is not on this machine";
    testsupport::TempDir dir("export-key-peer");
    auto harness = startWithToken(TokenSetup::Initialised, 3);
    Client crypto{harness->mainClient()};
    const uint32_t sid = openSession(harness->mainClient(), kUserPin);

    // The container's signing key wraps the envelope's symmetric key.
    std::string signingPem;
    ASSERT_TRUE(crypto.exportPublicKey(sid, true, &signingPem).ok());
    SM2_POINT signingPoint;
    ASSERT_TRUE(opensslPoint(opensslPublicKeyFromPem(signingPem).get(), &signingPoint));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::string keyFile = dir.file("key" + std::to_string(round) + ".pem");
        const std::string pubFile = dir.file("pub" + std::to_string(round) + ".pem");
        std::string out;
        ASSERT_EQ(peer.gmssl({"sm2keygen", "-pass", "P@ssw0rd", "-out", keyFile, "-pubout", pubFile}, &out), 0) << out;
        SM2_KEY key;
        ASSERT_EQ(sm2_private_key_info_decrypt_from_pem(&key, "P@ssw0rd", bustest::readFile(keyFile)), 1);

        EnvelopeArgs envelope;
        ASSERT_TRUE(envelopeFor(key, signingPoint, &envelope));
        ASSERT_TRUE(crypto.importSm2KeyPair(sid, envelope).ok());
        std::string ours;
        uint32_t length = 0;
        ASSERT_TRUE(crypto.exportPublicKey(sid, false, &ours, &length).ok());
        const std::string theirs = bustest::readFile(pubFile);
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(length, theirs.size());
    }
}

// SKF_ExportPublicKey's answer spoiled on its way to the daemon.
TEST(ExportPublicKeyTest, SpoiledKeyFromTheTokenIsAFailure) {
    CorvaneHarness::Options options;
    testsupport::TempDir dir("export-key-fault");
    const std::string faultFile = dir.file("export.fault");
    options.extraEnv = {
        {"LD_PRELOAD", bustest::auditShimPath() + ":" + bustest::tokenGateShimPath() + ":" + CORVANE_EXPORT_KEY_SHIM},
        {"CORVANE_EXPORT_KEY_FAULT_FILE", faultFile},
    };
    auto harness = startWithToken(TokenSetup::Initialised, 3, options);
    Client crypto{harness->mainClient()};
    const uint32_t sid = openSession(harness->mainClient(), kUserPin);

    struct Case {
        const char *fault;
        const char *audit;
        const char *console;  // on standard error
    };
    const Case cases[] = {
        // A value outside the last 32 bytes of its field: no point at all.
        {"layout", "[YDR:SSP] export public key failed(1)\n", ""},
        // A point off the curve: no text is made of it.
        {"curve", "", "sm2PublicKeyInfoToPemString failed"},
        // Too short for a record.
        {"short", "[YDR:SSP] export public key failed(1)\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        bustest::writeFile(faultFile, c.fault);
        const OutputMark mark(*harness);
        std::string pem = "untouched";
        expectError(crypto.exportPublicKey(sid, true, &pem), 1, c.fault);
        EXPECT_EQ(mark.auditSince(), std::string(kPidPass) + c.audit);
        const std::string printed = mark.stderrSince();
        EXPECT_EQ(printed.substr(printed.size() - std::min(printed.size(), std::strlen(c.console))), c.console);
    }
    // The token's own answer is served again.
    std::remove(faultFile.c_str());
    std::string pem;
    ASSERT_TRUE(crypto.exportPublicKey(sid, true, &pem).ok());
    EXPECT_TRUE(opensslPublicKeyFromPem(pem));
}

}  // namespace
