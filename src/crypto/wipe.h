// Wiping of byte buffers that held secrets, inside this library.
#pragma once

#include <openssl/crypto.h>

#include <cstdint>
#include <vector>

namespace gmcrypto::detail {

// Clears the whole allocation of a vector (bytes past its size included)
// and empties it.
inline void wipe_bytes(std::vector<uint8_t> *bytes) {
    bytes->resize(bytes->capacity());
    if (!bytes->empty())
        OPENSSL_cleanse(bytes->data(), bytes->size());
    bytes->clear();
}

// Wipes a vector when it goes out of scope. Reserve enough room before
// writing secrets into it, so that growing never leaves an unwiped copy.
class WipeOnExit {
public:
    explicit WipeOnExit(std::vector<uint8_t> *bytes) : bytes_(bytes) {}
    ~WipeOnExit() { wipe_bytes(bytes_); }
    WipeOnExit(const WipeOnExit &) = delete;
    WipeOnExit &operator=(const WipeOnExit &) = delete;

private:
    std::vector<uint8_t> *bytes_;
};

}  // namespace gmcrypto::detail
