/*
 * Reads the key-file password and the network time-out from environment variables. An unset
 * variable silently gives the built-in value, and an empty, overlong or out-of-range one gives the
 * built-in value with a note on standard error.
 */
#include "tlcp/tlcp_tool/tlcp_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string tlcpKeyPassword() {
    const char *configured = std::getenv(kTlcpKeyPasswordEnv);
    if (configured == nullptr)
        return kTlcpBuiltInKeyPassword;
    const size_t length = std::strlen(configured);
    // An empty value falls back too, so the password is never the empty string.
    if (length == 0 || length > kTlcpMaxKeyPasswordLength) {
        std::fprintf(stderr, "%s is empty or too long; using the built-in key-file password\n", kTlcpKeyPasswordEnv);
        return kTlcpBuiltInKeyPassword;
    }
    return std::string(configured, length);
}

unsigned tlcpTimeoutSeconds() {
    const char *configured = std::getenv(kTlcpTimeoutEnv);
    if (configured == nullptr)
        return kTlcpBuiltInTimeoutSeconds;
    char *end = nullptr;
    const unsigned long value = std::strtoul(configured, &end, 10);
    // The leading-digit test rejects forms that strtoul itself accepts, such as " 5", "+5" or
    // "-1". For example, "30s" fails on *end, "0" fails as zero, and "45" is returned as 45 if it
    // is within the maximum.
    if (configured[0] < '0' || configured[0] > '9' || end == configured || *end != '\0' || value == 0 ||
        value > kTlcpMaxTimeoutSeconds) {
        std::fprintf(stderr, "%s is not a number of seconds from 1 to %u; using %u\n", kTlcpTimeoutEnv,
                     kTlcpMaxTimeoutSeconds, kTlcpBuiltInTimeoutSeconds);
        return kTlcpBuiltInTimeoutSeconds;
    }
    return static_cast<unsigned>(value);
}
