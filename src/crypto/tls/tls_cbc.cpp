/*
 * Protects records with MAC-then-encrypt: HMAC-SM3 over the sequence number, header fields and
 * fragment, then SM4-CBC behind a random IV. Encryption copies the fragment into the output,
 * appends MAC and padding, and encrypts in place. Decryption checks padding and MAC with bit masks
 * instead of branches, so a bad pad and a bad MAC take one path and end in one failure, with the
 * output wiped. record_crypt applies either direction to a whole record. The caller keeps the
 * sequence numbers and advances them with tls_seq_num_incr.
 */
#include "crypto/tls/tls_cbc.h"

#include "crypto/rand.h"
#include "crypto/tls/tls_error.h"
#include "crypto/tls/tls_record.h"

#include <openssl/crypto.h>

#include <cstring>

namespace {

constexpr size_t block = SM4_BLOCK_SIZE;
constexpr size_t min_cbc_fragment = TLS_CBC_IV_SIZE + 48;  // MAC and one padding byte, rounded up
// Index of size_t's top bit, 63 when size_t is 64 bits; shifting by it turns a wrapped-around
// subtraction into 1.
constexpr unsigned top_bit = sizeof(size_t) * 8 - 1;

// All-ones when a < b, else zero; both operands stay far below 2^63.
size_t ct_lt(size_t a, size_t b) { return size_t{0} - ((a - b) >> top_bit); }
// a <= b is tested as a < b + 1. For example, ct_le(5, 5) is ct_lt(5, 6), all ones.
size_t ct_le(size_t a, size_t b) { return ct_lt(a, b + 1); }
// For nonzero x below 2^63, x | -x has its top bit set, so the shift gives 1 for nonzero and 0 for
// zero. Xor with 1 and negation then give all ones only for zero.
size_t ct_is_zero(size_t x) { return size_t{0} - (((x | (size_t{0} - x)) >> top_bit) ^ 1); }

// HMAC(key, seq_num || type || version || length || data) from a copy of the
// keyed context.
int record_mac(const SM3_HMAC_CTX *hmac_ctx, const uint8_t seq_num[TLS_SEQ_NUM_SIZE], const uint8_t header[5],
               const uint8_t *data, size_t datalen, uint8_t mac[TLS_MAC_SIZE]) {
    // The length MACed is datalen, not the header's own length field, so on decryption the
    // ciphertext header gives the plaintext length. For example, datalen 300 gives the bytes 0x01
    // 0x2C.
    const uint8_t pseudo[5] = {header[0], header[1], header[2], static_cast<uint8_t>(datalen >> 8),
                               static_cast<uint8_t>(datalen)};
    // Feeding a copy keeps hmac_ctx keyed and unfed for the next record.
    SM3_HMAC_CTX ctx;
    if (sm3_hmac_ctx_copy(&ctx, hmac_ctx) != 1 || sm3_hmac_update(&ctx, seq_num, TLS_SEQ_NUM_SIZE) != 1 ||
        sm3_hmac_update(&ctx, pseudo, sizeof pseudo) != 1 || sm3_hmac_update(&ctx, data, datalen) != 1 ||
        sm3_hmac_finish(&ctx, mac) != 1) {
        return -1;
    }
    return 1;
}

}  // namespace

int tls_seq_num_incr(uint8_t seq_num[TLS_SEQ_NUM_SIZE]) {
    if (seq_num == nullptr) {
        tls_error_print();
        return -1;
    }
    int i = TLS_SEQ_NUM_SIZE - 1;
    // Finds the last byte that is not 0xFF, adds one to it and zeroes the bytes after it: ..00 FF
    // FF becomes ..01 00 00.
    while (i >= 0 && seq_num[i] == 0xFF)
        --i;
    if (i < 0) {
        tls_error_print();  // 2^64 records: the keys must not be used again
        return -1;
    }
    ++seq_num[i];
    for (int j = i + 1; j < TLS_SEQ_NUM_SIZE; ++j)
        seq_num[j] = 0;
    return 1;
}

int tls_cbc_encrypt(const SM3_HMAC_CTX *hmac_ctx, const SM4_KEY *enc_key, const uint8_t seq_num[TLS_SEQ_NUM_SIZE],
                    const uint8_t header[TLS_RECORD_HEADER_SIZE], const uint8_t *in, size_t inlen, uint8_t *out,
                    size_t *outlen) {
    if (hmac_ctx == nullptr || enc_key == nullptr || seq_num == nullptr || header == nullptr ||
        (in == nullptr && inlen != 0) || inlen > TLS_MAX_PLAINTEXT_SIZE || out == nullptr || outlen == nullptr) {
        tls_error_print();
        return -1;
    }
    uint8_t *iv = out;
    uint8_t *body = out + TLS_CBC_IV_SIZE;
    const size_t unpadded = inlen + TLS_MAC_SIZE + 1;
    // With the 32-byte SM3 MAC, inlen 100 gives unpadded 133, padlen (16 - 5) % 16 = 11 and
    // bodylen 144.
    const size_t padlen = (block - unpadded % block) % block;
    const size_t bodylen = unpadded + padlen;
    // memmove allows in to overlap out.
    if (inlen != 0)
        std::memmove(body, in, inlen);
    if (record_mac(hmac_ctx, seq_num, header, body, inlen, body + inlen) != 1 || rand_bytes(iv, TLS_CBC_IV_SIZE) != 1) {
        OPENSSL_cleanse(out, TLS_CBC_IV_SIZE + bodylen);
        tls_error_print();
        return -1;
    }
    // Writes padlen + 1 bytes, each equal to padlen: the padding and its length byte. With padlen
    // 11 that is 12 bytes of 11.
    std::memset(body + inlen + TLS_MAC_SIZE, static_cast<int>(padlen), padlen + 1);
    // Encrypts the body in place, with the IV just written in front of it.
    if (sm4_cbc_encrypt(enc_key->key, iv, body, bodylen, body) != 1) {
        OPENSSL_cleanse(out, TLS_CBC_IV_SIZE + bodylen);
        tls_error_print();
        return -1;
    }
    *outlen = TLS_CBC_IV_SIZE + bodylen;
    return 1;
}

int tls_cbc_decrypt(const SM3_HMAC_CTX *hmac_ctx, const SM4_KEY *dec_key, const uint8_t seq_num[TLS_SEQ_NUM_SIZE],
                    const uint8_t header[TLS_RECORD_HEADER_SIZE], const uint8_t *in, size_t inlen, uint8_t *out,
                    size_t *outlen) {
    if (hmac_ctx == nullptr || dec_key == nullptr || seq_num == nullptr || header == nullptr || in == nullptr ||
        out == nullptr || outlen == nullptr || inlen < min_cbc_fragment || inlen > TLS_MAX_CIPHERTEXT_SIZE ||
        inlen % block != 0) {
        tls_error_print();
        return -1;
    }
    // The first TLS_CBC_IV_SIZE bytes of in are the IV and are passed as the CBC IV; only the n
    // bytes after them are decrypted.
    const size_t n = inlen - TLS_CBC_IV_SIZE;
    if (sm4_cbc_decrypt(dec_key->key, in, in + TLS_CBC_IV_SIZE, n, out) != 1) {
        OPENSSL_cleanse(out, n);
        tls_error_print();
        return -1;
    }
    // Padding: its length byte p, then p more bytes of value p before it.
    // Checked over the last 256 bytes whatever p is, with masks, and a bad
    // padding is taken as none so that the MAC is computed all the same.
    const size_t pad = out[n - 1];
    // good is all ones only if the padding, its length byte and the MAC fit in n.
    size_t good = ct_le(pad + 1 + TLS_MAC_SIZE, n);
    size_t diff = 0;
    const size_t span = n < 256 ? n : 256;
    for (size_t i = 0; i < span; ++i)
        diff |= ct_le(i, pad) & static_cast<size_t>(out[n - 1 - i] ^ pad);
    good &= ct_is_zero(diff);
    // With bad padding, pad is ignored. For example, n = 144 and pad 11 give content 144 - 32 - 1
    // - 11 = 100; if the padding is bad, content is 111.
    const size_t content = n - TLS_MAC_SIZE - 1 - (pad & good);

    uint8_t mac[TLS_MAC_SIZE];
    if (record_mac(hmac_ctx, seq_num, header, out, content, mac) != 1) {
        OPENSSL_cleanse(out, n);
        tls_error_print();
        return -1;
    }
    // CRYPTO_memcmp compares without branching on the bytes, and the result folds into the same
    // mask as the padding check.
    good &= ct_is_zero(static_cast<size_t>(CRYPTO_memcmp(mac, out + content, TLS_MAC_SIZE)));
    OPENSSL_cleanse(mac, sizeof mac);
    // This is the only branch on the outcome, so padding and MAC failures leave by the same path.
    if (good == 0 || content > TLS_MAX_PLAINTEXT_SIZE) {
        OPENSSL_cleanse(out, n);
        tls_error_print();
        return -1;
    }
    // Wipes the MAC and padding, leaving only the content in out.
    OPENSSL_cleanse(out + content, n - content);
    *outlen = content;
    return 1;
}

namespace {

using FragmentCrypt = int (*)(const SM3_HMAC_CTX *, const SM4_KEY *, const uint8_t *, const uint8_t *, const uint8_t *,
                              size_t, uint8_t *, size_t *);

// Runs `crypt` on the fragment of the record `in` and makes `out` a record
// of the same type and version around the result.
int record_crypt(FragmentCrypt crypt, const SM3_HMAC_CTX *hmac_ctx, const SM4_KEY *key,
                 const uint8_t seq_num[TLS_SEQ_NUM_SIZE], const uint8_t *in, size_t inlen, uint8_t *out,
                 size_t *outlen) {
    // The record must be whole: inlen must equal the length its header declares.
    if (in == nullptr || out == nullptr || outlen == nullptr || inlen < TLS_RECORD_HEADER_SIZE ||
        inlen != tls_record_length(in)) {
        tls_error_print();
        return -1;
    }
    size_t fraglen = 0;
    // The fragment is written into out's data area first. The header is filled after it, from in's
    // type and version and the new length.
    if (crypt(hmac_ctx, key, seq_num, in, tls_record_data(in), tls_record_data_length(in), tls_record_data(out),
              &fraglen) != 1) {
        tls_error_print();
        return -1;
    }
    std::memcpy(out, in, 3);  // type and version
    tls_record_set_length(out, fraglen);
    *outlen = tls_record_length(out);
    return 1;
}

}  // namespace

int tls_record_encrypt(const SM3_HMAC_CTX *hmac_ctx, const SM4_KEY *enc_key, const uint8_t seq_num[TLS_SEQ_NUM_SIZE],
                       const uint8_t *in, size_t inlen, uint8_t *out, size_t *outlen) {
    return record_crypt(tls_cbc_encrypt, hmac_ctx, enc_key, seq_num, in, inlen, out, outlen);
}

int tls_record_decrypt(const SM3_HMAC_CTX *hmac_ctx, const SM4_KEY *dec_key, const uint8_t seq_num[TLS_SEQ_NUM_SIZE],
                       const uint8_t *in, size_t inlen, uint8_t *out, size_t *outlen) {
    return record_crypt(tls_cbc_decrypt, hmac_ctx, dec_key, seq_num, in, inlen, out, outlen);
}
