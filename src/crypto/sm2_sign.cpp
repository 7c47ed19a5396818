#include "crypto/sm2.h"

#include "ossl_ptr.h"
#include "sm2_curve.h"

#include <openssl/err.h>

using namespace gmcrypto::detail;

// OpenSSL's SM2 signature operation, given a 32-byte input, signs it as the
// digest e itself: the Z value and message hashing happen before we get here.

int sm2_do_sign(const SM2_KEY *key, const uint8_t dgst[32], SM2_SIGNATURE *sig) {
    if (key == nullptr || dgst == nullptr || sig == nullptr)
        return -1;
    std::unique_ptr<void, PkeyFree> scratch;
    EVP_PKEY *pkey = sm2_pkey_of(*key, true, &scratch);
    if (pkey == nullptr)
        return -1;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
    uint8_t der[SM2_MAX_SIGNATURE_SIZE];
    size_t derlen = sizeof der;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_sign(ctx.get(), der, &derlen, dgst, 32) != 1) {
        return -1;
    }
    return sm2_signature_from_der(sig, std::span<const uint8_t>(der, derlen));
}

int sm2_do_verify(const SM2_KEY *key, const uint8_t dgst[32], const SM2_SIGNATURE *sig) {
    if (key == nullptr || dgst == nullptr || sig == nullptr)
        return -1;
    std::unique_ptr<void, PkeyFree> scratch;
    EVP_PKEY *pkey = sm2_pkey_of(*key, false, &scratch);
    if (pkey == nullptr)
        return -1;
    std::vector<uint8_t> der;
    if (sm2_signature_to_der(sig, &der) != 1)
        return -1;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1)
        return -1;
    const int ret = EVP_PKEY_verify(ctx.get(), der.data(), der.size(), dgst, 32);
    if (ret == 1)
        return 1;
    // A signature that does not verify leaves errors behind; they belong
    // to no caller.
    ERR_clear_error();
    return ret == 0 ? 0 : -1;
}

int sm2_sign(const SM2_KEY *key, const uint8_t dgst[32], std::vector<uint8_t> *der) {
    if (der == nullptr)
        return -1;
    SM2_SIGNATURE sig;
    if (sm2_do_sign(key, dgst, &sig) != 1)
        return -1;
    return sm2_signature_to_der(&sig, der);
}

int sm2_verify(const SM2_KEY *key, const uint8_t dgst[32], std::span<const uint8_t> der) {
    SM2_SIGNATURE sig;
    if (key == nullptr || dgst == nullptr)
        return -1;
    // Malformed DER is an error of the input, not a signature that failed.
    if (sm2_signature_from_der(&sig, der) != 1)
        return -1;
    return sm2_do_verify(key, dgst, &sig);
}
