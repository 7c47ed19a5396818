// Opening and closing channels: the slot, the connection, the pipes and
// the relay threads.
#include "tlcp/tlcp_tool/tlcp_channel.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "tlcp/tlcp_tool/tlcp_fifo.h"

namespace {

constexpr const char *kPipeDirectory = "/tmp/";

void makePipeName(char name[kTlcpPipeNameSize]) {
    std::memset(name, 0, kTlcpPipeNameSize);
    std::memcpy(name, kPipeDirectory, std::strlen(kPipeDirectory));
    randomAlnumString(name + std::strlen(kPipeDirectory), kTlcpPipeRandomLength);
}

// Makes one pipe of the slot, with this process's end open, for the
// slot's owner. An open that fails is told with the line of the relay that
// uses the pipe (`relay` is the line's prefix), and why.
bool makePipe(TlcpChannel &ch, const char *name, TlcpFifoEnd end, const char *relay, std::atomic<int> &descriptor) {
    int fd = -1;
    bool openFailed = false;
    const int error = tlcpMakeFifo(name, ch.pipeOwner, end, &fd, &openFailed);
    if (error == 0) {
        descriptor = fd;
        return true;
    }
    if (openFailed) {
        std::fprintf(stderr, "%sopen file %s failed. %s\n", relay, name, std::strerror(error));
    } else {
        std::fprintf(stderr, "openTlcpChannel: make pipe %s failed: %s\n", name, std::strerror(error));
    }
    return false;
}

// Makes both pipes, the receiving one first. The daemon holds its end of
// each before Create answers: the reading end of the one the client writes,
// so the client may open it at once, and the writing end of the one the
// client reads.
bool makePipes(TlcpChannel &ch) {
    makePipeName(ch.recvPipeName);
    makePipeName(ch.sendPipeName);
    if (!makePipe(ch, ch.recvPipeName, TlcpFifoEnd::Reading, "", ch.recvPipeId))
        return false;
    if (!makePipe(ch, ch.sendPipeName, TlcpFifoEnd::Writing, "sendData():", ch.sendPipeId)) {
        tlcpRemoveFifo(ch.recvPipeName, ch.pipeOwner);
        return false;
    }
    ch.pipesMade = true;
    return true;
}

// Starts both relays; false when a thread cannot be had (the release then
// stops the one that started).
bool startRelays(TlcpChannel &ch, int slot) {
    ch.stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (ch.stopFd < 0)
        return false;
    ch.relaysRunning = 2;
    try {
        ch.recvThread = std::thread(recvData, slot);
    } catch (const std::system_error &) {
        ch.relaysRunning = 0;
        return false;
    }
    try {
        ch.sendThread = std::thread(sendData, slot);
    } catch (const std::system_error &) {
        ch.relaysRunning.fetch_sub(1);
        return false;
    }
    return true;
}

void joinRelay(std::thread &thread) {
    if (thread.joinable())
        thread.join();
}

// Wakes both relays out of their waits and their socket calls and waits
// for their end.
void stopRelays(TlcpChannel &ch) {
    if (ch.stopFd >= 0) {
        const uint64_t one = 1;
        (void)!write(ch.stopFd, &one, sizeof one);
    }
    if (ch.conn.sock >= 0)
        shutdown(ch.conn.sock, SHUT_RDWR);
    joinRelay(ch.recvThread);
    joinRelay(ch.sendThread);
}

}  // namespace

TlcpChannel::~TlcpChannel() {
    stopRelays(*this);
    if (stopFd >= 0)
        close(stopFd);
}

void releaseTlcpChannel(int slot) {
    TlcpChannel &ch = tlcpChannels[slot];
    // 1. Stop both relays and wait for their end: the stop event wakes
    // their waits, the shut-down socket ends a send or receive in progress.
    stopRelays(ch);
    // 2. The socket, and every secret and buffer of the connection.
    if (ch.conn.sock >= 0)
        close(ch.conn.sock);
    tls_cleanup(&ch.conn);
    // 3.
    ch.tlcpStat = TlcpStatClosed;
    // 4. The pipe descriptors the relays opened, and the stop event.
    for (std::atomic<int> *fd : {&ch.recvPipeId, &ch.sendPipeId}) {
        const int open = fd->exchange(-1);
        if (open >= 0)
            close(open);
    }
    if (ch.stopFd >= 0) {
        close(ch.stopFd);
        ch.stopFd = -1;
    }
    // 5. The pipes themselves.
    if (ch.pipesMade) {
        tlcpRemoveFifo(ch.recvPipeName, ch.pipeOwner);
        tlcpRemoveFifo(ch.sendPipeName, ch.pipeOwner);
        ch.pipesMade = false;
    }
}

void releaseAllTlcpChannels() {
    for (int slot = 0; slot < kTlcpMaxChannels; ++slot) {
        if (tlcpChannels[slot].tlcpStat != TlcpStatIdle)
            releaseTlcpChannel(slot);
    }
}

int openTlcpChannel(const char *host, uint32_t port, int *tlcpid, HANDLE hSessionKey,
                    char sendPipeName[kTlcpPipeNameSize], char recvPipeName[kTlcpPipeNameSize], uid_t pipeOwner) {
    (void)hSessionKey;
    int slot = 0;
    if (findFreeTlcpSlot(&slot) != 0) {
        std::fprintf(stderr, "The number of tlcp connections reached the maximum %d\n", kTlcpMaxChannels);
        return -1;
    }
    TlcpChannel &ch = tlcpChannels[slot];
    // What the slot's last channel left behind: after a relay ended by
    // itself, the other may still wait on the client's pipe (a client that
    // went away without Close); it is stopped and joined here.
    releaseTlcpChannel(slot);

    createTlcpSession(slot, host, port);
    if (ch.tlcpStat.load() != TlcpStatConnected)
        return -1;
    ch.pipeOwner = pipeOwner;
    if (!makePipes(ch) || !startRelays(ch, slot)) {
        releaseTlcpChannel(slot);
        ch.tlcpStat = TlcpStatFailed;
        return -1;
    }
    std::memcpy(sendPipeName, ch.sendPipeName, kTlcpPipeNameSize);
    std::memcpy(recvPipeName, ch.recvPipeName, kTlcpPipeNameSize);
    *tlcpid = ch.tlcpid;
    return 0;
}

void closeTlcpChannel(int tlcpid) {
    int slot = 0;
    if (findTlcpSlotById(tlcpid, &slot) != 0) {
        std::fprintf(stderr, "Close func: Not found the tlcpid %d\n", tlcpid);
        return;
    }
    releaseTlcpChannel(slot);
}
