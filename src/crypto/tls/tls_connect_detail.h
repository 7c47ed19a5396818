// Internal: record exchange of a connection, with its direction's lock held.
#pragma once

#include "crypto/tls/tls_connect.h"

namespace gmtls::detail {

// Needs send_mutex. 1 sent, -1 failure.
int send_record_locked(TLS_CONNECT *conn, const uint8_t *record, size_t recordlen);
// Needs recv_mutex. 1 received, 0 the peer closed before a record, -1 a
// read or framing failure, -2 a protected record that did not decrypt.
int recv_record_locked(TLS_CONNECT *conn, uint8_t *record, size_t *recordlen);

}  // namespace gmtls::detail
