/*
 * Runs SM4 in ECB and CBC modes through OpenSSL's EVP cipher interface. SM4_CTX owns one EVP
 * cipher context, which init creates on its first call and reuses on later calls; update and
 * finish then stream data through it. Each one-shot helper builds a fresh SM4_CTX through
 * sm4_oneshot and calls init, update and finish in that order. SM4_KEY holds only the raw key
 * bytes and wipes them, and OpenSSL expands the key on each operation.
 */
#include "crypto/sm4.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>

namespace gmcrypto::detail {

// Deleter of SM4_CTX's unique_ptr; it frees the EVP cipher context.
void CipherCtxFree::operator()(void *ctx) const noexcept { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX *>(ctx)); }

}  // namespace gmcrypto::detail

namespace {

// Fetched once, so that init does not look the algorithm up every time.
const EVP_CIPHER *sm4_cipher(Sm4Mode mode) {
    // Fetched on first use; if a fetch fails, the pointer stays null and init returns -1 for that
    // mode on every call.
    static EVP_CIPHER *const ecb = EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr);
    static EVP_CIPHER *const cbc = EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr);
    // Any mode other than ecb gets CBC.
    return mode == Sm4Mode::ecb ? ecb : cbc;
}

// Runs one whole operation; out must hold inlen (+ one block when padding).
int sm4_oneshot(Sm4Mode mode, bool encrypt, const uint8_t *key, const uint8_t *iv, bool padding, const uint8_t *in,
                size_t inlen, uint8_t *out, size_t *outlen) {
    // Local, so its OpenSSL context is freed on every return path.
    SM4_CTX ctx;
    size_t head = 0;
    size_t tail = 0;
    // finish writes after the bytes update produced. For example, padded encryption of 20 bytes
    // gets 16 from update and 16 from finish, so outlen is 32.
    if (ctx.init(mode, encrypt, key, iv, padding) != 1 || ctx.update(in, inlen, out, &head) != 1 ||
        ctx.finish(out + head, &tail) != 1) {
        return -1;
    }
    *outlen = head + tail;
    return 1;
}

int sm4_unpadded(Sm4Mode mode, bool encrypt, const uint8_t *key, const uint8_t *iv, const uint8_t *in, size_t inlen,
                 uint8_t *out) {
    // Without padding the input must be whole blocks: 32 bytes pass, 17 fail.
    if (inlen % SM4_BLOCK_SIZE != 0)
        return -1;
    // Empty input succeeds at once, before the key or IV are checked, and out is not touched.
    if (inlen == 0)
        return 1;
    size_t outlen = 0;
    return sm4_oneshot(mode, encrypt, key, iv, false, in, inlen, out, &outlen);
}

}  // namespace

int SM4_CTX::init(Sm4Mode mode, bool encrypt, const uint8_t key[SM4_KEY_SIZE], const uint8_t iv[SM4_BLOCK_SIZE],
                  bool padding) {
    const EVP_CIPHER *cipher = sm4_cipher(mode);
    if (cipher == nullptr || key == nullptr)
        return -1;
    if (mode == Sm4Mode::cbc && iv == nullptr)
        return -1;
    // The OpenSSL context is created once and reused by later init calls.
    if (!ctx_) {
        ctx_.reset(EVP_CIPHER_CTX_new());
        if (!ctx_)
            return -1;
    }
    auto *c = static_cast<EVP_CIPHER_CTX *>(ctx_.get());
    // ECB takes no IV, so a null IV is passed in that mode even when the caller gave one.
    if (EVP_CipherInit_ex2(c, cipher, key, mode == Sm4Mode::cbc ? iv : nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(c, padding ? 1 : 0) != 1) {
        // Freeing the context on failure makes initialised() false, and update and finish refuse
        // until init succeeds again.
        ctx_.reset();
        return -1;
    }
    return 1;
}

int SM4_CTX::update(const uint8_t *in, size_t inlen, uint8_t *out, size_t *outlen) {
    if (!ctx_ || outlen == nullptr)
        return -1;
    *outlen = 0;
    // Zero input succeeds even with null pointers, reporting zero bytes written.
    if (inlen == 0)
        return 1;
    if (in == nullptr || out == nullptr)
        return -1;
    auto *c = static_cast<EVP_CIPHER_CTX *>(ctx_.get());
    // Pieces stay block-aligned so that a long input never straddles the
    // int limit of the OpenSSL call.
    constexpr size_t max_piece = size_t{INT_MAX} / SM4_BLOCK_SIZE * SM4_BLOCK_SIZE;
    size_t total = 0;
    while (inlen > 0) {
        // max_piece is INT_MAX rounded down to a whole block, 2147483632 when int is 32 bits, so
        // every piece but the last stays block-aligned.
        const size_t piece = inlen > max_piece ? max_piece : inlen;
        int n = 0;
        if (EVP_CipherUpdate(c, out + total, &n, in, static_cast<int>(piece)) != 1)
            return -1;
        // n can be less than piece: OpenSSL may keep a partial block, or, when decrypting with
        // padding, the last block, until later input or finish. Only bytes actually written are
        // counted.
        total += static_cast<size_t>(n);
        in += piece;
        inlen -= piece;
    }
    *outlen = total;
    return 1;
}

int SM4_CTX::finish(uint8_t *out, size_t *outlen) {
    if (!ctx_ || out == nullptr || outlen == nullptr)
        return -1;
    *outlen = 0;
    int n = 0;
    // On padded decryption this checks and strips the padding; without padding it fails if the
    // data was not whole blocks.
    if (EVP_CipherFinal_ex(static_cast<EVP_CIPHER_CTX *>(ctx_.get()), out, &n) != 1)
        return -1;
    *outlen = static_cast<size_t>(n);
    return 1;
}

SM4_KEY::~SM4_KEY() { OPENSSL_cleanse(key, sizeof key); }

int sm4_set_encrypt_key(SM4_KEY *key, const uint8_t raw[SM4_KEY_SIZE]) {
    if (key == nullptr || raw == nullptr)
        return -1;
    std::memcpy(key->key, raw, SM4_KEY_SIZE);
    return 1;
}

// OpenSSL expands the key for each operation, so the same raw bytes serve decryption too.
int sm4_set_decrypt_key(SM4_KEY *key, const uint8_t raw[SM4_KEY_SIZE]) { return sm4_set_encrypt_key(key, raw); }

void sm4_key_clear(SM4_KEY *key) {
    if (key != nullptr)
        OPENSSL_cleanse(key->key, sizeof key->key);
}

int sm4_ecb_encrypt(const uint8_t key[SM4_KEY_SIZE], const uint8_t *in, size_t inlen, uint8_t *out) {
    return sm4_unpadded(Sm4Mode::ecb, true, key, nullptr, in, inlen, out);
}

int sm4_ecb_decrypt(const uint8_t key[SM4_KEY_SIZE], const uint8_t *in, size_t inlen, uint8_t *out) {
    return sm4_unpadded(Sm4Mode::ecb, false, key, nullptr, in, inlen, out);
}

int sm4_cbc_encrypt(const uint8_t key[SM4_KEY_SIZE], const uint8_t iv[SM4_BLOCK_SIZE], const uint8_t *in, size_t inlen,
                    uint8_t *out) {
    return sm4_unpadded(Sm4Mode::cbc, true, key, iv, in, inlen, out);
}

int sm4_cbc_decrypt(const uint8_t key[SM4_KEY_SIZE], const uint8_t iv[SM4_BLOCK_SIZE], const uint8_t *in, size_t inlen,
                    uint8_t *out) {
    return sm4_unpadded(Sm4Mode::cbc, false, key, iv, in, inlen, out);
}

int sm4_cbc_padding_encrypt(const uint8_t key[SM4_KEY_SIZE], const uint8_t iv[SM4_BLOCK_SIZE], const uint8_t *in,
                            size_t inlen, std::vector<uint8_t> *out) {
    if (out == nullptr || (in == nullptr && inlen != 0))
        return -1;
    // Always at least one block of padding.
    out->resize(inlen - inlen % SM4_BLOCK_SIZE + SM4_BLOCK_SIZE);
    size_t outlen = 0;
    // out was sized by rounding inlen down to whole blocks and adding one block. 20 bytes give 32
    // and 32 bytes give 48, which is what padding produces.
    if (sm4_oneshot(Sm4Mode::cbc, true, key, iv, true, in, inlen, out->data(), &outlen) != 1) {
        out->clear();
        return -1;
    }
    // Trims out to the length the cipher actually produced.
    out->resize(outlen);
    return 1;
}

int sm4_cbc_padding_decrypt(const uint8_t key[SM4_KEY_SIZE], const uint8_t iv[SM4_BLOCK_SIZE], const uint8_t *in,
                            size_t inlen, std::vector<uint8_t> *out) {
    if (out == nullptr || in == nullptr)
        return -1;
    // Padded ciphertext is at least one block and always whole blocks.
    if (inlen == 0 || inlen % SM4_BLOCK_SIZE != 0)
        return -1;
    // Decrypted output is never longer than the ciphertext, so inlen bytes are enough.
    out->resize(inlen);
    size_t outlen = 0;
    if (sm4_oneshot(Sm4Mode::cbc, false, key, iv, true, in, inlen, out->data(), &outlen) != 1) {
        // Whatever was deciphered before the padding check failed is dropped.
        OPENSSL_cleanse(out->data(), out->size());
        out->clear();
        return -1;
    }
    // Drops the padding bytes, which finish did not count.
    out->resize(outlen);
    return 1;
}
