/*
 * Tests the Base64 codec through its one-shot calls and through its streaming init, update and
 * finish calls on a BASE64_CTX. The streaming helpers feed data in fixed-size pieces, so every
 * expectation is checked across piece boundaries. The cases cover the standard vectors, the
 * streaming encoder's 64-character lines with a newline after the last, and the decoder's skipping
 * of spaces, carriage returns and line feeds. They also cover a '-' that ends the data of one call
 * only, refusal of malformed input with an emptied output, and refusal of misuse. Every codec call
 * is expected to give 1 on success and -1 on refusal.
 */
#include "crypto/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> bytes(const std::string &s) { return {s.begin(), s.end()}; }

// Each update buffer is sized for n bytes as (n + 2) / 3 * 4 characters, n / 48 newlines and a
// 66-byte margin, so 7 bytes get 12 + 0 + 66 = 78. The EXPECT_LE checks that the encoder stayed
// within it.
std::string streaming_encode(const std::vector<uint8_t> &data, size_t piece) {
    BASE64_CTX ctx;
    EXPECT_EQ(base64_encode_init(&ctx), 1);
    std::string out;
    for (size_t at = 0; at < data.size(); at += piece) {
        const int n = static_cast<int>(std::min(piece, data.size() - at));
        std::vector<uint8_t> buf(static_cast<size_t>((n + 2) / 3 * 4 + n / 48 + 66));
        int outlen = 0;
        EXPECT_EQ(base64_encode_update(&ctx, data.data() + at, n, buf.data(), &outlen), 1);
        EXPECT_LE(static_cast<size_t>(outlen), buf.size());
        out.append(buf.begin(), buf.begin() + outlen);
    }
    uint8_t tail[66];
    int outlen = 0;
    EXPECT_EQ(base64_encode_finish(&ctx, tail, &outlen), 1);
    out.append(tail, tail + outlen);
    return out;
}

// Streams `text` through the decoder in pieces; -1 when any step refuses.
int streaming_decode(const std::string &text, size_t piece, std::vector<uint8_t> *out) {
    BASE64_CTX ctx;
    if (base64_decode_init(&ctx) != 1)
        return -1;
    out->clear();
    for (size_t at = 0; at < text.size(); at += piece) {
        const int n = static_cast<int>(std::min(piece, text.size() - at));
        // n characters decode to at most n * 3 / 4 bytes, plus 3 bytes of margin, so 5 characters
        // get 3 + 3 = 6.
        std::vector<uint8_t> buf(static_cast<size_t>(n * 3 / 4 + 3));
        int outlen = 0;
        if (base64_decode_update(&ctx, reinterpret_cast<const uint8_t *>(text.data()) + at, n, buf.data(), &outlen) !=
            1) {
            return -1;
        }
        EXPECT_LE(static_cast<size_t>(outlen), buf.size());
        out->insert(out->end(), buf.begin(), buf.begin() + outlen);
    }
    uint8_t tail[3];
    int outlen = 0;
    if (base64_decode_finish(&ctx, tail, &outlen) != 1)
        return -1;
    out->insert(out->end(), tail, tail + outlen);
    return 1;
}

}  // namespace

// RFC 4648, section 10.
TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto &[plain, encoded] : vectors) {
        const auto data = bytes(plain);
        EXPECT_EQ(base64_encode(data.data(), data.size()), encoded) << plain;
        // Primed with 0xff so the test shows the decoder replaces the output rather than appending
        // to it.
        std::vector<uint8_t> decoded{0xff};
        ASSERT_EQ(base64_decode(encoded, &decoded), 1) << encoded;
        EXPECT_EQ(decoded, data) << encoded;
        // The streaming encoder ends every line, the last one included.
        EXPECT_EQ(streaming_encode(data, 1), encoded.empty() ? "" : encoded + "\n") << plain;
    }
}

TEST(Base64, StreamingEncoderBreaksLinesAt64) {
    std::vector<uint8_t> data(100);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);
    const std::string one_line = base64_encode(data.data(), data.size());
    // 100 bytes make 34 groups of 4 characters, 136 in all, split into lines of 64, 64 and 8.
    ASSERT_EQ(one_line.size(), 136u);
    EXPECT_EQ(one_line.find('\n'), std::string::npos);
    const std::string expected =
        one_line.substr(0, 64) + "\n" + one_line.substr(64, 64) + "\n" + one_line.substr(128) + "\n";
    // The piece sizes split groups, match one line exactly and cover the whole input.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{48}, size_t{100}}) {
        EXPECT_EQ(streaming_encode(data, piece), expected) << "piece " << piece;
    }
    // Exactly 48 bytes fill one line.
    data.resize(48);
    EXPECT_EQ(streaming_encode(data, 5), base64_encode(data.data(), 48) + "\n");
}

TEST(Base64, StreamingDecoderAcceptsPiecesAndLineBreaks) {
    // A line feed, a carriage return plus line feed and a space separate the groups; 'Zm9v YmE='
    // gives 'foo' and then 'fooba'.
    const std::string text = "Zm9v\nYmFy\r\nZm9v YmE=\n";
    for (size_t piece : {size_t{1}, size_t{3}, size_t{5}, text.size()}) {
        std::vector<uint8_t> out;
        ASSERT_EQ(streaming_decode(text, piece, &out), 1) << "piece " << piece;
        EXPECT_EQ(out, bytes("foobarfooba")) << "piece " << piece;
    }
    std::vector<uint8_t> out;
    ASSERT_EQ(base64_decode(text, &out), 1);
    EXPECT_EQ(out, bytes("foobarfooba"));
}

// A '-' ends the data of one call, whatever follows it in that call.
TEST(Base64, DashEndsTheDataOfTheCall) {
    const std::pair<std::string, std::string> cases[] = {
        {"Zm9v-Zm9v", "foo"},
        {"Zm9vYmFy\n-----END CERTIFICATE-----\n", "foobar"},
        {"Zm9vYmE=\r\n-----END CERTIFICATE----", "fooba"},
        {"Zm9v-!\x80 not Base64 at all", "foo"},
        {"-----BEGIN CERTIFICATE-----\r", ""},
        {"-", ""},
    };
    for (const auto &[text, plain] : cases) {
        // Primed with 0xff so cases that decode to nothing, like a lone dash, show the output is
        // replaced.
        std::vector<uint8_t> out{0xff};
        ASSERT_EQ(base64_decode(text, &out), 1) << text;
        EXPECT_EQ(out, bytes(plain)) << text;
    }
}

// The next call starts afresh: marker lines handed over one per call, with
// or without their carriage returns, leave the lines around them intact.
TEST(Base64, DataGoesOnInTheCallAfterADash) {
    // In the third case the dash and 'junk' are dropped, but 'YmFy' in the next call still
    // decodes.
    const std::vector<std::string> cases[] = {
        {"-----BEGIN CERTIFICATE-----\r", "Zm9v\r", "YmFy\r", "-----END CERTIFICATE-----\r"},
        {"-----BEGIN CERTIFICATE-----", "Zm9v", "YmFy", "-----END CERTIFICATE----"},
        {"Zm9v", "-junk", "YmFy"},
    };
    for (const auto &lines : cases) {
        BASE64_CTX ctx;
        ASSERT_EQ(base64_decode_init(&ctx), 1);
        std::vector<uint8_t> out;
        for (const auto &line : lines) {
            std::vector<uint8_t> buf(line.size() * 3 / 4 + 3);
            int n = -1;
            ASSERT_EQ(base64_decode_update(&ctx, reinterpret_cast<const uint8_t *>(line.data()),
                                           static_cast<int>(line.size()), buf.data(), &n),
                      1)
                << line;
            out.insert(out.end(), buf.begin(), buf.begin() + n);
        }
        uint8_t tail[3];
        int n = -1;
        ASSERT_EQ(base64_decode_finish(&ctx, tail, &n), 1);
        // Every group was complete within its call, so nothing is left for finish.
        EXPECT_EQ(n, 0);
        EXPECT_EQ(out, bytes("foobar")) << lines[0];
    }
}

TEST(Base64, BadInputIsRefused) {
    const char *bad[] = {
        "Zm9v!",     // not in the alphabet
        "Zm9-Zm9v",  // '-' ends the data inside a group
        "Zg=-",      // ... or inside the padding
        "Zm9",       // incomplete group
        "Zg",        // padding missing
        "Zg=",       // padding short
        "Z===",      // too much padding
        "Zg==Zg==",  // data after padding
        "=Zg=",      // padding first
        "Zm9v\x80",  // high byte
    };
    for (const char *text : bad) {
        // Primed with one byte, because a refused input must also leave the output empty.
        std::vector<uint8_t> out{1};
        EXPECT_EQ(base64_decode(text, &out), -1) << text;
        EXPECT_TRUE(out.empty()) << text;
        EXPECT_EQ(streaming_decode(text, 2, &out), -1) << text;
    }
}

TEST(Base64, MisuseFails) {
    // The update calls before init must be refused, as must a negative length, a null context and
    // a null output vector.
    BASE64_CTX ctx;
    uint8_t buf[8] = {};
    int n = 0;
    EXPECT_EQ(base64_encode_update(&ctx, buf, 1, buf, &n), -1);
    EXPECT_EQ(base64_decode_update(&ctx, buf, 1, buf, &n), -1);
    ASSERT_EQ(base64_encode_init(&ctx), 1);
    EXPECT_EQ(base64_encode_update(&ctx, buf, -1, buf, &n), -1);
    EXPECT_EQ(base64_encode_init(nullptr), -1);
    EXPECT_EQ(base64_decode(std::string("Zg=="), nullptr), -1);
}
