// Strict DER reading and writing of the few ASN.1 forms the SM2 code uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace gmcrypto::detail {

// Reads one tag-length-value with a definite, minimally encoded length;
// advances `in` past it. False on any malformation.
bool der_read_tlv(std::span<const uint8_t> *in, uint8_t tag, std::span<const uint8_t> *value);
// Reads a non-negative, minimally encoded INTEGER of at most 32 value bytes
// into a 32-byte big-endian field.
bool der_read_uint256(std::span<const uint8_t> *in, uint8_t out[32]);

void der_write_length(size_t len, std::vector<uint8_t> *out);
void der_write_uint256(const uint8_t value[32], std::vector<uint8_t> *out);
void der_write_octet_string(const uint8_t *data, size_t len, std::vector<uint8_t> *out);
// Wraps `body` into a SEQUENCE appended to out.
void der_write_sequence(const std::vector<uint8_t> &body, std::vector<uint8_t> *out);

}  // namespace gmcrypto::detail
