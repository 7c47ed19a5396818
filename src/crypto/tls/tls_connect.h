// A TLCP connection over a connected blocking socket: what the handshake
// fills in, and application data once it is done.
//
// Threads: one thread may send (tls_send, tls_send_alert, tls_shutdown)
// while another receives (tls_recv). Each direction has its own keys,
// sequence number, buffers and lock; the receive side takes the send lock
// (after its own) only to send an alert. The handshake runs alone, before
// either direction is used, and may use the public fields directly.
// All return 1 on success and -1 on failure unless stated otherwise.
#pragma once

#include "crypto/sm2.h"
#include "crypto/sm3.h"
#include "crypto/sm4.h"
#include "crypto/tls/tls_types.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

struct TLS_CONNECT {
    TLS_CONNECT() = default;
    TLS_CONNECT(const TLS_CONNECT &) = delete;
    TLS_CONNECT &operator=(const TLS_CONNECT &) = delete;
    ~TLS_CONNECT();

    // Set up before the handshake.
    int protocol = TLS_protocol_tlcp;
    int is_client = 1;
    int cipher_suites[TLS_MAX_CIPHER_SUITES_COUNT]{};
    size_t cipher_suites_cnt = 0;
    int sock = -1;                                  // not owned: closing it is the caller's
    uint8_t ca_certs[TLS_MAX_CERTIFICATES_SIZE]{};  // DER certificates one after another
    size_t ca_certs_len = 0;
    uint8_t client_certs[TLS_MAX_CERTIFICATES_SIZE]{};
    size_t client_certs_len = 0;
    SM2_KEY sign_key;

    // The handshake's record buffer and what it learns.
    uint8_t record[TLS_MAX_RECORD_SIZE]{};
    size_t recordlen = 0;
    uint8_t client_random[TLS_RANDOM_SIZE]{};
    uint8_t server_random[TLS_RANDOM_SIZE]{};
    uint8_t session_id[TLS_MAX_SESSION_ID_SIZE]{};
    size_t session_id_len = 0;
    int cipher_suite = 0;
    uint8_t server_certs[TLS_MAX_SERVER_CERTIFICATES_SIZE]{};
    size_t server_certs_len = 0;
    uint8_t master_secret[TLS_MASTER_SECRET_SIZE]{};
    uint8_t key_block[TLCP_KEY_BLOCK_SIZE]{};

    // Record protection (tls_connect_set_keys fills them from key_block).
    // The client writes with client_*, the server with server_*.
    SM3_HMAC_CTX client_write_mac_ctx;
    SM3_HMAC_CTX server_write_mac_ctx;
    SM4_KEY client_write_enc_key;
    SM4_KEY server_write_enc_key;
    uint8_t client_seq_num[TLS_SEQ_NUM_SIZE]{};
    uint8_t server_seq_num[TLS_SEQ_NUM_SIZE]{};
    // Set once ChangeCipherSpec has been sent (write) or received (read):
    // from then on that direction's records are protected.
    int write_protected = 0;
    int read_protected = 0;

    // Send direction: guarded by send_mutex.
    std::mutex send_mutex;
    int write_closed = 0;  // close_notify or a fatal alert has been sent
    uint8_t send_record[TLS_MAX_RECORD_SIZE]{};
    uint8_t send_enced_record[TLS_MAX_RECORD_SIZE]{};

    // Receive direction: guarded by recv_mutex.
    std::mutex recv_mutex;
    int read_closed = 0;  // 1 the peer ended the stream, 2 it failed (fatal alert, bad record)
    uint8_t recv_enced_record[TLS_MAX_RECORD_SIZE]{};
    uint8_t recv_record[TLS_MAX_RECORD_SIZE]{};
    const uint8_t *data = nullptr;  // undelivered application data in recv_record
    size_t datalen = 0;
};

// Attaches a connected socket and puts it in blocking mode.
int tls_set_socket(TLS_CONNECT *conn, int sock);

// Keys each direction from conn->key_block (MAC keys, SM4 keys; the IVs are
// not used) and zeroes both sequence numbers. Protection starts per
// direction when write_protected / read_protected is set.
int tls_connect_set_keys(TLS_CONNECT *conn);

// Sends one plaintext record (built with the version set), protecting it
// first with this side's write keys and sequence number when
// write_protected.
int tls_connect_send_record(TLS_CONNECT *conn, const uint8_t *record, size_t recordlen);
// Receives one record into `record` (TLS_MAX_RECORD_SIZE bytes); while the
// read side is not protected, a handshake message spread over records is
// joined (tls_record_recv_handshake); once it is, the record is checked and
// decrypted with the peer's keys and sequence number. The result is the
// plaintext record. 1, 0 when the peer closed before a record, -1 failure.
int tls_connect_recv_record(TLS_CONNECT *conn, uint8_t *record, size_t *recordlen);

// A fatal alert (protected when write_protected); the send side is closed
// afterwards.
int tls_send_alert(TLS_CONNECT *conn, int alert_description);

// Application data: needs write_protected. Splits the input into records of
// at most TLS_MAX_PLAINTEXT_SIZE bytes; sentlen is what went out. An empty
// input, or a send side that is closed, fails.
int tls_send(TLS_CONNECT *conn, const uint8_t *in, size_t inlen, size_t *sentlen);
// Application data: needs read_protected. Reads at most one record from the
// socket per call: first hands out what is left of the previous record,
// else receives a record and hands out up to outlen bytes of it (the rest
// is kept for the next call). recvlen may be 0 (an empty record, or a
// warning alert, which is skipped). 1 data (or nothing) received, 0 the peer
// ended the stream (close_notify, or the socket closed at a record
// boundary), -1 failure: a fatal alert from the peer, a bad record (a fatal
// alert is sent back), an unexpected record type. After 0 or -1 every
// further call returns the same without reading.
int tls_recv(TLS_CONNECT *conn, uint8_t *out, size_t outlen, size_t *recvlen);
// Sends close_notify once; later calls succeed without sending. The socket
// stays open.
int tls_shutdown(TLS_CONNECT *conn);

// Wipes every secret and buffer and returns the object to its initial
// state (the socket is forgotten, not closed). No other thread may be
// using the connection.
void tls_cleanup(TLS_CONNECT *conn);
