// OpenSSL's side of the SM2 interoperability checks: public keys read from
// PEM text or built from a point, and SM2 signatures (SM3 with the signer's
// Z value over the default identity) verified or made with OpenSSL's EVP
// interface alone.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/sm2.h"

namespace keytest {

struct EvpPkeyFree {
    void operator()(EVP_PKEY *pkey) const { EVP_PKEY_free(pkey); }
};
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

// The key of a "PUBLIC KEY" PEM text (PEM_read_bio_PUBKEY); null when
// OpenSSL does not read it.
EvpPkeyPtr opensslPublicKeyFromPem(const std::string &pem);
// A key built from the point on OpenSSL's SM2 curve; null when OpenSSL
// refuses the point (not on the curve).
EvpPkeyPtr opensslPublicKeyFromPoint(const SM2_POINT &point);
// The point of a key (uncompressed encoding taken apart).
bool opensslPoint(EVP_PKEY *key, SM2_POINT *point);

// A fresh SM2 key pair.
EvpPkeyPtr opensslGenerateKey();
// SM2 signature over `message` (SM3 of Z and the message) as DER; empty on
// failure.
std::vector<uint8_t> opensslSign(EVP_PKEY *key, const std::vector<uint8_t> &message);
// Verifies a DER signature over `message`.
bool opensslVerify(EVP_PKEY *key, const std::vector<uint8_t> &message, const std::vector<uint8_t> &der);

// The 32-byte digest that SM2 signs for this signer and message:
// SM3(Z || message) with the identity "1234567812345678".
std::vector<uint8_t> signedDigest(const SM2_POINT &signer, const std::vector<uint8_t> &message);

}  // namespace keytest
