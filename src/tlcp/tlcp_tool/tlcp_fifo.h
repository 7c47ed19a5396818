// The named pipes of a channel: made for one user, opened only when what
// the path names is still a pipe of that user, and waited on together with
// the channel's stop event.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Makes a FIFO with mode 0600 owned by `owner`. 0, or an errno (nothing
// is left behind then; an existing path is never touched).
int tlcpMakeFifo(const char *path, uid_t owner);
// Removes the path when it is (still) a FIFO of `owner`.
void tlcpRemoveFifo(const char *path, uid_t owner);

// Opens the FIFO for reading without waiting, the caller holding a
// writing end too, so that the pipe never reads as ended while no client
// writes. The path must not be a symbolic link and must name a FIFO of
// `owner`. The descriptor (non-blocking), or -1.
int tlcpOpenFifoForReading(const char *path, uid_t owner);
// Opens the FIFO for writing once a reader has it open, checking it as
// above. 1 and *fd (non-blocking); 0 the stop event came first; -1 failure.
int tlcpOpenFifoForWriting(const char *path, uid_t owner, int stopFd, int *fd);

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
