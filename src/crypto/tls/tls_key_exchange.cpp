// ServerKeyExchange, ServerHelloDone, ClientKeyExchange, CertificateVerify
// and Finished.
#include "crypto/tls/tls_handshake.h"

#include "crypto/tls/tls_error.h"
#include "crypto/tls/tls_message.h"

using gmtls::detail::WireReader;

namespace {

// This caps the CertificateVerify body, which is taken as given. The parser instead bounds the
// inner DER signature by TLS_MAX_SIGNATURE_SIZE.
constexpr size_t max_certificate_verify_body = 128;

// A body that is one vector with a 2-byte length and nothing else.
int set_vec16_body(uint8_t *record, size_t *recordlen, int type, const uint8_t *data, size_t len) {
    // Each vector body here must hold at least one byte. No diagnostic is printed here; the public
    // wrapper prints it.
    if (data == nullptr || len == 0) {
        return -1;
    }
    auto w = gmtls::detail::handshake_body_writer(record);
    // The public callers bound len beforehand so that it fits the 2-byte length.
    w.vec(2, data, len);
    return gmtls::detail::handshake_finish(record, recordlen, type, w);
}

int get_vec16_body(const uint8_t *record, int type, const uint8_t **data, size_t *len, size_t maxlen) {
    WireReader r(nullptr, 0);
    if (data == nullptr || len == nullptr || !gmtls::detail::handshake_body_reader(record, type, &r))
        return -1;
    const uint8_t *v = nullptr;
    size_t n = 0;
    // The body must be exactly one vector. For example, 00 03 a b c passes with n = 3, while one
    // extra byte after it, n = 0 or n above maxlen fails.
    if (!r.vec(2, &v, &n) || r.left() != 0 || n == 0 || n > maxlen)
        return -1;
    *data = v;
    *len = n;
    return 1;
}

}  // namespace

int tlcp_record_set_handshake_server_key_exchange_pke(uint8_t *record, size_t *recordlen, const uint8_t *sig,
                                                      size_t siglen) {
    // siglen is bounded by the same limit the parser uses, so every signature accepted here parses
    // back.
    if (siglen > TLS_MAX_SIGNATURE_SIZE ||
        set_vec16_body(record, recordlen, TLS_handshake_server_key_exchange, sig, siglen) != 1) {
        tls_error_print();
        return -1;
    }
    return 1;
}

int tlcp_record_get_handshake_server_key_exchange_pke(const uint8_t *record, const uint8_t **sig, size_t *siglen) {
    if (get_vec16_body(record, TLS_handshake_server_key_exchange, sig, siglen, TLS_MAX_SIGNATURE_SIZE) != 1) {
        tls_error_print();
        return -1;
    }
    return 1;
}

int tls_record_set_handshake_server_hello_done(uint8_t *record, size_t *recordlen) {
    // A null body with length 0 gives a ServerHelloDone with an empty body.
    if (tls_record_set_handshake(record, recordlen, TLS_handshake_server_hello_done, nullptr, 0) != 1) {
        tls_error_print();
        return -1;
    }
    return 1;
}

int tls_record_get_handshake_server_hello_done(const uint8_t *record) {
    WireReader r(nullptr, 0);
    // Any byte in the body makes it fail.
    if (!gmtls::detail::handshake_body_reader(record, TLS_handshake_server_hello_done, &r) || r.left() != 0) {
        tls_error_print();
        return -1;
    }
    return 1;
}

int tls_record_set_handshake_client_key_exchange_pke(uint8_t *record, size_t *recordlen, const uint8_t *enced_pms,
                                                     size_t enced_pms_len) {
    // 0xFFFF is the most a 2-byte length holds. The parser uses the same bound, so anything built
    // here parses back.
    if (enced_pms_len > 0xFFFF ||
        set_vec16_body(record, recordlen, TLS_handshake_client_key_exchange, enced_pms, enced_pms_len) != 1) {
        tls_error_print();
        return -1;
    }
    return 1;
}

int tls_record_get_handshake_client_key_exchange_pke(const uint8_t *record, const uint8_t **enced_pms,
                                                     size_t *enced_pms_len) {
    if (get_vec16_body(record, TLS_handshake_client_key_exchange, enced_pms, enced_pms_len, 0xFFFF) != 1) {
        tls_error_print();
        return -1;
    }
    return 1;
}

int tls_record_set_handshake_certificate_verify(uint8_t *record, size_t *recordlen, const uint8_t *sig, size_t siglen) {
    // The body is written without a wrapper: the caller supplies the 2-byte length. The parser
    // reads it as a 2-byte vector, so a body lacking that prefix builds but does not parse back.
    if (sig == nullptr || siglen == 0 || siglen > max_certificate_verify_body ||
        tls_record_set_handshake(record, recordlen, TLS_handshake_certificate_verify, sig, siglen) != 1) {
        tls_error_print();
        return -1;
    }
    return 1;
}

int tls_record_get_handshake_certificate_verify(const uint8_t *record, const uint8_t **sig, size_t *siglen) {
    if (get_vec16_body(record, TLS_handshake_certificate_verify, sig, siglen, TLS_MAX_SIGNATURE_SIZE) != 1) {
        tls_error_print();
        return -1;
    }
    return 1;
}

int tls_record_set_handshake_finished(uint8_t *record, size_t *recordlen, const uint8_t *verify_data,
                                      size_t verify_data_len) {
    if (verify_data == nullptr || verify_data_len != TLS_VERIFY_DATA_SIZE ||
        tls_record_set_handshake(record, recordlen, TLS_handshake_finished, verify_data, verify_data_len) != 1) {
        tls_error_print();
        return -1;
    }
    return 1;
}

int tls_record_get_handshake_finished(const uint8_t *record, const uint8_t **verify_data, size_t *verify_data_len) {
    int type = 0;
    const uint8_t *body = nullptr;
    size_t len = 0;
    // Finished is read through tls_record_get_handshake, and the message type and exact
    // verify_data length are checked here instead of by handshake_body_reader.
    if (verify_data == nullptr || verify_data_len == nullptr ||
        tls_record_get_handshake(record, &type, &body, &len) != 1 || type != TLS_handshake_finished ||
        len != TLS_VERIFY_DATA_SIZE) {
        tls_error_print();
        return -1;
    }
    *verify_data = body;
    *verify_data_len = len;
    return 1;
}
