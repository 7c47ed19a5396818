// Unencrypted SM2 key forms: SubjectPublicKeyInfo, ECPrivateKey and
// PrivateKeyInfo.
#include "crypto/sm2_key_info.h"

#include "crypto/pem.h"

#include "asn1_oids.h"
#include "der.h"
#include "sm2_key_forms.h"
#include "wipe.h"

#include <cstring>

using namespace gmcrypto::detail;

namespace {

// PEM labels for SubjectPublicKeyInfo and unencrypted PrivateKeyInfo.
constexpr char pem_public_key[] = "PUBLIC KEY";
constexpr char pem_private_key_info[] = "PRIVATE KEY";
// Room for any ECPrivateKey or PrivateKeyInfo this code writes, so that
// buffers holding a private key never grow (and leave copies behind).
constexpr size_t private_der_room = 256;

// The BIT STRING of an uncompressed point: no unused bits, 0x04, X, Y.
bool read_point_bit_string(std::span<const uint8_t> *in, uint8_t tag, SM2_POINT *point) {
    std::span<const uint8_t> v;
    // The content must be 66 bytes: a zero unused-bits byte, 0x04 for an uncompressed point, then
    // 32 bytes each of X and Y. Compressed points and other lengths are refused. The curve check
    // comes later, when a key is built from the point.
    if (!der_read_tlv(in, tag, &v) || v.size() != 66 || v[0] != 0x00 || v[1] != 0x04)
        return false;
    std::memcpy(point->x, v.data() + 2, 32);
    std::memcpy(point->y, v.data() + 34, 32);
    return true;
}

void write_point_bit_string(const SM2_POINT &point, std::vector<uint8_t> *out) {
    // Mirror of the reader: always the 66-byte uncompressed form.
    uint8_t v[66];
    v[0] = 0x00;
    v[1] = 0x04;
    std::memcpy(v + 2, point.x, 32);
    std::memcpy(v + 34, point.y, 32);
    der_write_tlv(der_tag_bit_string, v, sizeof v, out);
}

}  // namespace

namespace gmcrypto::detail {

bool sm2_read_algorithm(std::span<const uint8_t> *in) {
    std::span<const uint8_t> alg;
    if (!der_read_tlv(in, der_tag_sequence, &alg))
        return false;
    // Each attempt reads from a fresh copy of alg, so a failed match cannot leave a partly
    // consumed span for the next one.
    std::span<const uint8_t> probe = alg;
    if (der_read_oid_equal(&probe, oid_ec_public_key))
        return der_read_oid_equal(&probe, oid_sm2) && probe.empty();
    probe = alg;
    if (!der_read_oid_equal(&probe, oid_sm2))
        return false;
    // The bare SM2 identifier with no parameters.
    if (probe.empty())
        return true;
    // The SM2 identifier with NULL or the curve as its parameters.
    std::span<const uint8_t> null_value;
    std::span<const uint8_t> rest = probe;
    // rest is a copy, so a failed NULL read leaves probe intact for the curve-OID attempt below.
    if (der_read_tlv(&rest, der_tag_null, &null_value))
        return null_value.empty() && rest.empty();
    return der_read_oid_equal(&probe, oid_sm2) && probe.empty();
}

void sm2_write_algorithm(std::vector<uint8_t> *out) {
    std::vector<uint8_t> alg;
    der_write_oid(oid_ec_public_key, &alg);
    der_write_oid(oid_sm2, &alg);
    der_write_sequence(alg, out);
}

}  // namespace gmcrypto::detail

int sm2_public_key_info_to_der(const SM2_KEY *key, std::vector<uint8_t> *der) {
    // A public point that sm2_point_is_on_curve rejects is not written.
    if (key == nullptr || der == nullptr || sm2_point_is_on_curve(&key->public_key) != 1)
        return -1;
    std::vector<uint8_t> body;
    sm2_write_algorithm(&body);
    write_point_bit_string(key->public_key, &body);
    // der is cleared only after the check above, so a failure leaves it untouched.
    der->clear();
    der_write_sequence(body, der);
    return 1;
}

int sm2_public_key_info_from_der(SM2_KEY *key, std::span<const uint8_t> der) {
    if (key == nullptr)
        return -1;
    std::span<const uint8_t> body;
    SM2_POINT point{};
    if (!der_read_tlv(&der, der_tag_sequence, &body) || !der.empty() || !sm2_read_algorithm(&body) ||
        !read_point_bit_string(&body, der_tag_bit_string, &point) || !body.empty()) {
        return -1;
    }
    // Builds into a local key and moves it into *key only on success, so a failed parse leaves key
    // untouched.
    SM2_KEY parsed;
    if (sm2_key_set_public_key(&parsed, &point) != 1)
        return -1;
    *key = std::move(parsed);
    return 1;
}

int sm2_public_key_info_to_pem(const SM2_KEY *key, std::string *pem) {
    std::vector<uint8_t> der;
    if (pem == nullptr || sm2_public_key_info_to_der(key, &der) != 1)
        return -1;
    *pem = pem_write(pem_public_key, der.data(), der.size());
    return 1;
}

int sm2_public_key_info_from_pem(SM2_KEY *key, std::string_view pem) {
    std::vector<uint8_t> der;
    if (key == nullptr || pem_read(pem, pem_public_key, &der) != 1)
        return -1;
    return sm2_public_key_info_from_der(key, der);
}

int sm2_private_key_to_der(const SM2_KEY *key, std::vector<uint8_t> *der) {
    if (key == nullptr || der == nullptr || !key->has_private_key)
        return -1;
    std::vector<uint8_t> body;
    // Reserving room up front keeps appends from reallocating and leaving unwiped copies of the
    // scalar in freed memory.
    body.reserve(private_der_room);
    WipeOnExit wipe_body(&body);
    std::vector<uint8_t> curve;
    der_write_oid(oid_sm2, &curve);
    std::vector<uint8_t> point;
    write_point_bit_string(key->public_key, &point);

    der_write_small_uint(1, &body);
    der_write_octet_string(key->private_key, sizeof key->private_key, &body);
    der_write_tlv(der_tag_explicit(0), curve.data(), curve.size(), &body);
    // Both optional fields are always written: curve in [0], public key in [1].
    der_write_tlv(der_tag_explicit(1), point.data(), point.size(), &body);
    std::vector<uint8_t> out;
    out.reserve(private_der_room);
    der_write_sequence(body, &out);
    *der = std::move(out);
    return 1;
}

int sm2_private_key_from_der(SM2_KEY *key, std::span<const uint8_t> der) {
    if (key == nullptr)
        return -1;
    std::span<const uint8_t> body;
    uint32_t version = 0;
    std::span<const uint8_t> scalar;
    std::span<const uint8_t> params;
    std::span<const uint8_t> public_key;
    bool has_params = false;
    bool has_public_key = false;
    // The version is read with a maximum of 1 and must equal 1; the scalar must be exactly 32
    // bytes; [0] must come before [1] when both are present.
    if (!der_read_tlv(&der, der_tag_sequence, &body) || !der.empty() || !der_read_small_uint(&body, 1, &version) ||
        version != 1 || !der_read_tlv(&body, der_tag_octet_string, &scalar) || scalar.size() != 32 ||
        !der_read_optional_tlv(&body, der_tag_explicit(0), &params, &has_params) ||
        !der_read_optional_tlv(&body, der_tag_explicit(1), &public_key, &has_public_key) || !body.empty()) {
        return -1;
    }
    // Stated parameters must be exactly the SM2 curve OID.
    if (has_params && !(der_read_oid_equal(&params, oid_sm2) && params.empty()))
        return -1;
    SM2_POINT stated{};
    if (has_public_key && !(read_point_bit_string(&public_key, der_tag_bit_string, &stated) && public_key.empty()))
        return -1;

    SM2_KEY parsed;
    // The setter checks that the scalar is in range and derives the public point used below.
    if (sm2_key_set_private_key(&parsed, scalar.data()) != 1)
        return -1;
    // A stated public key must be the one the scalar gives.
    if (has_public_key &&
        (std::memcmp(stated.x, parsed.public_key.x, 32) != 0 || std::memcmp(stated.y, parsed.public_key.y, 32) != 0)) {
        return -1;
    }
    *key = std::move(parsed);
    return 1;
}

int sm2_private_key_info_to_der(const SM2_KEY *key, std::vector<uint8_t> *der) {
    if (der == nullptr)
        return -1;
    // The inner ECPrivateKey, the body and the output all hold the scalar, and the first two are
    // wiped on return.
    std::vector<uint8_t> inner;
    WipeOnExit wipe_inner(&inner);
    if (sm2_private_key_to_der(key, &inner) != 1)
        return -1;
    std::vector<uint8_t> body;
    body.reserve(private_der_room);
    WipeOnExit wipe_body(&body);
    // PrivateKeyInfo version 0, then the algorithm, then the ECPrivateKey as an OCTET STRING.
    der_write_small_uint(0, &body);
    sm2_write_algorithm(&body);
    der_write_octet_string(inner.data(), inner.size(), &body);
    std::vector<uint8_t> out;
    out.reserve(private_der_room);
    der_write_sequence(body, &out);
    *der = std::move(out);
    return 1;
}

int sm2_private_key_info_from_der(SM2_KEY *key, std::span<const uint8_t> der) {
    if (key == nullptr)
        return -1;
    std::span<const uint8_t> body;
    uint32_t version = 0;
    std::span<const uint8_t> inner;
    std::span<const uint8_t> attributes;
    bool has_attributes = false;
    // The version read allows only 0. Attributes in [0] are read and skipped without parsing.
    if (!der_read_tlv(&der, der_tag_sequence, &body) || !der.empty() || !der_read_small_uint(&body, 0, &version) ||
        !sm2_read_algorithm(&body) || !der_read_tlv(&body, der_tag_octet_string, &inner) ||
        !der_read_optional_tlv(&body, der_tag_explicit(0), &attributes, &has_attributes) || !body.empty()) {
        return -1;
    }
    // The inner ECPrivateKey goes through every check of sm2_private_key_from_der, and key is
    // changed only if all of them pass.
    return sm2_private_key_from_der(key, inner);
}

int sm2_private_key_info_to_pem(const SM2_KEY *key, std::string *pem) {
    std::vector<uint8_t> der;
    WipeOnExit wipe_der(&der);
    if (pem == nullptr || sm2_private_key_info_to_der(key, &der) != 1)
        return -1;
    *pem = pem_write(pem_private_key_info, der.data(), der.size());
    return 1;
}

int sm2_private_key_info_from_pem(SM2_KEY *key, std::string_view pem) {
    std::vector<uint8_t> der;
    // The decoded DER holds the scalar and is wiped after parsing, whether or not parsing
    // succeeds.
    WipeOnExit wipe_der(&der);
    if (key == nullptr || pem_read(pem, pem_private_key_info, &der) != 1)
        return -1;
    return sm2_private_key_info_from_der(key, der);
}
