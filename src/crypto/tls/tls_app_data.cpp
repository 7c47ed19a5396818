// Application data, alerts and close_notify on an established connection.
#include "crypto/tls/tls_connect.h"

#include "crypto/tls/tls_connect_detail.h"
#include "crypto/tls/tls_error.h"
#include "crypto/tls/tls_record.h"

#include <openssl/crypto.h>

#include <cstring>

namespace {

// Values of conn->read_closed besides 0. With read_ended, after close_notify or end of stream,
// tls_recv returns 0. With read_failed, after an error, it returns -1.
constexpr int read_ended = 1;
constexpr int read_failed = 2;

// Needs send_mutex.
int send_alert_locked(TLS_CONNECT *conn, int level, int description) {
    // Once the write side is closed nothing more is sent, so each connection sends at most one
    // alert.
    if (conn->write_closed)
        return -1;
    uint8_t alert[TLS_RECORD_HEADER_SIZE + 2];
    size_t alertlen = 0;
    int ret = -1;
    if (tls_record_set_protocol(alert, conn->protocol) == 1 &&
        tls_record_set_alert(alert, &alertlen, level, description) == 1) {
        ret = gmtls::detail::send_record_locked(conn, alert, alertlen);
    }
    // The write side closes even if building or sending the alert failed.
    conn->write_closed = 1;
    return ret;
}

// Needs recv_mutex; takes send_mutex after it.
void fail_read(TLS_CONNECT *conn, int description) {
    conn->read_closed = read_failed;
    // Wiping the buffered record and clearing data keeps leftover plaintext from being handed out
    // by a later tls_recv.
    OPENSSL_cleanse(conn->recv_record, sizeof conn->recv_record);
    conn->data = nullptr;
    conn->datalen = 0;
    if (description >= 0) {
        // send_mutex is taken while recv_mutex is held, so any code that takes both must take them
        // in this order.
        const std::lock_guard<std::mutex> lock(conn->send_mutex);
        send_alert_locked(conn, TLS_alert_level_fatal, description);
    }
}

// Hands out what is left of the last record.
void deliver(TLS_CONNECT *conn, uint8_t *out, size_t outlen, size_t *recvlen) {
    // Copies as much as fits. For example, with 100 bytes left and outlen 30, it copies 30 and the
    // other 70 wait for the next call.
    const size_t n = conn->datalen < outlen ? conn->datalen : outlen;
    if (n != 0)
        std::memcpy(out, conn->data, n);
    conn->data += n;
    conn->datalen -= n;
    *recvlen = n;
}

}  // namespace

int tls_send_alert(TLS_CONNECT *conn, int alert_description) {
    if (conn == nullptr) {
        tls_error_print();
        return -1;
    }
    const std::lock_guard<std::mutex> lock(conn->send_mutex);
    if (send_alert_locked(conn, TLS_alert_level_fatal, alert_description) != 1) {
        tls_error_print();
        return -1;
    }
    return 1;
}

int tls_shutdown(TLS_CONNECT *conn) {
    if (conn == nullptr) {
        tls_error_print();
        return -1;
    }
    const std::lock_guard<std::mutex> lock(conn->send_mutex);
    // If the write side is already closed, this succeeds without sending, so calling it again does
    // no harm.
    if (conn->write_closed)
        return 1;
    if (send_alert_locked(conn, TLS_alert_level_warning, TLS_alert_close_notify) != 1) {
        tls_error_print();
        return -1;
    }
    return 1;
}

int tls_send(TLS_CONNECT *conn, const uint8_t *in, size_t inlen, size_t *sentlen) {
    if (conn == nullptr || in == nullptr || inlen == 0 || sentlen == nullptr) {
        tls_error_print();
        return -1;
    }
    *sentlen = 0;
    const std::lock_guard<std::mutex> lock(conn->send_mutex);
    if (!conn->write_protected || conn->write_closed ||
        tls_record_set_protocol(conn->send_record, conn->protocol) != 1 ||
        tls_record_set_type(conn->send_record, TLS_record_application_data) != 1) {
        tls_error_print();
        return -1;
    }
    int ret = 1;
    // Sends at most TLS_MAX_PLAINTEXT_SIZE bytes per record. sentlen counts only bytes in records
    // already sent, so after a failure it tells the caller how much went out.
    while (*sentlen < inlen) {
        const size_t left = inlen - *sentlen;
        const size_t n = left < TLS_MAX_PLAINTEXT_SIZE ? left : TLS_MAX_PLAINTEXT_SIZE;
        if (tls_record_set_data(conn->send_record, in + *sentlen, n) != 1 ||
            gmtls::detail::send_record_locked(conn, conn->send_record, tls_record_length(conn->send_record)) != 1) {
            tls_error_print();
            ret = -1;
            break;
        }
        *sentlen += n;
    }
    // The plaintext staged in send_record is wiped whether the sends succeeded or not.
    OPENSSL_cleanse(conn->send_record, sizeof conn->send_record);
    return ret;
}

int tls_recv(TLS_CONNECT *conn, uint8_t *out, size_t outlen, size_t *recvlen) {
    if (conn == nullptr || out == nullptr || outlen == 0 || recvlen == nullptr) {
        tls_error_print();
        return -1;
    }
    *recvlen = 0;
    const std::lock_guard<std::mutex> lock(conn->recv_mutex);
    // After close_notify or end of stream, every later call returns 0.
    if (conn->read_closed == read_ended)
        return 0;
    if (conn->read_closed != 0 || !conn->read_protected) {
        tls_error_print();
        return -1;
    }
    // Bytes left from the previous record are served first, without reading another record.
    if (conn->datalen > 0) {
        deliver(conn, out, outlen, recvlen);
        return 1;
    }
    size_t len = 0;
    const int ret = gmtls::detail::recv_record_locked(conn, conn->recv_record, &len);
    // A 0 from recv_record_locked is taken as the peer closing the stream.
    if (ret == 0) {
        conn->read_closed = read_ended;
        return 0;
    }
    if (ret < 0) {
        // A -2 from recv_record_locked is answered with bad_record_mac. Other failures close the
        // read side without sending an alert.
        fail_read(conn, ret == -2 ? TLS_alert_bad_record_mac : -1);
        tls_error_print();
        return -1;
    }
    if (tls_record_protocol(conn->recv_record) != conn->protocol) {
        fail_read(conn, TLS_alert_protocol_version);
        tls_error_print();
        return -1;
    }
    switch (tls_record_type(conn->recv_record)) {
    case TLS_record_application_data:
        // data points into recv_record and stays valid only until the next record is read.
        conn->data = tls_record_data(conn->recv_record);
        conn->datalen = tls_record_data_length(conn->recv_record);
        deliver(conn, out, outlen, recvlen);
        return 1;
    case TLS_record_alert: {
        int level = 0;
        int description = 0;
        if (tls_record_get_alert(conn->recv_record, &level, &description) != 1) {
            fail_read(conn, TLS_alert_decode_error);
            tls_error_print();
            return -1;
        }
        if (description == TLS_alert_close_notify) {
            conn->read_closed = read_ended;
            return 0;
        }
        // A warning alert other than close_notify is skipped: the call returns 1 with recvlen 0.
        if (level == TLS_alert_level_warning)
            return 1;
        fail_read(conn, -1);  // the peer's fatal alert is not answered
        tls_error_print();
        return -1;
    }
    default:
        fail_read(conn, TLS_alert_unexpected_message);
        tls_error_print();
        return -1;
    }
}
