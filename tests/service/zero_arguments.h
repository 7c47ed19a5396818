// Arguments for any method signature: zero numbers, empty strings and
// arrays, structures of those; the first "u" may carry a session id.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>

// Appends a value of every complete type of `signature`. When `sid` is
// non-zero it is the value of the first argument (which must be "u").
// 0, or a negative error number.
int appendZeroArguments(sd_bus_message *message, const char *signature, uint32_t sid = 0);
