// Settings of the layer: build-time defaults, overridable from the
// environment.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "skf/skf_settings.h"

namespace {

std::string configBase() {
    const char *configured = std::getenv(kSkfConfigDirEnv);
    std::string base = configured != nullptr && configured[0] != '\0' ? configured : kSkfDefaultConfigDir;
    if (base.back() != '/')
        base += '/';
    return base;
}

bool isEightDigits(const std::string &pin) {
    if (pin.size() != 8)
        return false;
    for (char c : pin) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

}  // namespace

std::string skfRootCaDirectory() { return configBase() + "rootca/"; }

std::string skfTlcpDirectory() { return configBase() + "tlcp/"; }

std::string skfDefaultUserPin() {
    const char *configured = std::getenv(kSkfDefaultUserPinEnv);
    if (configured == nullptr)
        return kSkfBuiltInDefaultUserPin;
    std::string pin = configured;
    if (!isEightDigits(pin)) {
        std::fprintf(stderr, "%s is not 8 decimal digits; using the built-in default user PIN\n",
                     kSkfDefaultUserPinEnv);
        return kSkfBuiltInDefaultUserPin;
    }
    return pin;
}
