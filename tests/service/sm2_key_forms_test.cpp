// Conversions between the point, coordinate-pair, ECCPUBLICKEYBLOB and
// SM2_KEY forms of an SM2 public key.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "crypto/sm3.h"
#include "sm2_key_forms.h"

namespace {

// Byte i is i + 1, so a field copied from the wrong offset, or left unwritten, no longer matches.
std::array<uint8_t, kSm2CoordinatePairSize> patternedCoordinates() {
    std::array<uint8_t, kSm2CoordinatePairSize> pair{};
    for (std::size_t i = 0; i < pair.size(); ++i)
        pair[i] = static_cast<uint8_t>(i + 1);  // no zero byte anywhere
    return pair;
}

bool allZero(const uint8_t *bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

// The point holds x then y, 32 bytes each, and each 64-byte blob field gets its coordinate in the
// last 32 bytes. Filling the blob with 0x55 first proves that the conversion itself writes the
// leading zeros.
TEST(Sm2KeyForms, PointGoesRightAlignedIntoTheBlob) {
    uint8_t point[kSm2PointSize];
    for (std::size_t i = 0; i < sizeof point; ++i)
        point[i] = static_cast<uint8_t>(0xa0 + i);
    ECCPUBLICKEYBLOB blob;
    std::memset(&blob, 0x55, sizeof blob);
    pointToEccPublicKeyBlob(point, &blob);
    EXPECT_EQ(blob.BitLen, 256u);
    EXPECT_TRUE(allZero(blob.XCoordinate, 32));
    EXPECT_TRUE(allZero(blob.YCoordinate, 32));
    EXPECT_EQ(std::memcmp(blob.XCoordinate + 32, point, 32), 0);
    EXPECT_EQ(std::memcmp(blob.YCoordinate + 32, point + 32, 32), 0);
}

// With a coordinate pair, the 64-byte X and Y fields are copied as they are, with no realignment.
TEST(Sm2KeyForms, CoordinatePairIsCopiedWholeIntoTheBlob) {
    const auto pair = patternedCoordinates();
    ECCPUBLICKEYBLOB blob;
    std::memset(&blob, 0, sizeof blob);
    coordinatesToEccPublicKeyBlob(pair.data(), &blob);
    EXPECT_EQ(blob.BitLen, 256u);
    EXPECT_EQ(std::memcmp(blob.XCoordinate, pair.data(), 64), 0);
    EXPECT_EQ(std::memcmp(blob.YCoordinate, pair.data() + 64, 64), 0);
}

// Generating a real key first leaves a private part, so the test shows the conversion clears it.
// The key takes bytes 32 to 63 and 96 to 127 of the pair.
TEST(Sm2KeyForms, KeyTakesTheLastThirtyTwoBytesOfEachFieldAndNoPrivatePart) {
    const auto pair = patternedCoordinates();
    SM2_KEY key;
    ASSERT_EQ(sm2_key_generate(&key), 1);  // a private part to be dropped
    coordinatesToSM2Key(pair.data(), &key);
    EXPECT_EQ(std::memcmp(key.public_key.x, pair.data() + 32, 32), 0);
    EXPECT_EQ(std::memcmp(key.public_key.y, pair.data() + 96, 32), 0);
    EXPECT_FALSE(key.has_private_key);
    EXPECT_TRUE(allZero(key.private_key, sizeof key.private_key));
    EXPECT_FALSE(key.pkey);
}

// A real key through point -> blob -> key still verifies its signatures.
TEST(Sm2KeyForms, ConvertedKeyVerifiesTheOriginalKeysSignature) {
    SM2_KEY signer;
    ASSERT_EQ(sm2_key_generate(&signer), 1);
    uint8_t point[kSm2PointSize];
    std::memcpy(point, signer.public_key.x, 32);
    std::memcpy(point + 32, signer.public_key.y, 32);

    ECCPUBLICKEYBLOB blob;
    pointToEccPublicKeyBlob(point, &blob);
    SM2_KEY verifier;
    eccPublicKeyBlobToSM2Key(&blob, &verifier);

    uint8_t digest[SM3_DIGEST_SIZE];
    sm3_digest(reinterpret_cast<const uint8_t *>("message"), 7, digest);
    std::vector<uint8_t> signature;
    ASSERT_EQ(sm2_sign(&signer, digest, &signature), 1);
    EXPECT_EQ(sm2_verify(&verifier, digest, signature), 1);
    digest[0] ^= 1;
    EXPECT_EQ(sm2_verify(&verifier, digest, signature), 0);
}

// The 0x55 fill and the sentinel 9 show that nothing was written. The calls with a null output
// only need to return.
TEST(Sm2KeyForms, NullArgumentsWriteNothing) {
    const auto pair = patternedCoordinates();
    ECCPUBLICKEYBLOB blob;
    std::memset(&blob, 0x55, sizeof blob);
    pointToEccPublicKeyBlob(nullptr, &blob);
    coordinatesToEccPublicKeyBlob(nullptr, &blob);
    EXPECT_EQ(blob.BitLen, 0x55555555u);
    SM2_KEY key;
    key.public_key.x[0] = 9;
    eccPublicKeyBlobToSM2Key(nullptr, &key);
    coordinatesToSM2Key(nullptr, &key);
    EXPECT_EQ(key.public_key.x[0], 9);
    pointToEccPublicKeyBlob(pair.data(), nullptr);
    coordinatesToSM2Key(pair.data(), nullptr);
}

}  // namespace
