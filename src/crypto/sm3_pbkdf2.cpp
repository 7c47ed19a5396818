/*
 * Derives outlen bytes with PBKDF2 over HMAC-SM3 by handing every argument to OpenSSL's
 * PKCS5_PBKDF2_HMAC, after checking the pointers and making sure each length fits the int that
 * call takes.
 */
#include "crypto/sm3.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>

int sm3_pbkdf2(const char *pass, size_t passlen, const uint8_t *salt, size_t saltlen, size_t count, size_t outlen,
               uint8_t *out) {
    // Fetched once, on the first call, and kept for the process; if the fetch failed, every call
    // returns -1.
    static EVP_MD *const md = EVP_MD_fetch(nullptr, "SM3", nullptr);
    static const uint8_t empty = 0;
    if (md == nullptr || out == nullptr || outlen == 0 || count == 0)
        return -1;
    if ((pass == nullptr && passlen != 0) || (salt == nullptr && saltlen != 0))
        return -1;
    if (passlen > INT_MAX || saltlen > INT_MAX || count > INT_MAX || outlen > INT_MAX)
        return -1;
    // OpenSSL's KDF wants real pointers even for empty inputs.
    const char *p = passlen == 0 ? reinterpret_cast<const char *>(&empty) : pass;
    const uint8_t *s = saltlen == 0 ? &empty : salt;
    if (PKCS5_PBKDF2_HMAC(p, static_cast<int>(passlen), s, static_cast<int>(saltlen), static_cast<int>(count), md,
                          static_cast<int>(outlen), out) != 1) {
        // On failure the output is wiped so no partial key is left in it.
        OPENSSL_cleanse(out, outlen);
        return -1;
    }
    return 1;
}
