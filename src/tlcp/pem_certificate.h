// A PEM certificate (one "CERTIFICATE" block) to DER, for certificates of
// at most kPemCertificateMaxBase64 Base64 characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr size_t kPemCertificateMaxBase64 = 1024;

// Accepts text that begins with "-----BEGIN CERTIFICATE-----\n", then
// Base64 lines of 64 characters ended by a newline and one shorter last
// line, then "-----END CERTIFICATE-----" and one final character. *der
// receives the decoded bytes. 0 success; -1 failure: a header or footer
// that does not match prints "不是证书pem格式" on standard output; a body
// of more than kPemCertificateMaxBase64 characters, or one that is not
// Base64, prints the TLCP failure line. *der is untouched on failure.
int pemCertificateToDer(std::vector<uint8_t> *der, const char *pem, size_t pemlen);
