// ClientHello and ServerHello.
#include "crypto/tls/tls_handshake.h"

#include "crypto/tls/tls_error.h"
#include "crypto/tls/tls_message.h"

using gmtls::detail::WireReader;

namespace {

// Each extension: type (2), data<0..2^16-1>, filling the block exactly.
bool extensions_well_formed(const uint8_t *exts, size_t exts_len) {
    // An empty block is well formed.
    WireReader r(exts, exts_len);
    while (r.left() > 0) {
        size_t type = 0;
        const uint8_t *data = nullptr;
        size_t len = 0;
        // Only the framing is checked: extension types, duplicates and contents are not. For
        // example, 00 0A 00 01 17 is one extension of type 10 with one data byte. 00 0A 00 02 17
        // fails because its data would run past the end.
        if (!r.u16(&type) || !r.vec(2, &data, &len))
            return false;
    }
    return true;
}

// The optional extensions block at the end of a hello.
bool read_extensions(WireReader *r, const uint8_t **exts, size_t *exts_len) {
    *exts = nullptr;
    *exts_len = 0;
    // No bytes after the compression methods means no block at all. exts stays null, which is
    // distinct from a block that is present but empty.
    if (r->left() == 0)
        return true;
    const uint8_t *block = nullptr;
    size_t len = 0;
    // The block must end the body; any byte after it fails, and only then is its content checked.
    if (!r->vec(2, &block, &len) || r->left() != 0 || !extensions_well_formed(block, len))
        return false;
    *exts = block;  // present, even when empty
    *exts_len = len;
    return true;
}

// These are the argument checks shared by both hello builders. A null session_id is allowed only
// with length 0. exts_len is capped at 0xFFFF so that it fits the block's 2-byte length.
bool hello_args_ok(int protocol, const uint8_t *random, const uint8_t *session_id, size_t session_id_len,
                   const uint8_t *exts, size_t exts_len) {
    return tls_protocol_known(protocol) == 1 && random != nullptr && session_id_len <= TLS_MAX_SESSION_ID_SIZE &&
           (session_id != nullptr || session_id_len == 0) && (exts != nullptr || exts_len == 0) &&
           (exts == nullptr || (exts_len <= 0xFFFF && extensions_well_formed(exts, exts_len)));
}

}  // namespace

int tls_record_set_handshake_client_hello(uint8_t *record, size_t *recordlen, int client_protocol,
                                          const uint8_t random[TLS_RANDOM_SIZE], const uint8_t *session_id,
                                          size_t session_id_len, const int *cipher_suites, size_t cipher_suites_count,
                                          const uint8_t *exts, size_t exts_len) {
    if (!hello_args_ok(client_protocol, random, session_id, session_id_len, exts, exts_len) ||
        cipher_suites == nullptr || cipher_suites_count == 0 || cipher_suites_count > TLS_MAX_CIPHER_SUITES_COUNT) {
        tls_error_print();
        return -1;
    }
    auto w = gmtls::detail::handshake_body_writer(record);
    w.u16(static_cast<size_t>(client_protocol));
    w.bytes(random, TLS_RANDOM_SIZE);
    w.vec(1, session_id, session_id_len);
    // The list length is written in bytes, two per suite: three suites give 6.
    w.u16(2 * cipher_suites_count);
    for (size_t i = 0; i < cipher_suites_count; ++i) {
        // The range is checked while writing. A suite out of range fails partway through, leaving
        // a partly written record and *recordlen unset.
        if (cipher_suites[i] < 0 || cipher_suites[i] > 0xFFFF) {
            tls_error_print();
            return -1;
        }
        w.u16(static_cast<size_t>(cipher_suites[i]));
    }
    // Only the null method is offered, as a one-entry vector with a 1-byte length.
    const uint8_t compression = TLS_compression_null;
    w.vec(1, &compression, 1);
    if (exts != nullptr)
        w.vec(2, exts, exts_len);
    if (gmtls::detail::handshake_finish(record, recordlen, TLS_handshake_client_hello, w) != 1) {
        tls_error_print();
        return -1;
    }
    return 1;
}

int tls_record_get_handshake_client_hello(const uint8_t *record, int *client_protocol, const uint8_t **random,
                                          const uint8_t **session_id, size_t *session_id_len,
                                          const uint8_t **cipher_suites, size_t *cipher_suites_len,
                                          const uint8_t **exts, size_t *exts_len) {
    // The reader starts empty. handshake_body_reader points it at the body only after checking the
    // record and its message type.
    WireReader r(nullptr, 0);
    if (client_protocol == nullptr || random == nullptr || session_id == nullptr || session_id_len == nullptr ||
        cipher_suites == nullptr || cipher_suites_len == nullptr || exts == nullptr || exts_len == nullptr ||
        !gmtls::detail::handshake_body_reader(record, TLS_handshake_client_hello, &r)) {
        tls_error_print();
        return -1;
    }
    size_t protocol = 0;
    const uint8_t *compressions = nullptr;
    size_t compressions_len = 0;
    // Fields are read in wire order, and each length is checked right after it is read. The suite
    // list must be even and at least 2 bytes: 4 bytes is two suites, while 3 bytes fails.
    if (!r.u16(&protocol) || !r.bytes(TLS_RANDOM_SIZE, random) || !r.vec(1, session_id, session_id_len) ||
        *session_id_len > TLS_MAX_SESSION_ID_SIZE || !r.vec(2, cipher_suites, cipher_suites_len) ||
        *cipher_suites_len < 2 || *cipher_suites_len % 2 != 0 || !r.vec(1, &compressions, &compressions_len) ||
        compressions_len == 0 || !read_extensions(&r, exts, exts_len)) {
        tls_error_print();
        return -1;
    }
    bool has_null = false;
    // Null may stand anywhere among the compression methods, and other methods alongside it are
    // allowed.
    for (size_t i = 0; i < compressions_len; ++i)
        has_null = has_null || compressions[i] == TLS_compression_null;
    // The version is judged only after the whole body has parsed, so a framing error is reported
    // first.
    if (!has_null || tls_protocol_known(static_cast<int>(protocol)) != 1) {
        tls_error_print();
        return -1;
    }
    // An empty session id comes back as a null pointer rather than a pointer into the record.
    if (*session_id_len == 0)
        *session_id = nullptr;
    *client_protocol = static_cast<int>(protocol);
    return 1;
}

int tls_record_set_handshake_server_hello(uint8_t *record, size_t *recordlen, int server_protocol,
                                          const uint8_t random[TLS_RANDOM_SIZE], const uint8_t *session_id,
                                          size_t session_id_len, int cipher_suite, const uint8_t *exts,
                                          size_t exts_len) {
    // The suite must fit the 2 bytes it is written in.
    if (!hello_args_ok(server_protocol, random, session_id, session_id_len, exts, exts_len) || cipher_suite < 0 ||
        cipher_suite > 0xFFFF) {
        tls_error_print();
        return -1;
    }
    auto w = gmtls::detail::handshake_body_writer(record);
    w.u16(static_cast<size_t>(server_protocol));
    w.bytes(random, TLS_RANDOM_SIZE);
    w.vec(1, session_id, session_id_len);
    w.u16(static_cast<size_t>(cipher_suite));
    // The ServerHello carries a single compression byte, not a vector as the ClientHello does.
    w.u8(TLS_compression_null);
    if (exts != nullptr)
        w.vec(2, exts, exts_len);
    if (gmtls::detail::handshake_finish(record, recordlen, TLS_handshake_server_hello, w) != 1) {
        tls_error_print();
        return -1;
    }
    return 1;
}

int tls_record_get_handshake_server_hello(const uint8_t *record, int *protocol, const uint8_t **random,
                                          const uint8_t **session_id, size_t *session_id_len, int *cipher_suite,
                                          const uint8_t **exts, size_t *exts_len) {
    WireReader r(nullptr, 0);
    if (protocol == nullptr || random == nullptr || session_id == nullptr || session_id_len == nullptr ||
        cipher_suite == nullptr || exts == nullptr || exts_len == nullptr ||
        !gmtls::detail::handshake_body_reader(record, TLS_handshake_server_hello, &r)) {
        tls_error_print();
        return -1;
    }
    size_t version = 0;
    size_t suite = 0;
    size_t compression = 0;
    // An unknown version fails only after the whole body, extensions included, has parsed.
    if (!r.u16(&version) || !r.bytes(TLS_RANDOM_SIZE, random) || !r.vec(1, session_id, session_id_len) ||
        *session_id_len > TLS_MAX_SESSION_ID_SIZE || !r.u16(&suite) || !r.u8(&compression) ||
        compression != TLS_compression_null || !read_extensions(&r, exts, exts_len) ||
        tls_protocol_known(static_cast<int>(version)) != 1) {
        tls_error_print();
        return -1;
    }
    if (*session_id_len == 0)
        *session_id = nullptr;
    *protocol = static_cast<int>(version);
    *cipher_suite = static_cast<int>(suite);
    return 1;
}
