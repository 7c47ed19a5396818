// The output buffer of a block-cipher update or final call: zeroed bytes
// that the token writes into. Buffers up to kReusedOutputLimit bytes are one
// allocation per thread, kept all zero between calls, so a call pays no
// fresh pages and no zero fill of its own; larger ones are allocated per
// call. Every byte offered is wiped when the buffer goes out of scope,
// after a failed call too: the token may have written plaintext anywhere
// in it before it failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Room for the update output of a 1 MiB chunk (twice the chunk).
inline constexpr std::size_t kReusedOutputLimit = 2 * 1024 * 1024 + 16;

class CipherOutputBuffer {
public:
    CipherOutputBuffer() = default;
    CipherOutputBuffer(const CipherOutputBuffer &) = delete;
    CipherOutputBuffer &operator=(const CipherOutputBuffer &) = delete;
    ~CipherOutputBuffer();

    // `size` zeroed bytes (never a null buffer, even for 0); false when
    // they cannot be had. Once per buffer.
    bool allocate(std::size_t size);
    uint8_t *data() const { return bytes_; }
    std::size_t size() const { return size_; }

    // This thread's reused allocation (for checks that it is left zero).
    static std::span<const uint8_t> reusedStorage();

private:
    uint8_t *bytes_ = nullptr;
    std::size_t size_ = 0;
    bool reused_ = false;
};
