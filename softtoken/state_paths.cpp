/*
 * Resolves the state directory, converts byte strings to and from hex, and validates device names.
 * TokenPaths only stores the directory and name it is given; it does not check them.
 */
#include "state_paths.h"

#include <cstdlib>
#include <utility>

namespace softtoken {

std::string currentStateDir() {
    // An empty variable counts as unset and falls back to the default.
    const char *dir = std::getenv(kStateDirVariable);
    if (dir && *dir)
        return dir;
    return kDefaultStateDir;
}

// Lowercase, two digits per byte, high nibble first: bytes 0x0a 0xff give "0aff".
std::string hexEncode(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
}  // namespace

// Accepts either case, so "0AFF" decodes like "0aff". On odd length or any non-hex digit it
// returns false and leaves *bytes untouched. An empty string decodes to empty bytes.
bool hexDecode(const std::string &hex, std::string *bytes) {
    if (hex.size() % 2 != 0)
        return false;
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hexValue(hex[i]);
        int lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // For example, "a3" gives 10*16+3 = 163.
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    *bytes = std::move(out);
    return true;
}

bool isValidDeviceName(const std::string &name) {
    // Length is 1 to kMaxDeviceNameLength. Control bytes and DEL are refused, and bytes above 0x7f
    // are allowed.
    if (name.empty() || name.size() > kMaxDeviceNameLength)
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

TokenPaths::TokenPaths(std::string dir, std::string deviceName)
    : stateDir(std::move(dir)), name(std::move(deviceName)) {}

}  // namespace softtoken
