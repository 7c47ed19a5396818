/*
 * Encodes and decodes SM2 signatures and ciphertexts as DER. A signature is SEQUENCE { r, s } of
 * INTEGERs. A ciphertext is SEQUENCE { x, y, C3, C2 }, with the hash and the cipher bytes as OCTET
 * STRINGs. Readers parse into locals through the der helpers and copy to the output only after the
 * whole input has been consumed, so a failed parse leaves the output unchanged.
 */
#include "crypto/sm2.h"

#include "der.h"

#include <cstring>

using namespace gmcrypto::detail;

namespace {

constexpr uint8_t tag_octet_string = 0x04;
constexpr uint8_t tag_sequence = 0x30;

// The contents of the one SEQUENCE that must make up all of `der`.
bool read_outer_sequence(std::span<const uint8_t> der, std::span<const uint8_t> *body) {
    // Any bytes after the one sequence make the input invalid.
    return der_read_tlv(&der, tag_sequence, body) && der.empty();
}

}  // namespace

int sm2_signature_to_der(const SM2_SIGNATURE *sig, std::vector<uint8_t> *der) {
    if (sig == nullptr || der == nullptr)
        return -1;
    std::vector<uint8_t> body;
    // Each INTEGER takes at most a tag, a length and 33 value bytes (a leading zero plus 32),
    // which is 35 bytes; two of them make 70.
    body.reserve(70);
    der_write_uint256(sig->r, &body);
    der_write_uint256(sig->s, &body);
    der->clear();
    der_write_sequence(body, der);
    return 1;
}

int sm2_signature_from_der(SM2_SIGNATURE *sig, std::span<const uint8_t> der) {
    if (sig == nullptr)
        return -1;
    std::span<const uint8_t> body;
    SM2_SIGNATURE parsed{};
    if (!read_outer_sequence(der, &body) || !der_read_uint256(&body, parsed.r) || !der_read_uint256(&body, parsed.s) ||
        !body.empty()) {
        return -1;
    }
    *sig = parsed;
    return 1;
}

int sm2_ciphertext_to_der(const SM2_CIPHERTEXT *c, std::vector<uint8_t> *der) {
    // An empty ciphertext is refused, as the reader also rejects an empty C2.
    if (c == nullptr || der == nullptr || c->ciphertext.empty())
        return -1;
    std::vector<uint8_t> body;
    // Leaves room for two INTEGERs (70 bytes), the hash OCTET STRING (34 bytes) and the cipher
    // string's header.
    body.reserve(c->ciphertext.size() + 110);
    der_write_uint256(c->point.x, &body);
    der_write_uint256(c->point.y, &body);
    der_write_octet_string(c->hash, sizeof c->hash, &body);
    der_write_octet_string(c->ciphertext.data(), c->ciphertext.size(), &body);
    der->clear();
    der_write_sequence(body, der);
    return 1;
}

int sm2_ciphertext_from_der(SM2_CIPHERTEXT *c, std::span<const uint8_t> der) {
    if (c == nullptr)
        return -1;
    std::span<const uint8_t> body;
    std::span<const uint8_t> hash;
    std::span<const uint8_t> cipher;
    SM2_POINT point{};
    if (!read_outer_sequence(der, &body) || !der_read_uint256(&body, point.x) || !der_read_uint256(&body, point.y) ||
        !der_read_tlv(&body, tag_octet_string, &hash) || !der_read_tlv(&body, tag_octet_string, &cipher) ||
        !body.empty()) {
        return -1;
    }
    // C3 must be exactly 32 bytes and C2 must not be empty.
    if (hash.size() != sizeof c->hash || cipher.empty())
        return -1;
    c->point = point;
    std::memcpy(c->hash, hash.data(), hash.size());
    c->ciphertext.assign(cipher.begin(), cipher.end());
    return 1;
}
