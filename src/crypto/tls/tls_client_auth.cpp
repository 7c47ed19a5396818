// What a client checks of a CertificateRequest against its own
// certificate list before it answers with that list.
#include "crypto/tls/tls_handshake.h"

#include "crypto/tls/tls_error.h"
#include "crypto/tls/tls_wire.h"

#include <cstring>

using gmtls::detail::WireReader;

// Only the first certificate is parsed, and only to check that its subject public key loads as an
// SM2 key. If that entry does not parse or holds another kind of key, the call fails before any
// type is looked at. The loaded key is not compared with anything.
int tls_cert_types_accepted(const uint8_t *types, size_t types_len, const uint8_t *certs, size_t certslen) {
    const uint8_t *cert = nullptr;
    size_t certlen = 0;
    SM2_KEY key;
    if (types == nullptr || types_len == 0 || x509_certs_get_cert_by_index(certs, certslen, 0, &cert, &certlen) != 1 ||
        x509_cert_get_subject_public_key(cert, certlen, &key) != 1) {
        tls_error_print();
        return -1;
    }
    // One ecdsa_sign entry anywhere in the list is enough, and every other type is ignored. A list
    // without it runs to the end and fails.
    for (size_t i = 0; i < types_len; ++i) {
        if (types[i] == TLS_cert_type_ecdsa_sign)
            return 1;
    }
    tls_error_print();
    return -1;
}

int tls_authorities_issued_certificate(const uint8_t *ca_names, size_t ca_names_len, const uint8_t *certs,
                                       size_t certslen) {
    size_t count = 0;
    if (ca_names == nullptr || ca_names_len == 0 || x509_certs_get_count(certs, certslen, &count) != 1) {
        tls_error_print();
        return -1;
    }
    // Every certificate of the list is tried, not just the first, so a request that names the
    // issuer of a later certificate in the chain also matches.
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *cert = nullptr;
        size_t certlen = 0;
        const uint8_t *issuer = nullptr;
        size_t issuer_len = 0;
        if (x509_certs_get_cert_by_index(certs, certslen, static_cast<int>(i), &cert, &certlen) != 1 ||
            x509_cert_get_issuer(cert, certlen, &issuer, &issuer_len) != 1) {
            tls_error_print();
            return -1;
        }
        // The reader is rebuilt for each certificate, so the CA list is scanned from its start
        // each time. A malformed name entry fails the whole call unless a name before it has
        // already matched.
        WireReader names(ca_names, ca_names_len);
        while (names.left() > 0) {
            const uint8_t *name = nullptr;
            size_t name_len = 0;
            if (!names.vec(2, &name, &name_len)) {
                tls_error_print();
                return -1;
            }
            // This is an exact byte comparison, length first. Two names that are equal but encoded
            // differently do not match.
            if (name_len == issuer_len && std::memcmp(name, issuer, issuer_len) == 0)
                return 1;
        }
    }
    tls_error_print();
    return -1;
}
