#include "tlcp/pem_certificate.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "crypto/base64.h"
#include "tlcp/tlcp_error.h"

namespace {

constexpr std::string_view kHeader = "-----BEGIN CERTIFICATE-----\n";
constexpr std::string_view kFooter = "-----END CERTIFICATE-----";
constexpr size_t kLineLength = 64;

// Gathers the Base64 characters of the body's lines into work: every line
// ends in a newline, every line but the last holds 64 characters, the last
// 1 to 64. False for any other shape or for more characters than work holds.
bool gatherBase64(std::string_view body, std::array<char, kPemCertificateMaxBase64> *work, size_t *count) {
    *count = 0;
    bool lastLineSeen = false;
    while (!body.empty()) {
        const size_t end = body.find('\n');
        if (end == std::string_view::npos || end == 0 || end > kLineLength || lastLineSeen)
            return false;
        lastLineSeen = end < kLineLength;
        if (end > work->size() - *count)
            return false;
        body.substr(0, end).copy(work->data() + *count, end);
        *count += end;
        body.remove_prefix(end + 1);
    }
    return *count > 0;
}

}  // namespace

int pemCertificateToDer(std::vector<uint8_t> *der, const char *pem, size_t pemlen) {
    if (der == nullptr || pem == nullptr) {
        TLCP_ERROR();
        return -1;
    }
    const std::string_view text(pem, pemlen);
    // The footer is followed by exactly one character.
    if (text.size() < kHeader.size() + kFooter.size() + 1 || !text.starts_with(kHeader) ||
        text.substr(text.size() - kFooter.size() - 1, kFooter.size()) != kFooter) {
        std::printf("不是证书pem格式");
        std::fflush(stdout);
        return -1;
    }
    const std::string_view body = text.substr(kHeader.size(), text.size() - kHeader.size() - kFooter.size() - 1);

    std::array<char, kPemCertificateMaxBase64> work{};
    size_t count = 0;
    if (!gatherBase64(body, &work, &count)) {
        TLCP_ERROR();
        return -1;
    }
    std::vector<uint8_t> decoded;
    if (base64_decode(std::string(work.data(), count), &decoded) != 1 || decoded.empty()) {
        TLCP_ERROR();
        return -1;
    }
    *der = std::move(decoded);
    return 0;
}
