// The TCP side of a channel: resolving and connecting within a time limit,
// and a deadline that ends a socket's blocking reads and writes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// Resolves `host` (IPv4), takes its first address and connects a TCP
// socket to it and `port` (1 to 65535) within `timeout`. The socket (close
// on exec, blocking) or -1 after one line on standard error:
// "<operation>: get host by name error", "tlcp_client: open socket error :
// <text>" or "tlcp_client: connect error : <text>" ("<operation>: port %u
// out of range" for a port outside 1 to 65535).
int tlcpConnectServer(const char *operation, const char *host, uint32_t port, std::chrono::seconds timeout);

// While it lives, a watchdog thread shuts the socket down (both ways) once
// the time is up, so that whatever blocks on it returns. Destroying it
// stops the watchdog; expired() tells whether the time ran out first.
class TlcpSocketDeadline {
public:
    TlcpSocketDeadline(int sock, std::chrono::seconds timeout);
    ~TlcpSocketDeadline();
    TlcpSocketDeadline(const TlcpSocketDeadline &) = delete;
    TlcpSocketDeadline &operator=(const TlcpSocketDeadline &) = delete;

    // Stops the watchdog now; true when the time had run out.
    bool finish();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool expired_ = false;
    std::thread watchdog_;
};
