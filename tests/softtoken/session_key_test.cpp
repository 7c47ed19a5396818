// Session keys wrapped under SM2, and the enveloped import of an
// encryption key pair.
#include <cstring>

#include "crypto/skf_records.h"
#include "crypto/sm2.h"
#include "token_test_util.h"

using namespace tokentest;

namespace {

// The 15 extra bytes past the struct's own size let a 16-byte SM4 key fit in the blob's trailing
// cipher data.
constexpr size_t kWrappedKeyBlobSize = sizeof(ECCCIPHERBLOB) + 15;  // 16 cipher bytes

// Runs init, one update and final. fin starts as the space left after the update and comes back as
// the bytes final wrote, and out is trimmed to the total. For example, 1000 bytes with padding
// come out as 1008.
std::vector<BYTE> encryptAll(HANDLE key, const std::vector<BYTE> &data, const BLOCKCIPHERPARAM &param) {
    EXPECT_EQ(SKF_EncryptInit(key, param), SAR_OK);
    std::vector<BYTE> out(data.size() + 32);
    ULONG len = static_cast<ULONG>(out.size());
    EXPECT_EQ(
        SKF_EncryptUpdate(key, const_cast<BYTE *>(data.data()), static_cast<ULONG>(data.size()), out.data(), &len),
        SAR_OK);
    ULONG fin = static_cast<ULONG>(out.size() - len);
    EXPECT_EQ(SKF_EncryptFinal(key, out.data() + len, &fin), SAR_OK);
    out.resize(len + fin);
    return out;
}

// Mirrors encryptAll. Padding removed in final makes the result shorter than its input.
std::vector<BYTE> decryptAll(HANDLE key, const std::vector<BYTE> &data, const BLOCKCIPHERPARAM &param) {
    EXPECT_EQ(SKF_DecryptInit(key, param), SAR_OK);
    std::vector<BYTE> out(data.size() + 32);
    ULONG len = static_cast<ULONG>(out.size());
    EXPECT_EQ(
        SKF_DecryptUpdate(key, const_cast<BYTE *>(data.data()), static_cast<ULONG>(data.size()), out.data(), &len),
        SAR_OK);
    ULONG fin = static_cast<ULONG>(out.size() - len);
    EXPECT_EQ(SKF_DecryptFinal(key, out.data() + len, &fin), SAR_OK);
    out.resize(len + fin);
    return out;
}

// Builds the envelope of an encryption key pair for a container, the way a
// key-management centre does: a fresh SM4 key wrapped for the container's
// signing key, the private key field SM4-ECB under it.
std::vector<BYTE> envelopeFor(HCONTAINER c, const SM2_KEY &pair) {
    ECCPUBLICKEYBLOB signPub{};
    ULONG len = sizeof signPub;
    EXPECT_EQ(SKF_ExportPublicKey(c, TRUE, reinterpret_cast<BYTE *>(&signPub), &len), SAR_OK);
    std::vector<BYTE> wrapped(kWrappedKeyBlobSize);
    auto *blob = reinterpret_cast<ECCCIPHERBLOB *>(wrapped.data());
    blob->CipherLen = 16;
    HANDLE key = nullptr;
    // The session key is wrapped for the container's own signing public key, and the handle to
    // that same key then encrypts the private-key field.
    EXPECT_EQ(SKF_ECCExportSessionKey(c, SGD_SMS4_ECB, &signPub, blob, &key), SAR_OK);
    EXPECT_EQ(ULONG{blob->CipherLen}, 16u);

    ECCPRIVATEKEYBLOB priv{};
    skf_records::privateKeyToBlob(pair.private_key, &priv);
    BLOCKCIPHERPARAM ecb{};
    // Only the 64-byte PrivateKey field is encrypted, under ECB with a zeroed param. The result
    // must stay 64 bytes, which is four whole SM4 blocks.
    std::vector<BYTE> field(priv.PrivateKey, priv.PrivateKey + 64);
    auto encrypted = encryptAll(key, field, ecb);
    EXPECT_EQ(encrypted.size(), 64u);
    EXPECT_EQ(SKF_CloseHandle(key), SAR_OK);

    // The extra 15 bytes let the whole wrapped blob, cipher bytes included, be copied into
    // ECCCipherBlob.
    std::vector<BYTE> envelope(sizeof(ENVELOPEDKEYBLOB) + 15);
    auto *env = reinterpret_cast<ENVELOPEDKEYBLOB *>(envelope.data());
    env->Version = 1;
    env->ulSymmAlgID = SGD_SMS4_ECB;
    // Version 1 and 256 bits are the values the import accepts. The broken-envelope test changes
    // each of them to show other values are refused.
    env->ulBits = 256;
    std::memcpy(env->cbEncryptedPriKey, encrypted.data(), 64);
    env->PubKey = skf_records::pointToBlob(pair.public_key);
    std::memcpy(&env->ECCCipherBlob, wrapped.data(), wrapped.size());
    return envelope;
}

}  // namespace

// Before each test, the fixture gives container "qiv" a signing key and a freshly generated SM2
// pair, which is imported through an envelope as the container's encryption key. s must be
// declared before c, because SetUp uses s to create c.
class SessionKeyTest : public TokenTest {
protected:
    void SetUp() override {
        c = s.containerWithSigningKey("qiv");
        ASSERT_EQ(sm2_key_generate(&encPair), 1);
        auto envelope = envelopeFor(c, encPair);
        ASSERT_EQ(SKF_ImportECCKeyPair(c, reinterpret_cast<ENVELOPEDKEYBLOB *>(envelope.data())), SAR_OK);
    }
    Session s;
    HCONTAINER c = nullptr;
    SM2_KEY encPair;
};

// The exported encryption public key must match the generated pair.
TEST_F(SessionKeyTest, EnvelopedKeyPairBecomesTheEncryptionKey) {
    ECCPUBLICKEYBLOB encPub{};
    ULONG len = sizeof encPub;
    ASSERT_EQ(SKF_ExportPublicKey(c, FALSE, reinterpret_cast<BYTE *>(&encPub), &len), SAR_OK);
    SM2_POINT exported{};
    ASSERT_TRUE(skf_records::blobToPoint(encPub, &exported));
    EXPECT_EQ(std::memcmp(exported.x, encPair.public_key.x, 32), 0);
    EXPECT_EQ(std::memcmp(exported.y, encPair.public_key.y, 32), 0);

    // The imported private key decrypts what is encrypted to its public key.
    std::vector<BYTE> wrapped(kWrappedKeyBlobSize);
    BYTE secret[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // A known secret is encrypted outside the token to the imported public key. Unwrapping it in
    // the container yields a key that must encrypt exactly as the same bytes set directly through
    // SKF_SetSymmKey do.
    ASSERT_EQ(SKF_ExtECCEncrypt(s.dev, &encPub, secret, 16, reinterpret_cast<ECCCIPHERBLOB *>(wrapped.data())), SAR_OK);
    HANDLE imported = nullptr;
    ASSERT_EQ(SKF_ImportSessionKey(c, SGD_SMS4_ECB, wrapped.data(), static_cast<ULONG>(wrapped.size()), &imported),
              SAR_OK);
    // A null output handle is refused.
    EXPECT_EQ(SKF_SetSymmKey(s.dev, secret, SGD_SMS4_ECB, nullptr), SAR_INVALIDPARAMERR);
    HANDLE plain = nullptr;
    ASSERT_EQ(SKF_SetSymmKey(s.dev, secret, SGD_SMS4_ECB, &plain), SAR_OK);
    std::vector<BYTE> data(48, 0x5A);
    BLOCKCIPHERPARAM ecb{};
    EXPECT_EQ(encryptAll(imported, data, ecb), encryptAll(plain, data, ecb));
}

TEST_F(SessionKeyTest, BrokenEnvelopesAreRefused) {
    SM2_KEY other;
    ASSERT_EQ(sm2_key_generate(&other), 1);
    // The envelope is built for a second pair, so each change below is tested against a valid
    // import. Every change is made on a fresh copy, and good itself stays unchanged.
    auto envelope = envelopeFor(c, other);
    auto *good = reinterpret_cast<ENVELOPEDKEYBLOB *>(envelope.data());

    auto withChange = [&](auto change) {
        std::vector<BYTE> copy = envelope;
        change(*reinterpret_cast<ENVELOPEDKEYBLOB *>(copy.data()));
        return SKF_ImportECCKeyPair(c, reinterpret_cast<ENVELOPEDKEYBLOB *>(copy.data()));
    };
    EXPECT_EQ(withChange([](ENVELOPEDKEYBLOB &e) { e.Version = 2; }), SAR_INVALIDPARAMERR);
    EXPECT_EQ(withChange([](ENVELOPEDKEYBLOB &e) { e.ulBits = 512; }), SAR_INVALIDPARAMERR);
    EXPECT_EQ(withChange([](ENVELOPEDKEYBLOB &e) { e.ulSymmAlgID = SGD_SM1_ECB; }), SAR_NOTSUPPORTYETERR);
    EXPECT_EQ(withChange([](ENVELOPEDKEYBLOB &e) { e.PubKey.XCoordinate[40] ^= 1; }), SAR_INDATAERR)
        << "public key does not belong to the private key";
    EXPECT_EQ(withChange([](ENVELOPEDKEYBLOB &e) { e.cbEncryptedPriKey[40] ^= 1; }), SAR_INDATAERR);
    EXPECT_EQ(withChange([](ENVELOPEDKEYBLOB &e) { e.ECCCipherBlob.HASH[0] ^= 1; }), SAR_INDATAERR);
    // A cipher length of 17 does not match a 16-byte SM4 key, so it is a length error, not a data
    // error.
    EXPECT_EQ(withChange([](ENVELOPEDKEYBLOB &e) { e.ECCCipherBlob.CipherLen = 17; }), SAR_INDATALENERR);
    EXPECT_EQ(SKF_ImportECCKeyPair(c, nullptr), SAR_INVALIDPARAMERR);

    // A connection that has not verified the user PIN may open the container but not import into
    // it. A container with no signing key cannot unwrap the envelope at all.
    Session other2;
    HCONTAINER opened = nullptr;
    ASSERT_EQ(SKF_OpenContainer(other2.app, S("qiv"), &opened), SAR_OK);
    EXPECT_EQ(SKF_ImportECCKeyPair(opened, good), SAR_USER_NOT_LOGGED_IN);
    HCONTAINER keyless = nullptr;
    ASSERT_EQ(SKF_CreateContainer(s.app, S("keyless"), &keyless), SAR_OK);
    EXPECT_EQ(SKF_ImportECCKeyPair(keyless, good), SAR_KEYNOTFOUNTERR);
}

// In both ECB and CBC, a session key is exported wrapped for the encryption key and then imported
// back. The two handles must give the same ciphertext, and each must decrypt what the other
// encrypted.
TEST_F(SessionKeyTest, ExportedSessionKeyImportsBackAndEncryptsAlike) {
    for (ULONG alg : {ULONG(SGD_SMS4_ECB), ULONG(SGD_SMS4_CBC)}) {
        ECCPUBLICKEYBLOB encPub{};
        ULONG len = sizeof encPub;
        ASSERT_EQ(SKF_ExportPublicKey(c, FALSE, reinterpret_cast<BYTE *>(&encPub), &len), SAR_OK);
        std::vector<BYTE> wrapped(kWrappedKeyBlobSize);
        HANDLE exported = nullptr;
        ASSERT_EQ(
            SKF_ECCExportSessionKey(c, alg, &encPub, reinterpret_cast<ECCCIPHERBLOB *>(wrapped.data()), &exported),
            SAR_OK);
        EXPECT_EQ(ULONG{reinterpret_cast<ECCCIPHERBLOB *>(wrapped.data())->CipherLen}, 16u);
        HANDLE imported = nullptr;
        ASSERT_EQ(SKF_ImportSessionKey(c, alg, wrapped.data(), static_cast<ULONG>(wrapped.size()), &imported), SAR_OK);

        BLOCKCIPHERPARAM param{};
        // ECB takes no IV, so IVLen is 0, while CBC uses the 16 bytes filled in below.
        param.IVLen = alg == SGD_SMS4_CBC ? 16 : 0;
        for (int i = 0; i < 16; ++i)
            param.IV[i] = static_cast<BYTE>(0xA0 + i);
        param.PaddingType = 1;
        std::vector<BYTE> data(1000);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<BYTE>(i);
        auto a = encryptAll(exported, data, param);
        auto b = encryptAll(imported, data, param);
        EXPECT_EQ(a, b);
        // 1000 bytes is 62 full blocks plus 8 bytes, so padding completes a 63rd block: 63 × 16 =
        // 1008.
        EXPECT_EQ(a.size(), 1008u);
        EXPECT_EQ(decryptAll(imported, a, param), data);
        EXPECT_EQ(decryptAll(exported, b, param), data);
        EXPECT_EQ(SKF_CloseHandle(exported), SAR_OK);
        EXPECT_EQ(SKF_CloseHandle(imported), SAR_OK);
    }
}

TEST_F(SessionKeyTest, ImportSessionKeyChecksItsInput) {
    ECCPUBLICKEYBLOB encPub{};
    ULONG len = sizeof encPub;
    ASSERT_EQ(SKF_ExportPublicKey(c, FALSE, reinterpret_cast<BYTE *>(&encPub), &len), SAR_OK);
    std::vector<BYTE> wrapped(kWrappedKeyBlobSize + 10);  // a longer buffer is fine
    HANDLE exported = nullptr;
    ASSERT_EQ(
        SKF_ECCExportSessionKey(c, SGD_SMS4_ECB, &encPub, reinterpret_cast<ECCCIPHERBLOB *>(wrapped.data()), &exported),
        SAR_OK);
    HANDLE key = nullptr;
    ULONG full = static_cast<ULONG>(wrapped.size());
    // A buffer length beyond the blob is accepted, while the lengths 163 and 164 + 15 are refused
    // with SAR_INDATALENERR.
    EXPECT_EQ(SKF_ImportSessionKey(c, SGD_SMS4_ECB, wrapped.data(), full, &key), SAR_OK);
    EXPECT_EQ(SKF_ImportSessionKey(c, SGD_SMS4_ECB, wrapped.data(), 163, &key), SAR_INDATALENERR);
    EXPECT_EQ(SKF_ImportSessionKey(c, SGD_SMS4_ECB, wrapped.data(), 164 + 15, &key), SAR_INDATALENERR);
    EXPECT_EQ(SKF_ImportSessionKey(c, 0x12345, wrapped.data(), full, &key), SAR_NOTSUPPORTYETERR);
    // Flipping one byte inside the wrapped blob makes the unwrap fail with SAR_INDATAERR.
    wrapped[170] ^= 1;
    EXPECT_EQ(SKF_ImportSessionKey(c, SGD_SMS4_ECB, wrapped.data(), full, &key), SAR_INDATAERR);

    ECCPUBLICKEYBLOB bad{};
    EXPECT_EQ(SKF_ECCExportSessionKey(c, SGD_SMS4_ECB, &bad, reinterpret_cast<ECCCIPHERBLOB *>(wrapped.data()), &key),
              SAR_INVALIDPARAMERR);
    // Export refuses SM1 as not supported.
    EXPECT_EQ(SKF_ECCExportSessionKey(c, SGD_SM1_CBC, &encPub, reinterpret_cast<ECCCIPHERBLOB *>(wrapped.data()), &key),
              SAR_NOTSUPPORTYETERR);
}
