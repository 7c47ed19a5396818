// The TLCP key schedule: the TLS 1.2 PRF (RFC 5246 P_hash) with HMAC-SM3,
// the pre-master secret, the master secret, the key block and the Finished
// verify_data. All return 1 on success and -1 on failure.
#pragma once

#include "crypto/tls/tls_types.h"

#include <cstddef>
#include <cstdint>

#define TLS_LABEL_MASTER_SECRET "master secret"
#define TLS_LABEL_KEY_EXPANSION "key expansion"
#define TLS_LABEL_CLIENT_FINISHED "client finished"
#define TLS_LABEL_SERVER_FINISHED "server finished"

// out = P_SM3(secret, label || seed || more), outlen bytes. seed and more
// may be absent (length 0).
int tls_prf(const uint8_t *secret, size_t secretlen, const char *label, const uint8_t *seed, size_t seedlen,
            const uint8_t *more, size_t morelen, size_t outlen, uint8_t *out);

// The protocol version (2 bytes) followed by 46 random bytes.
int tls_pre_master_secret_generate(uint8_t pre_master_secret[TLS_PRE_MASTER_SECRET_SIZE], int protocol);

// PRF(pre_master_secret, "master secret", client_random || server_random, 48).
int tls_master_secret_generate(uint8_t master_secret[TLS_MASTER_SECRET_SIZE],
                               const uint8_t pre_master_secret[TLS_PRE_MASTER_SECRET_SIZE],
                               const uint8_t client_random[TLS_RANDOM_SIZE],
                               const uint8_t server_random[TLS_RANDOM_SIZE]);

// PRF(master_secret, "key expansion", server_random || client_random,
// TLCP_KEY_BLOCK_SIZE), laid out as tls_types.h describes.
int tlcp_key_block_generate(uint8_t key_block[TLCP_KEY_BLOCK_SIZE], const uint8_t master_secret[TLS_MASTER_SECRET_SIZE],
                            const uint8_t client_random[TLS_RANDOM_SIZE], const uint8_t server_random[TLS_RANDOM_SIZE]);

// PRF(master_secret, label, handshake_hash, 12); label is
// TLS_LABEL_CLIENT_FINISHED or TLS_LABEL_SERVER_FINISHED, handshake_hash the
// SM3 digest of the handshake messages so far.
int tls_verify_data_generate(uint8_t verify_data[TLS_VERIFY_DATA_SIZE],
                             const uint8_t master_secret[TLS_MASTER_SECRET_SIZE], const char *label,
                             const uint8_t handshake_hash[32]);
