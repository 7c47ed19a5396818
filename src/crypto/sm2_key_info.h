// SM2 key files: SubjectPublicKeyInfo (RFC 5480), ECPrivateKey (RFC 5915),
// PKCS#8 PrivateKeyInfo (RFC 5208) and its password-encrypted form
// EncryptedPrivateKeyInfo with PBES2 (RFC 8018: PBKDF2 with HMAC-SM3 and
// SM4-CBC), in DER and PEM, with GmSSL's names.
//
// Readers take the algorithm as id-ecPublicKey with the curve sm2p256v1, or
// as the SM2 algorithm identifier itself; writers use the former. Every
// reader refuses malformed, truncated or trailing input with -1 and leaves
// the key untouched then. All return 1 on success and -1 on failure.
#pragma once

#include "crypto/sm2.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Iteration count and salt size of the PBKDF2 parameters that the writer
// uses; the reader takes any salt and any count from 1 to the maximum, the
// count that GmSSL and this writer use. Deriving the key costs about a
// microsecond an iteration, on the caller's thread: a file that asks for
// more is refused before any derivation.
#define SM2_PRIVATE_KEY_INFO_ITERATIONS 65536
#define SM2_PRIVATE_KEY_INFO_SALT_SIZE 16
#define SM2_PRIVATE_KEY_INFO_MAX_ITERATIONS SM2_PRIVATE_KEY_INFO_ITERATIONS

// Public key: "PUBLIC KEY" in PEM.
int sm2_public_key_info_to_der(const SM2_KEY *key, std::vector<uint8_t> *der);
int sm2_public_key_info_from_der(SM2_KEY *key, std::span<const uint8_t> der);
int sm2_public_key_info_to_pem(const SM2_KEY *key, std::string *pem);
int sm2_public_key_info_from_pem(SM2_KEY *key, std::string_view pem);

// ECPrivateKey: version 1, the 32-byte scalar, optional curve, optional
// public key (checked against the scalar when present; always written).
// The DER written holds the private key: the caller wipes it.
int sm2_private_key_to_der(const SM2_KEY *key, std::vector<uint8_t> *der);
int sm2_private_key_from_der(SM2_KEY *key, std::span<const uint8_t> der);

// PrivateKeyInfo (version 0; attributes are allowed and skipped): the key
// pair, "PRIVATE KEY" in PEM. What is written holds the private key: the
// caller wipes it.
int sm2_private_key_info_to_der(const SM2_KEY *key, std::vector<uint8_t> *der);
int sm2_private_key_info_from_der(SM2_KEY *key, std::span<const uint8_t> der);
int sm2_private_key_info_to_pem(const SM2_KEY *key, std::string *pem);
int sm2_private_key_info_from_pem(SM2_KEY *key, std::string_view pem);

// EncryptedPrivateKeyInfo under a NUL-terminated password (which may be
// empty): "ENCRYPTED PRIVATE KEY" in PEM. The writer draws a fresh salt and
// IV. A wrong password fails like any other bad input. Derived keys and
// the decrypted PrivateKeyInfo are wiped.
int sm2_private_key_info_encrypt_to_der(const SM2_KEY *key, const char *pass, std::vector<uint8_t> *der);
int sm2_private_key_info_decrypt_from_der(SM2_KEY *key, const char *pass, std::span<const uint8_t> der);
int sm2_private_key_info_encrypt_to_pem(const SM2_KEY *key, const char *pass, std::string *pem);
int sm2_private_key_info_decrypt_from_pem(SM2_KEY *key, const char *pass, std::string_view pem);
// Reads the rest of the stream (at most PEM_MAX_TEXT_SIZE bytes) and
// decrypts the first "ENCRYPTED PRIVATE KEY" block in it.
int sm2_private_key_info_decrypt_from_pem(SM2_KEY *key, const char *pass, FILE *fp);
// The PBKDF2 iteration count that the first "ENCRYPTED PRIVATE KEY" block
// of `pem` asks for, as written (also above the maximum): 1 and the count
// when the envelope is well-formed, -1 otherwise. Derives nothing.
int sm2_private_key_info_encrypted_iterations(std::string_view pem, uint32_t *iterations);
