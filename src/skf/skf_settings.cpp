// Settings of the layer: build-time defaults, overridable from the
// environment.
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

}  // namespace

std::string skfRootCaDirectory() { return configBase() + "rootca/"; }

std::string skfTlcpDirectory() { return configBase() + "tlcp/"; }
