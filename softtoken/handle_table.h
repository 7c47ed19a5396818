// Every handle given to a caller is a key into this table, never a pointer:
// values are unpredictable and unique, and a stale, closed or made-up value
// simply finds nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

namespace softtoken {

enum class ObjectKind { connection, application, container, sessionKey, hash, mac };

class Connection;

class HandleObject {
public:
    HandleObject(ObjectKind kind, std::shared_ptr<Connection> connection, uint64_t parent)
        : kind_(kind), connection_(std::move(connection)), parent_(parent) {}
    virtual ~HandleObject() = default;
    ObjectKind kind() const { return kind_; }
    // The connection this object was made on (null for a connection itself).
    const std::shared_ptr<Connection> &connection() const { return connection_; }
    // The handle of the object this one belongs to (0 for none).
    uint64_t parent() const { return parent_; }

private:
    ObjectKind kind_;
    std::shared_ptr<Connection> connection_;
    uint64_t parent_;
};

class HandleTable {
public:
    static HandleTable &instance();

    uint64_t add(std::shared_ptr<HandleObject> object);
    std::shared_ptr<HandleObject> find(const void *handle) const;

    template <class T>
    std::shared_ptr<T> findAs(const void *handle, ObjectKind kind) const {
        auto object = find(handle);
        if (!object || object->kind() != kind)
            return nullptr;
        return std::static_pointer_cast<T>(object);
    }

    // Removes the handle if it is of the kind; false when it is not there.
    bool remove(const void *handle, ObjectKind kind);
    // Removes every object whose parent is the handle, and their children.
    void removeChildren(uint64_t handle);
    // Removes every object made on the connection.
    void removeConnectionObjects(const Connection *connection);

private:
    uint64_t nextValueLocked();

    mutable std::shared_mutex mutex_;
    std::unordered_map<uint64_t, std::shared_ptr<HandleObject>> objects_;
    uint64_t state_ = 0;
    bool seeded_ = false;
};

inline void *toHandle(uint64_t value) { return reinterpret_cast<void *>(static_cast<uintptr_t>(value)); }

}  // namespace softtoken
