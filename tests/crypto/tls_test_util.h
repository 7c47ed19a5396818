// Helpers for the TLS layer tests: byte strings, socket pairs, records.
#pragma once

#include "crypto/tls/tls_record.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace tls_test {

using Bytes = std::vector<uint8_t>;

inline Bytes pattern(size_t n, uint8_t seed = 0) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 13 + 5);
    return v;
}

// A record of the given type, version and fragment, exactly as long as its
// header says (so that a reader going past it trips the sanitizer).
inline Bytes make_record(int type, const Bytes &fragment, int protocol = TLS_protocol_tlcp) {
    Bytes r = {static_cast<uint8_t>(type), static_cast<uint8_t>(protocol >> 8), static_cast<uint8_t>(protocol),
               static_cast<uint8_t>(fragment.size() >> 8), static_cast<uint8_t>(fragment.size())};
    r.insert(r.end(), fragment.begin(), fragment.end());
    return r;
}

// The record's fragment cut (or kept) to n bytes, in a buffer of exactly
// the new length.
inline Bytes with_fragment_length(const uint8_t *record, size_t n) {
    Bytes fragment(tls_record_data(record), tls_record_data(record) + n);
    return make_record(tls_record_type(record), fragment, tls_record_protocol(record));
}

class SocketPair {
public:
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
    ~SocketPair() {
        close_a();
        close_b();
    }
    SocketPair(const SocketPair &) = delete;
    SocketPair &operator=(const SocketPair &) = delete;

    int a() const { return fds_[0]; }
    int b() const { return fds_[1]; }
    void close_a() { close_fd(0); }
    void close_b() { close_fd(1); }
    void write_b(const Bytes &bytes) {
        ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

private:
    void close_fd(int i) {
        if (fds_[i] >= 0)
            ::close(fds_[i]);
        fds_[i] = -1;
    }
    int fds_[2] = {-1, -1};
};

}  // namespace tls_test
