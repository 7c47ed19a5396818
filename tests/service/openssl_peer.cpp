#include "openssl_peer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>

#include <cstring>

namespace cryptotest {

namespace {

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct BnFree {
    void operator()(BIGNUM *bn) const { BN_clear_free(bn); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// An EVP_MD_CTX with the SM2 ID set, for DigestSign / DigestVerify.
struct SigningContext {
    MdCtxPtr md{EVP_MD_CTX_new()};
    PkeyCtxPtr pkey;

    explicit SigningContext(EVP_PKEY *key) : pkey(EVP_PKEY_CTX_new(key, nullptr)) {
        if (md && pkey && EVP_PKEY_CTX_set1_id(pkey.get(), SM2_DEFAULT_ID, SM2_DEFAULT_ID_LENGTH) == 1)
            EVP_MD_CTX_set_pkey_ctx(md.get(), pkey.get());
        else
            md.reset();
    }
};

}  // namespace

OpensslSm2Key::OpensslSm2Key() {
    pkey_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    uint8_t encoded[65];
    size_t length = 0;
    BIGNUM *raw = nullptr;
    if (!pkey_ ||
        EVP_PKEY_get_octet_string_param(pkey_.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded, &length) != 1 ||
        length != sizeof encoded || encoded[0] != 0x04 ||
        EVP_PKEY_get_bn_param(pkey_.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) {
        pkey_.reset();
        return;
    }
    std::unique_ptr<BIGNUM, BnFree> d(raw);
    std::memcpy(point_.x, encoded + 1, 32);
    std::memcpy(point_.y, encoded + 33, 32);
    scalar_.assign(32, 0);
    if (BN_bn2binpad(d.get(), scalar_.data(), 32) != 32)
        pkey_.reset();
}

Bytes OpensslSm2Key::encrypt(const Bytes &plain) const {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(pkey_.get(), nullptr));
    size_t length = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &length, plain.data(), plain.size()) != 1)
        return {};
    Bytes out(length);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &length, plain.data(), plain.size()) != 1)
        return {};
    out.resize(length);
    return out;
}

Bytes OpensslSm2Key::decrypt(const Bytes &der) const {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(pkey_.get(), nullptr));
    size_t length = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &length, der.data(), der.size()) != 1)
        return {};
    Bytes out(length);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &length, der.data(), der.size()) != 1)
        return {};
    out.resize(length);
    return out;
}

Bytes OpensslSm2Key::signMessage(const Bytes &message) const {
    SigningContext ctx(pkey_.get());
    size_t length = 0;
    if (!ctx.md || EVP_DigestSignInit(ctx.md.get(), nullptr, EVP_sm3(), nullptr, pkey_.get()) != 1 ||
        EVP_DigestSign(ctx.md.get(), nullptr, &length, message.data(), message.size()) != 1)
        return {};
    Bytes out(length);
    if (EVP_DigestSign(ctx.md.get(), out.data(), &length, message.data(), message.size()) != 1)
        return {};
    out.resize(length);
    return out;
}

bool OpensslSm2Key::verifyMessage(const Bytes &message, const Bytes &derSignature) const {
    SigningContext ctx(pkey_.get());
    return ctx.md && EVP_DigestVerifyInit(ctx.md.get(), nullptr, EVP_sm3(), nullptr, pkey_.get()) == 1 &&
           EVP_DigestVerify(ctx.md.get(), derSignature.data(), derSignature.size(), message.data(), message.size()) ==
               1;
}

Bytes sm2MessageDigest(const SM2_POINT &signer, const Bytes &message) {
    uint8_t z[32];
    if (sm2_compute_z(z, &signer, SM2_DEFAULT_ID, SM2_DEFAULT_ID_LENGTH) != 1)
        return {};
    MdCtxPtr md(EVP_MD_CTX_new());
    Bytes e(32);
    unsigned int length = 0;
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sm3(), nullptr) != 1 || EVP_DigestUpdate(md.get(), z, sizeof z) != 1 ||
        EVP_DigestUpdate(md.get(), message.data(), message.size()) != 1 ||
        EVP_DigestFinal_ex(md.get(), e.data(), &length) != 1 || length != 32)
        return {};
    return e;
}

Bytes opensslSm4EcbEncrypt(const Bytes &key, const Bytes &plain) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    Bytes out(plain.size() + 16);
    int length = 0;
    int last = 0;
    if (!ctx || key.size() != 16 || EVP_EncryptInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &length, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + length, &last) != 1)
        return {};
    out.resize(static_cast<std::size_t>(length + last));
    return out;
}

}  // namespace cryptotest
