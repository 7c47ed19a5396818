// Test side: wraps any bytes as a password-encrypted PKCS#8 envelope
// (PBES2, PBKDF2 over HMAC-SM3, SM4-CBC) with a chosen iteration count, so
// that fuzzing and its seeds reach the key reader behind the decryption
// without paying the writer's 65536 iterations.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace fuzzsupport {

std::vector<uint8_t> pbes2Envelope(std::span<const uint8_t> plain, const char *pass, uint32_t iterations);

}  // namespace fuzzsupport
