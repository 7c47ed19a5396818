// ExtEncrypt, ExtDecrypt, ExtSM2Sign and ExtSM2Verify against the real
// daemon: the token's ciphertexts and signatures made with a client's keys
// are OpenSSL's and the other way round; the argument, caller, status and
// role rules, refusing before the token.
#include <gtest/gtest.h>

#include <functional>

#include "crypto/rand.h"
#include "daemon_test_util.h"
#include "session_key_client.h"
#include "ydr_status.h"

namespace {

using namespace cryptotest;
using bustest::BusClient;
using bustest::CallResult;
using daemontest::expectError;
using daemontest::startWithToken;



// Turns OpenSSL's DER SM2 ciphertext of `plain` into the wire record. If the conversion fails, the
// test fails, but the default record is still returned.
WireCipher opensslCiphertext(const OpensslSm2Key &key, const Bytes &plain) {
    WireCipher cipher;
    EXPECT_TRUE(derToWireCipher(key.encrypt(plain), &cipher));
    return cipher;
}

TEST(ExternalKeyMethodsTest, EncryptionInteroperatesWithOpenSsl) {
    // The token is already initialised, and the daemon runs in YdrWork.
    auto harness = startWithToken(bustest::TokenSetup::Initialised, YdrWork);
    auto &client = harness->mainClient();
    const OpensslSm2Key clientKey;
    const OpensslSm2Key otherKey;
    ASSERT_TRUE(clientKey.valid() && otherKey.valid());
    const Bytes data = randomBytes(100);

    // Decryption needs no verified PIN; encryption does.
    uint32_t sid = openSessionAs(client, kNoPin);
    ASSERT_NE(sid, 0u);
    // Decrypts an OpenSSL ciphertext using the client's own private scalar, in a session without a
    // PIN. The plaintext and the reported length must both match the 100 random bytes.
    const DecryptResult decrypted =
        extDecrypt(client, sid, wirePrivateKey(clientKey.privateScalar()), opensslCiphertext(clientKey, data));
    ASSERT_TRUE(decrypted.call.ok()) << decrypted.call.errorMessage;
    EXPECT_EQ(decrypted.plain, data);
    EXPECT_EQ(decrypted.length, data.size());
    EXPECT_EQ(harness->auditCount("[YDR:CRYPTOGRAPHIC] external sm2 private key decrypt success\n"), 1);
    // The same session is refused encryption with code 9, and the test labels this RoleNone.
    expectError(extEncrypt(client, sid, wirePublicKey(clientKey.publicPoint()), data, 100).call, 9, "RoleNone");
    // Closed so the next session can be opened with the user PIN.
    ASSERT_TRUE(client.close(sid).ok());

    sid = openSessionAs(client, kUserPin);
    ASSERT_NE(sid, 0u);
    // The declared length of 100 equals the data's size, which the argument rules require.
    const CipherResult encrypted = extEncrypt(client, sid, wirePublicKey(clientKey.publicPoint()), data, 100);
    ASSERT_TRUE(encrypted.call.ok()) << encrypted.call.errorMessage;
    // The token's record has 64-byte X and Y fields, a 32-byte hash and a 100-byte ciphertext
    // whose CipherLen matches it.
    EXPECT_EQ(encrypted.cipher.x.size(), 64u);
    EXPECT_EQ(encrypted.cipher.y.size(), 64u);
    EXPECT_EQ(encrypted.cipher.hash.size(), 32u);
    EXPECT_EQ(encrypted.cipher.cipherLen, 100u);
    EXPECT_EQ(encrypted.cipher.cipher.size(), 100u);
    // OpenSSL must recover the original data from the token's ciphertext.
    EXPECT_EQ(clientKey.decrypt(wireCipherToDer(encrypted.cipher)), data);
    EXPECT_EQ(harness->auditCount("[YDR:SSP] external public key encryption data export seccuss\n"), 1);

    // The wrong private key fails the ciphertext's hash check in the token.
    expectError(extDecrypt(client, sid, wirePrivateKey(otherKey.privateScalar()), encrypted.cipher).call, 1,
                "wrong private key");
    // That hash-check failure is the only decrypt failure audited so far.
    EXPECT_EQ(harness->auditCount("[YDR:CRYPTOGRAPHIC] external sm2 private key decrypt failed(1)\n"), 1);
    // A token failure of the encryption.
    ASSERT_EQ(harness->token().ctl({"fault", "SKF_ExtECCEncrypt", "0x0A000001"}), 0);
    // With the fault armed, the same encryption that succeeded above now fails with code 1 and its
    // failure is audited once.
    expectError(extEncrypt(client, sid, wirePublicKey(clientKey.publicPoint()), data, 100).call, 1, "token failure");
    EXPECT_EQ(harness->auditCount("[YDR:SSP] external public key encryption data export faild(1)\n"), 1);
}

TEST(ExternalKeyMethodsTest, SignaturesInteroperateWithOpenSsl) {
    auto harness = startWithToken(bustest::TokenSetup::Initialised, YdrWork);
    auto &client = harness->mainClient();
    const OpensslSm2Key signer;
    ASSERT_TRUE(signer.valid());
    const WirePublicKey publicKey = wirePublicKey(signer.publicPoint());
    const Bytes message = randomBytes(300);
    // The methods take the 32-byte digest e = SM3(Z || M) that SM2 signs.
    const Bytes e = keytest::signedDigest(signer.publicPoint(), message);
    ASSERT_EQ(e.size(), 32u);

    // Signing and verifying with external keys are served to a session without a PIN.
    const uint32_t sid = openSessionAs(client, kNoPin);
    ASSERT_NE(sid, 0u);
    // The token signs the digest e, not the message itself, and the declared length 32 must match
    // e's size.
    const SignResult signedByToken = extSm2Sign(client, sid, wirePrivateKey(signer.privateScalar()), e, 32);
    ASSERT_TRUE(signedByToken.call.ok()) << signedByToken.call.errorMessage;
    ASSERT_EQ(signedByToken.signature.r.size(), 64u);
    ASSERT_EQ(signedByToken.signature.s.size(), 64u);
    // OpenSSL checks the token's signature against the full message, so the token must have signed
    // the same e that OpenSSL derives.
    EXPECT_TRUE(signer.verifyMessage(message, wireSignatureToDer(signedByToken.signature)));
    EXPECT_EQ(harness->auditCount("[YDR:CRYPTOGRAPHIC] external sm2 sign success\n"), 1);

    WireSignature signedByOpenssl;
    // OpenSSL's DER signature is converted to the wire form, with r and s in 64-byte fields.
    ASSERT_TRUE(derToWireSignature(signer.signMessage(message), &signedByOpenssl));
    const CallResult verified = extSm2Verify(client, sid, publicKey, e, 32, signedByOpenssl);
    EXPECT_TRUE(verified.ok()) << verified.errorMessage;
    // Both signatures verify, which is why the success audit count is 2.
    EXPECT_TRUE(extSm2Verify(client, sid, publicKey, e, 32, signedByToken.signature).ok());
    EXPECT_EQ(harness->auditCount("[YDR:CRYPTOGRAPHIC] external sm2 sign verify success\n"), 2);

    WireSignature wrong = signedByOpenssl;
    // Flips the lowest bit of the last byte of s.
    wrong.s[63] ^= 0x01;
    expectError(extSm2Verify(client, sid, publicKey, e, 32, wrong), 1, "altered signature");
    Bytes otherDigest = e;
    // Flips the top bit of the first digest byte, so the unaltered signature no longer matches.
    otherDigest[0] ^= 0x80;
    expectError(extSm2Verify(client, sid, publicKey, otherDigest, 32, signedByOpenssl), 1, "other digest");
    // Both rejections, the altered signature and the other digest, are audited with result 1.
    EXPECT_EQ(harness->auditCount("[YDR:CRYPTOGRAPHIC] external sm2 sign verify fail(1)\n"), 2);
}

// Arguments that break a rule are refused with 4097 and never reach the
// token (the software token counts the calls that reach it); arguments that
// pass the rules do, whatever the token then makes of them.
TEST(ExternalKeyMethodsTest, ArgumentRulesRefuseBeforeTheToken) {
    auto harness = startWithToken(bustest::TokenSetup::Initialised, YdrWork);
    auto &client = harness->mainClient();
    const uint32_t sid = openSessionAs(client, kUserPin);
    ASSERT_NE(sid, 0u);
    const OpensslSm2Key key;
    const WirePublicKey pub = wirePublicKey(key.publicPoint());
    const WirePrivateKey priv = wirePrivateKey(key.privateScalar());
    const Bytes digest = randomBytes(32);
    const WireCipher cipher = opensslCiphertext(key, randomBytes(16));
    WireSignature signature;
    ASSERT_TRUE(derToWireSignature(key.signMessage(digest), &signature));

    // A counter is armed on each of the four token functions, so the test can tell whether a
    // refused call reached the token.
    const char *const functions[] = {"SKF_ExtECCEncrypt", "SKF_ExtECCDecrypt", "SKF_ExtECCSign", "SKF_ExtECCVerify"};
    for (const char *function : functions)
        ASSERT_TRUE(armCallCounter(harness->token(), function));

    // Takes a copy of the value, applies the change and returns the copy. pub, priv, cipher and
    // signature therefore stay valid for every other case.
    auto with = [](auto value, auto change) {
        change(value);
        return value;
    };
    // parseLine says whether a refusal must print kRuleRefusalLine on stdout. When it is false,
    // the line count must stay the same.
    struct Case {
        const char *what;
        std::function<CallResult()> call;
        bool parseLine;
    };
    const Case refused[] = {
        {"ExtEncrypt 65-byte coordinate",
         [&] { return extEncrypt(client, sid, with(pub, [](auto &p) { p.x.push_back(1); }), digest, 32).call; }, true},
        {"ExtEncrypt length differs", [&] { return extEncrypt(client, sid, pub, digest, 31).call; }, true},
        {"ExtDecrypt 32-byte private key",
         [&] {
             // Built straight from the scalar, so d has the 32-byte length the case names instead
             // of the form wirePrivateKey produces.
             return extDecrypt(client, sid, WirePrivateKey{256, key.privateScalar()}, cipher).call;
         },
         true},
        {"ExtDecrypt 63-byte X",
         [&] { return extDecrypt(client, sid, priv, with(cipher, [](auto &c) { c.x.pop_back(); })).call; }, true},
        {"ExtDecrypt 31-byte HASH",
         [&] { return extDecrypt(client, sid, priv, with(cipher, [](auto &c) { c.hash.pop_back(); })).call; }, true},
        {"ExtDecrypt CipherLen 16, 17 Cipher bytes",
         [&] { return extDecrypt(client, sid, priv, with(cipher, [](auto &c) { c.cipher.push_back(0); })).call; },
         true},
        {"ExtDecrypt CipherLen above the array",
         [&] { return extDecrypt(client, sid, priv, with(cipher, [](auto &c) { c.cipherLen = 0xFFFFFFFF; })).call; },
         true},
        {"ExtSM2Sign 32-byte private key",
         [&] { return extSm2Sign(client, sid, with(priv, [](auto &p) { p.d.resize(32); }), digest, 32).call; }, true},
        {"ExtSM2Sign length differs", [&] { return extSm2Sign(client, sid, priv, digest, 33).call; }, true},
        {"ExtSM2Verify 64-byte r, 32-byte s",
         [&] { return extSm2Verify(client, sid, pub, digest, 32, with(signature, [](auto &s) { s.s.resize(32); })); },
         true},
        {"ExtSM2Verify 32-byte coordinates",
         [&] {
             // The comma operator shrinks both coordinates to 32 bytes in a single change.
             return extSm2Verify(client, sid, with(pub, [](auto &p) { p.x.resize(32), p.y.resize(32); }), digest, 32,
                                 signature);
         },
         true},
        {"ExtSM2Verify length differs", [&] { return extSm2Verify(client, sid, pub, digest, 0, signature); }, true},
        {"ExtSM2Verify 2049 bytes", [&] { return extSm2Verify(client, sid, pub, Bytes(2049, 7), 2049, signature); },
         false},
    };
    // The refusal lines are counted before each case, so every case is checked against its own
    // baseline of printed lines.
    for (const Case &c : refused) {
        const int lines = harness->stdoutCount(kRuleRefusalLine);
        expectError(c.call(), 4097, c.what);
        if (c.parseLine)
            EXPECT_TRUE(harness->waitStdout(kRuleRefusalLine, lines + 1)) << c.what;
        else
            EXPECT_EQ(harness->stdoutCount(kRuleRefusalLine), lines) << c.what;
    }

    // Another process's session is refused with 9 before the key arguments
    // are looked at (these break the rules).
    const int linesBefore = harness->stdoutCount(kRuleRefusalLine);
    // The child process connects through the same bus address. Its calls therefore come from
    // another process, using a session the main client opened.
    const std::string address = harness->busAddress();
    const int fromOther = bustest::runInChildProcess([&] {
        BusClient other(address);
        // Each of these calls also breaks an argument rule, such as a 32-byte private key or a
        // 32-byte s. Getting 9 instead of 4097 shows the caller check comes first.
        const CallResult results[] = {
            extDecrypt(other, sid, WirePrivateKey{256, key.privateScalar()}, cipher).call,
            extSm2Sign(other, sid, WirePrivateKey{256, key.privateScalar()}, digest, 32).call,
            extSm2Verify(other, sid, wirePublicKey(key.publicPoint()), digest, 32,
                         WireSignature{Bytes(64, 1), Bytes(32, 1)}),
            extEncrypt(other, sid, wirePublicKey(key.publicPoint()), digest, 32).call,
        };
        int callerRefusals = 0;
        for (const CallResult &result : results)
            callerRefusals += result.code() == 9 ? 1 : 0;
        return callerRefusals;
    });
    // All four calls must be refused with 9.
    EXPECT_EQ(fromOther, 4);
    // Each refusal writes one pid-check audit record.
    EXPECT_EQ(harness->auditCount("[YDR:AUTH] session pid check fail\n"), 4);
    // No refusal line is printed, so the argument rules were never reached.
    EXPECT_EQ(harness->stdoutCount(kRuleRefusalLine), linesBefore);

    // Every counter is still at its armed value of 1000, so none of the refused calls reached the
    // token.
    for (const char *function : functions)
        EXPECT_EQ(pendingSkips(harness->token(), function), 1000) << function;

    // These pass the rules and reach the token, which refuses them.
    const Case reaching[] = {
        {"ExtSM2Sign 2049 bytes (no limit of its own)",
         [&] { return extSm2Sign(client, sid, priv, Bytes(2049, 7), 2049).call; }, false},
        {"ExtEncrypt 32-byte coordinates (first half of their fields)",
         [&] {
             // Keeps only the last 32 bytes of X and leaves Y unchanged.
             return extEncrypt(client, sid, with(pub, [](auto &p) { p.x.erase(p.x.begin(), p.x.begin() + 32); }),
                               digest, 32)
                 .call;
         },
         false},
        {"ExtDecrypt CipherLen 0 with no Cipher bytes",
         [&] {
             // A CipherLen of 0 with no cipher bytes still satisfies the length rule.
             return extDecrypt(client, sid, priv, with(cipher, [](auto &c) { c.cipherLen = 0, c.cipher.clear(); }))
                 .call;
         },
         false},
    };
    // Each case passes the rules and fails in the token with code 1.
    for (const Case &c : reaching)
        expectError(c.call(), 1, c.what);
    // Each of these three counters has dropped by exactly one, once for each reaching case.
    EXPECT_EQ(pendingSkips(harness->token(), "SKF_ExtECCSign"), 999);
    EXPECT_EQ(pendingSkips(harness->token(), "SKF_ExtECCEncrypt"), 999);
    EXPECT_EQ(pendingSkips(harness->token(), "SKF_ExtECCDecrypt"), 999);
    // Each token refusal is audited once under its method's failure text.
    EXPECT_EQ(harness->auditCount("[YDR:CRYPTOGRAPHIC] external sm2 sign fail(1)\n"), 1);
    EXPECT_EQ(harness->auditCount("[YDR:SSP] external public key encryption data export faild(1)\n"), 1);
    EXPECT_EQ(harness->auditCount("[YDR:CRYPTOGRAPHIC] external sm2 private key decrypt failed(1)\n"), 1);
}

// In YdrInit only ExtEncrypt is served, to a session with a verified PIN.
TEST(ExternalKeyMethodsTest, StatusAndRoleRules) {
    // A pre-initialised token leaves the daemon in YdrInit.
    auto harness = startWithToken(bustest::TokenSetup::PreInitialised, YdrInit);
    auto &client = harness->mainClient();
    const uint32_t sid = openSessionAs(client, kNoPin);
    ASSERT_NE(sid, 0u);
    const OpensslSm2Key key;
    const Bytes digest = randomBytes(32);
    WireCipher cipher;
    ASSERT_TRUE(derToWireCipher(key.encrypt(digest), &cipher));

    // Even in this status, ExtEncrypt without a verified PIN is refused with 9.
    expectError(extEncrypt(client, sid, wirePublicKey(key.publicPoint()), digest, 32).call, 9, "ExtEncrypt RoleNone");
    // The audit count is recorded before the calls, because startup may have already written the
    // same record.
    const int before = harness->auditCount("[YDR:AUTH] ydr unavailable, status:2\n");
    // The other three methods are refused with 8 in this status, whatever the session's role.
    expectError(extDecrypt(client, sid, wirePrivateKey(key.privateScalar()), cipher).call, 8, "ExtDecrypt");
    expectError(extSm2Sign(client, sid, wirePrivateKey(key.privateScalar()), digest, 32).call, 8, "ExtSM2Sign");
    WireSignature signature;
    ASSERT_TRUE(derToWireSignature(key.signMessage(digest), &signature));
    expectError(extSm2Verify(client, sid, wirePublicKey(key.publicPoint()), digest, 32, signature), 8, "ExtSM2Verify");
    // There is one status audit record for each of the three refusals.
    EXPECT_EQ(harness->auditCount("[YDR:AUTH] ydr unavailable, status:2\n"), before + 3);
    ASSERT_TRUE(client.close(sid).ok());

    const uint32_t userSid = openSessionAs(client, kUserPin);
    ASSERT_NE(userSid, 0u);
    // With the user PIN verified, encryption is served and OpenSSL decrypts the result back to the
    // digest.
    const CipherResult encrypted = extEncrypt(client, userSid, wirePublicKey(key.publicPoint()), digest, 32);
    ASSERT_TRUE(encrypted.call.ok()) << encrypted.call.errorMessage;
    EXPECT_EQ(key.decrypt(wireCipherToDer(encrypted.cipher)), digest);
}

}  // namespace
