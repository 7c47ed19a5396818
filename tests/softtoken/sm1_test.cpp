// SGD_SM1_ECB: recorded known answers only, or SM4 in its place on request.
#include <cstring>

#include "token_test_util.h"

using namespace tokentest;

namespace {

// The key is 16 ASCII characters, used as raw key bytes.
const char kSm1Key[] = "1234567812345678";
// Each value is 32 hex digits, one 16-byte block; kSm4Cipher is what SM4 gives when it is used in
// place of SM1.
const char kPlain[] = "51ed5e224e0ae8df0d8a6ad099a0f64d";
const char kCipher[] = "78d70f3572dc8a87d8df56dbf5073f6e";
const char kSm4Cipher[] = "bb605a5e2f2589663363293dd54aa262";

// One block through the self-test's sequence: 32-byte key buffer, ECB, no
// padding, a final call with no room.
ULONG oneBlock(DEVHANDLE dev, const char *key, bool encrypt, std::vector<BYTE> in, std::vector<BYTE> *out) {
    // The 16 key bytes fill the start of a zeroed 32-byte buffer.
    BYTE keyBuf[32] = {};
    std::memcpy(keyBuf, key, 16);
    HANDLE h = nullptr;
    ULONG rv = SKF_SetSymmKey(dev, keyBuf, SGD_SM1_ECB, &h);
    if (rv != SAR_OK)
        return rv;
    BLOCKCIPHERPARAM param{};
    out->assign(1024, 0);
    ULONG len = 1024;
    rv = encrypt ? SKF_EncryptInit(h, param) : SKF_DecryptInit(h, param);
    if (rv == SAR_OK)
        rv = encrypt ? SKF_EncryptUpdate(h, in.data(), 16, out->data(), &len)
                     : SKF_DecryptUpdate(h, in.data(), 16, out->data(), &len);
    // Final is given no room (fin 0), so a correct one-block ECB run must not need any.
    ULONG fin = 0;
    if (rv == SAR_OK)
        rv = encrypt ? SKF_EncryptFinal(h, out->data() + len, &fin) : SKF_DecryptFinal(h, out->data() + len, &fin);
    // On any failure the output is emptied, so callers cannot compare stale bytes.
    out->resize(rv == SAR_OK ? len + fin : 0);
    SKF_CloseHandle(h);
    return rv;
}

}  // namespace

TEST_F(TokenTest, Sm1ServesTheRecordedAnswerBothWays) {
    Session s;
    std::vector<BYTE> out;
    ASSERT_EQ(oneBlock(s.dev, kSm1Key, true, bytesOf(kPlain), &out), SAR_OK);
    EXPECT_EQ(out, bytesOf(kCipher));
    ASSERT_EQ(oneBlock(s.dev, kSm1Key, false, bytesOf(kCipher), &out), SAR_OK);
    EXPECT_EQ(out, bytesOf(kPlain));
}

TEST_F(TokenTest, Sm1RefusesWhatWasNotRecorded) {
    Session s;
    std::vector<BYTE> out;
    // Only the recorded key, block and direction are answered: another key, encrypting the cipher
    // text or decrypting the plain text each give SAR_NOTSUPPORTYETERR.
    EXPECT_EQ(oneBlock(s.dev, "8765432187654321", true, bytesOf(kPlain), &out), SAR_NOTSUPPORTYETERR);
    EXPECT_EQ(oneBlock(s.dev, kSm1Key, true, bytesOf(kCipher), &out), SAR_NOTSUPPORTYETERR);
    EXPECT_EQ(oneBlock(s.dev, kSm1Key, false, bytesOf(kPlain), &out), SAR_NOTSUPPORTYETERR);
    // Nor can it MAC, which would need other blocks.
    BYTE keyBuf[16];
    std::memcpy(keyBuf, kSm1Key, 16);
    HANDLE h = nullptr, mac = nullptr;
    ASSERT_EQ(SKF_SetSymmKey(s.dev, keyBuf, SGD_SM1_ECB, &h), SAR_OK);
    BLOCKCIPHERPARAM param{};
    // MacInit is accepted; the refusal comes only when a block is fed in.
    ASSERT_EQ(SKF_MacInit(h, &param, &mac), SAR_OK);
    auto block = bytesOf(kCipher);
    EXPECT_EQ(SKF_MacUpdate(mac, block.data(), 16), SAR_NOTSUPPORTYETERR);
}

TEST_F(TokenTest, Sm4InPlaceOfSm1GivesTheWrongAnswer) {
    // The mode is set before the session opens.
    setSm1Mode(env, true);
    Session s;
    std::vector<BYTE> out;
    ASSERT_EQ(oneBlock(s.dev, kSm1Key, true, bytesOf(kPlain), &out), SAR_OK);
    EXPECT_EQ(out, bytesOf(kSm4Cipher));
    EXPECT_NE(out, bytesOf(kCipher));
    // Switching back takes effect on the already open session s, so the mode is read at each call.
    setSm1Mode(env, false);
    ASSERT_EQ(oneBlock(s.dev, kSm1Key, true, bytesOf(kPlain), &out), SAR_OK);
    EXPECT_EQ(out, bytesOf(kCipher));
}
