#include "crypto/sm2.h"

#include "ossl_ptr.h"
#include "sm2_curve.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

using namespace gmcrypto::detail;

namespace {

// True when the 32-byte big-endian value lies in [1, n-2].
bool private_scalar_in_range(const uint8_t d[32]) {
    uint8_t n_minus_1[32];
    std::memcpy(n_minus_1, sm2_n, 32);
    n_minus_1[31] -= 1;  // n ends in 0x23, so no borrow
    const bool nonzero = std::any_of(d, d + 32, [](uint8_t b) { return b != 0; });
    return nonzero && std::memcmp(d, n_minus_1, 32) < 0;
}

bool derive_public_point(const uint8_t d[32], SM2_POINT *pub) {
    const EC_GROUP *group = sm2_group();
    if (group == nullptr)
        return false;
    BnCtxPtr bnctx(BN_CTX_secure_new());
    BnPtr scalar(BN_secure_new());
    BnPtr x(BN_new());
    BnPtr y(BN_new());
    EcPointPtr point(EC_POINT_new(group));
    if (!bnctx || !scalar || !x || !y || !point)
        return false;
    if (BN_bin2bn(d, 32, scalar.get()) == nullptr)
        return false;
    BN_set_flags(scalar.get(), BN_FLG_CONSTTIME);
    if (EC_POINT_mul(group, point.get(), scalar.get(), nullptr, nullptr, bnctx.get()) != 1 ||
        EC_POINT_get_affine_coordinates(group, point.get(), x.get(), y.get(), bnctx.get()) != 1 ||
        BN_bn2binpad(x.get(), pub->x, 32) != 32 || BN_bn2binpad(y.get(), pub->y, 32) != 32) {
        return false;
    }
    return true;
}

void clear_key(SM2_KEY *key) {
    key->pkey.reset();
    OPENSSL_cleanse(key->private_key, sizeof key->private_key);
    key->has_private_key = false;
    key->public_key = SM2_POINT{};
}

}  // namespace

SM2_KEY::~SM2_KEY() { OPENSSL_cleanse(private_key, sizeof private_key); }

int sm2_point_is_on_curve(const SM2_POINT *point) {
    const EC_GROUP *group = sm2_group();
    if (point == nullptr || group == nullptr)
        return -1;
    // Coordinates must be reduced: OpenSSL would silently take them mod p.
    if (std::memcmp(point->x, sm2_p, 32) >= 0 || std::memcmp(point->y, sm2_p, 32) >= 0)
        return -1;
    BnCtxPtr bnctx(BN_CTX_new());
    BnPtr x(BN_bin2bn(point->x, 32, nullptr));
    BnPtr y(BN_bin2bn(point->y, 32, nullptr));
    EcPointPtr p(EC_POINT_new(group));
    if (!bnctx || !x || !y || !p)
        return -1;
    // Setting the coordinates fails unless the point satisfies the curve
    // equation; the cofactor is 1, so that puts it in the group as well.
    if (EC_POINT_set_affine_coordinates(group, p.get(), x.get(), y.get(), bnctx.get()) != 1) {
        ERR_clear_error();
        return -1;
    }
    return EC_POINT_is_on_curve(group, p.get(), bnctx.get()) == 1 ? 1 : -1;
}

int sm2_key_set_public_key(SM2_KEY *key, const SM2_POINT *pub) {
    if (key == nullptr || pub == nullptr)
        return -1;
    if (sm2_point_is_on_curve(pub) != 1)
        return -1;
    std::unique_ptr<void, PkeyFree> pkey(sm2_build_pkey(*pub, nullptr));
    if (!pkey)
        return -1;
    const SM2_POINT copy = *pub;  // pub may point into *key
    clear_key(key);
    key->public_key = copy;
    key->pkey = std::move(pkey);
    return 1;
}

int sm2_key_set_private_key(SM2_KEY *key, const uint8_t d[32]) {
    if (key == nullptr || d == nullptr)
        return -1;
    if (!private_scalar_in_range(d))
        return -1;
    uint8_t scalar[32];
    std::memcpy(scalar, d, 32);  // d may point into *key
    SM2_POINT pub{};
    std::unique_ptr<void, PkeyFree> pkey;
    if (derive_public_point(scalar, &pub))
        pkey.reset(sm2_build_pkey(pub, scalar));
    if (!pkey) {
        OPENSSL_cleanse(scalar, sizeof scalar);
        return -1;
    }
    clear_key(key);
    key->public_key = pub;
    std::memcpy(key->private_key, scalar, 32);
    key->has_private_key = true;
    key->pkey = std::move(pkey);
    OPENSSL_cleanse(scalar, sizeof scalar);
    return 1;
}

int sm2_key_generate(SM2_KEY *key) {
    if (key == nullptr)
        return -1;
    uint8_t d[32];
    // Rejection sampling keeps the scalar uniform in [1, n-2]; n is close
    // to 2^256, so a retry is rare.
    for (int tries = 0; tries < 64; ++tries) {
        if (RAND_priv_bytes(d, sizeof d) != 1)
            break;
        if (!private_scalar_in_range(d))
            continue;
        const int ret = sm2_key_set_private_key(key, d);
        OPENSSL_cleanse(d, sizeof d);
        return ret;
    }
    OPENSSL_cleanse(d, sizeof d);
    return -1;
}

int sm2_key_copy(SM2_KEY *dst, const SM2_KEY *src) {
    if (dst == nullptr || src == nullptr)
        return -1;
    if (dst == src)
        return 1;
    if (!src->pkey) {
        // Filled in by hand: validate and build through the setters.
        return src->has_private_key ? sm2_key_set_private_key(dst, src->private_key)
                                    : sm2_key_set_public_key(dst, &src->public_key);
    }
    // The OpenSSL key is never modified after it is built, so the copy can
    // share it.
    auto *pkey = static_cast<EVP_PKEY *>(src->pkey.get());
    if (EVP_PKEY_up_ref(pkey) != 1)
        return -1;
    clear_key(dst);
    dst->public_key = src->public_key;
    std::memcpy(dst->private_key, src->private_key, sizeof dst->private_key);
    dst->has_private_key = src->has_private_key;
    dst->pkey.reset(pkey);
    return 1;
}
