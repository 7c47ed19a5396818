// Connection set-up, keys, record exchange with protection, clean-up.
#include "crypto/tls/tls_connect.h"

#include "crypto/tls/tls_cbc.h"
#include "crypto/tls/tls_connect_detail.h"
#include "crypto/tls/tls_error.h"
#include "crypto/tls/tls_record.h"

#include <fcntl.h>

#include <openssl/crypto.h>

// Destruction wipes every secret through tls_cleanup; the socket stays open because it is not
// owned.
TLS_CONNECT::~TLS_CONNECT() { tls_cleanup(this); }

namespace gmtls::detail {

int send_record_locked(TLS_CONNECT *conn, const uint8_t *record, size_t recordlen) {
    // Until ChangeCipherSpec has been sent, the record goes out exactly as the caller built it.
    if (!conn->write_protected)
        return tls_record_send(record, recordlen, conn->sock);
    // A client writes with the client_* keys and a server with the server_* keys.
    // recv_record_locked makes the mirror choice, so each side reads with the keys its peer wrote
    // with.
    const bool client = conn->is_client != 0;
    const SM3_HMAC_CTX *mac = client ? &conn->client_write_mac_ctx : &conn->server_write_mac_ctx;
    const SM4_KEY *key = client ? &conn->client_write_enc_key : &conn->server_write_enc_key;
    uint8_t *seq = client ? conn->client_seq_num : conn->server_seq_num;
    size_t enced_len = 0;
    // The sequence number advances only after a successful encryption. If either step fails,
    // nothing is sent.
    if (tls_record_encrypt(mac, key, seq, record, recordlen, conn->send_enced_record, &enced_len) != 1 ||
        tls_seq_num_incr(seq) != 1) {
        return -1;
    }
    // The protected form lives in send_enced_record, which is shared per connection; this is why
    // send_mutex must be held.
    return tls_record_send(conn->send_enced_record, enced_len, conn->sock);
}

int recv_record_locked(TLS_CONNECT *conn, uint8_t *record, size_t *recordlen) {
    // Unprotected reads go through the handshake receiver, which may join one message spread over
    // several records.
    if (!conn->read_protected)
        return tls_record_recv_handshake(record, recordlen, conn->sock);
    size_t enced_len = 0;
    const int ret = tls_record_recv(conn->recv_enced_record, &enced_len, conn->sock);
    // A 0 (the peer closed before a record) or -1 is passed back unchanged, so end of stream stays
    // distinguishable from failure.
    if (ret != 1)
        return ret;
    const bool client = conn->is_client != 0;
    const SM3_HMAC_CTX *mac = client ? &conn->server_write_mac_ctx : &conn->client_write_mac_ctx;
    const SM4_KEY *key = client ? &conn->server_write_enc_key : &conn->client_write_enc_key;
    uint8_t *seq = client ? conn->server_seq_num : conn->client_seq_num;
    if (tls_record_decrypt(mac, key, seq, conn->recv_enced_record, enced_len, record, recordlen) != 1 ||
        tls_seq_num_incr(seq) != 1) {
        // -2 keeps a record that arrived but failed its check apart from a read failure.
        return -2;
    }
    return 1;
}

}  // namespace gmtls::detail

int tls_set_socket(TLS_CONNECT *conn, int sock) {
    if (conn == nullptr || sock < 0) {
        tls_error_print();
        return -1;
    }
    // The flags are read first so that only O_NONBLOCK is cleared and every other status flag is
    // kept. A socket that is already blocking is not written to.
    const int flags = fcntl(sock, F_GETFL);
    if (flags < 0 || ((flags & O_NONBLOCK) != 0 && fcntl(sock, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
        tls_error_print();
        return -1;
    }
    conn->sock = sock;
    return 1;
}

int tls_connect_set_keys(TLS_CONNECT *conn) {
    if (conn == nullptr) {
        tls_error_print();
        return -1;
    }
    const uint8_t *kb = conn->key_block;
    // The key_block is laid out as client MAC key, server MAC key, client SM4 key, server SM4 key.
    // With M the MAC key size and E the SM4 key size, they start at offsets 0, M, 2M and 2M+E. Any
    // bytes after these are not read.
    const uint8_t *client_mac = kb;
    const uint8_t *server_mac = client_mac + TLCP_MAC_KEY_SIZE;
    const uint8_t *client_key = server_mac + TLCP_MAC_KEY_SIZE;
    const uint8_t *server_key = client_key + TLCP_ENC_KEY_SIZE;
    if (sm3_hmac_init(&conn->client_write_mac_ctx, client_mac, TLCP_MAC_KEY_SIZE) != 1 ||
        sm3_hmac_init(&conn->server_write_mac_ctx, server_mac, TLCP_MAC_KEY_SIZE) != 1 ||
        sm4_set_encrypt_key(&conn->client_write_enc_key, client_key) != 1 ||
        sm4_set_encrypt_key(&conn->server_write_enc_key, server_key) != 1) {
        tls_error_print();
        return -1;
    }
    // Both counters restart at zero for the new keys. Calling this again resets them even
    // mid-connection.
    OPENSSL_cleanse(conn->client_seq_num, TLS_SEQ_NUM_SIZE);
    OPENSSL_cleanse(conn->server_seq_num, TLS_SEQ_NUM_SIZE);
    return 1;
}

int tls_connect_send_record(TLS_CONNECT *conn, const uint8_t *record, size_t recordlen) {
    if (conn == nullptr || record == nullptr) {
        tls_error_print();
        return -1;
    }
    // Only the send lock is taken, so a thread receiving at the same time is not blocked.
    const std::lock_guard<std::mutex> lock(conn->send_mutex);
    // Once write_closed is set, every record passed here is refused.
    if (conn->write_closed || gmtls::detail::send_record_locked(conn, record, recordlen) != 1) {
        tls_error_print();
        return -1;
    }
    return 1;
}

int tls_connect_recv_record(TLS_CONNECT *conn, uint8_t *record, size_t *recordlen) {
    if (conn == nullptr || record == nullptr || recordlen == nullptr) {
        tls_error_print();
        return -1;
    }
    const std::lock_guard<std::mutex> lock(conn->recv_mutex);
    const int ret = gmtls::detail::recv_record_locked(conn, record, recordlen);
    // The -2 for a record that did not decrypt is folded into -1 here; a 0 for a closed peer
    // passes through.
    if (ret < 0) {
        tls_error_print();
        return -1;
    }
    return ret;
}

void tls_cleanup(TLS_CONNECT *conn) {
    if (conn == nullptr)
        return;
    // Fields return to the values the struct declares. Buffers are wiped with OPENSSL_cleanse, a
    // write the compiler may not remove as a dead store.
    conn->protocol = TLS_protocol_tlcp;
    conn->is_client = 1;
    OPENSSL_cleanse(conn->cipher_suites, sizeof conn->cipher_suites);
    conn->cipher_suites_cnt = 0;
    conn->sock = -1;
    OPENSSL_cleanse(conn->ca_certs, sizeof conn->ca_certs);
    conn->ca_certs_len = 0;
    OPENSSL_cleanse(conn->client_certs, sizeof conn->client_certs);
    conn->client_certs_len = 0;
    OPENSSL_cleanse(conn->sign_key.private_key, sizeof conn->sign_key.private_key);
    OPENSSL_cleanse(&conn->sign_key.public_key, sizeof conn->sign_key.public_key);
    conn->sign_key.has_private_key = false;
    conn->sign_key.pkey.reset();

    OPENSSL_cleanse(conn->record, sizeof conn->record);
    conn->recordlen = 0;
    OPENSSL_cleanse(conn->client_random, sizeof conn->client_random);
    OPENSSL_cleanse(conn->server_random, sizeof conn->server_random);
    OPENSSL_cleanse(conn->session_id, sizeof conn->session_id);
    conn->session_id_len = 0;
    conn->cipher_suite = 0;
    OPENSSL_cleanse(conn->server_certs, sizeof conn->server_certs);
    conn->server_certs_len = 0;
    OPENSSL_cleanse(conn->master_secret, sizeof conn->master_secret);
    OPENSSL_cleanse(conn->key_block, sizeof conn->key_block);

    // The MAC contexts release the object they hold instead of being wiped in place.
    conn->client_write_mac_ctx.mac.reset();
    conn->server_write_mac_ctx.mac.reset();
    sm4_key_clear(&conn->client_write_enc_key);
    sm4_key_clear(&conn->server_write_enc_key);
    OPENSSL_cleanse(conn->client_seq_num, sizeof conn->client_seq_num);
    OPENSSL_cleanse(conn->server_seq_num, sizeof conn->server_seq_num);
    conn->write_protected = 0;
    conn->read_protected = 0;

    conn->write_closed = 0;
    OPENSSL_cleanse(conn->send_record, sizeof conn->send_record);
    OPENSSL_cleanse(conn->send_enced_record, sizeof conn->send_enced_record);
    conn->read_closed = 0;
    OPENSSL_cleanse(conn->recv_enced_record, sizeof conn->recv_enced_record);
    OPENSSL_cleanse(conn->recv_record, sizeof conn->recv_record);
    // data pointed into recv_record, which has just been wiped, so any undelivered remainder is
    // dropped.
    conn->data = nullptr;
    conn->datalen = 0;
}
