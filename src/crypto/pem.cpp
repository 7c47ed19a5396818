#include "crypto/pem.h"

#include "crypto/base64.h"

#include <openssl/crypto.h>

#include <cstring>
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

int pem_read_next(std::string_view text, const char *name, size_t *pos, std::vector<uint8_t> *der) {
    if (name == nullptr || *name == '\0' || pos == nullptr || der == nullptr || *pos > text.size())
        return -1;
    // Text read back as a C string ends at its terminator: the token's file
    // reader turns a file's last byte (the final newline) into one.
    text = text.substr(0, text.find('\0'));
    if (*pos > text.size())
        return 0;
    const std::string begin = std::string("-----BEGIN ") + name + "-----";
    const std::string end = std::string("-----END ") + name + "-----";

    size_t at = *pos;
    size_t body_start = std::string_view::npos;
    while (body_start == std::string_view::npos) {
        at = text.find(begin, at);
        if (at == std::string_view::npos)
            return 0;
        // The marker must stand on a line of its own.
        const bool at_line_start = at == 0 || text[at - 1] == '\n';
        if (at_line_start) {
            body_start = skip_line_end(text, at + begin.size());
            if (body_start == std::string_view::npos)
                return -1;
        }
        at += begin.size();
    }
    const size_t body_end = text.find(end, body_start);
    if (body_end == std::string_view::npos)
        return -1;
    if (body_end != 0 && text[body_end - 1] != '\n')
        return -1;
    const size_t after = skip_line_end(text, body_end + end.size());
    if (after == std::string_view::npos)
        return -1;

    // The decoder would take a '-' as the end of the data; inside a block
    // it only means a damaged body.
    const std::string_view body_text = text.substr(body_start, body_end - body_start);
    if (body_text.find('-') != std::string_view::npos)
        return -1;
    // The body may be an unencrypted private key: the copy is wiped.
    std::string body(body_text);
    std::vector<uint8_t> decoded;
    const int ret = base64_decode(body, &decoded);
    OPENSSL_cleanse(body.data(), body.size());
    if (ret != 1)
        return -1;
    *der = std::move(decoded);
    *pos = after;
    return 1;
}

int pem_read(std::string_view text, const char *name, std::vector<uint8_t> *der) {
    size_t pos = 0;
    return pem_read_next(text, name, &pos, der) == 1 ? 1 : -1;
}

int pem_read_stream(FILE *fp, std::string *text) {
    if (fp == nullptr || text == nullptr)
        return -1;
    std::string out;
    char buf[4096];
    for (;;) {
        const size_t n = std::fread(buf, 1, sizeof buf, fp);
        if (out.size() + n > PEM_MAX_TEXT_SIZE)
            return -1;
        out.append(buf, n);
        if (n < sizeof buf)
            break;
    }
    if (std::ferror(fp))
        return -1;
    *text = std::move(out);
    return 1;
}

std::string pem_write(const char *name, const uint8_t *der, size_t derlen) {
    if (name == nullptr)
        return {};
    std::string body = base64_encode(der, derlen);
    std::string out;
    // Sized once: the text may encode a private key, and growing would
    // leave copies of it behind.
    out.reserve(body.size() + body.size() / 64 + 2 * std::strlen(name) + 40);
    out.append("-----BEGIN ").append(name).append("-----\n");
    for (size_t pos = 0; pos < body.size(); pos += 64) {
        out.append(body, pos, 64).push_back('\n');
    }
    out.append("-----END ").append(name).append("-----\n");
    OPENSSL_cleanse(body.data(), body.size());
    return out;
}
