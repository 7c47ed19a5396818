/*
 * Turns the Cryptographic methods' arguments into sd-bus records and reads the replies back into
 * Bytes-based structs. Each append or read helper chains sd-bus calls, and each step runs only
 * while the previous result is non-negative, so the first error is the one returned. Each Client
 * method gives callMethod one lambda that builds the call and one that reads the reply.
 * envelopeFor builds an import envelope: a random SM4 key wrapped with SM2 under the container's
 * point, and the private key's 64-byte field encrypted under that key.
 */
#include "crypto_keys_client.h"

#include <algorithm>
#include <cstring>

#include "crypto/rand.h"
#include "crypto/sm4.h"
#include "skf.h"

namespace keytest {

int appendBytes(sd_bus_message *m, const Bytes &bytes) {
    return sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
}

// The array is copied into `bytes`, so the result is independent of the message; with a null
// target the array is still read, so the next read starts after it.
int readBytes(sd_bus_message *m, Bytes *bytes) {
    const void *data = nullptr;
    std::size_t size = 0;
    const int r = sd_bus_message_read_array(m, 'y', &data, &size);
    if (r >= 0 && bytes != nullptr) {
        const auto *begin = static_cast<const uint8_t *>(data);
        bytes->assign(begin, begin + size);
    }
    return r;
}

int appendPublicKey(sd_bus_message *m, const PublicKeyArgs &key) {
    // The record is "(uayay)": bit length, then the x and y fields, appended in that order.
    int r = sd_bus_message_open_container(m, 'r', "uayay");
    if (r >= 0)
        r = sd_bus_message_append(m, "u", key.bitLen);
    if (r >= 0)
        r = appendBytes(m, key.x);
    if (r >= 0)
        r = appendBytes(m, key.y);
    // The container is closed only when every append succeeded; otherwise the first negative
    // result goes back and callMethod does not send the call.
    return r < 0 ? r : sd_bus_message_close_container(m);
}

int readPublicKey(sd_bus_message *m, PublicKeyArgs *key) {
    int r = sd_bus_message_enter_container(m, 'r', "uayay");
    if (r >= 0)
        r = sd_bus_message_read(m, "u", &key->bitLen);
    if (r >= 0)
        r = readBytes(m, &key->x);
    if (r >= 0)
        r = readBytes(m, &key->y);
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

int appendSignature(sd_bus_message *m, const SignatureArgs &signature) {
    int r = sd_bus_message_open_container(m, 'r', "ayay");
    if (r >= 0)
        r = appendBytes(m, signature.r);
    if (r >= 0)
        r = appendBytes(m, signature.s);
    return r < 0 ? r : sd_bus_message_close_container(m);
}

int readSignature(sd_bus_message *m, SignatureArgs *signature) {
    int r = sd_bus_message_enter_container(m, 'r', "ayay");
    if (r >= 0)
        r = readBytes(m, &signature->r);
    if (r >= 0)
        r = readBytes(m, &signature->s);
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

int appendCipher(sd_bus_message *m, const Bytes &x, const Bytes &y, const Bytes &hash, uint32_t cipherLen,
                 const Bytes &cipher) {
    // The fields follow an SM2 ciphertext: point x, point y, hash, cipher length, cipher bytes.
    int r = sd_bus_message_open_container(m, 'r', "ayayayuay");
    // Appends the three arrays in order; after a failure the remaining ones are skipped and the
    // error is kept.
    for (const Bytes *bytes : {&x, &y, &hash}) {
        if (r >= 0)
            r = appendBytes(m, *bytes);
    }
    if (r >= 0)
        r = sd_bus_message_append(m, "u", cipherLen);
    if (r >= 0)
        r = appendBytes(m, cipher);
    return r < 0 ? r : sd_bus_message_close_container(m);
}

namespace {

int appendEnvelope(sd_bus_message *m, const EnvelopeArgs &e) {
    // Nested records are opened inside this one by appendPublicKey and appendCipher, so the
    // signature string must match their layouts exactly.
    int r = sd_bus_message_open_container(m, 'r', "uuuay(uayay)(ayayayuay)");
    if (r >= 0)
        r = sd_bus_message_append(m, "uuu", e.version, e.symmAlgId, e.bits);
    if (r >= 0)
        r = appendBytes(m, e.encryptedPriKey);
    if (r >= 0)
        r = appendPublicKey(m, e.pubKey);
    if (r >= 0)
        r = appendCipher(m, e.cipherX, e.cipherY, e.cipherHash, e.cipherLen, e.cipher);
    return r < 0 ? r : sd_bus_message_close_container(m);
}

}  // namespace

// `value` must point to at least 32 bytes; they land at offsets 32 to 63 after 32 zero bytes, e.g.
// a 32-byte x becomes a 64-byte field whose first half is zero.
Bytes field64(const uint8_t value[32]) {
    Bytes field(64, 0);
    std::memcpy(field.data() + 32, value, 32);
    return field;
}

PublicKeyArgs publicKeyArgs(const SM2_POINT &point) { return {256, field64(point.x), field64(point.y)}; }

bool envelopeFor(const SM2_KEY &key, const SM2_POINT &wrapping, EnvelopeArgs *envelope) {
    uint8_t symmetricKey[16];
    SM2_KEY wrappingKey;
    SM2_CIPHERTEXT wrapped;
    // On any of these failures the envelope is left untouched; the checks run in order, so no
    // random key is drawn for a key without a private half.
    if (!key.has_private_key || rand_bytes(symmetricKey, sizeof symmetricKey) != 1 ||
        sm2_key_set_public_key(&wrappingKey, &wrapping) != 1 ||
        sm2_do_encrypt(&wrappingKey, std::span<const uint8_t>(symmetricKey, sizeof symmetricKey), &wrapped) != 1)
        return false;
    Bytes privateField = field64(key.private_key);
    // 64 bytes of input is four SM4 blocks, so ECB output has the same size and needs no padding.
    envelope->encryptedPriKey.assign(64, 0);
    const bool encrypted =
        sm4_ecb_encrypt(symmetricKey, privateField.data(), privateField.size(), envelope->encryptedPriKey.data()) == 1;
    // Both the plain private field and the SM4 key are wiped whether or not encryption succeeded.
    std::memset(privateField.data(), 0, privateField.size());
    std::memset(symmetricKey, 0, sizeof symmetricKey);
    // The remaining fields are filled even when SM4 failed; only the return value reports that.
    envelope->version = 1;
    envelope->symmAlgId = SGD_SMS4_ECB;
    envelope->bits = 256;
    envelope->pubKey = publicKeyArgs(key.public_key);
    envelope->cipherX = field64(wrapped.point.x);
    envelope->cipherY = field64(wrapped.point.y);
    envelope->cipherHash.assign(wrapped.hash, wrapped.hash + 32);
    // SM2's cipher part is as long as its plaintext, so this is 16, the wrapped SM4 key's length.
    envelope->cipherLen = static_cast<uint32_t>(wrapped.ciphertext.size());
    envelope->cipher = wrapped.ciphertext;
    return encrypted;
}

bool pointOf(const PublicKeyArgs &key, SM2_POINT *point) {
    // Only the form field64 produces is accepted: bit length 256 and two 64-byte coordinates.
    if (key.bitLen != 256 || key.x.size() != 64 || key.y.size() != 64)
        return false;
    const Bytes zero(32, 0);
    // Both coordinates must start with 32 zero bytes; the sizes were checked first, so comparing
    // 32 bytes stays within each field.
    if (!std::equal(zero.begin(), zero.end(), key.x.begin()) || !std::equal(zero.begin(), zero.end(), key.y.begin()))
        return false;
    std::memcpy(point->x, key.x.data() + 32, 32);
    std::memcpy(point->y, key.y.data() + 32, 32);
    return true;
}

bool signatureOf(const SignatureArgs &args, SM2_SIGNATURE *signature) {
    // The leading halves are not checked here, unlike in pointOf; only the last 32 bytes of r and
    // s are used.
    if (args.r.size() != 64 || args.s.size() != 64)
        return false;
    std::memcpy(signature->r, args.r.data() + 32, 32);
    std::memcpy(signature->s, args.s.data() + 32, 32);
    return true;
}

bustest::CallResult Client::genRandom(uint32_t sid, uint32_t length, Bytes *random) {
    return callMethod(
        bus, "GenRandom", [&](sd_bus_message *m) { return sd_bus_message_append(m, "uu", sid, length); },
        [&](sd_bus_message *m) { return random == nullptr ? 0 : readBytes(m, random); });
}

bustest::CallResult Client::genSm2KeyPair(uint32_t sid, PublicKeyArgs *publicKey) {
    return callMethod(
        bus, "GenSM2KeyPair", [&](sd_bus_message *m) { return sd_bus_message_append(m, "uu", sid, 0u); },
        [&](sd_bus_message *m) { return publicKey == nullptr ? 0 : readPublicKey(m, publicKey); });
}

bustest::CallResult Client::importSm2KeyPair(uint32_t sid, const EnvelopeArgs &envelope) {
    return callMethod(
        bus, "ImportSM2KeyPair",
        [&](sd_bus_message *m) {
            const int r = sd_bus_message_append(m, "u", sid);
            return r < 0 ? r : appendEnvelope(m, envelope);
        },
        readNothing);
}

bustest::CallResult Client::sm2SignData(uint32_t sid, const Bytes &data, uint32_t length, SignatureArgs *signature) {
    return callMethod(
        bus, "SM2SignData",
        [&](sd_bus_message *m) {
            int r = sd_bus_message_append(m, "u", sid);
            if (r >= 0)
                r = appendBytes(m, data);
            // `length` is sent separately from `data`, so it can differ from data.size().
            return r < 0 ? r : sd_bus_message_append(m, "u", length);
        },
        [&](sd_bus_message *m) { return signature == nullptr ? 0 : readSignature(m, signature); });
}

bustest::CallResult Client::sm2Verify(uint32_t sid, const PublicKeyArgs &ignored, const Bytes &data, uint32_t length,
                                      const SignatureArgs &signature) {
    return callMethod(
        bus, "SM2Verify",
        [&](sd_bus_message *m) {
            // Arguments are session, public-key record, data and length, with the signature record
            // appended last.
            const int r = appendKeyedData(m, sid, appendPublicKey, ignored, data, length);
            return r < 0 ? r : appendSignature(m, signature);
        },
        readNothing);
}

bustest::CallResult Client::exportPublicKey(uint32_t sid, bool signingKey, std::string *pem, uint32_t *length) {
    // The flag goes out as an int because sd-bus takes "b" values as int.
    const int flag = signingKey ? 1 : 0;
    return callMethod(
        bus, "ExportPublicKey", [&](sd_bus_message *m) { return sd_bus_message_append(m, "ub", sid, flag); },
        [&](sd_bus_message *m) {
            Bytes text;
            uint32_t count = 0;
            // The reply is the PEM text as a byte array followed by a "u" count.
            int r = readBytes(m, &text);
            if (r >= 0)
                r = sd_bus_message_read(m, "u", &count);
            // Outputs are set even when the count read failed; the negative result then becomes
            // the call's transport error in callMethod.
            if (pem != nullptr)
                pem->assign(text.begin(), text.end());
            if (length != nullptr)
                *length = count;
            return r;
        });
}

}  // namespace keytest
