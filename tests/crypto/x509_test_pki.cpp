/*
 * Builds SM2 and P-256 keys and DER certificates with OpenSSL alone, for the certificate tests.
 * issue_cert assembles a version 3 certificate from a CertProfile, gives subject and issuer the
 * same two-attribute name shape so that an issuer name matches its CA's subject byte for byte, and
 * signs it SM2-with-SM3 under the profile's signer identity. cert_pem turns that DER into PEM
 * text, and public_point extracts the raw coordinates that the code under test is expected to
 * report.
 */
#include "x509_test_pki.h"

#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <stdexcept>

namespace crypto_test {

namespace {

X509_NAME *name_of(const std::string &cn) {
    X509_NAME *name = X509_NAME_new();
    // O=Test and then CN, with length -1 (strlen) and position -1 (append), so names with equal
    // CNs encode identically.
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn.c_str()), -1, -1,
                               0);
    return name;
}

void add_extension(X509 *x, X509_EXTENSION *ext) {
    // X509_add_ext stores its own copy, so the passed extension is freed here after a successful
    // add.
    if (ext == nullptr || X509_add_ext(x, ext, -1) != 1)
        throw std::runtime_error("cannot add extension");
    X509_EXTENSION_free(ext);
}

}  // namespace

EvpKey make_sm2_key() { return EvpKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")); }

EvpKey make_p256_key() { return EvpKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

SM2_POINT public_point(EVP_PKEY *key) {
    uint8_t encoded[65];
    size_t len = 0;
    SM2_POINT point{};
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, encoded, sizeof encoded, &len) != 1 ||
        len != 65) {
        throw std::runtime_error("no public point");
    }
    // The encoded public key is 0x04 followed by x and y, 65 bytes for a 256-bit curve, so x is at
    // bytes 1 to 32 and y at 33 to 64.
    std::memcpy(point.x, encoded + 1, 32);
    std::memcpy(point.y, encoded + 33, 32);
    return point;
}

std::vector<uint8_t> issue_cert(const CertProfile &profile, EVP_PKEY *subject_key, EVP_PKEY *issuer_key) {
    // Counts up across every call in the process, so certificates get serials 1, 2, 3 and so on.
    static long serial = 1;
    std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
    X509_NAME *subject = name_of(profile.subject);
    X509_NAME *issuer = name_of(profile.issuer.empty() ? profile.subject : profile.issuer);
    // The version field is zero-based, so 2 means version 3, which extensions require.
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial++);
    // Days become seconds from now: -1 gives a notBefore of now minus 86400 seconds.
    X509_gmtime_adj(X509_getm_notBefore(x.get()), static_cast<long>(profile.not_before_days) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), static_cast<long>(profile.not_after_days) * 86400);
    X509_set_subject_name(x.get(), subject);
    X509_set_issuer_name(x.get(), issuer);
    // The setters keep their own copies of the names, so the local ones are freed.
    X509_NAME_free(subject);
    X509_NAME_free(issuer);
    X509_set_pubkey(x.get(), subject_key);
    if (profile.ca)
        add_extension(x.get(), X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE"));
    if (profile.unknown_critical_extension) {
        // A critical extension (third argument 1) whose body is a DER NULL (05 00).
        ASN1_OBJECT *oid = OBJ_txt2obj("1.3.6.1.4.1.55555.1", 1);
        ASN1_OCTET_STRING *value = ASN1_OCTET_STRING_new();
        const unsigned char body[] = {0x05, 0x00};
        ASN1_OCTET_STRING_set(value, body, sizeof body);
        add_extension(x.get(), X509_EXTENSION_create_by_OBJ(nullptr, oid, 1, value));
        ASN1_OBJECT_free(oid);
        ASN1_OCTET_STRING_free(value);
    }

    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = nullptr;  // owned by md
    const bool signed_ok =
        EVP_DigestSignInit_ex(md, &pctx, "SM3", nullptr, nullptr, issuer_key, nullptr) == 1 &&
        EVP_PKEY_CTX_set1_id(pctx, profile.signer_id.data(), static_cast<int>(profile.signer_id.size())) == 1 &&
        X509_sign_ctx(x.get(), md) > 0;
    EVP_MD_CTX_free(md);
    if (!signed_ok)
        throw std::runtime_error("cannot sign certificate");
    unsigned char *der = nullptr;
    // With der null, i2d_X509 allocates the output buffer, which is freed after the copy.
    const int len = i2d_X509(x.get(), &der);
    if (len <= 0)
        throw std::runtime_error("cannot encode certificate");
    std::vector<uint8_t> out(der, der + len);
    OPENSSL_free(der);
    return out;
}

std::string cert_pem(const std::vector<uint8_t> &der) {
    const unsigned char *p = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> x(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!x || !bio || PEM_write_bio_X509(bio.get(), x.get()) != 1)
        throw std::runtime_error("cannot write PEM");
    char *data = nullptr;
    // The data belongs to the memory BIO, so it is copied into the string before the BIO is freed.
    const long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(len));
}

}  // namespace crypto_test
