// The daemon's stop request: SIGTERM or SIGINT, read from a signal
// descriptor by the bus loop, which then returns so that the daemon shuts
// down in order.
#pragma once

// Blocks the stop signals in the calling thread (threads it starts
// afterwards inherit the block) and holds a descriptor that becomes
// readable while one is pending. Make it before any thread is started.
class StopSignalFd {
public:
    StopSignalFd();
    ~StopSignalFd();
    StopSignalFd(const StopSignalFd &) = delete;
    StopSignalFd &operator=(const StopSignalFd &) = delete;

    // -1 when no descriptor could be made: the signals are then left
    // unblocked and end the process as before.
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};
