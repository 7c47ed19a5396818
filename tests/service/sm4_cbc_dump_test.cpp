// SM4-CBC with PKCS#7 padding and hex dumps, against OpenSSL's SM4-CBC.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "output_capture.h"
#include "sm4_cbc_dump.h"

namespace {

using testsupport::StdoutCapture;

constexpr uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                              0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
constexpr uint8_t kIv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                             0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

// Two lower-case hex digits per byte, the form the dumps are expected to print.
std::string hex(const std::vector<uint8_t> &bytes) {
    std::string text;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

// Byte i is i * 7 + 3 cut to 8 bits: i = 36 gives 255, and i = 37 gives 262, which wraps to 6.
std::vector<uint8_t> sample(std::size_t length) {
    std::vector<uint8_t> data(length);
    for (std::size_t i = 0; i < length; ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    return data;
}

// OpenSSL's own SM4-CBC with PKCS#7 padding.
std::vector<uint8_t> opensslSm4Cbc(bool encrypt, const uint8_t *iv, const std::vector<uint8_t> &in) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::vector<uint8_t> out(in.size() + 16);
    int n = 0;
    int tail = 0;
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_sm4_cbc(), nullptr, kKey, iv, encrypt ? 1 : 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
        return {};
    }
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

TEST(Sm4CbcDump, EncryptsLikeOpensslAndPrintsBothSides) {
    // Lengths on both sides of a block boundary. The expected size is length - length % 16 + 16: 0
    // and 15 give 16, 16 and 17 give 32, and 100 gives 112.
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 100u}) {
        const auto data = sample(length);
        std::vector<uint8_t> out;
        StdoutCapture capture;
        ASSERT_EQ(sm4CbcEncryptWithDump(kKey, kIv, data.data(), data.size(), &out), 0) << length;
        const std::string printed = capture.take();
        EXPECT_EQ(out.size(), length - length % 16 + 16) << length;
        EXPECT_EQ(out, opensslSm4Cbc(true, kIv, data)) << length;
        EXPECT_EQ(printed, "cleartext(" + std::to_string(length) + "):\t" + hex(data) + "\nciphertext(" +
                               std::to_string(out.size()) + "):\t" + hex(out) + "\n");
    }
}

// GB/T 32907's example block: with a zero IV the first CBC block is its
// ciphertext, and a whole block of padding follows.
TEST(Sm4CbcDump, StandardBlockWithZeroIv) {
    // The key bytes serve as the plaintext. With a zero IV the first CBC block is plain SM4 of
    // that block, and a whole padding block follows, hence 32 bytes.
    const std::vector<uint8_t> plain(kKey, kKey + 16);
    const uint8_t zeroIv[16] = {};
    std::vector<uint8_t> out;
    StdoutCapture capture;
    ASSERT_EQ(sm4CbcEncryptWithDump(kKey, zeroIv, plain.data(), plain.size(), &out), 0);
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(hex(out).substr(0, 32), "681edf34d206965e86b3e94f536e4246");
}

TEST(Sm4CbcDump, DecryptsLikeOpensslAndPrintsBothSides) {
    // Ciphertext from OpenSSL must decrypt to the sample, with the ciphertext line printed before
    // the cleartext line.
    for (std::size_t length : {0u, 15u, 16u, 100u}) {
        const auto plain = sample(length);
        const auto cipher = opensslSm4Cbc(true, kIv, plain);
        std::vector<uint8_t> out;
        StdoutCapture capture;
        ASSERT_EQ(sm4CbcDecryptWithDump(kKey, kIv, cipher.data(), cipher.size(), &out), 0) << length;
        EXPECT_EQ(out, plain) << length;
        EXPECT_EQ(capture.take(), "ciphertext(" + std::to_string(cipher.size()) + "):\t" + hex(cipher) +
                                      "\ncleartext(" + std::to_string(length) + "):\t" + hex(plain) + "\n");
    }
}

TEST(Sm4CbcDump, BadCiphertextIsRefusedWithoutACleartextLine) {
    auto badPadding = opensslSm4Cbc(true, kIv, sample(20));
    badPadding[15] ^= 0x01;  // CBC: the last plaintext byte, a padding byte 0x0c, becomes 0x0d
    // An empty input, lengths that are not whole blocks (15, 33), and bad padding. `out` starts as
    // {1, 2, 3}, so the emptiness check shows it is cleared on failure.
    const std::vector<uint8_t> cases[] = {{}, sample(15), sample(33), badPadding};
    for (const auto &cipher : cases) {
        std::vector<uint8_t> out{1, 2, 3};
        StdoutCapture capture;
        EXPECT_EQ(sm4CbcDecryptWithDump(kKey, kIv, cipher.data(), cipher.size(), &out), 4097) << cipher.size();
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(capture.take(), "ciphertext(" + std::to_string(cipher.size()) + "):\t" + hex(cipher) + "\n");
    }
}

// Each missing pointer gives 4097 and prints nothing, so these checks run before any dump line.
TEST(Sm4CbcDump, MissingArgumentsAreRefused) {
    const auto data = sample(16);
    std::vector<uint8_t> out;
    StdoutCapture capture;
    EXPECT_EQ(sm4CbcEncryptWithDump(nullptr, kIv, data.data(), 16, &out), 4097);
    EXPECT_EQ(sm4CbcEncryptWithDump(kKey, nullptr, data.data(), 16, &out), 4097);
    EXPECT_EQ(sm4CbcEncryptWithDump(kKey, kIv, nullptr, 16, &out), 4097);
    EXPECT_EQ(sm4CbcEncryptWithDump(kKey, kIv, data.data(), 16, nullptr), 4097);
    EXPECT_EQ(sm4CbcDecryptWithDump(kKey, kIv, nullptr, 16, &out), 4097);
    EXPECT_EQ(sm4CbcDecryptWithDump(nullptr, kIv, data.data(), 16, &out), 4097);
    EXPECT_EQ(capture.take(), "");
}

}  // namespace
