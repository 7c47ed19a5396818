/*
 * Reads and writes the DER pieces the key and certificate forms need: single-byte-tag items, small
 * non-negative integers, 256-bit integers, object identifiers, octet strings and sequences. Each
 * reader checks one item at the front of a span and moves the span past it. Each writer appends to
 * a byte vector. Readers accept only minimal encodings of lengths and integers, and writers
 * produce exactly those forms.
 */
#include "der.h"

#include <algorithm>
#include <cstring>

namespace gmcrypto::detail {

bool der_read_tlv(std::span<const uint8_t> *in, uint8_t tag, std::span<const uint8_t> *value) {
    std::span<const uint8_t> s = *in;
    if (s.size() < 2 || s[0] != tag)
        return false;
    // For example, 0x82 0x01 0x00 gives count 2, length 256 and a header of 4 bytes.
    size_t len = s[1];
    size_t header = 2;
    if (len & 0x80) {
        const size_t count = len & 0x7F;
        // 0x80 is the indefinite form, which DER forbids; four length
        // bytes are far beyond anything an SM2 structure needs.
        if (count == 0 || count > 4 || s.size() < 2 + count)
            return false;
        if (s[2] == 0)
            return false;  // leading zero: not minimal
        len = 0;
        for (size_t i = 0; i < count; ++i)
            len = (len << 8) | s[2 + i];
        // For example, 0x81 0x7F is refused; 127 must be the single length byte 0x7F.
        if (len < 0x80)
            return false;  // short form was required
        header += count;
    }
    // s.size() is at least header here, so the subtraction cannot wrap.
    if (s.size() - header < len)
        return false;
    *value = s.subspan(header, len);
    *in = s.subspan(header + len);
    return true;
}

bool der_read_whole_tlv(std::span<const uint8_t> *in, uint8_t tag, std::span<const uint8_t> *tlv) {
    const std::span<const uint8_t> start = *in;
    std::span<const uint8_t> value;
    if (!der_read_tlv(in, tag, &value))
        return false;
    *tlv = start.first(start.size() - in->size());
    return true;
}

bool der_read_optional_tlv(std::span<const uint8_t> *in, uint8_t tag, std::span<const uint8_t> *value, bool *present) {
    *present = false;
    *value = {};
    // An absent item is not an error: the result is true, *present is false, and in is unchanged.
    if (in->empty() || (*in)[0] != tag)
        return true;
    *present = true;
    return der_read_tlv(in, tag, value);
}

bool der_read_small_uint(std::span<const uint8_t> *in, uint32_t max, uint32_t *out) {
    std::span<const uint8_t> v;
    // Five value bytes allow a uint32 plus a sign zero, as in 0x00 0xFF 0xFF 0xFF 0xFF; larger
    // values are caught by max.
    if (!der_read_tlv(in, der_tag_integer, &v) || v.empty() || v.size() > 5)
        return false;
    if (v[0] & 0x80)
        return false;  // negative
    // For example, 0x00 0x7F is refused because 0x7F suffices, while 128 must be 0x00 0x80.
    if (v.size() > 1 && v[0] == 0 && !(v[1] & 0x80))
        return false;  // padded needlessly
    uint64_t value = 0;
    for (uint8_t b : v)
        value = (value << 8) | b;
    if (value > max)
        return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

bool der_read_oid_equal(std::span<const uint8_t> *in, std::span<const uint8_t> oid) {
    std::span<const uint8_t> v;
    return der_read_tlv(in, der_tag_oid, &v) && v.size() == oid.size() && std::equal(v.begin(), v.end(), oid.begin());
}

bool der_read_uint256(std::span<const uint8_t> *in, uint8_t out[32]) {
    std::span<const uint8_t> v;
    if (!der_read_tlv(in, der_tag_integer, &v) || v.empty())
        return false;
    if (v[0] & 0x80)
        return false;  // negative
    if (v.size() > 1 && v[0] == 0 && !(v[1] & 0x80))
        return false;  // padded needlessly
    // The sign zero is dropped, so a 33-byte value starting with 0x00 still fits; the result is
    // right-aligned with zeros on the left.
    if (v[0] == 0 && v.size() > 1)
        v = v.subspan(1);
    if (v.size() > 32)
        return false;
    std::memset(out, 0, 32 - v.size());
    std::memcpy(out + 32 - v.size(), v.data(), v.size());
    return true;
}

void der_write_length(size_t len, std::vector<uint8_t> *out) {
    if (len < 0x80) {
        out->push_back(static_cast<uint8_t>(len));
        return;
    }
    uint8_t bytes[sizeof(size_t)];
    size_t count = 0;
    // Minimal big-endian length bytes: 300 gives 0x82 0x01 0x2C.
    for (size_t rest = len; rest != 0; rest >>= 8)
        bytes[count++] = static_cast<uint8_t>(rest);
    out->push_back(static_cast<uint8_t>(0x80 | count));
    while (count > 0)
        out->push_back(bytes[--count]);
}

void der_write_tlv(uint8_t tag, const uint8_t *value, size_t len, std::vector<uint8_t> *out) {
    out->push_back(tag);
    der_write_length(len, out);
    if (len != 0)
        out->insert(out->end(), value, value + len);
}

void der_write_small_uint(uint32_t value, std::vector<uint8_t> *out) {
    uint8_t bytes[5];
    size_t count = 0;
    for (uint32_t rest = value; rest != 0; rest >>= 8)
        bytes[count++] = static_cast<uint8_t>(rest);
    // For example, 0 becomes 0x02 0x01 0x00, and 128 becomes 0x02 0x02 0x00 0x80.
    if (count == 0 || (bytes[count - 1] & 0x80))
        bytes[count++] = 0;  // zero, or a high bit that would read as negative
    uint8_t value_bytes[5];
    for (size_t i = 0; i < count; ++i)
        value_bytes[i] = bytes[count - 1 - i];
    der_write_tlv(der_tag_integer, value_bytes, count, out);
}

void der_write_oid(std::span<const uint8_t> oid, std::vector<uint8_t> *out) {
    der_write_tlv(der_tag_oid, oid.data(), oid.size(), out);
}

void der_write_uint256(const uint8_t value[32], std::vector<uint8_t> *out) {
    // Leading zero bytes are skipped; an all-zero value leaves len at 0.
    const uint8_t *first = std::find_if(value, value + 32, [](uint8_t b) { return b != 0; });
    size_t len = static_cast<size_t>(value + 32 - first);
    // Zero is written as 0x02 0x01 0x00, and a high first bit gets a 0x00 prefix so the value does
    // not read as negative.
    const bool pad = len == 0 || (*first & 0x80);  // zero is one 0x00 byte
    out->push_back(der_tag_integer);
    der_write_length(len + (pad ? 1 : 0), out);
    if (pad)
        out->push_back(0);
    out->insert(out->end(), first, value + 32);
}

void der_write_octet_string(const uint8_t *data, size_t len, std::vector<uint8_t> *out) {
    der_write_tlv(der_tag_octet_string, data, len, out);
}

void der_write_sequence(const std::vector<uint8_t> &body, std::vector<uint8_t> *out) {
    der_write_tlv(der_tag_sequence, body.data(), body.size(), out);
}

}  // namespace gmcrypto::detail
