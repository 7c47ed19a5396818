// The process behind each unique name that has called the daemon on its
// bus connection. A connection's process never changes, and the bus never
// gives a unique name out twice, so the id and start time found at a
// name's first call serve all its later calls. A name is dropped when it
// leaves the bus (NameOwnerChanged), so the cache holds only names that
// are on the bus now, and never more than its capacity of them.
#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "process_identity.h"
#include "sd_bus_ptr.h"

// Enough for every connection a dbus-daemon admits with its default limits.
inline constexpr std::size_t kSenderIdentityCapacity = 4096;

class SenderIdentityCache {
public:
    explicit SenderIdentityCache(std::size_t capacity = kSenderIdentityCapacity) : capacity_(capacity) {}
    SenderIdentityCache(const SenderIdentityCache &) = delete;
    SenderIdentityCache &operator=(const SenderIdentityCache &) = delete;

    // Starts following departures from `bus` (a match on the bus driver's
    // NameOwnerChanged). 0, or the negative error number of the match; the
    // cache then serves no bus. Until it has started, and after stop(), it
    // serves no bus and keeps nothing.
    int watch(sd_bus *bus);
    // Ends the match and forgets every name.
    void stop();
    // True when the cache follows departures from `bus`.
    bool serves(const sd_bus *bus) const;

    std::optional<ProcessIdentity> find(const char *name) const;
    // Keeps `identity` for unique name `name`; false (nothing kept) when the
    // name is not a unique one, no bus is watched, or the cache is full.
    bool remember(const char *name, const ProcessIdentity &identity);
    void forget(const char *name);
    std::size_t size() const;

private:
    static int onNameOwnerChanged(sd_bus_message *signal, void *userdata, sd_bus_error *error);

    const std::size_t capacity_;
    mutable std::mutex lock_;
    std::unordered_map<std::string, ProcessIdentity> entries_;
    const sd_bus *bus_ = nullptr;
    BusSlotPtr match_;
};

// The daemon's cache, for the connection runBusService serves.
SenderIdentityCache &daemonSenderIdentities();

// Stops `cache` when it goes out of scope (before the connection it
// watches is released).
class SenderIdentityWatch {
public:
    explicit SenderIdentityWatch(SenderIdentityCache &cache) : cache_(cache) {}
    SenderIdentityWatch(const SenderIdentityWatch &) = delete;
    SenderIdentityWatch &operator=(const SenderIdentityWatch &) = delete;
    ~SenderIdentityWatch() { cache_.stop(); }

private:
    SenderIdentityCache &cache_;
};
