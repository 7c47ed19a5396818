// Setting up a channel's connection: the TCP connection, the credentials
// from the token's TLCP files, and the handshake.
#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/sm2_key_info.h"
#include "crypto/x509.h"
#include "skf/skf_wrapper.h"
#include "tlcp/tlcp/tlcp_connect.h"
#include "tlcp/tlcp_tool/tlcp_channel.h"
#include "tlcp/tlcp_tool/tlcp_settings.h"
#include "tlcp/tlcp_tool/tlcp_socket.h"

namespace {

// The prefix of every message here; it is also handed to tlcpConnectServer.
constexpr const char *kOperation = "createTlcpSession";
// Buffer sizes for the parsed CA list and client certificate; connectionInit then also checks the
// parsed lengths against the connection's own arrays.
constexpr size_t kCaListRoom = 6144;
constexpr size_t kCertificateRoom = 2048;
// Numbers of the token files passed to skfExportTLCPFile.
constexpr int kTlcpFileKey = 1;
constexpr int kTlcpFileCert = 2;
constexpr int kTlcpFileCa = 3;

// What the connection is initialised from; its key and buffers are wiped
// when it goes away.
struct TlcpContext {
    TlcpContext() = default;
    TlcpContext(const TlcpContext &) = delete;
    TlcpContext &operator=(const TlcpContext &) = delete;
    // Only the two certificate buffers are wiped here; the lengths say how much of each holds
    // parsed data.
    ~TlcpContext() {
        OPENSSL_cleanse(caCerts.data(), caCerts.size());
        OPENSSL_cleanse(certs.data(), certs.size());
    }

    int protocol = 0;
    int isClient = 0;
    int cipherSuites[1] = {};
    size_t cipherSuitesCount = 0;
    std::vector<uint8_t> caCerts;
    size_t caCertsLen = 0;
    std::vector<uint8_t> certs;
    size_t certsLen = 0;
    SM2_KEY signKey;
};

// A token file's bytes, wiped when they go away.
struct TokenFile {
    ~TokenFile() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    std::string_view text() const { return {reinterpret_cast<const char *>(bytes.data()), bytes.size()}; }
    SkfBytes bytes;
};

// Never fails: a TLCP client offering the single suite ECC-SM4-CBC-SM3.
bool contextInit(TlcpContext &ctx) {
    ctx.protocol = TLS_protocol_tlcp;
    ctx.isClient = 1;
    ctx.cipherSuites[0] = TLS_cipher_ecc_sm4_cbc_sm3;
    ctx.cipherSuitesCount = 1;
    return true;
}

bool loadCaList(TlcpContext &ctx) {
    TokenFile file;
    if (skfExportTLCPFile(kTlcpFileCa, &file.bytes) != 0) {
        std::fprintf(stderr, "%s: export root ca cert error\n", kOperation);
        return false;
    }
    // The buffer is zero-filled to its full room before the parse writes into it and sets
    // caCertsLen.
    ctx.caCerts.assign(kCaListRoom, 0);
    const int ret = x509_certs_from_pem(ctx.caCerts.data(), &ctx.caCertsLen, ctx.caCerts.size(), file.text());
    // Only 1 counts as success for the CA list, unlike the client certificate below, where 0 is
    // accepted.
    if (ret != 1) {
        std::fprintf(stderr, "%s: parse root ca cert error. ret = %d\n", kOperation, ret);
        return false;
    }
    return true;
}

bool loadClientCertificate(TlcpContext &ctx) {
    TokenFile file;
    if (skfExportTLCPFile(kTlcpFileCert, &file.bytes) != 0) {
        std::fprintf(stderr, "%s: export sign cert error\n", kOperation);
        return false;
    }
    ctx.certs.assign(kCertificateRoom, 0);
    // A file without a certificate leaves the list empty.
    const int ret = x509_cert_from_pem(ctx.certs.data(), &ctx.certsLen, ctx.certs.size(), file.text());
    if (ret < 0) {
        std::fprintf(stderr, "%s: parse sign cert error. ret = %d\n", kOperation, ret);
        return false;
    }
    return true;
}

bool loadSigningKey(TlcpContext &ctx) {
    TokenFile file;
    if (skfExportTLCPFile(kTlcpFileKey, &file.bytes) != 0) {
        std::fprintf(stderr, "%s: export sign key error\n", kOperation);
        return false;
    }
    // The key is decrypted on the bus thread: a file that asks for more
    // derivation work than key files are written with is refused first.
    uint32_t iterations = 0;
    // When the iteration count cannot be read (a result other than 1), this check is skipped and
    // the decryption alone decides.
    if (sm2_private_key_info_encrypted_iterations(file.text(), &iterations) == 1 &&
        iterations > SM2_PRIVATE_KEY_INFO_MAX_ITERATIONS) {
        std::fprintf(stderr, "%s: sign key file asks for %u key derivation iterations, more than %u\n", kOperation,
                     static_cast<unsigned>(iterations), static_cast<unsigned>(SM2_PRIVATE_KEY_INFO_MAX_ITERATIONS));
        std::fprintf(stderr, "%s: get sign sm key failed\n", kOperation);
        return false;
    }
    // The password copy is wiped right after the decryption, whether or not that succeeded.
    std::string password = tlcpKeyPassword();
    const int ret = sm2_private_key_info_decrypt_from_pem(&ctx.signKey, password.c_str(), file.text());
    OPENSSL_cleanse(password.data(), password.size());
    if (ret != 1) {
        std::fprintf(stderr, "%s: get sign sm key failed\n", kOperation);
        return false;
    }
    return true;
}

// The connection takes at most TLS_MAX_CERTIFICATES_SIZE bytes of CA
// certificates and of client certificates.
bool connectionInit(TLS_CONNECT *conn, const TlcpContext &ctx) {
    // Both lengths and the key copy are checked before any field is written. The ||
    // short-circuits, so the key is copied only when both lengths fit.
    if (ctx.caCertsLen > sizeof conn->ca_certs || ctx.certsLen > sizeof conn->client_certs ||
        sm2_key_copy(&conn->sign_key, &ctx.signKey) != 1)
        return false;
    conn->protocol = ctx.protocol;
    conn->is_client = ctx.isClient;
    conn->cipher_suites[0] = ctx.cipherSuites[0];
    conn->cipher_suites_cnt = ctx.cipherSuitesCount;
    std::copy_n(ctx.caCerts.data(), ctx.caCertsLen, conn->ca_certs);
    conn->ca_certs_len = ctx.caCertsLen;
    std::copy_n(ctx.certs.data(), ctx.certsLen, conn->client_certs);
    conn->client_certs_len = ctx.certsLen;
    return true;
}

// The handshake within the time-out: a server that stops answering has its
// socket shut down under it.
bool handshake(TLS_CONNECT *conn, int sock) {
    // The deadline is armed around the handshake alone. A handshake that returns 1 after the
    // deadline expired still counts as failed.
    TlcpSocketDeadline deadline(sock, std::chrono::seconds(tlcpTimeoutSeconds()));
    const int ret = tlcp_do_connect(conn);
    const bool expired = deadline.finish();
    if (expired)
        std::fprintf(stderr, "%s: handshake timed out\n", kOperation);
    return ret == 1 && !expired;
}

}  // namespace

void createTlcpSession(int slot, const char *host, uint32_t port) {
    TlcpChannel &ch = tlcpChannels[slot];
    // The id is taken before any step can fail, so a failed attempt also uses one up.
    ch.tlcpid = tlcpIdCounter++;
    // Connecting (100) keeps findFreeTlcpSlot from handing out this slot while the set-up runs.
    ch.tlcpStat = TlcpStatConnecting;
    TlcpContext ctx;
    // Clears whatever the slot's previous connection left before it is filled again.
    tls_cleanup(&ch.conn);

    const int sock = tlcpConnectServer(kOperation, host, port, std::chrono::seconds(tlcpTimeoutSeconds()));
    bool ok = sock >= 0;
    if (ok && !contextInit(ctx)) {
        std::fprintf(stderr, "%s: context init error\n", kOperation);
        ok = false;
    }
    // Each load runs only if every earlier step succeeded; a failed connect skips all three.
    ok = ok && loadCaList(ctx) && loadClientCertificate(ctx) && loadSigningKey(ctx);
    if (ok) {
        // KeyLoaded (101) is set only once all three token files have been read and the key
        // decrypted.
        ch.tlcpStat = TlcpStatKeyLoaded;
        if (!connectionInit(&ch.conn, ctx) || tls_set_socket(&ch.conn, sock) != 1 || !handshake(&ch.conn, sock)) {
            std::fprintf(stderr, "%s: error\n", kOperation);
            ok = false;
        }
    }
    if (ok) {
        // The signing key served the handshake only.
        OPENSSL_cleanse(ch.conn.sign_key.private_key, sizeof ch.conn.sign_key.private_key);
        ch.conn.sign_key.has_private_key = false;
        ch.conn.sign_key.pkey.reset();
        ch.tlcpStat = TlcpStatConnected;
        return;
    }
    // On any failure the socket is closed here, the connection wiped and the slot marked Failed
    // (1), which makes it free again.
    if (sock >= 0)
        close(sock);
    tls_cleanup(&ch.conn);
    ch.tlcpStat = TlcpStatFailed;
}
