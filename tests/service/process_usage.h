// What a running process holds, from /proc: its resident memory, its
// threads and its open descriptors.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace stresstest {

struct ProcessUsage {
    // VmRSS in KiB; -1 when it cannot be read.
    long rssKiB = -1;
    // Number of threads; -1 when it cannot be read.
    long threads = -1;
    // The target of each open descriptor ("fd -> target"), in fd order.
    std::vector<std::string> descriptors;
};

ProcessUsage processUsage(pid_t pid);

// The descriptors of `after` that `before` does not have, and the reverse.
std::string descriptorChanges(const ProcessUsage &before, const ProcessUsage &after);

}  // namespace stresstest
