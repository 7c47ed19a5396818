// The daemon's bus service: the object table, registration, the bus name
// and the loop that serves method calls in the calling thread.
#pragma once

#include <span>

#include "bus_method.h"
#include "module_context.h"

inline constexpr const char *kBusName = "org.zantor.Corvane1";

// The objects in registration order.
std::span<const BusObjectEntry *const> busObjectTable();

// Serves the bus until it fails, answering the negative error number, or
// until `stopFd` (a stop-signal descriptor, -1 for none) becomes readable,
// answering 0.
int runBusService(ModuleContext *context, int stopFd = -1);
