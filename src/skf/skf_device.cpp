// Connection, enumeration, device information and state, device events.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "skf/skf_device.h"
#include "skf/skf_file_recovery.h"
#include "skf/skf_state.h"

using skf_internal::layerState;
using skf_internal::lockLayer;

namespace {

// Seconds the token is given between the device connection and opening
// its application.
constexpr auto kSettleTime = std::chrono::seconds(1);

// The lock time-out that never ends.
constexpr ULONG kWaitForever = 0xFFFFFFFFu;

}  // namespace

void skfSetLockWaitNotice(SkfLockWaitNotice notice) {
    auto lock = lockLayer();
    layerState().lockWaitNotice = notice;
}

int skfConnectDev(const char *devName) {
    auto lock = lockLayer();
    auto &state = layerState();

    const char *name = devName != nullptr ? devName : kSkfDefaultDeviceName;
    const std::size_t length = std::strlen(name);
    if (length > kSkfMaxDeviceNameLength) {
        std::fprintf(stderr, "ERR: devname length: %lu\n", static_cast<unsigned long>(length));
        return kSkfNameOrSignFailure;
    }
    char nameBuffer[kSkfMaxDeviceNameLength + 1];
    std::memcpy(nameBuffer, name, length + 1);

    // A device still held from an earlier connection is released first: a
    // second connection could otherwise wait forever for the device lock the
    // first one holds, and the first would never be closed. Its results do
    // not matter (the token may be gone already).
    skf_internal::endConnection(state);
    if (state.handler.hDev != nullptr) {
        (void)SKF_UnlockDev(state.handler.hDev);
        (void)SKF_DisConnectDev(state.handler.hDev);
    }
    state.adminPinVerified = 0;
    state.handler = SkfHandler{};
    state.deviceName.clear();

    DEVHANDLE dev = nullptr;
    if (SKF_ConnectDev(nameBuffer, &dev) != SAR_OK || dev == nullptr) {
        std::fprintf(stderr, "ERR: connect dev\n");
        return kSkfNotConnected;
    }
    state.handler.hDev = dev;
    state.deviceName = nameBuffer;

    std::this_thread::sleep_for(kSettleTime);

    std::string appName = kSkfApplicationName;
    if (SKF_OpenApplication(state.handler.hDev, appName.data(), &state.handler.hApp) != SAR_OK) {
        std::fprintf(stderr, "ERR: open app\n");
        return kSkfDeviceFailure;
    }
    std::string userName = kSkfUserContainerName;
    if (SKF_OpenContainer(state.handler.hApp, userName.data(), &state.handler.hUserContainer) != SAR_OK) {
        std::fprintf(stderr, "ERR: open user container\n");
        return kSkfDeviceFailure;
    }
    std::string adminName = kSkfAdminContainerName;
    if (SKF_OpenContainer(state.handler.hApp, adminName.data(), &state.handler.hAdminContainer) != SAR_OK) {
        std::fprintf(stderr, "ERR: open super container\n");
        return kSkfDeviceFailure;
    }
    // The lock is waited for, however long another program (the daemon, or
    // another ydr-init) holds it. A process with a lock-wait notice first
    // asks for it without waiting, and tells the notice when that times
    // out; without one, the lock is asked for once.
    ULONG locked = SAR_FAIL;
    if (state.lockWaitNotice != nullptr) {
        locked = SKF_LockDev(state.handler.hDev, 0);
        if (locked == SAR_TIMEOUTERR)
            state.lockWaitNotice(state.deviceName.c_str());
    }
    if (locked != SAR_OK)
        locked = SKF_LockDev(state.handler.hDev, kWaitForever);
    if (locked != SAR_OK) {
        std::fprintf(stderr, "ERR: lock dev\n");
        return kSkfDeviceFailure;
    }
    // Under the device lock, so no other program is replacing a file now:
    // a recovery copy on the token is a replace that was cut off, a PIN
    // change record a PIN change that was.
    skf_internal::StoredPinLogin login(state.handler.hApp, false);
    (void)skf_internal::recoverInterruptedReplaces(state.handler.hApp, login);
    skf_internal::restoreAdministratorTries(state.handler.hApp, login);
    return kSkfOk;
}

int skfEnumDev(std::vector<char> *nameList) {
    if (nameList == nullptr)
        return kSkfFailure;
    auto lock = lockLayer();

    ULONG size = 0;
    (void)SKF_EnumDev(TRUE, nullptr, &size);
    if (size == 0)
        return kSkfFailure;

    std::vector<char> list;
    try {
        list.assign(size, '\0');
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "ERR: enum malloc\n");
        return kSkfFailure;
    }
    ULONG reported = size;
    if (SKF_EnumDev(TRUE, list.data(), &reported) != SAR_OK) {
        std::fprintf(stderr, "ERR: enum dev\n");
        *nameList = std::vector<char>{};
        return kSkfFailure;
    }
    if (reported < size)
        list.resize(reported);
    *nameList = std::move(list);
    return kSkfOk;
}

int skfGetDevInfo(DEVINFO *devInfo) {
    auto lock = lockLayer();
    const auto &h = layerState().handler;
    if (h.hDev == nullptr)
        return kSkfNotConnected;
    if (devInfo == nullptr)
        return kSkfDeviceFailure;
    if (SKF_GetDevInfo(h.hDev, devInfo) != SAR_OK)
        return kSkfDeviceFailure;
    return kSkfOk;
}

int skfGetDevState() {
    auto lock = lockLayer();
    std::string name = kSkfDefaultDeviceName;
    ULONG state = DEV_UNKNOW_STATE;
    (void)SKF_GetDevState(name.data(), &state);
    return static_cast<int>(state);
}

int skfWaitForDevEvent(std::optional<std::string> *devName, int cancel) {
    // No layer lock here: the wait blocks for as long as no device event
    // comes, and the cancel must be able to end it.
    if (cancel != 0)
        return SKF_CancelWaitForDevEvent() == SAR_OK ? 0 : 3;
    if (devName == nullptr)
        return 3;

    char name[256] = {};
    ULONG nameLength = sizeof(name);
    ULONG event = 0;
    devName->emplace();
    if (SKF_WaitForDevEvent(name, &nameLength, &event) != SAR_OK) {
        devName->reset();
        return 3;
    }
    name[sizeof(name) - 1] = '\0';
    devName->emplace(name, strnlen(name, sizeof(name)));
    if (event == DEV_EVENT_INSERTED)
        return 1;
    if (event == DEV_EVENT_REMOVED)
        return 2;
    return 3;
}

int skfDisconnectDev() {
    auto lock = lockLayer();
    auto &state = layerState();
    if (state.handler.hDev == nullptr)
        return kSkfNotConnected;
    // Even a disconnect the token then refuses may have freed some of the
    // connection's objects.
    skf_internal::endConnection(state);
    if (SKF_UnlockDev(state.handler.hDev) != SAR_OK)
        return kSkfFailure;
    if (SKF_DisConnectDev(state.handler.hDev) != SAR_OK)
        return kSkfFailure;
    state.handler = SkfHandler{};
    state.deviceName.clear();
    return kSkfOk;
}

std::optional<std::string> skfConnectedDeviceName() {
    auto lock = lockLayer();
    const auto &state = layerState();
    if (state.handler.hDev == nullptr)
        return std::nullopt;
    return state.deviceName;
}
