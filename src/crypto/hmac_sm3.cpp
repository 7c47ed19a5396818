/*
 * Computes HMAC with the SM3 digest through OpenSSL's EVP_MAC interface. Each SM3_HMAC_CTX owns an
 * EVP_MAC_CTX, which sm3_hmac_init creates on first use and MacCtxFree releases. The HMAC method
 * is fetched once and shared by all contexts. Callers run init, then any number of updates, then
 * finish. sm3_hmac_ctx_copy duplicates a context part-way through a stream, and sm3_hmac runs the
 * whole sequence in one call.
 */
#include "crypto/sm3.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace gmcrypto::detail {

// Frees the EVP_MAC_CTX that SM3_HMAC_CTX stores behind a void pointer.
void MacCtxFree::operator()(void *ctx) const noexcept { EVP_MAC_CTX_free(static_cast<EVP_MAC_CTX *>(ctx)); }

}  // namespace gmcrypto::detail

namespace {

EVP_MAC *hmac_method() {
    // Fetched on the first call and kept for the program's life; if that fetch fails the value
    // stays null, and every later init then returns -1.
    static EVP_MAC *const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

EVP_MAC_CTX *mac_ctx(const SM3_HMAC_CTX *ctx) {
    return ctx == nullptr ? nullptr : static_cast<EVP_MAC_CTX *>(ctx->mac.get());
}

}  // namespace

int sm3_hmac_init(SM3_HMAC_CTX *ctx, const uint8_t *key, size_t keylen) {
    if (ctx == nullptr || hmac_method() == nullptr)
        return -1;
    if (key == nullptr && keylen != 0)
        return -1;
    // A reused context keeps its EVP_MAC_CTX; EVP_MAC_init below restarts it with the new key.
    if (!ctx->mac) {
        ctx->mac.reset(EVP_MAC_CTX_new(hmac_method()));
        if (!ctx->mac)
            return -1;
    }
    // OpenSSL reads a null key as "keep the previous key", so an empty key
    // must still be passed as a real pointer.
    static const uint8_t empty = 0;
    char digest[] = "SM3";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    return EVP_MAC_init(mac_ctx(ctx), keylen == 0 ? &empty : key, keylen, params) == 1 ? 1 : -1;
}

int sm3_hmac_update(SM3_HMAC_CTX *ctx, const uint8_t *data, size_t datalen) {
    EVP_MAC_CTX *mac = mac_ctx(ctx);
    if (mac == nullptr)
        return -1;
    // An empty update succeeds even when the data pointer is null.
    if (datalen == 0)
        return 1;
    if (data == nullptr)
        return -1;
    return EVP_MAC_update(mac, data, datalen) == 1 ? 1 : -1;
}

int sm3_hmac_finish(SM3_HMAC_CTX *ctx, uint8_t mac[SM3_HMAC_SIZE]) {
    EVP_MAC_CTX *m = mac_ctx(ctx);
    if (m == nullptr || mac == nullptr)
        return -1;
    size_t outlen = 0;
    // Anything short of a full SM3_HMAC_SIZE-byte tag counts as failure.
    if (EVP_MAC_final(m, mac, &outlen, SM3_HMAC_SIZE) != 1 || outlen != SM3_HMAC_SIZE)
        return -1;
    return 1;
}

int sm3_hmac_ctx_copy(SM3_HMAC_CTX *dst, const SM3_HMAC_CTX *src) {
    EVP_MAC_CTX *from = mac_ctx(src);
    if (dst == nullptr || from == nullptr)
        return -1;
    // Copying a context onto itself does nothing and succeeds.
    if (dst == src)
        return 1;
    EVP_MAC_CTX *copy = EVP_MAC_CTX_dup(from);
    if (copy == nullptr)
        return -1;
    // The owning pointer frees dst's previous context, if it had one.
    dst->mac.reset(copy);
    return 1;
}

void sm3_hmac(const uint8_t *key, size_t keylen, const uint8_t *data, size_t datalen, uint8_t mac[SM3_HMAC_SIZE]) {
    if (mac == nullptr)
        return;
    SM3_HMAC_CTX ctx;
    if (sm3_hmac_init(&ctx, key, keylen) != 1 || sm3_hmac_update(&ctx, data, datalen) != 1 ||
        sm3_hmac_finish(&ctx, mac) != 1) {
        // On any failure the output is zeroed rather than left partly written.
        OPENSSL_cleanse(mac, SM3_HMAC_SIZE);
    }
}
