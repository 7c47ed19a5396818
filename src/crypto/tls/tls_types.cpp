/*
 * Checks whether an integer taken from the wire is one of the protocol, record, handshake,
 * alert-level, alert or certificate-type numbers declared in tls_types.h, and whether a cipher
 * suite appears in a caller's list. Each check returns 1 or 0 as an int, in the C style of the
 * header. Number sets with gaps are searched linearly in a static table through `listed`, while
 * the contiguous record range and the two alert levels are plain comparisons. The functions share
 * no state and may be called in any order.
 */
#include "crypto/tls/tls_types.h"

#include <algorithm>
#include <iterator>

namespace {

// N is deduced from the array itself, so an entry added to any table below needs no separate
// count.
template <size_t N>
int listed(const int (&list)[N], int value) {
    return std::find(std::begin(list), std::end(list), value) != std::end(list) ? 1 : 0;
}

}  // namespace

int tls_protocol_known(int protocol) {
    // TLCP's 0x0101 sits far from the 0x0300..0x0304 run, so a table is used rather than a range;
    // for example 0x0305 gives 0.
    static const int known[] = {TLS_protocol_tlcp,  TLS_protocol_ssl3,  TLS_protocol_tls1,
                                TLS_protocol_tls11, TLS_protocol_tls12, TLS_protocol_tls13};
    return listed(known, protocol);
}

int tls_record_type_known(int type) {
    // Record types 20..23 are contiguous, so a range test is enough: 19 and 24 both give 0, and 22
    // gives 1.
    return type >= TLS_record_change_cipher_spec && type <= TLS_record_application_data ? 1 : 0;
}

int tls_handshake_type_known(int type) {
    // The handshake numbers have gaps (6, 7, 9, 10, 17..19 and 25..253 are absent), so a range
    // test would wrongly accept them; for example 9 gives 0 and 254 gives 1.
    static const int known[] = {
        TLS_handshake_hello_request,        TLS_handshake_client_hello,       TLS_handshake_server_hello,
        TLS_handshake_hello_verify_request, TLS_handshake_new_session_ticket, TLS_handshake_end_of_early_data,
        TLS_handshake_encrypted_extensions, TLS_handshake_certificate,        TLS_handshake_server_key_exchange,
        TLS_handshake_certificate_request,  TLS_handshake_server_hello_done,  TLS_handshake_certificate_verify,
        TLS_handshake_client_key_exchange,  TLS_handshake_finished,           TLS_handshake_certificate_url,
        TLS_handshake_certificate_status,   TLS_handshake_supplemental_data,  TLS_handshake_key_update,
        TLS_handshake_message_hash,
    };
    return listed(known, type);
}

int tls_alert_level_known(int level) {
    // Only the two levels are accepted, so 0 and 3 give 0.
    return level == TLS_alert_level_warning || level == TLS_alert_level_fatal ? 1 : 0;
}

int tls_alert_description_known(int description) {
    // Includes the GB/T 38636 numbers 200..205 alongside the RFC ones; values in the gaps, such as
    // 206 or 255, give 0.
    static const int known[] = {
        TLS_alert_close_notify,
        TLS_alert_unexpected_message,
        TLS_alert_bad_record_mac,
        TLS_alert_decryption_failed,
        TLS_alert_record_overflow,
        TLS_alert_decompression_failure,
        TLS_alert_handshake_failure,
        TLS_alert_no_certificate,
        TLS_alert_bad_certificate,
        TLS_alert_unsupported_certificate,
        TLS_alert_certificate_revoked,
        TLS_alert_certificate_expired,
        TLS_alert_certificate_unknown,
        TLS_alert_illegal_parameter,
        TLS_alert_unknown_ca,
        TLS_alert_access_denied,
        TLS_alert_decode_error,
        TLS_alert_decrypt_error,
        TLS_alert_export_restriction,
        TLS_alert_protocol_version,
        TLS_alert_insufficient_security,
        TLS_alert_internal_error,
        TLS_alert_user_canceled,
        TLS_alert_no_renegotiation,
        TLS_alert_unsupported_extension,
        TLS_alert_unsupported_site2site,
        TLS_alert_no_area,
        TLS_alert_unsupported_areatype,
        TLS_alert_bad_ibcparam,
        TLS_alert_unsupported_ibcparam,
        TLS_alert_identity_need,
    };
    return listed(known, description);
}

int tls_cert_type_known(int cert_type) {
    // Sparse values (1..6, 20, 64..66, 80) again need a table; for example 7 gives 0.
    static const int known[] = {
        TLS_cert_type_rsa_sign,         TLS_cert_type_dss_sign,         TLS_cert_type_rsa_fixed_dh,
        TLS_cert_type_dss_fixed_dh,     TLS_cert_type_rsa_ephemeral_dh, TLS_cert_type_dss_ephemeral_dh,
        TLS_cert_type_fortezza_dms,     TLS_cert_type_ecdsa_sign,       TLS_cert_type_rsa_fixed_ecdh,
        TLS_cert_type_ecdsa_fixed_ecdh, TLS_cert_type_ibc_params,
    };
    return listed(known, cert_type);
}

int tls_cipher_suite_in_list(int cipher, const int *list, size_t count) {
    // A null list gives 0 whatever count says; a non-null list must hold at least `count` ints,
    // and a count of 0 makes an empty range that also gives 0.
    if (list == nullptr)
        return 0;
    return std::find(list, list + count, cipher) != list + count ? 1 : 0;
}
