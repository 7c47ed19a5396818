/*
 * Bus helpers for the session-key and external-key tests. Each method wrapper passes callMethod
 * one lambda that writes the request fields in signature order and another that reads the reply
 * into an out struct. The conversion functions move SM2 ciphertexts and signatures between DER,
 * the 64-byte-field wire records and the crypto layer's structs, returning empty or false on any
 * parse or size failure. startWithEncryptionKeys builds on openSessionAs to seed a daemon's
 * containers, and the last two functions arm and read the software token's fault control to count
 * calls that reach it.
 */
#include "session_key_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "crypto/rand.h"
#include "crypto/skf_records.h"
#include "crypto_keys_openssl.h"
#include "daemon_test_util.h"
#include "ydr_status.h"

namespace cryptotest {

// A failed rand_bytes records a non-fatal test failure but still returns a buffer of `size` bytes.
std::vector<uint8_t> randomBytes(std::size_t size) {
    std::vector<uint8_t> bytes(size);
    EXPECT_EQ(rand_bytes(bytes.data(), bytes.size()), 1);
    return bytes;
}

namespace {

using bustest::BusClient;
using bustest::CallResult;
using keytest::appendBytes;
using keytest::appendKeyedData;
using keytest::appendPublicKey;
using keytest::appendSignature;
using keytest::callMethod;
using keytest::readBytes;
using keytest::readNothing;
using keytest::readSignature;

// Builds "(uay)" as bitLen then d. It stops at the first negative code, and the container is only
// closed when both fields went in.
int appendPrivateKey(sd_bus_message *m, const WirePrivateKey &key) {
    int r = sd_bus_message_open_container(m, 'r', "uay");
    if (r >= 0)
        r = sd_bus_message_append_basic(m, 'u', &key.bitLen);
    if (r >= 0)
        r = appendBytes(m, key.d);
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// Passes the record's five fields in the order of "(ayayayuay)".
int appendCipher(sd_bus_message *m, const WireCipher &cipher) {
    return keytest::appendCipher(m, cipher.x, cipher.y, cipher.hash, cipher.cipherLen, cipher.cipher);
}

// Reads fields in the same order appendCipher writes them. Each step runs only when the one before
// it succeeded, and the container is left only on full success.
int readCipher(sd_bus_message *m, WireCipher *cipher) {
    int r = sd_bus_message_enter_container(m, 'r', "ayayayuay");
    if (r >= 0)
        r = readBytes(m, &cipher->x);
    if (r >= 0)
        r = readBytes(m, &cipher->y);
    if (r >= 0)
        r = readBytes(m, &cipher->hash);
    if (r >= 0)
        r = sd_bus_message_read_basic(m, 'u', &cipher->cipherLen);
    if (r >= 0)
        r = readBytes(m, &cipher->cipher);
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

// The last 32 bytes of a 64-byte field (false for another size).
bool value32(const Bytes &field, uint8_t out[32]) {
    // For a 64-byte field, bytes 32 to 63 are copied and the first 32 are dropped unchecked. A
    // 32-byte field is refused.
    if (field.size() != 64)
        return false;
    std::memcpy(out, field.data() + 32, 32);
    return true;
}

bool wireToCiphertext(const WireCipher &wire, SM2_CIPHERTEXT *c) {
    // x and y must be 64 bytes each and hash exactly 32. cipherLen is not consulted, and the
    // cipher bytes are copied as given.
    if (!value32(wire.x, c->point.x) || !value32(wire.y, c->point.y) || wire.hash.size() != 32)
        return false;
    std::memcpy(c->hash, wire.hash.data(), 32);
    c->ciphertext = wire.cipher;
    return true;
}

}  // namespace

WirePrivateKey wirePrivateKey(const Bytes &scalar) {
    // A 32-byte scalar is widened by field64. Any other length is sent unchanged.
    return {256, scalar.size() == 32 ? keytest::field64(scalar.data()) : scalar};
}

bool derToWireCipher(const Bytes &der, WireCipher *cipher) {
    SM2_CIPHERTEXT c;
    if (sm2_ciphertext_from_der(&c, der) != 1)
        return false;
    *cipher = {keytest::field64(c.point.x), keytest::field64(c.point.y), Bytes(c.hash, c.hash + 32),
               static_cast<uint32_t>(c.ciphertext.size()), c.ciphertext};
    return true;
}

Bytes wireCipherToDer(const WireCipher &cipher) {
    SM2_CIPHERTEXT c;
    Bytes der;
    // An empty result means either a wrong field size or a failed DER encoding.
    if (!wireToCiphertext(cipher, &c) || sm2_ciphertext_to_der(&c, &der) != 1)
        return {};
    return der;
}

Bytes derToCipherBlob(const Bytes &der) {
    SM2_CIPHERTEXT c;
    // An empty result means the DER did not parse.
    if (sm2_ciphertext_from_der(&c, der) != 1)
        return {};
    return skf_records::ciphertextToBlob(c);
}

bool derToWireSignature(const Bytes &der, WireSignature *signature) {
    SM2_SIGNATURE sig;
    if (sm2_signature_from_der(&sig, der) != 1)
        return false;
    *signature = {keytest::field64(sig.r), keytest::field64(sig.s)};
    return true;
}

Bytes wireSignatureToDer(const WireSignature &signature) {
    SM2_SIGNATURE sig;
    Bytes der;
    // r and s must be 64 bytes each, and only their last 32 bytes reach the DER.
    if (!value32(signature.r, sig.r) || !value32(signature.s, sig.s) || sm2_signature_to_der(&sig, &der) != 1)
        return {};
    return der;
}

// The request is sid, algId and the wrap key's public-key record. The reply is the wrapped cipher
// record followed by the new key's handle.
ExportedKey generateAndExportSessionKey(BusClient &client, uint32_t sid, uint32_t algId, const WirePublicKey &wrapKey) {
    ExportedKey out;
    out.call = callMethod(
        client, "GenerateAndExportSessionKey",
        [&](sd_bus_message *m) {
            const int r = sd_bus_message_append(m, "uu", sid, algId);
            return r < 0 ? r : appendPublicKey(m, wrapKey);
        },
        [&](sd_bus_message *m) {
            const int r = readCipher(m, &out.wrapped);
            return r < 0 ? r : sd_bus_message_read(m, "t", &out.handle);
        });
    return out;
}

HandleResult importSessionKey(BusClient &client, uint32_t sid, uint32_t algId, const Bytes &wrapped, uint32_t length) {
    HandleResult out;
    out.call = callMethod(
        client, "ImportSessionKey",
        [&](sd_bus_message *m) {
            int r = sd_bus_message_append(m, "uu", sid, algId);
            if (r >= 0)
                r = appendBytes(m, wrapped);
            // The length is sent as its own field, so it can differ from wrapped.size().
            return r < 0 ? r : sd_bus_message_append(m, "u", length);
        },
        [&](sd_bus_message *m) { return sd_bus_message_read(m, "t", &out.handle); });
    return out;
}

CipherResult extEncrypt(BusClient &client, uint32_t sid, const WirePublicKey &key, const Bytes &data, uint32_t length) {
    CipherResult out;
    out.call = callMethod(
        client, "ExtEncrypt",
        [&](sd_bus_message *m) { return appendKeyedData(m, sid, appendPublicKey, key, data, length); },
        [&](sd_bus_message *m) { return readCipher(m, &out.cipher); });
    return out;
}

// The request is sid, the "(uay)" private key and the cipher record. The reply is the plain bytes
// and then a separate stated length.
DecryptResult extDecrypt(BusClient &client, uint32_t sid, const WirePrivateKey &key, const WireCipher &cipher) {
    DecryptResult out;
    out.call = callMethod(
        client, "ExtDecrypt",
        [&](sd_bus_message *m) {
            int r = sd_bus_message_append(m, "u", sid);
            if (r >= 0)
                r = appendPrivateKey(m, key);
            return r < 0 ? r : appendCipher(m, cipher);
        },
        [&](sd_bus_message *m) {
            const int r = readBytes(m, &out.plain);
            return r < 0 ? r : sd_bus_message_read(m, "u", &out.length);
        });
    return out;
}

SignResult extSm2Sign(BusClient &client, uint32_t sid, const WirePrivateKey &key, const Bytes &data, uint32_t length) {
    SignResult out;
    out.call = callMethod(
        client, "ExtSM2Sign",
        [&](sd_bus_message *m) { return appendKeyedData(m, sid, appendPrivateKey, key, data, length); },
        [&](sd_bus_message *m) { return readSignature(m, &out.signature); });
    return out;
}

CallResult extSm2Verify(BusClient &client, uint32_t sid, const WirePublicKey &key, const Bytes &data, uint32_t length,
                        const WireSignature &signature) {
    // readNothing: a successful reply carries no fields to read.
    return callMethod(
        client, "ExtSM2Verify",
        [&](sd_bus_message *m) {
            const int r = appendKeyedData(m, sid, appendPublicKey, key, data, length);
            return r < 0 ? r : appendSignature(m, signature);
        },
        readNothing);
}

CallResult encryptInit(BusClient &client, uint32_t sid, uint64_t handle) {
    return callMethod(
        client, "EncryptInit",
        [&](sd_bus_message *m) {
            int r = sd_bus_message_append(m, "ut", sid, handle);
            if (r >= 0)
                r = sd_bus_message_open_container(m, 'r', "ayuuu");
            if (r >= 0)
                r = sd_bus_message_append_array(m, 'y', nullptr, 0);
            if (r >= 0)
                r = sd_bus_message_append(m, "uuu", 0u, 0u, 0u);
            return r < 0 ? r : sd_bus_message_close_container(m);
        },
        readNothing);
}

EncryptResult encryptUpdate(BusClient &client, uint32_t sid, uint64_t handle, const Bytes &data) {
    EncryptResult out;
    uint32_t length = 0;
    out.call = callMethod(
        client, "EncryptUpdate",
        [&](sd_bus_message *m) {
            int r = sd_bus_message_append(m, "ut", sid, handle);
            if (r >= 0)
                r = appendBytes(m, data);
            return r < 0 ? r : sd_bus_message_append(m, "u", static_cast<uint32_t>(data.size()));
        },
        [&](sd_bus_message *m) {
            const int r = readBytes(m, &out.cipher);
            return r < 0 ? r : sd_bus_message_read(m, "u", &length);
        });
    // The stated length is checked against the bytes received. For example, 16 bytes with a stated
    // length of 32 turns an otherwise successful call into transportError -1.
    if (out.call.ok() && length != out.cipher.size())
        out.call.transportError = -1;
    return out;
}

uint32_t openSessionAs(BusClient &client, int pinType) {
    const auto session = client.open();
    if (!session.call.ok())
        return 0;
    // Type 0 verifies the administrator PIN and 1 the user PIN. Any other value returns the
    // session unverified. 0 is returned on a failed open, a failed verify call or a nonzero verify
    // result.
    if (pinType == 0 || pinType == 1) {
        const auto verified = client.verifyPinWith(session.sid, static_cast<uint32_t>(pinType), session.token,
                                                   pinType == 0 ? bustest::kTestAdminPin : bustest::kTestUserPin);
        if (!verified.call.ok() || verified.result != 0)
            return 0;
    }
    return session.sid;
}

std::unique_ptr<bustest::CorvaneHarness> startWithEncryptionKeys(const ContainerEncryptionKeys &keys,
                                                                 bustest::CorvaneHarness::Options options) {
    auto harness = daemontest::startWithToken(bustest::TokenSetup::Initialised, YdrWork, options);
    keytest::Client crypto{harness->mainClient()};
    // Administrator sessions work on "root" (index 0), user sessions on "qiv".
    for (int pinType : {0, 1}) {
        // Index pinType picks both the PIN and the key pair, so keys[0] goes through an
        // administrator session and keys[1] through a user one.
        const uint32_t sid = openSessionAs(harness->mainClient(), pinType);
        std::string signingPem;
        SM2_POINT signingPoint;
        SM2_KEY key;
        keytest::EnvelopeArgs envelope;
        // The chain short-circuits. It reads the signing public key as PEM and turns it into a
        // point, loads this index's private scalar, wraps it in an envelope for that point,
        // imports it and closes the session. The first step that fails stops the rest.
        const bool imported =
            sid != 0 && crypto.exportPublicKey(sid, true, &signingPem).ok() &&
            keytest::opensslPoint(keytest::opensslPublicKeyFromPem(signingPem).get(), &signingPoint) &&
            sm2_key_set_private_key(&key, keys.keys[pinType].privateScalar().data()) == 1 &&
            keytest::envelopeFor(key, signingPoint, &envelope) && crypto.importSm2KeyPair(sid, envelope).ok() &&
            harness->mainClient().close(sid).ok();
        if (!imported) {
            ADD_FAILURE() << "encryption key pair not imported (PIN type " << pinType << ")\n"
                          << harness->stdoutText() << harness->stderrText();
            // Any failure reports the daemon's output and returns null, and the local harness is
            // destroyed on return.
            return nullptr;
        }
    }
    return harness;
}

bool armCallCounter(testsupport::SoftTokenEnv &token, const std::string &function, unsigned skips) {
    // Arms a single fault behind `skips` skips, so each call that reaches the token before it uses
    // up one skip.
    return token.ctl({"fault", function, "0x0A000001", "--count", "1", "--skip", std::to_string(skips)}) == 0;
}

long pendingSkips(const testsupport::SoftTokenEnv &token, const std::string &function) {
    std::ifstream in(token.stateDir() + "/control");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind, name, result, count, mode, skipWord;
        long skip = 0;
        // Only the first fault line naming `function` counts. Lines of another kind or name, or
        // with fewer than five fields, are passed over.
        if (!(fields >> kind >> name >> result >> count >> mode) || kind != "fault" || name != function)
            continue;
        // After arming 1000 skips, a line ending "skip 997" returns 997, meaning three calls
        // arrived. A matching line with no "skip" word returns 0.
        return fields >> skipWord >> skip && skipWord == "skip" ? skip : 0;
    }
    // -1 means no fault on this function was found, including when the control file cannot be
    // opened.
    return -1;
}

}  // namespace cryptotest
