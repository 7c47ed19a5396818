// Shared bits of the SM2 tests: the recommended curve parameters, written
// out independently of the library (and checked against OpenSSL's curve).
#pragma once

#include "hex.h"

#include <cstdint>
#include <vector>

namespace crypto_test {

inline const std::vector<uint8_t> kSm2P = from_hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF");
inline const std::vector<uint8_t> kSm2A = from_hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC");
inline const std::vector<uint8_t> kSm2B = from_hex("28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93");
inline const std::vector<uint8_t> kSm2N = from_hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123");
inline const std::vector<uint8_t> kSm2Gx = from_hex("32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7");
inline const std::vector<uint8_t> kSm2Gy = from_hex("BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0");

}  // namespace crypto_test
