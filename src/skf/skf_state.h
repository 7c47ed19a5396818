// The layer's private state: the handle record, the administrator-PIN flag
// and the mutex that serialises them with every token call.
#pragma once

#include <mutex>
#include <string>

#include "skf/skf_device.h"

namespace skf_internal {

struct LayerState {
    SkfHandler handler;
    int adminPinVerified = 0;
    // Name of the device held in handler.hDev; empty when none is held.
    std::string deviceName;
};

// Only touched with the lock of lockLayer() held.
LayerState &layerState();

// Recursive, so operations may call one another (provisioning does).
[[nodiscard]] std::unique_lock<std::recursive_mutex> lockLayer();

inline bool containersSet(const SkfHandler &h) { return h.hUserContainer != nullptr && h.hAdminContainer != nullptr; }

// The container for a selector; null unless both container handles are set.
inline HCONTAINER selectContainer(const SkfHandler &h, int selector) {
    if (!containersSet(h))
        return nullptr;
    return selector == 0 ? h.hAdminContainer : h.hUserContainer;
}

}  // namespace skf_internal
