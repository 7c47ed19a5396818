// Little-endian writer and bounds-checked reader for the state file.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace softtoken {

// Appends encoded values to one growing vector, which buffer() hands to the caller to write out.
class ByteWriter {
public:
    void u8(uint8_t v) { out_.push_back(v); }
    void u32(uint32_t v) { little(v); }
    void u64(uint64_t v) { little(v); }
    void raw(const uint8_t *p, size_t n) { out_.insert(out_.end(), p, p + n); }
    void bytes(const std::vector<uint8_t> &v) {
        // A u32 length prefix goes before the bytes, so "ab" is written as 02 00 00 00 61 62.
        u32(static_cast<uint32_t>(v.size()));
        raw(v.data(), v.size());
    }
    void str(const std::string &s) {
        u32(static_cast<uint32_t>(s.size()));
        raw(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    }
    std::vector<uint8_t> &buffer() { return out_; }

private:
    template <class T>
    void little(T v) {
        // Lowest byte first: u32(0x01020304) appends 04 03 02 01.
        for (size_t i = 0; i < sizeof v; ++i)
            out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }

    std::vector<uint8_t> out_;
};

// Every read fails (returns false) once the input is exhausted.
class ByteReader {
public:
    // The reader does not own the bytes; p must stay valid for as long as the reader is used.
    ByteReader(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    bool u8(uint8_t *v) {
        if (n_ < 1)
            return false;
        *v = *p_++;
        --n_;
        return true;
    }
    bool u32(uint32_t *v) { return little(v); }
    bool u64(uint64_t *v) { return little(v); }
    bool raw(uint8_t *out, size_t n) {
        if (n_ < n)
            return false;
        std::memcpy(out, p_, n);
        p_ += n;
        n_ -= n;
        return true;
    }
    // max limits the stated length before anything is copied. A length over max fails even when
    // that many bytes remain.
    bool bytes(std::vector<uint8_t> *v, size_t max) {
        const uint8_t *data = nullptr;
        uint32_t len = 0;
        if (!counted(max, &data, &len))
            return false;
        v->assign(data, data + len);
        return true;
    }
    bool str(std::string *s, size_t max) {
        const uint8_t *data = nullptr;
        uint32_t len = 0;
        if (!counted(max, &data, &len))
            return false;
        s->assign(reinterpret_cast<const char *>(data), len);
        return true;
    }
    // Lets a caller check after parsing whether unread bytes are left over.
    size_t remaining() const { return n_; }

private:
    template <class T>
    bool little(T *v) {
        if (n_ < sizeof(T))
            return false;
        *v = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            *v |= static_cast<T>(p_[i]) << (8 * i);
        p_ += sizeof(T);
        n_ -= sizeof(T);
        return true;
    }
    // A run of at most max bytes after its u32 length.
    bool counted(size_t max, const uint8_t **data, uint32_t *len) {
        // The u32 length prefix is consumed even when a later check fails, so after a failure the
        // reader's position is not where the run began.
        if (!u32(len) || *len > max || n_ < *len)
            return false;
        *data = p_;
        p_ += *len;
        n_ -= *len;
        return true;
    }

    const uint8_t *p_;
    size_t n_;
};

}  // namespace softtoken
