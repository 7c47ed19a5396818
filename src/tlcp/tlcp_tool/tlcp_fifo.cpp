#include "tlcp/tlcp_tool/tlcp_fifo.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace {

constexpr mode_t kPipeMode = 0600;
// Back-off while a pipe waits for its reader.
constexpr int kFirstRetryMs = 1;
constexpr int kLastRetryMs = 50;

bool isFifoOf(int fd, uid_t owner) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == owner;
}

int openChecked(const char *path, int flags, uid_t owner) {
    const int fd = open(path, flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!isFifoOf(fd, owner)) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

bool sameFile(int a, int b) {
    struct stat first {};
    struct stat second {};
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Opens this process's end of a pipe it has just made.
int openOwnEnd(const char *path, TlcpFifoEnd end) {
    const uid_t self = geteuid();
    if (end == TlcpFifoEnd::Reading)
        return openChecked(path, O_RDWR, self);
    // A non-blocking open for writing fails (ENXIO) while the pipe has no
    // reader: this process is its reader for the moment of the open.
    const int reader = openChecked(path, O_RDONLY, self);
    if (reader < 0)
        return -1;
    int writer = openChecked(path, O_WRONLY, self);
    if (writer >= 0 && !sameFile(reader, writer)) {
        close(writer);
        writer = -1;
        errno = EPERM;
    }
    const int error = errno;
    close(reader);
    errno = error;
    return writer;
}

// Consumes a SIGPIPE that a failed write left pending on this thread.
void clearPendingSigpipe() {
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    const timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) == SIGPIPE) {
    }
}

// Polls fd for `events` and the stop event. 1 fd ready, 0 stop, -1 failure;
// timeoutMs -1 waits without limit, 2 the time ran out.
int waitFor(int fd, short events, int stopFd, int timeoutMs) {
    for (;;) {
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, events, 0}};
        const nfds_t n = fd >= 0 ? 2 : 1;
        const int ready = poll(fds, n, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -1;
        if ((fds[0].revents & POLLIN) != 0)
            return 0;
        if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0)
            return -1;
        if (ready == 0)
            return 2;
        if ((fds[1].revents & POLLNVAL) != 0)
            return -1;
        return 1;
    }
}

}  // namespace

int tlcpMakeFifo(const char *path, uid_t owner, TlcpFifoEnd end, int *fd, bool *openFailed) {
    *openFailed = false;
    if (mkfifo(path, kPipeMode) != 0)
        return errno;
    // Nobody else can replace the new entry in the sticky /tmp before it is
    // given away: it belongs to this process until then.
    const int opened = openOwnEnd(path, end);
    int error = opened < 0 ? errno : 0;
    *openFailed = opened < 0;
    if (error == 0 && (fchmod(opened, kPipeMode) != 0 || fchown(opened, owner, static_cast<gid_t>(-1)) != 0))
        error = errno;
    if (error != 0) {
        if (opened >= 0)
            close(opened);
        unlink(path);
        return error;
    }
    *fd = opened;
    return 0;
}

void tlcpRemoveFifo(const char *path, uid_t owner) {
    struct stat st {};
    if (lstat(path, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == owner)
        unlink(path);
}

int tlcpWaitForReader(int fd, int stopFd) {
    int retryMs = kFirstRetryMs;
    for (;;) {
        // The writing end of a pipe polls as an error while nobody reads
        // the pipe, and nothing wakes it when a reader comes: look again
        // after a while.
        pollfd end{fd, POLLOUT, 0};
        const int ready = poll(&end, 1, 0);
        if (ready < 0 && errno != EINTR)
            return -1;
        if (ready >= 0 && (end.revents & POLLNVAL) != 0)
            return -1;
        if (ready >= 0 && (end.revents & POLLERR) == 0)
            return 1;
        const int waited = waitFor(-1, 0, stopFd, retryMs);
        if (waited != 2)
            return waited == 0 ? 0 : -1;
        retryMs = std::min(retryMs * 2, kLastRetryMs);
    }
}

int tlcpWaitReadable(int fd, int stopFd) {
    const int waited = waitFor(fd, POLLIN, stopFd, -1);
    return waited == 2 ? -1 : waited;
}

int tlcpWriteAll(int fd, const uint8_t *data, size_t len, int stopFd) {
    while (len > 0) {
        const ssize_t n = write(fd, data, len);
        if (n > 0) {
            data += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            const int waited = waitFor(fd, POLLOUT, stopFd, -1);
            if (waited != 1)
                return waited == 0 ? 0 : -1;
            continue;
        }
        if (n < 0 && errno == EPIPE)
            clearPendingSigpipe();
        return -1;
    }
    return 1;
}

bool tlcpStopRequested(int stopFd) { return waitFor(-1, 0, stopFd, 0) == 0; }

void tlcpBlockSigpipe() {
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
}
