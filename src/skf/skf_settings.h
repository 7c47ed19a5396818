// Settings of the token access layer, with build-time defaults that the
// environment may override when the value is looked up.
#pragma once

#include <string>

// Base of the configuration directories; its "rootca/" and "tlcp/"
// subdirectories hold the CA and TLCP files that provisioning writes.
inline constexpr const char *kSkfConfigDirEnv = "QIV_CORVANE_CONFIG_DIR";
inline constexpr const char *kSkfDefaultConfigDir = "/etc/qiv-corvane-test/third_party";

// User PIN a token carries before the module stored one: 8 decimal digits.
inline constexpr const char *kSkfDefaultUserPinEnv = "QIV_CORVANE_DEFAULT_USER_PIN";
inline constexpr const char *kSkfBuiltInDefaultUserPin = "86868686";

// "<base>/rootca/" and "<base>/tlcp/", each ending in '/'.
std::string skfRootCaDirectory();
std::string skfTlcpDirectory();

// The configured default user PIN; a configured value that is not exactly
// 8 decimal digits is ignored with a line on standard error, and the
// built-in default is used.
std::string skfDefaultUserPin();
