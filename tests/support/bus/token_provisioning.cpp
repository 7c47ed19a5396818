/*
 * Prepares a token for tests through the token access layer: first placeholder CA files for it to
 * import, then connection and initialisation with the requested PINs.
 */
#include "token_provisioning.h"

#include <filesystem>
#include <fstream>

#include "skf/skf_wrapper.h"

namespace devprovision {

bool writePlaceholderCaFiles(const std::string &configDir) {
    const std::filesystem::path directory = std::filesystem::path(configDir) / "rootca";
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        return false;
    }
    // One file per name in kSkfCaFileNames, each holding a line with its name; flush() fails when
    // the file could not be opened or written.
    for (const char *name : kSkfCaFileNames) {
        std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
        out << "placeholder CA certificate " << name << "\n";
        if (!out.flush()) {
            return false;
        }
    }
    return true;
}

int provisionConnectedToken(const ProvisionRequest &request) {
    // All three PINs are required; without one, nothing is connected.
    if (request.currentAdminPin == nullptr || request.newAdminPin == nullptr || request.newUserPin == nullptr) {
        return kSkfFailure;
    }
    int result = skfConnectDev(request.deviceName.c_str());
    // A factory-fresh token has no containers yet: connecting stops after
    // opening the application, which is all provisioning needs.
    if (result == kSkfOk || skfHandlerSnapshot().hApp != nullptr) {
        result = initializeSKFDevice(request.currentAdminPin, request.newUserPin, request.newAdminPin, 0,
                                     request.preInitialise ? 1 : 0);
    }
    return result;
}

}  // namespace devprovision
