/*
 * Compares token answers with stored ones, and closes a token handle at scope end, reporting a
 * failed close.
 */
#include "selftest/known_answer.h"

#include <algorithm>

bool matchesKnownAnswer(std::span<const uint8_t> answer, std::span<const uint8_t> expected) {
    // Sizes are compared first, so std::equal never reads beyond the end of expected.
    return answer.size() == expected.size() && std::equal(answer.begin(), answer.end(), expected.begin());
}

TokenHandle::~TokenHandle() {
    if (handle_ == nullptr) {
        return;
    }
    if (skfCloseHandle(handle_) != kSkfOk && closeFailureMessage_ != nullptr) {
        printLine(closeFailureMessage_);
    }
}
