/*
 * Writes and checks the five-byte record header and the small fixed-content records in a caller's
 * buffer. The setters validate before writing: type at byte 0, then version at bytes 1-2 and
 * fragment length at bytes 3-4, both big-endian. The builders set the type and fragment and report
 * the whole record length, leaving the version bytes to tls_record_set_protocol. The getters check
 * type, version and fragment length before reading any fragment byte, and every failure prints one
 * diagnostic and returns -1.
 */
#include "crypto/tls/tls_record.h"

#include "crypto/tls/tls_error.h"

#include <cstring>

int tls_record_set_type(uint8_t *record, int type) {
    if (record == nullptr || tls_record_type_known(type) != 1) {
        tls_error_print();
        return -1;
    }
    record[0] = static_cast<uint8_t>(type);
    return 1;
}

int tls_record_set_protocol(uint8_t *record, int protocol) {
    if (record == nullptr || tls_protocol_known(protocol) != 1) {
        tls_error_print();
        return -1;
    }
    // Big-endian: protocol 0x0101 is stored as 0x01, 0x01.
    record[1] = static_cast<uint8_t>(protocol >> 8);
    record[2] = static_cast<uint8_t>(protocol);
    return 1;
}

int tls_record_set_length(uint8_t *record, size_t length) {
    if (record == nullptr || length > TLS_MAX_CIPHERTEXT_SIZE) {
        tls_error_print();
        return -1;
    }
    // Big-endian: length 300 is stored as 0x01 then 0x2C.
    record[3] = static_cast<uint8_t>(length >> 8);
    record[4] = static_cast<uint8_t>(length);
    return 1;
}

int tls_record_set_data(uint8_t *record, const uint8_t *data, size_t datalen) {
    // The length is checked and written before any byte is copied, so an oversized fragment leaves
    // the fragment area untouched.
    if (record == nullptr || (data == nullptr && datalen != 0) || tls_record_set_length(record, datalen) != 1) {
        tls_error_print();
        return -1;
    }
    // memmove, not memcpy, because data may lie inside this record's own fragment, such as a body
    // that was built in place.
    if (datalen != 0)
        std::memmove(tls_record_data(record), data, datalen);
    return 1;
}

int tls_record_set_change_cipher_spec(uint8_t *record, size_t *recordlen) {
    // The single byte 1 is exactly what tls_record_get_change_cipher_spec requires.
    static const uint8_t one = 1;
    if (recordlen == nullptr || tls_record_set_type(record, TLS_record_change_cipher_spec) != 1 ||
        tls_record_set_data(record, &one, 1) != 1) {
        tls_error_print();
        return -1;
    }
    *recordlen = tls_record_length(record);
    return 1;
}

int tls_record_get_change_cipher_spec(const uint8_t *record) {
    if (record == nullptr || tls_record_type(record) != TLS_record_change_cipher_spec ||
        tls_protocol_known(tls_record_protocol(record)) != 1 || tls_record_data_length(record) != 1 ||
        tls_record_data(record)[0] != 1) {
        tls_error_print();
        return -1;
    }
    return 1;
}

int tls_record_set_alert(uint8_t *record, size_t *recordlen, int alert_level, int alert_description) {
    if (recordlen == nullptr || tls_alert_level_known(alert_level) != 1 ||
        tls_alert_description_known(alert_description) != 1) {
        tls_error_print();
        return -1;
    }
    // Both values passed the known-value checks before they are narrowed to single bytes.
    const uint8_t body[2] = {static_cast<uint8_t>(alert_level), static_cast<uint8_t>(alert_description)};
    if (tls_record_set_type(record, TLS_record_alert) != 1 || tls_record_set_data(record, body, 2) != 1) {
        tls_error_print();
        return -1;
    }
    *recordlen = tls_record_length(record);
    return 1;
}

int tls_record_get_alert(const uint8_t *record, int *alert_level, int *alert_description) {
    if (record == nullptr || alert_level == nullptr || alert_description == nullptr ||
        tls_record_type(record) != TLS_record_alert || tls_protocol_known(tls_record_protocol(record)) != 1 ||
        tls_record_data_length(record) != 2) {
        tls_error_print();
        return -1;
    }
    const uint8_t *body = tls_record_data(record);
    // The body bytes are checked before either output is written, so the outputs keep their old
    // values on failure.
    if (tls_alert_level_known(body[0]) != 1 || tls_alert_description_known(body[1]) != 1) {
        tls_error_print();
        return -1;
    }
    *alert_level = body[0];
    *alert_description = body[1];
    return 1;
}

int tls_record_set_handshake(uint8_t *record, size_t *recordlen, int type, const uint8_t *data, size_t datalen) {
    if (record == nullptr || recordlen == nullptr || tls_handshake_type_known(type) != 1 ||
        (data == nullptr && datalen != 0) || datalen > TLS_MAX_HANDSHAKE_SIZE - TLS_HANDSHAKE_HEADER_SIZE) {
        tls_error_print();
        return -1;
    }
    uint8_t *p = tls_record_data(record);
    p[0] = static_cast<uint8_t>(type);
    // 24-bit big-endian length: datalen 300 gives 0x00, 0x01, 0x2C.
    p[1] = static_cast<uint8_t>(datalen >> 16);
    p[2] = static_cast<uint8_t>(datalen >> 8);
    p[3] = static_cast<uint8_t>(datalen);
    // The body may already sit at p + 4, as handshake_finish passes it, and memmove allows the
    // overlap.
    if (datalen != 0)
        std::memmove(p + TLS_HANDSHAKE_HEADER_SIZE, data, datalen);
    // The type byte is written directly because TLS_record_handshake is always a known type.
    record[0] = TLS_record_handshake;
    if (tls_record_set_length(record, TLS_HANDSHAKE_HEADER_SIZE + datalen) != 1) {
        tls_error_print();
        return -1;
    }
    *recordlen = tls_record_length(record);
    return 1;
}

int tls_record_get_handshake(const uint8_t *record, int *type, const uint8_t **data, size_t *datalen) {
    if (record == nullptr || type == nullptr || data == nullptr || datalen == nullptr ||
        tls_protocol_known(tls_record_protocol(record)) != 1 || tls_record_type(record) != TLS_record_handshake) {
        tls_error_print();
        return -1;
    }
    const size_t fraglen = tls_record_data_length(record);
    // The fragment must at least hold the 4-byte message header; longer than
    // TLS_MAX_HANDSHAKE_SIZE is refused.
    if (fraglen < TLS_HANDSHAKE_HEADER_SIZE || fraglen > TLS_MAX_HANDSHAKE_SIZE) {
        tls_error_print();
        return -1;
    }
    const uint8_t *p = tls_record_data(record);
    if (tls_handshake_type_known(p[0]) != 1) {
        tls_error_print();
        return -1;
    }
    *type = p[0];
    // The 24-bit length (p[1..3]) is not used: the body runs to the end of
    // the record, and each message parser judges what follows its fields.
    *datalen = fraglen - TLS_HANDSHAKE_HEADER_SIZE;
    *data = *datalen == 0 ? nullptr : p + TLS_HANDSHAKE_HEADER_SIZE;
    return 1;
}
