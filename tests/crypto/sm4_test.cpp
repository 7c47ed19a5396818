/*
 * Checks SM4 ECB and CBC helpers against the standard examples and against a CBC chain built from
 * ECB calls. It also covers PKCS#7-padded CBC on edge lengths and on bad padding, and checks the
 * streaming SM4_CTX (init, update, finish) against the one-shot functions. Unpadded functions
 * accept only whole 16-byte blocks, and padded decryption empties its output on failure. An
 * SM4_CTX must be initialised before update or finish, and a later init starts over even in the
 * middle of an operation.
 */
#include "crypto/sm4.h"

#include "hex.h"

#include <gtest/gtest.h>

#include <vector>

using crypto_test::from_hex;
using crypto_test::to_hex;

namespace {

const std::vector<uint8_t> kKey = from_hex("0123456789abcdeffedcba9876543210");
const std::vector<uint8_t> kIv = from_hex("000102030405060708090a0b0c0d0e0f");

// Fixed, repeatable data of any length: byte i is the low eight bits of i * 31 + 7.
std::vector<uint8_t> sm4Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 31 + 7);
    return v;
}

// CBC chaining built from single-block ECB calls.
std::vector<uint8_t> reference_cbc(const std::vector<uint8_t> &plain) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> prev = kIv;
    for (size_t at = 0; at < plain.size(); at += SM4_BLOCK_SIZE) {
        uint8_t block[SM4_BLOCK_SIZE];
        for (size_t i = 0; i < SM4_BLOCK_SIZE; ++i)
            block[i] = plain[at + i] ^ prev[i];
        // Input and output are the same buffer, so ECB must allow in-place operation.
        EXPECT_EQ(sm4_ecb_encrypt(kKey.data(), block, SM4_BLOCK_SIZE, block), 1);
        prev.assign(block, block + SM4_BLOCK_SIZE);
        out.insert(out.end(), block, block + SM4_BLOCK_SIZE);
    }
    return out;
}

}  // namespace

// Example 1 of GB/T 32907: key and plaintext are the same block.
TEST(Sm4, StandardExampleOneBlock) {
    uint8_t out[16];
    ASSERT_EQ(sm4_ecb_encrypt(kKey.data(), kKey.data(), 16, out), 1);
    EXPECT_EQ(to_hex(out, 16), "681edf34d206965e86b3e94f536e4246");
    uint8_t back[16];
    ASSERT_EQ(sm4_ecb_decrypt(kKey.data(), out, 16, back), 1);
    EXPECT_EQ(to_hex(back, 16), to_hex(kKey));
}

// Example 2 of GB/T 32907: the same block encrypted 1,000,000 times over.
TEST(Sm4, StandardExampleMillionIterations) {
    SM4_CTX ctx;
    // ECB with padding off, so each 16-byte update returns exactly 16 bytes.
    ASSERT_EQ(ctx.init(Sm4Mode::ecb, true, kKey.data(), nullptr, false), 1);
    uint8_t block[16];
    std::copy(kKey.begin(), kKey.end(), block);
    for (int i = 0; i < 1000000; ++i) {
        size_t n = 0;
        // Writing the output over the input feeds each ciphertext back in as the next plaintext.
        ASSERT_EQ(ctx.update(block, 16, block, &n), 1);
        ASSERT_EQ(n, 16u);
    }
    EXPECT_EQ(to_hex(block, 16), "595298c7c6fd271f0402f804c33d3f66");
}

TEST(Sm4, CbcWithoutPaddingMatchesChainedEcbAndRoundTrips) {
    const auto plain = sm4Pattern(64);
    std::vector<uint8_t> cipher(plain.size());
    ASSERT_EQ(sm4_cbc_encrypt(kKey.data(), kIv.data(), plain.data(), plain.size(), cipher.data()), 1);
    EXPECT_EQ(to_hex(cipher), to_hex(reference_cbc(plain)));
    std::vector<uint8_t> back(cipher.size());
    ASSERT_EQ(sm4_cbc_decrypt(kKey.data(), kIv.data(), cipher.data(), cipher.size(), back.data()), 1);
    EXPECT_EQ(back, plain);
}

TEST(Sm4, UnpaddedModesRefusePartialBlocks) {
    const auto plain = sm4Pattern(17);
    std::vector<uint8_t> out(32);
    // 17, 15 and 1 bytes are not whole blocks, and each unpadded call must refuse them.
    EXPECT_EQ(sm4_ecb_encrypt(kKey.data(), plain.data(), 17, out.data()), -1);
    EXPECT_EQ(sm4_ecb_decrypt(kKey.data(), plain.data(), 15, out.data()), -1);
    EXPECT_EQ(sm4_cbc_encrypt(kKey.data(), kIv.data(), plain.data(), 17, out.data()), -1);
    EXPECT_EQ(sm4_cbc_decrypt(kKey.data(), kIv.data(), plain.data(), 1, out.data()), -1);
}

TEST(Sm4, CbcPaddingEdgeLengthsRoundTrip) {
    for (size_t len : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{32}}) {
        const auto plain = sm4Pattern(len);
        std::vector<uint8_t> cipher;
        ASSERT_EQ(sm4_cbc_padding_encrypt(kKey.data(), kIv.data(), plain.data(), len, &cipher), 1);
        // PKCS#7 always adds 1..16 bytes.
        EXPECT_EQ(cipher.size(), (len / 16 + 1) * 16) << "length " << len;
        // The padded plaintext, chained by hand, gives the same ciphertext.
        auto padded = plain;
        // pad = 16 - len % 16, so length 0 or 16 gives 16 (a full extra block) and 17 gives 15;
        // pad copies of the byte pad are appended.
        const auto pad = static_cast<uint8_t>(16 - len % 16);
        padded.insert(padded.end(), pad, pad);
        EXPECT_EQ(to_hex(cipher), to_hex(reference_cbc(padded))) << "length " << len;
        std::vector<uint8_t> back;
        ASSERT_EQ(sm4_cbc_padding_decrypt(kKey.data(), kIv.data(), cipher.data(), cipher.size(), &back), 1);
        EXPECT_EQ(back, plain) << "length " << len;
    }
}

TEST(Sm4, BadPaddingAndBadLengthsRejectedOnDecrypt) {
    // Blocks whose last plaintext byte is not a valid PKCS#7 pad.
    const struct {
        const char *name;
        std::vector<uint8_t> padded_plain;
    } cases[] = {
        {"pad byte zero", std::vector<uint8_t>(16, 0x00)},
        {"pad byte above block size", std::vector<uint8_t>(16, 0x11)},
        {"inconsistent pad bytes", from_hex("0102030405060708090a0b0c0d030403")},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> cipher(16);
        // Encrypting a chosen 16-byte plaintext without padding yields a ciphertext whose
        // decryption ends in the bad pad under test.
        ASSERT_EQ(sm4_cbc_encrypt(kKey.data(), kIv.data(), c.padded_plain.data(), 16, cipher.data()), 1);
        // out starts nonempty, so the test can see that a failed decrypt empties it.
        std::vector<uint8_t> out{1, 2, 3};
        EXPECT_EQ(sm4_cbc_padding_decrypt(kKey.data(), kIv.data(), cipher.data(), 16, &out), -1) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }
    std::vector<uint8_t> out;
    const auto data = sm4Pattern(32);
    // A padded ciphertext is at least one block and a whole number of blocks, so 0 and 31 bytes
    // are both refused.
    EXPECT_EQ(sm4_cbc_padding_decrypt(kKey.data(), kIv.data(), data.data(), 0, &out), -1);
    EXPECT_EQ(sm4_cbc_padding_decrypt(kKey.data(), kIv.data(), data.data(), 31, &out), -1);
}

TEST(Sm4, StreamingInUnevenPiecesEqualsOneShot) {
    const auto plain = sm4Pattern(200);
    std::vector<uint8_t> expected;
    ASSERT_EQ(sm4_cbc_padding_encrypt(kKey.data(), kIv.data(), plain.data(), plain.size(), &expected), 1);
    for (bool encrypt : {true, false}) {
        // The same loop runs both ways: encrypting plain must give expected, and decrypting
        // expected (208 bytes, since 200 pads to 208) must give plain.
        const auto &input = encrypt ? plain : expected;
        const auto &want = encrypt ? expected : plain;
        SM4_CTX ctx;
        ASSERT_EQ(ctx.init(Sm4Mode::cbc, encrypt, kKey.data(), kIv.data(), true), 1);
        // Two extra blocks leave room for input held back between calls and for the final padding
        // block.
        std::vector<uint8_t> out(input.size() + 2 * SM4_BLOCK_SIZE);
        size_t total = 0;
        size_t at = 0;
        // Pieces of 1, 0, 15, 33, 7 and 100 bytes, 156 in all, cross block edges unevenly and
        // include an empty update; min keeps each piece within the input.
        for (size_t piece : {size_t{1}, size_t{0}, size_t{15}, size_t{33}, size_t{7}, size_t{100}}) {
            piece = std::min(piece, input.size() - at);
            size_t n = 0;
            ASSERT_EQ(ctx.update(input.data() + at, piece, out.data() + total, &n), 1);
            // Each update may release at most its new bytes plus one block of earlier buffered
            // input.
            ASSERT_LE(n, piece + SM4_BLOCK_SIZE);
            total += n;
            at += piece;
        }
        size_t n = 0;
        // The rest goes in one update: 44 bytes when encrypting and 52 when decrypting. finish
        // then writes whatever is still held.
        ASSERT_EQ(ctx.update(input.data() + at, input.size() - at, out.data() + total, &n), 1);
        total += n;
        ASSERT_EQ(ctx.finish(out.data() + total, &n), 1);
        total += n;
        out.resize(total);
        EXPECT_EQ(to_hex(out), to_hex(want)) << (encrypt ? "encrypt" : "decrypt");
    }
}

TEST(Sm4, ContextMisuseFails) {
    SM4_CTX ctx;
    uint8_t buf[32] = {};
    size_t n = 0;
    EXPECT_FALSE(ctx.initialised());
    EXPECT_EQ(ctx.update(buf, 16, buf, &n), -1);
    EXPECT_EQ(ctx.finish(buf, &n), -1);
    EXPECT_EQ(ctx.init(Sm4Mode::cbc, true, kKey.data(), nullptr, false), -1);  // CBC needs an IV
    // A null key is refused.
    EXPECT_EQ(ctx.init(Sm4Mode::ecb, true, nullptr, nullptr, false), -1);
    ASSERT_EQ(ctx.init(Sm4Mode::ecb, true, kKey.data(), nullptr, false), 1);
    EXPECT_TRUE(ctx.initialised());
    // Five bytes are accepted and buffered; the error only shows at finish.
    ASSERT_EQ(ctx.update(buf, 5, buf, &n), 1);
    EXPECT_EQ(ctx.finish(buf, &n), -1);  // 5 bytes left over without padding
}

TEST(Sm4, ReinitStartsAFreshOperation) {
    SM4_CTX ctx;
    uint8_t out[32];
    size_t n = 0;
    // Leave a CBC decryption half done, then reuse the context for ECB.
    ASSERT_EQ(ctx.init(Sm4Mode::cbc, false, kIv.data(), kIv.data(), true), 1);
    // kIv serves as both key and IV here, and the 16 bytes fed in leave the decryption
    // mid-operation.
    ASSERT_EQ(ctx.update(kKey.data(), 16, out, &n), 1);
    // After this init the output must match a fresh ECB encryption of kKey, the first standard
    // example, so nothing from the abandoned CBC state may carry over.
    ASSERT_EQ(ctx.init(Sm4Mode::ecb, true, kKey.data(), nullptr, false), 1);
    ASSERT_EQ(ctx.update(kKey.data(), 16, out, &n), 1);
    ASSERT_EQ(n, 16u);
    // With no padding and nothing buffered, finish writes no bytes.
    ASSERT_EQ(ctx.finish(out + n, &n), 1);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(to_hex(out, 16), "681edf34d206965e86b3e94f536e4246");
}
