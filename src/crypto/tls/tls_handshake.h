// Builders and parsers of the TLCP handshake messages, each one message in
// one record (see tls_record.h for the record rules). A builder writes the
// record type, length and fragment, keeping the version the caller set.
// A parser checks the record is a handshake record of a known protocol with
// the expected message type, reads every field within the record, and
// refuses bytes left over unless stated otherwise. Output pointers point
// into the record.
// All return 1 on success and -1 on failure (printing one diagnostic line)
// unless stated otherwise.
#pragma once

// Certificate lists (x509_certs_get_cert_by_index) come from the X.509 module.
#include "crypto/x509.h"

#include "crypto/tls/tls_types.h"

#include <cstddef>
#include <cstdint>

// ClientHello: client_version, random[32], session_id<0..32>,
// cipher_suites<2..2^16-2>, compression_methods = {null}, and the
// extensions block only when `exts` is given (exts: the encoded extensions,
// without the block's own 2-byte length).
int tls_record_set_handshake_client_hello(uint8_t *record, size_t *recordlen, int client_protocol,
                                          const uint8_t random[TLS_RANDOM_SIZE], const uint8_t *session_id,
                                          size_t session_id_len, const int *cipher_suites, size_t cipher_suites_count,
                                          const uint8_t *exts, size_t exts_len);
// cipher_suites: the raw list, 2 bytes per suite. The compression methods
// must include null. exts: null when the hello has no extensions block,
// else the block's content (possibly empty), each extension well formed.
int tls_record_get_handshake_client_hello(const uint8_t *record, int *client_protocol, const uint8_t **random,
                                          const uint8_t **session_id, size_t *session_id_len,
                                          const uint8_t **cipher_suites, size_t *cipher_suites_len,
                                          const uint8_t **exts, size_t *exts_len);

// ServerHello: server_version, random[32], session_id<0..32>, cipher_suite,
// compression_method = null, and the extensions block only when `exts` is
// given.
int tls_record_set_handshake_server_hello(uint8_t *record, size_t *recordlen, int server_protocol,
                                          const uint8_t random[TLS_RANDOM_SIZE], const uint8_t *session_id,
                                          size_t session_id_len, int cipher_suite, const uint8_t *exts,
                                          size_t exts_len);
// The compression method must be null. exts as for the ClientHello.
int tls_record_get_handshake_server_hello(const uint8_t *record, int *protocol, const uint8_t **random,
                                          const uint8_t **session_id, size_t *session_id_len, int *cipher_suite,
                                          const uint8_t **exts, size_t *exts_len);

// Certificate: certificate_list<0..2^24-1> of ASN.1Cert<1..2^24-1>.
// `certs` is a certificate list in the form this layer keeps: the DER
// certificates one after another.
int tls_record_set_handshake_certificate(uint8_t *record, size_t *recordlen, const uint8_t *certs, size_t certslen);
// Writes the list as DER certificates one after another into `certs`
// (capacity `maxlen`); each certificate must be one DER SEQUENCE filling
// its 3-byte length exactly.
int tls_record_get_handshake_certificate(const uint8_t *record, uint8_t *certs, size_t *certslen, size_t maxlen);

// ServerKeyExchange of ECC_SM4_CBC_SM3: the DER SM2 signature with a 2-byte
// length in front, nothing after it. The signature is over client_random ||
// server_random || the encryption certificate's length (3 bytes) || its DER.
int tlcp_record_set_handshake_server_key_exchange_pke(uint8_t *record, size_t *recordlen, const uint8_t *sig,
                                                      size_t siglen);
// sig: 1 to TLS_MAX_SIGNATURE_SIZE bytes.
int tlcp_record_get_handshake_server_key_exchange_pke(const uint8_t *record, const uint8_t **sig, size_t *siglen);

// CertificateRequest: certificate_types<1..2^8-1>,
// certificate_authorities<0..2^16-1>. ca_names is the encoded list (each
// name with its 2-byte length), without the list's own length.
int tls_record_set_handshake_certificate_request(uint8_t *record, size_t *recordlen, const uint8_t *cert_types,
                                                 size_t cert_types_len, const uint8_t *ca_names, size_t ca_names_len);
// 1, or 2 when the bytes after the CA names begin with a ServerHelloDone
// (type 14), which then counts as received: a server may send both messages
// in one record. Any other trailing byte fails. Every certificate type must
// be known, the type list not empty, each CA name 1 or more bytes with its
// 2-byte length, the names filling their list exactly.
int tls_record_get_handshake_certificate_request(const uint8_t *record, const uint8_t **cert_types,
                                                 size_t *cert_types_len, const uint8_t **ca_names,
                                                 size_t *ca_names_len);

int tls_record_set_handshake_server_hello_done(uint8_t *record, size_t *recordlen);
// A ServerHelloDone with an empty body.
int tls_record_get_handshake_server_hello_done(const uint8_t *record);

// ClientKeyExchange of ECC_SM4_CBC_SM3: the SM2 ciphertext DER of the
// pre-master secret with a 2-byte length in front.
int tls_record_set_handshake_client_key_exchange_pke(uint8_t *record, size_t *recordlen, const uint8_t *enced_pms,
                                                     size_t enced_pms_len);
int tls_record_get_handshake_client_key_exchange_pke(const uint8_t *record, const uint8_t **enced_pms,
                                                     size_t *enced_pms_len);

// CertificateVerify: the body is taken as given, 1 to 128 bytes; in TLCP it
// is the DER signature with a 2-byte length in front, which the caller has
// already put there (sm2SignFinishUkey's output is exactly that).
int tls_record_set_handshake_certificate_verify(uint8_t *record, size_t *recordlen, const uint8_t *sig, size_t siglen);
// Reads the TLCP body: the 2-byte length and the DER signature (1 to
// TLS_MAX_SIGNATURE_SIZE bytes) filling the body exactly; sig is the DER.
int tls_record_get_handshake_certificate_verify(const uint8_t *record, const uint8_t **sig, size_t *siglen);

// Finished: verify_data, exactly TLS_VERIFY_DATA_SIZE bytes.
int tls_record_set_handshake_finished(uint8_t *record, size_t *recordlen, const uint8_t *verify_data,
                                      size_t verify_data_len);
int tls_record_get_handshake_finished(const uint8_t *record, const uint8_t **verify_data, size_t *verify_data_len);

// Checks of a CertificateRequest against the client's own certificate list
// (DER certificates one after another, the signing certificate first).
// 1 when the first certificate carries an SM2 key and the listed types
// include ecdsa_sign, the type under which TLCP asks for an SM2 signing
// certificate; -1 otherwise (also for an empty type or certificate list).
int tls_cert_types_accepted(const uint8_t *cert_types, size_t cert_types_len, const uint8_t *certs, size_t certslen);
// 1 when one of the CA names (each with its 2-byte length, as the request
// lists them) is the issuer Name of a certificate of the list; -1 otherwise
// (also for an empty name list or a list that does not parse).
int tls_authorities_issued_certificate(const uint8_t *ca_names, size_t ca_names_len, const uint8_t *certs,
                                       size_t certslen);
