// Listeners on 127.0.0.1 that the bus stress test sends TLCP.Create to
// (besides a TLCP test server): a port nobody listens on, a listener that
// never accepts (connections wait in its backlog until the handshake's
// time-out), and one that answers every connection with random bytes and
// hangs up. Nothing the stress test connects to is off this machine.
#pragma once

#include <cstdint>
#include <vector>

#include "process_util.h"

namespace stresstest {

class LoopbackTargets {
public:
    explicit LoopbackTargets(uint64_t seed);
    ~LoopbackTargets();
    LoopbackTargets(const LoopbackTargets &) = delete;
    LoopbackTargets &operator=(const LoopbackTargets &) = delete;

    // The ports that could be opened.
    std::vector<uint32_t> ports() const;

private:
    uint32_t refusedPort_ = 0;
    int silent_ = -1;
    uint32_t silentPort_ = 0;
    bustest::ForkedChild garbage_;
    uint32_t garbagePort_ = 0;
};

}  // namespace stresstest
