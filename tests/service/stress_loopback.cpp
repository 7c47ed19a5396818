#include "stress_loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace stresstest {
namespace {

// A socket bound to 127.0.0.1 on a free port, listening when `backlog` is
// not negative; -1 on failure.
int loopbackSocket(int backlog, uint32_t *port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The zeroed address has port 0, so bind takes a free port, and getsockname reads that port
    // back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        (backlog >= 0 && ::listen(fd, backlog) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

// Answers each connection with 0 to 2 KiB of random bytes, then hangs up.
int serveGarbage(int listener, uint64_t seed) {
    std::mt19937_64 random(seed);
    for (;;) {
        // A failed accept is simply retried, and the loop never returns.
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // random() % 2049 gives 0 to 2048 bytes; an empty answer is a bare hang-up.
        std::vector<uint8_t> junk(random() % 2049);
        for (uint8_t &byte : junk) {
            byte = static_cast<uint8_t>(random());
        }
        if (!junk.empty()) [[maybe_unused]]
            const ssize_t n = ::send(connection, junk.data(), junk.size(), MSG_NOSIGNAL);
        ::close(connection);
    }
}

}  // namespace

LoopbackTargets::LoopbackTargets(uint64_t seed) {
    // Bound and closed again: connecting is refused.
    if (const int fd = loopbackSocket(-1, &refusedPort_); fd >= 0)
        ::close(fd);
    else
        refusedPort_ = 0;
    // The socket stays open until destruction but is never accepted on, so connects wait in the
    // queue and get no bytes.
    silent_ = loopbackSocket(1, &silentPort_);
    const int garbage = loopbackSocket(16, &garbagePort_);
    if (garbage >= 0) {
        // The port is only listed when serving started.
        if (!garbage_.start([garbage, seed] { return serveGarbage(garbage, seed); }))
            garbagePort_ = 0;
        ::close(garbage);
    }
}

LoopbackTargets::~LoopbackTargets() {
    if (silent_ >= 0)
        ::close(silent_);
}

std::vector<uint32_t> LoopbackTargets::ports() const {
    std::vector<uint32_t> out;
    // The silent port counts only while its socket is open, so ports() lists 0 to 3 ports.
    for (uint32_t port : {refusedPort_, silent_ >= 0 ? silentPort_ : 0, garbagePort_}) {
        if (port != 0)
            out.push_back(port);
    }
    return out;
}

}  // namespace stresstest
