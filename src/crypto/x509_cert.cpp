// Certificates and certificate lists: reading from PEM, walking the list,
// and the subject's public key.
#include "crypto/x509.h"

#include "crypto/pem.h"
#include "crypto/sm2_key_info.h"

#include "der.h"
#include "x509_parts.h"

#include <openssl/err.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

using namespace gmcrypto::detail;

namespace gmcrypto::detail {

bool parse_cert(std::span<const uint8_t> der, ParsedCert *cert) {
    // d2i_X509 takes its length as a long, so larger spans are refused before the cast below; an
    // empty span can never be a certificate.
    if (der.empty() || der.size() > LONG_MAX)
        return false;
    // OpenSSL's parser checks the whole structure...
    const unsigned char *p = der.data();
    X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    // The end-pointer test rejects trailing bytes after the first certificate. Clearing the
    // OpenSSL error queue keeps this failure from appearing in a later, unrelated error check.
    if (!x509 || p != der.data() + der.size()) {
        ERR_clear_error();
        return false;
    }
    // ...and the pieces the signature needs are taken from the bytes as
    // they are, not as OpenSSL would encode them again.
    std::span<const uint8_t> rest = der;
    std::span<const uint8_t> body;
    std::span<const uint8_t> bits;
    // Certificate is SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue }; tbs is kept
    // with its tag and length because the signature hashes the whole element. The rest.empty()
    // test insists on exactly one outer element.
    if (!der_read_tlv(&rest, der_tag_sequence, &body) || !rest.empty() ||
        !der_read_whole_tlv(&body, der_tag_sequence, &cert->tbs) ||
        !der_read_tlv(&body, der_tag_sequence, &cert->signature_alg) ||
        !der_read_tlv(&body, der_tag_bit_string, &bits) || !body.empty()) {
        return false;
    }
    // The first BIT STRING byte counts unused bits; anything but 0 means the signature is not a
    // whole number of bytes.
    if (bits.empty() || bits[0] != 0)
        return false;  // a signature is whole bytes
    cert->signature = bits.subspan(1);

    std::span<const uint8_t> tbs = cert->tbs;
    std::span<const uint8_t> fields;
    std::span<const uint8_t> skipped;
    bool has_version = false;
    // Walks the TBSCertificate fields in order: an optional [0] version, the serial, the inner
    // algorithm, issuer, validity, subject and SubjectPublicKeyInfo. Anything after the key, such
    // as the extensions, is left unread.
    if (!der_read_tlv(&tbs, der_tag_sequence, &fields) ||
        !der_read_optional_tlv(&fields, der_tag_explicit(0), &skipped, &has_version) ||
        !der_read_tlv(&fields, der_tag_integer, &skipped) ||
        !der_read_tlv(&fields, der_tag_sequence, &cert->tbs_signature_alg) ||
        !der_read_whole_tlv(&fields, der_tag_sequence, &cert->issuer) ||
        !der_read_tlv(&fields, der_tag_sequence, &skipped) ||  // validity
        !der_read_tlv(&fields, der_tag_sequence, &skipped) ||  // subject
        !der_read_whole_tlv(&fields, der_tag_sequence, &cert->subject_public_key)) {
        return false;
    }
    // The parsed object is stored only on success, but on failure some span fields may already
    // have been filled.
    cert->x509 = std::move(x509);
    return true;
}

}  // namespace gmcrypto::detail

namespace {

constexpr char pem_certificate[] = "CERTIFICATE";

// Appends every certificate block of the text (at most `limit` of them,
// 0 for all) to the buffer. The result as for x509_certs_from_pem.
int read_cert_blocks(uint8_t *out, size_t *outlen, size_t maxlen, std::string_view pem, size_t limit) {
    if (out == nullptr || outlen == nullptr)
        return -1;
    size_t pos = 0;
    size_t used = 0;
    size_t count = 0;
    std::vector<uint8_t> der;
    // A limit of 0 reads every block; x509_cert_from_pem passes 1, so later blocks are never
    // looked at, even malformed ones.
    while (limit == 0 || count < limit) {
        // pem_read_next advances pos past the block it returns and reuses `der`; a result of 0
        // ends the loop.
        const int ret = pem_read_next(pem, pem_certificate, &pos, &der);
        if (ret == 0)
            break;
        ParsedCert cert;
        // used never exceeds maxlen, so maxlen - used cannot wrap; with maxlen 2048, used 1500 and
        // a 600-byte certificate, 600 > 548 gives -1. On -1, earlier certificates are already
        // copied but *outlen is not set.
        if (ret != 1 || !parse_cert(der, &cert) || der.size() > maxlen - used)
            return -1;
        std::memcpy(out + used, der.data(), der.size());
        used += der.size();
        ++count;
    }
    *outlen = used;
    // With no block found, *outlen is 0 and the result is 0.
    return count == 0 ? 0 : 1;
}

}  // namespace

int x509_cert_from_pem(uint8_t *cert, size_t *certlen, size_t maxlen, std::string_view pem) {
    return read_cert_blocks(cert, certlen, maxlen, pem, 1);
}

int x509_cert_from_pem(uint8_t *cert, size_t *certlen, size_t maxlen, FILE *fp) {
    // Any failure to read the stream becomes -1 before the text is parsed.
    std::string text;
    if (pem_read_stream(fp, &text) != 1)
        return -1;
    return x509_cert_from_pem(cert, certlen, maxlen, std::string_view(text));
}

int x509_certs_from_pem(uint8_t *certs, size_t *certslen, size_t maxlen, std::string_view pem) {
    return read_cert_blocks(certs, certslen, maxlen, pem, 0);
}

int x509_certs_from_pem(uint8_t *certs, size_t *certslen, size_t maxlen, FILE *fp) {
    std::string text;
    if (pem_read_stream(fp, &text) != 1)
        return -1;
    return x509_certs_from_pem(certs, certslen, maxlen, std::string_view(text));
}

int x509_certs_get_count(const uint8_t *certs, size_t certslen, size_t *count) {
    // A null list with zero length is accepted and counts 0. Only the outer SEQUENCE framing of
    // each element is checked, not whether it parses as a certificate.
    if ((certs == nullptr && certslen != 0) || count == nullptr)
        return -1;
    std::span<const uint8_t> rest(certs, certslen);
    size_t n = 0;
    while (!rest.empty()) {
        std::span<const uint8_t> cert;
        if (!der_read_tlv(&rest, der_tag_sequence, &cert))
            return -1;
        ++n;
    }
    *count = n;
    return 1;
}

int x509_certs_get_cert_by_index(const uint8_t *certs, size_t certslen, int index, const uint8_t **cert,
                                 size_t *certlen) {
    if ((certs == nullptr && certslen != 0) || index < 0 || cert == nullptr || certlen == nullptr)
        return -1;
    std::span<const uint8_t> rest(certs, certslen);
    std::span<const uint8_t> element;
    // The loop reads index + 1 elements, so element ends on the requested one; an index past the
    // end gives -1. The cost grows linearly with index.
    for (int i = 0; i <= index; ++i) {
        if (!der_read_whole_tlv(&rest, der_tag_sequence, &element))
            return -1;
    }
    *cert = element.data();
    *certlen = element.size();
    return 1;
}

int x509_cert_get_subject_public_key(const uint8_t *cert, size_t certlen, SM2_KEY *public_key) {
    if (cert == nullptr || public_key == nullptr)
        return -1;
    ParsedCert parsed;
    if (!parse_cert(std::span<const uint8_t>(cert, certlen), &parsed))
        return -1;
    // The result is whatever sm2_public_key_info_from_der returns for the whole
    // SubjectPublicKeyInfo element.
    return sm2_public_key_info_from_der(public_key, parsed.subject_public_key);
}

int x509_cert_get_issuer(const uint8_t *cert, size_t certlen, const uint8_t **name, size_t *namelen) {
    if (cert == nullptr || name == nullptr || namelen == nullptr)
        return -1;
    ParsedCert parsed;
    if (!parse_cert(std::span<const uint8_t>(cert, certlen), &parsed))
        return -1;
    *name = parsed.issuer.data();
    *namelen = parsed.issuer.size();
    return 1;
}
