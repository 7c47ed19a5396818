/*
 * Builds PEM text for an SM2 public key. A fixed DER prefix holding the algorithm identifiers and
 * the bit string header is joined with the point's X and Y, and pemEncode wraps those 91 bytes
 * through pem_write. pemEncode turns allocation and length failures into -1, so callers get a
 * plain int.
 */
#include "public_key_pem.h"

#include <climits>
#include <cstring>
#include <new>

#include "crypto/pem.h"

namespace {

// SEQUENCE { SEQUENCE { OID id-ecPublicKey 1.2.840.10045.2.1,
//                       OID sm2 1.2.156.10197.1.301 },
//            BIT STRING (no unused bits) 04 || X || Y }
constexpr uint8_t kSm2PublicKeyInfoPrefix[] = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
    0x08, 0x2a, 0x81, 0x1c, 0xcf, 0x55, 0x01, 0x82, 0x2d, 0x03, 0x42, 0x00, 0x04,
};
// The prefix plus one point must fill exactly the 91 bytes the outer SEQUENCE header promises; a
// changed prefix fails to compile.
static_assert(sizeof kSm2PublicKeyInfoPrefix + sizeof(SM2_POINT) == kSm2PublicKeyInfoSize);

}  // namespace

int pemEncode(std::string *text, const char *label, const uint8_t *data, std::size_t length) {
    if (text == nullptr || label == nullptr || data == nullptr || length == 0)
        return -1;
    try {
        std::string pem = pem_write(label, data, length);
        // The int result cannot carry a length above INT_MAX, so such text is refused rather than
        // cut short.
        if (pem.empty() || pem.size() > static_cast<std::size_t>(INT_MAX))
            return -1;
        *text = std::move(pem);
    } catch (const std::bad_alloc &) {
        return -1;
    } catch (const std::length_error &) {
        return -1;
    }
    return static_cast<int>(text->size());
}

int sm2PublicKeyInfoToPemString(const SM2_KEY *key, std::string *text) {
    if (key == nullptr || text == nullptr)
        return -1;
    // Text that no reader would take as a key is not handed out.
    if (sm2_point_is_on_curve(&key->public_key) != 1)
        return -1;
    uint8_t der[kSm2PublicKeyInfoSize];
    std::memcpy(der, kSm2PublicKeyInfoPrefix, sizeof kSm2PublicKeyInfoPrefix);
    std::memcpy(der + sizeof kSm2PublicKeyInfoPrefix, key->public_key.x, sizeof key->public_key.x);
    std::memcpy(der + sizeof kSm2PublicKeyInfoPrefix + sizeof key->public_key.x, key->public_key.y,
                sizeof key->public_key.y);
    return pemEncode(text, "PUBLIC KEY", der, sizeof der);
}
