// Strict DER reading and writing of the few ASN.1 forms the SM2 code uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace gmcrypto::detail {

constexpr uint8_t der_tag_integer = 0x02;
constexpr uint8_t der_tag_bit_string = 0x03;
constexpr uint8_t der_tag_octet_string = 0x04;
constexpr uint8_t der_tag_null = 0x05;
constexpr uint8_t der_tag_oid = 0x06;
constexpr uint8_t der_tag_sequence = 0x30;
constexpr uint8_t der_tag_set = 0x31;
// Context-specific tags: [n] constructed (explicit) and [n] primitive.
constexpr uint8_t der_tag_explicit(unsigned n) { return static_cast<uint8_t>(0xA0 | n); }
constexpr uint8_t der_tag_implicit(unsigned n) { return static_cast<uint8_t>(0x80 | n); }

// Reads one tag-length-value with a definite, minimally encoded length;
// advances `in` past it. False on any malformation.
bool der_read_tlv(std::span<const uint8_t> *in, uint8_t tag, std::span<const uint8_t> *value);
// As der_read_tlv, but `tlv` spans the whole element, header included.
bool der_read_whole_tlv(std::span<const uint8_t> *in, uint8_t tag, std::span<const uint8_t> *tlv);
// Reads an optional element: true with an empty `value` and `present`
// false when the next tag differs (or nothing is left).
bool der_read_optional_tlv(std::span<const uint8_t> *in, uint8_t tag, std::span<const uint8_t> *value, bool *present);
// Reads a non-negative, minimally encoded INTEGER no larger than `max`.
bool der_read_small_uint(std::span<const uint8_t> *in, uint32_t max, uint32_t *out);
// Reads an OBJECT IDENTIFIER and compares its encoded value with `oid`.
bool der_read_oid_equal(std::span<const uint8_t> *in, std::span<const uint8_t> oid);
// Reads a non-negative, minimally encoded INTEGER of at most 32 value bytes
// into a 32-byte big-endian field.
bool der_read_uint256(std::span<const uint8_t> *in, uint8_t out[32]);

void der_write_length(size_t len, std::vector<uint8_t> *out);
// Appends tag, length and `len` bytes of value.
void der_write_tlv(uint8_t tag, const uint8_t *value, size_t len, std::vector<uint8_t> *out);
void der_write_small_uint(uint32_t value, std::vector<uint8_t> *out);
void der_write_oid(std::span<const uint8_t> oid, std::vector<uint8_t> *out);
void der_write_uint256(const uint8_t value[32], std::vector<uint8_t> *out);
void der_write_octet_string(const uint8_t *data, size_t len, std::vector<uint8_t> *out);
// Wraps `body` into a SEQUENCE appended to out.
void der_write_sequence(const std::vector<uint8_t> &body, std::vector<uint8_t> *out);

}  // namespace gmcrypto::detail
