// The envelope of a password-encrypted PKCS#8 key, read apart from the
// decryption: EncryptedPrivateKeyInfo with PBES2 (PBKDF2 over HMAC-SM3,
// SM4-CBC). Lets a caller see the iteration count before paying for it.
#pragma once

#include <cstdint>
#include <span>

namespace gmcrypto::detail {

struct Pbes2Params {
    std::span<const uint8_t> salt;
    uint32_t iterations = 0;      // 1 or more, as written (the decryption checks the maximum)
    std::span<const uint8_t> iv;  // SM4_BLOCK_SIZE bytes
};

// Reads the whole of `der` as that envelope. The spans point into `der`;
// `encrypted` is the encryptedData octets, not yet checked for length.
bool read_encrypted_private_key_info(std::span<const uint8_t> der, Pbes2Params *params,
                                     std::span<const uint8_t> *encrypted);

}  // namespace gmcrypto::detail
