// A PIN as the tool holds it: a zero-filled 256-byte buffer, so at most 255
// characters and the terminator, wiped when it goes away.
#pragma once

#include <cstddef>
#include <cstring>

class PinText {
public:
    static constexpr std::size_t kCapacity = 256;
    static constexpr std::size_t kMaxLength = kCapacity - 1;

    PinText() = default;
    ~PinText() { explicit_bzero(text_, sizeof text_); }
    PinText(const PinText &) = delete;
    PinText &operator=(const PinText &) = delete;

    // Copies `text` in; false, leaving the buffer empty, when it is null or
    // longer than kMaxLength characters.
    bool assign(const char *text) {
        explicit_bzero(text_, sizeof text_);
        if (text == nullptr)
            return false;
        const std::size_t length = strnlen(text, kCapacity);
        if (length > kMaxLength)
            return false;
        std::memcpy(text_, text, length);
        return true;
    }

    const char *c_str() const { return text_; }

private:
    char text_[kCapacity] = {};
};
