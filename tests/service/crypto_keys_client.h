// Client side of the random-number and container-key methods of the
// Cryptographic object, for the tests: one call per method with its
// arguments in plain form, the reply read back; the enveloped key pair
// built the way a key's owner wraps it for a container. The record forms
// and the call helper serve the clients of the other Cryptographic methods.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bus_client.h"
#include "crypto/sm2.h"

namespace keytest {

inline constexpr const char *kCryptoPath = "/org/zantor/Corvane1/Cryptographic";
inline constexpr const char *kCryptoInterface = "org.zantor.Corvane1.Cryptographic";

using Bytes = std::vector<uint8_t>;

// A 32-byte value right-aligned in a 64-byte field, as the records carry it.
Bytes field64(const uint8_t value[32]);

// The public-key and signature forms as sent or received.
struct PublicKeyArgs {
    uint32_t bitLen = 256;
    Bytes x;
    Bytes y;
};
PublicKeyArgs publicKeyArgs(const SM2_POINT &point);

struct SignatureArgs {
    Bytes r;
    Bytes s;
};

// The envelope "(uuuay(uayay)(ayayayuay))" field by field.
struct EnvelopeArgs {
    uint32_t version = 1;
    uint32_t symmAlgId = 0;
    uint32_t bits = 256;
    Bytes encryptedPriKey;
    PublicKeyArgs pubKey;
    Bytes cipherX;
    Bytes cipherY;
    Bytes cipherHash;
    uint32_t cipherLen = 0;
    Bytes cipher;
};
// The key pair `key` enveloped for a container whose signing public key is
// `wrapping`: a fresh SM4 key wrapped under it with SM2, the private key's
// 64-byte field SM4-ECB under that key. False when encryption fails.
bool envelopeFor(const SM2_KEY &key, const SM2_POINT &wrapping, EnvelopeArgs *envelope);

// The record forms appended to a call and read from a reply; each returns
// the sd-bus result (negative on failure). readBytes takes a null target to
// skip the array.
int appendBytes(sd_bus_message *m, const Bytes &bytes);
int readBytes(sd_bus_message *m, Bytes *bytes);
int appendPublicKey(sd_bus_message *m, const PublicKeyArgs &key);
int readPublicKey(sd_bus_message *m, PublicKeyArgs *key);
int appendSignature(sd_bus_message *m, const SignatureArgs &signature);
int readSignature(sd_bus_message *m, SignatureArgs *signature);
// "(ayayayuay)": an SM2 ciphertext's point, hash, length and cipher.
int appendCipher(sd_bus_message *m, const Bytes &x, const Bytes &y, const Bytes &hash, uint32_t cipherLen,
                 const Bytes &cipher);
inline int readNothing(sd_bus_message *) { return 0; }
// "u" session, a key record appended by `appendKey`, "ay" data, "u" length:
// the leading arguments of the methods that work a caller's data with a key.
template <typename Key>
int appendKeyedData(sd_bus_message *m, uint32_t sid, int (*appendKey)(sd_bus_message *, const Key &), const Key &key,
                    const Bytes &data, uint32_t length) {
    int r = sd_bus_message_append(m, "u", sid);
    if (r >= 0)
        r = appendKey(m, key);
    if (r >= 0)
        r = appendBytes(m, data);
    return r < 0 ? r : sd_bus_message_append(m, "u", length);
}

// Calls `member` of the Cryptographic object with what `append` appends and
// reads the reply with `read`. A call that cannot be built answers a
// transport error of -1; a reply that does not read carries the read's
// error as its transport error.
template <typename Append, typename Read>
bustest::CallResult callMethod(bustest::BusClient &bus, const char *member, Append &&append, Read &&read) {
    bustest::MessagePtr call = bus.newCall(kCryptoPath, kCryptoInterface, member);
    if (!call || append(call.get()) < 0)
        return bustest::CallResult{-1, {}, {}, nullptr};
    bustest::CallResult result = bus.send(call.get());
    if (result.ok()) {
        const int r = read(result.reply.get());
        if (r < 0)
            result.transportError = r;
    }
    return result;
}

struct Client {
    bustest::BusClient &bus;

    bustest::CallResult genRandom(uint32_t sid, uint32_t length, Bytes *random = nullptr);
    bustest::CallResult genSm2KeyPair(uint32_t sid, PublicKeyArgs *publicKey = nullptr);
    bustest::CallResult importSm2KeyPair(uint32_t sid, const EnvelopeArgs &envelope);
    bustest::CallResult sm2SignData(uint32_t sid, const Bytes &data, uint32_t length,
                                    SignatureArgs *signature = nullptr);
    bustest::CallResult sm2Verify(uint32_t sid, const PublicKeyArgs &ignored, const Bytes &data, uint32_t length,
                                  const SignatureArgs &signature);
    bustest::CallResult exportPublicKey(uint32_t sid, bool signingKey, std::string *pem = nullptr,
                                        uint32_t *length = nullptr);
};

// The point of a public key reply, when its coordinates are 64-byte fields
// whose first halves are zero.
bool pointOf(const PublicKeyArgs &key, SM2_POINT *point);
// The signature of a reply (r and s from the last 32 bytes of their fields).
bool signatureOf(const SignatureArgs &args, SM2_SIGNATURE *signature);

}  // namespace keytest
