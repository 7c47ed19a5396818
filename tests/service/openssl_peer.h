// A client's own SM2 key pair and SM4 in OpenSSL (EVP), for proving that
// what the daemon's token produces is what OpenSSL accepts and the other way
// round: GM/T 0009 DER ciphertexts and signatures, signatures over a message
// with the distinguishing ID "1234567812345678", SM4 under a session key.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "crypto/sm2.h"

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
    // EVP_DigestSign / EVP_DigestVerify with SM3 and the default ID.
    Bytes signMessage(const Bytes &message) const;
    bool verifyMessage(const Bytes &message, const Bytes &derSignature) const;

private:
    struct PkeyFree {
        void operator()(EVP_PKEY *pkey) const { EVP_PKEY_free(pkey); }
    };
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey_;
    SM2_POINT point_{};
    Bytes scalar_;
};

// e = SM3(Z || message) for the signer's public point and the default ID,
// the 32 bytes an SM2 signature is made over.
Bytes sm2MessageDigest(const SM2_POINT &signer, const Bytes &message);

// SM4-ECB without padding (whole blocks); empty on failure.
Bytes opensslSm4EcbEncrypt(const Bytes &key, const Bytes &plain);

}  // namespace cryptotest
