/*
 * Opens an IPv4 TCP connection within a time limit, and puts a deadline on the socket calls made
 * after it. tlcpConnectServer checks the port, resolves the host and hands the first address to
 * connectWithin. connectWithin starts a non-blocking connect and polls until the connect completes
 * or the deadline passes. TlcpSocketDeadline starts a watchdog thread that shares done_ and
 * expired_ with finish under mutex_. If finish has not set done_ by the deadline, the watchdog
 * shuts the socket down.
 */
#include "tlcp/tlcp_tool/tlcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace {

// Connects a non-blocking socket within the time left; 0, or an errno.
int connectWithin(int sock, const sockaddr_in &addr, std::chrono::seconds timeout) {
    const int flags = fcntl(sock, F_GETFL);
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0)
        return errno;
    if (connect(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0)
        return 0;
    if (errno != EINPROGRESS)
        return errno;
    // The deadline is fixed once, so a retry after EINTR polls only for the time left: with 10 s
    // and an interruption after 3 s, the next poll waits about 7000 ms.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return ETIMEDOUT;
        pollfd p{sock, POLLOUT, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return errno;
        if (ready == 0)
            return ETIMEDOUT;
        // Writability only means the connect has ended; SO_ERROR holds its result, 0 on success or
        // the errno it failed with.
        int error = 0;
        socklen_t len = sizeof error;
        if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
            return errno;
        return error;
    }
}

}  // namespace

int tlcpConnectServer(const char *operation, const char *host, uint32_t port, std::chrono::seconds timeout) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    // The port is checked before any lookup, so 0 or 70000 fails without calling the resolver.
    if (port == 0 || port > 0xFFFF) {
        std::fprintf(stderr, "%s: port %u out of range\n", operation, static_cast<unsigned>(port));
        return -1;
    }
    if (host == nullptr || getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
        std::fprintf(stderr, "%s: get host by name error\n", operation);
        return -1;
    }
    sockaddr_in addr{};
    // With AF_INET hints the first result is a sockaddr_in whose port is 0, since no service was
    // given, so the port is set afterwards. Only this first address is tried.
    std::memcpy(&addr, found->ai_addr, sizeof addr);
    freeaddrinfo(found);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));

    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        std::fprintf(stderr, "tlcp_client: open socket error : %s\n", std::strerror(errno));
        return -1;
    }
    // On a failed connect the socket is closed here, so the caller owns a descriptor only when one
    // is returned.
    const int error = connectWithin(sock, addr, timeout);
    if (error != 0) {
        std::fprintf(stderr, "tlcp_client: connect error : %s\n", std::strerror(error));
        close(sock);
        return -1;
    }
    return sock;
}

TlcpSocketDeadline::TlcpSocketDeadline(int sock, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    try {
        // The watchdog sleeps until the deadline or until finish sets done_. wait_until returns
        // false only when the deadline passed with done_ still false; the socket is then shut down
        // so that blocked reads and writes return.
        watchdog_ = std::thread([this, sock, deadline] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!wake_.wait_until(lock, deadline, [this] { return done_; })) {
                expired_ = true;
                shutdown(sock, SHUT_RDWR);
            }
        });
    } catch (const std::system_error &) {
        // No watchdog: the socket ends at once rather than unbounded.
        expired_ = true;
        shutdown(sock, SHUT_RDWR);
    }
}

// done_ is set under the lock before notifying, so the watchdog cannot miss the wake-up. join
// makes its write of expired_ visible before it is read. A second call, as from the destructor,
// finds the thread joined and returns the same result.
bool TlcpSocketDeadline::finish() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    if (watchdog_.joinable())
        watchdog_.join();
    return expired_;
}

TlcpSocketDeadline::~TlcpSocketDeadline() { finish(); }
