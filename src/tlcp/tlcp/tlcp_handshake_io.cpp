// Record exchange, hashing and failure reports of the client handshake.
#include <cstdio>

#include "tlcp/tlcp/tlcp_handshake.h"

int tlcpHandshakeFail(TlcpHandshake &hs, int alert, const char *file, int line) {
    std::fprintf(stderr, "%s:%d:%s():\n", file, line, "tlcp_do_connect");
    // A negative alert such as kTlcpNoAlert skips the send; callers pass it where the connection
    // itself failed.
    if (alert >= 0)
        tls_send_alert(hs.conn, alert);
    return -1;
}

int tlcpHandshakeRecv(TlcpHandshake &hs) {
    TLS_CONNECT *conn = hs.conn;
    conn->recordlen = 0;
    if (tls_connect_recv_record(conn, conn->record, &conn->recordlen) != 1)
        return -1;
    tlcp_record_print(stderr, conn->record, conn->recordlen, 0, 0);
    // The version check comes after printing, so a record of another version still appears in the
    // diagnostics.
    if (tls_record_protocol(conn->record) != TLS_protocol_tlcp)
        return -2;
    return 1;
}

int tlcpHandshakeSend(TlcpHandshake &hs) {
    TLS_CONNECT *conn = hs.conn;
    tlcp_record_print(stderr, conn->record, conn->recordlen, 0, 0);
    return tls_connect_send_record(conn, conn->record, conn->recordlen);
}

int tlcpHandshakeHash(TlcpHandshake &hs) {
    const TLS_CONNECT *conn = hs.conn;
    // A record shorter than its header has no payload to hash.
    if (conn->recordlen < TLS_RECORD_HEADER_SIZE)
        return -1;
    const uint8_t *payload = conn->record + TLS_RECORD_HEADER_SIZE;
    const size_t len = conn->recordlen - TLS_RECORD_HEADER_SIZE;
    // The signature context gets the same bytes as the hash, but only while a CertificateVerify is
    // still to be made.
    if (hs.signing && sm2SignUpdateUkey(&hs.client_sign, payload, len) != 1)
        return -1;
    return sm3_update(&hs.hash, payload, len);
}

int tlcpHandshakeSendAndHash(TlcpHandshake &hs) {
    if (tlcpHandshakeSend(hs) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, kTlcpNoAlert);
    if (tlcpHandshakeHash(hs) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_internal_error);
    return 1;
}

int tlcpHandshakeDigest(TlcpHandshake &hs, uint8_t digest[SM3_DIGEST_SIZE]) {
    // Finishing a copy leaves hs.hash able to take further messages.
    SM3_CTX copy;
    if (sm3_ctx_copy(&copy, &hs.hash) != 1)
        return -1;
    return sm3_finish(&copy, digest);
}
