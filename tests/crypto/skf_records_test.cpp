// The SKF records and the SM2 types: byte layout, refusal of malformed
// records, bounds of cipher blobs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "crypto/skf_records.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <class Record>
Bytes bytesOf(const Record &record) {
    const auto *p = reinterpret_cast<const uint8_t *>(&record);
    return Bytes(p, p + sizeof record);
}

// 32 bytes counting up from first.
void fill(uint8_t *value, uint8_t first) {
    for (int i = 0; i < 32; ++i)
        value[i] = static_cast<uint8_t>(first + i);
}

bool isZero(const Bytes &bytes, std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

SM2_POINT samplePoint() {
    SM2_POINT p;
    fill(p.x, 0x10);
    fill(p.y, 0x80);
    return p;
}

SM2_CIPHERTEXT sampleCiphertext(std::size_t length) {
    SM2_CIPHERTEXT c;
    fill(c.point.x, 1);
    fill(c.point.y, 0x41);
    fill(c.hash, 0xA0);
    for (std::size_t i = 0; i < length; ++i)
        c.ciphertext.push_back(static_cast<uint8_t>(0xC0 ^ i));
    return c;
}

TEST(SkfRecords, WritersPlaceValuesRightAligned) {
    const SM2_POINT point = samplePoint();
    const Bytes pub = bytesOf(skf_records::pointToBlob(point));
    EXPECT_EQ(pub[0], 0x00);  // BitLen 256, little-endian
    EXPECT_EQ(pub[1], 0x01);
    EXPECT_TRUE(isZero(pub, 2, 2));
    EXPECT_TRUE(isZero(pub, 4, 32));
    EXPECT_EQ(Bytes(pub.begin() + 36, pub.begin() + 68), Bytes(point.x, point.x + 32));
    EXPECT_TRUE(isZero(pub, 68, 32));
    EXPECT_EQ(Bytes(pub.begin() + 100, pub.end()), Bytes(point.y, point.y + 32));

    SM2_SIGNATURE sig;
    fill(sig.r, 0x20);
    fill(sig.s, 0x60);
    const Bytes sigBytes = bytesOf(skf_records::signatureToBlob(sig));
    EXPECT_TRUE(isZero(sigBytes, 0, 32));
    EXPECT_EQ(Bytes(sigBytes.begin() + 32, sigBytes.begin() + 64), Bytes(sig.r, sig.r + 32));
    EXPECT_TRUE(isZero(sigBytes, 64, 32));
    EXPECT_EQ(Bytes(sigBytes.begin() + 96, sigBytes.end()), Bytes(sig.s, sig.s + 32));

    uint8_t d[32];
    fill(d, 0x33);
    ECCPRIVATEKEYBLOB priv;
    std::memset(&priv, 0xFF, sizeof priv);  // every byte is written
    skf_records::privateKeyToBlob(d, &priv);
    const Bytes privBytes = bytesOf(priv);
    EXPECT_EQ(priv.BitLen, 256u);
    EXPECT_TRUE(isZero(privBytes, 4, 32));
    EXPECT_EQ(Bytes(privBytes.begin() + 36, privBytes.end()), Bytes(d, d + 32));

    const SM2_CIPHERTEXT c = sampleCiphertext(48);
    const Bytes cipher = skf_records::ciphertextToBlob(c);
    ASSERT_EQ(cipher.size(), 164u + 48u);
    EXPECT_TRUE(isZero(cipher, 0, 32));
    EXPECT_EQ(Bytes(cipher.begin() + 32, cipher.begin() + 64), Bytes(c.point.x, c.point.x + 32));
    EXPECT_TRUE(isZero(cipher, 64, 32));
    EXPECT_EQ(Bytes(cipher.begin() + 96, cipher.begin() + 128), Bytes(c.point.y, c.point.y + 32));
    EXPECT_EQ(Bytes(cipher.begin() + 128, cipher.begin() + 160), Bytes(c.hash, c.hash + 32));
    EXPECT_EQ(Bytes(cipher.begin() + 160, cipher.begin() + 164), (Bytes{48, 0, 0, 0}));
    EXPECT_EQ(Bytes(cipher.begin() + 164, cipher.end()), c.ciphertext);
}

TEST(SkfRecords, ReadersInvertTheWriters) {
    const SM2_POINT point = samplePoint();
    SM2_POINT back{};
    ASSERT_TRUE(skf_records::blobToPoint(skf_records::pointToBlob(point), &back));
    EXPECT_EQ(std::memcmp(&back, &point, sizeof point), 0);

    SM2_SIGNATURE sig;
    fill(sig.r, 7);
    fill(sig.s, 9);
    SM2_SIGNATURE sigBack{};
    ASSERT_TRUE(skf_records::blobToSignature(skf_records::signatureToBlob(sig), &sigBack));
    EXPECT_EQ(std::memcmp(&sigBack, &sig, sizeof sig), 0);

    for (std::size_t length : {std::size_t{1}, std::size_t{32}, std::size_t{255}, std::size_t{1000}}) {
        const SM2_CIPHERTEXT c = sampleCiphertext(length);
        SM2_CIPHERTEXT cBack;
        ASSERT_TRUE(skf_records::blobToCiphertext(skf_records::ciphertextToBlob(c), &cBack)) << length;
        EXPECT_EQ(std::memcmp(&cBack.point, &c.point, sizeof c.point), 0);
        EXPECT_EQ(std::memcmp(cBack.hash, c.hash, 32), 0);
        EXPECT_EQ(cBack.ciphertext, c.ciphertext);
    }

    SM2_KEY key;
    ASSERT_EQ(sm2_key_generate(&key), 1);
    ECCPRIVATEKEYBLOB priv{};
    skf_records::privateKeyToBlob(key.private_key, &priv);
    SM2_KEY fromPrivate;
    ASSERT_TRUE(skf_records::blobToPrivateKey(priv, &fromPrivate));
    EXPECT_EQ(std::memcmp(&fromPrivate.public_key, &key.public_key, sizeof key.public_key), 0);
    SM2_KEY fromPublic;
    ASSERT_TRUE(skf_records::blobToPublicKey(skf_records::pointToBlob(key.public_key), &fromPublic));
    EXPECT_FALSE(fromPublic.has_private_key);
    EXPECT_EQ(std::memcmp(&fromPublic.public_key, &key.public_key, sizeof key.public_key), 0);
}

// A non-zero byte in any field's leading half, or a BitLen other than 256,
// is refused, and the output is left as it was.
TEST(SkfRecords, MalformedRecordsAreRefused) {
    struct Case {
        const char *what;
        std::size_t offset;
        uint8_t value;
    };
    const Case publicCases[] = {
        {"BitLen 255", 0, 0xFF}, {"BitLen 512", 1, 0x02},   {"X leading byte", 4, 1},
        {"X byte 31", 35, 1},    {"Y leading byte", 68, 1}, {"Y byte 31", 99, 0x80},
    };
    for (const Case &c : publicCases) {
        ECCPUBLICKEYBLOB blob = skf_records::pointToBlob(samplePoint());
        reinterpret_cast<uint8_t *>(&blob)[c.offset] = c.value;
        SM2_POINT out{};
        out.x[0] = 0x5A;
        EXPECT_FALSE(skf_records::blobToPoint(blob, &out)) << c.what;
        EXPECT_EQ(out.x[0], 0x5A) << c.what;
        SM2_KEY key;
        EXPECT_FALSE(skf_records::blobToPublicKey(blob, &key)) << c.what;
    }

    const Case signatureCases[] = {{"r leading byte", 0, 1}, {"r byte 31", 31, 1}, {"s leading byte", 64, 1}};
    for (const Case &c : signatureCases) {
        SM2_SIGNATURE sig{};
        ECCSIGNATUREBLOB blob = skf_records::signatureToBlob(sig);
        reinterpret_cast<uint8_t *>(&blob)[c.offset] = c.value;
        EXPECT_FALSE(skf_records::blobToSignature(blob, &sig)) << c.what;
    }

    const Case cipherCases[] = {{"X leading byte", 0, 1}, {"Y byte 31", 95, 1}};
    for (const Case &c : cipherCases) {
        Bytes blob = skf_records::ciphertextToBlob(sampleCiphertext(16));
        blob[c.offset] = c.value;
        SM2_CIPHERTEXT out;
        EXPECT_FALSE(skf_records::blobToCiphertext(blob, &out)) << c.what;
        EXPECT_TRUE(out.ciphertext.empty()) << c.what;
    }

    SM2_KEY key;
    ASSERT_EQ(sm2_key_generate(&key), 1);
    ECCPRIVATEKEYBLOB priv{};
    skf_records::privateKeyToBlob(key.private_key, &priv);
    ECCPRIVATEKEYBLOB leading = priv;
    leading.PrivateKey[0] = 1;
    ECCPRIVATEKEYBLOB bitLen = priv;
    bitLen.BitLen = 128;
    const uint8_t zero[32] = {};
    ECCPRIVATEKEYBLOB zeroScalar{};
    skf_records::privateKeyToBlob(zero, &zeroScalar);
    for (const ECCPRIVATEKEYBLOB *bad : {&leading, &bitLen, &zeroScalar}) {
        SM2_KEY out;
        EXPECT_FALSE(skf_records::blobToPrivateKey(*bad, &out));
    }

    // A point off the curve is a well-formed record but no public key.
    SM2_POINT offCurve{};
    offCurve.x[31] = 1;
    offCurve.y[31] = 1;
    SM2_POINT read{};
    EXPECT_TRUE(skf_records::blobToPoint(skf_records::pointToBlob(offCurve), &read));
    SM2_KEY out;
    EXPECT_FALSE(skf_records::blobToPublicKey(skf_records::pointToBlob(offCurve), &out));
}

TEST(SkfRecords, CipherBlobsStayWithinTheirBuffers) {
    const SM2_CIPHERTEXT c = sampleCiphertext(20);
    const Bytes blob = skf_records::ciphertextToBlob(c);
    ASSERT_EQ(blob.size(), skf_records::cipherBlobSize(20));
    EXPECT_EQ(skf_records::cipherBlobSize(0), sizeof(ECCCIPHERBLOB));

    SM2_CIPHERTEXT out;
    // CipherLen says 20 but the buffer ends earlier: refused, nothing read past it.
    EXPECT_FALSE(skf_records::blobToCiphertext(std::span<const uint8_t>(blob.data(), blob.size() - 1), &out));
    EXPECT_FALSE(skf_records::blobToCiphertext(std::span<const uint8_t>(blob.data(), 163), &out));
    EXPECT_FALSE(skf_records::blobToCiphertext(std::span<const uint8_t>(), &out));
    // A larger buffer is fine: only CipherLen bytes are taken.
    Bytes longer = blob;
    longer.resize(blob.size() + 10, 0xEE);
    ASSERT_TRUE(skf_records::blobToCiphertext(longer, &out));
    EXPECT_EQ(out.ciphertext, c.ciphertext);

    Bytes huge = blob;
    const ULONG tooLong = 0xFFFFFFFF;
    std::memcpy(huge.data() + 160, &tooLong, sizeof tooLong);
    EXPECT_FALSE(skf_records::blobToCiphertext(huge, &out));
    Bytes empty = blob;
    std::memset(empty.data() + 160, 0, 4);
    EXPECT_FALSE(skf_records::blobToCiphertext(empty, &out));

    // Writing into a buffer that is one byte short writes nothing.
    Bytes small(blob.size() - 1, 0x77);
    EXPECT_FALSE(skf_records::ciphertextToBlob(c, small));
    EXPECT_EQ(small, Bytes(blob.size() - 1, 0x77));
    Bytes exact(blob.size(), 0);
    ASSERT_TRUE(skf_records::ciphertextToBlob(c, exact));
    EXPECT_EQ(exact, blob);
}

}  // namespace
