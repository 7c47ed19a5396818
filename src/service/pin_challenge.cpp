#include "pin_challenge.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "crypto/wipe.h"
#include "skf/skf_connection.h"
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

ChallengeDigest::~ChallengeDigest() {
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
    OPENSSL_cleanse(text_.data(), text_.size());
    OPENSSL_cleanse(&taken_, sizeof taken_);
}

bool ChallengeDigest::take(std::vector<uint8_t> *digest) {
    const bool whole = digest->size() == kSize;
    if (whole) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::memcpy(bytes_.data(), digest->data(), kSize);
        for (std::size_t i = 0; i < kSize; ++i) {
            text_[2 * i] = kHex[bytes_[i] >> 4];
            text_[2 * i + 1] = kHex[bytes_[i] & 0x0f];
        }
        text_[2 * kSize] = '\0';
        taken_ = true;
    }
    gmcrypto::detail::wipe_bytes(digest);
    return whole;
}

bool ChallengeDigest::matches(const char *text) const {
    return taken_ && text != nullptr && std::strcmp(text, text_.data()) == 0;
}

int verifyPinDigest(uint32_t pinType, const std::vector<uint8_t> &sessionToken, const char *digestText, ULONG *retries,
                    PinTryGuard &guard, SkfConnectionId *checkedOn) {
    // Types beyond int range are refused by the token layer as bad types.
    const int type = pinType > 1 ? -1 : static_cast<int>(pinType);
    // One token connection from the PIN file to the PIN presented: no
    // reconnect comes in between, so the digest handle never reaches
    // another connection, and the PIN presented is the one stored on the
    // token that is asked.
    const SkfConnectionLock connection;
    if (checkedOn != nullptr)
        *checkedOn = connection.id();
    if (type >= 0) {
        ULONG maxRetries = 0;
        ULONG remaining = 0;
        if (busPinInfo(guard, type, &maxRetries, &remaining, nullptr) != 0)
            return 1;
        if (remaining == 0) {
            // As for a locked PIN, and nothing in the answer depends on the
            // digest.
            *retries = 0;
            std::fprintf(stderr, "VerifyPIN: PIN type %d kept back, nothing presented to the token\n", type);
            std::printf("Retry count is: %d \n", 0);
            return kSkfPinRefused;
        }
    }
    Wiped<SkfBytes> pinFile;
    if (skfReadPINFile(type, &pinFile.value) != 0) {
        return 1;
    }
    const Wiped<std::string> storedPin{skfStoredPinText(pinFile.value)};

    Wiped<std::vector<uint8_t>> input{sessionToken};
    input.value.insert(input.value.end(), storedPin.value.begin(), storedPin.value.end());

    ChallengeDigest expected;
    {
        Wiped<SkfBytes> digest;
        HashHandle hash;
        if (skfSM3Init(nullptr, nullptr, 0, hash.out()) != 0 ||
            skfSM3Update(hash.get(), input.value.data(), static_cast<ULONG>(input.value.size())) != 0 ||
            skfSM3Final(hash.get(), &digest.value) != 0 || !expected.take(&digest.value)) {
            return 1;
        }
    }

    int result = 0;
    if (expected.matches(digestText)) {
        result = skfVerifyPIN(type, storedPin.value.c_str(), retries);
    } else {
        skfVerifyPIN(type, kMismatchPin, retries);
        result = kSkfPinRefused;
    }
    if (result != 0) {
        guard.wrongTry(type);
        std::printf("Retry count is: %d \n", static_cast<int>(*retries));
    } else {
        guard.restored(type);
    }
    return result;
}
