/*
 * Builds a fresh SM2 PKI: four generated keys, a self-signed CA certificate and three leaf
 * certificates issued by that CA, with PEM kept beside DER for the CA and client certificates.
 * evp() lends each key's underlying EVP_PKEY to the OpenSSL-based issuing helpers, and any failure
 * to make a key or encrypt the client key throws.
 */
#include "tlcp_test_pki.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "crypto/sm2_key_info.h"
#include "x509_test_pki.h"

namespace tlcptest {

namespace {

// Borrowed, not owned: the pointer is valid only while the SM2_KEY holding it lives.
EVP_PKEY *evp(const SM2_KEY &key) { return static_cast<EVP_PKEY *>(key.pkey.get()); }

void generate(SM2_KEY *key) {
    if (sm2_key_generate(key) != 1)
        throw std::runtime_error("cannot generate an SM2 key");
}

}  // namespace

std::string TlcpPki::clientKeyPem(const char *password) const {
    std::string pem;
    if (sm2_private_key_info_encrypt_to_pem(&clientKey, password, &pem) != 1)
        throw std::runtime_error("cannot encrypt the client key");
    return pem;
}

std::unique_ptr<TlcpPki> makeTlcpPki(const std::string &caName) {
    auto pki = std::make_unique<TlcpPki>();
    for (SM2_KEY *key : {&pki->caKey, &pki->serverSignKey, &pki->serverEncKey, &pki->clientKey})
        generate(key);
    crypto_test::CertProfile ca;
    ca.subject = caName;
    ca.ca = true;
    // Self-signed: the CA key is both the subject key and the signer.
    pki->caCert = crypto_test::issue_cert(ca, evp(pki->caKey), evp(pki->caKey));
    pki->caPem = crypto_test::cert_pem(pki->caCert);

    // One profile serves all three leaves; only the subject changes between issues.
    crypto_test::CertProfile leaf;
    leaf.issuer = caName;
    leaf.subject = "localhost sign";
    pki->serverSignCert = crypto_test::issue_cert(leaf, evp(pki->serverSignKey), evp(pki->caKey));
    leaf.subject = "localhost enc";
    pki->serverEncCert = crypto_test::issue_cert(leaf, evp(pki->serverEncKey), evp(pki->caKey));
    leaf.subject = "TLCP test client";
    pki->clientCert = crypto_test::issue_cert(leaf, evp(pki->clientKey), evp(pki->caKey));
    pki->clientCertPem = crypto_test::cert_pem(pki->clientCert);
    return pki;
}

}  // namespace tlcptest
