// Provisioning: the initialisation marker, the module's CA and TLCP files,
// containers, PINs and signing key pairs.
#include <cstdio>
#include <new>
#include <optional>
#include <string>

#include "skf/skf_crypto.h"
#include "skf/skf_device.h"
#include "skf/skf_file_recovery.h"
#include "skf/skf_files.h"
#include "skf/skf_pin.h"
#include "skf/skf_provision.h"
#include "skf/skf_settings.h"
#include "skf/skf_state.h"

using skf_internal::layerState;
using skf_internal::lockLayer;

namespace {

const char *modeWord(int reset) { return reset != 0 ? "reset" : "initialize"; }

// Step numbers of an initialisation run, as its failure lines report them.
enum InitStep : int {
    kStepVerifyAdmin = 1203,
    kStepRemoveMarker = 1212,
    kStepCreateMarker = 1222,
    kStepUserPin = 1274,
    kStepChangeAdmin = 1320,
    kStepUserKeyPair = 1338,
    kStepAdminKeyPair = 1344,
    kStepReconnect = 1368,
};

// A configuration file is bad when it cannot be read whole (missing,
// unreadable, not a regular file, too large) or is empty.
std::optional<std::string> readConfigFile(const char *path) {
    auto contents = readWholeFile(path);
    if (!contents || contents->empty())
        return std::nullopt;
    return contents;
}

const char *shown(const char *path) { return path != nullptr ? path : "(null)"; }

const uint8_t *bytesOf(const std::string &text) { return reinterpret_cast<const uint8_t *>(text.data()); }

std::optional<std::string> readCaConfigFile(const char *path, int reset) {
    auto contents = readConfigFile(path);
    if (!contents)
        std::fprintf(stderr, "failed to %s %s %s %d\n", modeWord(reset), shown(path), "importYDRCertificate", 1123);
    return contents;
}

int writeCaFile(const char *path, int caFileNumber, int reset, const std::string &contents) {
    if (skfImportQivCaCertificate(caFileNumber, bytesOf(contents), contents.size()) != kSkfOk) {
        std::fprintf(stderr, "failed to %s %s %s %d\n", modeWord(reset), shown(path), "importYDRCertificate", 1129);
        return kSkfFailure;
    }
    return kSkfOk;
}

std::optional<std::string> readTlcpConfigFile(const char *path) {
    auto contents = readConfigFile(path);
    if (!contents)
        std::fprintf(stderr, "failed to %s %s %d\n", shown(path), "importTLCPFiles", 1147);
    return contents;
}

int writeTlcpFile(const char *path, int type, const std::string &contents) {
    if (skfImportTLCPFile(type, bytesOf(contents), contents.size()) != kSkfOk) {
        std::fprintf(stderr, "failed to %s %s %d\n", shown(path), "importTLCPFiles", 1152);
        return kSkfFailure;
    }
    return kSkfOk;
}

}  // namespace

int importYDRCertificate(const char *path, int caFileNumber, int reset) {
    const auto contents = readCaConfigFile(path, reset);
    if (!contents)
        return kSkfFailure;
    return writeCaFile(path, caFileNumber, reset, *contents);
}

int importTLCPFiles(const char *path, int type) {
    const auto contents = readTlcpConfigFile(path);
    if (!contents)
        return kSkfFailure;
    return writeTlcpFile(path, type, *contents);
}

int import_TLCP_files(const char *adminPin) {
    auto lock = lockLayer();
    ULONG retries = 0;
    const int verified = skfVerifyPIN(ADMIN_TYPE, adminPin, &retries);
    if (verified != kSkfOk) {
        std::fprintf(stderr, "failed to %s %d\n", "import_TLCP_files", 1169);
        return verified;
    }
    // Every file is read and checked before the first is written, so a bad
    // one leaves the token's credentials as they were.
    const std::string directory = skfTlcpDirectory();
    std::string paths[3];
    std::optional<std::string> contents[3];
    for (int type = 1; type <= 3; ++type) {
        paths[type - 1] = directory + kSkfTlcpFileNames[type - 1];
        contents[type - 1] = readTlcpConfigFile(paths[type - 1].c_str());
        if (!contents[type - 1])
            return kSkfFailure;
    }
    for (int type = 1; type <= 3; ++type) {
        if (writeTlcpFile(paths[type - 1].c_str(), type, *contents[type - 1]) != kSkfOk)
            return kSkfFailure;
    }
    return kSkfOk;
}

int initializeSKFDevice(const char *adminPin, const char *newUserPin, const char *newAdminPin, int reset, int preInit) {
    // The whole run holds the layer lock: no other thread sees the token
    // half provisioned or its containers between deletion and re-creation.
    auto lock = lockLayer();
    auto &state = layerState();
    if (state.handler.hDev == nullptr || state.handler.hApp == nullptr)
        return kSkfNotConnected;
    if (adminPin == nullptr || newUserPin == nullptr || newAdminPin == nullptr)
        return kSkfFailure;

    const char *mode = modeWord(reset);
    auto failedStep = [mode](int step) {
        std::fprintf(stderr, "failed to %s %s %d\n", mode, "initializeSKFDevice", step);
    };
    ULONG retries = 0;
    HAPPLICATION app = state.handler.hApp;

    // 1. The current administrator PIN (also what the PIN changes need).
    int result = skfVerifyPIN(ADMIN_TYPE, adminPin, &retries);
    if (result != kSkfOk) {
        failedStep(kStepVerifyAdmin);
        return result;
    }

    // A file whose replace was cut off goes back first (a token without
    // its containers is provisioned without the connection's recovery).
    (void)skf_internal::recoverInterruptedReplaces(app, true);

    // The CA files the token lacks, read and checked before anything on the
    // token changes: a bad one leaves the token as it was.
    std::optional<std::string> caContents[3];
    std::string caPaths[3];
    if (reset == 0) {
        const std::string directory = skfRootCaDirectory();
        for (int flag = 0; flag < 3; ++flag) {
            std::string name = kSkfCaFileNames[flag];
            FILEATTRIBUTE attributes{};
            if (SKF_GetFileInfo(app, name.data(), &attributes) != SAR_FILE_NOT_EXIST)
                continue;
            caPaths[flag] = directory + name;
            caContents[flag] = readCaConfigFile(caPaths[flag].c_str(), reset);
            if (!caContents[flag])
                return kSkfFailure;
        }
    }

    // 2, 3. The initialisation marker.
    std::string marker = kSkfInitMarkerFile;
    if (reset != 0) {
        const ULONG deleted = SKF_DeleteFile(app, marker.data());
        if (deleted != SAR_OK && deleted != SAR_FILE_NOT_EXIST) {
            failedStep(kStepRemoveMarker);
            return kSkfFailure;
        }
    } else if (preInit == 0) {
        if (SKF_CreateFile(app, marker.data(), 8, SECURE_ADM_ACCOUNT, SECURE_ADM_ACCOUNT) != SAR_OK) {
            failedStep(kStepCreateMarker);
            return kSkfFailure;
        }
    }

    // 4. The module's CA files, where the token lacks them.
    for (int flag = 0; flag < 3; ++flag) {
        if (caContents[flag] && writeCaFile(caPaths[flag].c_str(), flag, reset, *caContents[flag]) != kSkfOk)
            return kSkfFailure;
    }

    // 5. The CA certificate of certificate type 1 goes in every mode, with
    // any recovery copy of it that a failed recovery left, which would
    // otherwise bring it back at the next connection.
    {
        std::string name = kSkfCaCertificateFile;
        (void)SKF_DeleteFile(app, name.data());
        std::string copy = skf_internal::recoveryFileName(skf_internal::replacedCaCertificateFile());
        (void)SKF_DeleteFile(app, copy.data());
    }

    // 6, 7. The user PIN: unblocked with the administrator PIN to the new
    // user PIN (which also writes "userPIN"), whatever the token's user PIN
    // and its stored copy are, locked or out of step included; then the
    // user login the container steps need.
    result = skfUnblockPIN(adminPin, newUserPin, &retries);
    if (result == kSkfOk)
        result = skfVerifyPIN(USER_TYPE, newUserPin, &retries);
    if (result != kSkfOk) {
        failedStep(kStepUserPin);
        return result;
    }

    // 8. Delete both containers (a missing one is fine). Session keys made
    // in them go with them.
    skf_internal::endConnection(state);
    {
        std::string user = kSkfUserContainerName;
        ULONG deleted = SKF_DeleteContainer(app, user.data());
        if (deleted != SAR_OK && deleted != SAR_OBJERR) {
            std::fprintf(stderr, "ERR: SKF_DeleteContainer user ret 0x%x\n", static_cast<unsigned>(deleted));
            return kSkfFailure;
        }
        std::string admin = kSkfAdminContainerName;
        deleted = SKF_DeleteContainer(app, admin.data());
        if (deleted != SAR_OK && deleted != SAR_OBJERR) {
            std::fprintf(stderr, "ERR: SKF_DeleteContainer admin ret 0x%x\n", static_cast<unsigned>(deleted));
            return kSkfFailure;
        }
    }

    // 9, 10. Create them again and open them into the handle record.
    {
        std::string user = kSkfUserContainerName;
        std::string admin = kSkfAdminContainerName;
        ULONG created = SKF_CreateContainer(app, user.data(), &state.handler.hUserContainer);
        if (created != SAR_OK) {
            std::fprintf(stderr, "ERR: SKF_CreateContainer user ret 0x%x\n", static_cast<unsigned>(created));
            return kSkfFailure;
        }
        created = SKF_CreateContainer(app, admin.data(), &state.handler.hAdminContainer);
        if (created != SAR_OK) {
            std::fprintf(stderr, "ERR: SKF_CreateContainer admin ret 0x%x\n", static_cast<unsigned>(created));
            return kSkfFailure;
        }
        if (SKF_OpenContainer(app, user.data(), &state.handler.hUserContainer) != SAR_OK) {
            std::fprintf(stderr, "ERR: open user container\n");
            return kSkfDeviceFailure;
        }
        if (SKF_OpenContainer(app, admin.data(), &state.handler.hAdminContainer) != SAR_OK) {
            std::fprintf(stderr, "ERR: open super container\n");
            return kSkfDeviceFailure;
        }
    }

    // 11. The new administrator PIN (the user PIN has its new one).
    result = skfChangePIN(ADMIN_TYPE, adminPin, newAdminPin, &retries);
    if (result != kSkfOk) {
        failedStep(kStepChangeAdmin);
        return result;
    }

    // 12. Log in with the new user PIN.
    result = skfVerifyPIN(USER_TYPE, newUserPin, &retries);
    if (result != kSkfOk) {
        std::fprintf(stderr, "ERR: again verify pin\n");
        return result;
    }

    // 13. Fresh signing key pairs.
    result = skfGenSM2SignKeyPair(kSkfUserContainer, nullptr);
    if (result != kSkfOk) {
        failedStep(kStepUserKeyPair);
        return result;
    }
    result = skfGenSM2SignKeyPair(kSkfAdminContainer, nullptr);
    if (result != kSkfOk) {
        failedStep(kStepAdminKeyPair);
        return result;
    }

    // 14. Close the containers.
    ULONG closed = SKF_CloseContainer(state.handler.hUserContainer);
    if (closed != SAR_OK) {
        std::fprintf(stderr, "ERR: SKF_CloseContainer user ret 0x%x\n", static_cast<unsigned>(closed));
        return kSkfFailure;
    }
    closed = SKF_CloseContainer(state.handler.hAdminContainer);
    if (closed != SAR_OK) {
        std::fprintf(stderr, "ERR: SKF_CloseContainer admin ret 0x%x\n", static_cast<unsigned>(closed));
        return kSkfFailure;
    }

    // 15, 16. Reconnect the default device.
    result = skfDisconnectDev();
    if (result != kSkfOk) {
        std::fprintf(stderr, "ERR: skfDisconnectDev ret 0x%x\n", static_cast<unsigned>(result));
        return kSkfFailure;
    }
    result = skfConnectDev(nullptr);
    if (result != kSkfOk) {
        failedStep(kStepReconnect);
        return result;
    }
    return kSkfOk;
}
