// The client's flight: Certificate, the secrets, ClientKeyExchange,
// CertificateVerify, ChangeCipherSpec and Finished.
#include <cstdio>

#include "skf/skf_wrapper.h"
#include "tlcp/hex_dump.h"
#include "tlcp/tlcp/tlcp_handshake.h"

namespace {

// A public key as a key record (the point, then 32 zero bytes).
void dumpPublicKey(const SM2_KEY &key, const char *label) {
    // The record is value-initialised, so every byte except the copied public key prints as zero.
    Sm2KeyRecord record{};
    record.public_key = key.public_key;
    printHexDump(reinterpret_cast<const uint8_t *>(&record), sizeof record, label);
}

}  // namespace

// Builds the Certificate message from the connection's client certificate list in conn->record.
// tlcpHandshakeSendAndHash then sends it and feeds its payload into the handshake hash and, while
// signing, into the CertificateVerify signature.
int tlcpSendClientCertificate(TlcpHandshake &hs) {
    TLS_CONNECT *conn = hs.conn;
    std::fprintf(stderr, "send ClientCertificate\n");
    if (tls_record_set_handshake_certificate(conn->record, &conn->recordlen, conn->client_certs,
                                             conn->client_certs_len) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_internal_error);
    return tlcpHandshakeSendAndHash(hs);
}

int tlcpGenerateSecrets(TlcpHandshake &hs) {
    TLS_CONNECT *conn = hs.conn;
    std::fprintf(stderr, "generate secrets\n");
    // The order matters. The master secret comes from the pre-master secret and both randoms, the
    // key block from the master secret, and tls_connect_set_keys reads the key block. Any failure
    // in the chain sends an internal_error alert.
    if (tls_pre_master_secret_generate(hs.pre_master_secret, TLS_protocol_tlcp) != 1 ||
        tls_master_secret_generate(conn->master_secret, hs.pre_master_secret, hs.client_random, hs.server_random) !=
            1 ||
        tlcp_key_block_generate(conn->key_block, conn->master_secret, hs.client_random, hs.server_random) != 1 ||
        tls_connect_set_keys(conn) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_internal_error);
    return 1;
}

int tlcpSendClientKeyExchange(TlcpHandshake &hs) {
    TLS_CONNECT *conn = hs.conn;
    std::fprintf(stderr, "send ClientKeyExchange\n");
    // Only public keys are dumped; the pre-master secret is never printed.
    dumpPublicKey(hs.server_sign_key, "server sign key");
    dumpPublicKey(hs.server_enc_key, "server enc key");
    uint8_t enced[kTlcpEncryptedPreMasterSecretSize];
    size_t enced_len = 0;
    // The token encrypts the pre-master secret under the key taken from the server's encryption
    // certificate. It is given the buffer's size and reports the length it wrote.
    if (sm2EncryptUkey(&hs.server_enc_key, hs.pre_master_secret, sizeof hs.pre_master_secret, enced, sizeof enced,
                       &enced_len) != 1 ||
        tls_record_set_handshake_client_key_exchange_pke(conn->record, &conn->recordlen, enced, enced_len) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_internal_error);
    return tlcpHandshakeSendAndHash(hs);
}

int tlcpSendCertificateVerify(TlcpHandshake &hs) {
    TLS_CONNECT *conn = hs.conn;
    std::fprintf(stderr, "send CertificateVerify\n");
    // The token signs SM3(Z || the handshake messages so far), as GB/T
    // 38636 has the client sign them; the context has been fed each
    // message as it was hashed.
    uint8_t body[kTlcpCertificateVerifySize];
    size_t bodylen = 0;
    // Signing stops before the finish. This keeps this CertificateVerify and every later message
    // out of the signature context, while tlcpHandshakeHash still feeds them into the running
    // hash.
    hs.signing = false;
    if (sm2SignFinishUkey(&hs.client_sign, body, sizeof body, &bodylen) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_internal_error);
    printHexDump(body, bodylen, "sm2 sign CertificateVerify asn1 data");
    // The body already carries the 2-byte length in front of the DER.
    if (tls_record_set_handshake_certificate_verify(conn->record, &conn->recordlen, body, bodylen) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_internal_error);
    return tlcpHandshakeSendAndHash(hs);
}

int tlcpSendFinished(TlcpHandshake &hs) {
    TLS_CONNECT *conn = hs.conn;
    std::fprintf(stderr, "send [ChangeCipherSpec]\n");
    // ChangeCipherSpec is sent with tlcpHandshakeSend and never hashed, because it is not a
    // handshake message.
    if (tls_record_set_change_cipher_spec(conn->record, &conn->recordlen) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_internal_error);
    if (tlcpHandshakeSend(hs) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, kTlcpNoAlert);
    // From here on the client's records (alerts included) are protected.
    conn->write_protected = 1;

    std::fprintf(stderr, "send Finished\n");
    uint8_t h[SM3_DIGEST_SIZE];
    uint8_t verify_data[TLS_VERIFY_DATA_SIZE];
    size_t finished_len = 0;
    // The digest comes from a copy, so hs.hash keeps running. The plaintext Finished (less its
    // record header) is then added to the hash, because the server's Finished covers the client's.
    if (tlcpHandshakeDigest(hs, h) != 1 ||
        tls_verify_data_generate(verify_data, conn->master_secret, TLS_LABEL_CLIENT_FINISHED, h) != 1 ||
        tls_record_set_handshake_finished(hs.finished_record, &finished_len, verify_data, sizeof verify_data) != 1 ||
        sm3_update(&hs.hash, hs.finished_record + TLS_RECORD_HEADER_SIZE, finished_len - TLS_RECORD_HEADER_SIZE) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_internal_error);
    tlcp_record_print(stderr, hs.finished_record, finished_len, 0, 0);
    std::fprintf(stderr, "encrypt Finished\n");
    // The record is encrypted with the client write keys and the current sequence number. The
    // number is incremented only after encryption succeeds, so the next protected record uses the
    // next number.
    if (tls_record_encrypt(&conn->client_write_mac_ctx, &conn->client_write_enc_key, conn->client_seq_num,
                           hs.finished_record, finished_len, conn->record, &conn->recordlen) != 1 ||
        tls_seq_num_incr(conn->client_seq_num) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_internal_error);
    tlcp_record_print(stderr, conn->record, conn->recordlen, TLS_PRINT_PROTECTED, 0);
    // A send failure gets no alert, since the connection itself failed.
    if (tls_record_send(conn->record, conn->recordlen, conn->sock) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, kTlcpNoAlert);
    return 1;
}
