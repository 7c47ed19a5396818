// Result codes and fixed names of the token access layer.
#pragma once

#include <cstdint>
#include <vector>

#include "skf.h"

// Result codes shared by every operation of the layer (0 is success).
inline constexpr int kSkfOk = 0;
inline constexpr int kSkfFailure = 1;
// The device handle (or the application or container handle an operation
// needs) is unset: the layer is not connected. The token is not called.
inline constexpr int kSkfNotConnected = 7;
// Device, application, container, lock, random or key-generation failure.
inline constexpr int kSkfDeviceFailure = 0x1000;
// Device name too long, or SM2 signing with a container key failed.
inline constexpr int kSkfNameOrSignFailure = 0x1001;
inline constexpr int kSkfKeyPairImportFailure = 0x1003;
inline constexpr int kSkfPinRefused = 0x2000;
inline constexpr int kSkfPinLocked = 0x2001;

// Names fixed at build time.
inline constexpr const char *kSkfDefaultDeviceName = "ES3000GM VCR 1";
inline constexpr const char *kSkfApplicationName = "ENTERSAFE-ESPK";
inline constexpr const char *kSkfUserContainerName = "qiv";
inline constexpr const char *kSkfAdminContainerName = "root";
inline constexpr std::size_t kSkfMaxDeviceNameLength = 256;

// Container selectors: 0 the administrator container "root", any other
// value the user container "qiv". ADMIN_TYPE and USER_TYPE double as them.
inline constexpr int kSkfAdminContainer = 0;
inline constexpr int kSkfUserContainer = 1;

// Variable-size results the layer allocates are handed out in these; the
// caller owns them. An "unset" output is an empty buffer.
using SkfBytes = std::vector<uint8_t>;
