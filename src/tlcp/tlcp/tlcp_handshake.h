// Internal: the local state of one client handshake and its steps.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>

#include "crypto/sm2.h"
#include "crypto/sm3.h"
#include "crypto/tls/tls.h"
#include "tlcp/tlcp_ukey.h"

// Room for the server's Finished as it arrives (protected) and for the
// plaintext Finished messages.
inline constexpr size_t kTlcpFinishedRecordSize = 309;
// Room for the CertificateVerify body and for the encrypted pre-master
// secret.
inline constexpr size_t kTlcpCertificateVerifySize = 512;
inline constexpr size_t kTlcpEncryptedPreMasterSecretSize = 256;

// What one run keeps, wiped when the run ends whatever its outcome.
struct TlcpHandshake {
    explicit TlcpHandshake(TLS_CONNECT *connection) : conn(connection) {}
    TlcpHandshake(const TlcpHandshake &) = delete;
    TlcpHandshake &operator=(const TlcpHandshake &) = delete;
    ~TlcpHandshake() {
        OPENSSL_cleanse(pre_master_secret, sizeof pre_master_secret);
        OPENSSL_cleanse(client_random, sizeof client_random);
        OPENSSL_cleanse(server_random, sizeof server_random);
        OPENSSL_cleanse(finished_record, sizeof finished_record);
    }

    TLS_CONNECT *conn;
    uint8_t client_random[TLS_RANDOM_SIZE]{};
    uint8_t server_random[TLS_RANDOM_SIZE]{};
    uint8_t pre_master_secret[TLS_PRE_MASTER_SECRET_SIZE]{};
    // SM3 over every handshake message sent or received so far.
    SM3_CTX hash;
    // The client's CertificateVerify signature over the handshake messages:
    // started with its Z value, fed every message that is hashed while
    // `signing` (its key copy is wiped on destruction).
    Sm2UkeyContext client_sign;
    bool signing = false;
    Sm2UkeyContext server_verify;
    SM2_KEY server_sign_key;
    SM2_KEY server_enc_key;
    // The encryption certificate, inside conn->server_certs.
    const uint8_t *enc_cert = nullptr;
    size_t enc_cert_len = 0;
    uint8_t finished_record[kTlcpFinishedRecordSize]{};
};

// Prints the "file:line:tlcp_do_connect():" line, sends the fatal alert
// `alert` unless it is negative, and gives -1.
int tlcpHandshakeFail(TlcpHandshake &hs, int alert, const char *file, int line);
#define TLCP_HANDSHAKE_FAIL(hs, alert) tlcpHandshakeFail((hs), (alert), __FILE__, __LINE__)
inline constexpr int kTlcpNoAlert = -1;

// Receives one record into conn->record (a message spread over records is
// joined) and prints it. 1; -1 nothing could be received (the server
// closed, a read failed or a record was malformed); -2 the record's
// version is not 0x0101.
int tlcpHandshakeRecv(TlcpHandshake &hs);
// Prints conn->record and sends it. 1; -1.
int tlcpHandshakeSend(TlcpHandshake &hs);
// Feeds the payload of conn->record (the record less its header) into the
// handshake hash, and into the client signature while one is to be made.
int tlcpHandshakeHash(TlcpHandshake &hs);
// Sends conn->record, then hashes it: the last step of sending a handshake
// message. 1; -1 after TLCP_HANDSHAKE_FAIL (no alert when the send failed,
// internal_error when the hash did).
int tlcpHandshakeSendAndHash(TlcpHandshake &hs);
// The SM3 value of the messages so far, the running hash left going on.
int tlcpHandshakeDigest(TlcpHandshake &hs, uint8_t digest[SM3_DIGEST_SIZE]);

// The steps, each 1 or -1 (the failure reported and alerted).
int tlcpRecvServerHello(TlcpHandshake &hs);
int tlcpRecvServerCertificate(TlcpHandshake &hs);
int tlcpRecvServerKeyExchange(TlcpHandshake &hs);
int tlcpRecvCertificateRequestOrDone(TlcpHandshake &hs);
int tlcpSendClientCertificate(TlcpHandshake &hs);
int tlcpGenerateSecrets(TlcpHandshake &hs);
int tlcpSendClientKeyExchange(TlcpHandshake &hs);
int tlcpSendCertificateVerify(TlcpHandshake &hs);
int tlcpSendFinished(TlcpHandshake &hs);
int tlcpRecvFinished(TlcpHandshake &hs);
