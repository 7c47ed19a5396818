// Internal: bounded big-endian readers and writers of TLS wire fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace gmtls::detail {

// Reads from a fixed span; every read checks what is left first, and a
// failed read leaves the reader where it was.
class WireReader {
public:
    WireReader(const uint8_t *data, size_t len) : p_(data), left_(data == nullptr ? 0 : len) {}

    size_t left() const { return left_; }
    const uint8_t *pos() const { return p_; }

    bool u8(size_t *v) { return uint(1, v); }
    bool u16(size_t *v) { return uint(2, v); }
    bool u24(size_t *v) { return uint(3, v); }
    bool bytes(size_t n, const uint8_t **out) {
        if (n > left_)
            return false;
        *out = p_;
        p_ += n;
        left_ -= n;
        return true;
    }
    // A vector with a `width`-byte length in front.
    bool vec(size_t width, const uint8_t **out, size_t *outlen) {
        const uint8_t *save = p_;
        const size_t save_left = left_;
        size_t n = 0;
        if (!uint(width, &n) || !bytes(n, out)) {
            p_ = save;
            left_ = save_left;
            return false;
        }
        *outlen = n;
        return true;
    }

private:
    bool uint(size_t width, size_t *v) {
        if (width > left_)
            return false;
        size_t x = 0;
        for (size_t i = 0; i < width; ++i)
            x = (x << 8) | p_[i];
        *v = x;
        p_ += width;
        left_ -= width;
        return true;
    }

    const uint8_t *p_;
    size_t left_;
};

// Writes into a buffer of fixed capacity; once anything fails to fit, ok()
// stays false and nothing more is written.
class WireWriter {
public:
    WireWriter(uint8_t *buf, size_t cap) : buf_(buf), cap_(buf == nullptr ? 0 : cap) {}

    bool ok() const { return ok_; }
    size_t len() const { return len_; }

    void u8(size_t v) { uint(1, v); }
    void u16(size_t v) { uint(2, v); }
    void u24(size_t v) { uint(3, v); }
    void bytes(const uint8_t *data, size_t n) {
        if (n == 0)
            return;
        if (!room(n) || data == nullptr) {
            ok_ = false;
            return;
        }
        std::memmove(buf_ + len_, data, n);
        len_ += n;
    }
    // A vector with a `width`-byte length in front.
    void vec(size_t width, const uint8_t *data, size_t n) {
        uint(width, n);
        bytes(data, n);
    }

private:
    bool room(size_t n) const { return ok_ && n <= cap_ - len_; }
    void uint(size_t width, size_t v) {
        if (!room(width) || (width < sizeof(size_t) && (v >> (8 * width)) != 0)) {
            ok_ = false;
            return;
        }
        for (size_t i = 0; i < width; ++i)
            buf_[len_ + i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
        len_ += width;
    }

    uint8_t *buf_;
    size_t cap_;
    size_t len_ = 0;
    bool ok_ = true;
};

}  // namespace gmtls::detail
