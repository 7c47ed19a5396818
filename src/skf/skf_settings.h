// Settings of the token access layer, with build-time defaults that the
// environment may override when the value is looked up.
#pragma once

#include <string>

// Base of the configuration directories; its "rootca/" and "tlcp/"
// subdirectories hold the CA and TLCP files that provisioning writes.
inline constexpr const char *kSkfConfigDirEnv = "QIV_CORVANE_CONFIG_DIR";
inline constexpr const char *kSkfDefaultConfigDir = "/etc/qiv-corvane-test/third_party";

// "<base>/rootca/" and "<base>/tlcp/", each ending in '/'.
std::string skfRootCaDirectory();
std::string skfTlcpDirectory();
