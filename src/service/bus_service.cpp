#include "bus_service.h"

#include <cstdint>
#include <memory>

namespace {

struct BusUnref {
    void operator()(sd_bus *bus) const noexcept { sd_bus_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;

}  // namespace

int runBusService(ModuleContext *context) {
    sd_bus *raw = nullptr;
    int r = sd_bus_open_system(&raw);
    BusPtr bus(raw);
    if (r < 0) {
        return r;
    }
    for (std::size_t i = 0; i < kBusObjectTableSize; ++i) {
        const BusObjectEntry &entry = kBusObjectTable[i];
        // Floating registration: it lives as long as the connection.
        r = sd_bus_add_object_vtable(bus.get(), nullptr, entry.path, entry.interface, entry.vtable, context);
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
