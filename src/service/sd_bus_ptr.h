// Owning pointers for sd-bus objects: each releases its object when it goes
// out of scope.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>

namespace sdbus_detail {
struct BusUnref {
    void operator()(sd_bus *bus) const noexcept { sd_bus_unref(bus); }
};
struct BusFlushCloseUnref {
    void operator()(sd_bus *bus) const noexcept { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message *message) const noexcept { sd_bus_message_unref(message); }
};
struct CredsUnref {
    void operator()(sd_bus_creds *creds) const noexcept { sd_bus_creds_unref(creds); }
};
struct SlotUnref {
    void operator()(sd_bus_slot *slot) const noexcept { sd_bus_slot_unref(slot); }
};
}  // namespace sdbus_detail

using BusPtr = std::unique_ptr<sd_bus, sdbus_detail::BusUnref>;
// A client connection: pending output is flushed before it is closed.
using ClientBusPtr = std::unique_ptr<sd_bus, sdbus_detail::BusFlushCloseUnref>;
using BusMessagePtr = std::unique_ptr<sd_bus_message, sdbus_detail::MessageUnref>;
using BusCredsPtr = std::unique_ptr<sd_bus_creds, sdbus_detail::CredsUnref>;
using BusSlotPtr = std::unique_ptr<sd_bus_slot, sdbus_detail::SlotUnref>;
