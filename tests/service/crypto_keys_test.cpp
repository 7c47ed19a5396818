// GenRandom, GenSM2KeyPair, ImportSM2KeyPair, SM2SignData, SM2Verify and
// ExportPublicKey on the real daemon: their main paths, argument rules,
// status, caller and role refusals, token failures, and the exact console
// lines and audit records of each.
#include <gtest/gtest.h>

#include <string>

#include "crypto/sm2.h"
#include "crypto_keys_fixture.h"
#include "crypto_keys_openssl.h"

namespace {

using namespace daemontest;
using namespace keytest;

constexpr const char *kLine4098 = "fail to parse parameters: Unknown error 4098\n";
// The largest GenRandom reply: under the bus daemon's 32 MiB message limit.
constexpr uint32_t kMaxRandomLength = 32U * 1024 * 1024 - 4096;

std::string records(std::initializer_list<const char *> texts) {
    std::string all;
    for (const char *text : texts)
        all += text;
    return all;
}

// The "0x%02X," lines of a point as ExportPublicKey prints them.
std::string pointDump(const SM2_POINT &point) {
    std::string dump;
    char item[8];
    for (const uint8_t *coordinate : {point.x, point.y}) {
        for (int i = 0; i < 32; ++i) {
            std::snprintf(item, sizeof item, "0x%02X,", coordinate[i]);
            dump += item;
        }
        dump += '\n';
    }
    return dump;
}

SignatureArgs signatureArgs(const SM2_SIGNATURE &signature) { return {field64(signature.r), field64(signature.s)}; }

std::vector<uint8_t> derOf(const SignatureArgs &args) {
    SM2_SIGNATURE signature;
    std::vector<uint8_t> der;
    if (!signatureOf(args, &signature) || sm2_signature_to_der(&signature, &der) != 1)
        return {};
    return der;
}

TEST(GenRandomTest, LengthRulesAndSessionIdZeroInYdrInit) {
    // The largest reply can take longer than the default idle time-out on a
    // loaded machine under the sanitizers; the session must outlive it.
    CorvaneHarness::Options options;
    options.sessionTimeoutSeconds = 600;
    auto harness = startWithToken(TokenSetup::PreInitialised, 2, options);
    Client crypto{harness->mainClient()};
    // No PIN verified: GenRandom has no role rule.
    const uint32_t sid = openSession(harness->mainClient(), kNoPin);
    ASSERT_NE(sid, 0u);

    struct Case {
        uint32_t sid;
        uint32_t length;
        int code;  // 0: served
        const char *line;
    };
    const Case cases[] = {
        {sid, 8, 0, ""},
        {sid, 11, 0, ""},
        {sid, 16, 0, ""},
        {sid, 24, 0, ""},
        {sid, 35, 0, ""},
        {sid, 0, 4097, ""},
        {sid, 4, 4097, ""},
        {sid, 7, 4097, ""},
        {0, 8, 4097, ""},
        {0, 4, 4097, ""},
        {sid, 12, 4097, kLine4098},
        {sid, 15, 4097, kLine4098},
        {sid, 20, 4097, kLine4098},
        {sid, 0xFFFFFFFC, 4097, kLine4098},
        // More than one bus message carries.
        {sid, kMaxRandomLength + 8, 4097, "fail to parse parameters: Message too long\n"},
        {sid, 0xFFFFFFF8, 4097, "fail to parse parameters: Message too long\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        const OutputMark mark(*harness);
        Bytes random;
        const auto result = crypto.genRandom(c.sid, c.length, &random);
        if (c.code == 0) {
            ASSERT_TRUE(result.ok()) << result.errorMessage;
            EXPECT_EQ(random.size(), c.length);
            EXPECT_EQ(mark.auditSince(), records({kPidPass, "[YDR:CRYPTOGRAPHIC] generate random number success\n"}));
        } else {
            expectError(result, c.code, "GenRandom");
            EXPECT_EQ(mark.auditSince(), "");
        }
        EXPECT_EQ(mark.stdoutSince(), c.line);
    }

    // Fresh bytes each time.
    Bytes first;
    Bytes second;
    ASSERT_TRUE(crypto.genRandom(sid, 32, &first).ok());
    ASSERT_TRUE(crypto.genRandom(sid, 32, &second).ok());
    EXPECT_NE(first, second);

    // The largest reply crosses the bus, and the daemon serves on.
    Bytes largest;
    ASSERT_TRUE(crypto.genRandom(sid, kMaxRandomLength, &largest).ok());
    EXPECT_EQ(largest.size(), kMaxRandomLength);
    EXPECT_TRUE(crypto.genRandom(sid, 8).ok());

    // The key methods need YdrWork.
    const OutputMark mark(*harness);
    expectError(crypto.genSm2KeyPair(sid), 8, "GenSM2KeyPair in YdrInit");
    EXPECT_EQ(mark.auditSince(), "[YDR:AUTH] ydr unavailable, status:2\n");
}

TEST(ContainerKeysTest, RoleAndArgumentRefusals) {
    auto harness = startWithToken(TokenSetup::Initialised, 3);
    auto &client = harness->mainClient();
    Client crypto{client};
    const auto session = client.open();
    ASSERT_TRUE(session.call.ok());
    const uint32_t sid = session.sid;

    SM2_KEY other;
    ASSERT_EQ(sm2_key_generate(&other), 1);
    const PublicKeyArgs otherKey = publicKeyArgs(other.public_key);
    const Bytes digest(32, 0x5a);
    const SignatureArgs signature{Bytes(64, 1), Bytes(64, 2)};
    EnvelopeArgs good;
    ASSERT_TRUE(envelopeFor(other, other.public_key, &good));
    EnvelopeArgs wideEnvelope = good;
    wideEnvelope.bits = 512;

    // Without a verified PIN every container-key method answers 9 and
    // audits nothing beyond the caller check (an envelope that breaks a
    // rule is not even read).
    {
        const OutputMark mark(*harness);
        expectError(crypto.genSm2KeyPair(sid), 9, "GenSM2KeyPair");
        expectError(crypto.importSm2KeyPair(sid, wideEnvelope), 9, "ImportSM2KeyPair");
        expectError(crypto.sm2SignData(sid, digest, 32), 9, "SM2SignData");
        expectError(crypto.sm2Verify(sid, otherKey, digest, 32, signature), 9, "SM2Verify");
        expectError(crypto.exportPublicKey(sid, true), 9, "ExportPublicKey");
        EXPECT_EQ(mark.auditSince(), records({kPidPass, kPidPass, kPidPass, kPidPass, kPidPass}));
        EXPECT_EQ(mark.stdoutSince(), "");
    }

    ASSERT_EQ(client.verifyPinWith(sid, kUserPin, session.token, bustest::kTestUserPin).result, 0u);

    // Length rules of the signing methods, before the caller check.
    {
        struct Case {
            const char *what;
            bool verify;
            Bytes data;
            uint32_t length;
            SignatureArgs signature;
            const char *line;
        };
        const Case cases[] = {
            {"sign: length below the data", false, digest, 31, {}, kLine4098},
            {"sign: length above the data", false, digest, 33, {}, kLine4098},
            {"verify: length above the data", true, digest, 33, signature,
             "fail to parse parameters: Operation not permitted\n"},
            {"verify: 2049 bytes", true, Bytes(2049, 7), 2049, signature, ""},
            {"verify: r of 65 bytes", true, digest, 32, {Bytes(65, 1), Bytes(64, 2)}, ""},
            {"verify: s of 65 bytes", true, digest, 32, {Bytes(64, 1), Bytes(65, 2)}, ""},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            const OutputMark mark(*harness);
            expectError(c.verify ? crypto.sm2Verify(sid, otherKey, c.data, c.length, c.signature)
                                 : crypto.sm2SignData(sid, c.data, c.length),
                        4097, c.what);
            EXPECT_EQ(mark.stdoutSince(), c.line);
            EXPECT_EQ(mark.auditSince(), "");
        }
    }

    // Envelope rules, after the role check.
    {
        struct Case {
            const char *what;
            void (*spoil)(EnvelopeArgs &);
        };
        const Case cases[] = {
            {"Version 2", [](EnvelopeArgs &e) { e.version = 2; }},
            {"ulBits 512", [](EnvelopeArgs &e) { e.bits = 512; }},
            {"no encrypted private key", [](EnvelopeArgs &e) { e.encryptedPriKey.clear(); }},
            {"encrypted private key of 65 bytes", [](EnvelopeArgs &e) { e.encryptedPriKey.resize(65); }},
            {"public X of 32 bytes", [](EnvelopeArgs &e) { e.pubKey.x.resize(32); }},
            {"public Y of 65 bytes", [](EnvelopeArgs &e) { e.pubKey.y.resize(65); }},
            {"cipher X of 63 bytes", [](EnvelopeArgs &e) { e.cipherX.resize(63); }},
            {"HASH of 31 bytes", [](EnvelopeArgs &e) { e.cipherHash.resize(31); }},
            {"CipherLen above the cipher", [](EnvelopeArgs &e) { e.cipherLen += 1; }},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            EnvelopeArgs envelope = good;
            c.spoil(envelope);
            const OutputMark mark(*harness);
            expectError(crypto.importSm2KeyPair(sid, envelope), 4097, c.what);
            EXPECT_EQ(mark.stdoutSince(), kLine4098);
            EXPECT_EQ(mark.auditSince(), kPidPass);
        }
    }

    // An unknown session: the table's line, then 9.
    {
        const OutputMark mark(*harness);
        expectError(crypto.exportPublicKey(999, true), 9, "unknown session");
        EXPECT_EQ(mark.stdoutSince(), "[SESSION] can't find seesion id: 999\n");
        EXPECT_EQ(mark.auditSince(), "");
    }

    // Another process's session: 9 from every method, no token work.
    ASSERT_TRUE(client.close(sid).ok());
    const std::string address = harness->busAddress();
    const int foreign = bustest::runInChildProcess([&] {
        bustest::BusClient foreignClient(address);
        const auto opened = foreignClient.open();
        return opened.call.ok() ? static_cast<int>(opened.sid) : -1;
    });
    ASSERT_GT(foreign, 0);
    const auto fsid = static_cast<uint32_t>(foreign);
    const OutputMark mark(*harness);
    expectError(crypto.genRandom(fsid, 8), 9, "GenRandom");
    expectError(crypto.genSm2KeyPair(fsid), 9, "GenSM2KeyPair");
    expectError(crypto.importSm2KeyPair(fsid, good), 9, "ImportSM2KeyPair");
    expectError(crypto.sm2SignData(fsid, digest, 32), 9, "SM2SignData");
    expectError(crypto.sm2Verify(fsid, otherKey, digest, 32, signature), 9, "SM2Verify");
    expectError(crypto.exportPublicKey(fsid, true), 9, "ExportPublicKey");
    const std::string fail = "[YDR:AUTH] session pid check fail\n";
    EXPECT_EQ(mark.auditSince(), fail + fail + fail + fail + fail + fail);
    EXPECT_EQ(mark.stdoutSince(), "");
}

TEST(ContainerKeysTest, MainPathsAndTokenFailures) {
    auto harness = startWithToken(TokenSetup::Initialised, 3);
    auto &client = harness->mainClient();
    Client crypto{client};
    uint32_t sid = openSession(client, kUserPin);
    ASSERT_NE(sid, 0u);

    // A new signing key pair in the user container.
    PublicKeyArgs generated;
    SM2_POINT userPoint;
    {
        const OutputMark mark(*harness);
        ASSERT_TRUE(crypto.genSm2KeyPair(sid, &generated).ok());
        EXPECT_EQ(mark.auditSince(), records({kPidPass, "[YDR:SSP] generate sm2 key pair success\n"}));
        ASSERT_TRUE(pointOf(generated, &userPoint)) << "64-byte fields, value in the last 32 bytes, BitLen 256";
        EXPECT_TRUE(opensslPublicKeyFromPoint(userPoint)) << "OpenSSL takes the point as an SM2 public key";
    }

    // Its PEM text, the point it holds, and the point on standard error.
    std::string pem;
    {
        const OutputMark mark(*harness);
        uint32_t length = 0;
        ASSERT_TRUE(crypto.exportPublicKey(sid, true, &pem, &length).ok());
        EXPECT_EQ(pem.size(), 178u);
        EXPECT_EQ(length, 178u);
        EXPECT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u) << pem;
        SM2_POINT parsed;
        ASSERT_TRUE(opensslPoint(opensslPublicKeyFromPem(pem).get(), &parsed)) << pem;
        EXPECT_EQ(Bytes(parsed.x, parsed.x + 64), Bytes(userPoint.x, userPoint.x + 64));
        EXPECT_EQ(mark.stderrSince(), "export public key: 132\n" + pointDump(userPoint));
        EXPECT_EQ(mark.auditSince(), records({kPidPass, "[YDR:SSP] export public key seccuss\n"}));
    }
    const EvpPkeyPtr userKey = opensslPublicKeyFromPem(pem);
    ASSERT_TRUE(userKey);

    // SM2SignData signs the 32-byte digest SM3(Z || message) it is given;
    // OpenSSL verifies the signature over the message itself.
    const Bytes message(300, 0x3c);
    const Bytes digest = signedDigest(userPoint, message);
    SignatureArgs signature;
    {
        const OutputMark mark(*harness);
        ASSERT_TRUE(crypto.sm2SignData(sid, digest, 32, &signature).ok());
        EXPECT_EQ(mark.auditSince(), records({kPidPass, "[YDR:CRYPTOGRAPHIC] sm2 sign success\n"}));
        EXPECT_TRUE(opensslVerify(userKey.get(), message, derOf(signature)));
        Bytes otherMessage = message;
        otherMessage[0] ^= 1;
        EXPECT_FALSE(opensslVerify(userKey.get(), otherMessage, derOf(signature)));
    }

    // SM2Verify checks with the container's key, whatever key the call names.
    SM2_KEY other;
    ASSERT_EQ(sm2_key_generate(&other), 1);
    const PublicKeyArgs otherKey = publicKeyArgs(other.public_key);
    {
        const OutputMark mark(*harness);
        EXPECT_TRUE(crypto.sm2Verify(sid, otherKey, digest, 32, signature).ok());
        EXPECT_TRUE(crypto.sm2Verify(sid, PublicKeyArgs{0, Bytes(70, 9), {}}, digest, 32, signature).ok());
        EXPECT_EQ(mark.auditSince(), records({kPidPass, "[YDR:CRYPTOGRAPHIC] sm2 sign verify success\n", kPidPass,
                                              "[YDR:CRYPTOGRAPHIC] sm2 sign verify success\n"}));
    }
    // A signature by another key, or over other data, or with r and s sent
    // as bare 32-byte values (they land in the first half of their fields).
    {
        SM2_SIGNATURE foreignSignature;
        ASSERT_EQ(sm2_do_sign(&other, digest.data(), &foreignSignature), 1);
        Bytes otherDigest = digest;
        otherDigest[31] ^= 1;
        const SignatureArgs bare{Bytes(signature.r.begin() + 32, signature.r.end()),
                                 Bytes(signature.s.begin() + 32, signature.s.end())};
        const OutputMark mark(*harness);
        expectError(crypto.sm2Verify(sid, otherKey, digest, 32, signatureArgs(foreignSignature)), 1, "foreign key");
        expectError(crypto.sm2Verify(sid, otherKey, otherDigest, 32, signature), 1, "other data");
        expectError(crypto.sm2Verify(sid, otherKey, digest, 32, bare), 1, "bare r and s");
        const char *fail = "[YDR:CRYPTOGRAPHIC] sm2 sign verify fail(1)\n";
        EXPECT_EQ(mark.auditSince(), records({kPidPass, fail, kPidPass, fail, kPidPass, fail}));
        EXPECT_EQ(mark.stdoutSince(), "");
    }

    // The token signs digests of 32 bytes only; SM2SignData sets no limit.
    {
        const OutputMark mark(*harness);
        expectError(crypto.sm2SignData(sid, Bytes(31, 1), 31), 1, "31-byte digest");
        expectError(crypto.sm2SignData(sid, Bytes(4096, 1), 4096), 1, "4096 bytes");
        const char *fail = "[YDR:CRYPTOGRAPHIC] sm2 sign fail(4097)\n";
        EXPECT_EQ(mark.auditSince(), records({kPidPass, fail, kPidPass, fail}));
        EXPECT_EQ(mark.stdoutSince(), "");
    }

    // No encryption key pair yet; then one imported under the signing key.
    {
        const OutputMark mark(*harness);
        expectError(crypto.exportPublicKey(sid, false), 1, "no encryption key");
        EXPECT_EQ(mark.auditSince(), records({kPidPass, "[YDR:SSP] export public key failed(1)\n"}));
        EXPECT_EQ(mark.stderrSince(), "ERR: export sign public key\n");
    }
    {
        SM2_KEY imported;
        ASSERT_EQ(sm2_key_generate(&imported), 1);
        EnvelopeArgs envelope;
        ASSERT_TRUE(envelopeFor(imported, userPoint, &envelope));
        const OutputMark mark(*harness);
        ASSERT_TRUE(crypto.importSm2KeyPair(sid, envelope).ok());
        EXPECT_EQ(mark.auditSince(), records({kPidPass, "[YDR:SSP] import sm2 key pair success\n"}));
        std::string encryptionPem;
        ASSERT_TRUE(crypto.exportPublicKey(sid, false, &encryptionPem).ok());
        SM2_POINT exported;
        ASSERT_TRUE(opensslPoint(opensslPublicKeyFromPem(encryptionPem).get(), &exported));
        EXPECT_EQ(Bytes(exported.x, exported.x + 64), Bytes(imported.public_key.x, imported.public_key.x + 64));
        // The signing key is untouched.
        std::string signingPem;
        ASSERT_TRUE(crypto.exportPublicKey(sid, true, &signingPem).ok());
        EXPECT_EQ(signingPem, pem);
    }
    // An envelope the container cannot open (wrapped for another key).
    {
        EnvelopeArgs envelope;
        ASSERT_TRUE(envelopeFor(other, other.public_key, &envelope));
        const OutputMark mark(*harness);
        expectError(crypto.importSm2KeyPair(sid, envelope), 1, "wrapped for another key");
        EXPECT_EQ(mark.auditSince(), records({kPidPass, "[YDR:SSP] import sm2 key pair fail(4099)\n"}));
    }

    // Token failures of key generation and random numbers (the poker test's
    // own sample is drawn first, and made even: a fresh one fails the test
    // about once in a hundred, and its second sample would meet the fault).
    {
        ASSERT_EQ(harness->token().ctl({"fault", "SKF_GenECCKeyPair", "0x0A000001", "--count", "1"}), 0);
        ASSERT_EQ(harness->token().ctl({"fault", "SKF_GenRandom", "0x0A000001", "--skip", "1", "--count", "1"}), 0);
        ASSERT_EQ(harness->token().ctl({"random", "1b", "--count", "1"}), 0);
        const OutputMark mark(*harness);
        expectError(crypto.genSm2KeyPair(sid), 1, "GenSM2KeyPair");
        expectError(crypto.genRandom(sid, 16), 1, "GenRandom");
        EXPECT_EQ(mark.auditSince(), records({kPidPass, "[YDR:SSP] generate sm2 key pair fail(4096)\n", kPidPass,
                                              "[YDR:CRYPTOGRAPHIC] generate random number fail(4096)\n"}));
        EXPECT_EQ(mark.stderrSince(), "ERR: skfGenSM2SignKeyPair 393 0xa000001\n");
    }

    // An administrator session works on the "root" container.
    ASSERT_TRUE(client.close(sid).ok());
    sid = openSession(client, kAdminPin);
    ASSERT_NE(sid, 0u);
    std::string adminPem;
    ASSERT_TRUE(crypto.exportPublicKey(sid, true, &adminPem).ok());
    EXPECT_NE(adminPem, pem);
    SM2_POINT adminPoint;
    ASSERT_TRUE(opensslPoint(opensslPublicKeyFromPem(adminPem).get(), &adminPoint));
    const Bytes adminDigest = signedDigest(adminPoint, message);
    SignatureArgs adminSignature;
    ASSERT_TRUE(crypto.sm2SignData(sid, adminDigest, 32, &adminSignature).ok());
    EXPECT_TRUE(opensslVerify(opensslPublicKeyFromPem(adminPem).get(), message, derOf(adminSignature)));
    EXPECT_TRUE(crypto.sm2Verify(sid, otherKey, adminDigest, 32, adminSignature).ok());
    expectError(crypto.sm2Verify(sid, otherKey, digest, 32, signature), 1, "the user's signature as administrator");
    // A new pair replaces root's only.
    PublicKeyArgs adminGenerated;
    ASSERT_TRUE(crypto.genSm2KeyPair(sid, &adminGenerated).ok());
    std::string newAdminPem;
    ASSERT_TRUE(crypto.exportPublicKey(sid, true, &newAdminPem).ok());
    EXPECT_NE(newAdminPem, adminPem);
    ASSERT_TRUE(client.close(sid).ok());
    sid = openSession(client, kUserPin);
    std::string userPemAgain;
    ASSERT_TRUE(crypto.exportPublicKey(sid, true, &userPemAgain).ok());
    EXPECT_EQ(userPemAgain, pem);
}

}  // namespace
