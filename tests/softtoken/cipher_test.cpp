// Block-cipher encryption and decryption with the SKF buffer rules,
// checked against OpenSSL.
#include <cstring>

#include "openssl_check.h"
#include "token_test_util.h"

using namespace tokentest;

namespace {

// The same key and IV feed both the token and the OpenSSL reference, so outputs must match byte
// for byte.
const uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                          0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
const uint8_t kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// For ECB the IV stays zeroed with IVLen 0. PaddingType 1 asks for padding and 0 for none;
// CipherInputErrors shows that 2 is refused.
BLOCKCIPHERPARAM paramFor(bool cbc, bool padding) {
    BLOCKCIPHERPARAM p{};
    if (cbc) {
        std::memcpy(p.IV, kIv, 16);
        p.IVLen = 16;
    }
    p.PaddingType = padding ? 1 : 0;
    return p;
}

// Runs a whole operation with updates of the given chunk size.
std::vector<BYTE> run(HANDLE key, bool encrypt, const BLOCKCIPHERPARAM &param, const std::vector<BYTE> &in,
                      size_t chunk) {
    // A failed init is only recorded; the updates still run, so later mismatches show the knock-on
    // effect.
    EXPECT_EQ(encrypt ? SKF_EncryptInit(key, param) : SKF_DecryptInit(key, param), SAR_OK);
    std::vector<BYTE> out;
    // The off == 0 clause forces one zero-length update on empty input. For 33 bytes in chunks of
    // 15, the updates get 15, 15 and 3 bytes.
    for (size_t off = 0; off < in.size() || off == 0; off += chunk) {
        size_t n = std::min(chunk, in.size() - off);
        ULONG need = 0;
        BYTE *data = const_cast<BYTE *>(in.data()) + off;
        // The first call passes a null output to query the size. The second offers one byte more
        // than needed and expects len back as exactly need, checking that the written count is
        // reported rather than the capacity.
        EXPECT_EQ(encrypt ? SKF_EncryptUpdate(key, data, static_cast<ULONG>(n), nullptr, &need)
                          : SKF_DecryptUpdate(key, data, static_cast<ULONG>(n), nullptr, &need),
                  SAR_OK);
        std::vector<BYTE> part(need + 1);
        ULONG len = static_cast<ULONG>(part.size());
        EXPECT_EQ(encrypt ? SKF_EncryptUpdate(key, data, static_cast<ULONG>(n), part.data(), &len)
                          : SKF_DecryptUpdate(key, data, static_cast<ULONG>(n), part.data(), &len),
                  SAR_OK);
        EXPECT_EQ(len, need);
        out.insert(out.end(), part.begin(), part.begin() + len);
        if (in.empty())
            break;
    }
    ULONG need = 0;
    // Final follows the same query-then-write pattern; its output is the held-back data or the
    // padding block.
    EXPECT_EQ(encrypt ? SKF_EncryptFinal(key, nullptr, &need) : SKF_DecryptFinal(key, nullptr, &need), SAR_OK);
    std::vector<BYTE> last(need + 1);
    ULONG len = static_cast<ULONG>(last.size());
    EXPECT_EQ(encrypt ? SKF_EncryptFinal(key, last.data(), &len) : SKF_DecryptFinal(key, last.data(), &len), SAR_OK);
    EXPECT_EQ(len, need);
    out.insert(out.end(), last.begin(), last.begin() + len);
    return out;
}

}  // namespace

TEST_F(TokenTest, Sm4ModesAndPaddingMatchOpenSsl) {
    Session s;
    for (ULONG alg : {ULONG(SGD_SMS4_ECB), ULONG(SGD_SMS4_CBC)}) {
        HANDLE key = nullptr;
        ASSERT_EQ(SKF_SetSymmKey(s.dev, const_cast<BYTE *>(kKey), alg, &key), SAR_OK);
        bool cbc = alg == SGD_SMS4_CBC;
        for (bool padding : {false, true}) {
            // Without padding, only sizes that are multiples of 16 are valid, so 33 and 1000 are
            // skipped there.
            for (size_t size : {size_t(0), size_t(16), size_t(33), size_t(48), size_t(1000)}) {
                if (!padding && size % 16 != 0)
                    continue;
                std::vector<BYTE> plain(size);
                // The pattern i*31+7 wraps modulo 256, giving varied but repeatable plaintext.
                for (size_t i = 0; i < size; ++i)
                    plain[i] = static_cast<BYTE>(i * 31 + 7);
                auto expected = opensslSm4(cbc, true, padding, kKey, kIv, plain);
                // Chunks of 1, 15 and 17 leave partial blocks pending across updates, while 4096
                // covers the whole input in one call. Each ciphertext is decrypted back with the
                // same chunking on the same key handle.
                for (size_t chunk : {size_t(1), size_t(15), size_t(16), size_t(17), size_t(4096)}) {
                    auto param = paramFor(cbc, padding);
                    auto cipher = run(key, true, param, plain, chunk);
                    EXPECT_EQ(cipher, expected) << alg << " pad " << padding << " size " << size << " chunk " << chunk;
                    EXPECT_EQ(run(key, false, param, cipher, chunk), plain)
                        << alg << " pad " << padding << " size " << size << " chunk " << chunk;
                }
            }
        }
    }
}

TEST_F(TokenTest, ShortBuffersKeepTheOperationGoing) {
    Session s;
    HANDLE key = nullptr;
    ASSERT_EQ(SKF_SetSymmKey(s.dev, const_cast<BYTE *>(kKey), SGD_SMS4_CBC, &key), SAR_OK);
    auto param = paramFor(true, true);
    ASSERT_EQ(SKF_EncryptInit(key, param), SAR_OK);
    std::vector<BYTE> plain(40, 0x11), out(64);
    ULONG len = 16;
    // With 40 bytes, two whole blocks (32 bytes) can go out and 8 stay pending, so a 16-byte
    // buffer is refused and len reports 32. The retry with the same input succeeds, which shows
    // the refused call consumed nothing.
    EXPECT_EQ(SKF_EncryptUpdate(key, plain.data(), 40, out.data(), &len), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 32u);
    ASSERT_EQ(SKF_EncryptUpdate(key, plain.data(), 40, out.data(), &len), SAR_OK);
    ULONG fin = 15;
    // The 8 pending bytes plus 8 bytes of padding make one 16-byte block, so 15 is too small; 32 +
    // 16 = 48 bytes in all.
    EXPECT_EQ(SKF_EncryptFinal(key, out.data() + 32, &fin), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(fin, 16u);
    ASSERT_EQ(SKF_EncryptFinal(key, out.data() + 32, &fin), SAR_OK);
    out.resize(48);
    EXPECT_EQ(out, opensslSm4(true, true, true, kKey, kIv, plain));
    // The operation is over.
    EXPECT_EQ(SKF_EncryptUpdate(key, plain.data(), 16, out.data(), &len), SAR_NOTINITIALIZEERR);
    EXPECT_EQ(SKF_EncryptFinal(key, out.data(), &len), SAR_NOTINITIALIZEERR);

    // Decryption's final output is known before it is handed out.
    ASSERT_EQ(SKF_DecryptInit(key, param), SAR_OK);
    std::vector<BYTE> back(64);
    len = static_cast<ULONG>(back.size());
    // Of 48 ciphertext bytes only 32 come out; the last block is held back because it carries the
    // padding.
    ASSERT_EQ(SKF_DecryptUpdate(key, out.data(), 48, back.data(), &len), SAR_OK);
    EXPECT_EQ(len, 32u);
    fin = 0;
    EXPECT_EQ(SKF_DecryptFinal(key, nullptr, &fin), SAR_OK);
    // The size query already reports 8 (16 minus 8 pad bytes), not a whole block, so the pad is
    // checked before any output is handed out.
    EXPECT_EQ(fin, 8u);
    ULONG tiny = 4;
    EXPECT_EQ(SKF_DecryptFinal(key, back.data() + 32, &tiny), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(tiny, 8u);
    EXPECT_EQ(SKF_DecryptFinal(key, back.data() + 32, &fin), SAR_OK);
    back.resize(40);
    EXPECT_EQ(back, plain);
}

TEST_F(TokenTest, CipherInputErrors) {
    Session s;
    HANDLE key = nullptr;
    ASSERT_EQ(SKF_SetSymmKey(s.dev, const_cast<BYTE *>(kKey), SGD_SMS4_ECB, &key), SAR_OK);
    std::vector<BYTE> buf(64, 3), out(64);
    ULONG len = 64;
    // An update before any init has no operation to continue.
    EXPECT_EQ(SKF_EncryptUpdate(key, buf.data(), 16, out.data(), &len), SAR_NOTINITIALIZEERR);

    // Without padding the input must come in whole blocks.
    ASSERT_EQ(SKF_EncryptInit(key, paramFor(false, false)), SAR_OK);
    // 16 of the 20 bytes are encrypted and 4 stay pending; with no padding, final cannot finish a
    // partial block.
    ASSERT_EQ(SKF_EncryptUpdate(key, buf.data(), 20, out.data(), &len), SAR_OK);
    EXPECT_EQ(len, 16u);
    len = 64;
    EXPECT_EQ(SKF_EncryptFinal(key, out.data(), &len), SAR_INDATALENERR);

    // A wrong pad is detected.
    ASSERT_EQ(SKF_DecryptInit(key, paramFor(false, true)), SAR_OK);
    len = 64;
    // One of the two blocks is held back for the pad check, and final then rejects the pad that
    // block decrypts to.
    ASSERT_EQ(SKF_DecryptUpdate(key, buf.data(), 32, out.data(), &len), SAR_OK);
    len = 64;
    EXPECT_EQ(SKF_DecryptFinal(key, out.data(), &len), SAR_DECRYPTPADERR);
    ASSERT_EQ(SKF_DecryptInit(key, paramFor(false, true)), SAR_OK);
    len = 64;
    // 20 bytes leave 4 pending, which is not a whole block for final.
    ASSERT_EQ(SKF_DecryptUpdate(key, buf.data(), 20, out.data(), &len), SAR_OK);
    EXPECT_EQ(SKF_DecryptFinal(key, out.data(), &len), SAR_INDATALENERR);

    BLOCKCIPHERPARAM bad = paramFor(false, false);
    bad.PaddingType = 2;
    EXPECT_EQ(SKF_EncryptInit(key, bad), SAR_INVALIDPARAMERR);
    // The refused init leaves no operation started.
    EXPECT_EQ(SKF_EncryptUpdate(key, buf.data(), 16, out.data(), &len), SAR_NOTINITIALIZEERR);

    HANDLE cbc = nullptr;
    ASSERT_EQ(SKF_SetSymmKey(s.dev, const_cast<BYTE *>(kKey), SGD_SMS4_CBC, &cbc), SAR_OK);
    BLOCKCIPHERPARAM shortIv = paramFor(true, false);
    shortIv.IVLen = 8;
    // An IV length of 8 is refused while 0 is accepted, so a partial IV is never taken.
    EXPECT_EQ(SKF_EncryptInit(cbc, shortIv), SAR_INVALIDPARAMERR);
    shortIv.IVLen = 0;  // no IV: all zero
    EXPECT_EQ(SKF_EncryptInit(cbc, shortIv), SAR_OK);
    ASSERT_EQ(SKF_EncryptInit(cbc, paramFor(true, false)), SAR_OK);
    len = 64;
    // A null input pointer and a null length pointer are both refused.
    EXPECT_EQ(SKF_EncryptUpdate(cbc, nullptr, 16, out.data(), &len), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_EncryptUpdate(cbc, buf.data(), 16, out.data(), nullptr), SAR_INVALIDPARAMERR);

    HANDLE mac = nullptr;
    ASSERT_EQ(SKF_SetSymmKey(s.dev, const_cast<BYTE *>(kKey), SGD_SMS4_MAC, &mac), SAR_OK);
    // A key set for MAC cannot start an encryption, SM1 keys are refused when set, and a null key
    // value is refused.
    EXPECT_EQ(SKF_EncryptInit(mac, paramFor(false, false)), SAR_KEYUSAGEERR);
    EXPECT_EQ(SKF_SetSymmKey(s.dev, const_cast<BYTE *>(kKey), SGD_SM1_CBC, &mac), SAR_NOTSUPPORTYETERR);
    EXPECT_EQ(SKF_SetSymmKey(s.dev, nullptr, SGD_SMS4_ECB, &mac), SAR_INVALIDPARAMERR);
}

TEST_F(TokenTest, UpdateOutputNoUlongCanSizeIsRefused) {
    Session s;
    HANDLE key = nullptr;
    ASSERT_EQ(SKF_SetSymmKey(s.dev, const_cast<BYTE *>(kKey), SGD_SMS4_ECB, &key), SAR_OK);
    ASSERT_EQ(SKF_EncryptInit(key, paramFor(false, false)), SAR_OK);
    std::vector<BYTE> buf(32, 5), out(32);
    ULONG len = 32;
    ASSERT_EQ(SKF_EncryptUpdate(key, buf.data(), 15, out.data(), &len), SAR_OK);
    // 15 bytes are less than a block, so nothing is output yet.
    EXPECT_EQ(len, 0u);
    // 15 pending bytes and 0xFFFFFFFF more make 2^32 bytes of output: the
    // sizes are refused before any input is looked at.
    len = 0;
    EXPECT_EQ(SKF_EncryptUpdate(key, buf.data(), 0xFFFFFFFF, nullptr, &len), SAR_INDATALENERR);
    len = 32;
    EXPECT_EQ(SKF_EncryptUpdate(key, buf.data(), 0xFFFFFFFF, out.data(), &len), SAR_INDATALENERR);
    len = 32;
    // Adding 1 byte to the 15 still pending completes one block, which proves the refused calls
    // left the state untouched.
    ASSERT_EQ(SKF_EncryptUpdate(key, buf.data(), 1, out.data(), &len), SAR_OK) << "the operation goes on";
    EXPECT_EQ(len, 16u);
}

TEST_F(TokenTest, EncryptionAndDecryptionOnOneKeyAreIndependent) {
    Session s;
    HANDLE key = nullptr;
    ASSERT_EQ(SKF_SetSymmKey(s.dev, const_cast<BYTE *>(kKey), SGD_SMS4_CBC, &key), SAR_OK);
    auto param = paramFor(true, false);
    std::vector<BYTE> plain(32, 0x42);
    auto cipher = opensslSm4(true, true, false, kKey, kIv, plain);
    ASSERT_EQ(SKF_EncryptInit(key, param), SAR_OK);
    std::vector<BYTE> out(32);
    // len 16 is exactly one block, since padding is off.
    ULONG len = 16;
    ASSERT_EQ(SKF_EncryptUpdate(key, plain.data(), 16, out.data(), &len), SAR_OK);
    // A whole decryption in between does not disturb the encryption.
    EXPECT_EQ(run(key, false, param, cipher, 7), plain);
    len = 16;
    ASSERT_EQ(SKF_EncryptUpdate(key, plain.data() + 16, 16, out.data() + 16, &len), SAR_OK);
    ULONG fin = 0;
    // 32 bytes are whole blocks with no padding, so final has no output and fin = 0 is enough.
    ASSERT_EQ(SKF_EncryptFinal(key, out.data(), &fin), SAR_OK);
    EXPECT_EQ(out, cipher);
}
