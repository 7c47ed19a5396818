/*
 * Computes the SM2 user hash Z as one SM3 pass over ENTL, the ID bytes, the curve's a and b, the
 * base point's x and y, and the public key's x and y, each coordinate as 32 bytes.
 */
#include "crypto/sm2.h"
#include "crypto/sm3.h"

#include "sm2_curve.h"

using namespace gmcrypto::detail;

int sm2_compute_z(uint8_t z[32], const SM2_POINT *pub, const char *id, size_t idlen) {
    if (z == nullptr || pub == nullptr)
        return -1;
    // A null ID is accepted only with zero length, which hashes no ID bytes.
    if (id == nullptr && idlen != 0)
        return -1;
    if (idlen > SM2_MAX_ID_LENGTH)
        return -1;  // ENTL holds the bit length in 16 bits
    // For example, a 16-byte ID gives 128 bits, written big-endian as 0x00 0x80.
    const unsigned entl = static_cast<unsigned>(idlen * 8);
    const uint8_t entl_bytes[2] = {static_cast<uint8_t>(entl >> 8), static_cast<uint8_t>(entl)};

    SM3_CTX ctx;
    if (sm3_init(&ctx) != 1 || sm3_update(&ctx, entl_bytes, 2) != 1 ||
        sm3_update(&ctx, reinterpret_cast<const uint8_t *>(id), idlen) != 1 || sm3_update(&ctx, sm2_a, 32) != 1 ||
        sm3_update(&ctx, sm2_b, 32) != 1 || sm3_update(&ctx, sm2_gx, 32) != 1 || sm3_update(&ctx, sm2_gy, 32) != 1 ||
        sm3_update(&ctx, pub->x, 32) != 1 || sm3_update(&ctx, pub->y, 32) != 1 || sm3_finish(&ctx, z) != 1) {
        return -1;
    }
    return 1;
}
