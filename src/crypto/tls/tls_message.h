// Internal: the shared steps of the handshake message builders and parsers.
#pragma once

#include "crypto/tls/tls_record.h"
#include "crypto/tls/tls_wire.h"

namespace gmtls::detail {

// A writer over the body room of a handshake record.
inline WireWriter handshake_body_writer(uint8_t *record) {
    return WireWriter(record == nullptr ? nullptr : tls_record_data(record) + TLS_HANDSHAKE_HEADER_SIZE,
                      TLS_MAX_HANDSHAKE_SIZE - TLS_HANDSHAKE_HEADER_SIZE);
}

// Completes a record whose body `w` wrote in place.
inline int handshake_finish(uint8_t *record, size_t *recordlen, int type, const WireWriter &w) {
    if (!w.ok())
        return -1;
    return tls_record_set_handshake(record, recordlen, type, tls_record_data(record) + TLS_HANDSHAKE_HEADER_SIZE,
                                    w.len());
}

// A reader over the body of a handshake record of the given type.
inline bool handshake_body_reader(const uint8_t *record, int type, WireReader *r) {
    int got = 0;
    const uint8_t *body = nullptr;
    size_t len = 0;
    if (tls_record_get_handshake(record, &got, &body, &len) != 1 || got != type)
        return false;
    *r = WireReader(body, len);
    return true;
}

}  // namespace gmtls::detail
