// SM3 digest (GB/T 32905) and HMAC-SM3, over OpenSSL, with GmSSL's names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#define SM3_DIGEST_SIZE 32
#define SM3_BLOCK_SIZE 64
#define SM3_HMAC_SIZE SM3_DIGEST_SIZE

namespace gmcrypto::detail {
struct MdCtxFree {
    void operator()(void *ctx) const noexcept;
};
struct MacCtxFree {
    void operator()(void *ctx) const noexcept;
};
}  // namespace gmcrypto::detail

// Streaming SM3. Default-constructed contexts must be initialised with
// sm3_init before use; a context may be re-initialised at any time.
struct SM3_CTX {
    std::unique_ptr<void, gmcrypto::detail::MdCtxFree> md;
};

// All return 1 on success, -1 on failure (GmSSL convention).
int sm3_init(SM3_CTX *ctx);
int sm3_update(SM3_CTX *ctx, const uint8_t *data, size_t datalen);
int sm3_finish(SM3_CTX *ctx, uint8_t dgst[SM3_DIGEST_SIZE]);
// Copies the running state, so a digest can be forked mid-stream.
int sm3_ctx_copy(SM3_CTX *dst, const SM3_CTX *src);

void sm3_digest(const uint8_t *data, size_t datalen, uint8_t dgst[SM3_DIGEST_SIZE]);

struct SM3_HMAC_CTX {
    std::unique_ptr<void, gmcrypto::detail::MacCtxFree> mac;
};

int sm3_hmac_init(SM3_HMAC_CTX *ctx, const uint8_t *key, size_t keylen);
int sm3_hmac_update(SM3_HMAC_CTX *ctx, const uint8_t *data, size_t datalen);
int sm3_hmac_finish(SM3_HMAC_CTX *ctx, uint8_t mac[SM3_HMAC_SIZE]);
// Copies a keyed (and possibly fed) context, so one keyed context can serve
// many messages: copy it, feed the copy, finish the copy.
int sm3_hmac_ctx_copy(SM3_HMAC_CTX *dst, const SM3_HMAC_CTX *src);
void sm3_hmac(const uint8_t *key, size_t keylen, const uint8_t *data, size_t datalen, uint8_t mac[SM3_HMAC_SIZE]);

// PBKDF2 (RFC 8018) with HMAC-SM3 as its pseudo-random function: derives
// outlen bytes (1 or more) from the password and salt with `count`
// iterations (1 or more; at most INT_MAX, like every length here).
int sm3_pbkdf2(const char *pass, size_t passlen, const uint8_t *salt, size_t saltlen, size_t count, size_t outlen,
               uint8_t *out);
