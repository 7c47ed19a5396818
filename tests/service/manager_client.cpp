/*
 * Test helpers for the daemon's manager, certificate and cryptographic bus methods. Each helper
 * builds a call through sendWith or BusClient::call, appends arguments in the method's signature
 * order and parses the reply. A client SM2 key made by OpenSSL gives GenerateAndExportSessionKey
 * the public key to wrap a session key under, and later decrypts the returned cipher record.
 * encryptUnder then SM4-ECB encrypts text under that key to produce the ciphers the PIN methods
 * take. When a reply cannot be parsed, transportError is set to -1 on a call that otherwise
 * succeeded.
 */
#include "manager_client.h"

#include <openssl/core_names.h>

#include <cstring>
#include <functional>

#include "crypto/skf_records.h"
#include "crypto/sm2.h"

namespace managertest {

namespace {

// This deleter and the next let unique_ptr free OpenSSL contexts on every return path.
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *ctx) const noexcept { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};

int appendBytes(sd_bus_message *m, const Bytes &bytes) {
    // Appended as a single "ay" argument, so an empty vector becomes an empty array.
    return sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
}

// Reads one "ay" into *out.
int readBytes(sd_bus_message *m, Bytes *out) {
    const void *data = nullptr;
    size_t size = 0;
    // data points into the message's own buffer, so it is copied before the message is released.
    const int r = sd_bus_message_read_array(m, 'y', &data, &size);
    if (r < 0)
        return r;
    const auto *bytes = static_cast<const uint8_t *>(data);
    out->assign(bytes, bytes + size);
    // Returns 0 instead of read_array's positive result, so callers only test for a negative
    // value.
    return 0;
}

// Reads the cipher record's bus form "(ayayayuay)" into its packed bytes.
int readCipherBlob(sd_bus_message *m, Bytes *blob) {
    Bytes x;
    Bytes y;
    Bytes hash;
    uint32_t cipherLength = 0;
    Bytes cipher;
    // The record is read in order: X, Y, HASH, CipherLen, then the cipher bytes.
    int r = sd_bus_message_enter_container(m, 'r', "ayayayuay");
    if (r >= 0)
        r = readBytes(m, &x);
    if (r >= 0)
        r = readBytes(m, &y);
    if (r >= 0)
        r = readBytes(m, &hash);
    if (r >= 0)
        r = sd_bus_message_read(m, "u", &cipherLength);
    if (r >= 0)
        r = readBytes(m, &cipher);
    if (r >= 0)
        r = sd_bus_message_exit_container(m);
    if (r < 0)
        return r;
    // The fields must be 64, 64 and 32 bytes, and the cipher byte count must equal CipherLen.
    // Otherwise the record is refused as a bad message.
    if (x.size() != 64 || y.size() != 64 || hash.size() != 32 || cipher.size() != cipherLength)
        return -EBADMSG;
    // The packed size is the fixed header plus the cipher bytes, so 100 cipher bytes give
    // kCipherBlobFixedSize + 100.
    blob->assign(skf_records::kCipherBlobFixedSize + cipher.size(), 0);
    ECCCIPHERBLOB header{};
    std::memcpy(header.XCoordinate, x.data(), 64);
    std::memcpy(header.YCoordinate, y.data(), 64);
    std::memcpy(header.HASH, hash.data(), 32);
    header.CipherLen = cipherLength;
    // Only the fixed part of the header is copied, and the cipher bytes are placed right after it.
    std::memcpy(blob->data(), &header, skf_records::kCipherBlobFixedSize);
    std::memcpy(blob->data() + skf_records::kCipherBlobFixedSize, cipher.data(), cipher.size());
    return 0;
}

CallResult sendWith(BusClient &client, const char *path, const char *interface, const char *member,
                    const std::function<int(sd_bus_message *)> &append) {
    bustest::MessagePtr call = client.newCall(path, interface, member);
    // If the message cannot be built or filled, a failed result is returned and nothing is sent.
    if (!call || append(call.get()) < 0)
        return CallResult{-1, {}, {}, nullptr};
    return client.send(call.get());
}

PinReply readPinReply(CallResult call) {
    PinReply reply;
    reply.call = std::move(call);
    // A successful reply holds retries then result. If it cannot be read, the call is marked with
    // transport error -1.
    if (reply.call.ok() && sd_bus_message_read(reply.call.reply.get(), "uu", &reply.retries, &reply.result) < 0)
        reply.call.transportError = -1;
    return reply;
}

// Narrows the size to the 32-bit length the bus methods take.
uint32_t lengthOf(const Bytes &bytes) { return static_cast<uint32_t>(bytes.size()); }

}  // namespace

// Makes a new SM2 key pair. If generation fails, pkey_ stays null, which later calls check.
ClientSm2Key::ClientSm2Key() : pkey_(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")) {}

ECCPUBLICKEYBLOB ClientSm2Key::publicBlob() const {
    // The uncompressed point is 65 bytes: a 0x04 prefix, then 32-byte X, then 32-byte Y.
    uint8_t point[65] = {};
    size_t length = 0;
    SM2_POINT sm2Point{};
    if (pkey_ &&
        EVP_PKEY_get_octet_string_param(pkey_.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length) == 1 &&
        length == sizeof point) {
        // Skipping the prefix byte puts X at offset 1 and Y at offset 33.
        std::memcpy(sm2Point.x, point + 1, 32);
        std::memcpy(sm2Point.y, point + 33, 32);
    }
    // If the key cannot be read, the all-zero point is packed instead.
    return skf_records::pointToBlob(sm2Point);
}

bool ClientSm2Key::decryptBlob(const Bytes &blob, Bytes *plain) const {
    SM2_CIPHERTEXT ciphertext;
    std::vector<uint8_t> der;
    // The packed record is turned into DER form, which OpenSSL's SM2 decryption accepts.
    if (!skf_records::blobToCiphertext(blob, &ciphertext) || sm2_ciphertext_to_der(&ciphertext, &der) != 1)
        return false;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(pkey_.get(), nullptr));
    size_t length = 0;
    // The first decrypt call, with a null output, only reports a length bound. The second
    // decrypts, and the resize below trims to the real length.
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &length, der.data(), der.size()) != 1)
        return false;
    plain->assign(length, 0);
    if (EVP_PKEY_decrypt(ctx.get(), plain->data(), &length, der.data(), der.size()) != 1)
        return false;
    plain->resize(length);
    return true;
}

CallResult generateSessionKey(BusClient &client, uint32_t sid, uint32_t algId, const ClientSm2Key &wrapKey,
                              SessionKey *key) {
    const ECCPUBLICKEYBLOB pub = wrapKey.publicBlob();
    CallResult result = sendWith(client, kCryptographicPath, kCryptographicInterface, "GenerateAndExportSessionKey",
                                 [&](sd_bus_message *m) {
                                     // Sends sid and algId, then the public key as a (u ay ay)
                                     // struct of BitLen, X and Y with 64 bytes each.
                                     int r = sd_bus_message_append(m, "uu", sid, algId);
                                     if (r >= 0)
                                         r = sd_bus_message_open_container(m, 'r', "uayay");
                                     if (r >= 0)
                                         r = sd_bus_message_append(m, "u", pub.BitLen);
                                     if (r >= 0)
                                         r = sd_bus_message_append_array(m, 'y', pub.XCoordinate, 64);
                                     if (r >= 0)
                                         r = sd_bus_message_append_array(m, 'y', pub.YCoordinate, 64);
                                     return r < 0 ? r : sd_bus_message_close_container(m);
                                 });
    if (!result.ok())
        return result;
    Bytes blob;
    uint64_t handle = 0;
    SessionKey unwrapped;
    // The reply holds the cipher record, then the 64-bit handle. Any parse or unwrap failure
    // leaves *key unchanged.
    if (readCipherBlob(result.reply.get(), &blob) < 0 || sd_bus_message_read(result.reply.get(), "t", &handle) < 0 ||
        !wrapKey.decryptBlob(blob, &unwrapped.key)) {
        result.transportError = -1;
        return result;
    }
    unwrapped.handle = handle;
    *key = std::move(unwrapped);
    return result;
}

Bytes encryptUnder(const SessionKey &key, const std::string &text) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    // PKCS padding adds 1 to 16 bytes, so 16 extra bytes are always enough. A 5-byte text gives 16
    // bytes and a 16-byte text gives 32.
    Bytes out(text.size() + 16);
    int written = 0;
    int finished = 0;
    // Only a 16-byte SM4 key is accepted. Any failure returns an empty result.
    if (key.key.size() != 16 || !ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, key.key.data(), nullptr) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &written, reinterpret_cast<const uint8_t *>(text.data()),
                          static_cast<int>(text.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &finished) != 1)
        return {};
    out.resize(static_cast<size_t>(written + finished));
    return out;
}

CallResult initialize(BusClient &client, uint32_t sid, bool reset, const Bytes &adminCipher,
                      const Bytes &newAdminCipher, const Bytes &newUserCipher) {
    // The order is fixed as admin, new admin, new user. Declared lengths default to the real
    // sizes, and the other overload lets tests declare different ones.
    const Bytes *const ciphers[3] = {&adminCipher, &newAdminCipher, &newUserCipher};
    const uint32_t lengths[3] = {lengthOf(adminCipher), lengthOf(newAdminCipher), lengthOf(newUserCipher)};
    return initialize(client, sid, reset, ciphers, lengths);
}

CallResult initialize(BusClient &client, uint32_t sid, bool reset, const Bytes *const ciphers[3],
                      const uint32_t lengths[3]) {
    return sendWith(client, kManagerPath, kManagerInterface, "Initialize", [&](sd_bus_message *m) {
        // The boolean goes over the bus as an int.
        int r = sd_bus_message_append(m, "ub", sid, static_cast<int>(reset));
        // Each cipher is followed by its own declared length.
        for (int i = 0; i < 3 && r >= 0; ++i) {
            r = appendBytes(m, *ciphers[i]);
            if (r >= 0)
                r = sd_bus_message_append(m, "u", lengths[i]);
        }
        return r;
    });
}

PinReply changePin(BusClient &client, uint32_t sid, uint32_t pinType, const Bytes &oldCipher, const Bytes &newCipher) {
    return changePin(client, sid, pinType, oldCipher, newCipher, lengthOf(oldCipher), lengthOf(newCipher));
}

PinReply changePin(BusClient &client, uint32_t sid, uint32_t pinType, const Bytes &oldCipher, const Bytes &newCipher,
                   uint32_t oldLength, uint32_t newLength) {
    return readPinReply(sendWith(client, kManagerPath, kManagerInterface, "ChangePIN", [&](sd_bus_message *m) {
        int r = sd_bus_message_append(m, "uu", sid, pinType);
        if (r >= 0)
            r = appendBytes(m, oldCipher);
        if (r >= 0)
            r = appendBytes(m, newCipher);
        // Both declared lengths come after both ciphers, in the same order.
        return r < 0 ? r : sd_bus_message_append(m, "uu", oldLength, newLength);
    }));
}

PinReply unlockUser(BusClient &client, uint32_t sid, const Bytes &adminCipher, const Bytes &userCipher) {
    return unlockUser(client, sid, adminCipher, userCipher, lengthOf(adminCipher), lengthOf(userCipher));
}

PinReply unlockUser(BusClient &client, uint32_t sid, const Bytes &adminCipher, const Bytes &userCipher,
                    uint32_t adminLength, uint32_t userLength) {
    return readPinReply(sendWith(client, kManagerPath, kManagerInterface, "UnlockUser", [&](sd_bus_message *m) {
        int r = sd_bus_message_append(m, "u", sid);
        if (r >= 0)
            r = appendBytes(m, adminCipher);
        if (r >= 0)
            r = appendBytes(m, userCipher);
        return r < 0 ? r : sd_bus_message_append(m, "uu", adminLength, userLength);
    }));
}

CallResult changeSessionTimeout(BusClient &client, uint32_t sid, uint32_t seconds) {
    return client.call(kManagerPath, kManagerInterface, "ChangeSessionTimeout", "uu", sid, seconds);
}

CallResult changeRetryCount(BusClient &client, uint32_t sid) {
    return client.call(kManagerPath, kManagerInterface, "ChangeRetryCount", "uuu", sid, 0u, 5u);
}

CallResult importCertificate(BusClient &client, uint32_t sid, uint32_t type, const std::string &text, bool countNul) {
    // With countNul, the declared length counts a closing NUL, so "ab" is declared as 3.
    return importCertificateWithLength(client, sid, type, text,
                                       static_cast<uint32_t>(text.size() + (countNul ? 1 : 0)));
}

CallResult importCertificateWithLength(BusClient &client, uint32_t sid, uint32_t type, const std::string &text,
                                       uint32_t length) {
    // The text is sent as a bus string, and the declared length travels as a separate argument.
    return client.call(kCertificatePath, kCertificateInterface, "Import", "uusu", sid, type, text.c_str(), length);
}

ExportReply exportCertificate(BusClient &client, uint32_t sid, uint32_t type) {
    ExportReply reply;
    reply.call = client.call(kCertificatePath, kCertificateInterface, "Export", "uu", sid, type);
    // Export answers the certificate bytes, then a length. If either is missing, transportError is
    // set to -1.
    if (reply.call.ok() && (readBytes(reply.call.reply.get(), &reply.bytes) < 0 ||
                            sd_bus_message_read(reply.call.reply.get(), "u", &reply.length) < 0))
        reply.call.transportError = -1;
    return reply;
}

int remainingRetries(BusClient &client, uint32_t pinType) {
    // GetPINInfo answers four fields. Only the remaining retries are returned, and -1 is returned
    // if the call or read fails.
    CallResult result = client.call(bustest::kModulePath, bustest::kModuleInterface, "GetPINInfo", "u", pinType);
    uint32_t constant = 0;
    uint32_t maxRetries = 0;
    uint32_t remaining = 0;
    int isDefault = 0;
    if (!result.ok() ||
        sd_bus_message_read(result.reply.get(), "uuub", &constant, &maxRetries, &remaining, &isDefault) < 0)
        return -1;
    return static_cast<int>(remaining);
}

}  // namespace managertest
