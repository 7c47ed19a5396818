// The layer's private state: the handle record, the administrator-PIN flag
// and the mutex that serialises them with every token call.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "skf/skf_device.h"

namespace skf_internal {

struct LayerState {
    SkfHandler handler;
    int adminPinVerified = 0;
    // Name of the device held in handler.hDev; empty when none is held.
    std::string deviceName;
    // Number of the connection the handle record belongs to (see
    // skf_connection.h); changed only with the lock held, read without it
    // by skfConnectionNow.
    std::atomic<uint64_t> connection{1};
    // Told when skfConnectDev starts waiting for the device lock.
    SkfLockWaitNotice lockWaitNotice = nullptr;
};

// Only touched with the lock of lockLayer() held.
LayerState &layerState();

// Recursive, so operations may call one another (provisioning does).
[[nodiscard]] std::unique_lock<std::recursive_mutex> lockLayer();

// The handle record is about to be replaced: every handle the token gave
// under it belongs to a connection that has ended from now on.
inline void endConnection(LayerState &state) { state.connection.fetch_add(1); }

inline bool containersSet(const SkfHandler &h) { return h.hUserContainer != nullptr && h.hAdminContainer != nullptr; }

// The container for a selector; null unless both container handles are set.
inline HCONTAINER selectContainer(const SkfHandler &h, int selector) {
    if (!containersSet(h))
        return nullptr;
    return selector == 0 ? h.hAdminContainer : h.hUserContainer;
}

}  // namespace skf_internal
