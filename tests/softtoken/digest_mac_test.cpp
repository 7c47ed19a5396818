// SM3 digests and SM4 CBC-MACs.
#include <cstring>

#include "openssl_check.h"
#include "token_test_util.h"

using namespace tokentest;

TEST_F(TokenTest, Sm3KnownAnswerAndSizeQuery) {
    Session s;
    HANDLE hash = nullptr;
    ASSERT_EQ(SKF_DigestInit(s.dev, SGD_SM3, nullptr, nullptr, 0, &hash), SAR_OK);
    auto message = bytesOf("e4594ddf276d6044");
    ASSERT_EQ(SKF_DigestUpdate(hash, message.data(), 8), SAR_OK);
    ULONG len = 0;
    // A null buffer asks only for the length, 32. A 31-byte buffer is refused and the length
    // corrected, and the digest can still be taken afterwards.
    ASSERT_EQ(SKF_DigestFinal(hash, nullptr, &len), SAR_OK);
    EXPECT_EQ(len, 32u);
    std::vector<BYTE> digest(32);
    ULONG small = 31;
    EXPECT_EQ(SKF_DigestFinal(hash, digest.data(), &small), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small, 32u);
    ASSERT_EQ(SKF_DigestFinal(hash, digest.data(), &len), SAR_OK);
    EXPECT_EQ(digest, bytesOf("66364d774a5cdc2b9573feaf266543b1483ca3a739ac8ab2e6119b8deb8c7e6d"));
    // Once finished, the handle refuses Update and Final as not initialised, but it can still be
    // closed.
    EXPECT_EQ(SKF_DigestUpdate(hash, message.data(), 8), SAR_NOTINITIALIZEERR);
    EXPECT_EQ(SKF_DigestFinal(hash, digest.data(), &len), SAR_NOTINITIALIZEERR);
    EXPECT_EQ(SKF_CloseHandle(hash), SAR_OK);
}

TEST_F(TokenTest, DigestInManyPiecesMatchesOpenSsl) {
    Session s;
    std::vector<BYTE> data(100000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<BYTE>(i % 251);
    HANDLE hash = nullptr;
    ASSERT_EQ(SKF_DigestInit(s.dev, SGD_SM3, nullptr, nullptr, 0, &hash), SAR_OK);
    // The data goes in 777-byte pieces, 128 of them whole; the last piece is 100000 - 99456 = 544
    // bytes.
    for (size_t off = 0; off < data.size(); off += 777)
        ASSERT_EQ(
            SKF_DigestUpdate(hash, data.data() + off, static_cast<ULONG>(std::min<size_t>(777, data.size() - off))),
            SAR_OK);
    // A zero-length update with a null pointer is accepted and changes nothing.
    ASSERT_EQ(SKF_DigestUpdate(hash, nullptr, 0), SAR_OK);
    std::vector<BYTE> digest(32);
    ULONG len = 32;
    ASSERT_EQ(SKF_DigestFinal(hash, digest.data(), &len), SAR_OK);
    EXPECT_EQ(digest, opensslSm3(data));

    // A public key without an ID gives a plain digest.
    ECCPUBLICKEYBLOB anyKey{};
    ASSERT_EQ(SKF_DigestInit(s.dev, SGD_SM3, &anyKey, nullptr, 0, &hash), SAR_OK);
    ASSERT_EQ(SKF_DigestUpdate(hash, data.data(), 1000), SAR_OK);
    ASSERT_EQ(SKF_DigestFinal(hash, digest.data(), &len), SAR_OK);
    EXPECT_EQ(digest, opensslSm3(std::vector<BYTE>(data.begin(), data.begin() + 1000)));

    // Only SM3 is supported. A null out-handle is refused, and so is a null data pointer given
    // with a non-zero length.
    EXPECT_EQ(SKF_DigestInit(s.dev, SGD_SHA256, nullptr, nullptr, 0, &hash), SAR_NOTSUPPORTYETERR);
    EXPECT_EQ(SKF_DigestInit(s.dev, SGD_SM3, nullptr, nullptr, 0, nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_DigestUpdate(hash, nullptr, 5), SAR_INVALIDPARAMERR);
}

TEST_F(TokenTest, MacIsTheLastCbcBlock) {
    Session s;
    const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    const uint8_t iv[16] = {0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0x99, 0x88,
                            0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00};
    HANDLE hKey = nullptr;
    ASSERT_EQ(SKF_SetSymmKey(s.dev, const_cast<BYTE *>(key), SGD_SMS4_MAC, &hKey), SAR_OK);
    for (bool padding : {false, true}) {
        // Sizes that are not whole blocks are tried only with padding, so 20 runs once and the
        // others twice.
        for (size_t size : {size_t(16), size_t(20), size_t(64), size_t(40000)}) {
            if (!padding && size % 16 != 0)
                continue;
            std::vector<BYTE> data(size);
            for (size_t i = 0; i < size; ++i)
                data[i] = static_cast<BYTE>(i * 3);
            auto cbc = opensslSm4(true, true, padding, key, iv, data);
            // The expected MAC is the last 16-byte block of the CBC output that OpenSSL gives for
            // the same key, IV and padding.
            std::vector<BYTE> expected(cbc.end() - 16, cbc.end());

            BLOCKCIPHERPARAM param{};
            std::memcpy(param.IV, iv, 16);
            param.IVLen = 16;
            param.PaddingType = padding ? 1 : 0;
            HANDLE mac = nullptr;
            ASSERT_EQ(SKF_MacInit(hKey, &param, &mac), SAR_OK);
            // Seven-byte pieces make blocks cross Update calls. For 40000 bytes the last piece is
            // 40000 - 39998 = 2 bytes.
            for (size_t off = 0; off < size; off += 7)
                ASSERT_EQ(SKF_MacUpdate(mac, data.data() + off, static_cast<ULONG>(std::min<size_t>(7, size - off))),
                          SAR_OK);
            ULONG len = 0;
            ASSERT_EQ(SKF_MacFinal(mac, nullptr, &len), SAR_OK);
            EXPECT_EQ(len, 16u);
            std::vector<BYTE> out(16);
            ASSERT_EQ(SKF_MacFinal(mac, out.data(), &len), SAR_OK);
            EXPECT_EQ(out, expected) << "padding " << padding << " size " << size;
            EXPECT_EQ(SKF_MacUpdate(mac, data.data(), 16), SAR_NOTINITIALIZEERR);
            EXPECT_EQ(SKF_CloseHandle(mac), SAR_OK);
        }
    }
}

TEST_F(TokenTest, MacInputErrors) {
    Session s;
    const uint8_t key[16] = {};
    HANDLE hKey = nullptr;
    // A key set up for SMS4 ECB is accepted for a MAC as well. The zeroed parameters mean no
    // padding.
    ASSERT_EQ(SKF_SetSymmKey(s.dev, const_cast<BYTE *>(key), SGD_SMS4_ECB, &hKey), SAR_OK);
    BLOCKCIPHERPARAM param{};
    HANDLE mac = nullptr;
    ASSERT_EQ(SKF_MacInit(hKey, &param, &mac), SAR_OK);
    BYTE data[20] = {};
    ASSERT_EQ(SKF_MacUpdate(mac, data, 20), SAR_OK);
    BYTE out[16];
    ULONG len = 8;
    // The too-small buffer is refused and the length set to 16. The MAC is not spent by this,
    // because the next Final still gets a real error.
    EXPECT_EQ(SKF_MacFinal(mac, out, &len), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 16u);
    // 20 bytes are not whole blocks, and there is no padding, so the MAC cannot be finished.
    EXPECT_EQ(SKF_MacFinal(mac, out, &len), SAR_INDATALENERR) << "not whole blocks, no padding";
    EXPECT_EQ(SKF_MacInit(hKey, nullptr, &mac), SAR_INVALIDPARAMERR);
    param.IVLen = 5;
    // An IV length other than 16 is refused, and so is a padding type of 9.
    EXPECT_EQ(SKF_MacInit(hKey, &param, &mac), SAR_INVALIDPARAMERR);
    param.IVLen = 16;
    param.PaddingType = 9;
    EXPECT_EQ(SKF_MacInit(hKey, &param, &mac), SAR_INVALIDPARAMERR);
}
