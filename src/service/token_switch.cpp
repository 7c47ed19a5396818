#include "token_switch.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_events.h"
#include "skf/skf_device.h"

namespace {

bool isDeviceInUse(const char *deviceName) {
    const std::optional<std::string> inUse = skfConnectedDeviceName();
    return inUse && *inUse == deviceName;
}

// The token is the one in use and the module is not stopped on it.
bool isWorkingOn(const ModuleContext *context, const char *deviceName) {
    return isDeviceInUse(deviceName) && getYdrStatus(context) != YdrError;
}

// Whether the token layer lists a present token of exactly that name.
bool isDevicePresent(const char *deviceName) {
    std::vector<char> list;
    if (skfEnumDev(&list) != 0)
        return false;
    const char *end = list.data() + list.size();
    for (const char *name = list.data(); name < end && *name != '\0';) {
        const std::size_t length = strnlen(name, static_cast<std::size_t>(end - name));
        if (std::string_view(name, length) == deviceName)
            return true;
        name += length + 1;
    }
    return false;
}

}  // namespace

int switchToToken(ModuleContext *context, const char *deviceName) {
    // Without the mutex first: asking for the token in use must not wait
    // for a self-test running elsewhere. In YdrError the token in use is
    // connected and tested again, the way out of a failed switch.
    if (isWorkingOn(context, deviceName))
        return kSwitchDone;
    std::lock_guard guard(moduleMutex);
    if (isWorkingOn(context, deviceName))
        return kSwitchDone;
    if (!isDevicePresent(deviceName))
        return kSwitchRefused;
    const std::optional<std::string> previous = skfConnectedDeviceName();
    // A token that connects but fails its self-test is given up like one
    // that cannot be connected.
    if (connectTokenInUse(context, deviceName) == 0 && getYdrStatus(context) != YdrError)
        return kSwitchDone;
    if (!previous || *previous == deviceName || connectTokenInUse(context, previous->c_str()) != 0)
        closeAllSessions(context->sessionManager);
    return kSwitchRefused;
}
