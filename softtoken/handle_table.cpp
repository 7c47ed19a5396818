/*
 * Keeps one process-wide map from unpredictable 64-bit values to shared objects, guarded by a
 * reader-writer mutex. add draws a value and inserts under the exclusive lock, and find looks up
 * under the shared lock so lookups can run in parallel. The removal functions also take the
 * exclusive lock, but move each removed shared_ptr into a local declared before the lock, so
 * objects are destroyed only after the mutex is released. Values come from a counter that is
 * seeded from rand_bytes on first use.
 */
#include "handle_table.h"

#include <mutex>
#include <vector>

#include "crypto/rand.h"

namespace softtoken {

// The function-local static is initialised once even under concurrent first calls, and the table
// is deliberately leaked.
HandleTable &HandleTable::instance() {
    // Never destroyed: callers may still hold handles while the process exits.
    static HandleTable *table = new HandleTable;
    return *table;
}

// The caller must hold mutex_ exclusively, since this advances state_ and reads objects_. The seed
// is the eight random bytes packed big-endian into state_.
uint64_t HandleTable::nextValueLocked() {
    if (!seeded_) {
        uint8_t seed[8] = {};
        rand_bytes(seed, sizeof seed);
        for (uint8_t b : seed)
            state_ = (state_ << 8) | b;
        seeded_ = true;
    }
    for (;;) {
        // splitmix64: a bijection of a counter seeded at random, so values
        // never repeat within a process and cannot be guessed from outside.
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        // With 32-bit pointers the value must fit uintptr_t so toHandle and find round-trip it.
        // After masking, two counters can give the same value, so the live-entry check below is
        // what keeps handles unique.
        if (sizeof(uintptr_t) < sizeof(uint64_t))
            z &= UINTPTR_MAX;
        // Zero is reserved because find treats a null handle as absent, so the loop draws again.
        if (z != 0 && !objects_.count(z))
            return z;
    }
}

uint64_t HandleTable::add(std::shared_ptr<HandleObject> object) {
    std::unique_lock lock(mutex_);
    uint64_t value = nextValueLocked();
    objects_.emplace(value, std::move(object));
    return value;
}

std::shared_ptr<HandleObject> HandleTable::find(const void *handle) const {
    // A null handle returns before taking the lock.
    uint64_t value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0)
        return nullptr;
    std::shared_lock lock(mutex_);
    auto it = objects_.find(value);
    return it == objects_.end() ? nullptr : it->second;
}

bool HandleTable::remove(const void *handle, ObjectKind kind) {
    uint64_t value = reinterpret_cast<uintptr_t>(handle);
    // A kind mismatch leaves the entry in place, so a call for one kind cannot close an object of
    // another.
    std::shared_ptr<HandleObject> doomed;  // destroyed after the lock is released
    std::unique_lock lock(mutex_);
    auto it = objects_.find(value);
    if (it == objects_.end() || it->second->kind() != kind)
        return false;
    doomed = std::move(it->second);
    objects_.erase(it);
    return true;
}

// Uses a worklist: each removed object's key becomes a new parent, so for application A with
// container C and a key under C, both C and the key go. The handle itself stays, and every parent
// costs a full scan of the map.
void HandleTable::removeChildren(uint64_t handle) {
    std::vector<std::shared_ptr<HandleObject>> doomed;
    std::unique_lock lock(mutex_);
    std::vector<uint64_t> parents{handle};
    while (!parents.empty()) {
        uint64_t parent = parents.back();
        parents.pop_back();
        for (auto it = objects_.begin(); it != objects_.end();) {
            if (it->second->parent() == parent) {
                parents.push_back(it->first);
                doomed.push_back(std::move(it->second));
                it = objects_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// Matches on the recorded connection pointer alone, without following parent links.
void HandleTable::removeConnectionObjects(const Connection *connection) {
    std::vector<std::shared_ptr<HandleObject>> doomed;
    std::unique_lock lock(mutex_);
    for (auto it = objects_.begin(); it != objects_.end();) {
        if (it->second->connection().get() == connection) {
            doomed.push_back(std::move(it->second));
            it = objects_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace softtoken
