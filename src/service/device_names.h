// The device list of the token layer (NUL-terminated names, an empty name
// last) as an array of names.
#pragma once

// Splits a device list of `size` bytes into a new array of new names closed
// by an empty (null) slot. *count covers the names and the closing slot.
// Null when memory runs out.
char **splitDeviceNames(const char *list, unsigned size, unsigned *count);
// Frees `count` entries and the array.
void freeStringArray(char **array, unsigned count);
