#include "sm3_hex_digest.h"

#include <cstring>
#include <new>

#include "crypto/sm3.h"

std::unique_ptr<char[]> sm3HexDigest(const char *first, const char *second) {
    if (second == nullptr || *second == '\0')
        return nullptr;
    if (first == nullptr)
        first = "";
    // Hashed in two updates: the joined texts (often a token and a PIN)
    // are never copied into a buffer of their own.
    uint8_t digest[SM3_DIGEST_SIZE];
    SM3_CTX ctx;
    if (sm3_init(&ctx) != 1 || sm3_update(&ctx, reinterpret_cast<const uint8_t *>(first), std::strlen(first)) != 1 ||
        sm3_update(&ctx, reinterpret_cast<const uint8_t *>(second), std::strlen(second)) != 1 ||
        sm3_finish(&ctx, digest) != 1) {
        return nullptr;
    }
    std::unique_ptr<char[]> text(new (std::nothrow) char[2 * SM3_DIGEST_SIZE + 1]);
    if (text) {
        static constexpr char kHex[] = "0123456789abcdef";
        for (std::size_t i = 0; i < SM3_DIGEST_SIZE; ++i) {
            text[2 * i] = kHex[digest[i] >> 4];
            text[2 * i + 1] = kHex[digest[i] & 0x0f];
        }
        text[2 * SM3_DIGEST_SIZE] = '\0';
    }
    explicit_bzero(digest, sizeof digest);
    return text;
}
