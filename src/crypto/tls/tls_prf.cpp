/*
 * Derives TLCP secrets with an HMAC-SM3 expansion. tls_prf chains A(i) values and emits one HMAC
 * block per round until outlen bytes are written. The master secret, key block and verify_data
 * functions check their pointers and call tls_prf with a fixed label, secret size and seed order.
 * The pre-master secret comes from rand_bytes instead. Every failure prints one diagnostic and
 * returns -1, and PrfState wipes the working blocks on every exit.
 */
#include "crypto/tls/tls_prf.h"

#include "crypto/rand.h"
#include "crypto/sm3.h"
#include "crypto/tls/tls_error.h"

#include <openssl/crypto.h>

#include <cstring>

namespace {

// Feeds label || seed || more.
int feed_seed(SM3_HMAC_CTX *ctx, const char *label, const uint8_t *seed, size_t seedlen, const uint8_t *more,
              size_t morelen) {
    // Each part is fed separately, so the HMAC sees the exact concatenation without copying it
    // into a buffer; the || chain stops at the first failing update.
    if (sm3_hmac_update(ctx, reinterpret_cast<const uint8_t *>(label), std::strlen(label)) != 1 ||
        sm3_hmac_update(ctx, seed, seedlen) != 1 || sm3_hmac_update(ctx, more, morelen) != 1) {
        return -1;
    }
    return 1;
}

// Wipes its block buffers whatever way the PRF ends.
struct PrfState {
    uint8_t a[SM3_HMAC_SIZE]{};
    uint8_t block[SM3_HMAC_SIZE]{};
    // The destructor runs on every return path, so A(i) and the last block are wiped from the
    // stack after both success and failure.
    ~PrfState() {
        OPENSSL_cleanse(a, sizeof a);
        OPENSSL_cleanse(block, sizeof block);
    }
};

}  // namespace

int tls_prf(const uint8_t *secret, size_t secretlen, const char *label, const uint8_t *seed, size_t seedlen,
            const uint8_t *more, size_t morelen, size_t outlen, uint8_t *out) {
    // A null pointer is accepted only with a zero length, so an absent seed or more (as
    // tls_verify_data_generate passes) is allowed; label must always be a string because strlen
    // runs on it.
    if ((secret == nullptr && secretlen != 0) || label == nullptr || (seed == nullptr && seedlen != 0) ||
        (more == nullptr && morelen != 0) || (out == nullptr && outlen != 0)) {
        tls_error_print();
        return -1;
    }
    PrfState st;
    SM3_HMAC_CTX ctx;
    // A(1) = HMAC(secret, label || seed || more)
    if (sm3_hmac_init(&ctx, secret, secretlen) != 1 || feed_seed(&ctx, label, seed, seedlen, more, morelen) != 1 ||
        sm3_hmac_finish(&ctx, st.a) != 1) {
        tls_error_print();
        return -1;
    }
    // done counts output bytes already written; with outlen 0 the loop never runs and only A(1) is
    // computed.
    size_t done = 0;
    while (done < outlen) {
        // block = HMAC(secret, A(i) || label || seed || more)
        if (sm3_hmac_init(&ctx, secret, secretlen) != 1 || sm3_hmac_update(&ctx, st.a, sizeof st.a) != 1 ||
            feed_seed(&ctx, label, seed, seedlen, more, morelen) != 1 || sm3_hmac_finish(&ctx, st.block) != 1) {
            // Bytes written by earlier rounds are wiped so no partial output is left behind.
            OPENSSL_cleanse(out, outlen);
            tls_error_print();
            return -1;
        }
        // The final round copies only what remains: with 32-byte SM3 blocks, outlen 48 takes 32
        // bytes in the first round and 16 in the second.
        const size_t n = outlen - done < sizeof st.block ? outlen - done : sizeof st.block;
        std::memcpy(out + done, st.block, n);
        // The next A is derived only when another round follows, so no HMAC is spent after the
        // last block.
        done += n;
        // A(i+1) = HMAC(secret, A(i))
        if (done < outlen && (sm3_hmac_init(&ctx, secret, secretlen) != 1 ||
                              sm3_hmac_update(&ctx, st.a, sizeof st.a) != 1 || sm3_hmac_finish(&ctx, st.a) != 1)) {
            OPENSSL_cleanse(out, outlen);
            tls_error_print();
            return -1;
        }
    }
    return 1;
}

int tls_pre_master_secret_generate(uint8_t pre_master_secret[TLS_PRE_MASTER_SECRET_SIZE], int protocol) {
    if (pre_master_secret == nullptr || tls_protocol_known(protocol) != 1) {
        tls_error_print();
        return -1;
    }
    // The version goes first, big-endian: protocol 0x0101 gives bytes 0x01 0x01, followed by
    // TLS_PRE_MASTER_SECRET_SIZE - 2 random bytes.
    pre_master_secret[0] = static_cast<uint8_t>(protocol >> 8);
    pre_master_secret[1] = static_cast<uint8_t>(protocol);
    if (rand_bytes(pre_master_secret + 2, TLS_PRE_MASTER_SECRET_SIZE - 2) != 1) {
        // The whole buffer is wiped so a half-filled secret cannot be used by mistake.
        OPENSSL_cleanse(pre_master_secret, TLS_PRE_MASTER_SECRET_SIZE);
        tls_error_print();
        return -1;
    }
    return 1;
}

int tls_master_secret_generate(uint8_t master_secret[TLS_MASTER_SECRET_SIZE],
                               const uint8_t pre_master_secret[TLS_PRE_MASTER_SECRET_SIZE],
                               const uint8_t client_random[TLS_RANDOM_SIZE],
                               const uint8_t server_random[TLS_RANDOM_SIZE]) {
    // master_secret itself is not checked here; tls_prf rejects a null out because outlen is
    // nonzero.
    if (pre_master_secret == nullptr || client_random == nullptr || server_random == nullptr ||
        tls_prf(pre_master_secret, TLS_PRE_MASTER_SECRET_SIZE, TLS_LABEL_MASTER_SECRET, client_random, TLS_RANDOM_SIZE,
                server_random, TLS_RANDOM_SIZE, TLS_MASTER_SECRET_SIZE, master_secret) != 1) {
        tls_error_print();
        return -1;
    }
    return 1;
}

int tlcp_key_block_generate(uint8_t key_block[TLCP_KEY_BLOCK_SIZE], const uint8_t master_secret[TLS_MASTER_SECRET_SIZE],
                            const uint8_t client_random[TLS_RANDOM_SIZE],
                            const uint8_t server_random[TLS_RANDOM_SIZE]) {
    // The seed order is the reverse of the master secret's: server_random first, then
    // client_random.
    if (master_secret == nullptr || client_random == nullptr || server_random == nullptr ||
        tls_prf(master_secret, TLS_MASTER_SECRET_SIZE, TLS_LABEL_KEY_EXPANSION, server_random, TLS_RANDOM_SIZE,
                client_random, TLS_RANDOM_SIZE, TLCP_KEY_BLOCK_SIZE, key_block) != 1) {
        tls_error_print();
        return -1;
    }
    return 1;
}

int tls_verify_data_generate(uint8_t verify_data[TLS_VERIFY_DATA_SIZE],
                             const uint8_t master_secret[TLS_MASTER_SECRET_SIZE], const char *label,
                             const uint8_t handshake_hash[32]) {
    // Only the two Finished labels pass, compared by content with strcmp, before any HMAC work;
    // the hash is always taken as 32 bytes and no second seed part is given.
    if (master_secret == nullptr || label == nullptr || handshake_hash == nullptr ||
        (std::strcmp(label, TLS_LABEL_CLIENT_FINISHED) != 0 && std::strcmp(label, TLS_LABEL_SERVER_FINISHED) != 0) ||
        tls_prf(master_secret, TLS_MASTER_SECRET_SIZE, label, handshake_hash, 32, nullptr, 0, TLS_VERIFY_DATA_SIZE,
                verify_data) != 1) {
        tls_error_print();
        return -1;
    }
    return 1;
}
