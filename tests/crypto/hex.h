// Hex helpers for the crypto tests, over the crypto layer's encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/hex.h"

namespace crypto_test {

inline std::vector<uint8_t> from_hex(std::string_view hex) {
    std::vector<uint8_t> out;
    hex_to_bytes(hex, &out);
    return out;
}

inline std::string to_hex(const uint8_t *data, size_t len) { return bytes_to_hex({data, len}); }

inline std::string to_hex(const std::vector<uint8_t> &v) { return bytes_to_hex(v); }

}  // namespace crypto_test
