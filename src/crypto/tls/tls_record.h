// TLCP/TLS records: the 5-byte header, whole-record reading and writing on a
// blocking socket, joining a handshake message that spans records, and the
// small records (ChangeCipherSpec, alert).
//
// A record buffer is a header followed by its fragment. Functions that
// build records write at most TLS_MAX_RECORD_SIZE bytes and leave the
// version bytes alone: the caller sets them once (tls_record_set_protocol).
// Functions that read a record trust its header's length, so they must only
// be given records that tls_record_recv (or a builder) produced whole.
// All return 1 on success and -1 on failure (printing one diagnostic line)
// unless stated otherwise.
#pragma once

#include "crypto/tls/tls_types.h"

#include <cstddef>
#include <cstdint>

inline int tls_record_type(const uint8_t *record) { return record[0]; }
inline int tls_record_protocol(const uint8_t *record) { return (record[1] << 8) | record[2]; }
inline size_t tls_record_data_length(const uint8_t *record) { return (size_t{record[3]} << 8) | record[4]; }
inline const uint8_t *tls_record_data(const uint8_t *record) { return record + TLS_RECORD_HEADER_SIZE; }
inline uint8_t *tls_record_data(uint8_t *record) { return record + TLS_RECORD_HEADER_SIZE; }
inline size_t tls_record_length(const uint8_t *record) {
    return TLS_RECORD_HEADER_SIZE + tls_record_data_length(record);
}

int tls_record_set_type(uint8_t *record, int type);
int tls_record_set_protocol(uint8_t *record, int protocol);
// Fragment length, at most TLS_MAX_CIPHERTEXT_SIZE.
int tls_record_set_length(uint8_t *record, size_t length);
// Copies the fragment and sets the length.
int tls_record_set_data(uint8_t *record, const uint8_t *data, size_t datalen);

// Writes the whole record (recordlen must equal its header's length) to a
// blocking socket. A peer that has gone is a failure, never a signal.
int tls_record_send(const uint8_t *record, size_t recordlen, int sock);
// Reads one whole record into `record` (TLS_MAX_RECORD_SIZE bytes). The
// header must name a known type and protocol and a fragment of at most
// TLS_MAX_CIPHERTEXT_SIZE bytes. 1 read, 0 the peer closed before a new
// record began, -1 failure (including a record cut short).
int tls_record_recv(uint8_t *record, size_t *recordlen, int sock);
// As tls_record_recv; when the record is a handshake record whose first
// message is incomplete (fewer than 4 bytes, or fewer than its 24-bit length
// says), reads the following handshake records of the same protocol and
// appends their fragments until that message is whole. The result is one
// handshake record of at most TLS_MAX_HANDSHAKE_SIZE fragment bytes. Other
// record types come back as read.
int tls_record_recv_handshake(uint8_t *record, size_t *recordlen, int sock);

// Handshake message in a record: type (1), length (3), body.
int tls_record_set_handshake(uint8_t *record, size_t *recordlen, int type, const uint8_t *data, size_t datalen);
// A handshake record of a known protocol, a fragment of 4 to
// TLS_MAX_HANDSHAKE_SIZE bytes, a known handshake type. The body is all
// bytes after the 4-byte header to the end of the record, whatever the
// 24-bit length says (null when empty); message parsers decide what trailing
// bytes they allow.
int tls_record_get_handshake(const uint8_t *record, int *type, const uint8_t **data, size_t *datalen);

int tls_record_set_change_cipher_spec(uint8_t *record, size_t *recordlen);
// A ChangeCipherSpec record: exactly the one byte 1.
int tls_record_get_change_cipher_spec(const uint8_t *record);

int tls_record_set_alert(uint8_t *record, size_t *recordlen, int alert_level, int alert_description);
// An alert record: exactly two bytes, a known level and description.
int tls_record_get_alert(const uint8_t *record, int *alert_level, int *alert_description);
