// Helpers shared by the known-answer and conformance tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "skf/skf_wrapper.h"

// True when the token's answer has exactly the stored answer's length and
// bytes. A shorter answer is no match: an empty result must never pass.
bool matchesKnownAnswer(std::span<const uint8_t> answer, std::span<const uint8_t> expected);

// Prints a test's message as one line on standard output.
inline void printLine(const char *message) { std::printf("%s\n", message); }
// Prints a message with no line end: the next output continues the line.
inline void printWithoutLineEnd(const char *message) { std::printf("%s", message); }

// A key or hash handle from the token, closed when it goes out of scope.
// A failed close prints closeFailureMessage as a line, when one is given.
class TokenHandle {
public:
    explicit TokenHandle(const char *closeFailureMessage) : closeFailureMessage_(closeFailureMessage) {}
    ~TokenHandle();
    TokenHandle(const TokenHandle &) = delete;
    TokenHandle &operator=(const TokenHandle &) = delete;

    HANDLE *out() { return &handle_; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_ = nullptr;
    const char *closeFailureMessage_;
};
