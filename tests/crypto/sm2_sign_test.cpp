/*
 * Exercises SM2 signing and verification at two levels: raw r,s signatures (sm2_do_sign,
 * sm2_do_verify) and DER-encoded ones (sm2_sign, sm2_verify), both over a 32-byte digest. For each
 * test the Sm2Sign fixture makes a fresh key pair, a public-only copy and a fixed digest. For
 * interoperability it computes e = SM3(Z || M) itself. It also drives OpenSSL's message-level SM2
 * sign and verify through the key's EVP_PKEY, with the ID set to the same default ID. Verification
 * returns 1 for valid, 0 for an invalid signature and -1 for errors such as bad keys or malformed
 * input.
 */
#include "crypto/sm2.h"
#include "crypto/sm3.h"

#include "hex.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

using namespace crypto_test;

namespace {

class Sm2Sign : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sm2_key_generate(&key_), 1);
        ASSERT_EQ(sm2_key_set_public_key(&pub_, &key_.public_key), 1);
        // Digest bytes 1, 6, 11, ... (i * 5 + 1) give a fixed, nonzero digest shared by all tests.
        for (int i = 0; i < 32; ++i)
            dgst_[i] = static_cast<uint8_t>(i * 5 + 1);
    }

    // e = SM3(Z || M) with the default ID.
    std::vector<uint8_t> digest_of(const std::string &msg) const {
        uint8_t z[32];
        // Z is computed over the signer's public point, so e only matches what OpenSSL hashes when
        // the same ID and key are used.
        EXPECT_EQ(sm2_compute_z(z, &key_.public_key, SM2_DEFAULT_ID, SM2_DEFAULT_ID_LENGTH), 1);
        SM3_CTX ctx;
        EXPECT_EQ(sm3_init(&ctx), 1);
        EXPECT_EQ(sm3_update(&ctx, z, 32), 1);
        EXPECT_EQ(sm3_update(&ctx, reinterpret_cast<const uint8_t *>(msg.data()), msg.size()), 1);
        std::vector<uint8_t> e(32);
        EXPECT_EQ(sm3_finish(&ctx, e.data()), 1);
        return e;
    }

    // Relies on pkey holding an EVP_PKEY for the generated key; GenerateGivesAUsableKeyPair
    // expects sm2_key_generate to set it.
    EVP_PKEY *openssl_key() const { return static_cast<EVP_PKEY *>(key_.pkey.get()); }

    // OpenSSL's own SM2 signing of a message: it computes Z with the
    // default ID and hashes Z || M itself.
    bool openssl_digest_sign(const std::string &msg, std::vector<uint8_t> *sig) const {
        return openssl_digest_op(true, msg, sig);
    }
    // Takes sig by value because openssl_digest_op needs a mutable vector even when it only reads
    // it.
    int openssl_digest_verify(const std::string &msg, std::vector<uint8_t> sig) const {
        return openssl_digest_op(false, msg, &sig) ? 1 : 0;
    }

    SM2_KEY key_;
    SM2_KEY pub_;
    uint8_t dgst_[32];

private:
    bool openssl_digest_op(bool sign, const std::string &msg, std::vector<uint8_t> *sig) const {
        EVP_MD_CTX *md = EVP_MD_CTX_new();
        EVP_PKEY_CTX *pctx = nullptr;  // owned by md
        const int init = sign ? EVP_DigestSignInit_ex(md, &pctx, "SM3", nullptr, nullptr, openssl_key(), nullptr)
                              : EVP_DigestVerifyInit_ex(md, &pctx, "SM3", nullptr, nullptr, openssl_key(), nullptr);
        // The ID is set explicitly so that OpenSSL's Z uses the same ID bytes as sm2_compute_z in
        // digest_of.
        bool ok = init == 1 && EVP_PKEY_CTX_set1_id(pctx, SM2_DEFAULT_ID, SM2_DEFAULT_ID_LENGTH) == 1;
        const auto *m = reinterpret_cast<const uint8_t *>(msg.data());
        if (ok && sign) {
            size_t len = 0;
            // The first call, with a null buffer, only reports the maximum signature length. The
            // second writes the signature and shrinks len to its actual DER size, so sig is
            // resized twice.
            ok = EVP_DigestSign(md, nullptr, &len, m, msg.size()) == 1;
            if (ok) {
                sig->resize(len);
                ok = EVP_DigestSign(md, sig->data(), &len, m, msg.size()) == 1;
                sig->resize(len);
            }
        } else if (ok) {
            // Any verification result other than 1, including an error, is mapped to false.
            ok = EVP_DigestVerify(md, sig->data(), sig->size(), m, msg.size()) == 1;
        }
        EVP_MD_CTX_free(md);
        return ok;
    }
};

}  // namespace

TEST_F(Sm2Sign, SignVerifyRoundTrip) {
    SM2_SIGNATURE sig;
    ASSERT_EQ(sm2_do_sign(&key_, dgst_, &sig), 1);
    EXPECT_EQ(sm2_do_verify(&key_, dgst_, &sig), 1);
    EXPECT_EQ(sm2_do_verify(&pub_, dgst_, &sig), 1);

    std::vector<uint8_t> der;
    ASSERT_EQ(sm2_sign(&key_, dgst_, &der), 1);
    // DER length varies with the leading bytes of r and s, so only an upper bound is checked.
    EXPECT_LE(der.size(), size_t{SM2_MAX_SIGNATURE_SIZE});
    EXPECT_EQ(sm2_verify(&pub_, dgst_, der), 1);
}

TEST_F(Sm2Sign, AnyFlippedBitFailsVerification) {
    SM2_SIGNATURE sig;
    ASSERT_EQ(sm2_do_sign(&key_, dgst_, &sig), 1);
    for (int bit : {0, 77, 255}) {
        uint8_t dgst[32];
        std::memcpy(dgst, dgst_, 32);
        // bit / 8 picks the byte and bit % 8 the bit within it: bit 77 flips mask 0x20 in byte 9,
        // and bit 255 flips the top bit of byte 31.
        dgst[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
        // An altered digest, r or s is a well-formed but wrong signature, so the result is 0, not
        // the -1 used for errors.
        EXPECT_EQ(sm2_do_verify(&pub_, dgst, &sig), 0) << "digest bit " << bit;
        SM2_SIGNATURE bad = sig;
        bad.r[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
        EXPECT_EQ(sm2_do_verify(&pub_, dgst_, &bad), 0) << "r bit " << bit;
        bad = sig;
        bad.s[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
        EXPECT_EQ(sm2_do_verify(&pub_, dgst_, &bad), 0) << "s bit " << bit;
    }
    // Out-of-range components are just invalid.
    SM2_SIGNATURE zero{};
    EXPECT_EQ(sm2_do_verify(&pub_, dgst_, &zero), 0);
    SM2_SIGNATURE ones;
    std::memset(&ones, 0xff, sizeof ones);
    EXPECT_EQ(sm2_do_verify(&pub_, dgst_, &ones), 0);
    // Another key's public point does not verify it.
    SM2_KEY other;
    ASSERT_EQ(sm2_key_generate(&other), 1);
    EXPECT_EQ(sm2_do_verify(&other, dgst_, &sig), 0);
}

TEST_F(Sm2Sign, SignaturesAgreeWithOpenSslMessageSigning) {
    const std::string msg = "message digest";
    const auto e = digest_of(msg);
    // Ours over e, checked by OpenSSL over the message ...
    std::vector<uint8_t> ours;
    // Ours signs the precomputed e while OpenSSL verifies the raw message, so agreement shows that
    // Z and e are formed the same way on both sides.
    ASSERT_EQ(sm2_sign(&key_, e.data(), &ours), 1);
    EXPECT_EQ(openssl_digest_verify(msg, ours), 1);
    // Changing one letter of the message changes e, so OpenSSL must reject the same signature.
    EXPECT_EQ(openssl_digest_verify("message digesT", ours), 0);
    // ... and OpenSSL's over the message, checked by ours over e.
    std::vector<uint8_t> theirs;
    ASSERT_TRUE(openssl_digest_sign(msg, &theirs));
    EXPECT_EQ(sm2_verify(&pub_, e.data(), theirs), 1);
    // A digest that was hashed once more is not what is signed.
    uint8_t e2[32];
    sm3_digest(e.data(), 32, e2);
    EXPECT_EQ(sm2_verify(&pub_, e2, theirs), 0);
}

TEST_F(Sm2Sign, KeyFilledInByHandStillWorks) {
    SM2_KEY manual;
    // Fields are assigned directly, without the setters, so signing must work from private_key and
    // public_key alone.
    manual.public_key = key_.public_key;
    std::memcpy(manual.private_key, key_.private_key, 32);
    manual.has_private_key = true;
    SM2_SIGNATURE sig;
    ASSERT_EQ(sm2_do_sign(&manual, dgst_, &sig), 1);
    EXPECT_EQ(sm2_do_verify(&pub_, dgst_, &sig), 1);

    SM2_KEY manual_pub;
    manual_pub.public_key = key_.public_key;
    EXPECT_EQ(sm2_do_verify(&manual_pub, dgst_, &sig), 1);
    manual_pub.public_key.y[0] ^= 1;  // off the curve
    // A public point off the curve is an error (-1), unlike a wrong signature, which gives 0.
    EXPECT_EQ(sm2_do_verify(&manual_pub, dgst_, &sig), -1);
}

TEST_F(Sm2Sign, ErrorsAreReportedAsErrors) {
    SM2_SIGNATURE sig;
    EXPECT_EQ(sm2_do_sign(&pub_, dgst_, &sig), -1);  // no private key
    SM2_KEY empty;
    // A default-constructed key with no public point set cannot verify, and reports an error.
    EXPECT_EQ(sm2_do_verify(&empty, dgst_, &sig), -1);
    EXPECT_EQ(sm2_do_sign(&key_, nullptr, &sig), -1);
    EXPECT_EQ(sm2_do_sign(&key_, dgst_, nullptr), -1);
    std::vector<uint8_t> der;
    EXPECT_EQ(sm2_sign(&key_, dgst_, nullptr), -1);
    const uint8_t garbage[] = {0x30, 0x03, 0x02, 0x01};
    // A malformed DER encoding is a decoding error, reported as -1 rather than as an invalid
    // signature.
    EXPECT_EQ(sm2_verify(&pub_, dgst_, garbage), -1);
}
