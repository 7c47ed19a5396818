// Owning pointers for the OpenSSL objects used inside the crypto layer.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

namespace gmcrypto::detail {

// These deleters let std::unique_ptr release OpenSSL objects. BnClearFree and EcPointFree use the
// clearing free calls, which wipe values such as private scalars before the memory is released.
struct BnClearFree {
    void operator()(BIGNUM *bn) const noexcept { BN_clear_free(bn); }
};
struct BnCtxFree {
    void operator()(BN_CTX *ctx) const noexcept { BN_CTX_free(ctx); }
};
struct EcPointFree {
    void operator()(EC_POINT *p) const noexcept { EC_POINT_clear_free(p); }
};
// The remaining deleters call the plain free function of each object type.
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *ctx) const noexcept { EVP_PKEY_CTX_free(ctx); }
};
struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD *bld) const noexcept { OSSL_PARAM_BLD_free(bld); }
};
struct ParamFree {
    void operator()(OSSL_PARAM *p) const noexcept { OSSL_PARAM_free(p); }
};

using BnPtr = std::unique_ptr<BIGNUM, BnClearFree>;
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;
using EcPointPtr = std::unique_ptr<EC_POINT, EcPointFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, ParamFree>;

}  // namespace gmcrypto::detail
