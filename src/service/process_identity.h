// A process is its id together with its start time: a process id is used
// again once its process has ended, the pair is not.
#pragma once

#include <cstdint>
#include <optional>

// A process as the session table compares it: id and start time.
struct ProcessIdentity {
    int pid = 0;
    std::optional<uint64_t> startTime;
};

// The start time of process `pid` (clock ticks after boot, as the kernel
// reports it in /proc/<pid>/stat); nullopt when there is no such process or
// it cannot be read.
std::optional<uint64_t> processStartTime(int pid);
