// What the replace crash test writes: the content of change n, and which
// change a content is.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "skf/skf_result.h"

// Certificate-like text of 1,500 to 2,600 bytes, printable throughout (so a
// file of zeros is never taken for one), starting "n=<20 digits>\n".
inline SkfBytes replaceCrashContent(unsigned long long n) {
    char header[32];
    const int length = std::snprintf(header, sizeof header, "n=%020llu\n", n);
    SkfBytes content(header, header + length);
    const std::size_t size = 1500 + (n * 7919) % 1100;
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = content.size(); i < size; ++i)
        content.push_back(i % 65 == 64 ? '\n' : static_cast<uint8_t>(kLetters[(n + i * 31) % 64]));
    return content;
}

// The n whose content this is exactly; nullopt for anything else.
inline std::optional<unsigned long long> replaceCrashStamp(const SkfBytes &content) {
    unsigned long long n = 0;
    const std::string text(content.begin(), content.end());
    if (std::sscanf(text.c_str(), "n=%20llu\n", &n) != 1 || replaceCrashContent(n) != content)
        return std::nullopt;
    return n;
}
