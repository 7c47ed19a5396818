// Devices and the application: enumeration, connection, information,
// locking, random numbers.
#include <algorithm>
#include <cstring>

#include "api_common.h"
#include "device_registry.h"
#include "multi_string.h"
#include "crypto/rand.h"

using namespace softtoken;

namespace {

// strnlen stops after 1025 bytes, so an unterminated or very long name is never scanned further
// than that.
constexpr size_t kMaxNameArgument = 1024;

bool deviceNameArgument(const char *s, std::string *out) {
    if (!s)
        return false;
    size_t n = strnlen(s, kMaxNameArgument + 1);
    if (n > kMaxNameArgument)
        return false;
    out->assign(s, n);
    return true;
}

void copyText(CHAR *field, size_t size, const std::string &text) {
    std::memset(field, 0, size);
    // At most size - 1 bytes are copied onto the zeroed field, so it always ends in a NUL. For
    // example, a 40-character serial in a 32-byte field keeps its first 31 characters.
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

SKF_EXPORT ULONG DEVAPI SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG *pulSize) {
    // A device call without a handle uses the current state directory's settings for fault
    // injection. pulSize is the output length that a zero-length fault sets to 0.
    return guarded(__func__, controlFor(nullptr), pulSize, [&]() -> ULONG {
        if (!pulSize)
            return SAR_INVALIDPARAMERR;
        std::string dir = currentStateDir();
        std::vector<std::string> names;
        // With bPresent, only tokens currently inserted are listed; otherwise every token known in
        // the directory is.
        if (bPresent) {
            for (auto &t : listPresentTokens(dir))
                names.push_back(t.name);
        } else {
            names = listTokens(dir);
        }
        std::string list = joinMultiString(names);
        // The names are joined into one multi-string, and a null szNameList only reports its
        // length.
        return copyOutput(szNameList, pulSize, list.data(), list.size());
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ConnectDev(LPSTR szName, DEVHANDLE *phDev) {
    return guarded(__func__, controlFor(nullptr), nullptr, [&]() -> ULONG {
        std::string name;
        if (!phDev || !szName)
            return SAR_INVALIDPARAMERR;
        // An overlong name is answered as a removed device, not as a parameter error.
        if (!deviceNameArgument(szName, &name))
            return SAR_DEVICE_REMOVED;
        ULONG rv = SAR_OK;
        auto connection = Connection::open(currentStateDir(), name, &rv);
        if (!connection)
            return rv;
        *phDev = toHandle(HandleTable::instance().add(connection));
        return SAR_OK;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_DisConnectDev(DEVHANDLE hDev) {
    return withDevice(__func__, hDev, nullptr, [&](const ConnectionPtr &connection) -> ULONG {
        // Disconnecting always works, even from a token that was removed.
        if (!HandleTable::instance().remove(hDev, ObjectKind::connection))
            return SAR_INVALIDHANDLEERR;
        connection->markClosed();
        connection->unlockDevice();
        connection->logOutAll();
        // Objects made on this connection, such as applications, containers and session keys, are
        // dropped from the handle table too.
        HandleTable::instance().removeConnectionObjects(connection.get());
        return SAR_OK;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_GetDevState(LPSTR szDevName, ULONG *pulDevState) {
    return guarded(__func__, controlFor(nullptr), nullptr, [&]() -> ULONG {
        if (!szDevName || !pulDevState)
            return SAR_INVALIDPARAMERR;
        std::string name;
        FileId presence;
        // An overlong or unknown name reports DEV_ABSENT_STATE rather than an error. Once both
        // pointers are non-null, the result is always SAR_OK.
        bool present = deviceNameArgument(szDevName, &name) && tokenPresent(currentStateDir(), name, &presence);
        *pulDevState = present ? DEV_PRESENT_STATE : DEV_ABSENT_STATE;
        return SAR_OK;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO *pDevInfo) {
    return withDevice(__func__, hDev, nullptr, [&](const ConnectionPtr &connection) -> ULONG {
        // The argument check comes before the liveness check, so a null pDevInfo gets
        // SAR_INVALIDPARAMERR even on a removed token.
        if (!pDevInfo)
            return SAR_INVALIDPARAMERR;
        ULONG rv = checkLive(connection.get());
        if (rv != SAR_OK)
            return rv;
        return connection->store().read([&](const TokenState &s) -> ULONG {
            DEVINFO info;
            std::memset(&info, 0, sizeof info);
            info.Version = {1, 0};
            copyText(info.Manufacturer, sizeof info.Manufacturer, "ES3000GM Software Token");
            copyText(info.Issuer, sizeof info.Issuer, "ES3000GM Software Token");
            copyText(info.Label, sizeof info.Label, s.name);
            copyText(info.SerialNumber, sizeof info.SerialNumber, s.serial);
            info.HWVersion = {1, 0};
            info.FirmwareVersion = {1, 0};
            info.AlgSymCap = SGD_SM1_ECB | SGD_SMS4_ECB | SGD_SMS4_CBC | SGD_SMS4_MAC;
            info.AlgAsymCap = SGD_SM2_1 | SGD_SM2_2 | SGD_SM2_3;
            info.AlgHashCap = SGD_SM3;
            info.DevAuthAlgId = SGD_SMS4_ECB;
            info.TotalSpace = kTotalSpace;
            // Free space comes from the stored token state at the time of the call.
            info.FreeSpace = s.freeSpace();
            info.MaxECCBufferSize = kMaxEccBuffer;
            info.MaxBufferSize = kMaxEccBuffer;
            std::memcpy(pDevInfo, &info, sizeof info);
            return SAR_OK;
        });
    });
}

SKF_EXPORT ULONG DEVAPI SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut) {
    // Locking needs a live connection. Unlocking below does not, so a lock can still be released
    // after the token is removed.
    return withLiveDevice(__func__, hDev, nullptr, [&](Connection &c) -> ULONG { return c.lockDevice(ulTimeOut); });
}

SKF_EXPORT ULONG DEVAPI SKF_UnlockDev(DEVHANDLE hDev) {
    return withDevice(__func__, hDev, nullptr, [&](const ConnectionPtr &connection) -> ULONG {
        // Unlocking a connection that holds no lock is not an error.
        return connection->unlockDevice();
    });
}

SKF_EXPORT ULONG DEVAPI SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION *phApplication) {
    return withDevice(__func__, hDev, nullptr, [&](const ConnectionPtr &connection) -> ULONG {
        if (!szAppName || !phApplication)
            return SAR_INVALIDPARAMERR;
        ULONG rv = checkLive(connection.get());
        if (rv != SAR_OK)
            return rv;
        // Comparing the terminator too means a name that only starts with, or extends,
        // kApplicationName does not match.
        if (strncmp(szAppName, kApplicationName, std::strlen(kApplicationName) + 1) != 0)
            return SAR_APPLICATION_NOT_EXISTS;
        // This read does nothing with the state; it only surfaces any error the store reports
        // before an application handle is made.
        rv = connection->store().read([](const TokenState &) -> ULONG { return SAR_OK; });
        if (rv != SAR_OK)
            return rv;
        auto application = std::make_shared<Application>(connection);
        *phApplication = toHandle(HandleTable::instance().add(application));
        return SAR_OK;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_CloseApplication(HAPPLICATION hApplication) {
    return withObject<Application>(__func__, hApplication, nullptr, [&](const std::shared_ptr<Application> &) -> ULONG {
        if (!HandleTable::instance().remove(hApplication, ObjectKind::application))
            return SAR_INVALIDHANDLEERR;
        // Containers record their application handle's value as their parent id, so this closes
        // every container opened through it.
        HandleTable::instance().removeChildren(reinterpret_cast<uintptr_t>(hApplication));
        return SAR_OK;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_GenRandom(DEVHANDLE hDev, BYTE *pbRandom, ULONG ulRandomLen) {
    return withDevice(__func__, hDev, nullptr, [&](const ConnectionPtr &connection) -> ULONG {
        // A null buffer is accepted only with a length of zero. That case returns SAR_OK after the
        // liveness check without touching pbRandom.
        if (!pbRandom && ulRandomLen > 0)
            return SAR_INVALIDPARAMERR;
        ULONG rv = checkLive(connection.get());
        if (rv != SAR_OK)
            return rv;
        if (ulRandomLen == 0)
            return SAR_OK;
        // The connection's control settings may supply the bytes. Otherwise the system generator
        // fills the buffer, and its failure becomes SAR_GENRANDERR.
        if (connection->control().takeRandom(pbRandom, ulRandomLen))
            return SAR_OK;
        return rand_bytes(pbRandom, ulRandomLen) == 1 ? SAR_OK : SAR_GENRANDERR;
    });
}
