/*
 * Numbers the layer's connections so that a recorded handle reaches the token only while its
 * connection lasts. The lock keeps the number fixed, and skfCloseHandleOn checks the number under
 * that lock.
 */
#include "skf/skf_connection.h"

#include "skf/skf_crypto.h"
#include "skf/skf_state.h"

using skf_internal::layerState;
using skf_internal::lockLayer;

SkfConnectionId skfConnectionNow() { return layerState().connection.load(); }

SkfConnectionLock::SkfConnectionLock() : lock_(lockLayer()), id_(layerState().connection.load()) {}

SkfConnectionLock::~SkfConnectionLock() = default;

HANDLE SkfConnectionLock::usable(const SkfConnectionHandle &recorded) const {
    // A handle recorded under kNoSkfConnection is never usable.
    const bool current =
        recorded.connection != kNoSkfConnection && recorded.connection == layerState().connection.load();
    return current ? recorded.handle : nullptr;
}

int skfCloseHandleOn(const SkfConnectionHandle &recorded) {
    const SkfConnectionLock connection;
    const HANDLE handle = connection.usable(recorded);
    return handle == nullptr ? kSkfOk : skfCloseHandle(handle);
}
