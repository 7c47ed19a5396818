// SM2 (GB/T 32918, GM/T 0003, GM/T 0009) over OpenSSL, with GmSSL's names:
// key pairs, the Z value, signatures over a 32-byte digest, public-key
// encryption, and their DER forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#define SM2_DEFAULT_ID "1234567812345678"
#define SM2_DEFAULT_ID_LENGTH 16
#define SM2_MAX_ID_LENGTH 8191
#define SM2_MAX_SIGNATURE_SIZE 72

namespace gmcrypto::detail {
struct PkeyFree {
    void operator()(void *pkey) const noexcept;
};
}  // namespace gmcrypto::detail

struct SM2_POINT {
    uint8_t x[32];
    uint8_t y[32];
};

struct SM2_SIGNATURE {
    uint8_t r[32];
    uint8_t s[32];
};

// C1 (point), C3 (hash), C2 (ciphertext), as GM/T 0009 orders them.
struct SM2_CIPHERTEXT {
    SM2_POINT point;
    uint8_t hash[32];
    std::vector<uint8_t> ciphertext;
};

// An SM2 key: the public point, and the private scalar when it has one.
// Move-only; it keeps the OpenSSL key object built once, so repeated
// signing pays no set-up cost. The private scalar is wiped on destruction.
class SM2_KEY {
public:
    SM2_KEY() = default;
    SM2_KEY(SM2_KEY &&) noexcept = default;
    SM2_KEY &operator=(SM2_KEY &&) noexcept = default;
    SM2_KEY(const SM2_KEY &) = delete;
    SM2_KEY &operator=(const SM2_KEY &) = delete;
    ~SM2_KEY();

    SM2_POINT public_key{};
    uint8_t private_key[32]{};
    bool has_private_key = false;
    std::unique_ptr<void, gmcrypto::detail::PkeyFree> pkey;  // EVP_PKEY
};

// All return 1 on success and -1 on failure unless stated otherwise.
int sm2_key_generate(SM2_KEY *key);
int sm2_key_set_public_key(SM2_KEY *key, const SM2_POINT *pub);
// Sets the private scalar (1 <= d < n-1) and derives the public point.
int sm2_key_set_private_key(SM2_KEY *key, const uint8_t d[32]);
int sm2_key_copy(SM2_KEY *dst, const SM2_KEY *src);
// Accepts only points on the curve.
int sm2_point_is_on_curve(const SM2_POINT *point);

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA).
int sm2_compute_z(uint8_t z[32], const SM2_POINT *pub, const char *id, size_t idlen);

// Signs or verifies e, the 32-byte digest (Z already hashed in).
int sm2_do_sign(const SM2_KEY *key, const uint8_t dgst[32], SM2_SIGNATURE *sig);
// 1 valid, 0 invalid, -1 error.
int sm2_do_verify(const SM2_KEY *key, const uint8_t dgst[32], const SM2_SIGNATURE *sig);

int sm2_signature_to_der(const SM2_SIGNATURE *sig, std::vector<uint8_t> *der);
int sm2_signature_from_der(SM2_SIGNATURE *sig, std::span<const uint8_t> der);
int sm2_sign(const SM2_KEY *key, const uint8_t dgst[32], std::vector<uint8_t> *der);
// 1 valid, 0 invalid, -1 error.
int sm2_verify(const SM2_KEY *key, const uint8_t dgst[32], std::span<const uint8_t> der);

// Plaintext of any length from 1 byte up.
int sm2_do_encrypt(const SM2_KEY *key, std::span<const uint8_t> in, SM2_CIPHERTEXT *out);
int sm2_do_decrypt(const SM2_KEY *key, const SM2_CIPHERTEXT *in, std::vector<uint8_t> *out);
int sm2_ciphertext_to_der(const SM2_CIPHERTEXT *c, std::vector<uint8_t> *der);
int sm2_ciphertext_from_der(SM2_CIPHERTEXT *c, std::span<const uint8_t> der);
int sm2_encrypt(const SM2_KEY *key, std::span<const uint8_t> in, std::vector<uint8_t> *der);
int sm2_decrypt(const SM2_KEY *key, std::span<const uint8_t> der, std::vector<uint8_t> *out);
