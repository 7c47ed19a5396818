// PIN files and PIN operations.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "skf/skf_pin.h"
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

std::string skfStoredPinText(const SkfBytes &pinFile) {
    std::size_t end = 0;
    while (end < pinFile.size() && pinFile[end] != 0)
        ++end;
    return std::string(reinterpret_cast<const char *>(pinFile.data()), end);
}

int skfReadPINFile(int pinType, SkfBytes *pin) {
    const char *fileName = pinFileName(pinType);
    if (fileName == nullptr) {
        std::fprintf(stderr, "ERR: pin type\n");
        return kSkfFailure;
    }
    if (pin == nullptr)
        return kSkfFailure;
    auto lock = lockLayer();
    const auto &h = layerState().handler;
    if (h.hApp == nullptr)
        return kSkfNotConnected;

    std::string name = fileName;
    FILEATTRIBUTE attributes{};
    if (SKF_GetFileInfo(h.hApp, name.data(), &attributes) != SAR_OK) {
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
    if (SKF_ReadFile(h.hApp, name.data(), 0, attributes.FileSize, buffer.data(), &read) != SAR_OK) {
        std::fprintf(stderr, "ERR: read file\n");
        *pin = SkfBytes{};
        return kSkfFailure;
    }
    buffer.resize(attributes.FileSize);
    *pin = std::move(buffer);
    return kSkfOk;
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
    ULONG retries = retryCount != nullptr ? *retryCount : 0;
    const ULONG result = SKF_VerifyPIN(state.handler.hApp, static_cast<ULONG>(pinType), pinText.data(), &retries);
    if (retryCount != nullptr)
        *retryCount = retries;
    if (result != SAR_OK)
        return kSkfPinRefused;
    if (pinType == ADMIN_TYPE)
        state.adminPinVerified = 1;
    return kSkfOk;
}

void skfForgetAdminPinVerified() {
    auto lock = lockLayer();
    layerState().adminPinVerified = 0;
}

int skfChangePIN(int pinType, const char *oldPin, const char *newPin, ULONG *retryCount) {
    auto lock = lockLayer();
    auto &state = layerState();
    if (state.adminPinVerified != 1) {
        std::fprintf(stderr, "ERR: admin's pin needs to be verified first\n");
        return kSkfFailure;
    }
    const char *fileName = pinFileName(pinType);
    if (fileName == nullptr) {
        std::fprintf(stderr, "ERR: pin type\n");
        return kSkfFailure;
    }
    if (oldPin == nullptr || newPin == nullptr)
        return kSkfFailure;
    if (state.handler.hApp == nullptr)
        return kSkfNotConnected;
    HAPPLICATION app = state.handler.hApp;

    std::string oldText = copyOf(oldPin);
    std::string newText = copyOf(newPin);
    std::string name = fileName;
    ULONG retries = retryCount != nullptr ? *retryCount : 0;
    auto reportRetries = [&] {
        if (retryCount != nullptr)
            *retryCount = retries;
    };

    if (SKF_ChangePIN(app, static_cast<ULONG>(pinType), oldText.data(), newText.data(), &retries) != SAR_OK) {
        reportRetries();
        return kSkfPinRefused;
    }

    // From here on a failure changes the PIN back, so that the token and
    // the PIN file never disagree.
    auto rollBack = [&] {
        const ULONG result = SKF_ChangePIN(app, static_cast<ULONG>(pinType), newText.data(), oldText.data(), &retries);
        reportRetries();
        return result == SAR_OK ? kSkfFailure : kSkfPinRefused;
    };

    std::string adminPin;
    if (pinType == ADMIN_TYPE) {
        try {
            adminPin = newText;
        } catch (const std::bad_alloc &) {
            std::fprintf(stderr, "ERR: %s %d\n", "skfChangePIN", 274);
            return rollBack();
        }
    } else {
        SkfBytes stored;
        if (skfReadPINFile(ADMIN_TYPE, &stored) != kSkfOk) {
            std::fprintf(stderr, "ERR: read super pin\n");
            return rollBack();
        }
        adminPin = skfStoredPinText(stored);
    }

    if (skfVerifyPIN(ADMIN_TYPE, adminPin.c_str(), &retries) != kSkfOk) {
        std::fprintf(stderr, "ERR: again verify pin\n");
        return rollBack();
    }

    ULONG result = SKF_DeleteFile(app, name.data());
    if (result != SAR_OK && result != SAR_FILE_NOT_EXIST) {
        std::fprintf(stderr, "ERR: delete pin file\n");
        return rollBack();
    }
    if (SKF_CreateFile(app, name.data(), kSkfPinFileSize, SECURE_ANYONE_ACCOUNT, SECURE_ADM_ACCOUNT) != SAR_OK) {
        std::fprintf(stderr, "ERR: create pin file\n");
        return rollBack();
    }
    result = SKF_WriteFile(app, name.data(), 0, reinterpret_cast<BYTE *>(newText.data()),
                           static_cast<ULONG>(newText.size()));
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: write pin file, ret:0x%x\n", static_cast<unsigned>(result));
        return rollBack();
    }
    reportRetries();
    return kSkfOk;
}

int skfUnblockPIN(const char *adminPin, const char *newUserPin, ULONG *retryCount) {
    auto lock = lockLayer();
    const auto &state = layerState();
    if (state.adminPinVerified != 1) {
        std::fprintf(stderr, "ERR: The admin's pin needs to be verified first\n");
        return kSkfFailure;
    }
    if (adminPin == nullptr || newUserPin == nullptr)
        return kSkfFailure;
    if (state.handler.hApp == nullptr)
        return kSkfNotConnected;

    std::string adminText = copyOf(adminPin);
    std::string userText = copyOf(newUserPin);
    ULONG retries = retryCount != nullptr ? *retryCount : 0;
    const ULONG result = SKF_UnblockPIN(state.handler.hApp, adminText.data(), userText.data(), &retries);
    if (retryCount != nullptr)
        *retryCount = retries;
    switch (result) {
    case SAR_OK:
        return kSkfOk;
    case SAR_PIN_INCORRECT:
        std::fprintf(stderr, "ERR: Wrong PIN!\n");
        return kSkfFailure;
    case SAR_PIN_LOCKED:
        std::fprintf(stderr, "ERR: PIN has been locked!\n");
        return kSkfPinLocked;
    case SAR_PIN_INVALID:
    case SAR_PIN_LEN_RANGE:
        std::fprintf(stderr, "ERR: Invalid PIN!\n");
        return kSkfPinRefused;
    default:
        return kSkfPinRefused;
    }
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
