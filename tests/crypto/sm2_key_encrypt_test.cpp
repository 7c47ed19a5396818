// Password-encrypted PKCS#8 SM2 keys (PBES2: PBKDF2 with HMAC-SM3, SM4-CBC).
#include "crypto/pem.h"
#include "crypto/sm2_key_info.h"
#include "crypto/sm3.h"
#include "crypto/sm4.h"

#include "der_build.h"
#include "hex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

using namespace crypto_test;

namespace {

// Made by the GmSSL 3.3 peer, `gmssl sm2keygen -pass P@ssw0rd -out key.pem
// -pubout pub.pem`: a key file as other programs in this field write them
// (65536 iterations, 16-byte salt), kept so that the reader is checked
// against a foreign writer even where the peer is not installed.
const char kPeerKeyPem[] =
    "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
    "MIH2MGEGCSqGSIb3DQEFDTBUMDQGCSqGSIb3DQEFDDAnBBANsyduZvljx+FTX4wV\n"
    "y4pFAgMBAAACARAwCwYJKoEcz1UBgxECMBwGCCqBHM9VAWgCBBBNL9WC73kWMGLV\n"
    "lMPfdGkwBIGQEXIrRkkSmf69E/vjqYZwsP84u6tDGlUR3XjJb6hdx9Dz48bNXQWE\n"
    "irqOGygwTUCoEuxo6WQO70dbLL73CTsulZ1kC4bOhNDL1AQb/B8K4RZhbD2fQDzM\n"
    "S1KBCJLZPPJpVbHomLaRUqz1NADW6UfZOHXdpi/J4IXw6l8j0RTk5D/BASYKEIDY\n"
    "tHWPOmqKy/Fg\n"
    "-----END ENCRYPTED PRIVATE KEY-----\n";
const char kPeerPublicKeyPem[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoEcz1UBgi0DQgAE51E5g9rtEdWicbn4fOFKeprYYb8U\n"
    "q0z5DOgIywsESi0sOegfD9ANEGoZZy2eGU+MaraoH5InQhWZdqj9Nsx+8w==\n"
    "-----END PUBLIC KEY-----\n";
const char kPeerPassword[] = "P@ssw0rd";

const Bytes kOidPbes2 = tlv(0x06, from_hex("2A864886F70D01050D"));
const Bytes kOidPbkdf2 = tlv(0x06, from_hex("2A864886F70D01050C"));
const Bytes kOidHmacSm3 = tlv(0x06, from_hex("2A811CCF5501831102"));
const Bytes kOidHmacSha256 = tlv(0x06, from_hex("2A864886F70D0209"));
const Bytes kOidSm4Cbc = tlv(0x06, from_hex("2A811CCF55016802"));
const Bytes kOidAes128Cbc = tlv(0x06, from_hex("608648016503040102"));
const Bytes kOidPbeWithSha1AndDes = tlv(0x06, from_hex("2A864886F70D01050A"));

Bytes integer(uint32_t v) {
    Bytes value;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!value.empty() || (v >> shift) != 0 || shift == 0)
            value.push_back(static_cast<uint8_t>(v >> shift));
    }
    if (value[0] & 0x80)
        value.insert(value.begin(), 0x00);
    return tlv(0x02, value);
}

// What an EncryptedPrivateKeyInfo is made of; the defaults give a valid
// file (one iteration, to keep the tests quick).
struct Layout {
    Bytes pbes2_oid = kOidPbes2;
    Bytes kdf_oid = kOidPbkdf2;
    Bytes salt = from_hex("0102030405060708090A0B0C0D0E0F10");
    uint32_t iterations = 1;
    int key_length = 16;             // -1: absent
    Bytes prf = seq({kOidHmacSm3});  // empty: absent
    Bytes cipher_oid = kOidSm4Cbc;
    Bytes iv = from_hex("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    bool pad = true;  // false: plaintext enciphered as it is
    Bytes trailing;   // after the encrypted data
};

Bytes build(const Layout &l, const Bytes &plain, const char *pass) {
    // Counts that the reader refuses anyway are not worth deriving with.
    const uint32_t count = l.iterations == 0 || l.iterations > 100000 ? 1 : l.iterations;
    uint8_t key[16];
    EXPECT_EQ(sm3_pbkdf2(pass, std::strlen(pass), l.salt.data(), l.salt.size(), count, 16, key), 1);
    Bytes iv = l.iv;
    iv.resize(16);
    std::vector<uint8_t> enc;
    if (l.pad) {
        EXPECT_EQ(sm4_cbc_padding_encrypt(key, iv.data(), plain.data(), plain.size(), &enc), 1);
    } else {
        enc.resize(plain.size());
        EXPECT_EQ(sm4_cbc_encrypt(key, iv.data(), plain.data(), plain.size(), enc.data()), 1);
    }
    const Bytes key_length = l.key_length < 0 ? Bytes{} : integer(static_cast<uint32_t>(l.key_length));
    const Bytes kdf = seq({l.kdf_oid, seq({tlv(0x04, l.salt), integer(l.iterations), key_length, l.prf})});
    const Bytes scheme = seq({l.cipher_oid, tlv(0x04, l.iv)});
    return seq({seq({l.pbes2_oid, seq({kdf, scheme})}), tlv(0x04, enc), l.trailing});
}

class Sm2KeyEncrypt : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sm2_key_generate(&key_), 1);
        ASSERT_EQ(sm2_private_key_info_to_der(&key_, &plain_), 1);
    }

    std::string scalar_hex(const SM2_KEY &k) const { return to_hex(k.private_key, 32); }

    SM2_KEY key_;
    std::vector<uint8_t> plain_;
};

}  // namespace

TEST_F(Sm2KeyEncrypt, PeerMadeKeyFileDecrypts) {
    SM2_KEY key;
    ASSERT_EQ(sm2_private_key_info_decrypt_from_pem(&key, kPeerPassword, kPeerKeyPem), 1);
    ASSERT_TRUE(key.has_private_key);
    SM2_KEY pub;
    ASSERT_EQ(sm2_public_key_info_from_pem(&pub, kPeerPublicKeyPem), 1);
    EXPECT_EQ(to_hex(key.public_key.x, 32), to_hex(pub.public_key.x, 32));
    EXPECT_EQ(to_hex(key.public_key.y, 32), to_hex(pub.public_key.y, 32));

    // The same through a stream, as a key file is read back from the token:
    // its last byte (the final newline) turned into a terminator.
    std::string text = kPeerKeyPem;
    text.back() = '\0';
    FILE *fp = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(fp, nullptr);
    SM2_KEY from_stream;
    EXPECT_EQ(sm2_private_key_info_decrypt_from_pem(&from_stream, kPeerPassword, fp), 1);
    std::fclose(fp);
    EXPECT_EQ(scalar_hex(from_stream), scalar_hex(key));
}

TEST_F(Sm2KeyEncrypt, WrongPasswordsAreRefused) {
    for (const char *pass : {"", "P@ssw0rD", "P@ssw0r", "P@ssw0rd ", "7958"}) {
        SM2_KEY key;
        EXPECT_EQ(sm2_private_key_info_decrypt_from_pem(&key, pass, kPeerKeyPem), -1) << pass;
        EXPECT_FALSE(key.has_private_key) << pass;
    }
}

TEST_F(Sm2KeyEncrypt, WriterOutputDecryptsAndIsFreshEachTime) {
    std::string pem;
    ASSERT_EQ(sm2_private_key_info_encrypt_to_pem(&key_, "7958", &pem), 1);
    EXPECT_EQ(pem.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);
    SM2_KEY back;
    ASSERT_EQ(sm2_private_key_info_decrypt_from_pem(&back, "7958", pem), 1);
    EXPECT_EQ(scalar_hex(back), scalar_hex(key_));
    SM2_KEY wrong;
    EXPECT_EQ(sm2_private_key_info_decrypt_from_pem(&wrong, "7959", pem), -1);

    // The parameters written are the usual ones: 65536 iterations, a 16-byte
    // salt, key length 16, HMAC-SM3 and SM4-CBC with a 16-byte IV.
    std::vector<uint8_t> a;
    std::vector<uint8_t> b;
    ASSERT_EQ(sm2_private_key_info_encrypt_to_der(&key_, "", &a), 1);
    ASSERT_EQ(sm2_private_key_info_encrypt_to_der(&key_, "", &b), 1);
    EXPECT_NE(a, b);
    const std::string hex = to_hex(a);
    EXPECT_NE(hex.find(to_hex(kOidPbes2)), std::string::npos);
    const size_t salt_at = hex.find(to_hex(kOidPbkdf2) + "30270410");
    ASSERT_NE(salt_at, std::string::npos);
    EXPECT_EQ(hex.substr(salt_at + to_hex(kOidPbkdf2).size() + 8 + 32, 10 + 6 + 26),
              to_hex(cat({integer(65536), integer(16), seq({kOidHmacSm3})})));
    EXPECT_NE(hex.find(to_hex(kOidSm4Cbc) + "0410"), std::string::npos);
    SM2_KEY empty_pass;
    ASSERT_EQ(sm2_private_key_info_decrypt_from_der(&empty_pass, "", a), 1);
    EXPECT_EQ(scalar_hex(empty_pass), scalar_hex(key_));
}

TEST_F(Sm2KeyEncrypt, ParameterForms) {
    const Bytes plain(plain_.begin(), plain_.end());
    Bytes unpadded = plain;
    unpadded.resize((plain.size() + 15) / 16 * 16, 0x00);  // ends in 0x00: no valid padding
    const auto with = [](auto change) {
        Layout l;
        change(l);
        return l;
    };
    const struct {
        const char *name;
        Layout layout;
        Bytes plain;
        int expected;
    } cases[] = {
        {"usual", Layout{}, plain, 1},
        {"PRF with NULL parameters", with([](Layout &l) {
             l.prf = seq({kOidHmacSm3, from_hex("0500")});
         }),
         plain, 1},
        {"no key length", with([](Layout &l) { l.key_length = -1; }), plain, 1},
        {"8-byte salt", with([](Layout &l) { l.salt.resize(8); }), plain, 1},
        {"64-byte salt", with([](Layout &l) { l.salt.assign(64, 0x5A); }), plain, 1},
        {"empty salt", with([](Layout &l) { l.salt.clear(); }), plain, 1},
        {"1000 iterations", with([](Layout &l) { l.iterations = 1000; }), plain, 1},
        {"zero iterations", with([](Layout &l) { l.iterations = 0; }), plain, -1},
        {"more iterations than allowed",
         with([](Layout &l) { l.iterations = SM2_PRIVATE_KEY_INFO_MAX_ITERATIONS + 1; }), plain, -1},
        {"key length 32", with([](Layout &l) { l.key_length = 32; }), plain, -1},
        {"key length 0", with([](Layout &l) { l.key_length = 0; }), plain, -1},
        {"PRF absent (HMAC-SHA1)", with([](Layout &l) { l.prf.clear(); }), plain, -1},
        {"PRF HMAC-SHA256", with([](Layout &l) { l.prf = seq({kOidHmacSha256}); }), plain, -1},
        {"PRF with other parameters", with([](Layout &l) {
             l.prf = seq({kOidHmacSm3, kOidHmacSm3});
         }),
         plain, -1},
        {"AES-128-CBC", with([](Layout &l) { l.cipher_oid = kOidAes128Cbc; }), plain, -1},
        {"PBES1", with([](Layout &l) { l.pbes2_oid = kOidPbeWithSha1AndDes; }), plain, -1},
        {"KDF not PBKDF2", with([](Layout &l) { l.kdf_oid = kOidPbes2; }), plain, -1},
        {"8-byte IV", with([](Layout &l) { l.iv.resize(8); }), plain, -1},
        {"17-byte IV", with([](Layout &l) { l.iv.push_back(0); }), plain, -1},
        {"bad padding", with([](Layout &l) { l.pad = false; }), unpadded, -1},
        {"plaintext not a PrivateKeyInfo", Layout{}, from_hex("3000"), -1},
        {"plaintext with a trailing byte", Layout{}, cat({plain, {0x00}}), -1},
        {"element after the encrypted data", with([](Layout &l) { l.trailing = from_hex("0500"); }), plain, -1},
    };
    for (const auto &c : cases) {
        const Bytes der = build(c.layout, c.plain, "secret");
        SM2_KEY key;
        EXPECT_EQ(sm2_private_key_info_decrypt_from_der(&key, "secret", der), c.expected) << c.name;
        if (c.expected == 1) {
            EXPECT_EQ(scalar_hex(key), scalar_hex(key_)) << c.name;
        }
    }
}

TEST_F(Sm2KeyEncrypt, ACountAboveTheMaximumIsReportedAndRefusedWithoutDeriving) {
    Layout l;
    l.iterations = 16 * 1024 * 1024;
    const Bytes der = build(l, Bytes(plain_.begin(), plain_.end()), "secret");
    const std::string pem = pem_write("ENCRYPTED PRIVATE KEY", der.data(), der.size());
    uint32_t iterations = 0;
    ASSERT_EQ(sm2_private_key_info_encrypted_iterations(pem, &iterations), 1);
    EXPECT_EQ(iterations, 16u * 1024 * 1024);
    SM2_KEY key;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sm2_private_key_info_decrypt_from_pem(&key, "secret", pem), -1);
    // Sixteen million iterations would take many seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    l.iterations = SM2_PRIVATE_KEY_INFO_MAX_ITERATIONS;
    const Bytes most = build(l, Bytes(plain_.begin(), plain_.end()), "secret");
    ASSERT_EQ(sm2_private_key_info_decrypt_from_der(&key, "secret", most), 1);
    EXPECT_EQ(scalar_hex(key), scalar_hex(key_));
    const std::string mostPem = pem_write("ENCRYPTED PRIVATE KEY", most.data(), most.size());
    ASSERT_EQ(sm2_private_key_info_encrypted_iterations(mostPem, &iterations), 1);
    EXPECT_EQ(iterations, static_cast<uint32_t>(SM2_PRIVATE_KEY_INFO_MAX_ITERATIONS));
    EXPECT_EQ(sm2_private_key_info_encrypted_iterations("no key here", &iterations), -1);
    EXPECT_EQ(sm2_private_key_info_encrypted_iterations(mostPem, nullptr), -1);
}

TEST_F(Sm2KeyEncrypt, EveryDamagedOrTruncatedFileIsRefused) {
    const Bytes der = build(Layout{}, Bytes(plain_.begin(), plain_.end()), "secret");
    SM2_KEY key;
    ASSERT_EQ(sm2_private_key_info_decrypt_from_der(&key, "secret", der), 1);
    for (size_t i = 0; i < der.size(); ++i) {
        Bytes damaged = der;
        damaged[i] ^= 0x01;
        EXPECT_EQ(sm2_private_key_info_decrypt_from_der(&key, "secret", damaged), -1) << "byte " << i;
    }
    for (size_t len = 0; len < der.size(); ++len) {
        EXPECT_EQ(sm2_private_key_info_decrypt_from_der(&key, "secret", std::span<const uint8_t>(der.data(), len)), -1)
            << len;
    }
    // The PEM text cut anywhere before its final newline.
    const std::string pem = kPeerKeyPem;
    for (size_t len = 0; len + 1 < pem.size(); ++len) {
        EXPECT_EQ(sm2_private_key_info_decrypt_from_pem(&key, kPeerPassword, pem.substr(0, len)), -1) << len;
    }
    EXPECT_EQ(scalar_hex(key), scalar_hex(key_));
}

TEST_F(Sm2KeyEncrypt, BadArgumentsAreRefused) {
    std::string pem;
    std::vector<uint8_t> der;
    SM2_KEY public_only;
    ASSERT_EQ(sm2_key_set_public_key(&public_only, &key_.public_key), 1);
    EXPECT_EQ(sm2_private_key_info_encrypt_to_pem(&public_only, "x", &pem), -1);
    EXPECT_EQ(sm2_private_key_info_encrypt_to_pem(&key_, nullptr, &pem), -1);
    EXPECT_EQ(sm2_private_key_info_encrypt_to_der(nullptr, "x", &der), -1);
    SM2_KEY key;
    EXPECT_EQ(sm2_private_key_info_decrypt_from_pem(&key, nullptr, kPeerKeyPem), -1);
    EXPECT_EQ(sm2_private_key_info_decrypt_from_pem(nullptr, kPeerPassword, kPeerKeyPem), -1);
    EXPECT_EQ(sm2_private_key_info_decrypt_from_pem(&key, kPeerPassword, static_cast<FILE *>(nullptr)), -1);
    // An unencrypted key is not taken for an encrypted one.
    std::string plain_pem;
    ASSERT_EQ(sm2_private_key_info_to_pem(&key_, &plain_pem), 1);
    EXPECT_EQ(sm2_private_key_info_decrypt_from_pem(&key, "x", plain_pem), -1);
}
