// The one sd-bus handler of the daemon, and the registration of a bus
// object's method table with it.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>
#include <vector>

#include "bus_method.h"
#include "module_context.h"
#include "sd_bus_ptr.h"

// Serves every method of every object: finds the row of the called member,
// runs its handler on a BusRequest and answers the handler's result. An
// exception never reaches sd-bus: running out of memory answers 4101,
// anything else 1.
int dispatchBusMethod(sd_bus_message *call, void *userdata, sd_bus_error *error);

// What dispatchBusMethod receives as user data.
struct BusObjectBinding {
    const BusObjectEntry *object;
    ModuleContext *context;
};

// An object registered on a connection: its sd-bus method table (each
// method unprivileged, served by dispatchBusMethod), the binding, and the
// registration slot. The object is served as long as this lives.
class BusObjectRegistration {
public:
    BusObjectRegistration(const BusObjectEntry &object, ModuleContext *context);
    // 0, or the negative error number of sd_bus_add_object_vtable.
    int registerOn(sd_bus *bus);

private:
    BusObjectBinding binding_;
    std::vector<sd_bus_vtable> vtable_;
    BusSlotPtr slot_;
};
