// SM2 certificate signatures and the TLCP chain check.
#include "crypto/sm2_key_info.h"
#include "crypto/sm3.h"
#include "crypto/x509.h"

#include "asn1_oids.h"
#include "der.h"
#include "x509_parts.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <vector>

using namespace gmcrypto::detail;

namespace {

// signatureAlgorithm: sm2sign-with-sm3, without parameters or with NULL.
bool is_sm2_with_sm3(std::span<const uint8_t> alg) {
    if (!der_read_oid_equal(&alg, oid_sm2sign_with_sm3))
        return false;
    if (alg.empty())
        return true;
    std::span<const uint8_t> null_value;
    return der_read_tlv(&alg, der_tag_null, &null_value) && null_value.empty() && alg.empty();
}

bool signed_by(const ParsedCert &cert, const ParsedCert &ca, const char *id, size_t idlen) {
    if (X509_NAME_cmp(X509_get_issuer_name(cert.x509.get()), X509_get_subject_name(ca.x509.get())) != 0)
        return false;
    // The algorithm inside the signed part must be the one outside it.
    if (!is_sm2_with_sm3(cert.signature_alg) ||
        !std::equal(cert.signature_alg.begin(), cert.signature_alg.end(), cert.tbs_signature_alg.begin(),
                    cert.tbs_signature_alg.end())) {
        return false;
    }
    SM2_KEY ca_key;
    if (sm2_public_key_info_from_der(&ca_key, ca.subject_public_key) != 1)
        return false;
    uint8_t z[32];
    uint8_t dgst[32];
    SM3_CTX sm3;
    if (sm2_compute_z(z, &ca_key.public_key, id, idlen) != 1 || sm3_init(&sm3) != 1 ||
        sm3_update(&sm3, z, sizeof z) != 1 || sm3_update(&sm3, cert.tbs.data(), cert.tbs.size()) != 1 ||
        sm3_finish(&sm3, dgst) != 1) {
        return false;
    }
    return sm2_verify(&ca_key, dgst, cert.signature) == 1;
}

// Within its validity period now, and no extension that OpenSSL finds bad
// or critical and unknown.
bool usable_now(const ParsedCert &cert) {
    X509 *x = cert.x509.get();
    const uint32_t flags = X509_get_extension_flags(x);
    const bool ok = !(flags & (EXFLAG_INVALID | EXFLAG_CRITICAL)) &&
                    X509_cmp_current_time(X509_get0_notBefore(x)) < 0 &&
                    X509_cmp_current_time(X509_get0_notAfter(x)) > 0;
    ERR_clear_error();
    return ok;
}

bool parse_list(const uint8_t *certs, size_t certslen, std::vector<ParsedCert> *out) {
    size_t count = 0;
    if (certs == nullptr || x509_certs_get_count(certs, certslen, &count) != 1 || count == 0 || count > INT_MAX)
        return false;
    out->resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *cert = nullptr;
        size_t certlen = 0;
        if (x509_certs_get_cert_by_index(certs, certslen, static_cast<int>(i), &cert, &certlen) != 1 ||
            !parse_cert(std::span<const uint8_t>(cert, certlen), &(*out)[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

int x509_cert_verify_by_ca_cert(const uint8_t *cert, size_t certlen, const uint8_t *cacert, size_t cacertlen,
                                const char *signer_id, size_t signer_id_len) {
    if (cert == nullptr || cacert == nullptr || signer_id == nullptr || signer_id_len == 0 ||
        signer_id_len > SM2_MAX_ID_LENGTH) {
        return -1;
    }
    ParsedCert subject;
    ParsedCert issuer;
    if (!parse_cert(std::span<const uint8_t>(cert, certlen), &subject) ||
        !parse_cert(std::span<const uint8_t>(cacert, cacertlen), &issuer)) {
        return -1;
    }
    return signed_by(subject, issuer, signer_id, signer_id_len) ? 1 : -1;
}

int x509_certs_verify_tlcp(const uint8_t *certs, size_t certslen, const uint8_t *rootcerts, size_t rootcertslen,
                           int depth) {
    std::vector<ParsedCert> list;
    std::vector<ParsedCert> roots;
    if (depth < 1 || !parse_list(certs, certslen, &list) || list.size() < 2 ||
        !parse_list(rootcerts, rootcertslen, &roots)) {
        return -1;
    }
    const char *id = SM2_DEFAULT_ID;
    const size_t idlen = SM2_DEFAULT_ID_LENGTH;

    // level[i]: how many certificates lie above list[i] on its shortest
    // path to a trusted CA, that CA included; 0 while none is known. The
    // levels grow one at a time, so every pair is tried at most once and a
    // long list of look-alike CAs costs no more than its square.
    std::vector<int> level(list.size(), 0);
    std::vector<bool> usable(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        usable[i] = usable_now(list[i]);
    std::vector<bool> root_usable(roots.size());
    for (size_t r = 0; r < roots.size(); ++r)
        root_usable[r] = usable_now(roots[r]);

    for (size_t i = 0; i < list.size(); ++i) {
        for (size_t r = 0; r < roots.size() && usable[i] && level[i] == 0; ++r) {
            if (root_usable[r] && signed_by(list[i], roots[r], id, idlen))
                level[i] = 1;
        }
    }
    // Only the certificates after the two server certificates may issue.
    for (int step = 2; step <= depth && (level[0] == 0 || level[1] == 0); ++step) {
        bool grew = false;
        for (size_t i = 0; i < list.size(); ++i) {
            if (level[i] != 0 || !usable[i])
                continue;
            for (size_t j = 2; j < list.size() && level[i] == 0; ++j) {
                if (j != i && level[j] == step - 1 && X509_check_ca(list[j].x509.get()) != 0 &&
                    signed_by(list[i], list[j], id, idlen)) {
                    level[i] = step;
                    grew = true;
                }
            }
        }
        if (!grew)
            break;
    }
    ERR_clear_error();
    return level[0] != 0 && level[1] != 0 ? 1 : -1;
}
