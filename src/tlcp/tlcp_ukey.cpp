/*
 * Does SM2 signing, verification and encryption with SM3, the Z value and DER coding in software,
 * and hands the curve operation to the token's external-key calls. A context goes through start
 * (copy the key, begin SM3, hash Z), then feed for each message piece, then one finish. The finish
 * turns the digest and key into the token's records, calls the token and converts the result back.
 * Private key bytes enter the context only for signing. They are wiped when a start fails, on
 * every return of the sign finish and in the destructor.
 */
#include "tlcp/tlcp_ukey.h"

#include <openssl/crypto.h>

#include <cstring>
#include <span>
#include <vector>

#include "skf/skf_wrapper.h"
#include "tlcp/hex_dump.h"
#include "tlcp/tlcp_error.h"
#include "tlcp/ukey_records.h"

namespace {

// Wipes a secret when it goes out of scope, on every path.
class WipeOnExit {
public:
    // The guard keeps only an address and a size, so the wiped object must outlive it.
    WipeOnExit(void *data, size_t size) : data_(data), size_(size) {}
    ~WipeOnExit() { OPENSSL_cleanse(data_, size_); }
    WipeOnExit(const WipeOnExit &) = delete;
    WipeOnExit &operator=(const WipeOnExit &) = delete;

private:
    void *data_;
    size_t size_;
};

// Clears only the private part; the public point stays.
void wipePrivateKey(Sm2UkeyContext *ctx) { OPENSSL_cleanse(ctx->key.private_key, sizeof ctx->key.private_key); }

int feed(Sm2UkeyContext *ctx, const uint8_t *data, size_t datalen, const char *operation) {
    if (ctx == nullptr) {
        TLCP_ERROR_IN(operation);
        return -1;
    }
    // Null data or a zero length succeeds without touching SM3, so an empty piece is allowed; only
    // a null context is an error.
    if (data == nullptr || datalen == 0)
        return 1;
    if (sm3_update(&ctx->sm3, data, datalen) != 1) {
        TLCP_ERROR_IN(operation);
        return -1;
    }
    return 1;
}

// Copies the key (its private key when signing) and starts SM3, with the
// identity's Z value first when there is an identity. A failed start
// leaves no private key behind.
int start(Sm2UkeyContext *ctx, const SM2_KEY *key, bool signing, const char *id, size_t idlen, const char *operation) {
    if (ctx == nullptr || key == nullptr || (signing && !key->has_private_key)) {
        TLCP_ERROR_IN(operation);
        return -1;
    }
    // The whole record is reset first, so no key from an earlier use survives and a verifying
    // context holds no private bytes.
    ctx->key = Sm2KeyRecord{};
    ctx->key.public_key = key->public_key;
    if (signing)
        std::memcpy(ctx->key.private_key, key->private_key, sizeof ctx->key.private_key);
    if (sm3_init(&ctx->sm3) != 1) {
        wipePrivateKey(ctx);
        TLCP_ERROR_IN(operation);
        return -1;
    }
    if (id == nullptr)
        return 1;
    uint8_t z[SM3_DIGEST_SIZE];
    // A non-null identity with length 0 fails here, unlike a null identity, which skips Z
    // altogether.
    if (idlen == 0 || idlen > SM2_MAX_ID_LENGTH || sm2_compute_z(z, &ctx->key.public_key, id, idlen) != 1 ||
        sm3_update(&ctx->sm3, z, sizeof z) != 1) {
        wipePrivateKey(ctx);
        TLCP_ERROR_IN(operation);
        return -1;
    }
    return 1;
}

}  // namespace

// Wipes the whole record, public point included, whatever state the context was left in.
Sm2UkeyContext::~Sm2UkeyContext() { OPENSSL_cleanse(&key, sizeof key); }

int sm2SignInitUkey(Sm2UkeyContext *ctx, const SM2_KEY *key, const char *id, size_t idlen) {
    return start(ctx, key, true, id, idlen, __func__);
}

int sm2VerifyInitUkey(Sm2UkeyContext *ctx, const SM2_KEY *key, const char *id, size_t idlen) {
    return start(ctx, key, false, id, idlen, __func__);
}

int sm2SignUpdateUkey(Sm2UkeyContext *ctx, const uint8_t *data, size_t datalen) {
    return feed(ctx, data, datalen, __func__);
}

int sm2VerifyUpdateUkey(Sm2UkeyContext *ctx, const uint8_t *data, size_t datalen) {
    return feed(ctx, data, datalen, __func__);
}

int sm2SignFinishUkey(Sm2UkeyContext *ctx, uint8_t *out, size_t outCapacity, size_t *outlen) {
    ECCSIGNATUREBLOB sigBlob{};
    SM2_SIGNATURE sig{};
    ECCPRIVATEKEYBLOB privateBlob{};
    // The private blob is wiped on every return, including the early null-argument one.
    WipeOnExit wipeBlob(&privateBlob, sizeof privateBlob);
    if (ctx == nullptr || out == nullptr || outlen == nullptr) {
        // No context guard exists yet on this path, so the private key is wiped by hand.
        if (ctx != nullptr)
            wipePrivateKey(ctx);
        TLCP_ERROR();
        return -1;
    }
    // From here every return wipes the context's private key; *outlen stays 0 unless the output is
    // written.
    WipeOnExit wipeContextKey(ctx->key.private_key, sizeof ctx->key.private_key);
    *outlen = 0;

    uint8_t e[SM3_DIGEST_SIZE];
    if (sm3_finish(&ctx->sm3, e) != 1) {
        TLCP_ERROR();
        return -1;
    }
    // The token receives the digest e, not the message, together with the private key in its blob
    // form.
    skf_records::privateKeyToBlob(ctx->key.private_key, &privateBlob);
    if (skfExtSM2Sign(&privateBlob, e, sizeof e, &sigBlob) != 0) {
        TLCP_ERROR();
        return -1;
    }
    if (eccSignatureBlobToSignature(&sig, &sigBlob) != 1) {
        TLCP_ERROR();
        return -1;
    }
    printHexDump(reinterpret_cast<const uint8_t *>(&sigBlob), sizeof sigBlob, "sm2 eccsig");
    printHexDump(reinterpret_cast<const uint8_t *>(&sig), sizeof sig, "sm2 sigtmp");

    std::vector<uint8_t> der;
    // The room needed is the DER length plus the two prefix bytes. A 71-byte DER signature needs
    // outCapacity of at least 73 and writes 0x00 0x47 and then the DER bytes, with *outlen 73.
    if (sm2_signature_to_der(&sig, &der) != 1 || der.size() > SM2_MAX_SIGNATURE_SIZE || outCapacity < der.size() + 2) {
        TLCP_ERROR();
        return -1;
    }
    // The DER length as 16 bits, big-endian (its high byte is always 0).
    out[0] = static_cast<uint8_t>(der.size() >> 8);
    out[1] = static_cast<uint8_t>(der.size() & 0xFF);
    std::memcpy(out + 2, der.data(), der.size());
    *outlen = der.size() + 2;
    return 1;
}

int sm2VerifyFinishUkey(Sm2UkeyContext *ctx, const uint8_t *sig, size_t siglen) {
    if (ctx == nullptr || sig == nullptr) {
        TLCP_ERROR();
        return -1;
    }
    ECCPUBLICKEYBLOB publicBlob{};
    eccPublicKeyToBlob(&publicBlob, &ctx->key.public_key);
    uint8_t e[SM3_DIGEST_SIZE];
    // SM3 is finished before the signature is decoded, so the context is spent even when decoding
    // fails.
    if (sm3_finish(&ctx->sm3, e) != 1) {
        TLCP_ERROR();
        return -1;
    }
    SM2_SIGNATURE decoded{};
    // The whole input must be the one DER signature.
    if (sm2_signature_from_der(&decoded, std::span<const uint8_t>(sig, siglen)) != 1)
        return -1;
    ECCSIGNATUREBLOB sigBlob{};
    eccSignatureToBlob(&decoded, &sigBlob);

    printHexDump(reinterpret_cast<const uint8_t *>(&ctx->key), sizeof ctx->key, "server sign sm2 key");
    printHexDump(reinterpret_cast<const uint8_t *>(&publicBlob), sizeof publicBlob, "server ecc public key");
    printHexDump(e, sizeof e, "client dgst");
    printHexDump(sig, siglen, "client sig");
    printHexDump(reinterpret_cast<const uint8_t *>(&sigBlob), sizeof sigBlob, "client eccsig");

    // Any result other than 0 fails, and only a negative one prints an error line.
    const int result = skfExtSM2Verify(&publicBlob, e, sizeof e, &sigBlob);
    if (result == 0)
        return 1;
    if (result < 0)
        TLCP_ERROR();
    return -1;
}

int sm2EncryptUkey(const SM2_KEY *key, const uint8_t *in, size_t inlen, uint8_t *out, size_t outCapacity,
                   size_t *outlen) {
    if (key == nullptr || in == nullptr || out == nullptr || outlen == nullptr) {
        TLCP_ERROR();
        return -1;
    }
    *outlen = 0;
    // The length is checked against 32 bits before it is passed as ULONG.
    if (inlen > UINT32_MAX) {
        TLCP_ERROR();
        return -1;
    }
    SM2_CIPHERTEXT ciphertext{};
    ECCPUBLICKEYBLOB publicBlob{};
    eccPublicKeyToBlob(&publicBlob, &key->public_key);

    SkfBytes cipherBlob;  // the token layer's blob, released on every path
    if (skfExtSM2Encrypt(&publicBlob, in, static_cast<ULONG>(inlen), &cipherBlob) != 0) {
        TLCP_ERROR();
        return -1;
    }
    // The blob's size comes from the buffer, so a CipherLen that runs past it is rejected instead
    // of read.
    if (eccCipherBlobToCiphertext(&ciphertext, cipherBlob) != 1) {
        TLCP_ERROR();
        return -1;
    }
    std::vector<uint8_t> der;
    // Nothing is written to out unless the whole DER form fits.
    if (sm2_ciphertext_to_der(&ciphertext, &der) != 1 || der.size() > outCapacity) {
        TLCP_ERROR();
        return -1;
    }
    std::memcpy(out, der.data(), der.size());
    *outlen = der.size();
    return 1;
}
