// Text that may hold a secret (a PIN, a generated code): wiped when freed.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

struct SecretTextDelete {
    std::size_t size = 0;
    void operator()(char *text) const noexcept {
        explicit_bzero(text, size);
        delete[] text;
    }
};

// Empty (null) when the text could not be had.
using SecretText = std::unique_ptr<char[], SecretTextDelete>;

// A zeroed buffer of `size` bytes, or null when it cannot be allocated.
inline SecretText makeSecretText(std::size_t size) {
    char *text = new (std::nothrow) char[size]();
    return SecretText(text, SecretTextDelete{text == nullptr ? 0 : size});
}
