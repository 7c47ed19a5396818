// Our record layer against an independent TLCP server (the GmSSL peer):
// a handshake written here in software on top of the layer's builders,
// parsers, PRF and record protection, then application data both ways.
#include "crypto/rand.h"
#include "crypto/sm2.h"
#include "crypto/sm3.h"
#include "crypto/tls/tls.h"

#include "crypto/x509.h"
#include "gmssl_peer.h"
#include "temp_dir.h"
#include "tls_test_util.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/core_names.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

using namespace tls_test;

namespace {

// Returns a bool so callers can apply ASSERT_TRUE to extracting the certificate's SM2 public key.
bool public_key_of(const uint8_t *der, size_t len, SM2_KEY *key) {
    return x509_cert_get_subject_public_key(der, len, key) == 1;
}

// hash_ is the running transcript. Every handshake message sent through send or received through
// recv is added without its 5-byte record header, and hash_now reads the transcript for the
// Finished messages. SetUp restarts it for every test.
class GmsslPeerHandshake : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing GmSSL peer skips the tests rather than failing them; makePki writes the keys
        // and certificates the server uses under the temporary directory.
        if (!peer_.available())
            GTEST_SKIP() << "no GmSSL peer";
        std::string log;
        ASSERT_EQ(peer_.makePki(dir_.file("pki"), &log), 0) << log;
        ASSERT_EQ(sm3_init(&hash_), 1);
    }

    // Receives one record; handshake records go into the running hash.
    Bytes recv(TLS_CONNECT *conn) {
        Bytes rec(TLS_MAX_RECORD_SIZE);
        size_t len = 0;
        EXPECT_EQ(tls_connect_recv_record(conn, rec.data(), &len), 1);
        rec.resize(len);
        // Only handshake records enter the transcript; ChangeCipherSpec, alerts and application
        // data stay out. Records come back already decrypted, so a protected Finished is hashed as
        // plaintext.
        if (len >= 5 && tls_record_type(rec.data()) == TLS_record_handshake) {
            EXPECT_EQ(tls_record_protocol(rec.data()), TLS_protocol_tlcp);
            sm3_update(&hash_, rec.data() + 5, len - 5);
        }
        return rec;
    }

    void send(TLS_CONNECT *conn) {
        // Sends the record most recently built into conn->record by a tls_record_set_* builder,
        // which writes there and sets recordlen.
        ASSERT_EQ(tls_connect_send_record(conn, conn->record, conn->recordlen), 1);
        if (tls_record_type(conn->record) == TLS_record_handshake)
            sm3_update(&hash_, conn->record + 5, conn->recordlen - 5);
    }

    void hash_now(uint8_t out[32]) {
        // Finishing a copy leaves hash_ open, so later messages can still be added and the
        // transcript hashed again.
        SM3_CTX copy;
        ASSERT_EQ(sm3_ctx_copy(&copy, &hash_), 1);
        ASSERT_EQ(sm3_finish(&copy, out), 1);
    }

    // ClientHello to ServerKeyExchange, checking the server's signature.
    void hello_to_key_exchange(TLS_CONNECT *conn, SM2_KEY *enc_key) {
        // The version is written into the record header once, and the builders reuse that header
        // for every message that follows.
        ASSERT_EQ(tls_record_set_protocol(conn->record, TLS_protocol_tlcp), 1);
        ASSERT_EQ(rand_bytes(conn->client_random, 32), 1);
        const int suites[] = {TLS_cipher_ecc_sm4_cbc_sm3};
        // One suite, no session id and no extensions, which is what the ServerHello checks below
        // expect in return.
        ASSERT_EQ(tls_record_set_handshake_client_hello(conn->record, &conn->recordlen, TLS_protocol_tlcp,
                                                        conn->client_random, nullptr, 0, suites, 1, nullptr, 0),
                  1);
        send(conn);

        Bytes rec = recv(conn);
        int protocol = 0;
        const uint8_t *random = nullptr;
        const uint8_t *sid = nullptr;
        size_t sid_len = 0;
        const uint8_t *exts = nullptr;
        size_t exts_len = 0;
        ASSERT_EQ(tls_record_get_handshake_server_hello(rec.data(), &protocol, &random, &sid, &sid_len,
                                                        &conn->cipher_suite, &exts, &exts_len),
                  1);
        EXPECT_EQ(protocol, TLS_protocol_tlcp);
        EXPECT_EQ(conn->cipher_suite, TLS_cipher_ecc_sm4_cbc_sm3);
        EXPECT_EQ(exts, nullptr);
        // Copied because random points into rec, which the next recv replaces.
        std::memcpy(conn->server_random, random, 32);

        rec = recv(conn);
        ASSERT_EQ(tls_record_get_handshake_certificate(rec.data(), conn->server_certs, &conn->server_certs_len,
                                                       sizeof conn->server_certs),
                  1);
        const uint8_t *sign_cert = nullptr;
        size_t sign_cert_len = 0;
        const uint8_t *enc_cert = nullptr;
        size_t enc_cert_len = 0;
        // The server sends two certificates. The first one's key signs ServerKeyExchange, and the
        // second one's key is the one the pre-master secret is encrypted under.
        ASSERT_EQ(
            x509_certs_get_cert_by_index(conn->server_certs, conn->server_certs_len, 0, &sign_cert, &sign_cert_len), 1);
        ASSERT_EQ(x509_certs_get_cert_by_index(conn->server_certs, conn->server_certs_len, 1, &enc_cert, &enc_cert_len),
                  1);
        SM2_KEY sign_key;
        ASSERT_TRUE(public_key_of(sign_cert, sign_cert_len, &sign_key));
        ASSERT_TRUE(public_key_of(enc_cert, enc_cert_len, enc_key));

        rec = recv(conn);
        const uint8_t *sig = nullptr;
        size_t sig_len = 0;
        ASSERT_EQ(tlcp_record_get_handshake_server_key_exchange_pke(rec.data(), &sig, &sig_len), 1);
        uint8_t z[32];
        // Z binds the signing key and the default SM2 ID into the signed digest.
        ASSERT_EQ(sm2_compute_z(z, &sign_key.public_key, SM2_DEFAULT_ID, SM2_DEFAULT_ID_LENGTH), 1);
        // The encryption certificate's length as 3 big-endian bytes; for example, 600 bytes gives
        // 0x00 0x02 0x58.
        const uint8_t cert_len[3] = {static_cast<uint8_t>(enc_cert_len >> 16), static_cast<uint8_t>(enc_cert_len >> 8),
                                     static_cast<uint8_t>(enc_cert_len)};
        // The signed digest is SM3 over Z, both randoms, that 3-byte length and the encryption
        // certificate, in that order; sm2_verify is handed this digest, not the message.
        SM3_CTX signed_params;
        uint8_t e[32];
        ASSERT_EQ(sm3_init(&signed_params), 1);
        sm3_update(&signed_params, z, 32);
        sm3_update(&signed_params, conn->client_random, 32);
        sm3_update(&signed_params, conn->server_random, 32);
        sm3_update(&signed_params, cert_len, 3);
        sm3_update(&signed_params, enc_cert, enc_cert_len);
        ASSERT_EQ(sm3_finish(&signed_params, e), 1);
        EXPECT_EQ(sm2_verify(&sign_key, e, std::span<const uint8_t>(sig, sig_len)), 1);
    }

    testsupport::TempDir dir_{"tlcp-peer"};
    testsupport::GmsslPeer peer_;
    SM3_CTX hash_;
};

TEST_F(GmsslPeerHandshake, HandshakeAndEchoWithoutClientCertificate) {
    testsupport::GmsslTlcpServer server(peer_, dir_.file("pki"), dir_.file("server.log"), false);
    const int sock = server.connect();
    ASSERT_GE(sock, 0) << testsupport::TempDir::read(dir_.file("server.log"));
    auto conn = std::make_unique<TLS_CONNECT>();
    ASSERT_EQ(tls_set_socket(conn.get(), sock), 1);

    SM2_KEY enc_key;
    hello_to_key_exchange(conn.get(), &enc_key);
    // An ASSERT inside the helper only returns from the helper, so the test has to stop here
    // itself.
    if (HasFatalFailure())
        return;
    Bytes rec = recv(conn.get());
    ASSERT_EQ(tls_record_get_handshake_server_hello_done(rec.data()), 1);

    uint8_t pms[TLS_PRE_MASTER_SECRET_SIZE];
    // The pre-master secret carries the TLCP version and is encrypted under the key from the
    // second certificate.
    ASSERT_EQ(tls_pre_master_secret_generate(pms, TLS_protocol_tlcp), 1);
    std::vector<uint8_t> enced;
    ASSERT_EQ(sm2_encrypt(&enc_key, std::span<const uint8_t>(pms, sizeof pms), &enced), 1);
    ASSERT_EQ(
        tls_record_set_handshake_client_key_exchange_pke(conn->record, &conn->recordlen, enced.data(), enced.size()),
        1);
    send(conn.get());
    // Master secret, then the key block from it and both randoms, then tls_connect_set_keys to
    // build the record keys from the key block; each step needs the one before.
    ASSERT_EQ(tls_master_secret_generate(conn->master_secret, pms, conn->client_random, conn->server_random), 1);
    ASSERT_EQ(tlcp_key_block_generate(conn->key_block, conn->master_secret, conn->client_random, conn->server_random),
              1);
    ASSERT_EQ(tls_connect_set_keys(conn.get()), 1);

    // ChangeCipherSpec goes out while write_protected is still 0, so it travels in plaintext and
    // only later records are protected.
    ASSERT_EQ(tls_record_set_change_cipher_spec(conn->record, &conn->recordlen), 1);
    send(conn.get());
    conn->write_protected = 1;
    uint8_t h[32];
    uint8_t verify_data[TLS_VERIFY_DATA_SIZE];
    // Taken before the client Finished is sent, so the hash covers ClientHello through
    // ClientKeyExchange.
    hash_now(h);
    ASSERT_EQ(tls_verify_data_generate(verify_data, conn->master_secret, TLS_LABEL_CLIENT_FINISHED, h), 1);
    ASSERT_EQ(tls_record_set_handshake_finished(conn->record, &conn->recordlen, verify_data, sizeof verify_data), 1);
    send(conn.get());

    rec = recv(conn.get());
    ASSERT_EQ(tls_record_get_change_cipher_spec(rec.data()), 1);
    conn->read_protected = 1;
    // Taken after the client Finished entered the transcript and before the server's is received,
    // which is the span the server's verify data covers.
    hash_now(h);
    rec = recv(conn.get());
    const uint8_t *server_verify = nullptr;
    size_t server_verify_len = 0;
    ASSERT_EQ(tls_record_get_handshake_finished(rec.data(), &server_verify, &server_verify_len), 1);
    ASSERT_EQ(tls_verify_data_generate(verify_data, conn->master_secret, TLS_LABEL_SERVER_FINISHED, h), 1);
    // The server's 12 bytes must equal what this side derives from the same master secret and
    // transcript.
    EXPECT_EQ(Bytes(server_verify, server_verify + server_verify_len), Bytes(verify_data, verify_data + 12));

    const std::string text = "hello over TLCP";
    size_t n = 0;
    ASSERT_EQ(tls_send(conn.get(), reinterpret_cast<const uint8_t *>(text.data()), text.size(), &n), 1);
    std::string echoed;
    uint8_t buf[1024];
    // The echo can arrive spread over several records, so reading continues until all the text has
    // come back.
    while (echoed.size() < text.size()) {
        ASSERT_EQ(tls_recv(conn.get(), buf, sizeof buf, &n), 1);
        echoed.append(reinterpret_cast<const char *>(buf), n);
    }
    EXPECT_EQ(echoed, text);
    EXPECT_EQ(tls_shutdown(conn.get()), 1);
    ::close(sock);
}

TEST_F(GmsslPeerHandshake, CertificateRequestIsRead) {
    // The last argument makes the server request a client certificate.
    testsupport::GmsslTlcpServer server(peer_, dir_.file("pki"), dir_.file("server.log"), true);
    const int sock = server.connect();
    ASSERT_GE(sock, 0) << testsupport::TempDir::read(dir_.file("server.log"));
    auto conn = std::make_unique<TLS_CONNECT>();
    ASSERT_EQ(tls_set_socket(conn.get(), sock), 1);
    SM2_KEY enc_key;
    hello_to_key_exchange(conn.get(), &enc_key);
    if (HasFatalFailure())
        return;
    Bytes rec = recv(conn.get());
    const uint8_t *types = nullptr;
    size_t types_len = 0;
    const uint8_t *names = nullptr;
    size_t names_len = 0;
    // A result of 2 means ServerHelloDone came in the same record as CertificateRequest, leaving
    // no separate record to read; which way the peer behaves is recorded as a test property.
    const int ret = tls_record_get_handshake_certificate_request(rec.data(), &types, &types_len, &names, &names_len);
    ASSERT_TRUE(ret == 1 || ret == 2) << ret;
    RecordProperty("server_hello_done_in_same_record", ret == 2 ? "yes" : "no");
    EXPECT_NE(std::find(types, types + types_len, TLS_cert_type_ecdsa_sign), types + types_len);
    if (ret == 1) {
        rec = recv(conn.get());
        EXPECT_EQ(tls_record_get_handshake_server_hello_done(rec.data()), 1);
    }
    // The handshake is abandoned here with a user_canceled alert, without sending a client
    // certificate.
    EXPECT_EQ(tls_send_alert(conn.get(), TLS_alert_user_canceled), 1);
    ::close(sock);
}

}  // namespace
