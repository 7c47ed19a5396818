/*
 * Fills buffers with random bytes from OpenSSL's RAND_bytes.
 */
#include "crypto/rand.h"

#include <openssl/rand.h>

#include <climits>

int rand_bytes(uint8_t *buf, size_t len) {
    if (len == 0)
        return 1;
    if (buf == nullptr)
        return -1;
    while (len > 0) {
        // RAND_bytes takes an int length, so requests beyond INT_MAX are served in several chunks.
        const size_t chunk = len > INT_MAX ? size_t{INT_MAX} : len;
        if (RAND_bytes(buf, static_cast<int>(chunk)) != 1)
            return -1;
        buf += chunk;
        len -= chunk;
    }
    return 1;
}
