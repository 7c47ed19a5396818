// Key files and certificates exchanged with the GmSSL peer: its TLCP PKI
// read by this library, and this library's key files used by the peer.
#include "crypto/sm2_key_info.h"
#include "crypto/sm3.h"
#include "crypto/x509.h"

#include "gmssl_peer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using testsupport::GmsslPeer;
using testsupport::TempDir;

namespace {

constexpr char kPeerPass[] = "P@ssw0rd";
constexpr size_t kListRoom = 6144;

struct CertList {
    uint8_t bytes[kListRoom];
    size_t len = 0;
};

bool same_point(const SM2_POINT &a, const SM2_POINT &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Two independent PKIs made once for all tests: "a" is the one trusted.
class PeerInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peer_ = std::make_unique<GmsslPeer>();
        if (!peer_->available())
            return;
        dir_ = std::make_unique<TempDir>("peer-pki");
        std::string out;
        ASSERT_EQ(peer_->makePki(dir_->file("a"), &out), 0) << out;
        ASSERT_EQ(peer_->makePki(dir_->file("b"), &out), 0) << out;
    }
    static void TearDownTestSuite() {
        dir_.reset();
        peer_.reset();
    }
    void SetUp() override {
        if (!peer_->available())
            GTEST_SKIP() << "GmSSL peer not found";
    }

    static std::string read(const std::string &pki, const std::string &name) {
        return TempDir::read(dir_->file(pki + "/" + name));
    }
    static void load(const std::string &pki, const std::string &name, CertList *list) {
        ASSERT_EQ(x509_certs_from_pem(list->bytes, &list->len, sizeof list->bytes, read(pki, name)), 1) << name;
    }

    static std::unique_ptr<GmsslPeer> peer_;
    static std::unique_ptr<TempDir> dir_;
};

std::unique_ptr<GmsslPeer> PeerInterop::peer_;
std::unique_ptr<TempDir> PeerInterop::dir_;

}  // namespace

TEST_F(PeerInterop, PeerKeyFilesDecryptToTheKeysOfTheirCertificates) {
    for (const std::string name : {"ca", "server_sign", "server_enc", "client_sign", "client_enc"}) {
        SM2_KEY key;
        ASSERT_EQ(sm2_private_key_info_decrypt_from_pem(&key, kPeerPass, read("a", name + "_key.pem")), 1) << name;
        ASSERT_TRUE(key.has_private_key);

        SM2_KEY pub;
        ASSERT_EQ(sm2_public_key_info_from_pem(&pub, read("a", name + "_pub.pem")), 1) << name;
        EXPECT_TRUE(same_point(key.public_key, pub.public_key)) << name;

        CertList cert;
        ASSERT_EQ(x509_cert_from_pem(cert.bytes, &cert.len, sizeof cert.bytes,
                                     read("a", name == "ca" ? "ca.pem" : name + "_cert.pem")),
                  1);
        SM2_KEY from_cert;
        ASSERT_EQ(x509_cert_get_subject_public_key(cert.bytes, cert.len, &from_cert), 1) << name;
        EXPECT_TRUE(same_point(key.public_key, from_cert.public_key)) << name;

        SM2_KEY wrong;
        EXPECT_EQ(sm2_private_key_info_decrypt_from_pem(&wrong, "P@ssw0rd!", read("a", name + "_key.pem")), -1);
    }
}

TEST_F(PeerInterop, PeerSignsWithOurKeyFileAndVerifiesWithOurPublicKeyFile) {
    SM2_KEY key;
    ASSERT_EQ(sm2_key_generate(&key), 1);
    std::string key_pem;
    std::string pub_pem;
    ASSERT_EQ(sm2_private_key_info_encrypt_to_pem(&key, "7958", &key_pem), 1);
    ASSERT_EQ(sm2_public_key_info_to_pem(&key, &pub_pem), 1);
    TempDir work("peer-sign");
    const std::string key_file = work.write("key.pem", key_pem);
    const std::string pub_file = work.write("pub.pem", pub_pem);
    const std::string message = "TLCP CertificateVerify stand-in";
    const std::string msg_file = work.write("msg.txt", message);
    const std::string sig_file = work.file("msg.sig");

    std::string out;
    ASSERT_EQ(peer_->gmssl({"sm2sign", "-key", key_file, "-pass", "7958", "-in", msg_file, "-out", sig_file}, &out), 0)
        << out;
    EXPECT_EQ(peer_->gmssl({"sm2verify", "-pubkey", pub_file, "-in", msg_file, "-sig", sig_file}, &out), 0) << out;

    // The signature is over SM3(Z || message) with the default identity.
    const std::string sig = TempDir::read(sig_file);
    uint8_t z[32];
    uint8_t e[32];
    SM3_CTX sm3;
    ASSERT_EQ(sm2_compute_z(z, &key.public_key, SM2_DEFAULT_ID, SM2_DEFAULT_ID_LENGTH), 1);
    ASSERT_EQ(sm3_init(&sm3), 1);
    ASSERT_EQ(sm3_update(&sm3, z, sizeof z), 1);
    ASSERT_EQ(sm3_update(&sm3, reinterpret_cast<const uint8_t *>(message.data()), message.size()), 1);
    ASSERT_EQ(sm3_finish(&sm3, e), 1);
    EXPECT_EQ(sm2_verify(&key, e, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(sig.data()), sig.size())),
              1);

    EXPECT_NE(peer_->gmssl({"sm2sign", "-key", key_file, "-pass", "7959", "-in", msg_file, "-out", work.file("x")}), 0);
}

TEST_F(PeerInterop, TlcpChainCheckOnPeerCertificates) {
    CertList ca_a, ca_b, both_cas, server_a, server_b, client_a;
    load("a", "ca.pem", &ca_a);
    load("b", "ca.pem", &ca_b);
    ASSERT_EQ(x509_certs_from_pem(both_cas.bytes, &both_cas.len, sizeof both_cas.bytes,
                                  read("b", "ca.pem") + read("a", "ca.pem")),
              1);
    load("a", "server_certs.pem", &server_a);  // signing, encryption, CA
    load("b", "server_certs.pem", &server_b);
    load("a", "client_certs.pem", &client_a);
    size_t count = 0;
    ASSERT_EQ(x509_certs_get_count(server_a.bytes, server_a.len, &count), 1);
    ASSERT_EQ(count, 3u);

    EXPECT_EQ(x509_certs_verify_tlcp(server_a.bytes, server_a.len, ca_a.bytes, ca_a.len, 5), 1);
    EXPECT_EQ(x509_certs_verify_tlcp(server_a.bytes, server_a.len, both_cas.bytes, both_cas.len, 5), 1);
    EXPECT_EQ(x509_certs_verify_tlcp(client_a.bytes, client_a.len, ca_a.bytes, ca_a.len, 5), 1);
    EXPECT_EQ(x509_certs_verify_tlcp(server_a.bytes, server_a.len, ca_b.bytes, ca_b.len, 5), -1);

    // Signing certificate from PKI a, encryption certificate from PKI b.
    const uint8_t *sign_a = nullptr;
    const uint8_t *enc_b = nullptr;
    size_t sign_a_len = 0;
    size_t enc_b_len = 0;
    ASSERT_EQ(x509_certs_get_cert_by_index(server_a.bytes, server_a.len, 0, &sign_a, &sign_a_len), 1);
    ASSERT_EQ(x509_certs_get_cert_by_index(server_b.bytes, server_b.len, 1, &enc_b, &enc_b_len), 1);
    std::vector<uint8_t> mixed(sign_a, sign_a + sign_a_len);
    mixed.insert(mixed.end(), enc_b, enc_b + enc_b_len);
    EXPECT_EQ(x509_certs_verify_tlcp(mixed.data(), mixed.size(), ca_a.bytes, ca_a.len, 5), -1);
    EXPECT_EQ(x509_certs_verify_tlcp(mixed.data(), mixed.size(), both_cas.bytes, both_cas.len, 5), 1);

    // A changed bit in either certificate's signature.
    for (int index : {0, 1}) {
        std::vector<uint8_t> tampered(server_a.bytes, server_a.bytes + server_a.len);
        const uint8_t *cert = nullptr;
        size_t certlen = 0;
        ASSERT_EQ(x509_certs_get_cert_by_index(server_a.bytes, server_a.len, index, &cert, &certlen), 1);
        tampered[static_cast<size_t>(cert - server_a.bytes) + certlen - 3] ^= 0x04;
        EXPECT_EQ(x509_certs_verify_tlcp(tampered.data(), tampered.size(), ca_a.bytes, ca_a.len, 5), -1) << index;
    }
}
