// X.509 certificates with SM2 keys, with GmSSL's names: certificates and
// certificate lists read from PEM, the subject's SM2 public key, the SM2
// signature of an issuer, and the TLCP server chain check.
//
// A certificate list is GmSSL's form: the DER certificates one after the
// other in one buffer. Certificates are parsed with OpenSSL; signatures are
// checked here, as SM2 over SM3(Z || tbsCertificate).
#pragma once

#include "crypto/sm2.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

// Reads the first "CERTIFICATE" block of the text into cert (room for
// maxlen bytes). 1 read, 0 the text holds no certificate (*certlen = 0),
// -1 a bad block, a body that is not one whole certificate, or no room.
int x509_cert_from_pem(uint8_t *cert, size_t *certlen, size_t maxlen, std::string_view pem);
int x509_cert_from_pem(uint8_t *cert, size_t *certlen, size_t maxlen, FILE *fp);
// Reads every "CERTIFICATE" block of the text, in order, into a list
// (room for maxlen bytes; text between blocks is ignored). 1 at least one
// read, 0 none in the text (*certslen = 0), -1 as above for any block.
int x509_certs_from_pem(uint8_t *certs, size_t *certslen, size_t maxlen, std::string_view pem);
// The stream versions read what is left of it, at most PEM_MAX_TEXT_SIZE
// bytes, and then behave as the text versions.
int x509_certs_from_pem(uint8_t *certs, size_t *certslen, size_t maxlen, FILE *fp);

// Number of certificates in a list; -1 when the list is not a sequence of
// whole DER elements.
int x509_certs_get_count(const uint8_t *certs, size_t certslen, size_t *count);
// Points *cert into the list at certificate `index` (0 the first).
int x509_certs_get_cert_by_index(const uint8_t *certs, size_t certslen, int index, const uint8_t **cert,
                                 size_t *certlen);

// Points *name at the issuer Name inside cert (the whole DER element, as a
// TLS CertificateRequest lists CA names).
int x509_cert_get_issuer(const uint8_t *cert, size_t certlen, const uint8_t **name, size_t *namelen);

// The subject's public key, which must be an SM2 point on the curve.
int x509_cert_get_subject_public_key(const uint8_t *cert, size_t certlen, SM2_KEY *public_key);

// 1 when cacert's subject is cert's issuer and cacert's SM2 key signed
// cert with SM2-with-SM3 under the signer identity; -1 otherwise. Neither
// the validity period nor the CA's rights are looked at here.
int x509_cert_verify_by_ca_cert(const uint8_t *cert, size_t certlen, const uint8_t *cacert, size_t cacertlen,
                                const char *signer_id, size_t signer_id_len);

// The TLCP chain check of a server's (or client's) certificate list: the
// first certificate (signing) and the second (encryption) must each chain
// to a CA certificate of rootcerts, through CA certificates from the rest
// of the list when needed, with at most `depth` certificates above each
// of the two (the trusted CA included; depth 1: signed by a trusted CA
// directly). Signatures use the default SM2 identity "1234567812345678";
// every certificate on a path must be within its validity period, the
// intermediate ones must be CA certificates, and no certificate may carry
// an unknown critical extension. 1 when both chain, -1 otherwise.
int x509_certs_verify_tlcp(const uint8_t *certs, size_t certslen, const uint8_t *rootcerts, size_t rootcertslen,
                           int depth);
