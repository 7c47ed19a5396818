/*
 * Blocks SIGTERM and SIGINT and opens a non-blocking signalfd for them, lifting the block again
 * when the descriptor cannot be made.
 */
#include "stop_signal.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

StopSignalFd::StopSignalFd() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return;
    fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0)
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

StopSignalFd::~StopSignalFd() {
    if (fd_ >= 0)
        close(fd_);
}
