/*
 * Holds the token layer's single shared state and its recursive mutex, both function-local statics
 * built on first use. Each accessor below locks before it reads the state. Because the lock is
 * recursive, code that already holds it can call these accessors again.
 */
#include "skf/skf_wrapper.h"

#include "skf/skf_state.h"

namespace skf_internal {

namespace {
std::recursive_mutex &layerMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}
}  // namespace

LayerState &layerState() {
    static LayerState state;
    return state;
}

std::unique_lock<std::recursive_mutex> lockLayer() { return std::unique_lock<std::recursive_mutex>(layerMutex()); }

}  // namespace skf_internal

SkfHandler skfHandlerSnapshot() {
    auto lock = skf_internal::lockLayer();
    return skf_internal::layerState().handler;
}

int adminPinVerified() {
    auto lock = skf_internal::lockLayer();
    return skf_internal::layerState().adminPinVerified;
}

HCONTAINER assertHandle(int selector) {
    auto lock = skf_internal::lockLayer();
    return skf_internal::selectContainer(skf_internal::layerState().handler, selector);
}
