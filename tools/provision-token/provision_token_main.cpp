// corvane-provision-token: provisions an inserted token for a development
// run of the daemon (scripts/run-daemon.sh) through the token access layer:
// PIN files, containers, key pairs, CA files and, unless --pre-init, the
// initialisation marker. A developer's stand-in until ydr-init exists; it
// is built with the project and never installed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "skf/skf_wrapper.h"
#include "token_provisioning.h"

namespace {

constexpr const char *kUsage =
    "usage: corvane-provision-token --admin-pin PIN --user-pin PIN [--current-admin-pin PIN]\n"
    "                               [--device NAME] [--pre-init] [--placeholder-ca DIR]\n"
    "Provisions the inserted token NAME (default \"ES3000GM VCR 1\") with new administrator\n"
    "and user PINs, logging in with the current administrator PIN (default 53535353, the\n"
    "software token's factory PIN). The CA files come from $QIV_CORVANE_CONFIG_DIR/rootca/,\n"
    "or with --placeholder-ca from placeholders written into DIR/rootca/.\n"
    "--pre-init leaves out the initialisation marker.\n";

constexpr const char *kSoftTokenFactoryAdminPin = "53535353";

// Zeroes the PIN arguments once they are no longer needed.
class ArgumentWiper {
public:
    ArgumentWiper() = default;
    ArgumentWiper(const ArgumentWiper &) = delete;
    ArgumentWiper &operator=(const ArgumentWiper &) = delete;
    ~ArgumentWiper() {
        for (char *argument : wiped_) {
            explicit_bzero(argument, std::strlen(argument));
        }
    }
    void add(char *argument) { wiped_.push_back(argument); }

private:
    std::vector<char *> wiped_;
};

int usageError(const char *what) {
    std::fprintf(stderr, "corvane-provision-token: %s\n%s", what, kUsage);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    devprovision::ProvisionRequest request;
    request.currentAdminPin = kSoftTokenFactoryAdminPin;
    ArgumentWiper wiper;
    const char *placeholderDir = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (option == "--pre-init") {
            request.preInitialise = true;
            continue;
        }
        if (option != "--admin-pin" && option != "--user-pin" && option != "--current-admin-pin" &&
            option != "--device" && option != "--placeholder-ca") {
            return usageError(("unknown argument " + option).c_str());
        }
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            return usageError((option + " needs a value").c_str());
        }
        char *value = argv[++i];
        if (option == "--device") {
            request.deviceName = value;
            continue;
        }
        if (option == "--placeholder-ca") {
            placeholderDir = value;
            continue;
        }
        wiper.add(value);
        if (option == "--admin-pin") {
            request.newAdminPin = value;
        } else if (option == "--user-pin") {
            request.newUserPin = value;
        } else {
            request.currentAdminPin = value;
        }
    }
    if (request.newAdminPin == nullptr || request.newUserPin == nullptr) {
        return usageError("--admin-pin and --user-pin are required");
    }
    if (placeholderDir != nullptr) {
        if (!devprovision::writePlaceholderCaFiles(placeholderDir)) {
            std::fprintf(stderr, "corvane-provision-token: cannot write the CA placeholders into %s\n", placeholderDir);
            return 1;
        }
        ::setenv(kSkfConfigDirEnv, placeholderDir, 1);
    }

    const int result = devprovision::provisionConnectedToken(request);
    // Leave the token free for the daemon.
    skfDisconnectDev();
    if (result != kSkfOk) {
        std::fprintf(stderr, "corvane-provision-token: provisioning \"%s\" failed: 0x%x\n", request.deviceName.c_str(),
                     static_cast<unsigned>(result));
        return 1;
    }
    std::printf("provisioned \"%s\"%s\n", request.deviceName.c_str(),
                request.preInitialise ? " (pre-initialised: no initialisation marker)" : "");
    return 0;
}
