// A TLCP test PKI made at test time with OpenSSL's X.509 code: a CA, the
// server's signing and encryption certificates and a client signing
// certificate, all SM2 and signed with the default SM2 identity.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/sm2.h"

namespace tlcptest {

struct TlcpPki {
    SM2_KEY caKey;
    std::vector<uint8_t> caCert;
    std::string caPem;
    SM2_KEY serverSignKey;
    std::vector<uint8_t> serverSignCert;
    SM2_KEY serverEncKey;
    std::vector<uint8_t> serverEncCert;
    SM2_KEY clientKey;
    std::vector<uint8_t> clientCert;
    std::string clientCertPem;

    // The client key as encrypted PKCS#8 PEM under `password`.
    std::string clientKeyPem(const char *password) const;
};

// A fresh PKI whose CA is named `caName`.
std::unique_ptr<TlcpPki> makeTlcpPki(const std::string &caName = "TLCP Test CA");

}  // namespace tlcptest
