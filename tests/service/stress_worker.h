// The processes of the bus stress test: workers that call every member of
// the daemon's tables with random and malformed arguments, and a monitor
// that keeps asking GetState and times each answer. Each runs in a forked
// child with a bus connection of its own and reports on the shared board.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bus_method.h"
#include "stress_board.h"

namespace stresstest {

// One member of the daemon's tables.
struct StressMember {
    const BusObjectEntry *object = nullptr;
    const BusMethod *method = nullptr;
    // "interface.member".
    std::string name;
    // The member may hold the bus thread for long (see stress_worker.cpp);
    // workers run such members one at a time.
    bool slow = false;
    // The member is costly to serve; workers call it less often.
    bool costly = false;
};
// Every member of busObjectTable(), in table order.
const std::vector<StressMember> &stressMembers();

struct WorkerSettings {
    std::string busAddress;
    uint64_t seed = 0;
    std::chrono::steady_clock::time_point end;
    unsigned sessionTimeoutSeconds = 0;
    // Ports on 127.0.0.1 that TLCP.Create may be sent to (the test's own
    // listeners); hosts are only ever 127.0.0.1, localhost or names that
    // cannot be resolved.
    std::vector<uint32_t> loopbackPorts;
    // The TLCP test server's port on 127.0.0.1 (0: none).
    uint32_t tlcpServerPort = 0;
    StressBoard *board = nullptr;
    // The user and group the worker becomes before it connects (0: it
    // stays who it is).
    uid_t uid = 0;
    gid_t gid = 0;
};

// A worker's life: random calls until `end` or the board's stop, unless it
// ends itself first without closing its session, as a crashing client
// would. Answers 0.
int runWorker(const WorkerSettings &settings);

struct MonitorSettings {
    std::string busAddress;
    StressBoard *board = nullptr;
    // A GetState answer may take at most `plainBound`, or `overlappedBound`
    // when a slow member ran during the call.
    std::chrono::milliseconds plainBound{0};
    std::chrono::milliseconds overlappedBound{0};
};

// Calls GetState until the board's stop. Answers 0.
int runMonitor(const MonitorSettings &settings);

// The seed of the worker started `index`-th in a round of `roundSeed`.
uint64_t workerSeed(uint64_t roundSeed, uint64_t index);

}  // namespace stresstest
