/*
 * Checks the token's SM2 signatures and its SM3 and SM4 results independently, through OpenSSL's
 * EVP interface. Token record blobs are first turned into OpenSSL objects: a public key blob
 * becomes an SM2 EVP_PKEY built from an uncompressed point, and a signature blob becomes a
 * DER-encoded ECDSA_SIG, the form EVP verification takes. Digest verification works on a 32-byte e
 * that is already hashed. Message verification instead sets the signer ID on the key context, so
 * OpenSSL computes Z and the SM3 hash itself. The deleter structs let unique_ptr free each OpenSSL
 * object on every return path.
 */
#include "openssl_check.h"

#include <memory>

#include "crypto/skf_records.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace tokentest {

namespace {

// Each deleter pairs one OpenSSL type with its own free function, for use as the second template
// argument of unique_ptr.
struct PkeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *p) const { EVP_CIPHER_CTX_free(p); }
};
struct SigFree {
    void operator()(ECDSA_SIG *p) const { ECDSA_SIG_free(p); }
};

// Returns null when blobToPoint rejects the blob or when OpenSSL cannot build the key from the
// point.
std::unique_ptr<EVP_PKEY, PkeyFree> sm2PublicKey(const ECCPUBLICKEYBLOB &blob) {
    SM2_POINT pub;
    if (!skf_records::blobToPoint(blob, &pub))
        return nullptr;
    // The point is 65 bytes: the 0x04 prefix of an uncompressed SEC1 point, then x and y at 32
    // bytes each.
    unsigned char point[65];
    point[0] = 0x04;
    std::copy(pub.x, pub.x + 32, point + 1);
    std::copy(pub.y, pub.y + 32, point + 33);
    // A size of 0 makes OpenSSL take the group name's length from its terminating NUL. The
    // const_cast is there only because the constructor takes a non-const pointer.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char *>("SM2"), 0),
                           OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point),
                           OSSL_PARAM_construct_end()};
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY *pkey = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params) != 1)
        return nullptr;
    return std::unique_ptr<EVP_PKEY, PkeyFree>(pkey);
}

// Empty for a record that is not a signature.
std::vector<uint8_t> derSignature(const ECCSIGNATUREBLOB &blob) {
    SM2_SIGNATURE sig;
    if (!skf_records::blobToSignature(blob, &sig))
        return {};
    // BN_bin2bn reads r and s as 32-byte big-endian integers. ECDSA_SIG_set0 takes ownership of
    // both BIGNUMs, so they are freed together with s.
    std::unique_ptr<ECDSA_SIG, SigFree> s(ECDSA_SIG_new());
    BIGNUM *r = BN_bin2bn(sig.r, 32, nullptr);
    BIGNUM *sv = BN_bin2bn(sig.s, 32, nullptr);
    ECDSA_SIG_set0(s.get(), r, sv);
    // The first i2d call, with no output, only measures the DER length. The second call writes
    // into der and advances p. When the length is not positive, der stays empty.
    int len = i2d_ECDSA_SIG(s.get(), nullptr);
    std::vector<uint8_t> der(len > 0 ? static_cast<size_t>(len) : 0);
    unsigned char *p = der.data();
    i2d_ECDSA_SIG(s.get(), &p);
    return der;
}

}  // namespace

// The result is true only when both verify_init and verify return 1. e is passed as it is, with no
// hashing here.
bool opensslVerifyDigest(const ECCPUBLICKEYBLOB &pub, const uint8_t e[32], const ECCSIGNATUREBLOB &sig) {
    auto pkey = sm2PublicKey(pub);
    if (!pkey)
        return false;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
    auto der = derSignature(sig);
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_verify(ctx.get(), der.data(), der.size(), e, 32) == 1;
}

bool opensslVerifyMessage(const ECCPUBLICKEYBLOB &pub, const std::vector<uint8_t> &msg, const std::string &id,
                          const ECCSIGNATUREBLOB &sig) {
    auto pkey = sm2PublicKey(pub);
    if (!pkey)
        return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> pctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
    if (!md || !pctx || EVP_PKEY_CTX_set1_id(pctx.get(), id.data(), id.size()) != 1)
        return false;
    // With pctx attached, EVP_DigestVerifyInit uses this context, which carries the ID, so Z is
    // computed from id.
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    auto der = derSignature(sig);
    return EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, pkey.get()) == 1 &&
           EVP_DigestVerify(md.get(), der.data(), der.size(), msg.data(), msg.size()) == 1;
}

// out is sized for SM3's 32-byte digest and is returned at that size.
std::vector<uint8_t> opensslSm3(const std::vector<uint8_t> &data) {
    std::vector<uint8_t> out(32);
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sm3(), nullptr);
    return out;
}

// The extra 32 bytes leave room for a padding block. For example, 20 bytes encrypted with padding
// come out as 32 bytes. ECB gets no IV. Any failure in init, update or final returns an empty
// vector; decrypting with padding fails, for instance, when the last block's padding is malformed.
std::vector<uint8_t> opensslSm4(bool cbc, bool encrypt, bool padding, const uint8_t key[16], const uint8_t iv[16],
                                const std::vector<uint8_t> &data) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    std::vector<uint8_t> out(data.size() + 32);
    int len = 0, fin = 0;
    if (EVP_CipherInit_ex(ctx.get(), cbc ? EVP_sm4_cbc() : EVP_sm4_ecb(), nullptr, key, cbc ? iv : nullptr,
                          encrypt ? 1 : 0) != 1)
        return {};
    // With padding 0, OpenSSL adds and strips no PKCS#7 padding, so the input must be whole
    // 16-byte blocks.
    EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
    if (EVP_CipherUpdate(ctx.get(), out.data(), &len, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + len, &fin) != 1)
        return {};
    out.resize(static_cast<size_t>(len + fin));
    return out;
}

}  // namespace tokentest
