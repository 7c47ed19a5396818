// Helpers and constants of the module object's methods (the handlers
// themselves are reached through moduleObjectVtable).
#pragma once

#include <cstdint>

// Module version and the fixed fields of GetInfo and GetPINInfo.
inline constexpr uint8_t kModuleVersionMajor = 1;
inline constexpr uint8_t kModuleVersionMinor = 0;
inline constexpr uint32_t kModuleInfoConstant = 20;
inline constexpr uint32_t kPinInfoConstant = 8;

// Splits a device list (NUL-terminated names, an empty name last, `size`
// bytes) into a new array of new names closed by an empty (null) slot.
// *count covers the names and the closing slot. Null when memory runs out.
char **splitDeviceNames(const char *list, unsigned size, unsigned *count);
// Frees `count` entries and the array.
void freeStringArray(char **array, unsigned count);
