/*
 * Wraps any bytes in a DER EncryptedPrivateKeyInfo. The password and the fixed salt go through
 * PBKDF2 over HMAC-SM3 for the requested number of iterations to give an SM4 key, and that key
 * encrypts the input with SM4-CBC and padding. The ASN.1 is then built from the innermost
 * structure outwards. When key derivation or encryption fails, the result is an empty vector.
 */
#include "pbes2_envelope.h"

#include <cstring>

#include "crypto/asn1_oids.h"
#include "crypto/der.h"
#include "crypto/sm3.h"
#include "crypto/sm4.h"

namespace fuzzsupport {

using namespace gmcrypto::detail;

std::vector<uint8_t> pbes2Envelope(std::span<const uint8_t> plain, const char *pass, uint32_t iterations) {
    // With a fixed salt and IV, the same input and iteration count always give the same envelope,
    // so a saved crash input reproduces.
    const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t iv[SM4_BLOCK_SIZE] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    uint8_t key[SM4_KEY_SIZE];
    std::vector<uint8_t> encrypted;
    if (sm3_pbkdf2(pass, std::strlen(pass), salt, sizeof salt, iterations, sizeof key, key) != 1 ||
        sm4_cbc_padding_encrypt(key, iv, plain.data(), plain.size(), &encrypted) != 1)
        return {};

    std::vector<uint8_t> prf;
    der_write_oid(oid_hmac_sm3, &prf);
    std::vector<uint8_t> params;
    der_write_octet_string(salt, sizeof salt, &params);
    // The PBKDF2 parameters are salt, iteration count and PRF; no key-length field is written.
    der_write_small_uint(iterations, &params);
    der_write_sequence(prf, &params);
    std::vector<uint8_t> kdf;
    der_write_oid(oid_pbkdf2, &kdf);
    der_write_sequence(params, &kdf);
    std::vector<uint8_t> scheme;
    der_write_oid(oid_sm4_cbc, &scheme);
    der_write_octet_string(iv, sizeof iv, &scheme);
    std::vector<uint8_t> pbes2;
    der_write_sequence(kdf, &pbes2);
    der_write_sequence(scheme, &pbes2);
    std::vector<uint8_t> alg;
    der_write_oid(oid_pbes2, &alg);
    der_write_sequence(pbes2, &alg);
    // The outer body is the algorithm identifier followed by the ciphertext, wrapped in one
    // SEQUENCE.
    std::vector<uint8_t> body;
    der_write_sequence(alg, &body);
    der_write_octet_string(encrypted.data(), encrypted.size(), &body);
    std::vector<uint8_t> der;
    der_write_sequence(body, &der);
    return der;
}

}  // namespace fuzzsupport
