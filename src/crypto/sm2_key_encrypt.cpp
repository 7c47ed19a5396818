// Password-encrypted PKCS#8 SM2 keys: EncryptedPrivateKeyInfo with PBES2,
// PBKDF2 over HMAC-SM3, and SM4-CBC.
#include "crypto/pem.h"
#include "crypto/rand.h"
#include "crypto/sm2_key_info.h"
#include "crypto/sm3.h"
#include "crypto/sm4.h"

#include "asn1_oids.h"
#include "der.h"
#include "sm2_key_encrypt_parts.h"
#include "wipe.h"

#include <openssl/crypto.h>

#include <cstring>

using namespace gmcrypto::detail;

namespace {

// PEM label shared by the encrypting writer, both decrypting readers and the iteration-count
// query.
constexpr char pem_encrypted_private_key_info[] = "ENCRYPTED PRIVATE KEY";

// A derived SM4 key, wiped when it goes out of scope.
struct DerivedKey {
    // derive_key takes the PBKDF2 output length from sizeof bytes, so the derived key is always
    // exactly SM4_KEY_SIZE bytes.
    uint8_t bytes[SM4_KEY_SIZE];
    DerivedKey() = default;
    // Copying is deleted so that no duplicate of the key can escape the wipe in the destructor.
    DerivedKey(const DerivedKey &) = delete;
    DerivedKey &operator=(const DerivedKey &) = delete;
    // Runs on every return path, success or failure; OPENSSL_cleanse is used because a plain
    // memset before destruction may be dropped as a dead store.
    ~DerivedKey() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// prf AlgorithmIdentifier: HMAC-SM3 with absent or NULL parameters.
bool read_prf(std::span<const uint8_t> *in) {
    std::span<const uint8_t> alg;
    // The OID read leaves alg holding only the parameters that follow it.
    if (!der_read_tlv(in, der_tag_sequence, &alg) || !der_read_oid_equal(&alg, oid_hmac_sm3))
        return false;
    // Absent parameters are accepted, which is the form this file's writer produces.
    if (alg.empty())
        return true;
    std::span<const uint8_t> null_value;
    // The only other form accepted is a NULL with empty content and nothing after it.
    return der_read_tlv(&alg, der_tag_null, &null_value) && null_value.empty() && alg.empty();
}

// PBKDF2-params ::= SEQUENCE { salt OCTET STRING, iterationCount INTEGER,
//   keyLength INTEGER OPTIONAL, prf AlgorithmIdentifier }. The prf's
// default (HMAC-SHA1) is not supported, so it must be present.
bool read_pbkdf2(std::span<const uint8_t> *in, Pbes2Params *params) {
    std::span<const uint8_t> kdf;
    std::span<const uint8_t> body;
    // The keyDerivationFunc must hold exactly the PBKDF2 OID and one params SEQUENCE.
    if (!der_read_tlv(in, der_tag_sequence, &kdf) || !der_read_oid_equal(&kdf, oid_pbkdf2) ||
        !der_read_tlv(&kdf, der_tag_sequence, &body) || !kdf.empty()) {
        return false;
    }
    // The salt is taken at any length and left pointing into the input. An iteration count of zero
    // is refused; the upper limit is checked by the decryption, not here.
    if (!der_read_tlv(&body, der_tag_octet_string, &params->salt) ||
        !der_read_small_uint(&body, UINT32_MAX, &params->iterations) ||
        params->iterations == 0) {
        return false;
    }
    // keyLength is optional; it is told apart from the prf by its INTEGER tag, since the prf
    // starts with a SEQUENCE. A stated length must be 16: reading with a maximum of SM4_KEY_SIZE
    // already refuses anything larger.
    if (!body.empty() && body[0] == der_tag_integer) {
        uint32_t key_length = 0;
        if (!der_read_small_uint(&body, SM4_KEY_SIZE, &key_length) || key_length != SM4_KEY_SIZE)
            return false;
    }
    // The prf must be present and be the last element of the parameters.
    return read_prf(&body) && body.empty();
}

// encryptionScheme: SM4-CBC with its 16-byte IV.
bool read_sm4_cbc(std::span<const uint8_t> *in, Pbes2Params *params) {
    std::span<const uint8_t> scheme;
    // The parameters must be exactly one 16-byte IV; a longer, shorter or extra element is
    // refused.
    return der_read_tlv(in, der_tag_sequence, &scheme) && der_read_oid_equal(&scheme, oid_sm4_cbc) &&
           der_read_tlv(&scheme, der_tag_octet_string, &params->iv) && params->iv.size() == SM4_BLOCK_SIZE &&
           scheme.empty();
}

// Builds the structure inside out: each der_write_sequence wraps bytes already written, and
// elements are appended, so the call order fixes the field order.
void write_encrypted_private_key_info(const uint8_t salt[SM2_PRIVATE_KEY_INFO_SALT_SIZE],
                                      const uint8_t iv[SM4_BLOCK_SIZE], const std::vector<uint8_t> &encrypted,
                                      std::vector<uint8_t> *der) {
    std::vector<uint8_t> prf;
    // The prf is written with absent parameters, the first form read_prf accepts.
    der_write_oid(oid_hmac_sm3, &prf);
    std::vector<uint8_t> pbkdf2_params;
    der_write_octet_string(salt, SM2_PRIVATE_KEY_INFO_SALT_SIZE, &pbkdf2_params);
    der_write_small_uint(SM2_PRIVATE_KEY_INFO_ITERATIONS, &pbkdf2_params);
    // keyLength is always written, as 16, the only value read_pbkdf2 accepts.
    der_write_small_uint(SM4_KEY_SIZE, &pbkdf2_params);
    der_write_sequence(prf, &pbkdf2_params);
    std::vector<uint8_t> kdf;
    der_write_oid(oid_pbkdf2, &kdf);
    der_write_sequence(pbkdf2_params, &kdf);

    std::vector<uint8_t> scheme;
    der_write_oid(oid_sm4_cbc, &scheme);
    der_write_octet_string(iv, SM4_BLOCK_SIZE, &scheme);

    std::vector<uint8_t> pbes2_params;
    der_write_sequence(kdf, &pbes2_params);
    der_write_sequence(scheme, &pbes2_params);
    std::vector<uint8_t> alg;
    der_write_oid(oid_pbes2, &alg);
    der_write_sequence(pbes2_params, &alg);

    std::vector<uint8_t> body;
    der_write_sequence(alg, &body);
    der_write_octet_string(encrypted.data(), encrypted.size(), &body);
    // der is cleared only here, after every inner piece is built.
    der->clear();
    der_write_sequence(body, der);
}

bool derive_key(const char *pass, std::span<const uint8_t> salt, uint32_t iterations, DerivedKey *key) {
    // The password length comes from strlen, so only the bytes before the first NUL are used; an
    // empty password derives from zero bytes.
    return sm3_pbkdf2(pass, std::strlen(pass), salt.data(), salt.size(), iterations, sizeof key->bytes, key->bytes) ==
           1;
}

}  // namespace

namespace gmcrypto::detail {

bool read_encrypted_private_key_info(std::span<const uint8_t> der, Pbes2Params *params,
                                     std::span<const uint8_t> *encrypted) {
    std::span<const uint8_t> body;
    std::span<const uint8_t> alg;
    std::span<const uint8_t> pbes2;
    // Each nested level is checked to be fully consumed, so trailing bytes at any level, including
    // after the outer SEQUENCE, make the read fail. The KDF must come before the scheme.
    return der_read_tlv(&der, der_tag_sequence, &body) && der.empty() && der_read_tlv(&body, der_tag_sequence, &alg) &&
           der_read_oid_equal(&alg, oid_pbes2) && der_read_tlv(&alg, der_tag_sequence, &pbes2) && alg.empty() &&
           read_pbkdf2(&pbes2, params) && read_sm4_cbc(&pbes2, params) && pbes2.empty() &&
           der_read_tlv(&body, der_tag_octet_string, encrypted) && body.empty();
}

}  // namespace gmcrypto::detail

int sm2_private_key_info_encrypt_to_der(const SM2_KEY *key, const char *pass, std::vector<uint8_t> *der) {
    // Only a key holding a private scalar can be encrypted.
    if (key == nullptr || pass == nullptr || der == nullptr || !key->has_private_key)
        return -1;
    std::vector<uint8_t> plain;
    // plain holds the unencrypted PrivateKeyInfo and is wiped on every return.
    WipeOnExit wipe_plain(&plain);
    if (sm2_private_key_info_to_der(key, &plain) != 1)
        return -1;
    uint8_t salt[SM2_PRIVATE_KEY_INFO_SALT_SIZE];
    uint8_t iv[SM4_BLOCK_SIZE];
    DerivedKey sm4_key;
    std::vector<uint8_t> encrypted;
    // Short-circuit order: the key is derived only once both random values are drawn, and nothing
    // is encrypted without a derived key.
    if (rand_bytes(salt, sizeof salt) != 1 || rand_bytes(iv, sizeof iv) != 1 ||
        !derive_key(pass, salt, SM2_PRIVATE_KEY_INFO_ITERATIONS, &sm4_key) ||
        sm4_cbc_padding_encrypt(sm4_key.bytes, iv, plain.data(), plain.size(), &encrypted) != 1) {
        return -1;
    }
    // *der is written only after every step has succeeded, so a failure leaves it as it was.
    write_encrypted_private_key_info(salt, iv, encrypted, der);
    return 1;
}

int sm2_private_key_info_decrypt_from_der(SM2_KEY *key, const char *pass, std::span<const uint8_t> der) {
    if (key == nullptr || pass == nullptr)
        return -1;
    Pbes2Params params;
    std::span<const uint8_t> encrypted;
    if (!read_encrypted_private_key_info(der, &params, &encrypted))
        return -1;
    // These checks come before the derivation, so a file asking for too much work costs nothing.
    // For example, 65537 iterations, an empty ciphertext or a 33-byte one is refused at once.
    if (params.iterations > SM2_PRIVATE_KEY_INFO_MAX_ITERATIONS || encrypted.empty() ||
        encrypted.size() % SM4_BLOCK_SIZE != 0)
        return -1;
    DerivedKey sm4_key;
    std::vector<uint8_t> plain;
    WipeOnExit wipe_plain(&plain);
    // A wrong password shows as bad padding or, rarely, as a PrivateKeyInfo
    // that does not parse.
    if (!derive_key(pass, params.salt, params.iterations, &sm4_key) ||
        sm4_cbc_padding_decrypt(sm4_key.bytes, params.iv.data(), encrypted.data(), encrypted.size(), &plain) != 1) {
        return -1;
    }
    // key is replaced only if the decrypted bytes parse as a valid PrivateKeyInfo.
    return sm2_private_key_info_from_der(key, plain);
}

int sm2_private_key_info_encrypt_to_pem(const SM2_KEY *key, const char *pass, std::string *pem) {
    std::vector<uint8_t> der;
    // Null key and password are refused inside encrypt_to_der.
    if (pem == nullptr || sm2_private_key_info_encrypt_to_der(key, pass, &der) != 1)
        return -1;
    *pem = pem_write(pem_encrypted_private_key_info, der.data(), der.size());
    return 1;
}

int sm2_private_key_info_decrypt_from_pem(SM2_KEY *key, const char *pass, std::string_view pem) {
    std::vector<uint8_t> der;
    // The DER is not wiped: it holds only ciphertext.
    if (key == nullptr || pass == nullptr || pem_read(pem, pem_encrypted_private_key_info, &der) != 1)
        return -1;
    return sm2_private_key_info_decrypt_from_der(key, pass, der);
}

// Parses the envelope without a password or any derivation, and returns the count even when it is
// above the maximum the decryption accepts.
int sm2_private_key_info_encrypted_iterations(std::string_view pem, uint32_t *iterations) {
    std::vector<uint8_t> der;
    Pbes2Params params;
    std::span<const uint8_t> encrypted;
    if (iterations == nullptr || pem_read(pem, pem_encrypted_private_key_info, &der) != 1 ||
        !read_encrypted_private_key_info(der, &params, &encrypted))
        return -1;
    *iterations = params.iterations;
    return 1;
}

int sm2_private_key_info_decrypt_from_pem(SM2_KEY *key, const char *pass, FILE *fp) {
    std::string text;
    // The whole stream is read into text, then handed to the string overload above.
    if (key == nullptr || pass == nullptr || pem_read_stream(fp, &text) != 1)
        return -1;
    return sm2_private_key_info_decrypt_from_pem(key, pass, std::string_view(text));
}
