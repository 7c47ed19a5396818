// PIN files and PIN operations.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "skf/skf_pin.h"
#include "skf/skf_pin_change.h"
#include "skf/skf_state.h"

using skf_internal::layerState;
using skf_internal::lockLayer;

namespace {

// The PIN file of a PIN type; null for any other type.
const char *pinFileName(int pinType) {
    if (pinType == USER_TYPE)
        return kSkfUserPinFile;
    if (pinType == ADMIN_TYPE)
        return kSkfAdminPinFile;
    return nullptr;
}

bool validPinType(int pinType) { return pinType == USER_TYPE || pinType == ADMIN_TYPE; }

// The SKF calls take non-const strings; they get copies.
std::string copyOf(const char *text) { return std::string(text); }

}  // namespace

// The text runs up to the first zero byte or the end of the file. For example, bytes '1', '2', 0,
// '9' give "12", and an empty file gives "".
std::string skfStoredPinText(const SkfBytes &pinFile) {
    std::size_t end = 0;
    while (end < pinFile.size() && pinFile[end] != 0)
        ++end;
    return std::string(reinterpret_cast<const char *>(pinFile.data()), end);
}

namespace skf_internal {

// The type must name a PIN file; skfReadPINFile checks this before it calls.
int readPinFile(HAPPLICATION app, int pinType, SkfBytes *pin) {
    std::string name = pinFileName(pinType);
    FILEATTRIBUTE attributes{};
    if (SKF_GetFileInfo(app, name.data(), &attributes) != SAR_OK) {
        std::fprintf(stderr, "ERR: get file info\n");
        return kSkfFailure;
    }
    SkfBytes buffer;
    try {
        // One byte at least, so the token always gets a real buffer.
        buffer.assign(attributes.FileSize > 0 ? attributes.FileSize : 1, 0);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "ERR: malloc pin\n");
        return kSkfFailure;
    }
    ULONG read = attributes.FileSize;
    if (SKF_ReadFile(app, name.data(), 0, attributes.FileSize, buffer.data(), &read) != SAR_OK) {
        std::fprintf(stderr, "ERR: read file\n");
        *pin = SkfBytes{};
        return kSkfFailure;
    }
    // The size is set to FileSize, not to the count read, and no byte is overwritten, unlike
    // readFileBack. For FileSize 0 the one-byte buffer becomes empty.
    buffer.resize(attributes.FileSize);
    *pin = std::move(buffer);
    return kSkfOk;
}

}  // namespace skf_internal

int skfReadPINFile(int pinType, SkfBytes *pin) {
    if (pinFileName(pinType) == nullptr) {
        std::fprintf(stderr, "ERR: pin type\n");
        return kSkfFailure;
    }
    if (pin == nullptr)
        return kSkfFailure;
    auto lock = lockLayer();
    const auto &h = layerState().handler;
    if (h.hApp == nullptr)
        return kSkfNotConnected;
    return skf_internal::readPinFile(h.hApp, pinType, pin);
}

int skfVerifyPIN(int pinType, const char *pin, ULONG *retryCount) {
    if (!validPinType(pinType)) {
        std::fprintf(stderr, "ERR: pin type\n");
        return kSkfFailure;
    }
    if (pin == nullptr)
        return kSkfFailure;
    auto lock = lockLayer();
    auto &state = layerState();
    if (state.handler.hApp == nullptr)
        return kSkfNotConnected;

    std::string pinText = copyOf(pin);
    // The retry count is in and out: the caller's value goes to the token, and whatever the token
    // leaves there goes back to the caller.
    ULONG retries = retryCount != nullptr ? *retryCount : 0;
    const ULONG result = SKF_VerifyPIN(state.handler.hApp, static_cast<ULONG>(pinType), pinText.data(), &retries);
    if (retryCount != nullptr)
        *retryCount = retries;
    // A refused PIN gives kSkfPinRefused rather than 1, and leaves adminPinVerified as it was.
    if (result != SAR_OK)
        return kSkfPinRefused;
    // Only an administrator PIN sets the flag; verifying the user PIN does not touch it.
    if (pinType == ADMIN_TYPE)
        state.adminPinVerified = 1;
    return kSkfOk;
}

void skfForgetAdminPinVerified() {
    auto lock = lockLayer();
    // Only the layer's flag is cleared here; nothing is sent to the token.
    layerState().adminPinVerified = 0;
}

int skfGetPINInfo(int pinType, ULONG *maxRetryCount, ULONG *remainRetryCount, BOOL *defaultPin) {
    if (!validPinType(pinType)) {
        std::fprintf(stderr, "ERR: pin type\n");
        return kSkfFailure;
    }
    auto lock = lockLayer();
    const auto &h = layerState().handler;
    if (h.hApp == nullptr)
        return kSkfNotConnected;

    ULONG maxRetries = 0;
    ULONG remaining = 0;
    BOOL isDefault = FALSE;
    // The outputs are written only after success and only where the pointer is non-null, so a
    // failure leaves the caller's values untouched.
    if (SKF_GetPINInfo(h.hApp, static_cast<ULONG>(pinType), &maxRetries, &remaining, &isDefault) != SAR_OK) {
        std::fprintf(stderr, "ERR: get pin info\n");
        return kSkfFailure;
    }
    if (maxRetryCount != nullptr)
        *maxRetryCount = maxRetries;
    if (remainRetryCount != nullptr)
        *remainRetryCount = remaining;
    if (defaultPin != nullptr)
        *defaultPin = isDefault;
    return kSkfOk;
}
