#include "bus_service.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "bus_dispatch.h"
#include "sd_bus_ptr.h"
#include "sender_identity_cache.h"

int runBusService(ModuleContext *context) {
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
        r = sd_bus_wait(bus.get(), UINT64_MAX);
        if (r < 0) {
            return r;
        }
    }
}
