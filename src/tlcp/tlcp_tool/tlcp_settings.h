// Settings of the TLCP channels, with build-time defaults that the
// environment may override when the value is looked up.
#pragma once

#include <cstddef>
#include <string>

// Password of the encrypted signing-key file "tlcp_sign_key.pem" on the
// token; it must be the one the file was encrypted with.
inline constexpr const char *kTlcpKeyPasswordEnv = "QIV_CORVANE_TLCP_KEY_PASSWORD";
inline constexpr const char *kTlcpBuiltInKeyPassword = "7958";
inline constexpr size_t kTlcpMaxKeyPasswordLength = 128;

// Seconds that connecting to a server may take, and again seconds that the
// handshake after it may take.
inline constexpr const char *kTlcpTimeoutEnv = "QIV_CORVANE_TLCP_TIMEOUT";
inline constexpr unsigned kTlcpBuiltInTimeoutSeconds = 10;
inline constexpr unsigned kTlcpMaxTimeoutSeconds = 600;

// The configured key-file password; an empty one, or one longer than
// kTlcpMaxKeyPasswordLength, is ignored with a line on standard error and
// the built-in default is used. The caller wipes the text after use.
std::string tlcpKeyPassword();

// The configured time-out; a value that is not a whole number of seconds
// from 1 to kTlcpMaxTimeoutSeconds is ignored with a line on standard error
// and the built-in default is used.
unsigned tlcpTimeoutSeconds();
