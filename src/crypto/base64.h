// Base64 (RFC 4648) with GmSSL's streaming interface, over OpenSSL.
// Encoded output is broken into 64-character lines, each ending in '\n'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gmcrypto::detail {
struct EncodeCtxFree {
    void operator()(void *ctx) const noexcept;
};
}  // namespace gmcrypto::detail

struct BASE64_CTX {
    std::unique_ptr<void, gmcrypto::detail::EncodeCtxFree> ctx;
    // Decoding state kept here rather than in OpenSSL: characters of an
    // incomplete group, and whether padding has ended the data.
    uint8_t pending[3] = {};
    int pending_len = 0;
    bool padding_seen = false;
};

// Encoding writes at most (inlen + 2) / 3 * 4 + inlen / 48 + 66 bytes per
// call; decoding at most inlen * 3 / 4 + 3. Return 1, or -1 on bad input.
// The decoder skips line whitespace (LF, CR, space, tab); a '-' ends the
// data of that call (the rest of its input is ignored, and the data must
// not stop inside a group of four), so PEM marker lines can be fed to it.
int base64_encode_init(BASE64_CTX *ctx);
int base64_encode_update(BASE64_CTX *ctx, const uint8_t *in, int inlen, uint8_t *out, int *outlen);
int base64_encode_finish(BASE64_CTX *ctx, uint8_t *out, int *outlen);
int base64_decode_init(BASE64_CTX *ctx);
int base64_decode_update(BASE64_CTX *ctx, const uint8_t *in, int inlen, uint8_t *out, int *outlen);
int base64_decode_finish(BASE64_CTX *ctx, uint8_t *out, int *outlen);

std::string base64_encode(const uint8_t *in, size_t inlen);  // one line, no newlines
int base64_decode(const std::string &in, std::vector<uint8_t> *out);
