// Base64: the streaming decoder over the input cut into pieces of random
// sizes gives what one-shot decoding of the whole gives (the same bytes,
// or a failure for both), and never writes beyond the room its interface
// promises per call. Whatever decodes encodes (streaming and one-shot
// alike) to text that decodes back to the same bytes.
//
// A '-' ends the data of the one call that sees it, and the next call
// starts afresh; so cuts are made only before the first '-', and the piece
// holding it runs to the end of the input.
//
// Input: one byte seeds the cuts; the rest is the text.
#include "fuzz_support.h"

#include <algorithm>
#include <random>
#include <string>

#include "crypto/base64.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Room promised for a decoder call on `inlen` bytes; a guard zone after it
// must stay untouched.
constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xA5;

size_t decodeRoom(size_t inlen) { return inlen * 3 / 4 + 3; }
size_t encodeRoom(size_t inlen) { return (inlen + 2) / 3 * 4 + inlen / 48 + 66; }

bool guardIntact(const Bytes &buffer, size_t from) {
    return std::all_of(buffer.begin() + static_cast<long>(from), buffer.end(),
                       [](uint8_t b) { return b == kGuardByte; });
}

// Streams `text` through the decoder in the given piece sizes. Returns 1
// with *out, or -1.
int streamDecode(const std::string &text, const std::vector<size_t> &pieces, Bytes *out) {
    BASE64_CTX ctx;
    FUZZ_CHECK(base64_decode_init(&ctx) == 1);
    out->clear();
    size_t at = 0;
    for (size_t piece : pieces) {
        Bytes buffer(decodeRoom(piece) + kGuard, kGuardByte);
        int outlen = -1;
        const int r = base64_decode_update(&ctx, reinterpret_cast<const uint8_t *>(text.data()) + at,
                                           static_cast<int>(piece), buffer.data(), &outlen);
        FUZZ_CHECK(guardIntact(buffer, decodeRoom(piece)));
        if (r != 1)
            return -1;
        FUZZ_CHECK(outlen >= 0 && static_cast<size_t>(outlen) <= decodeRoom(piece));
        out->insert(out->end(), buffer.begin(), buffer.begin() + outlen);
        at += piece;
    }
    Bytes buffer(decodeRoom(0) + kGuard, kGuardByte);
    int outlen = -1;
    const int r = base64_decode_finish(&ctx, buffer.data(), &outlen);
    FUZZ_CHECK(guardIntact(buffer, decodeRoom(0)));
    if (r != 1)
        return -1;
    FUZZ_CHECK(outlen >= 0 && static_cast<size_t>(outlen) <= decodeRoom(0));
    out->insert(out->end(), buffer.begin(), buffer.begin() + outlen);
    return 1;
}

// Random cuts of [0, cutEnd); the last piece runs from the last cut to
// `total`.
std::vector<size_t> randomPieces(std::minstd_rand &rng, size_t cutEnd, size_t total) {
    std::vector<size_t> pieces;
    size_t at = 0;
    while (at < cutEnd) {
        const size_t piece = std::min<size_t>(cutEnd - at, 1 + rng() % 70);
        pieces.push_back(piece);
        at += piece;
    }
    if (at < total || pieces.empty())
        pieces.push_back(total - at);
    return pieces;
}

std::string streamEncode(const Bytes &data, std::minstd_rand &rng) {
    BASE64_CTX ctx;
    FUZZ_CHECK(base64_encode_init(&ctx) == 1);
    std::string text;
    size_t at = 0;
    for (size_t piece : randomPieces(rng, data.size(), data.size())) {
        Bytes buffer(encodeRoom(piece) + kGuard, kGuardByte);
        int outlen = -1;
        FUZZ_CHECK(base64_encode_update(&ctx, data.data() + at, static_cast<int>(piece), buffer.data(), &outlen) == 1);
        FUZZ_CHECK(guardIntact(buffer, encodeRoom(piece)));
        FUZZ_CHECK(outlen >= 0 && static_cast<size_t>(outlen) <= encodeRoom(piece));
        text.append(buffer.begin(), buffer.begin() + outlen);
        at += piece;
    }
    Bytes buffer(encodeRoom(0) + kGuard, kGuardByte);
    int outlen = -1;
    FUZZ_CHECK(base64_encode_finish(&ctx, buffer.data(), &outlen) == 1);
    FUZZ_CHECK(guardIntact(buffer, encodeRoom(0)));
    text.append(buffer.begin(), buffer.begin() + outlen);
    return text;
}

// 64-character lines, the last one possibly shorter, each ending in '\n'.
bool wellBrokenLines(const std::string &text) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos || end == at || end - at > 64)
            return false;
        if (end - at < 64 && end + 1 != text.size())
            return false;
        at = end + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::InputReader in(data, size);
    std::minstd_rand rng(in.byte() + 1u);
    const std::string text(reinterpret_cast<const char *>(in.rest().data()), in.rest().size());

    Bytes whole;
    const int oneShot = base64_decode(text, &whole);
    FUZZ_CHECK(oneShot == 1 || oneShot == -1);

    const size_t dash = std::min(text.find('-'), text.size());
    for (int round = 0; round < 3; ++round) {
        Bytes streamed;
        const int r = streamDecode(text, randomPieces(rng, dash, text.size()), &streamed);
        FUZZ_CHECK(r == oneShot);
        if (r == 1)
            FUZZ_CHECK(streamed == whole);
    }
    if (oneShot != 1)
        return 0;

    // Encoding what was decoded.
    const std::string line = base64_encode(whole.data(), whole.size());
    std::string lines = streamEncode(whole, rng);
    FUZZ_CHECK(wellBrokenLines(lines));
    lines.erase(std::remove(lines.begin(), lines.end(), '\n'), lines.end());
    FUZZ_CHECK(lines == line);
    Bytes back;
    FUZZ_CHECK(base64_decode(line, &back) == 1 && back == whole);
    return 0;
}
