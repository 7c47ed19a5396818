// SM2 for the TLCP client with the elliptic-curve step done by the token:
// streaming signing and verification (init hashes the signer's Z value,
// updates feed SM3, finish has the token sign or verify the digest) and
// public-key encryption, through the token access layer's external-key
// operations (skfExtSM2Sign, skfExtSM2Verify, skfExtSM2Encrypt). SM3, the
// Z value and the DER forms are computed in software.
//
// All operations return 1 for success and -1 for failure. A failure prints
// one "file:line:function():" line on standard error, except where noted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/sm2.h"
#include "crypto/sm3.h"

// An SM2 key record as GmSSL lays it out: the public point (X then Y,
// big-endian) and then the private key; 96 bytes.
struct Sm2KeyRecord {
    SM2_POINT public_key;
    uint8_t private_key[32];
};
static_assert(sizeof(Sm2KeyRecord) == 96);

// Signing or verifying context: the running SM3 state and a copy of the
// key. A verifying context holds the public point only (private part
// zero). Owned by the caller; the private key is wiped by the sign finish
// and, at the latest, when the context is destroyed. After a finish the
// context must be initialised again.
struct Sm2UkeyContext {
    Sm2UkeyContext() = default;
    Sm2UkeyContext(const Sm2UkeyContext &) = delete;
    Sm2UkeyContext &operator=(const Sm2UkeyContext &) = delete;
    ~Sm2UkeyContext();

    SM3_CTX sm3;
    Sm2KeyRecord key{};
};

// The signature output of sm2SignFinishUkey: 0x00, the length n of the DER
// signature, the n DER bytes; at most this many bytes.
inline constexpr size_t kSm2UkeySignatureMaxSize = 2 + SM2_MAX_SIGNATURE_SIZE;  // 74

// Starts a context. With an identity (1 to SM2_MAX_ID_LENGTH bytes) its Z
// value is hashed first; with a null identity nothing is (the digest is
// then over the message alone). Signing needs a key with a private key.
int sm2SignInitUkey(Sm2UkeyContext *ctx, const SM2_KEY *key, const char *id, size_t idlen);
int sm2VerifyInitUkey(Sm2UkeyContext *ctx, const SM2_KEY *key, const char *id, size_t idlen);

// Feeds message bytes into SM3; null data or a length of 0 feeds nothing.
int sm2SignUpdateUkey(Sm2UkeyContext *ctx, const uint8_t *data, size_t datalen);
int sm2VerifyUpdateUkey(Sm2UkeyContext *ctx, const uint8_t *data, size_t datalen);

// Has the token sign e = SM3 final value and writes the signature output
// (see kSm2UkeySignatureMaxSize) into out, which has room for outCapacity
// bytes; *outlen is its length (0 on failure). The private key is wiped
// from the context whatever the result.
int sm2SignFinishUkey(Sm2UkeyContext *ctx, uint8_t *out, size_t outCapacity, size_t *outlen);

// Has the token verify the DER signature over e = SM3 final value. 1 valid;
// -1 otherwise. A signature that does not decode, or has bytes after its
// DER, and a signature the token finds invalid fail without a line of
// this code's own.
int sm2VerifyFinishUkey(Sm2UkeyContext *ctx, const uint8_t *sig, size_t siglen);

// Has the token SM2-encrypt the plaintext to key's public point and writes
// the ciphertext's DER form (sm2_ciphertext_to_der) into out, which has
// room for outCapacity bytes; *outlen is its length (0 on failure).
int sm2EncryptUkey(const SM2_KEY *key, const uint8_t *in, size_t inlen, uint8_t *out, size_t outCapacity,
                   size_t *outlen);
