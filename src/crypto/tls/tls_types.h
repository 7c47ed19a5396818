// TLCP (GB/T 38636, protocol 0x0101) and TLS 1.2 (RFC 5246) numbers and
// sizes, with GmSSL's names.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    TLS_protocol_tlcp = 0x0101,
    TLS_protocol_ssl3 = 0x0300,
    TLS_protocol_tls1 = 0x0301,
    TLS_protocol_tls11 = 0x0302,
    TLS_protocol_tls12 = 0x0303,
    TLS_protocol_tls13 = 0x0304,
};

enum {
    TLS_cipher_ecc_sm4_cbc_sm3 = 0xE013,
};

enum {
    TLS_record_change_cipher_spec = 20,
    TLS_record_alert = 21,
    TLS_record_handshake = 22,
    TLS_record_application_data = 23,
};

enum {
    TLS_handshake_hello_request = 0,
    TLS_handshake_client_hello = 1,
    TLS_handshake_server_hello = 2,
    TLS_handshake_hello_verify_request = 3,
    TLS_handshake_new_session_ticket = 4,
    TLS_handshake_end_of_early_data = 5,
    TLS_handshake_encrypted_extensions = 8,
    TLS_handshake_certificate = 11,
    TLS_handshake_server_key_exchange = 12,
    TLS_handshake_certificate_request = 13,
    TLS_handshake_server_hello_done = 14,
    TLS_handshake_certificate_verify = 15,
    TLS_handshake_client_key_exchange = 16,
    TLS_handshake_finished = 20,
    TLS_handshake_certificate_url = 21,
    TLS_handshake_certificate_status = 22,
    TLS_handshake_supplemental_data = 23,
    TLS_handshake_key_update = 24,
    TLS_handshake_message_hash = 254,
};

enum {
    TLS_alert_level_warning = 1,
    TLS_alert_level_fatal = 2,
};

enum {
    TLS_alert_close_notify = 0,
    TLS_alert_unexpected_message = 10,
    TLS_alert_bad_record_mac = 20,
    TLS_alert_decryption_failed = 21,
    TLS_alert_record_overflow = 22,
    TLS_alert_decompression_failure = 30,
    TLS_alert_handshake_failure = 40,
    TLS_alert_no_certificate = 41,
    TLS_alert_bad_certificate = 42,
    TLS_alert_unsupported_certificate = 43,
    TLS_alert_certificate_revoked = 44,
    TLS_alert_certificate_expired = 45,
    TLS_alert_certificate_unknown = 46,
    TLS_alert_illegal_parameter = 47,
    TLS_alert_unknown_ca = 48,
    TLS_alert_access_denied = 49,
    TLS_alert_decode_error = 50,
    TLS_alert_decrypt_error = 51,
    TLS_alert_export_restriction = 60,
    TLS_alert_protocol_version = 70,
    TLS_alert_insufficient_security = 71,
    TLS_alert_internal_error = 80,
    TLS_alert_user_canceled = 90,
    TLS_alert_no_renegotiation = 100,
    TLS_alert_unsupported_extension = 110,
    // GB/T 38636 additions.
    TLS_alert_unsupported_site2site = 200,
    TLS_alert_no_area = 201,
    TLS_alert_unsupported_areatype = 202,
    TLS_alert_bad_ibcparam = 203,
    TLS_alert_unsupported_ibcparam = 204,
    TLS_alert_identity_need = 205,
};

// ClientCertificateType of a CertificateRequest.
enum {
    TLS_cert_type_rsa_sign = 1,
    TLS_cert_type_dss_sign = 2,
    TLS_cert_type_rsa_fixed_dh = 3,
    TLS_cert_type_dss_fixed_dh = 4,
    TLS_cert_type_rsa_ephemeral_dh = 5,
    TLS_cert_type_dss_ephemeral_dh = 6,
    TLS_cert_type_fortezza_dms = 20,
    TLS_cert_type_ecdsa_sign = 64,
    TLS_cert_type_rsa_fixed_ecdh = 65,
    TLS_cert_type_ecdsa_fixed_ecdh = 66,
    TLS_cert_type_ibc_params = 80,
};

enum { TLS_compression_null = 0 };

#define TLS_RECORD_HEADER_SIZE 5
#define TLS_HANDSHAKE_HEADER_SIZE 4
#define TLS_MAX_PLAINTEXT_SIZE 16384
#define TLS_MAX_CIPHERTEXT_SIZE (TLS_MAX_PLAINTEXT_SIZE + 2048)
#define TLS_MAX_RECORD_SIZE (TLS_RECORD_HEADER_SIZE + TLS_MAX_CIPHERTEXT_SIZE)
// A handshake message, header included, always fits one plaintext record
// once its fragments are joined.
#define TLS_MAX_HANDSHAKE_SIZE TLS_MAX_PLAINTEXT_SIZE

#define TLS_RANDOM_SIZE 32
#define TLS_MAX_SESSION_ID_SIZE 32
#define TLS_MAX_CIPHER_SUITES_COUNT 64
#define TLS_PRE_MASTER_SECRET_SIZE 48
#define TLS_MASTER_SECRET_SIZE 48
#define TLS_VERIFY_DATA_SIZE 12
#define TLS_SEQ_NUM_SIZE 8
#define TLS_CBC_IV_SIZE 16
#define TLS_MAC_SIZE 32
#define TLS_MAX_SIGNATURE_SIZE 72

// ECC_SM4_CBC_SM3 key block: client_write_MAC_key(32) server_write_MAC_key(32)
// client_write_key(16) server_write_key(16) client_write_IV(16)
// server_write_IV(16). The IVs are derived as GB/T 38636 lays the block out,
// but records carry their own explicit IV, so they are never used.
#define TLCP_MAC_KEY_SIZE 32
#define TLCP_ENC_KEY_SIZE 16
#define TLCP_IV_SIZE 16
#define TLCP_KEY_BLOCK_SIZE (2 * (TLCP_MAC_KEY_SIZE + TLCP_ENC_KEY_SIZE + TLCP_IV_SIZE))

// Room for a server's certificate list (DER certificates one after another):
// anything a single Certificate message can carry.
#define TLS_MAX_SERVER_CERTIFICATES_SIZE TLS_MAX_HANDSHAKE_SIZE
// Room for the client's own certificate list and for the CA list.
#define TLS_MAX_CERTIFICATES_SIZE 2048

// 1 when the number names something this layer knows, 0 otherwise.
int tls_protocol_known(int protocol);
int tls_record_type_known(int type);
int tls_handshake_type_known(int type);
int tls_alert_level_known(int level);
int tls_alert_description_known(int description);
int tls_cert_type_known(int cert_type);
// 1 when `cipher` is one of the `count` suites of `list`, 0 otherwise.
int tls_cipher_suite_in_list(int cipher, const int *list, size_t count);
