// SM2 signatures and encryption, checked against OpenSSL.
#include <cstring>

#include "crypto/skf_records.h"
#include "crypto/sm2.h"
#include "openssl_check.h"
#include "token_test_util.h"

using namespace tokentest;

namespace {

// The same signer ID goes to the token's hash and to OpenSSL's message check, so both derive the
// same Z value.
const std::string kSignerId = "1234567812345678";

// Passing the public key and ID to SKF_DigestInit makes the token hash Z ahead of the message, so
// the 32 bytes returned are the value SM2 signs. EXPECT rather than ASSERT is used because gtest's
// ASSERT macros need a function returning void.
std::vector<uint8_t> digestWithZ(DEVHANDLE dev, ECCPUBLICKEYBLOB &pub, const std::vector<uint8_t> &msg) {
    HANDLE hash = nullptr;
    EXPECT_EQ(
        SKF_DigestInit(dev, SGD_SM3, &pub, reinterpret_cast<unsigned char *>(const_cast<char *>(kSignerId.data())),
                       static_cast<ULONG>(kSignerId.size()), &hash),
        SAR_OK);
    EXPECT_EQ(SKF_DigestUpdate(hash, const_cast<BYTE *>(msg.data()), static_cast<ULONG>(msg.size())), SAR_OK);
    std::vector<uint8_t> e(32);
    ULONG len = 32;
    EXPECT_EQ(SKF_DigestFinal(hash, e.data(), &len), SAR_OK);
    EXPECT_EQ(SKF_CloseHandle(hash), SAR_OK);
    return e;
}

// An external key pair in the token's record forms.
struct ExternalKey {
    ECCPRIVATEKEYBLOB priv{};
    ECCPUBLICKEYBLOB pub{};
};

// sm2_key_generate returns 1 on success; the key is then converted to the blob layouts that the
// SKF calls take.
ExternalKey makeExternalKey() {
    SM2_KEY key;
    EXPECT_EQ(sm2_key_generate(&key), 1);
    ExternalKey k;
    skf_records::privateKeyToBlob(key.private_key, &k.priv);
    k.pub = skf_records::pointToBlob(key.public_key);
    return k;
}

}  // namespace

// The token's signature must pass OpenSSL's check both on the digest alone and on the message with
// Z and SM3 computed by OpenSSL, and it must pass the token's own verify.
TEST_F(TokenTest, ContainerSignatureVerifiesWithOpenSsl) {
    Session s;
    ECCPUBLICKEYBLOB pub{};
    HCONTAINER c = s.containerWithSigningKey("qiv", &pub);
    std::vector<uint8_t> msg(256, 0x01);
    auto e = digestWithZ(s.dev, pub, msg);

    ECCSIGNATUREBLOB sig{};
    ASSERT_EQ(SKF_ECCSignData(c, e.data(), 32, &sig), SAR_OK);
    EXPECT_TRUE(opensslVerifyDigest(pub, e.data(), sig));
    EXPECT_TRUE(opensslVerifyMessage(pub, msg, kSignerId, sig)) << "Z and SM3 as OpenSSL has them";
    EXPECT_EQ(SKF_ECCVerify(s.dev, &pub, e.data(), 32, &sig), SAR_OK);

    ECCSIGNATUREBLOB tampered = sig;
    // Flipping the lowest bit of the last byte of s must break the signature for both verifiers.
    tampered.s[63] ^= 1;
    EXPECT_FALSE(opensslVerifyDigest(pub, e.data(), tampered));
    EXPECT_EQ(SKF_ECCVerify(s.dev, &pub, e.data(), 32, &tampered), SAR_FAIL);
    // The untouched signature over a changed digest is refused too.
    e[0] ^= 1;
    EXPECT_EQ(SKF_ECCVerify(s.dev, &pub, e.data(), 32, &sig), SAR_FAIL);
}

// Only a 32-byte digest is signed: 31 and 33 bytes are refused, and a null digest is a parameter
// error.
TEST_F(TokenTest, SigningRulesOfTheContainerKey) {
    Session s;
    HCONTAINER c = s.containerWithSigningKey("qiv");
    BYTE digest[33] = {};
    ECCSIGNATUREBLOB sig{};
    EXPECT_EQ(SKF_ECCSignData(c, digest, 31, &sig), SAR_INDATALENERR);
    EXPECT_EQ(SKF_ECCSignData(c, digest, 33, &sig), SAR_INDATALENERR);
    EXPECT_EQ(SKF_ECCSignData(c, nullptr, 32, &sig), SAR_INVALIDPARAMERR);

    // PIN state belongs to a connection, so this second session may open the container but not
    // sign with it.
    Session other;  // no PIN verified on this connection
    HCONTAINER opened = nullptr;
    ASSERT_EQ(SKF_OpenContainer(other.app, S("qiv"), &opened), SAR_OK);
    EXPECT_EQ(SKF_ECCSignData(opened, digest, 32, &sig), SAR_USER_NOT_LOGGED_IN);

    HCONTAINER keyless = nullptr;
    ASSERT_EQ(SKF_CreateContainer(s.app, S("keyless"), &keyless), SAR_OK);
    // A container without a key pair reports the key as not found instead of signing.
    EXPECT_EQ(SKF_ECCSignData(keyless, digest, 32, &sig), SAR_KEYNOTFOUNTERR);

    // A public key whose point is not on the curve is rejected as a parameter error before any
    // signature check.
    ECCPUBLICKEYBLOB offCurve{};
    offCurve.BitLen = 256;
    offCurve.XCoordinate[63] = 1;
    offCurve.YCoordinate[63] = 1;
    EXPECT_EQ(SKF_ECCVerify(s.dev, &offCurve, digest, 32, &sig), SAR_INVALIDPARAMERR);
}

// The external private key signs the fixed digest 0..31; a flipped bit in byte 5 must fail
// verification, and a 20-byte digest is refused.
TEST_F(TokenTest, ExternalKeySignAndVerify) {
    Session s;
    ExternalKey k = makeExternalKey();
    BYTE digest[32];
    for (int i = 0; i < 32; ++i)
        digest[i] = static_cast<BYTE>(i);
    ECCSIGNATUREBLOB sig{};
    ASSERT_EQ(SKF_ExtECCSign(s.dev, &k.priv, digest, 32, &sig), SAR_OK);
    EXPECT_TRUE(opensslVerifyDigest(k.pub, digest, sig));
    EXPECT_EQ(SKF_ExtECCVerify(s.dev, &k.pub, digest, 32, &sig), SAR_OK);
    digest[5] ^= 0x80;
    EXPECT_EQ(SKF_ExtECCVerify(s.dev, &k.pub, digest, 32, &sig), SAR_FAIL);
    EXPECT_EQ(SKF_ExtECCSign(s.dev, &k.priv, digest, 20, &sig), SAR_INDATALENERR);

    // An all-zero private scalar is refused even with a valid bit length.
    ECCPRIVATEKEYBLOB zero{};
    zero.BitLen = 256;
    EXPECT_EQ(SKF_ExtECCSign(s.dev, &zero, digest, 32, &sig), SAR_INVALIDPARAMERR);
}

TEST_F(TokenTest, ExternalKeyEncryptAndDecryptWithSizeQuery) {
    Session s;
    ExternalKey k = makeExternalKey();
    std::vector<BYTE> plain(100);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<BYTE>(i * 7);
    // The blob is given room past the struct for the cipher text, whose length the token sets
    // equal to the plaintext's 100 bytes.
    std::vector<BYTE> blobBytes(sizeof(ECCCIPHERBLOB) + plain.size());
    auto *blob = reinterpret_cast<ECCCIPHERBLOB *>(blobBytes.data());
    ASSERT_EQ(SKF_ExtECCEncrypt(s.dev, &k.pub, plain.data(), static_cast<ULONG>(plain.size()), blob), SAR_OK);
    EXPECT_EQ(size_t{blob->CipherLen}, plain.size());

    ULONG len = 0;
    // A null output buffer asks only for the plaintext length.
    ASSERT_EQ(SKF_ExtECCDecrypt(s.dev, &k.priv, blob, nullptr, &len), SAR_OK);
    EXPECT_EQ(len, plain.size());
    std::vector<BYTE> out(len);
    // One byte short: the call fails with SAR_BUFFER_TOO_SMALL and writes the needed 100 back into
    // the length.
    ULONG small = 99;
    EXPECT_EQ(SKF_ExtECCDecrypt(s.dev, &k.priv, blob, out.data(), &small), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small, 100u);
    ASSERT_EQ(SKF_ExtECCDecrypt(s.dev, &k.priv, blob, out.data(), &len), SAR_OK);
    EXPECT_EQ(out, plain);

    // Another key cannot decrypt it; broken lengths are refused.
    ExternalKey other = makeExternalKey();
    // Decryption with another key fails the integrity check as bad input data.
    EXPECT_EQ(SKF_ExtECCDecrypt(s.dev, &other.priv, blob, out.data(), &len), SAR_INDATAERR);
    // A CipherLen of 0 is refused as a length error, as is encrypting zero bytes.
    blob->CipherLen = 0;
    EXPECT_EQ(SKF_ExtECCDecrypt(s.dev, &k.priv, blob, out.data(), &len), SAR_INDATALENERR);
    EXPECT_EQ(SKF_ExtECCEncrypt(s.dev, &k.pub, plain.data(), 0, blob), SAR_INDATALENERR);
}
