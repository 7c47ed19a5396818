#include "crypto/pem.h"

#include "crypto/base64.h"

#include <string>

namespace {

// Position just past the end of the line that starts at `pos`, provided
// only blanks remain on it; npos otherwise.
size_t skip_line_end(std::string_view text, size_t pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    if (pos == text.size())
        return pos;
    if (text[pos] == '\r')
        ++pos;
    if (pos < text.size() && text[pos] == '\n')
        return pos + 1;
    return std::string_view::npos;
}

}  // namespace

int pem_read(std::string_view text, const char *name, std::vector<uint8_t> *der) {
    if (name == nullptr || *name == '\0' || der == nullptr)
        return -1;
    const std::string begin = std::string("-----BEGIN ") + name + "-----";
    const std::string end = std::string("-----END ") + name + "-----";

    size_t at = 0;
    size_t body_start = std::string_view::npos;
    while (body_start == std::string_view::npos) {
        at = text.find(begin, at);
        if (at == std::string_view::npos)
            return -1;
        // The marker must stand on a line of its own.
        const bool at_line_start = at == 0 || text[at - 1] == '\n';
        if (at_line_start)
            body_start = skip_line_end(text, at + begin.size());
        at += begin.size();
    }
    const size_t body_end = text.find(end, body_start);
    if (body_end == std::string_view::npos)
        return -1;
    if (body_end != 0 && text[body_end - 1] != '\n')
        return -1;
    if (skip_line_end(text, body_end + end.size()) == std::string_view::npos)
        return -1;

    // The decoder would take a '-' as the end of the data; inside a block
    // it only means a damaged body.
    const std::string_view body = text.substr(body_start, body_end - body_start);
    if (body.find('-') != std::string_view::npos)
        return -1;
    std::vector<uint8_t> decoded;
    if (base64_decode(std::string(body), &decoded) != 1) {
        return -1;
    }
    *der = std::move(decoded);
    return 1;
}

std::string pem_write(const char *name, const uint8_t *der, size_t derlen) {
    if (name == nullptr)
        return {};
    std::string body = base64_encode(der, derlen);
    std::string out;
    out.reserve(body.size() + body.size() / 64 + 64);
    out.append("-----BEGIN ").append(name).append("-----\n");
    for (size_t pos = 0; pos < body.size(); pos += 64) {
        out.append(body, pos, 64).push_back('\n');
    }
    out.append("-----END ").append(name).append("-----\n");
    return out;
}
