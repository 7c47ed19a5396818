/*
 * Checks the CBC record protection of the TLS layer. tls_cbc_encrypt and tls_cbc_decrypt seal and
 * open a fragment laid out as an IV, then SM4-CBC over the content, its HMAC-SM3 and the padding.
 * They are keyed by the fixture's MAC context and SM4 key, and the MAC also covers the sequence
 * number and header fields. The fixture can seal through the library or assemble a fragment by
 * hand to plant chosen padding, and it opens fragments with a header built from their length.
 * Every decryption failure shown, whether from MAC, padding or length, returns -1. Whole-record
 * wrappers and sequence number increment are checked last.
 */
#include "crypto/tls/tls_cbc.h"
#include "crypto/tls/tls_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kMacKey[32] = {0x11, 0x22, 0x33, 0x44, 5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                             17,   18,   19,   20,   21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t kEncKey[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                             0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
// The sequence number used for every record here; the MAC covers it, so opening with another
// number fails.
const uint8_t kSeq[8] = {0, 0, 0, 0, 0, 0, 1, 2};

Bytes cbcPattern(size_t n) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 13 + 5);
    return v;
}

class TlsCbc : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sm3_hmac_init(&mac_, kMacKey, sizeof kMacKey), 1);
        ASSERT_EQ(sm4_set_encrypt_key(&key_, kEncKey), 1);
    }

    // Byte 0 is the record type and bytes 3 and 4 the big-endian length; bytes 1 and 2 are fixed
    // at 1.
    static void header(uint8_t h[5], int type, size_t len) {
        h[0] = static_cast<uint8_t>(type);
        h[1] = 1;
        h[2] = 1;
        h[3] = static_cast<uint8_t>(len >> 8);
        h[4] = static_cast<uint8_t>(len);
    }

    Bytes seal(const Bytes &plain, int type = TLS_record_application_data) {
        uint8_t h[5];
        header(h, type, plain.size());
        // 64 bytes of headroom: 16 for the IV, 32 for the MAC and at most 16 of padding.
        Bytes out(plain.size() + 64);
        size_t outlen = 0;
        EXPECT_EQ(tls_cbc_encrypt(&mac_, &key_, kSeq, h, plain.data(), plain.size(), out.data(), &outlen), 1);
        out.resize(outlen);
        return out;
    }

    // A fragment made by hand: content, its MAC (or a given one), then the
    // given padding bytes, under a zero IV.
    Bytes hand_sealed(const Bytes &content, const Bytes &padding) {
        // The 13 MAC input bytes: sequence number, type, the same two fixed bytes as header, and
        // the content length as two big-endian bytes.
        const uint8_t pseudo[13] = {kSeq[0],
                                    kSeq[1],
                                    kSeq[2],
                                    kSeq[3],
                                    kSeq[4],
                                    kSeq[5],
                                    kSeq[6],
                                    kSeq[7],
                                    TLS_record_application_data,
                                    1,
                                    1,
                                    static_cast<uint8_t>(content.size() >> 8),
                                    static_cast<uint8_t>(content.size())};
        Bytes macced(pseudo, pseudo + sizeof pseudo);
        macced.insert(macced.end(), content.begin(), content.end());
        uint8_t mac[32];
        sm3_hmac(kMacKey, sizeof kMacKey, macced.data(), macced.size(), mac);
        Bytes body = content;
        body.insert(body.end(), mac, mac + 32);
        body.insert(body.end(), padding.begin(), padding.end());
        // The first 16 bytes stay zero and serve as the IV; the ciphertext is written right after
        // them.
        Bytes out(16, 0);
        out.resize(16 + body.size());
        // The caller must pick padding so that content + 32 + padding is a whole number of blocks;
        // the padding includes its final length byte.
        EXPECT_EQ(body.size() % 16, 0u);
        EXPECT_EQ(sm4_cbc_encrypt(kEncKey, out.data(), body.data(), body.size(), out.data() + 16), 1);
        return out;
    }

    int open(const Bytes &frag, Bytes *plain, const uint8_t *seq = kSeq, int type = TLS_record_application_data) {
        uint8_t h[5];
        header(h, type, frag.size());
        // On failure plain is emptied, so callers never see partial output.
        plain->assign(frag.size() + 16, 0xEE);
        size_t len = 0;
        const int ret = tls_cbc_decrypt(&mac_, &key_, seq, h, frag.data(), frag.size(), plain->data(), &len);
        plain->resize(ret == 1 ? len : 0);
        return ret;
    }

    SM3_HMAC_CTX mac_;
    SM4_KEY key_;
};

TEST_F(TlsCbc, RoundTripsEveryPaddingLength) {
    // n = 15 leaves one byte of padding (15 + 32 = 47, up to 48), n = 16 needs a full block of 16
    // (48 up to 64), and TLS_MAX_PLAINTEXT_SIZE is the largest accepted.
    for (size_t n : {size_t{0}, size_t{1}, size_t{14}, size_t{15}, size_t{16}, size_t{17}, size_t{31}, size_t{100},
                     size_t{TLS_MAX_PLAINTEXT_SIZE}}) {
        const Bytes plain = cbcPattern(n);
        const Bytes frag = seal(plain);
        // IV, then content, MAC and 1 to 16 bytes of padding, whole blocks.
        EXPECT_EQ(frag.size() % 16, 0u);
        // For n = 16 the fragment is 16 + 16 + 32 + 16 = 80 bytes, the upper bound.
        EXPECT_GE(frag.size(), 16 + n + 32 + 1);
        EXPECT_LE(frag.size(), 16 + n + 32 + 16);
        Bytes back;
        ASSERT_EQ(open(frag, &back), 1) << n;
        EXPECT_EQ(back, plain);
    }
}

TEST_F(TlsCbc, EachRecordHasItsOwnIv) {
    const Bytes plain = cbcPattern(40);
    // Sealing the same plaintext twice must give different fragments, so tls_cbc_encrypt does not
    // reuse an IV.
    EXPECT_NE(seal(plain), seal(plain));
}

TEST_F(TlsCbc, AcceptsLongerValidPadding) {
    const Bytes content = cbcPattern(10);
    // 10 + 32 + 22 = 64: padding length byte 21 and 21 bytes before it.
    Bytes back;
    ASSERT_EQ(open(hand_sealed(content, Bytes(22, 21)), &back), 1);
    EXPECT_EQ(back, content);
}

TEST_F(TlsCbc, RefusesTamperedFragments) {
    // For 50 bytes, 50 + 32 = 82 pads to 96, so good is 112 bytes, and byte good.size() - 40 = 72
    // lies in the ciphertext that carries the MAC.
    const Bytes good = seal(cbcPattern(50));
    struct Case {
        const char *name;
        size_t flip_at;  // byte of the fragment whose low bit is flipped
    } cases[] = {
        {"iv", 3},
        {"first block", 16},
        {"mac block", good.size() - 40},
        {"padding block", good.size() - 1},
    };
    for (const Case &c : cases) {
        Bytes bad = good;
        bad[c.flip_at] ^= 1;
        Bytes back;
        EXPECT_EQ(open(bad, &back), -1) << c.name;
    }
    Bytes back;
    const uint8_t other_seq[8] = {0, 0, 0, 0, 0, 0, 1, 3};
    // Changing only the sequence number or the header type alters the MAC input, so the same
    // fragment is refused; the last call shows that it still opens with the right values.
    EXPECT_EQ(open(good, &back, other_seq), -1);
    EXPECT_EQ(open(good, &back, kSeq, TLS_record_handshake), -1);
    ASSERT_EQ(open(good, &back), 1);
}

TEST_F(TlsCbc, RefusesBadPaddingUnderAGoodMac) {
    const Bytes content = cbcPattern(13);  // 13 + 32 = 45: three bytes to 48
    struct Case {
        const char *name;
        Bytes padding;
    } cases[] = {
        {"byte differs", {2, 3, 2}},
        {"length too long for the fragment", {0xFF, 0xFF, 0xFF}},
        {"length past the MAC", {0, 0, 19}},
    };
    // Each case carries a correct MAC, so the refusal comes from the padding, and it is reported
    // as -1 just like a MAC failure.
    for (const Case &c : cases) {
        Bytes back;
        EXPECT_EQ(open(hand_sealed(content, c.padding), &back), -1) << c.name;
    }
    Bytes back;
    // Length byte 2 with two matching bytes before it: three bytes of valid padding.
    EXPECT_EQ(open(hand_sealed(content, {2, 2, 2}), &back), 1);
}

TEST_F(TlsCbc, RefusesBadFragmentLengths) {
    const Bytes good = seal(cbcPattern(50));
    Bytes back;
    Bytes cut = good;
    cut.resize(good.size() - 1);
    // 111 bytes is not a whole number of blocks.
    EXPECT_EQ(open(cut, &back), -1);
    cut.resize(good.size() - 16);  // whole blocks, but the MAC no longer fits where it was
    EXPECT_EQ(open(cut, &back), -1);
    EXPECT_EQ(open(Bytes(48, 0), &back), -1);  // below IV + one MAC and padding
    // One block beyond the largest ciphertext size is refused.
    EXPECT_EQ(open(Bytes(TLS_MAX_CIPHERTEXT_SIZE + 16, 0), &back), -1);
}

TEST_F(TlsCbc, RefusesPlaintextOverTheRecordLimit) {
    const Bytes content = cbcPattern(TLS_MAX_PLAINTEXT_SIZE + 1);
    // content + 32 + padding to a block: 16385 + 32 = 16417, 15 bytes more.
    Bytes back;
    // The padding (15 bytes of 14) is valid and the MAC is correct, so the refusal comes from the
    // content length alone.
    EXPECT_EQ(open(hand_sealed(content, Bytes(15, 14)), &back), -1);
    uint8_t h[5];
    header(h, TLS_record_application_data, content.size());
    Bytes out(content.size() + 64);
    size_t outlen = 0;
    // Sealing refuses the same oversize content.
    EXPECT_EQ(tls_cbc_encrypt(&mac_, &key_, kSeq, h, content.data(), content.size(), out.data(), &outlen), -1);
}

TEST_F(TlsCbc, WholeRecords) {
    Bytes record(TLS_MAX_RECORD_SIZE);
    ASSERT_EQ(tls_record_set_protocol(record.data(), TLS_protocol_tlcp), 1);
    ASSERT_EQ(tls_record_set_type(record.data(), TLS_record_handshake), 1);
    const Bytes plain = cbcPattern(16);
    ASSERT_EQ(tls_record_set_data(record.data(), plain.data(), plain.size()), 1);
    Bytes enced(TLS_MAX_RECORD_SIZE);
    size_t enced_len = 0;
    ASSERT_EQ(tls_record_encrypt(&mac_, &key_, kSeq, record.data(), 5 + plain.size(), enced.data(), &enced_len), 1);
    // 5 header bytes, a 16-byte IV, 16 of content, 32 of MAC, and a full 16-byte padding block
    // because 16 + 32 = 48 is already a multiple of 16: 85 in total.
    EXPECT_EQ(enced_len, 5u + 16 + 16 + 32 + 16);
    EXPECT_EQ(tls_record_type(enced.data()), TLS_record_handshake);
    EXPECT_EQ(tls_record_protocol(enced.data()), TLS_protocol_tlcp);
    // The header length is rewritten to the fragment size, 80.
    EXPECT_EQ(tls_record_data_length(enced.data()), enced_len - 5);

    Bytes back(TLS_MAX_RECORD_SIZE);
    size_t back_len = 0;
    ASSERT_EQ(tls_record_decrypt(&mac_, &key_, kSeq, enced.data(), enced_len, back.data(), &back_len), 1);
    ASSERT_EQ(back_len, 5 + plain.size());
    // The decrypted record, header included, must equal the original plaintext record byte for
    // byte.
    EXPECT_EQ(std::memcmp(back.data(), record.data(), back_len), 0);
    // The length given must be the header's.
    EXPECT_EQ(tls_record_decrypt(&mac_, &key_, kSeq, enced.data(), enced_len - 16, back.data(), &back_len), -1);
    // A header whose length is cut by a block no longer opens.
    tls_record_set_length(enced.data(), enced_len - 5 - 16);
    EXPECT_EQ(tls_record_decrypt(&mac_, &key_, kSeq, enced.data(), enced_len - 16, back.data(), &back_len), -1);
}

TEST(TlsSeqNum, CarriesAndRefusesToWrap) {
    uint8_t seq[8] = {0, 0, 0, 0, 0, 0, 0, 0xFF};
    // Incrementing ...00FF carries into the next byte, giving ...0100.
    ASSERT_EQ(tls_seq_num_incr(seq), 1);
    const uint8_t carried[8] = {0, 0, 0, 0, 0, 0, 1, 0};
    EXPECT_EQ(std::memcmp(seq, carried, 8), 0);
    uint8_t last[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // All-FF would wrap to zero, so it is refused and the value is left in place, as the first
    // byte shows.
    EXPECT_EQ(tls_seq_num_incr(last), -1);
    EXPECT_EQ(last[0], 0xFF);
}

}  // namespace
