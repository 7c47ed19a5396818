// Little-endian writer and bounds-checked reader for the state file.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace softtoken {

class ByteWriter {
public:
    void u8(uint8_t v) { out_.push_back(v); }
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void u64(uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void raw(const uint8_t *p, size_t n) { out_.insert(out_.end(), p, p + n); }
    void bytes(const std::vector<uint8_t> &v)
    {
        u32(static_cast<uint32_t>(v.size()));
        raw(v.data(), v.size());
    }
    void str(const std::string &s)
    {
        u32(static_cast<uint32_t>(s.size()));
        raw(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    }
    std::vector<uint8_t> &buffer() { return out_; }

private:
    std::vector<uint8_t> out_;
};

// Every read fails (returns false) once the input is exhausted.
class ByteReader {
public:
    ByteReader(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    bool u8(uint8_t *v)
    {
        if (n_ < 1)
            return false;
        *v = *p_++;
        --n_;
        return true;
    }
    bool u32(uint32_t *v)
    {
        if (n_ < 4)
            return false;
        *v = 0;
        for (int i = 0; i < 4; ++i)
            *v |= static_cast<uint32_t>(p_[i]) << (8 * i);
        p_ += 4;
        n_ -= 4;
        return true;
    }
    bool u64(uint64_t *v)
    {
        if (n_ < 8)
            return false;
        *v = 0;
        for (int i = 0; i < 8; ++i)
            *v |= static_cast<uint64_t>(p_[i]) << (8 * i);
        p_ += 8;
        n_ -= 8;
        return true;
    }
    bool raw(uint8_t *out, size_t n)
    {
        if (n_ < n)
            return false;
        std::memcpy(out, p_, n);
        p_ += n;
        n_ -= n;
        return true;
    }
    bool bytes(std::vector<uint8_t> *v, size_t max)
    {
        uint32_t len = 0;
        if (!u32(&len) || len > max || n_ < len)
            return false;
        v->assign(p_, p_ + len);
        p_ += len;
        n_ -= len;
        return true;
    }
    bool str(std::string *s, size_t max)
    {
        uint32_t len = 0;
        if (!u32(&len) || len > max || n_ < len)
            return false;
        s->assign(reinterpret_cast<const char *>(p_), len);
        p_ += len;
        n_ -= len;
        return true;
    }
    size_t remaining() const { return n_; }

private:
    const uint8_t *p_;
    size_t n_;
};

}  // namespace softtoken
