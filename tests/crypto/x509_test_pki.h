// Certificates made with OpenSSL's own X.509 and SM2 code for the tests of
// the certificate functions: independent of the code under test, and made
// at test time so that validity periods never run out.
#pragma once

#include "crypto/sm2.h"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace crypto_test {

struct EvpPkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using EvpKey = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

EvpKey make_sm2_key();
EvpKey make_p256_key();
// The key's public point (an SM2 key's).
SM2_POINT public_point(EVP_PKEY *key);

struct CertProfile {
    std::string subject = "Leaf";
    std::string issuer;  // empty: the subject (self-issued)
    bool ca = false;
    int not_before_days = -1;  // from now
    int not_after_days = 30;
    bool unknown_critical_extension = false;
    std::string signer_id = SM2_DEFAULT_ID;
};

// A version 3 certificate for subject_key, signed SM2-with-SM3 by
// issuer_key under profile.signer_id.
std::vector<uint8_t> issue_cert(const CertProfile &profile, EVP_PKEY *subject_key, EVP_PKEY *issuer_key);
std::string cert_pem(const std::vector<uint8_t> &der);

}  // namespace crypto_test
