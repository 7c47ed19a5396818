// The PIN-cipher helpers in process against a provisioned software token,
// under a session key the token made: decryption into wiped buffers, the
// PIN length rule that keeps the token out of a change, and the unblock.
#include "pin_cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "corvane_harness.h"
#include "crypto/skf_records.h"
#include "crypto/sm2.h"
#include "skf/skf_wrapper.h"
#include "soft_token_env.h"

namespace {

using bustest::kTestAdminPin;
using bustest::kTestUserPin;
using Bytes = std::vector<uint8_t>;

constexpr int kPinRefused = 0x2000;
constexpr ULONG kMaxRetries = 10;
constexpr ULONG kUntouched = 77;

class PinCipherTest : public ::testing::Test {
protected:
    void SetUp() override {
        token_.createAndInsert();
        ASSERT_EQ(bustest::provisionConnectedToken(bustest::TokenSetup::Initialised), 0);
        SM2_KEY wrapKey;
        ASSERT_EQ(sm2_key_generate(&wrapKey), 1);
        const ECCPUBLICKEYBLOB wrapBlob = skf_records::pointToBlob(wrapKey.public_key);
        Bytes wrapped(skf_records::cipherBlobSize(16) + 1, 0);
        ASSERT_EQ(
            skfExportSessionKey(0, SGD_SMS4_ECB, &wrapBlob, reinterpret_cast<ECCCIPHERBLOB *>(wrapped.data()), &key_),
            0);
        ASSERT_NE(key_, nullptr);
    }
    void TearDown() override {
        if (key_ != nullptr)
            skfCloseHandle(key_);
        skfDisconnectDev();
    }

    // The text encrypted under the session key by the token.
    Bytes cipherOf(const std::string &text) const {
        Bytes out(text.size() + 32);
        ULONG length = static_cast<ULONG>(out.size());
        EXPECT_EQ(encryptBySessionKey(key_, reinterpret_cast<const uint8_t *>(text.data()),
                                      static_cast<ULONG>(text.size()), out.data(), &length),
                  0);
        out.resize(length);
        return out;
    }

    static ULONG remaining(int pinType) {
        ULONG maxRetries = 0;
        ULONG left = 0;
        BOOL isDefault = 0;
        EXPECT_EQ(skfGetPINInfo(pinType, &maxRetries, &left, &isDefault), 0);
        return left;
    }

    int changePin(uint32_t pinType, const std::string &oldPin, const std::string &newPin, ULONG *retries) {
        const Bytes oldCipher = cipherOf(oldPin);
        const Bytes newCipher = cipherOf(newPin);
        return changePinByCipher(key_, pinType, oldCipher.data(), newCipher.data(),
                                 static_cast<ULONG>(oldCipher.size()), static_cast<ULONG>(newCipher.size()), retries,
                                 guard_);
    }

    testsupport::SoftTokenEnv token_;
    HANDLE key_ = nullptr;
    PinTryGuard guard_;
};

TEST_F(PinCipherTest, PinsDecryptUnderTheSessionKey) {
    // PKCS#5 padding: 8 characters take one block, 16 take two.
    for (const std::string &pin :
         {std::string("1"), std::string(kTestAdminPin), std::string(16, '7'), std::string(kPinBufferSize - 1, 'x')}) {
        const Bytes cipher = cipherOf(pin);
        EXPECT_EQ(cipher.size(), (pin.size() / 16 + 1) * 16) << pin.size();
        PinBuffer decrypted;
        ASSERT_EQ(decryptPin(key_, cipher.data(), static_cast<ULONG>(cipher.size()), &decrypted), 0) << pin.size();
        EXPECT_EQ(std::string(decrypted.text()), pin);
        EXPECT_EQ(decrypted.length(), pin.size());
    }
}

TEST_F(PinCipherTest, WhatDoesNotDecryptToAPinFailsWithOne) {
    const Bytes good = cipherOf(kTestAdminPin);
    // The first block of a whole-block text is a block whose last byte, 0,
    // is never valid padding (a changed byte would leave valid padding now
    // and then).
    Bytes badPadding = cipherOf(std::string(15, 'x') + '\0');
    badPadding.resize(16);
    const Bytes tooLong = cipherOf(std::string(kPinBufferSize, 'x'));
    struct Case {
        const char *what;
        HANDLE key;
        const uint8_t *cipher;
        ULONG length;
    };
    const Case cases[] = {
        {"no session key", nullptr, good.data(), static_cast<ULONG>(good.size())},
        {"no cipher", key_, good.data(), 0},
        {"not whole blocks", key_, good.data(), static_cast<ULONG>(good.size() - 1)},
        {"bad padding", key_, badPadding.data(), static_cast<ULONG>(badPadding.size())},
        {"plaintext past the buffer", key_, tooLong.data(), static_cast<ULONG>(tooLong.size())},
    };
    for (const Case &c : cases) {
        PinBuffer pin;
        EXPECT_EQ(decryptPin(c.key, c.cipher, c.length, &pin), 1) << c.what;
        EXPECT_EQ(pin.length(), 0u) << c.what;
    }
    // The whole sequence runs in the token: a session key left mid-way still
    // decrypts the next PIN.
    PinBuffer pin;
    EXPECT_EQ(decryptPin(key_, good.data(), static_cast<ULONG>(good.size()), &pin), 0);
    EXPECT_STREQ(pin.text(), kTestAdminPin);
}

TEST_F(PinCipherTest, ABufferIsWipedWhenItGoes) {
    alignas(PinBuffer) unsigned char storage[sizeof(PinBuffer)];
    auto *pin = new (storage) PinBuffer;
    std::memcpy(pin->data(), kTestAdminPin, std::strlen(kTestAdminPin));
    pin->~PinBuffer();
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(storage), sizeof storage), std::string(sizeof storage, '\0'));
}

TEST_F(PinCipherTest, PinsOutsideSixToSixteenCharactersNeverReachTheToken) {
    ULONG retries = kUntouched;
    ASSERT_EQ(skfVerifyPIN(0, kTestAdminPin, &retries), 0);

    // A wrong old PIN shows whether the token was asked: it would cost a retry.
    struct Case {
        const char *oldPin;
        std::string newPin;
    };
    const Case refused[] = {
        {"99999999", "12345"},
        {"99999999", std::string(17, '1')},
        {"12345", "123456"},
        {"12345678901234567", "123456"},
    };
    for (const Case &c : refused) {
        retries = kUntouched;
        testing::internal::CaptureStdout();
        EXPECT_EQ(changePin(0, c.oldPin, c.newPin, &retries), kPinRefused) << c.newPin;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(retries, kUntouched);
        EXPECT_EQ(remaining(0), kMaxRetries) << c.newPin;
    }

    // Within the bounds the token judges: a wrong old PIN costs a retry.
    testing::internal::CaptureStdout();
    EXPECT_EQ(changePin(0, "99999999", "123456", &retries), kPinRefused);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Retry count is: 9 \n");
    EXPECT_EQ(retries, kMaxRetries - 1);

    // 6 and 16 characters pass, for both PIN types.
    EXPECT_EQ(changePin(0, kTestAdminPin, "123456", &retries), 0);
    EXPECT_EQ(skfVerifyPIN(0, "123456", &retries), 0);
    EXPECT_EQ(changePin(1, kTestUserPin, "0123456789abcdef", &retries), 0);
    EXPECT_EQ(skfVerifyPIN(1, "0123456789abcdef", &retries), 0);
    // Other PIN types are the token layer's to refuse.
    EXPECT_EQ(changePin(2, "123456", "654321", &retries), 1);
    EXPECT_EQ(changePin(0x80000000u, "123456", "654321", &retries), 1);
}

TEST_F(PinCipherTest, ALockedUserPinIsUnblockedWithANewOne) {
    ULONG retries = 0;
    ASSERT_EQ(skfVerifyPIN(0, kTestAdminPin, &retries), 0);
    for (ULONG i = 0; i < kMaxRetries; ++i)
        skfVerifyPIN(1, "00000000", &retries);
    ASSERT_EQ(remaining(1), 0u);
    EXPECT_EQ(skfVerifyPIN(1, kTestUserPin, &retries), kPinRefused);

    const Bytes admin = cipherOf(kTestAdminPin);
    const Bytes user = cipherOf("24242424");
    // Without a session key nothing reaches the token.
    EXPECT_EQ(unlockUserByCipher(nullptr, admin.data(), user.data(), static_cast<ULONG>(admin.size()),
                                 static_cast<ULONG>(user.size()), &retries, guard_),
              1);
    EXPECT_EQ(remaining(1), 0u);

    EXPECT_EQ(unlockUserByCipher(key_, admin.data(), user.data(), static_cast<ULONG>(admin.size()),
                                 static_cast<ULONG>(user.size()), &retries, guard_),
              0);
    EXPECT_EQ(skfVerifyPIN(1, "24242424", &retries), 0);
    EXPECT_EQ(remaining(1), kMaxRetries);
}

}  // namespace
