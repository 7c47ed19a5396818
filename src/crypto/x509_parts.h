// One certificate as both views this library needs: OpenSSL's parsed object
// (names, validity, extensions) and the raw DER pieces that the signature
// covers and carries.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <span>

namespace gmcrypto::detail {

struct X509Free {
    void operator()(X509 *x) const noexcept { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct ParsedCert {
    X509Ptr x509;
    std::span<const uint8_t> tbs;                 // tbsCertificate, whole element
    std::span<const uint8_t> tbs_signature_alg;   // its signature field, value only
    std::span<const uint8_t> issuer;              // issuer Name, whole element
    std::span<const uint8_t> signature_alg;       // signatureAlgorithm, value only
    std::span<const uint8_t> signature;           // signatureValue bits, DER signature
    std::span<const uint8_t> subject_public_key;  // SubjectPublicKeyInfo, whole element
};

// Parses exactly one certificate spanning all of `der` (which must outlive
// the result). False on anything else.
bool parse_cert(std::span<const uint8_t> der, ParsedCert *cert);

}  // namespace gmcrypto::detail
