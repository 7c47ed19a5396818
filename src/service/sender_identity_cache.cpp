#include "sender_identity_cache.h"

namespace {

constexpr const char *kDepartureMatch =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged'";

bool isUniqueName(const char *name) { return name != nullptr && name[0] == ':'; }

}  // namespace

int SenderIdentityCache::watch(sd_bus *bus) {
    stop();
    sd_bus_slot *slot = nullptr;
    // Synchronous: the bus has the match before the first call is served,
    // so no name that calls can leave unseen.
    const int r = sd_bus_add_match(bus, &slot, kDepartureMatch, onNameOwnerChanged, this);
    if (r < 0)
        return r;
    std::lock_guard guard(lock_);
    match_.reset(slot);
    bus_ = bus;
    return 0;
}

void SenderIdentityCache::stop() {
    BusSlotPtr match;
    {
        std::lock_guard guard(lock_);
        match = std::move(match_);
        bus_ = nullptr;
        entries_.clear();
    }
}

bool SenderIdentityCache::serves(const sd_bus *bus) const {
    std::lock_guard guard(lock_);
    return bus != nullptr && bus == bus_;
}

std::optional<ProcessIdentity> SenderIdentityCache::find(const char *name) const {
    if (!isUniqueName(name))
        return std::nullopt;
    std::lock_guard guard(lock_);
    const auto found = entries_.find(name);
    if (found == entries_.end())
        return std::nullopt;
    return found->second;
}

bool SenderIdentityCache::remember(const char *name, const ProcessIdentity &identity) {
    if (!isUniqueName(name))
        return false;
    std::lock_guard guard(lock_);
    if (bus_ == nullptr || entries_.size() >= capacity_)
        return false;
    try {
        entries_.insert_or_assign(name, identity);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

void SenderIdentityCache::forget(const char *name) {
    if (!isUniqueName(name))
        return;
    std::lock_guard guard(lock_);
    try {
        entries_.erase(name);
    } catch (const std::bad_alloc &) {
        // Without memory for the key the entry stays: the bus never gives
        // the name out again, so it can serve no other process.
    }
}

std::size_t SenderIdentityCache::size() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

int SenderIdentityCache::onNameOwnerChanged(sd_bus_message *signal, void *userdata, sd_bus_error *) {
    const char *name = nullptr;
    const char *oldOwner = nullptr;
    const char *newOwner = nullptr;
    if (sd_bus_message_read(signal, "sss", &name, &oldOwner, &newOwner) < 0)
        return 0;
    // A unique name has left when it has no owner any more.
    if (newOwner[0] == '\0')
        static_cast<SenderIdentityCache *>(userdata)->forget(name);
    return 0;
}

SenderIdentityCache &daemonSenderIdentities() {
    static SenderIdentityCache cache;
    return cache;
}
