#include "bus_service.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "bus_dispatch.h"
#include "sd_bus_ptr.h"
#include "sender_identity_cache.h"

namespace {

// The poll time-out for the bus's next deadline (an absolute monotonic time
// in microseconds, UINT64_MAX for none).
int pollTimeoutMs(uint64_t deadlineUs) {
    if (deadlineUs == UINT64_MAX)
        return -1;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
    if (deadlineUs <= nowUs)
        return 0;
    const uint64_t ms = (deadlineUs - nowUs + 999u) / 1000u;
    return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

// Waits for the bus like sd_bus_wait, or for the stop descriptor. Answers
// 1 when the bus may have work, 0 when a stop was asked for, or the
// negative error number.
int waitForBusOrStop(sd_bus *bus, int stopFd) {
    if (stopFd < 0) {
        const int w = sd_bus_wait(bus, UINT64_MAX);
        return w < 0 ? w : 1;
    }
    const int busFd = sd_bus_get_fd(bus);
    const int events = sd_bus_get_events(bus);
    if (busFd < 0)
        return busFd;
    if (events < 0)
        return events;
    uint64_t deadline = UINT64_MAX;
    const int t = sd_bus_get_timeout(bus, &deadline);
    if (t < 0)
        return t;
    pollfd fds[2] = {{busFd, static_cast<short>(events), 0}, {stopFd, POLLIN, 0}};
    const int n = poll(fds, 2, pollTimeoutMs(deadline));
    if (n < 0)
        return errno == EINTR ? 1 : -errno;
    return (fds[1].revents & POLLIN) != 0 ? 0 : 1;
}

}  // namespace

int runBusService(ModuleContext *context, int stopFd) {
    sd_bus *raw = nullptr;
    int r = sd_bus_open_system(&raw);
    BusPtr bus(raw);
    if (r < 0) {
        return r;
    }
    // Callers' process identities are kept while their names are on the bus;
    // without the departure match nothing is kept and every call asks.
    SenderIdentityWatch senders(daemonSenderIdentities());
    daemonSenderIdentities().watch(bus.get());
    // Declared after the connection, so the objects are unregistered first.
    std::vector<std::unique_ptr<BusObjectRegistration>> registrations;
    for (const BusObjectEntry *object : busObjectTable()) {
        registrations.push_back(std::make_unique<BusObjectRegistration>(*object, context));
        r = registrations.back()->registerOn(bus.get());
        if (r < 0) {
            return r;
        }
    }
    r = sd_bus_request_name(bus.get(), kBusName, 0);
    if (r < 0) {
        return r;
    }
    for (;;) {
        r = sd_bus_process(bus.get(), nullptr);
        if (r < 0) {
            return r;
        }
        if (r > 0) {
            continue;
        }
        r = waitForBusOrStop(bus.get(), stopFd);
        if (r <= 0) {
            return r;
        }
    }
}
