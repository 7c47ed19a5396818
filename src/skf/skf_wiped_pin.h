// A PIN's characters in a string, wiped before the string lets them go, on
// every path out of the scope (an exception included).
#pragma once

#include <string.h>

#include <string>

namespace skf_internal {

inline void wipePinText(std::string &text) { explicit_bzero(text.data(), text.size()); }

class WipedPin {
public:
    WipedPin() = default;
    explicit WipedPin(std::string text) : text_(std::move(text)) {}
    WipedPin(const WipedPin &) = delete;
    WipedPin &operator=(const WipedPin &) = delete;
    ~WipedPin() { wipePinText(text_); }
    std::string &text() { return text_; }
    const std::string &text() const { return text_; }
    char *data() { return text_.data(); }

private:
    std::string text_;
};

}  // namespace skf_internal
