// A client of the block-cipher, digest and MAC members as a program on the
// bus would be: it obtains a session key with GenerateAndExportSessionKey
// under an SM2 key of its own and unwraps it itself, builds the calls of
// the family, and reads their replies. The reference values (SM4, SM3 over
// Z, CBC-MAC) come straight from OpenSSL.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bus_client.h"
#include "crypto_keys_openssl.h"

namespace symtest {

inline constexpr const char *kCryptoPath = "/org/zantor/Corvane1/Cryptographic";
inline constexpr const char *kCryptoInterface = "org.zantor.Corvane1.Cryptographic";

using Bytes = std::vector<uint8_t>;

// An SM2 key pair of the client's own (OpenSSL).
class ClientSm2Key {
public:
    bool generate();
    const std::array<uint8_t, 32> &x() const { return x_; }
    const std::array<uint8_t, 32> &y() const { return y_; }
    // The coordinates as the public-key record's 64-byte fields hold them
    // (right-aligned).
    Bytes xField() const;
    Bytes yField() const;
    // Decrypts an SM2 ciphertext in its GM/T 0009 DER form.
    bool decrypt(const Bytes &der, Bytes *plain) const;

private:
    keytest::EvpPkeyPtr pkey_;
    std::array<uint8_t, 32> x_{};
    std::array<uint8_t, 32> y_{};
};

// A session key the daemon generated and exported to the client.
struct SessionKey {
    bustest::CallResult call;
    uint64_t handle = 0;
    Bytes key;  // unwrapped by the client
};
SessionKey generateSessionKey(bustest::BusClient &client, uint32_t sid, uint32_t algId, const ClientSm2Key &wrapKey);

// The calls of the family: "ut(ayuuu)", "utayu" (length given apart from
// the data), "ut", and DigestInit's "uu(uayay)ayu".
bustest::CallResult callWithParam(bustest::BusClient &client, const char *member, uint32_t sid, uint64_t handle,
                                  const Bytes &iv, uint32_t ivLen, uint32_t padding);
bustest::CallResult callWithChunk(bustest::BusClient &client, const char *member, uint32_t sid, uint64_t handle,
                                  std::span<const uint8_t> data, uint32_t length);
inline bustest::CallResult callWithChunk(bustest::BusClient &client, const char *member, uint32_t sid, uint64_t handle,
                                         std::span<const uint8_t> data) {
    return callWithChunk(client, member, sid, handle, data, static_cast<uint32_t>(data.size()));
}
bustest::CallResult callWithHandle(bustest::BusClient &client, const char *member, uint32_t sid, uint64_t handle);
bustest::CallResult callDigestInit(bustest::BusClient &client, uint32_t sid, const Bytes &x, const Bytes &y,
                                   const std::string &id, uint32_t idLength);

// Reply readers: "ayu" (false unless the count equals the array's size),
// and "t".
bool readBytesReply(const bustest::CallResult &result, Bytes *bytes);
bool readHandleReply(const bustest::CallResult &result, uint64_t *handle);

// References from OpenSSL. `cipher` is EVP_sm4_ecb() or EVP_sm4_cbc().
Bytes opensslSm4(const EVP_CIPHER *cipher, bool encrypt, const Bytes &key, const Bytes &iv, bool padding,
                 std::span<const uint8_t> data);
Bytes opensslSm3(std::span<const uint8_t> data);
// Z of GM/T 0003 for the key and ID, from the curve parameters of
// OpenSSL's SM2 group.
Bytes sm2Z(const ClientSm2Key &key, const std::string &id);
// CBC-MAC: the last block of SM4-CBC over the data, PKCS#7-padded first
// when `padding`.
Bytes sm4CbcMac(const Bytes &key, const Bytes &iv, bool padding, std::span<const uint8_t> data);

// Bytes 0, 1, 2, ... of the given length.
Bytes pattern(std::size_t length, uint8_t seed = 0);

}  // namespace symtest
