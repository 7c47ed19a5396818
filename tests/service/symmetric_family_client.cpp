/*
 * Acts as a bus client of the daemon's block-cipher, digest and MAC members and computes the
 * OpenSSL values they are checked against. generateSessionKey sends the client's SM2 public key,
 * rebuilds the returned SM2 ciphertext as DER and unwraps the key with ClientSm2Key. The call
 * builders assemble each signature by hand, so IV and data lengths can be sent apart from, and
 * different from, the bytes themselves. The reply readers rewind before reading, and the reference
 * helpers answer an empty vector on any OpenSSL failure.
 */
#include "symmetric_family_client.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "crypto/sm2.h"

namespace symtest {

namespace {

using bustest::BusClient;
using bustest::CallResult;

struct BnFree {
    void operator()(BIGNUM *bn) const noexcept { BN_free(bn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// Writes the number big-endian, zero-padded on the left to exactly 32 bytes; false if it needs
// more, so each curve value fills a fixed slot in Z.
bool bnTo32(const BIGNUM *bn, uint8_t *out) { return BN_bn2binpad(bn, out, 32) == 32; }

// 32 zero bytes, then the value, which thus sits in bytes 32 to 63 of the field.
Bytes field64(const std::array<uint8_t, 32> &value) {
    Bytes field(32, 0);
    field.insert(field.end(), value.begin(), value.end());
    return field;
}

int appendBytes(sd_bus_message *m, std::span<const uint8_t> bytes) {
    return sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
}

// Returned whenever a request could not be assembled, so nothing was sent.
CallResult failedToBuild() { return CallResult{-1, {}, {}, nullptr}; }

// Reads "ay" from a reply into `bytes`.
bool readArray(sd_bus_message *m, Bytes *bytes) {
    const void *data = nullptr;
    size_t size = 0;
    if (sd_bus_message_read_array(m, 'y', &data, &size) < 0)
        return false;
    // The array points into the reply message, so its bytes are copied out.
    const auto *p = static_cast<const uint8_t *>(data);
    bytes->assign(p, p + size);
    return true;
}

}  // namespace

// On false, pkey_ may be unset and x_, y_ unchanged, so decrypt is only meaningful after a
// successful generate.
bool ClientSm2Key::generate() {
    pkey_ = keytest::opensslGenerateKey();
    SM2_POINT point;
    if (!pkey_ || !keytest::opensslPoint(pkey_.get(), &point))
        return false;
    std::copy(point.x, point.x + 32, x_.begin());
    std::copy(point.y, point.y + 32, y_.begin());
    return true;
}

Bytes ClientSm2Key::xField() const { return field64(x_); }
Bytes ClientSm2Key::yField() const { return field64(y_); }

// The first call, with a null buffer, only reports the largest possible plaintext length; the
// second writes the plaintext, and the last resize trims to the length actually produced.
bool ClientSm2Key::decrypt(const Bytes &der, Bytes *plain) const {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(pkey_.get(), nullptr),
                                                                    EVP_PKEY_CTX_free);
    size_t length = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &length, der.data(), der.size()) <= 0)
        return false;
    plain->resize(length);
    if (EVP_PKEY_decrypt(ctx.get(), plain->data(), &length, der.data(), der.size()) <= 0)
        return false;
    plain->resize(length);
    return true;
}

// Sends the session, the algorithm and the client's key record: 256, then both right-aligned
// coordinates. The reply must read as "(ayayayuay)t": two 64-byte point fields, a 32-byte hash,
// the stated cipher length with the cipher, then the handle. Any other shape leaves `key` empty
// although `call` succeeded, so callers check the key's size.
SessionKey generateSessionKey(BusClient &client, uint32_t sid, uint32_t algId, const ClientSm2Key &wrapKey) {
    SessionKey out;
    auto call = client.newCall(kCryptoPath, kCryptoInterface, "GenerateAndExportSessionKey");
    const Bytes x = wrapKey.xField();
    const Bytes y = wrapKey.yField();
    if (!call || sd_bus_message_append(call.get(), "uu", sid, algId) < 0 ||
        sd_bus_message_open_container(call.get(), 'r', "uayay") < 0 ||
        sd_bus_message_append(call.get(), "u", 256u) < 0 || appendBytes(call.get(), x) < 0 ||
        appendBytes(call.get(), y) < 0 || sd_bus_message_close_container(call.get()) < 0) {
        out.call = failedToBuild();
        return out;
    }
    out.call = client.send(call.get());
    if (!out.call.ok())
        return out;
    sd_bus_message *m = out.call.reply.get();
    Bytes bx, by, hash, cipher;
    uint32_t cipherLen = 0;
    if (sd_bus_message_enter_container(m, 'r', "ayayayuay") <= 0 || !readArray(m, &bx) || !readArray(m, &by) ||
        !readArray(m, &hash) || sd_bus_message_read(m, "u", &cipherLen) < 0 || !readArray(m, &cipher) ||
        sd_bus_message_exit_container(m) < 0 || sd_bus_message_read(m, "t", &out.handle) < 0 || bx.size() != 64 ||
        by.size() != 64 || hash.size() != 32 || cipherLen != cipher.size())
        return out;
    // Only the low 32 bytes of each 64-byte field are copied, as field64 lays them out; the size
    // checks above make the copies fit.
    SM2_CIPHERTEXT ciphertext;
    std::copy(bx.begin() + 32, bx.end(), ciphertext.point.x);
    std::copy(by.begin() + 32, by.end(), ciphertext.point.y);
    std::copy(hash.begin(), hash.end(), ciphertext.hash);
    ciphertext.ciphertext = cipher;
    std::vector<uint8_t> der;
    // A failed conversion or decryption clears the key, so a 16-byte key means the whole unwrap
    // succeeded.
    if (sm2_ciphertext_to_der(&ciphertext, &der) != 1 || !wrapKey.decrypt(der, &out.key))
        out.key.clear();
    return out;
}

// ivLen travels apart from the IV bytes, so a test can send a 16-byte IV with length 8 or 17;
// padding and a trailing 0 follow.
CallResult callWithParam(BusClient &client, const char *member, uint32_t sid, uint64_t handle, const Bytes &iv,
                         uint32_t ivLen, uint32_t padding) {
    auto call = client.newCall(kCryptoPath, kCryptoInterface, member);
    if (!call || sd_bus_message_append(call.get(), "ut", sid, handle) < 0 ||
        sd_bus_message_open_container(call.get(), 'r', "ayuuu") < 0 || appendBytes(call.get(), iv) < 0 ||
        sd_bus_message_append(call.get(), "uuu", ivLen, padding, 0u) < 0 ||
        sd_bus_message_close_container(call.get()) < 0)
        return failedToBuild();
    return client.send(call.get());
}

// `length` is sent apart from the data, which lets refusal tests send 3 bytes with length 2 or 4.
CallResult callWithChunk(BusClient &client, const char *member, uint32_t sid, uint64_t handle,
                         std::span<const uint8_t> data, uint32_t length) {
    auto call = client.newCall(kCryptoPath, kCryptoInterface, member);
    if (!call || sd_bus_message_append(call.get(), "ut", sid, handle) < 0 || appendBytes(call.get(), data) < 0 ||
        sd_bus_message_append(call.get(), "u", length) < 0)
        return failedToBuild();
    return client.send(call.get());
}

CallResult callWithHandle(BusClient &client, const char *member, uint32_t sid, uint64_t handle) {
    return client.call(kCryptoPath, kCryptoInterface, member, "ut", sid, handle);
}

// Empty x and y go as empty arrays; the ID length may be shorter than the ID, so only that prefix
// counts, or longer, which the daemon refuses.
CallResult callDigestInit(BusClient &client, uint32_t sid, const Bytes &x, const Bytes &y, const std::string &id,
                          uint32_t idLength) {
    auto call = client.newCall(kCryptoPath, kCryptoInterface, "DigestInit");
    const std::span<const uint8_t> idBytes(reinterpret_cast<const uint8_t *>(id.data()), id.size());
    if (!call || sd_bus_message_append(call.get(), "uu", sid, 0u) < 0 ||
        sd_bus_message_open_container(call.get(), 'r', "uayay") < 0 ||
        sd_bus_message_append(call.get(), "u", 256u) < 0 || appendBytes(call.get(), x) < 0 ||
        appendBytes(call.get(), y) < 0 || sd_bus_message_close_container(call.get()) < 0 ||
        appendBytes(call.get(), idBytes) < 0 || sd_bus_message_append(call.get(), "u", idLength) < 0)
        return failedToBuild();
    return client.send(call.get());
}

// Rewinding the whole reply makes the read independent of earlier reads. False on a failed call, a
// reply not shaped "ayu", or a count unequal to the array's size.
bool readBytesReply(const CallResult &result, Bytes *bytes) {
    if (!result.ok())
        return false;
    uint32_t count = 0;
    sd_bus_message *m = result.reply.get();
    return sd_bus_message_rewind(m, 1) >= 0 && readArray(m, bytes) && sd_bus_message_read(m, "u", &count) >= 0 &&
           count == bytes->size();
}

bool readHandleReply(const CallResult &result, uint64_t *handle) {
    return result.ok() && sd_bus_message_rewind(result.reply.get(), 1) >= 0 &&
           sd_bus_message_read(result.reply.get(), "t", handle) >= 0;
}

// The extra 16 bytes hold the block padded encryption adds; Final writes after Update's n bytes.
// An empty IV goes as null, as ECB needs. Unpadded data that is not whole blocks, or a bad pad on
// decryption, fails and gives an empty result.
Bytes opensslSm4(const EVP_CIPHER *cipher, bool encrypt, const Bytes &key, const Bytes &iv, bool padding,
                 std::span<const uint8_t> data) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes out(data.size() + 16);
    int n = 0;
    int tail = 0;
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0) !=
            1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1)
        return {};
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

Bytes opensslSm3(std::span<const uint8_t> data) {
    Bytes digest(32);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sm3(), nullptr) != 1 || length != 32)
        return {};
    return digest;
}

// Hashes ENTL, the ID, the curve's a, b and generator coordinates, then the key's x and y. ENTL is
// the ID's bit length in two big-endian bytes: a 16-byte ID gives 128, bytes 0x00 0x80, and 2 + 16
// + 6 × 32 = 210 input bytes.
Bytes sm2Z(const ClientSm2Key &key, const std::string &id) {
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_sm2), EC_GROUP_free);
    BnPtr p(BN_new()), a(BN_new()), b(BN_new()), gx(BN_new()), gy(BN_new());
    if (!group || !p || !a || !b || !gx || !gy ||
        EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), nullptr) != 1 ||
        EC_POINT_get_affine_coordinates(group.get(), EC_GROUP_get0_generator(group.get()), gx.get(), gy.get(),
                                        nullptr) != 1)
        return {};
    const std::size_t bits = id.size() * 8;
    Bytes input{static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    input.insert(input.end(), id.begin(), id.end());
    for (const BIGNUM *bn : {a.get(), b.get(), gx.get(), gy.get()}) {
        uint8_t value[32];
        if (!bnTo32(bn, value))
            return {};
        input.insert(input.end(), value, value + 32);
    }
    input.insert(input.end(), key.x().begin(), key.x().end());
    input.insert(input.end(), key.y().begin(), key.y().end());
    return opensslSm3(input);
}

// An empty IV means 16 zero bytes. With padding, 37 bytes become 48, three blocks, and the MAC is
// the third; unpadded data that is not whole blocks makes opensslSm4 fail, and the size check
// answers empty.
Bytes sm4CbcMac(const Bytes &key, const Bytes &iv, bool padding, std::span<const uint8_t> data) {
    const Bytes zeroIv(16, 0);
    const Bytes chain = opensslSm4(EVP_sm4_cbc(), true, key, iv.empty() ? zeroIv : iv, padding, data);
    if (chain.size() < 16)
        return {};
    return Bytes(chain.end() - 16, chain.end());
}

// Byte i is seed + 7i + (i >> 8) modulo 256, so the bytes do not repeat every 256: with seed 0,
// byte 1 is 7 and byte 256 is 1793, which wraps to 1 rather than 0.
Bytes pattern(std::size_t length, uint8_t seed) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

}  // namespace symtest
