// SM4 block cipher (GB/T 32907), ECB and CBC, with and without PKCS#7
// padding, over OpenSSL, with GmSSL's names where GmSSL has them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#define SM4_KEY_SIZE 16
#define SM4_BLOCK_SIZE 16

namespace gmcrypto::detail {
struct CipherCtxFree {
    void operator()(void *ctx) const noexcept;
};
}  // namespace gmcrypto::detail

enum class Sm4Mode { ecb, cbc };

// A streaming SM4 operation. init() may be called again to start over.
// update() writes at most inlen + SM4_BLOCK_SIZE bytes, finish() at most
// SM4_BLOCK_SIZE. Without padding, the total input must be whole blocks.
class SM4_CTX {
public:
    int init(Sm4Mode mode, bool encrypt, const uint8_t key[SM4_KEY_SIZE], const uint8_t iv[SM4_BLOCK_SIZE],
             bool padding);
    int update(const uint8_t *in, size_t inlen, uint8_t *out, size_t *outlen);
    int finish(uint8_t *out, size_t *outlen);
    bool initialised() const { return ctx_ != nullptr; }

private:
    std::unique_ptr<void, gmcrypto::detail::CipherCtxFree> ctx_;
};

// A raw SM4 key kept for many operations (GmSSL's SM4_KEY holds the expanded
// schedule; here OpenSSL expands it per operation, so the same key serves
// both directions). Wiped on destruction.
struct SM4_KEY {
    SM4_KEY() = default;
    SM4_KEY(const SM4_KEY &) = delete;
    SM4_KEY &operator=(const SM4_KEY &) = delete;
    ~SM4_KEY();

    uint8_t key[SM4_KEY_SIZE]{};
};

int sm4_set_encrypt_key(SM4_KEY *key, const uint8_t raw[SM4_KEY_SIZE]);
int sm4_set_decrypt_key(SM4_KEY *key, const uint8_t raw[SM4_KEY_SIZE]);
void sm4_key_clear(SM4_KEY *key);

// One-shot helpers; all return 1 on success, -1 on failure.
int sm4_ecb_encrypt(const uint8_t key[SM4_KEY_SIZE], const uint8_t *in, size_t inlen, uint8_t *out);
int sm4_ecb_decrypt(const uint8_t key[SM4_KEY_SIZE], const uint8_t *in, size_t inlen, uint8_t *out);
int sm4_cbc_encrypt(const uint8_t key[SM4_KEY_SIZE], const uint8_t iv[SM4_BLOCK_SIZE], const uint8_t *in, size_t inlen,
                    uint8_t *out);
int sm4_cbc_decrypt(const uint8_t key[SM4_KEY_SIZE], const uint8_t iv[SM4_BLOCK_SIZE], const uint8_t *in, size_t inlen,
                    uint8_t *out);
int sm4_cbc_padding_encrypt(const uint8_t key[SM4_KEY_SIZE], const uint8_t iv[SM4_BLOCK_SIZE], const uint8_t *in,
                            size_t inlen, std::vector<uint8_t> *out);
int sm4_cbc_padding_decrypt(const uint8_t key[SM4_KEY_SIZE], const uint8_t iv[SM4_BLOCK_SIZE], const uint8_t *in,
                            size_t inlen, std::vector<uint8_t> *out);
