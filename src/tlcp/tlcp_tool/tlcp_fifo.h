// The named pipes of a channel: made and opened by this process, then
// given to one user, and waited on together with the channel's stop event.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// This process's end of a pipe.
enum class TlcpFifoEnd {
    // Read, with a writing end held too, so that the pipe never reads as
    // ended while no client writes.
    Reading,
    // Written; the pipe has no reader until the client opens it.
    Writing,
};

// Makes a FIFO with mode 0600, opens this process's end of it, and only
// then gives it to `owner` through that descriptor: once the pipe belongs
// to the owner, this process never opens it by its name again (root
// without CAP_DAC_OVERRIDE could not). The path must not exist (it is
// never followed or touched then). 0 and *fd (non-blocking); otherwise an
// errno, *openFailed telling whether the open was what failed, and nothing
// left behind.
int tlcpMakeFifo(const char *path, uid_t owner, TlcpFifoEnd end, int *fd, bool *openFailed);
// Removes the path when it is (still) a FIFO of `owner`.
void tlcpRemoveFifo(const char *path, uid_t owner);

// Waits until the pipe whose writing end fd is has a reader. 1 it has; 0
// the stop event came; -1 failure.
int tlcpWaitForReader(int fd, int stopFd);

// Waits until fd is readable. 1 readable (or at its end), 0 the stop event
// came, -1 the wait failed.
int tlcpWaitReadable(int fd, int stopFd);
// Writes all of data to a non-blocking descriptor, waiting for room.
// 1 written; 0 the stop event came; -1 failure (a pipe without reader
// included, which raises no signal in the calling thread).
int tlcpWriteAll(int fd, const uint8_t *data, size_t len, int stopFd);
// True once the stop event has come.
bool tlcpStopRequested(int stopFd);

// Blocks SIGPIPE in the calling thread: a write to a pipe whose reader has
// gone is an ordinary failed write.
void tlcpBlockSigpipe();
