// Token connections and the handles made on them.
//
// A key, digest or MAC handle names an object the token library made on one
// connection of this layer. Once that connection has ended the library may
// have freed the object, so the handle must never reach the token again:
// neither in a call nor in SKF_CloseHandle. The layer numbers its
// connections for that. The number changes whenever the handle record is
// replaced, whoever does it: every skfConnectDev past its name check, every
// skfDisconnectDev that reaches the token, and provisioning when it deletes
// and re-creates the containers. A holder of a handle keeps the number it
// was made under (SkfConnectionHandle) and passes it to the token only under
// an SkfConnectionLock that still holds that connection.
#pragma once

#include <cstdint>
#include <mutex>

#include "skf/skf_result.h"

using SkfConnectionId = uint64_t;

// A number no connection has: a handle under it is never passed on.
inline constexpr SkfConnectionId kNoSkfConnection = 0;

// A handle the token gave, and the connection it was given on.
struct SkfConnectionHandle {
    HANDLE handle = nullptr;
    SkfConnectionId connection = kNoSkfConnection;
};

// The layer's connection now, read without its lock: the layer may have
// moved on by the time the answer is looked at. Numbers only grow, so it
// tells for certain only that a handle under another number is of a
// connection that has ended.
SkfConnectionId skfConnectionNow();

// Holds the layer's lock (the recursive lock of every layer operation) for
// its life, so no other thread connects or disconnects meanwhile; layer
// operations called while it is held run on the same connection.
class SkfConnectionLock {
public:
    SkfConnectionLock();
    SkfConnectionLock(const SkfConnectionLock &) = delete;
    SkfConnectionLock &operator=(const SkfConnectionLock &) = delete;
    ~SkfConnectionLock();

    // The connection when the lock was taken: a handle the token gives
    // while the lock is held belongs to it.
    SkfConnectionId id() const { return id_; }
    // The handle when it was made on the connection the layer has now;
    // null when that connection has ended.
    HANDLE usable(const SkfConnectionHandle &recorded) const;

private:
    std::unique_lock<std::recursive_mutex> lock_;
    SkfConnectionId id_;
};

// Closes the handle when its connection is still the layer's; drops it
// without a token call when that connection has ended (its object went
// with it). 0 closed or dropped; 1 the token refused (skfCloseHandle's
// line).
int skfCloseHandleOn(const SkfConnectionHandle &recorded);
