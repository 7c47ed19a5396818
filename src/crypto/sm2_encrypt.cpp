/*
 * Performs SM2 public-key encryption on OpenSSL's EVP_PKEY interface, which takes and produces the
 * DER ciphertext directly. sm2_encrypt and sm2_decrypt drive OpenSSL with either the key's cached
 * EVP_PKEY or a freshly built one. The structured sm2_do_ forms convert through the DER helpers
 * and then call those two.
 */
#include "crypto/sm2.h"

#include "ossl_ptr.h"
#include "sm2_curve.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

using namespace gmcrypto::detail;

// OpenSSL's SM2 encryption (with its default digest, SM3) reads and writes
// the DER form SEQUENCE { x, y, C3, C2 }; the structured forms go through it.

int sm2_encrypt(const SM2_KEY *key, std::span<const uint8_t> in, std::vector<uint8_t> *der) {
    if (key == nullptr || der == nullptr || in.empty())
        return -1;
    // Owns a key object built on the spot when the SM2_KEY has no cached one; encryption needs
    // only the public point.
    std::unique_ptr<void, PkeyFree> scratch;
    EVP_PKEY *pkey = sm2_pkey_of(*key, false, &scratch);
    if (pkey == nullptr)
        return -1;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
    size_t outlen = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &outlen, in.data(), in.size()) != 1) {
        return -1;
    }
    der->resize(outlen);
    if (EVP_PKEY_encrypt(ctx.get(), der->data(), &outlen, in.data(), in.size()) != 1) {
        der->clear();
        return -1;
    }
    der->resize(outlen);
    return 1;
}

int sm2_decrypt(const SM2_KEY *key, std::span<const uint8_t> der, std::vector<uint8_t> *out) {
    if (key == nullptr || out == nullptr)
        return -1;
    // Parsing first holds OpenSSL to the same strict DER as everything else.
    SM2_CIPHERTEXT parsed;
    // parsed serves only to check the encoding; OpenSSL decrypts the original bytes.
    if (sm2_ciphertext_from_der(&parsed, der) != 1)
        return -1;
    std::unique_ptr<void, PkeyFree> scratch;
    EVP_PKEY *pkey = sm2_pkey_of(*key, true, &scratch);
    if (pkey == nullptr)
        return -1;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
    size_t outlen = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &outlen, der.data(), der.size()) != 1) {
        // Clears OpenSSL's error queue so that a failed decryption leaves nothing behind for later
        // calls.
        ERR_clear_error();
        return -1;
    }
    // Decrypts into a local buffer sized by the first call, copies out only the true length, then
    // wipes the buffer.
    std::vector<uint8_t> plain(outlen);
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &outlen, der.data(), der.size()) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        ERR_clear_error();
        return -1;
    }
    out->assign(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(outlen));
    OPENSSL_cleanse(plain.data(), plain.size());
    return 1;
}

int sm2_do_encrypt(const SM2_KEY *key, std::span<const uint8_t> in, SM2_CIPHERTEXT *out) {
    if (out == nullptr)
        return -1;
    std::vector<uint8_t> der;
    if (sm2_encrypt(key, in, &der) != 1)
        return -1;
    // Parses OpenSSL's DER output back into the structured form.
    return sm2_ciphertext_from_der(out, der);
}

int sm2_do_decrypt(const SM2_KEY *key, const SM2_CIPHERTEXT *in, std::vector<uint8_t> *out) {
    if (in == nullptr)
        return -1;
    std::vector<uint8_t> der;
    if (sm2_ciphertext_to_der(in, &der) != 1)
        return -1;
    return sm2_decrypt(key, der, out);
}
