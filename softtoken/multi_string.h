// SKF name lists: each name NUL-terminated, an empty name last; an empty
// list has size 0.
#pragma once

#include <string>
#include <vector>

namespace softtoken {

inline std::string joinMultiString(const std::vector<std::string> &names) {
    std::string out;
    if (names.empty())
        return out;
    for (const auto &n : names) {
        out += n;
        out.push_back('\0');
    }
    out.push_back('\0');
    return out;
}

}  // namespace softtoken
