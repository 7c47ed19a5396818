// The TLCP names of the record converters: the blob offsets they use and
// their refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tlcp/ukey_records.h"

namespace {

const uint8_t *bytesOf(const void *record) { return static_cast<const uint8_t *>(record); }

void fill(uint8_t *value, uint8_t first) {
    for (int i = 0; i < 32; ++i)
        value[i] = static_cast<uint8_t>(first + i);
}

TEST(UkeyRecords, PublicKeyAtOffsets36And100) {
    SM2_POINT point;
    fill(point.x, 0x11);
    fill(point.y, 0x91);
    ECCPUBLICKEYBLOB blob{};
    eccPublicKeyToBlob(&blob, &point);
    EXPECT_EQ(blob.BitLen, 256u);
    EXPECT_EQ(std::memcmp(bytesOf(&blob) + 36, point.x, 32), 0);
    EXPECT_EQ(std::memcmp(bytesOf(&blob) + 100, point.y, 32), 0);

    SM2_POINT back{};
    ASSERT_EQ(eccPublicKeyBlobToPoint(&blob, &back), 1);
    EXPECT_EQ(std::memcmp(&back, &point, sizeof point), 0);

    blob.XCoordinate[0] = 1;  // not right-aligned
    SM2_POINT untouched{};
    EXPECT_EQ(eccPublicKeyBlobToPoint(&blob, &untouched), -1);
    EXPECT_EQ(untouched.x[0], 0);
    EXPECT_EQ(eccPublicKeyBlobToPoint(nullptr, &untouched), -1);
}

TEST(UkeyRecords, SignatureAtOffsets32And96) {
    SM2_SIGNATURE sig;
    fill(sig.r, 0x01);
    fill(sig.s, 0x81);
    ECCSIGNATUREBLOB blob{};
    eccSignatureToBlob(&sig, &blob);
    EXPECT_EQ(std::memcmp(bytesOf(&blob) + 32, sig.r, 32), 0);
    EXPECT_EQ(std::memcmp(bytesOf(&blob) + 96, sig.s, 32), 0);

    SM2_SIGNATURE back{};
    ASSERT_EQ(eccSignatureBlobToSignature(&back, &blob), 1);
    EXPECT_EQ(std::memcmp(&back, &sig, sizeof sig), 0);
    blob.s[5] = 1;
    EXPECT_EQ(eccSignatureBlobToSignature(&back, &blob), -1);
    EXPECT_EQ(eccSignatureBlobToSignature(nullptr, &blob), -1);
}

TEST(UkeyRecords, CipherBlobToCiphertext) {
    // A token-made blob layout: X at 32, Y at 96, HASH at 128, CipherLen at
    // 160, the cipher bytes from 164; the buffer one byte longer than that,
    // as the token layer hands it out.
    std::vector<uint8_t> blob(165 + 48, 0);
    fill(blob.data() + 32, 0x21);
    fill(blob.data() + 96, 0x61);
    fill(blob.data() + 128, 0xA1);
    blob[160] = 48;
    for (int i = 0; i < 48; ++i)
        blob[164 + i] = static_cast<uint8_t>(0xC0 + i);

    SM2_CIPHERTEXT c;
    ASSERT_EQ(eccCipherBlobToCiphertext(&c, blob), 1);
    EXPECT_EQ(std::memcmp(c.point.x, blob.data() + 32, 32), 0);
    EXPECT_EQ(std::memcmp(c.point.y, blob.data() + 96, 32), 0);
    EXPECT_EQ(std::memcmp(c.hash, blob.data() + 128, 32), 0);
    EXPECT_EQ(c.ciphertext, std::vector<uint8_t>(blob.begin() + 164, blob.begin() + 212));

    // A CipherLen that runs past the buffer is refused.
    blob[160] = 50;
    SM2_CIPHERTEXT refused;
    EXPECT_EQ(eccCipherBlobToCiphertext(&refused, blob), -1);
    EXPECT_TRUE(refused.ciphertext.empty());
    EXPECT_EQ(eccCipherBlobToCiphertext(nullptr, blob), -1);
}

}  // namespace
