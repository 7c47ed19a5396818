// Token-backed SM2 against the software token: signatures checked with
// OpenSSL and the crypto layer, verification of software signatures,
// encryption decrypted by the crypto layer, the signature output layout,
// and failures (bad input, a failing token).
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "skf_test_support.h"
#include "tlcp/tlcp_ukey.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::StderrCapture;

const std::string kDefaultId = SM2_DEFAULT_ID;

Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// e = SM3(Z || msg) for the default identity, or SM3(msg) without one.
Bytes digestOf(const SM2_KEY &key, const Bytes &msg, bool withId) {
    SM3_CTX sm3;
    EXPECT_EQ(sm3_init(&sm3), 1);
    if (withId) {
        uint8_t z[32];
        EXPECT_EQ(sm2_compute_z(z, &key.public_key, kDefaultId.data(), kDefaultId.size()), 1);
        EXPECT_EQ(sm3_update(&sm3, z, sizeof z), 1);
    }
    EXPECT_EQ(sm3_update(&sm3, msg.data(), msg.size()), 1);
    Bytes e(32);
    EXPECT_EQ(sm3_finish(&sm3, e.data()), 1);
    return e;
}

// OpenSSL's own SM2 verification of a DER signature over msg with the
// default identity (it computes Z and SM3 itself).
bool opensslVerifies(const SM2_KEY &key, const Bytes &msg, const Bytes &der) {
    unsigned char point[65] = {0x04};
    std::memcpy(point + 1, key.public_key.x, 32);
    std::memcpy(point + 33, key.public_key.y, 32);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> build(
        EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr), EVP_PKEY_CTX_free);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("group", const_cast<char *>("SM2"), 0),
                           OSSL_PARAM_construct_octet_string("pub", point, sizeof point), OSSL_PARAM_construct_end()};
    EVP_PKEY *raw = nullptr;
    if (!build || EVP_PKEY_fromdata_init(build.get()) != 1 ||
        EVP_PKEY_fromdata(build.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(raw, EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> pctx(EVP_PKEY_CTX_new(pkey.get(), nullptr),
                                                                     EVP_PKEY_CTX_free);
    if (!md || !pctx || EVP_PKEY_CTX_set1_id(pctx.get(), kDefaultId.data(), kDefaultId.size()) != 1)
        return false;
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    return EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, pkey.get()) == 1 &&
           EVP_DigestVerify(md.get(), der.data(), der.size(), msg.data(), msg.size()) == 1;
}

bool isWiped(const Sm2UkeyContext &ctx) {
    return std::all_of(ctx.key.private_key, ctx.key.private_key + 32, [](uint8_t b) { return b == 0; });
}

class TlcpUkey : public skftest::ConnectedToken {
protected:
    void SetUp() override {
        ConnectedToken::SetUp();
        ASSERT_EQ(sm2_key_generate(&key_), 1);
    }

    // Signs msg through the token; the whole signature output.
    Bytes tokenSign(const Bytes &msg, const char *id, size_t idlen) {
        Sm2UkeyContext ctx;
        EXPECT_EQ(sm2SignInitUkey(&ctx, &key_, id, idlen), 1);
        // In two pieces, with an empty update between them.
        const size_t half = msg.size() / 2;
        EXPECT_EQ(sm2SignUpdateUkey(&ctx, msg.data(), half), 1);
        EXPECT_EQ(sm2SignUpdateUkey(&ctx, nullptr, 0), 1);
        EXPECT_EQ(sm2SignUpdateUkey(&ctx, msg.data() + half, msg.size() - half), 1);
        Bytes out(kSm2UkeySignatureMaxSize);
        size_t outlen = 99;
        StderrCapture dumps;
        EXPECT_EQ(sm2SignFinishUkey(&ctx, out.data(), out.size(), &outlen), 1);
        const std::string text = dumps.take();
        EXPECT_TRUE(contains(text, "sm2 eccsig\n") && contains(text, "sm2 sigtmp\n")) << text;
        EXPECT_TRUE(isWiped(ctx));
        out.resize(outlen);
        return out;
    }

    // Verifies a DER signature over msg (default identity) through the token.
    int tokenVerify(const Bytes &msg, const Bytes &der) {
        Sm2UkeyContext ctx;
        EXPECT_EQ(sm2VerifyInitUkey(&ctx, &key_, kDefaultId.data(), kDefaultId.size()), 1);
        EXPECT_EQ(sm2VerifyUpdateUkey(&ctx, msg.data(), msg.size()), 1);
        return sm2VerifyFinishUkey(&ctx, der.data(), der.size());
    }

    SM2_KEY key_;
};

TEST_F(TlcpUkey, TokenSignatureVerifiesWithOpenSslAndTheCryptoLayer) {
    const Bytes msg = bytesOf("client random, server random and the encryption certificate");
    const Bytes out = tokenSign(msg, kDefaultId.data(), kDefaultId.size());
    ASSERT_GE(out.size(), 2u);
    const Bytes der(out.begin() + 2, out.end());
    EXPECT_TRUE(opensslVerifies(key_, msg, der));
    EXPECT_EQ(sm2_verify(&key_, digestOf(key_, msg, true).data(), der), 1);
    EXPECT_EQ(tokenVerify(msg, der), 1);

    // Without an identity the digest is SM3 of the message alone.
    const Bytes plain = tokenSign(msg, nullptr, 0);
    const Bytes plainDer(plain.begin() + 2, plain.end());
    EXPECT_EQ(sm2_verify(&key_, digestOf(key_, msg, false).data(), plainDer), 1);
    EXPECT_NE(sm2_verify(&key_, digestOf(key_, msg, true).data(), plainDer), 1);
}

// 0x00, the DER length n, the n DER bytes; n + 2 reported. Signing until
// each DER length (70, 71, 72) has been seen at least once.
TEST_F(TlcpUkey, SignatureOutputLayout) {
    const Bytes msg = bytesOf("handshake hash");
    // DER lengths 70, 71 and 72 (r and s with and without a leading zero
    // byte) all occur; a shorter one (a value with leading zero bits) may.
    std::set<size_t> lengths;
    const auto seenAll = [&] { return lengths.count(70) && lengths.count(71) && lengths.count(72); };
    for (int i = 0; i < 400 && !seenAll(); ++i) {
        const Bytes out = tokenSign(msg, kDefaultId.data(), kDefaultId.size());
        ASSERT_GE(out.size(), 2u);
        EXPECT_EQ(out[0], 0x00);
        EXPECT_EQ(out[1], out.size() - 2);
        EXPECT_EQ(out[2], 0x30);
        EXPECT_EQ(out[3], out.size() - 4);
        SM2_SIGNATURE sig;
        EXPECT_EQ(sm2_signature_from_der(&sig, std::span<const uint8_t>(out.data() + 2, out.size() - 2)), 1);
        lengths.insert(out.size() - 2);
    }
    EXPECT_TRUE(seenAll());

    // Too little room for the output: refused, nothing reported.
    Sm2UkeyContext ctx;
    ASSERT_EQ(sm2SignInitUkey(&ctx, &key_, kDefaultId.data(), kDefaultId.size()), 1);
    uint8_t small[2 + 69];
    size_t outlen = 5;
    StderrCapture err;
    EXPECT_EQ(sm2SignFinishUkey(&ctx, small, sizeof small, &outlen), -1);
    EXPECT_EQ(outlen, 0u);
    EXPECT_TRUE(isWiped(ctx));
}

TEST_F(TlcpUkey, VerifiesSoftwareSignatures) {
    const Bytes msg = bytesOf("server key exchange parameters");
    std::vector<uint8_t> der;
    ASSERT_EQ(sm2_sign(&key_, digestOf(key_, msg, true).data(), &der), 1);
    {
        StderrCapture dumps;
        EXPECT_EQ(tokenVerify(msg, der), 1);
        const std::string text = dumps.take();
        for (const char *label :
             {"server sign sm2 key\n", "server ecc public key\n", "client dgst\n", "client sig\n", "client eccsig\n"})
            EXPECT_TRUE(contains(text, label)) << label;
    }

    // Another message: the token refuses; no line of the TLCP code.
    StderrCapture err;
    EXPECT_EQ(tokenVerify(bytesOf("another message"), der), -1);
    const std::string text = err.take();
    EXPECT_TRUE(contains(text, "ERR: ext sm2 verify signature")) << text;
    EXPECT_FALSE(contains(text, "():")) << text;
}

// A signature that does not decode, or has bytes after its DER, fails
// before the token is asked: nothing at all on standard error.
TEST_F(TlcpUkey, UndecodableSignaturesFailSilently) {
    const Bytes msg = bytesOf("message");
    std::vector<uint8_t> der;
    ASSERT_EQ(sm2_sign(&key_, digestOf(key_, msg, true).data(), &der), 1);
    Bytes trailing = der;
    trailing.push_back(0x00);
    Bytes truncated(der.begin(), der.end() - 1);
    Bytes wrongTag = der;
    wrongTag[0] = 0x31;
    for (const Bytes *bad : {&trailing, &truncated, &wrongTag}) {
        StderrCapture err;
        EXPECT_EQ(tokenVerify(msg, *bad), -1);
        EXPECT_EQ(err.take(), "");
    }
}

TEST_F(TlcpUkey, EncryptionDecryptsWithTheCryptoLayer) {
    Bytes secret(48);
    for (size_t i = 0; i < secret.size(); ++i)
        secret[i] = static_cast<uint8_t>(i + 1);
    Bytes out(512);
    size_t outlen = 0;
    ASSERT_EQ(sm2EncryptUkey(&key_, secret.data(), secret.size(), out.data(), out.size(), &outlen), 1);
    out.resize(outlen);
    SM2_CIPHERTEXT c;
    ASSERT_EQ(sm2_ciphertext_from_der(&c, out), 1);
    EXPECT_EQ(c.ciphertext.size(), 48u);
    std::vector<uint8_t> back;
    ASSERT_EQ(sm2_do_decrypt(&key_, &c, &back), 1);
    EXPECT_EQ(back, secret);

    // Too little room for the DER ciphertext (each encryption's DER length
    // varies by a few bytes; this is well below any of them).
    Bytes small(outlen - 16);
    size_t smallLength = 7;
    StderrCapture err;
    EXPECT_EQ(sm2EncryptUkey(&key_, secret.data(), secret.size(), small.data(), small.size(), &smallLength), -1);
    EXPECT_EQ(smallLength, 0u);
    EXPECT_TRUE(contains(err.take(), "sm2EncryptUkey():"));
}

TEST_F(TlcpUkey, IdentityLengthsAndMissingArguments) {
    const std::string longId(SM2_MAX_ID_LENGTH + 1, 'i');
    Sm2UkeyContext ctx;
    EXPECT_EQ(sm2SignInitUkey(&ctx, &key_, longId.data(), SM2_MAX_ID_LENGTH), 1);
    EXPECT_EQ(sm2VerifyInitUkey(&ctx, &key_, longId.data(), 1), 1);

    SM2_KEY publicOnly;
    ASSERT_EQ(sm2_key_set_public_key(&publicOnly, &key_.public_key), 1);
    uint8_t out[kSm2UkeySignatureMaxSize];
    size_t outlen = 0;
    const uint8_t data[1] = {0};
    struct Case {
        const char *what;
        int result;
        const char *function;
    };
    StderrCapture err;
    const Case cases[] = {
        {"sign id 0", sm2SignInitUkey(&ctx, &key_, longId.data(), 0), "sm2SignInitUkey"},
        {"sign id 8192", sm2SignInitUkey(&ctx, &key_, longId.data(), SM2_MAX_ID_LENGTH + 1), "sm2SignInitUkey"},
        {"verify id 0", sm2VerifyInitUkey(&ctx, &key_, longId.data(), 0), "sm2VerifyInitUkey"},
        {"verify id 8192", sm2VerifyInitUkey(&ctx, &key_, longId.data(), SM2_MAX_ID_LENGTH + 1), "sm2VerifyInitUkey"},
        {"sign without private key", sm2SignInitUkey(&ctx, &publicOnly, nullptr, 0), "sm2SignInitUkey"},
        {"sign no context", sm2SignInitUkey(nullptr, &key_, nullptr, 0), "sm2SignInitUkey"},
        {"verify no key", sm2VerifyInitUkey(&ctx, nullptr, nullptr, 0), "sm2VerifyInitUkey"},
        {"update no context", sm2SignUpdateUkey(nullptr, data, 1), "sm2SignUpdateUkey"},
        {"finish no output", sm2SignFinishUkey(&ctx, nullptr, sizeof out, &outlen), "sm2SignFinishUkey"},
        {"finish no length", sm2SignFinishUkey(&ctx, out, sizeof out, nullptr), "sm2SignFinishUkey"},
        {"verify no signature", sm2VerifyFinishUkey(&ctx, nullptr, 0), "sm2VerifyFinishUkey"},
        {"encrypt no key", sm2EncryptUkey(nullptr, data, 1, out, sizeof out, &outlen), "sm2EncryptUkey"},
    };
    const std::string text = err.take();
    for (const Case &c : cases) {
        EXPECT_EQ(c.result, -1) << c.what;
        EXPECT_TRUE(contains(text, std::string(c.function) + "():\n")) << c.what;
    }
    // A failed start leaves no private key behind.
    EXPECT_TRUE(isWiped(ctx));
}

TEST_F(TlcpUkey, FailingTokenFailsTheOperation) {
    const Bytes msg = bytesOf("message");
    ASSERT_EQ(env_.ctl({"fault", "SKF_ExtECCSign", "0x0A000001", "--count", "1"}), 0);
    {
        Sm2UkeyContext ctx;
        ASSERT_EQ(sm2SignInitUkey(&ctx, &key_, kDefaultId.data(), kDefaultId.size()), 1);
        uint8_t out[kSm2UkeySignatureMaxSize];
        size_t outlen = 9;
        StderrCapture err;
        EXPECT_EQ(sm2SignFinishUkey(&ctx, out, sizeof out, &outlen), -1);
        const std::string text = err.take();
        EXPECT_TRUE(contains(text, "ERR: ext sm2 sign, ret:0xa000001")) << text;
        EXPECT_TRUE(contains(text, "sm2SignFinishUkey():\n")) << text;
        EXPECT_FALSE(contains(text, "sm2 eccsig")) << text;
        EXPECT_EQ(outlen, 0u);
        EXPECT_TRUE(isWiped(ctx));
    }

    ASSERT_EQ(env_.ctl({"fault", "SKF_ExtECCEncrypt", "0x0A000001", "--count", "1"}), 0);
    {
        const uint8_t secret[48] = {1};
        uint8_t out[512];
        size_t outlen = 9;
        StderrCapture err;
        EXPECT_EQ(sm2EncryptUkey(&key_, secret, sizeof secret, out, sizeof out, &outlen), -1);
        const std::string text = err.take();
        EXPECT_TRUE(contains(text, "ERR: skfExtSM2Encrypt 0xa000001")) << text;
        EXPECT_TRUE(contains(text, "sm2EncryptUkey():\n")) << text;
        EXPECT_EQ(outlen, 0u);
    }

    // The token failing a verification is a signature not found valid.
    std::vector<uint8_t> der;
    ASSERT_EQ(sm2_sign(&key_, digestOf(key_, msg, true).data(), &der), 1);
    ASSERT_EQ(env_.ctl({"fault", "SKF_ExtECCVerify", "0x0A000001", "--count", "1"}), 0);
    {
        StderrCapture err;
        EXPECT_EQ(tokenVerify(msg, der), -1);
        EXPECT_FALSE(contains(err.take(), "():\n"));
    }
    EXPECT_EQ(tokenVerify(msg, der), 1);  // the fault was for one call
}

}  // namespace
