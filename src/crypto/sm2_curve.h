// The SM2 recommended curve and the OpenSSL key objects built on it; shared
// by the SM2 sources of this library only.
#pragma once

#include "crypto/sm2.h"

#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>

namespace gmcrypto::detail {

// Curve parameters, 32-byte big-endian.
extern const uint8_t sm2_p[32];
extern const uint8_t sm2_a[32];
extern const uint8_t sm2_b[32];
extern const uint8_t sm2_n[32];
extern const uint8_t sm2_gx[32];
extern const uint8_t sm2_gy[32];

// The curve group, built once and only read afterwards; null if OpenSSL
// lacks the curve.
const EC_GROUP *sm2_group();

// Builds an OpenSSL SM2 key from the point and, when given, the private
// scalar. Neither is checked here.
EVP_PKEY *sm2_build_pkey(const SM2_POINT &pub, const uint8_t *priv);

// The key's cached OpenSSL object, or a freshly built one (owned by
// `scratch`) when the key was filled in by hand.
EVP_PKEY *sm2_pkey_of(const SM2_KEY &key, bool need_private, std::unique_ptr<void, PkeyFree> *scratch);

}  // namespace gmcrypto::detail
