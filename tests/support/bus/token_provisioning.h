// Provisioning of a token for the daemon's tests, in the test process,
// through the token access layer: any device name, chosen PINs, with or
// without the initialisation marker. (ydr-init provisions the default token
// only; scripts/run-daemon.sh uses it.)
#pragma once

#include <string>

namespace devprovision {

struct ProvisionRequest {
    std::string deviceName = "ES3000GM VCR 1";
    // The administrator PIN the token has now, and the PINs it gets.
    const char *currentAdminPin = nullptr;
    const char *newAdminPin = nullptr;
    const char *newUserPin = nullptr;
    // Everything but the initialisation marker (the daemon then reports
    // the token as not initialised).
    bool preInitialise = false;
};

// Writes a placeholder for each CA file that provisioning imports into
// "<configDir>/rootca/" (directories made as needed), for tokens that
// nothing verifies certificates against (the software token). False when
// a directory or file cannot be written.
bool writePlaceholderCaFiles(const std::string &configDir);

// Connects the inserted token `deviceName` and initialises or
// pre-initialises it with initializeSKFDevice, which imports the CA files
// of the configuration directory (QIV_CORVANE_CONFIG_DIR/rootca/) and ends
// connected to the default token, which must then be present too. The
// connection stays open. 0; the token access layer's code.
int provisionConnectedToken(const ProvisionRequest &request);

}  // namespace devprovision
