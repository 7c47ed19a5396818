// Where a token's state lives. The state directory comes from
// ES3000GM_STATE_DIR (default /var/lib/es3000gm), read afresh at each call
// that names a device, so one process can move between directories.
//
//   <state>/tokens/<hex of name>/state   the token's contents
//   <state>/tokens/<hex of name>/lock    serialises writers of that state
//   <state>/present/<hex of name>        exists while the token is inserted
//   <state>/control, control.lock        fault injection and test settings
#pragma once

#include <string>

#include "fs_util.h"

namespace softtoken {

constexpr const char *kDefaultStateDir = "/var/lib/es3000gm";
constexpr const char *kStateDirVariable = "ES3000GM_STATE_DIR";
constexpr size_t kMaxDeviceNameLength = 64;

std::string currentStateDir();

std::string hexEncode(const std::string &bytes);
bool hexDecode(const std::string &hex, std::string *bytes);

// Device names: 1 to kMaxDeviceNameLength printable characters.
bool isValidDeviceName(const std::string &name);

struct TokenPaths {
    std::string stateDir;
    std::string name;

    TokenPaths(std::string dir, std::string deviceName);
    StatePath tokensDir() const { return {stateDir, "tokens"}; }
    StatePath presentDir() const { return {stateDir, "present"}; }
    StatePath deviceDir() const { return tokensDir() / hexEncode(name); }
    StatePath stateFile() const { return deviceDir() / "state"; }
    StatePath lockFile() const { return deviceDir() / "lock"; }
    StatePath presenceFile() const { return presentDir() / hexEncode(name); }
};

inline StatePath presentDirOf(const std::string &stateDir) { return {stateDir, "present"}; }
inline StatePath tokensDirOf(const std::string &stateDir) { return {stateDir, "tokens"}; }
inline StatePath controlFileOf(const std::string &stateDir) { return {stateDir, "control"}; }
inline StatePath controlLockOf(const std::string &stateDir) { return {stateDir, "control.lock"}; }

}  // namespace softtoken
