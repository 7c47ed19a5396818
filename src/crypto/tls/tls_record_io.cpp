// Whole records over a blocking socket.
#include "crypto/tls/tls_record.h"

#include "crypto/tls/tls_error.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

namespace {

// 1 all sent, -1 failure. MSG_NOSIGNAL: a peer that has gone is an
// ordinary failed write.
int send_all(int sock, const uint8_t *buf, size_t len) {
    // send may take fewer bytes than asked, so the loop advances past what was sent and retries a
    // call interrupted by a signal (EINTR).
    while (len > 0) {
        const ssize_t n = ::send(sock, buf, len, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return 1;
}

// 1 all read, 0 end of stream before the first byte, -1 failure or end of
// stream part way.
int recv_all(int sock, uint8_t *buf, size_t len) {
    size_t got = 0;
    while (got < len) {
        // Each read lands after the bytes already received, so short reads add up to len.
        const ssize_t n = ::recv(sock, buf + got, len - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // End of stream is a clean close (0) only before the first byte; after that it means a
        // cut-short read (-1).
        if (n == 0)
            return got == 0 ? 0 : -1;
        got += static_cast<size_t>(n);
    }
    return 1;
}

// True when the fragment holds a full 4-byte header and at least the bytes its 24-bit length
// declares for the first message: a 1004-byte fragment declaring 5000 is not whole.
bool handshake_message_whole(const uint8_t *record) {
    const size_t fraglen = tls_record_data_length(record);
    if (fraglen < TLS_HANDSHAKE_HEADER_SIZE)
        return false;
    const uint8_t *p = tls_record_data(record);
    const size_t msglen = (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
    return msglen <= fraglen - TLS_HANDSHAKE_HEADER_SIZE;
}

}  // namespace

int tls_record_send(const uint8_t *record, size_t recordlen, int sock) {
    // The header is checked against recordlen and the known types and protocols, so a badly built
    // record is never put on the wire.
    if (record == nullptr || sock < 0 || recordlen < TLS_RECORD_HEADER_SIZE || recordlen != tls_record_length(record) ||
        tls_record_data_length(record) > TLS_MAX_CIPHERTEXT_SIZE ||
        tls_record_type_known(tls_record_type(record)) != 1 || tls_protocol_known(tls_record_protocol(record)) != 1) {
        tls_error_print();
        return -1;
    }
    if (send_all(sock, record, recordlen) != 1) {
        tls_error_print();
        return -1;
    }
    return 1;
}

int tls_record_recv(uint8_t *record, size_t *recordlen, int sock) {
    if (record == nullptr || recordlen == nullptr || sock < 0) {
        tls_error_print();
        return -1;
    }
    *recordlen = 0;
    // *recordlen is already 0, so every early return leaves it 0; reading the header alone first
    // lets its length be checked before the fragment is read into the buffer.
    const int head = recv_all(sock, record, TLS_RECORD_HEADER_SIZE);
    if (head == 0)
        return 0;
    if (head != 1 || tls_record_type_known(tls_record_type(record)) != 1 ||
        tls_protocol_known(tls_record_protocol(record)) != 1 ||
        tls_record_data_length(record) > TLS_MAX_CIPHERTEXT_SIZE) {
        tls_error_print();
        return -1;
    }
    // The fragment length was bounded above, so this read stays within TLS_MAX_CIPHERTEXT_SIZE
    // bytes after the header.
    if (recv_all(sock, tls_record_data(record), tls_record_data_length(record)) != 1) {
        tls_error_print();
        return -1;
    }
    *recordlen = tls_record_length(record);
    return 1;
}

int tls_record_recv_handshake(uint8_t *record, size_t *recordlen, int sock) {
    const int ret = tls_record_recv(record, recordlen, sock);
    // Failures, a clean close and non-handshake records return unchanged, as tls_record_recv gave
    // them.
    if (ret != 1 || tls_record_type(record) != TLS_record_handshake)
        return ret;
    // Each continuation record is read here and then appended to the first record's fragment.
    uint8_t next[TLS_MAX_RECORD_SIZE];
    int result = 1;
    while (result == 1 && !handshake_message_whole(record)) {
        const size_t have = tls_record_data_length(record);
        size_t nextlen = 0;
        // Empty fragments are refused: each record read must bring the
        // message closer to whole.
        if (have > TLS_MAX_HANDSHAKE_SIZE || tls_record_recv(next, &nextlen, sock) != 1 ||
            tls_record_type(next) != TLS_record_handshake || tls_record_protocol(next) != tls_record_protocol(record) ||
            tls_record_data_length(next) == 0 || tls_record_data_length(next) > TLS_MAX_HANDSHAKE_SIZE - have) {
            tls_error_print();
            result = -1;
            break;
        }
        // New bytes go right after those already held; the checks above keep the total within
        // TLS_MAX_HANDSHAKE_SIZE.
        std::memcpy(tls_record_data(record) + have, tls_record_data(next), tls_record_data_length(next));
        tls_record_set_length(record, have + tls_record_data_length(next));
    }
    // The continuation buffer is zeroed whether or not the join succeeded.
    std::memset(next, 0, sizeof next);
    *recordlen = result == 1 ? tls_record_length(record) : 0;
    return result;
}
