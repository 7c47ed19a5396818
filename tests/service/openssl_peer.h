// A client's own SM2 key pair and SM4 in OpenSSL (EVP), for proving that
// what the daemon's token produces is what OpenSSL accepts and the other way
// round. Signing, verifying and the key itself come from the container-key
// tests' OpenSSL side (crypto_keys_openssl.h); this adds what the session-
// and external-key methods need: the private scalar, GM/T 0009 DER
// encryption and decryption, and SM4 under a session key.
#pragma once

#include <cstdint>
#include <vector>

#include "crypto/sm2.h"
#include "crypto_keys_openssl.h"

namespace cryptotest {

using Bytes = std::vector<uint8_t>;

class OpensslSm2Key {
public:
    // A fresh key pair; valid() tells whether OpenSSL made one.
    OpensslSm2Key();
    bool valid() const { return pkey_ != nullptr; }

    const SM2_POINT &publicPoint() const { return point_; }
    // The private scalar, 32 bytes big-endian.
    const Bytes &privateScalar() const { return scalar_; }

    // EVP_PKEY_encrypt / EVP_PKEY_decrypt (GM/T 0009 DER); empty on failure.
    Bytes encrypt(const Bytes &plain) const;
    Bytes decrypt(const Bytes &der) const;
    // SM2 signatures over a message with the default ID, DER.
    Bytes signMessage(const Bytes &message) const { return keytest::opensslSign(pkey_.get(), message); }
    bool verifyMessage(const Bytes &message, const Bytes &der) const {
        return keytest::opensslVerify(pkey_.get(), message, der);
    }

private:
    keytest::EvpPkeyPtr pkey_;
    SM2_POINT point_{};
    Bytes scalar_;
};

// SM4-ECB without padding (whole blocks); empty on failure.
Bytes opensslSm4EcbEncrypt(const Bytes &key, const Bytes &plain);

}  // namespace cryptotest
