/*
 * Computes SM3 through OpenSSL's EVP digest interface. An SM3_CTX holds an EVP_MD_CTX that
 * sm3_init or sm3_ctx_copy create on first use and MdCtxFree releases, so sm3_update and
 * sm3_finish return -1 on a context that neither has set up. sm3_digest is the one-shot form, with
 * no context.
 */
#include "crypto/sm3.h"

#include <openssl/evp.h>

namespace gmcrypto::detail {

void MdCtxFree::operator()(void *ctx) const noexcept { EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(ctx)); }

}  // namespace gmcrypto::detail

namespace {

// Fetched once: an explicit fetch spares every init a method-store lookup.
const EVP_MD *sm3_md() {
    // A function-local static is initialised once, even under concurrent first calls; if the fetch
    // fails it stays null, and sm3_init and sm3_digest then fail on every call.
    static EVP_MD *const md = EVP_MD_fetch(nullptr, "SM3", nullptr);
    return md;
}

EVP_MD_CTX *md_ctx(const SM3_CTX *ctx) { return ctx == nullptr ? nullptr : static_cast<EVP_MD_CTX *>(ctx->md.get()); }

}  // namespace

int sm3_init(SM3_CTX *ctx) {
    if (ctx == nullptr || sm3_md() == nullptr)
        return -1;
    // An existing context is kept, and the init below resets it for a new hash.
    if (!ctx->md) {
        ctx->md.reset(EVP_MD_CTX_new());
        if (!ctx->md)
            return -1;
    }
    return EVP_DigestInit_ex2(md_ctx(ctx), sm3_md(), nullptr) == 1 ? 1 : -1;
}

int sm3_update(SM3_CTX *ctx, const uint8_t *data, size_t datalen) {
    EVP_MD_CTX *md = md_ctx(ctx);
    if (md == nullptr)
        return -1;
    // A zero-length update succeeds even with null data.
    if (datalen == 0)
        return 1;
    if (data == nullptr)
        return -1;
    return EVP_DigestUpdate(md, data, datalen) == 1 ? 1 : -1;
}

int sm3_finish(SM3_CTX *ctx, uint8_t dgst[SM3_DIGEST_SIZE]) {
    EVP_MD_CTX *md = md_ctx(ctx);
    if (md == nullptr || dgst == nullptr)
        return -1;
    return EVP_DigestFinal_ex(md, dgst, nullptr) == 1 ? 1 : -1;
}

int sm3_ctx_copy(SM3_CTX *dst, const SM3_CTX *src) {
    EVP_MD_CTX *from = md_ctx(src);
    if (dst == nullptr || from == nullptr)
        return -1;
    // Copying a context onto itself changes nothing.
    if (dst == src)
        return 1;
    if (!dst->md) {
        dst->md.reset(EVP_MD_CTX_new());
        if (!dst->md)
            return -1;
    }
    return EVP_MD_CTX_copy_ex(md_ctx(dst), from) == 1 ? 1 : -1;
}

void sm3_digest(const uint8_t *data, size_t datalen, uint8_t dgst[SM3_DIGEST_SIZE]) {
    if (dgst == nullptr)
        return;
    // For empty input EVP_Digest gets a valid address to this byte instead of a possibly null
    // pointer; no byte is hashed.
    static const uint8_t empty = 0;
    if ((data == nullptr && datalen != 0) ||
        EVP_Digest(datalen == 0 ? &empty : data, datalen, dgst, nullptr, sm3_md(), nullptr) != 1) {
        // Never leave a plausible-looking digest behind on failure.
        OPENSSL_cleanse(dgst, SM3_DIGEST_SIZE);
    }
}
