// The relay threads of a channel: the client's pipe to the server, and the
// server to the client's other pipe.
#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "tlcp/tlcp_tool/tlcp_channel.h"
#include "tlcp/tlcp_tool/tlcp_fifo.h"

namespace {

// A relay that ended by itself closes its side of the connection and marks
// the channel; one stopped by the release leaves both to it.
void endRelay(TlcpChannel &ch) {
    if (!tlcpStopRequested(ch.stopFd)) {
        tls_shutdown(&ch.conn);
        ch.tlcpStat = TlcpStatRelayEnded;
    }
    ch.relaysRunning.fetch_sub(1);
}

// Writes a block into the client's pipe. The pipe has no reader until the
// client opens it, which the first block waits for; after that, a reader
// gone is a failed write. 1 written; 0 the stop event came; -1 failure.
int writeToClient(int fd, const uint8_t *data, size_t len, int stopFd, bool *readerCame) {
    if (!*readerCame) {
        const int waited = tlcpWaitForReader(fd, stopFd);
        if (waited != 1)
            return waited;
        *readerCame = true;
    }
    return tlcpWriteAll(fd, data, len, stopFd);
}

}  // namespace

void recvData(int slot) {
    TlcpChannel &ch = tlcpChannels[slot];
    tlcpBlockSigpipe();
    // Opened before the relays started.
    const int fd = ch.recvPipeId.load();
    std::fprintf(stderr, "recvData start\n");
    uint8_t buffer[kTlcpClientChunkSize + 1];
    for (;;) {
        const int waited = tlcpWaitReadable(fd, ch.stopFd);
        if (waited == 0)
            break;
        std::memset(buffer, 0, sizeof buffer);
        const ssize_t n = waited == 1 ? read(fd, buffer, kTlcpClientChunkSize) : -1;
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n == 0)
            continue;  // no writer at the moment (not while this end holds one)
        // The chunk's text up to its first NUL byte is one record.
        const size_t textLen = n > 0 ? strnlen(reinterpret_cast<const char *>(buffer), static_cast<size_t>(n)) : 0;
        size_t sent = 0;
        if (textLen == 0 || tls_send(&ch.conn, buffer, textLen, &sent) != 1) {
            std::fprintf(stderr, "recvData():recv thread: send error\n");
            break;
        }
    }
    OPENSSL_cleanse(buffer, sizeof buffer);
    endRelay(ch);
}

void sendData(int slot) {
    TlcpChannel &ch = tlcpChannels[slot];
    tlcpBlockSigpipe();
    // Opened before the relays started.
    const int fd = ch.sendPipeId.load();
    bool readerCame = false;
    std::fprintf(stderr, "sendData start\n");
    // One record's worth of data and the 0x00 that follows it on the pipe.
    uint8_t buffer[kTlcpServerChunkSize + 1];
    for (;;) {
        const int waited = tlcpWaitReadable(ch.conn.sock, ch.stopFd);
        if (waited == 0)
            break;
        if (waited < 0) {
            std::fprintf(stderr, "sendData():%s: select failed\n", "sendData");
            break;
        }
        size_t n = 0;
        std::memset(buffer, 0, sizeof buffer);
        if (tls_recv(&ch.conn, buffer, kTlcpServerChunkSize, &n) != 1)
            break;
        if (n == 0)
            continue;
        buffer[n] = 0;
        const int written = writeToClient(fd, buffer, n + 1, ch.stopFd, &readerCame);
        if (written == 0)
            break;
        if (written != 1) {
            std::fprintf(stderr, "sendData():write failed\n");
            break;
        }
    }
    OPENSSL_cleanse(buffer, sizeof buffer);
    endRelay(ch);
}
