// Independent checks of the token's results with OpenSSL's EVP interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "skf.h"

namespace tokentest {

// Verifies an SM2 signature over a 32-byte digest e (Z already hashed in).
bool opensslVerifyDigest(const ECCPUBLICKEYBLOB &pub, const uint8_t e[32], const ECCSIGNATUREBLOB &sig);
// Verifies an SM2 signature over a message with the signer ID (SM3 with Z).
bool opensslVerifyMessage(const ECCPUBLICKEYBLOB &pub, const std::vector<uint8_t> &msg, const std::string &id,
                          const ECCSIGNATUREBLOB &sig);

std::vector<uint8_t> opensslSm3(const std::vector<uint8_t> &data);
std::vector<uint8_t> opensslSm4(bool cbc, bool encrypt, bool padding, const uint8_t key[16], const uint8_t iv[16],
                                const std::vector<uint8_t> &data);

}  // namespace tokentest
