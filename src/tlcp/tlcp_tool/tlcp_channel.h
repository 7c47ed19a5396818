// TLCP channels: a two-slot table of client connections, each joining a
// local client to a TLCP server through two named pipes under /tmp and two
// relay threads.
//
// The bus thread opens and closes channels one call at a time; each open
// channel has a relay thread per direction. They share the slot without a
// lock: a relay thread writes only its end of the running count and, when
// it ends by itself, tlcpStat; the bus thread writes the rest, and stops
// and joins both relay threads (through the slot's stop event, never by
// cancelling them) before it touches the connection again.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "crypto/tls/tls.h"
#include "skf.h"

enum TlcpStat {
    TlcpStatIdle = 0,          // slot never used
    TlcpStatFailed = 1,        // set-up or handshake failed
    TlcpStatRelayEnded = 2,    // a relay thread ended by itself
    TlcpStatClosed = 3,        // released by closeTlcpChannel
    TlcpStatConnecting = 100,  // createTlcpSession under way
    TlcpStatKeyLoaded = 101,   // context ready, signing key decrypted
    TlcpStatConnected = 102,   // handshake done; relays may start
};

inline constexpr int kTlcpMaxChannels = 2;
// "/tmp/" + 10 characters + NUL.
inline constexpr size_t kTlcpPipeNameSize = 16;
inline constexpr size_t kTlcpPipeRandomLength = 10;
inline constexpr size_t kTlcpMaxRandomString = 32;
// Chunk sizes of the relays: a read from the client's pipe (one record
// each), and a receive from the server.
inline constexpr size_t kTlcpClientChunkSize = 1023;
inline constexpr size_t kTlcpServerChunkSize = 16384;

struct TlcpChannel {
    TlcpChannel() = default;
    TlcpChannel(const TlcpChannel &) = delete;
    TlcpChannel &operator=(const TlcpChannel &) = delete;
    // Stops and joins relays still running (at process exit).
    ~TlcpChannel();

    int tlcpid = 0;
    TLS_CONNECT conn;
    std::atomic<int> tlcpStat{TlcpStatIdle};
    // The pipe the daemon reads and the client writes (client to server),
    // and the one the daemon writes and the client reads.
    char recvPipeName[kTlcpPipeNameSize]{};
    char sendPipeName[kTlcpPipeNameSize]{};
    // This process's ends of the pipes, opened when they were made (-1
    // before): the reading end of recvPipeName, the writing end of
    // sendPipeName.
    std::atomic<int> recvPipeId{-1};
    std::atomic<int> sendPipeId{-1};
    std::thread recvThread;
    std::thread sendThread;
    // Accepted by openTlcpChannel, set by nothing; printTlcpChannel shows it.
    HANDLE hSessionKey = nullptr;

    // The user the pipes belong to; the relays open nothing else.
    uid_t pipeOwner = 0;
    // The pipes exist on disk (made by this slot, not yet removed).
    bool pipesMade = false;
    // Readable once the relays are to stop (an eventfd), -1 when none.
    int stopFd = -1;
    // Relay threads started and not yet at their end.
    std::atomic<int> relaysRunning{0};
};

// The process-wide table and id counter (the next id to hand out, from 1).
extern TlcpChannel tlcpChannels[kTlcpMaxChannels];
extern int tlcpIdCounter;

// Opens a channel to host:port (port 1 to 65535) whose pipes belong to
// `pipeOwner`: takes a free slot, connects, runs the handshake, makes the
// two pipes and starts the relays. 0 with the id and both pipe paths (16
// bytes each, NUL-terminated); -1 otherwise (the reason on standard error).
// The session-key handle is accepted and not used.
int openTlcpChannel(const char *host, uint32_t port, int *tlcpid, HANDLE hSessionKey,
                    char sendPipeName[kTlcpPipeNameSize], char recvPipeName[kTlcpPipeNameSize], uid_t pipeOwner);
// Releases the channel with that id, or prints
// "Close func: Not found the tlcpid %d\n" on standard error.
void closeTlcpChannel(int tlcpid);

// Takes the next id and sets up the slot's connection (connect, token
// files, handshake); the slot's tlcpStat tells the outcome (102 connected,
// 1 failed and the slot cleaned up).
void createTlcpSession(int slot, const char *host, uint32_t port);
// Stops and joins the relays, closes the socket and wipes the connection,
// sets tlcpStat 3, closes the pipe descriptors and removes the pipes. Safe
// to call again: nothing is closed, joined or removed twice.
void releaseTlcpChannel(int slot);
// Releases every slot that was ever used, as releaseTlcpChannel does: for
// the daemon's shut-down, once no bus call can open or close a channel.
void releaseAllTlcpChannels();

// 0 and the lowest slot that is free (tlcpStat below 100); -1 when none.
// A slot whose relay ended by itself is free even while its other relay
// still waits on the client's pipe: openTlcpChannel releases the slot
// (stopping that relay) before it sets up the new channel.
int findFreeTlcpSlot(int *slot);
// 0 and the lowest slot that holds the id, in whatever state (a slot never
// used holds none); -1 when none.
int findTlcpSlotById(int tlcpid, int *slot);
// n characters (no terminator), n at most 32, from the 62 digits and
// letters "0-9a-zA-Z", each from a random byte modulo 62.
void randomAlnumString(char *out, size_t n);

// The relay threads' bodies: client pipe to server, server to client pipe.
void recvData(int slot);
void sendData(int slot);

// Diagnostic dump of a slot on standard error.
void printTlcpChannel(int slot);
