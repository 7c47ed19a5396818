#include "pin_challenge.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <string>

#include "crypto/hex.h"
#include "skf/skf_wrapper.h"

namespace {

// Closes a token hash handle when it goes out of scope.
class HashHandle {
public:
    HashHandle() = default;
    HashHandle(const HashHandle &) = delete;
    HashHandle &operator=(const HashHandle &) = delete;
    ~HashHandle() {
        if (handle_ != nullptr) {
            skfCloseHandle(handle_);
        }
    }
    HANDLE *out() { return &handle_; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_ = nullptr;
};

// A copy of a secret that is wiped when it goes out of scope.
template <typename Bytes>
struct Wiped {
    Bytes value;
    ~Wiped() { OPENSSL_cleanse(value.data(), value.size()); }
};

}  // namespace

int verifyPinDigest(uint32_t pinType, const std::vector<uint8_t> &sessionToken, const char *digestText,
                    ULONG *retries) {
    // Types beyond int range are refused by the token layer as bad types.
    const int type = pinType > 1 ? -1 : static_cast<int>(pinType);
    Wiped<SkfBytes> pinFile;
    if (skfReadPINFile(type, &pinFile.value) != 0) {
        return 1;
    }
    const Wiped<std::string> storedPin{skfStoredPinText(pinFile.value)};

    Wiped<std::vector<uint8_t>> input{sessionToken};
    input.value.insert(input.value.end(), storedPin.value.begin(), storedPin.value.end());

    SkfBytes digest;
    {
        HashHandle hash;
        if (skfSM3Init(nullptr, nullptr, 0, hash.out()) != 0 ||
            skfSM3Update(hash.get(), input.value.data(), static_cast<ULONG>(input.value.size())) != 0 ||
            skfSM3Final(hash.get(), &digest) != 0 || digest.empty()) {
            return 1;
        }
    }
    const std::string computed = bytes_to_hex(digest);

    int result = 0;
    if (digestText != nullptr && computed == digestText) {
        result = skfVerifyPIN(type, storedPin.value.c_str(), retries);
    } else {
        skfVerifyPIN(type, kMismatchPin, retries);
        result = kSkfPinRefused;
    }
    if (result != 0) {
        std::printf("Retry count is: %d \n", static_cast<int>(*retries));
    }
    return result;
}
