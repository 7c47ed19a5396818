// Certificate PEM text to DER and back.
#include <cstdio>
#include <cstring>
#include <new>

#include "crypto/base64.h"
#include "skf/skf_pem.h"

namespace {

constexpr std::size_t kLineBufferSize = 80;
// Room for a line: its characters and newline, and the terminator after.
constexpr std::size_t kMaxLineBytes = kLineBufferSize - 1;

// The most a Base64 decoder call may write for `inputLength` bytes.
std::size_t decodeRoom(std::size_t inputLength) { return inputLength * 3 / 4 + 3; }

}  // namespace

int pem2der(char *pem, int length, SkfBytes *der) {
    if (der == nullptr || pem == nullptr || length <= 0)
        return kSkfFailure;

    char beginLine[kLineBufferSize];
    char endLine[kLineBufferSize];
    // Both marker lines end in their newline, so a line matches only when it is the whole marker
    // and nothing more. "-----BEGIN CERTIFICATE-----\n" is 28 bytes, well inside the 80-byte
    // buffers.
    std::snprintf(beginLine, sizeof(beginLine), "-----BEGIN %s-----\n", "CERTIFICATE");
    std::snprintf(endLine, sizeof(endLine), "-----END %s-----\n", "CERTIFICATE");
    const std::size_t beginLength = std::strlen(beginLine);
    const std::size_t endLength = std::strlen(endLine);

    BASE64_CTX ctx;
    base64_decode_init(&ctx);

    const std::size_t textLength = static_cast<std::size_t>(length);
    SkfBytes buffer;
    try {
        // The first guess is three quarters of the text plus one: 1000 bytes of text give 751.
        // Each line grows the buffer further if the decoder needs more room.
        buffer.assign(textLength * 3 / 4 + 1, 0);
    } catch (const std::bad_alloc &) {
        std::printf("pem malloc failed!");
        return kSkfFailure;
    }
    std::size_t position = 0;
    // Hands out what was decoded so far (on success and failure alike).
    auto handOut = [&] {
        buffer.resize(position);
        *der = std::move(buffer);
    };

    // Every byte of the input then belongs to a newline-terminated line.
    pem[textLength - 1] = '\n';

    char line[kLineBufferSize] = {};
    std::size_t lineLength = 0;
    for (std::size_t i = 0; i < textLength; ++i) {
        // Checked before a byte is stored: 78 characters and their newline (79 bytes) still fit,
        // with line[79] kept as the zero terminator. A 79th character before the newline fails
        // here when the 80th byte comes.
        if (lineLength >= kMaxLineBytes) {
            // The line would not fit the buffer with its terminator.
            handOut();
            return kSkfFailure;
        }
        line[lineLength++] = pem[i];
        if (pem[i] != '\n')
            continue;

        // The length check comes first, so a marker line with an extra '\r' differs in length and
        // goes to the decoder like any other line.
        const bool isMarker = (lineLength == beginLength && std::memcmp(line, beginLine, beginLength) == 0) ||
                              (lineLength == endLength && std::memcmp(line, endLine, endLength) == 0);
        if (!isMarker) {
            // The newline is left out of what the decoder sees.
            const std::size_t inputLength = lineLength - 1;
            // The decoder gets decodeRoom bytes past what is already decoded. For example, a
            // 64-character line needs 64 * 3 / 4 + 3 = 51 bytes.
            if (buffer.size() < position + decodeRoom(inputLength)) {
                buffer.resize(position + decodeRoom(inputLength));
            }
            int written = 0;
            if (base64_decode_update(&ctx, reinterpret_cast<const uint8_t *>(line), static_cast<int>(inputLength),
                                     buffer.data() + position, &written) == -1) {
                std::printf("failed to base64 update the certificate");
                handOut();
                return kSkfFailure;
            }
            position += static_cast<std::size_t>(written);
        }
        // The line is zeroed so that the terminator after the next, shorter line is still in
        // place.
        std::memset(line, 0, sizeof(line));
        lineLength = 0;
    }

    // Finish may write the decoder's leftover bytes, so decodeRoom(0), three bytes, is kept free
    // for it.
    if (buffer.size() < position + decodeRoom(0))
        buffer.resize(position + decodeRoom(0));
    int written = 0;
    if (base64_decode_finish(&ctx, buffer.data() + position, &written) == -1) {
        std::printf("failed to base64 finish the certificate");
        handOut();
        return kSkfFailure;
    }
    position += static_cast<std::size_t>(written);
    handOut();
    return kSkfOk;
}

int der2pem(std::string *pem, const uint8_t *der, int length) {
    if (pem == nullptr || der == nullptr || length <= 0)
        return kSkfFailure;

    const std::size_t inputLength = static_cast<std::size_t>(length);
    // Room for the encoder's update and finish output.
    const std::size_t room = (inputLength + 2) / 3 * 4 + inputLength / 48 + 66 + 66;
    std::vector<uint8_t> scratch;
    try {
        scratch.assign(room, 0);
    } catch (const std::bad_alloc &) {
        return kSkfFailure;
    }
    BASE64_CTX ctx;
    int updated = 0;
    int finished = 0;
    if (base64_encode_init(&ctx) == -1 || base64_encode_update(&ctx, der, length, scratch.data(), &updated) == -1 ||
        base64_encode_finish(&ctx, scratch.data() + updated, &finished) == -1) {
        return kSkfFailure;
    }
    std::string text = "-----BEGIN CERTIFICATE-----\n";
    text.append(reinterpret_cast<const char *>(scratch.data()), static_cast<std::size_t>(updated + finished));
    text += "-----END CERTIFICATE-----\n";
    *pem = std::move(text);
    return kSkfOk;
}
