#include "crypto/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>

namespace gmcrypto::detail {

void EncodeCtxFree::operator()(void *ctx) const noexcept { EVP_ENCODE_CTX_free(static_cast<EVP_ENCODE_CTX *>(ctx)); }

}  // namespace gmcrypto::detail

namespace {

EVP_ENCODE_CTX *encode_ctx(const BASE64_CTX *ctx) {
    return ctx == nullptr ? nullptr : static_cast<EVP_ENCODE_CTX *>(ctx->ctx.get());
}

int start(BASE64_CTX *ctx, void (*init)(EVP_ENCODE_CTX *)) {
    if (ctx == nullptr)
        return -1;
    if (!ctx->ctx) {
        ctx->ctx.reset(EVP_ENCODE_CTX_new());
        if (!ctx->ctx)
            return -1;
    }
    init(encode_ctx(ctx));
    ctx->pending_len = 0;
    ctx->padding_seen = false;
    return 1;
}

bool is_base64_digit(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool is_line_space(uint8_t c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; }

// The alphabet, padding and line whitespace (carriage returns included).
bool is_base64_text(uint8_t c) { return is_base64_digit(c) || c == '=' || is_line_space(c); }

// Ends the data of one decoder call, as in GmSSL: the first character of a
// "-----END ...-----" line (or of a BEGIN line given to the decoder).
constexpr uint8_t kEndOfData = '-';

}  // namespace

int base64_encode_init(BASE64_CTX *ctx) { return start(ctx, EVP_EncodeInit); }

int base64_encode_update(BASE64_CTX *ctx, const uint8_t *in, int inlen, uint8_t *out, int *outlen) {
    EVP_ENCODE_CTX *c = encode_ctx(ctx);
    if (c == nullptr || outlen == nullptr || inlen < 0)
        return -1;
    *outlen = 0;
    if (inlen == 0)
        return 1;
    if (in == nullptr || out == nullptr)
        return -1;
    return EVP_EncodeUpdate(c, out, outlen, in, inlen) == 1 ? 1 : -1;
}

int base64_encode_finish(BASE64_CTX *ctx, uint8_t *out, int *outlen) {
    EVP_ENCODE_CTX *c = encode_ctx(ctx);
    if (c == nullptr || out == nullptr || outlen == nullptr)
        return -1;
    EVP_EncodeFinal(c, out, outlen);
    return 1;
}

int base64_decode_init(BASE64_CTX *ctx) { return start(ctx, EVP_DecodeInit); }

int base64_decode_update(BASE64_CTX *ctx, const uint8_t *in, int inlen, uint8_t *out, int *outlen) {
    EVP_ENCODE_CTX *c = encode_ctx(ctx);
    if (c == nullptr || outlen == nullptr || inlen < 0)
        return -1;
    *outlen = 0;
    if (inlen == 0)
        return 1;
    if (in == nullptr || out == nullptr)
        return -1;

    // Check everything first, so that bad input produces no output. A '-'
    // ends this call's data: what follows it in this call is not looked
    // at. The next call starts afresh, so a marker line handed over whole
    // (with its carriage return, say) does not swallow the lines after it.
    bool padded = ctx->padding_seen;
    int group = ctx->pending_len;  // characters of the current group of four
    int datalen = inlen;
    for (int i = 0; i < inlen; ++i) {
        if (in[i] == kEndOfData) {
            datalen = i;
            break;
        }
        if (!is_base64_text(in[i]))
            return -1;
        if (in[i] == '=')
            padded = true;
        if (padded && is_base64_digit(in[i]))
            return -1;  // data after padding
        if (!is_line_space(in[i]))
            group = (group + 1) % 4;
    }
    if (datalen < inlen && group != 0)
        return -1;  // the data ends inside a group

    // OpenSSL gets whole groups of four only. It would otherwise hold back
    // up to 63 characters between calls, and its output for a short input
    // could exceed what the caller sized for that input.
    uint8_t chunk[1024];
    size_t n = 0;
    for (int i = 0; i < ctx->pending_len; ++i)
        chunk[n++] = ctx->pending[i];
    int total = 0;
    auto feed = [&](size_t len) {
        if (len == 0)
            return true;
        int produced = 0;
        if (EVP_DecodeUpdate(c, out + total, &produced, chunk, static_cast<int>(len)) < 0) {
            return false;
        }
        total += produced;
        return true;
    };
    for (int i = 0; i < datalen; ++i) {
        if (is_line_space(in[i]))
            continue;
        chunk[n++] = in[i];
        if (n == sizeof chunk) {
            if (!feed(n))
                return -1;
            n = 0;
        }
    }
    const size_t keep = n % 4;
    if (!feed(n - keep))
        return -1;
    std::copy(chunk + n - keep, chunk + n, ctx->pending);
    ctx->pending_len = static_cast<int>(keep);
    ctx->padding_seen = padded;
    *outlen = total;
    return 1;
}

int base64_decode_finish(BASE64_CTX *ctx, uint8_t *out, int *outlen) {
    EVP_ENCODE_CTX *c = encode_ctx(ctx);
    if (c == nullptr || out == nullptr || outlen == nullptr)
        return -1;
    *outlen = 0;
    if (ctx->pending_len != 0)
        return -1;  // incomplete final group
    return EVP_DecodeFinal(c, out, outlen) == 1 ? 1 : -1;
}

std::string base64_encode(const uint8_t *in, size_t inlen) {
    std::string text;
    if (in == nullptr || inlen == 0)
        return text;
    // Whole groups of three bytes per call, each call well inside int range.
    constexpr size_t max_piece = size_t{INT_MAX} / 4 / 3 * 3;
    text.reserve((inlen + 2) / 3 * 4 + 1);
    while (inlen > 0) {
        const size_t piece = std::min(inlen, max_piece);
        const size_t at = text.size();
        text.resize(at + (piece + 2) / 3 * 4 + 1);  // + the NUL OpenSSL writes
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data() + at), in, static_cast<int>(piece));
        text.resize(at + static_cast<size_t>(n));
        in += piece;
        inlen -= piece;
    }
    return text;
}

int base64_decode(const std::string &in, std::vector<uint8_t> *out) {
    if (out == nullptr)
        return -1;
    out->clear();
    // The streaming interface counts in int; longer text is refused.
    if (in.size() > size_t{INT_MAX})
        return -1;
    BASE64_CTX ctx;
    if (base64_decode_init(&ctx) != 1)
        return -1;
    std::vector<uint8_t> result(in.size() / 4 * 3 + 3);
    int head = 0;
    int tail = 0;
    if (base64_decode_update(&ctx, reinterpret_cast<const uint8_t *>(in.data()), static_cast<int>(in.size()),
                             result.data(), &head) != 1 ||
        base64_decode_finish(&ctx, result.data() + head, &tail) != 1) {
        return -1;
    }
    result.resize(static_cast<size_t>(head) + static_cast<size_t>(tail));
    *out = std::move(result);
    return 1;
}
