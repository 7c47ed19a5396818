/*
 * Converts SM2 public keys between OpenSSL EVP_PKEY objects and SM2_POINT, and makes and checks
 * SM2 signatures with SM3 through OpenSSL. sm2DigestContext attaches a key context carrying the
 * fixed identity to a digest context, and opensslSign and opensslVerify initialise that digest
 * context, so OpenSSL's Z value uses the identity. signedDigest computes SM3 of Z and the message
 * with the other library, over the same identity.
 */
#include "crypto_keys_openssl.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <cstring>

#include "crypto/sm3.h"

namespace keytest {

namespace {

// The same identity feeds OpenSSL's contexts and sm2_compute_z, so both sides hash the same Z.
constexpr char kDefaultId[] = "1234567812345678";

struct BioFree {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// A digest context for SM2 with SM3 and the default identity.
MdCtxPtr sm2DigestContext(EVP_PKEY *key, PkeyCtxPtr *pctx) {
    MdCtxPtr md(EVP_MD_CTX_new());
    // The caller keeps ownership of the key context because the digest context only borrows it; it
    // must outlive the returned digest context.
    pctx->reset(EVP_PKEY_CTX_new(key, nullptr));
    if (!md || !*pctx || EVP_PKEY_CTX_set1_id(pctx->get(), kDefaultId, std::strlen(kDefaultId)) != 1)
        return nullptr;
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx->get());
    return md;
}

}  // namespace

EvpPkeyPtr opensslPublicKeyFromPem(const std::string &pem) {
    // The memory BIO reads straight from `pem`'s buffer; a null BIO or unreadable text gives a
    // null key.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return EvpPkeyPtr(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

EvpPkeyPtr opensslPublicKeyFromPoint(const SM2_POINT &point) {
    // Uncompressed point encoding: the byte 0x04, then x, then y, 65 bytes in all.
    uint8_t encoded[65];
    encoded[0] = 0x04;
    std::memcpy(encoded + 1, point.x, 32);
    std::memcpy(encoded + 33, point.y, 32);
    char group[] = "SM2";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded),
        OSSL_PARAM_construct_end(),
    };
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY *raw = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM *>(params)) != 1)
        return nullptr;
    EvpPkeyPtr key(raw);
    PkeyCtxPtr check(EVP_PKEY_CTX_new(key.get(), nullptr));
    // Building the key does not prove the point is on the curve; the public check rejects an
    // off-curve point and null is returned.
    if (!check || EVP_PKEY_public_check(check.get()) != 1)
        return nullptr;
    return key;
}

bool opensslPoint(EVP_PKEY *key, SM2_POINT *point) {
    uint8_t encoded[65];
    std::size_t length = 0;
    // Only a 65-byte uncompressed encoding is taken apart; anything else returns false.
    if (key == nullptr ||
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded, &length) != 1 ||
        length != sizeof encoded || encoded[0] != 0x04)
        return false;
    std::memcpy(point->x, encoded + 1, 32);
    std::memcpy(point->y, encoded + 33, 32);
    return true;
}

EvpPkeyPtr opensslGenerateKey() { return EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")); }

std::vector<uint8_t> opensslSign(EVP_PKEY *key, const std::vector<uint8_t> &message) {
    PkeyCtxPtr pctx;
    MdCtxPtr md = sm2DigestContext(key, &pctx);
    std::vector<uint8_t> der(EVP_PKEY_get_size(key));
    std::size_t length = der.size();
    if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sm3(), nullptr, key) != 1 ||
        EVP_DigestSign(md.get(), der.data(), &length, message.data(), message.size()) != 1)
        return {};
    der.resize(length);
    return der;
}

bool opensslVerify(EVP_PKEY *key, const std::vector<uint8_t> &message, const std::vector<uint8_t> &der) {
    PkeyCtxPtr pctx;
    MdCtxPtr md = sm2DigestContext(key, &pctx);
    // A failed context setup yields false, the same as a signature that does not verify.
    return md && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key) == 1 &&
           EVP_DigestVerify(md.get(), der.data(), der.size(), message.data(), message.size()) == 1;
}

std::vector<uint8_t> signedDigest(const SM2_POINT &signer, const std::vector<uint8_t> &message) {
    uint8_t z[32];
    // Z comes from the signer's point and the identity; the digest is then SM3 over Z followed by
    // the message. Any failure gives an empty vector.
    if (sm2_compute_z(z, &signer, kDefaultId, std::strlen(kDefaultId)) != 1)
        return {};
    SM3_CTX ctx;
    std::vector<uint8_t> digest(32);
    if (sm3_init(&ctx) != 1 || sm3_update(&ctx, z, sizeof z) != 1 ||
        sm3_update(&ctx, message.data(), message.size()) != 1 || sm3_finish(&ctx, digest.data()) != 1)
        return {};
    return digest;
}

}  // namespace keytest
