// The server's first flight: ServerHello, Certificate, ServerKeyExchange,
// then a CertificateRequest and ServerHelloDone (in one record or two) or
// a ServerHelloDone alone.
#include <cstdio>
#include <cstring>
#include <vector>

#include "crypto/x509.h"
#include "tlcp/hex_dump.h"
#include "tlcp/tlcp/tlcp_handshake.h"

namespace {

// Depth of the server's certificate chains that the client accepts.
constexpr int kMaxChainDepth = 5;

// Receives a record where any failure, the version included, is an
// unexpected message.
int recvOrUnexpected(TlcpHandshake &hs) { return tlcpHandshakeRecv(hs) == 1 ? 1 : -1; }

// The server asked for no client certificate: nothing of the client's
// certificate or key is used, and the key is wiped.
void dropClientCredentials(TlcpHandshake &hs) {
    // Emptying the list makes tlcp_do_connect skip both Certificate and CertificateVerify.
    // Clearing signing keeps later messages out of the signature context.
    TLS_CONNECT *conn = hs.conn;
    conn->client_certs_len = 0;
    OPENSSL_cleanse(conn->sign_key.private_key, sizeof conn->sign_key.private_key);
    conn->sign_key.has_private_key = false;
    conn->sign_key.pkey.reset();
    OPENSSL_cleanse(&hs.client_sign.key, sizeof hs.client_sign.key);
    hs.signing = false;
}

}  // namespace

int tlcpRecvServerHello(TlcpHandshake &hs) {
    TLS_CONNECT *conn = hs.conn;
    std::fprintf(stderr, "recv ServerHello\n");
    const int received = tlcpHandshakeRecv(hs);
    // A result of -2 means a record version other than 0x0101 and is alerted as protocol_version.
    // Any other receive failure is an unexpected message.
    if (received == -2)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_protocol_version);
    if (received != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_unexpected_message);
    int protocol = 0;
    const uint8_t *random = nullptr;
    const uint8_t *session_id = nullptr;
    size_t session_id_len = 0;
    int cipher_suite = 0;
    const uint8_t *exts = nullptr;
    size_t exts_len = 0;
    if (tls_record_get_handshake_server_hello(conn->record, &protocol, &random, &session_id, &session_id_len,
                                              &cipher_suite, &exts, &exts_len) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_unexpected_message);
    if (protocol != TLS_protocol_tlcp)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_protocol_version);
    // The chosen suite must be one of those the ClientHello offered.
    if (tls_cipher_suite_in_list(cipher_suite, conn->cipher_suites, conn->cipher_suites_cnt) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_handshake_failure);
    // A present extensions block is refused, since the ClientHello offered none.
    if (exts != nullptr)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_unexpected_message);
    std::memcpy(hs.server_random, random, TLS_RANDOM_SIZE);
    // For an empty session id nothing is copied, but the length is still stored, so no earlier id
    // survives.
    if (session_id_len != 0)
        std::memcpy(conn->session_id, session_id, session_id_len);
    conn->session_id_len = session_id_len;
    conn->cipher_suite = cipher_suite;
    // The message is hashed only after every check on it passed.
    if (tlcpHandshakeHash(hs) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_internal_error);
    return 1;
}

int tlcpRecvServerCertificate(TlcpHandshake &hs) {
    TLS_CONNECT *conn = hs.conn;
    std::fprintf(stderr, "recv ServerCertificate\n");
    if (recvOrUnexpected(hs) != 1 ||
        tls_record_get_handshake_certificate(conn->record, conn->server_certs, &conn->server_certs_len,
                                             sizeof conn->server_certs) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_unexpected_message);
    if (tlcpHandshakeHash(hs) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_internal_error);
    // The chain is checked against conn->ca_certs up to depth kMaxChainDepth (5), after the
    // message was hashed. A failure is alerted as bad_certificate.
    if (x509_certs_verify_tlcp(conn->server_certs, conn->server_certs_len, conn->ca_certs, conn->ca_certs_len,
                               kMaxChainDepth) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_bad_certificate);
    return 1;
}

int tlcpRecvServerKeyExchange(TlcpHandshake &hs) {
    TLS_CONNECT *conn = hs.conn;
    std::fprintf(stderr, "recv ServerKeyExchange\n");
    const uint8_t *sig = nullptr;
    size_t siglen = 0;
    if (recvOrUnexpected(hs) != 1 ||
        tlcp_record_get_handshake_server_key_exchange_pke(conn->record, &sig, &siglen) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_unexpected_message);
    // Dumps the whole record, header included.
    printHexDump(conn->record, conn->recordlen, "server_key_exchange record");
    if (tlcpHandshakeHash(hs) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_internal_error);

    const uint8_t *sign_cert = nullptr;
    size_t sign_cert_len = 0;
    // The first certificate in the list supplies the signing key and the second the encryption
    // key. A list holding fewer than two fails here with bad_certificate.
    if (x509_certs_get_cert_by_index(conn->server_certs, conn->server_certs_len, 0, &sign_cert, &sign_cert_len) != 1 ||
        x509_cert_get_subject_public_key(sign_cert, sign_cert_len, &hs.server_sign_key) != 1 ||
        x509_certs_get_cert_by_index(conn->server_certs, conn->server_certs_len, 1, &hs.enc_cert, &hs.enc_cert_len) !=
            1 ||
        x509_cert_get_subject_public_key(hs.enc_cert, hs.enc_cert_len, &hs.server_enc_key) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_bad_certificate);

    // Signed: client random, server random, the encryption certificate's
    // length (3 bytes) and its DER.
    const uint8_t cert_len[3] = {static_cast<uint8_t>(hs.enc_cert_len >> 16),
                                 static_cast<uint8_t>(hs.enc_cert_len >> 8), static_cast<uint8_t>(hs.enc_cert_len)};
    // The verify context starts from the Z value of the default SM2 id, then takes the fields in
    // signed order. For example, a 515-byte encryption certificate gives the length bytes 0x00
    // 0x02 0x03. A failure to feed is internal_error, while a signature that does not match is
    // decrypt_error.
    if (sm2VerifyInitUkey(&hs.server_verify, &hs.server_sign_key, SM2_DEFAULT_ID, SM2_DEFAULT_ID_LENGTH) != 1 ||
        sm2VerifyUpdateUkey(&hs.server_verify, hs.client_random, TLS_RANDOM_SIZE) != 1 ||
        sm2VerifyUpdateUkey(&hs.server_verify, hs.server_random, TLS_RANDOM_SIZE) != 1 ||
        sm2VerifyUpdateUkey(&hs.server_verify, cert_len, sizeof cert_len) != 1 ||
        sm2VerifyUpdateUkey(&hs.server_verify, hs.enc_cert, hs.enc_cert_len) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_internal_error);
    if (sm2VerifyFinishUkey(&hs.server_verify, sig, siglen) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_decrypt_error);
    return 1;
}

int tlcpRecvCertificateRequestOrDone(TlcpHandshake &hs) {
    TLS_CONNECT *conn = hs.conn;
    int type = 0;
    const uint8_t *body = nullptr;
    size_t bodylen = 0;
    if (recvOrUnexpected(hs) != 1 || tls_record_get_handshake(conn->record, &type, &body, &bodylen) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_unexpected_message);

    // Anything other than a CertificateRequest must be a ServerHelloDone. The credentials are
    // dropped before it is parsed, so the key is wiped even when parsing fails.
    if (type != TLS_handshake_certificate_request) {
        dropClientCredentials(hs);
        std::fprintf(stderr, "recv ServerHelloDone\n");
        if (tls_record_get_handshake_server_hello_done(conn->record) != 1)
            return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_unexpected_message);
        if (tlcpHandshakeHash(hs) != 1)
            return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_internal_error);
        return 1;
    }

    std::fprintf(stderr, "recv CertificateRequest\n");
    // The record is hashed whole: with a ServerHelloDone after the request,
    // both messages at once.
    if (tlcpHandshakeHash(hs) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_internal_error);
    const uint8_t *cert_types = nullptr;
    size_t cert_types_len = 0;
    const uint8_t *ca_names = nullptr;
    size_t ca_names_len = 0;
    // The request's fields point into conn->record: they are copied out
    // before a separate ServerHelloDone overwrites the record.
    uint8_t types_copy[255];
    // A result of 2 means the same record also holds the ServerHelloDone. A result of 1 means the
    // ServerHelloDone follows in a record of its own, received below.
    const int request = tls_record_get_handshake_certificate_request(conn->record, &cert_types, &cert_types_len,
                                                                     &ca_names, &ca_names_len);
    if (request != 1 && request != 2)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_unexpected_message);
    // types_copy holds 255 bytes, the largest count a one-byte TLS certificate-types length can
    // give.
    std::memcpy(types_copy, cert_types, cert_types_len);
    // The authority names are of varying length, so they go into a vector. An empty list places no
    // limit on the issuer.
    std::vector<uint8_t> names_copy(ca_names, ca_names + ca_names_len);
    if (request == 1) {
        if (recvOrUnexpected(hs) != 1 || tls_record_get_handshake_server_hello_done(conn->record) != 1)
            return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_unexpected_message);
        if (tlcpHandshakeHash(hs) != 1)
            return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_internal_error);
    }
    // When no client certificate is configured, a request is refused with internal_error rather
    // than answered with an empty Certificate.
    if (conn->client_certs_len == 0)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_internal_error);
    // The client certificate must be of a type the server listed.
    if (tls_cert_types_accepted(types_copy, cert_types_len, conn->client_certs, conn->client_certs_len) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_unsupported_certificate);
    // When the server named authorities, one of them must have issued the client's certificate;
    // with none named, any issuer passes.
    if (!names_copy.empty() && tls_authorities_issued_certificate(names_copy.data(), names_copy.size(),
                                                                  conn->client_certs, conn->client_certs_len) != 1)
        return TLCP_HANDSHAKE_FAIL(hs, TLS_alert_unsupported_certificate);
    return 1;
}
