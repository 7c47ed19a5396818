/*
 * Builds the OpenSSL side of the SM2 and SM4 checks. The constructor generates a key pair through
 * the keytest helpers and takes out its public point and private scalar. Encryption and decryption
 * share one template that asks OpenSSL for the output size first and then runs the operation.
 * Every failure yields empty bytes, or a reset key that valid() reports as missing.
 */
#include "openssl_peer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>

#include <memory>

namespace cryptotest {

namespace {

// These deleters let unique_ptr release the OpenSSL objects on every return path.
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct BnFree {
    // BN_clear_free wipes the bignum before freeing it, because it holds the private scalar.
    void operator()(BIGNUM *bn) const { BN_clear_free(bn); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// EVP_PKEY_encrypt or EVP_PKEY_decrypt, size query first.
template <typename Init, typename Run>
Bytes runCipher(EVP_PKEY *key, const Bytes &in, Init init, Run run) {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    size_t length = 0;
    // The first call to run passes a null output buffer, so it only reports an upper bound for the
    // length.
    if (!ctx || init(ctx.get()) != 1 || run(ctx.get(), nullptr, &length, in.data(), in.size()) != 1)
        return {};
    Bytes out(length);
    if (run(ctx.get(), out.data(), &length, in.data(), in.size()) != 1)
        return {};
    // The second call reports the actual length, which can be below the bound, so the buffer is
    // trimmed to it.
    out.resize(length);
    return out;
}

}  // namespace

OpensslSm2Key::OpensslSm2Key() : pkey_(keytest::opensslGenerateKey()) {
    BIGNUM *raw = nullptr;
    if (!pkey_ || !keytest::opensslPoint(pkey_.get(), &point_) ||
        EVP_PKEY_get_bn_param(pkey_.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) {
        // When any step fails, pkey_ is reset so that valid() returns false. point_ may already
        // have been partly written at that point.
        pkey_.reset();
        return;
    }
    std::unique_ptr<BIGNUM, BnFree> d(raw);
    scalar_.assign(32, 0);
    // BN_bn2binpad left-pads the scalar with zeros to 32 bytes and returns -1 if it does not fit.
    // Any result other than 32 marks the key invalid.
    if (BN_bn2binpad(d.get(), scalar_.data(), 32) != 32)
        pkey_.reset();
}

Bytes OpensslSm2Key::encrypt(const Bytes &plain) const {
    return runCipher(pkey_.get(), plain, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt);
}

Bytes OpensslSm2Key::decrypt(const Bytes &der) const {
    return runCipher(pkey_.get(), der, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt);
}

Bytes opensslSm4EcbEncrypt(const Bytes &key, const Bytes &plain) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    // The buffer is one block larger than the input. With padding off, EncryptFinal_ex writes no
    // bytes and fails unless the input is a whole number of blocks.
    Bytes out(plain.size() + 16);
    int length = 0;
    int last = 0;
    // SM4 takes only 16-byte keys, so any other key size returns empty before OpenSSL is called.
    if (!ctx || key.size() != 16 || EVP_EncryptInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &length, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + length, &last) != 1)
        return {};
    out.resize(static_cast<std::size_t>(length + last));
    return out;
}

}  // namespace cryptotest
