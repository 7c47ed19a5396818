// Client side of the session-key and external-key methods: the bus forms
// of the SM2 records as a client builds and reads them (the public-key and
// signature forms are the container-key client's), one call per method,
// the conversions to the crypto layer's SM2 types, and a daemon whose
// containers hold encryption key pairs the test knows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus_client.h"
#include "corvane_harness.h"
#include "crypto/sm2.h"
#include "crypto_keys_client.h"
#include "openssl_peer.h"

namespace cryptotest {

// PIN types of the sessions the tests open; kNoPin verifies none.
inline constexpr int kUserPin = 1;
inline constexpr int kNoPin = -1;

// Random bytes from the crypto library (a failure fails the test).
std::vector<uint8_t> randomBytes(std::size_t size);

// SGD_SMS4_ECB, the session keys' algorithm.
inline constexpr uint32_t kSm4Ecb = 0x00000401;
// The parse line of an argument rule's refusal.
inline constexpr const char *kRuleRefusalLine = "fail to parse parameters: Unknown error 4097\n";

// "(uayay)", "(uay)", "(ayayayuay)", "(ayay)" as the client sends them.
using WirePublicKey = keytest::PublicKeyArgs;
using WireSignature = keytest::SignatureArgs;
struct WirePrivateKey {
    uint32_t bitLen = 256;
    Bytes d;
};
struct WireCipher {
    Bytes x;
    Bytes y;
    Bytes hash;
    uint32_t cipherLen = 0;
    Bytes cipher;
};

inline WirePublicKey wirePublicKey(const SM2_POINT &point) { return keytest::publicKeyArgs(point); }
// The private scalar right-aligned in its 64-byte field.
WirePrivateKey wirePrivateKey(const Bytes &scalar);
// GM/T 0009 DER <-> the cipher form (empty / false on failure).
bool derToWireCipher(const Bytes &der, WireCipher *cipher);
Bytes wireCipherToDer(const WireCipher &cipher);
// The packed ECCCIPHERBLOB of a DER ciphertext (ImportSessionKey's "ay").
Bytes derToCipherBlob(const Bytes &der);
bool derToWireSignature(const Bytes &der, WireSignature *signature);
Bytes wireSignatureToDer(const WireSignature &signature);

struct ExportedKey {
    bustest::CallResult call;
    WireCipher wrapped;
    uint64_t handle = 0;
};
struct DecryptResult {
    bustest::CallResult call;
    Bytes plain;
    uint32_t length = 0;
};
struct CipherResult {
    bustest::CallResult call;
    WireCipher cipher;
};
struct SignResult {
    bustest::CallResult call;
    WireSignature signature;
};
struct HandleResult {
    bustest::CallResult call;
    uint64_t handle = 0;
};

ExportedKey generateAndExportSessionKey(bustest::BusClient &client, uint32_t sid, uint32_t algId,
                                        const WirePublicKey &wrapKey);
HandleResult importSessionKey(bustest::BusClient &client, uint32_t sid, uint32_t algId, const Bytes &wrapped,
                              uint32_t length);
CipherResult extEncrypt(bustest::BusClient &client, uint32_t sid, const WirePublicKey &key, const Bytes &data,
                        uint32_t length);
DecryptResult extDecrypt(bustest::BusClient &client, uint32_t sid, const WirePrivateKey &key, const WireCipher &cipher);
SignResult extSm2Sign(bustest::BusClient &client, uint32_t sid, const WirePrivateKey &key, const Bytes &data,
                      uint32_t length);
bustest::CallResult extSm2Verify(bustest::BusClient &client, uint32_t sid, const WirePublicKey &key, const Bytes &data,
                                 uint32_t length, const WireSignature &signature);

// EncryptInit with SM4-ECB parameters (no IV, no padding), and one
// EncryptUpdate: the way to prove a session-key handle works.
bustest::CallResult encryptInit(bustest::BusClient &client, uint32_t sid, uint64_t handle);
struct EncryptResult {
    bustest::CallResult call;
    Bytes cipher;
};
EncryptResult encryptUpdate(bustest::BusClient &client, uint32_t sid, uint64_t handle, const Bytes &data);

// A session of the client with the PIN of `pinType` verified (0 the
// administrator, 1 the user; any other value: no PIN, RoleNone). sid 0
// when it could not be had.
uint32_t openSessionAs(bustest::BusClient &client, int pinType);

// The encryption key pairs the test token's containers get: index 0 the
// administrator container "root", 1 the user container "qiv".
struct ContainerEncryptionKeys {
    OpensslSm2Key keys[2];
};

// A daemon at YdrWork whose containers hold `keys` as their encryption key
// pairs, imported with ImportSM2KeyPair in envelopes wrapped for the
// containers' signing keys (read with ExportPublicKey). Null when that
// failed.
std::unique_ptr<bustest::CorvaneHarness> startWithEncryptionKeys(const ContainerEncryptionKeys &keys,
                                                                 bustest::CorvaneHarness::Options options = {});

// Injected-fault bookkeeping of the software token: calls of `function`
// that reach the token use up the skips of a fault set with
// armCallCounter, so the skips left tell how many calls got there.
bool armCallCounter(testsupport::SoftTokenEnv &token, const std::string &function, unsigned skips = 1000);
// Skips left of the fault on `function`; -1 when none is set.
long pendingSkips(const testsupport::SoftTokenEnv &token, const std::string &function);

}  // namespace cryptotest
