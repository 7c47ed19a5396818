// Record protection of ECC_SM4_CBC_SM3: MAC-then-encrypt with HMAC-SM3 over
// seq_num(8) || type || version || length || fragment, then SM4-CBC with a
// fresh random IV sent in front of each record and TLS CBC padding.
// All return 1 on success and -1 on failure; a failed decryption tells
// nothing about why (bad MAC, bad padding and bad length look the same).
#pragma once

#include "crypto/sm3.h"
#include "crypto/sm4.h"
#include "crypto/tls/tls_types.h"

#include <cstddef>
#include <cstdint>

// Adds one to a big-endian sequence number; refuses to wrap around.
int tls_seq_num_incr(uint8_t seq_num[TLS_SEQ_NUM_SIZE]);

// Protects one fragment. header: the plaintext record's 5 bytes (its type
// and version are MACed with inlen as the length). in: at most
// TLS_MAX_PLAINTEXT_SIZE bytes. out: IV || CBC(in || MAC || padding), at most
// inlen + TLS_CBC_IV_SIZE + TLS_MAC_SIZE + 16 bytes. hmac_ctx is keyed with
// the write MAC key and never changed (a copy is fed).
int tls_cbc_encrypt(const SM3_HMAC_CTX *hmac_ctx, const SM4_KEY *enc_key, const uint8_t seq_num[TLS_SEQ_NUM_SIZE],
                    const uint8_t header[TLS_RECORD_HEADER_SIZE], const uint8_t *in, size_t inlen, uint8_t *out,
                    size_t *outlen);
// Opens one fragment. header: the protected record's 5 bytes (its type and
// version are MACed). in: a multiple of 16 bytes, at least
// TLS_CBC_IV_SIZE + 48, at most TLS_MAX_CIPHERTEXT_SIZE. out: room for
// inlen bytes; on success outlen is the plaintext length (at most
// TLS_MAX_PLAINTEXT_SIZE), on failure out is wiped. The padding is checked
// without branching on its bytes and the MAC is always computed.
int tls_cbc_decrypt(const SM3_HMAC_CTX *hmac_ctx, const SM4_KEY *dec_key, const uint8_t seq_num[TLS_SEQ_NUM_SIZE],
                    const uint8_t header[TLS_RECORD_HEADER_SIZE], const uint8_t *in, size_t inlen, uint8_t *out,
                    size_t *outlen);

// The same on whole records: in is a plaintext (or protected) record of
// inlen bytes, out (TLS_MAX_RECORD_SIZE bytes) receives the protected (or
// plaintext) record with the same type and version.
int tls_record_encrypt(const SM3_HMAC_CTX *hmac_ctx, const SM4_KEY *enc_key, const uint8_t seq_num[TLS_SEQ_NUM_SIZE],
                       const uint8_t *in, size_t inlen, uint8_t *out, size_t *outlen);
int tls_record_decrypt(const SM3_HMAC_CTX *hmac_ctx, const SM4_KEY *dec_key, const uint8_t seq_num[TLS_SEQ_NUM_SIZE],
                       const uint8_t *in, size_t inlen, uint8_t *out, size_t *outlen);
