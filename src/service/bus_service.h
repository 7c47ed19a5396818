// The daemon's bus service: the object table, registration, the bus name
// and the loop that serves method calls in the calling thread.
#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>

#include "module_context.h"

inline constexpr const char *kBusName = "org.zantor.Corvane1";

// One row of the object table.
struct BusObjectEntry {
    char path[255];
    char interface[255];
    const sd_bus_vtable *vtable;
};

// The objects in registration order.
extern const BusObjectEntry kBusObjectTable[];
extern const std::size_t kBusObjectTableSize;

// Serves the bus until it fails; answers the negative error number.
int runBusService(ModuleContext *context);
