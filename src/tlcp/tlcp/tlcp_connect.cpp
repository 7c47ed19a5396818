// The client handshake in order: hello, the server's flight, the client's
// flight, the server's Finished.
#include "tlcp/tlcp/tlcp_connect.h"

#include <cstdio>

#include "skf/skf_wrapper.h"
#include "tlcp/tlcp/tlcp_handshake.h"

namespace {

// Sets the protocol in both record buffers before any record is built and starts the handshake
// hash. When a client certificate is configured, it also starts the token signature, so the
// ClientHello is the first message fed into it.
int start(TlcpHandshake &hs) {
    TLS_CONNECT *conn = hs.conn;
    if (tls_record_set_protocol(conn->record, TLS_protocol_tlcp) != 1 ||
        tls_record_set_protocol(hs.finished_record, TLS_protocol_tlcp) != 1 || sm3_init(&hs.hash) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, kTlcpNoAlert);
    // The CertificateVerify signature hashes the client's Z value first,
    // then every handshake message up to the ClientKeyExchange.
    if (conn->client_certs_len > 0) {
        if (sm2SignInitUkey(&hs.client_sign, &conn->sign_key, SM2_DEFAULT_ID, SM2_DEFAULT_ID_LENGTH) != 1)
            return TLCP_HANDSHAKE_FAIL(hs, kTlcpNoAlert);
        hs.signing = true;
    }
    // skfGenRandom follows the token layer's 0-for-success rule, unlike the GmSSL calls around it,
    // which return 1.
    if (skfGenRandom(hs.client_random, TLS_RANDOM_SIZE) != 0)
        return TLCP_HANDSHAKE_FAIL(hs, kTlcpNoAlert);
    return 1;
}

int sendClientHello(TlcpHandshake &hs) {
    TLS_CONNECT *conn = hs.conn;
    std::fprintf(stderr, "send ClientHello\n");
    // No session id and no extensions are offered, which matches tlcpRecvServerHello's refusal of
    // any extensions block.
    if (tls_record_set_handshake_client_hello(conn->record, &conn->recordlen, TLS_protocol_tlcp, hs.client_random,
                                              nullptr, 0, conn->cipher_suites, conn->cipher_suites_cnt, nullptr,
                                              0) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, kTlcpNoAlert);
    return tlcpHandshakeSendAndHash(hs);
}

int recvChangeCipherSpec(TlcpHandshake &hs) {
    std::fprintf(stderr, "recv [ChangeCipherSpec]\n");
    // ChangeCipherSpec is read but not hashed. Any receive failure, a wrong version included,
    // counts as an unexpected message.
    if (tlcpHandshakeRecv(hs) != 1 || tls_record_get_change_cipher_spec(hs.conn->record) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_unexpected_message);
    return 1;
}

}  // namespace

int tlcpRecvFinished(TlcpHandshake &hs) {
    TLS_CONNECT *conn = hs.conn;
    std::fprintf(stderr, "recv Finished\n");
    // The record is read with tls_record_recv rather than tlcpHandshakeRecv because it arrives
    // protected and must be decrypted before anything reads its fields.
    conn->recordlen = 0;
    if (tls_record_recv(conn->record, &conn->recordlen, conn->sock) != 1 ||
        tls_record_protocol(conn->record) != TLS_protocol_tlcp)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_unexpected_message);
    tlcp_record_print(stderr, conn->record, conn->recordlen, TLS_PRINT_PROTECTED, 0);
    // The protected record must fit finished_record's size, because the decryption writes into
    // that buffer and the call is given no output size.
    if (conn->recordlen > sizeof hs.finished_record)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_bad_record_mac);
    std::fprintf(stderr, "decrypt Finished\n");
    size_t finished_len = 0;
    if (tls_record_decrypt(&conn->server_write_mac_ctx, &conn->server_write_enc_key, conn->server_seq_num, conn->record,
                           conn->recordlen, hs.finished_record, &finished_len) != 1 ||
        tls_seq_num_incr(conn->server_seq_num) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_bad_record_mac);
    tlcp_record_print(stderr, hs.finished_record, finished_len, 0, 0);
    const uint8_t *verify_data = nullptr;
    size_t verify_data_len = 0;
    if (tls_record_get_handshake_finished(hs.finished_record, &verify_data, &verify_data_len) != 1 ||
        verify_data_len != TLS_VERIFY_DATA_SIZE)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_unexpected_message);
    uint8_t h[SM3_DIGEST_SIZE];
    uint8_t expected[TLS_VERIFY_DATA_SIZE];
    // sm3_finish ends the running hash: the server's Finished is the last message. The hash covers
    // the client's Finished, which tlcpSendFinished added.
    if (sm3_finish(&hs.hash, h) != 1 ||
        tls_verify_data_generate(expected, conn->master_secret, TLS_LABEL_SERVER_FINISHED, h) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_internal_error);
    // The verify data is compared with CRYPTO_memcmp, whose time does not depend on where the
    // bytes differ.
    if (CRYPTO_memcmp(expected, verify_data, TLS_VERIFY_DATA_SIZE) != 0)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_decrypt_error);
    // Incoming records are treated as protected only once the server's Finished has been checked.
    conn->read_protected = 1;
    return 1;
}

int tlcp_do_connect(TLS_CONNECT *conn) {
    if (conn == nullptr) {
        std::fprintf(stderr, "%s:%d:%s():\n", __FILE__, __LINE__, "tlcp_do_connect");
        return -1;
    }
    // hs wipes the randoms, the pre-master secret and the Finished buffer on every return from
    // this function.
    TlcpHandshake hs(conn);
    // Each step reports and alerts its own failure, so only -1 is returned here.
    if (start(hs) != 1 || sendClientHello(hs) != 1 || tlcpRecvServerHello(hs) != 1 ||
        tlcpRecvServerCertificate(hs) != 1 || tlcpRecvServerKeyExchange(hs) != 1 ||
        tlcpRecvCertificateRequestOrDone(hs) != 1)
        return -1;
    // The request step empties the certificate list when none was asked for.
    const bool sendCertificate = conn->client_certs_len > 0;
    // Short-circuiting keeps the order Certificate, secrets, ClientKeyExchange, CertificateVerify,
    // ChangeCipherSpec and Finished, then the server's ChangeCipherSpec and Finished. Both
    // certificate messages are skipped when the list is empty.
    if ((sendCertificate && tlcpSendClientCertificate(hs) != 1) || tlcpGenerateSecrets(hs) != 1 ||
        tlcpSendClientKeyExchange(hs) != 1 || (sendCertificate && tlcpSendCertificateVerify(hs) != 1) ||
        tlcpSendFinished(hs) != 1 || recvChangeCipherSpec(hs) != 1 || tlcpRecvFinished(hs) != 1)
        return -1;
    std::fprintf(stderr, "Connection established!\n");
    // The suite is the one the ServerHello chose (stored with it).
    conn->protocol = TLS_protocol_tlcp;
    return 1;
}
