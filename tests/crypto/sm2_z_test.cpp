/*
 * Checks sm2_compute_z against a preimage built by hand from the curve constants, the ID and the
 * public point, over IDs of several lengths. It also checks that oversized IDs and null pointers
 * are refused with -1.
 */
#include "crypto/sm2.h"
#include "crypto/sm3.h"

#include "sm2_test_util.h"

#include <gtest/gtest.h>

#include <string>

using namespace crypto_test;

namespace {

// SM3(ENTL || ID || a || b || xG || yG || xA || yA), assembled here byte
// by byte.
std::string expected_z(const SM2_POINT &pub, const std::string &id) {
    std::string m;
    const size_t bits = id.size() * 8;
    // ENTL is the ID length in bits, as two big-endian bytes: a 300-byte ID gives 2400 = 0x0960,
    // so the bytes 0x09 and 0x60.
    m.push_back(static_cast<char>(bits >> 8));
    m.push_back(static_cast<char>(bits & 0xff));
    m += id;
    // a, b, xG and yG each come in as 32 bytes from sm2_test_util.h, in preimage order.
    for (const auto *part : {&kSm2A, &kSm2B, &kSm2Gx, &kSm2Gy}) {
        m.append(reinterpret_cast<const char *>(part->data()), part->size());
    }
    m.append(reinterpret_cast<const char *>(pub.x), 32);
    m.append(reinterpret_cast<const char *>(pub.y), 32);
    uint8_t z[32];
    sm3_digest(reinterpret_cast<const uint8_t *>(m.data()), m.size(), z);
    return to_hex(z, 32);
}

}  // namespace

TEST(Sm2Z, MatchesTheAssembledPreimage) {
    SM2_KEY key;
    ASSERT_EQ(sm2_key_generate(&key), 1);
    // The empty ID checks ENTL = 0, and the SM2_MAX_ID_LENGTH ID checks the longest accepted
    // length.
    const std::string ids[] = {
        SM2_DEFAULT_ID,
        "",
        "ALICE123@YAHOO.COM",
        std::string(300, 'x'),  // ENTL above 255 uses both bytes
        std::string(SM2_MAX_ID_LENGTH, 'y'),
    };
    for (const auto &id : ids) {
        uint8_t z[32];
        ASSERT_EQ(sm2_compute_z(z, &key.public_key, id.data(), id.size()), 1) << id.size();
        EXPECT_EQ(to_hex(z, 32), expected_z(key.public_key, id)) << "id length " << id.size();
    }
}

TEST(Sm2Z, RefusesBadArguments) {
    SM2_POINT pub{};
    uint8_t z[32];
    // One byte past SM2_MAX_ID_LENGTH must be refused.
    const std::string long_id(SM2_MAX_ID_LENGTH + 1, 'x');
    EXPECT_EQ(sm2_compute_z(z, &pub, long_id.data(), long_id.size()), -1);
    // A null ID with a nonzero length is refused.
    EXPECT_EQ(sm2_compute_z(z, &pub, nullptr, 3), -1);
    EXPECT_EQ(sm2_compute_z(nullptr, &pub, SM2_DEFAULT_ID, SM2_DEFAULT_ID_LENGTH), -1);
    EXPECT_EQ(sm2_compute_z(z, nullptr, SM2_DEFAULT_ID, SM2_DEFAULT_ID_LENGTH), -1);
}
