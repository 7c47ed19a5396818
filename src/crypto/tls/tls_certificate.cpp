// Certificate and CertificateRequest, and walking a certificate list.
#include "crypto/tls/tls_handshake.h"

#include "crypto/der.h"
#include "crypto/tls/tls_error.h"
#include "crypto/tls/tls_message.h"

#include <cstring>
#include <span>

using gmtls::detail::WireReader;

namespace {

// DER tag of a SEQUENCE.
constexpr uint8_t der_sequence = 0x30;

// Takes the next DER SEQUENCE of a certificate list.
bool next_cert(std::span<const uint8_t> *list, std::span<const uint8_t> *cert) {
    const std::span<const uint8_t> before = *list;
    std::span<const uint8_t> value;
    if (!gmcrypto::detail::der_read_tlv(list, der_sequence, &value))
        return false;
    *cert = before.first(before.size() - list->size());
    return true;
}

}  // namespace

int tls_record_set_handshake_certificate(uint8_t *record, size_t *recordlen, const uint8_t *certs, size_t certslen) {
    if (certs == nullptr && certslen != 0) {
        tls_error_print();
        return -1;
    }
    auto w = gmtls::detail::handshake_body_writer(record);
    // The list length is known only once every certificate is measured.
    size_t total = 0;
    std::span<const uint8_t> list(certs, certslen);
    std::span<const uint8_t> cert;
    while (!list.empty()) {
        if (!next_cert(&list, &cert)) {
            tls_error_print();
            return -1;
        }
        total += 3 + cert.size();
    }
    w.u24(total);
    list = std::span<const uint8_t>(certs, certslen);
    // This pass reads the same bytes the first pass accepted, writing each certificate behind a
    // 3-byte length.
    while (!list.empty() && next_cert(&list, &cert))
        w.vec(3, cert.data(), cert.size());
    if (gmtls::detail::handshake_finish(record, recordlen, TLS_handshake_certificate, w) != 1) {
        tls_error_print();
        return -1;
    }
    return 1;
}

int tls_record_get_handshake_certificate(const uint8_t *record, uint8_t *certs, size_t *certslen, size_t maxlen) {
    WireReader r(nullptr, 0);
    if (certs == nullptr || certslen == nullptr ||
        !gmtls::detail::handshake_body_reader(record, TLS_handshake_certificate, &r)) {
        tls_error_print();
        return -1;
    }
    const uint8_t *list = nullptr;
    size_t listlen = 0;
    // The certificate list must fill the body exactly.
    if (!r.vec(3, &list, &listlen) || r.left() != 0) {
        tls_error_print();
        return -1;
    }
    WireReader items(list, listlen);
    size_t out = 0;
    while (items.left() > 0) {
        const uint8_t *der = nullptr;
        size_t derlen = 0;
        std::span<const uint8_t> one;
        if (!items.vec(3, &der, &derlen)) {
            tls_error_print();
            return -1;
        }
        std::span<const uint8_t> rest(der, derlen);
        // Each entry must hold exactly one nonempty DER SEQUENCE and fit in the room left. out
        // grows only by lengths checked here, so it never exceeds maxlen.
        if (derlen == 0 || !next_cert(&rest, &one) || !rest.empty() || derlen > maxlen - out) {
            tls_error_print();
            return -1;
        }
        // Certificates are written back to back without length prefixes, the form
        // tls_record_set_handshake_certificate takes.
        std::memcpy(certs + out, der, derlen);
        out += derlen;
    }
    *certslen = out;
    return 1;
}

int tls_record_set_handshake_certificate_request(uint8_t *record, size_t *recordlen, const uint8_t *cert_types,
                                                 size_t cert_types_len, const uint8_t *ca_names, size_t ca_names_len) {
    // The limits match the 1-byte and 2-byte length prefixes the two fields are written with.
    if (cert_types == nullptr || cert_types_len == 0 || cert_types_len > 0xFF ||
        (ca_names == nullptr && ca_names_len != 0) || ca_names_len > 0xFFFF) {
        tls_error_print();
        return -1;
    }
    auto w = gmtls::detail::handshake_body_writer(record);
    w.vec(1, cert_types, cert_types_len);
    w.vec(2, ca_names, ca_names_len);
    if (gmtls::detail::handshake_finish(record, recordlen, TLS_handshake_certificate_request, w) != 1) {
        tls_error_print();
        return -1;
    }
    return 1;
}

int tls_record_get_handshake_certificate_request(const uint8_t *record, const uint8_t **cert_types,
                                                 size_t *cert_types_len, const uint8_t **ca_names,
                                                 size_t *ca_names_len) {
    WireReader r(nullptr, 0);
    if (cert_types == nullptr || cert_types_len == nullptr || ca_names == nullptr || ca_names_len == nullptr ||
        !gmtls::detail::handshake_body_reader(record, TLS_handshake_certificate_request, &r)) {
        tls_error_print();
        return -1;
    }
    const uint8_t *types = nullptr;
    size_t types_len = 0;
    const uint8_t *names = nullptr;
    size_t names_len = 0;
    if (!r.vec(1, &types, &types_len) || !r.vec(2, &names, &names_len)) {
        tls_error_print();
        return -1;
    }
    // A ServerHelloDone may follow in the same record; it is then taken as
    // received, whatever comes after its type byte.
    int result = 1;
    if (r.left() > 0) {
        if (r.pos()[0] != TLS_handshake_server_hello_done) {
            tls_error_print();
            return -1;
        }
        // A return of 2 tells the caller that the ServerHelloDone was in this record too.
        result = 2;
    }
    // At least one certificate type is required, and every type must be a known one.
    if (types_len == 0) {
        tls_error_print();
        return -1;
    }
    for (size_t i = 0; i < types_len; ++i) {
        if (tls_cert_type_known(types[i]) != 1) {
            tls_error_print();
            return -1;
        }
    }
    WireReader list(names, names_len);
    // Each CA name must be a nonempty entry with a 2-byte length; the names themselves are not
    // parsed.
    while (list.left() > 0) {
        const uint8_t *name = nullptr;
        size_t name_len = 0;
        if (!list.vec(2, &name, &name_len) || name_len == 0) {
            tls_error_print();
            return -1;
        }
    }
    *cert_types = types;
    *cert_types_len = types_len;
    *ca_names = names_len == 0 ? nullptr : names;
    *ca_names_len = names_len;
    return result;
}
