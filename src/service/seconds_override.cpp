/*
 * Reads a period in seconds from the environment, accepting only plain decimal digits within one
 * day.
 */
#include "seconds_override.h"

#include <cstdlib>

namespace {
constexpr unsigned long kLongestOverrideSeconds = 86400;
}  // namespace

unsigned secondsOverride(const char *variable, unsigned fallback) {
    const char *value = std::getenv(variable);
    // Checking for a leading digit keeps strtoul from accepting signs or leading spaces.
    if (value == nullptr || *value < '0' || *value > '9') {
        return fallback;
    }
    char *end = nullptr;
    const unsigned long seconds = std::strtoul(value, &end, 10);
    if (*end != '\0' || seconds == 0 || seconds > kLongestOverrideSeconds) {
        return fallback;
    }
    return static_cast<unsigned>(seconds);
}
