// Encoded values (without tag and length) of the object identifiers that the
// key and certificate forms of this library use.
#pragma once

#include <cstdint>
#include <span>

namespace gmcrypto::detail {

// id-ecPublicKey, 1.2.840.10045.2.1
inline constexpr uint8_t oid_ec_public_key[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
// sm2p256v1 (also used as the SM2 algorithm itself), 1.2.156.10197.1.301
inline constexpr uint8_t oid_sm2[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
// sm2sign-with-sm3, 1.2.156.10197.1.501
inline constexpr uint8_t oid_sm2sign_with_sm3[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x75};
// PBES2, 1.2.840.113549.1.5.13
inline constexpr uint8_t oid_pbes2[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0D};
// PBKDF2, 1.2.840.113549.1.5.12
inline constexpr uint8_t oid_pbkdf2[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0C};
// HMAC-SM3, 1.2.156.10197.1.401.2
inline constexpr uint8_t oid_hmac_sm3[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x11, 0x02};
// SM4-CBC, 1.2.156.10197.1.104.2
inline constexpr uint8_t oid_sm4_cbc[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x68, 0x02};

}  // namespace gmcrypto::detail
