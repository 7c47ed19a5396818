/*
 * Tests the token's symmetric algorithm 0x101 in ECB mode. A key taken from the 16-byte signer ID
 * is first wrapped under a stored SM2 public key, where only success counts. It is then loaded as
 * a session key and encrypts a 16-byte block, whose result must equal kCiphertext. That result is
 * decrypted again and must equal kPlaintext. A failed setup step prints a line, while a mismatch
 * prints "sm4 test failed" without a line end; both return 0xE007.
 */
#include <array>
#include <cstring>
#include <span>

#include "selftest/known_answer.h"
#include "selftest/known_answer_tests.h"
#include "selftest/result_codes.h"
#include "selftest/signer_id.h"
#include "selftest/sm2_vectors.h"

namespace {

constexpr std::size_t kKeyLength = 16;
constexpr std::array<uint8_t, 16> kPlaintext = {
    0x51, 0xed, 0x5e, 0x22, 0x4e, 0x0a, 0xe8, 0xdf, 0x0d, 0x8a, 0x6a, 0xd0, 0x99, 0xa0, 0xf6, 0x4d,
};
// The token's algorithm 0x101 on kPlaintext under the key; not SM4.
constexpr std::array<uint8_t, 16> kCiphertext = {
    0x78, 0xd7, 0x0f, 0x35, 0x72, 0xdc, 0x8a, 0x87, 0xd8, 0xdf, 0x56, 0xdb, 0xf5, 0x07, 0x3f, 0x6e,
};
// Room in each output buffer. A length the token reports beyond it counts as a failure.
constexpr ULONG kOutputRoom = 1024;

int failSm4(const char *message) {
    printLine(message);
    return kSm4TestFailed;
}

int mismatchSm4() {
    printWithoutLineEnd("sm4 test failed");
    return kSm4TestFailed;
}

}  // namespace

int sm4Test() {
    // 32 zero bytes with the 16-byte signer ID in front. Only the first kKeyLength bytes go to the
    // wrap.
    std::array<uint8_t, 32> key{};
    std::memcpy(key.data(), kSignerId, kSignerIdLength);
    static_assert(kSignerIdLength == kKeyLength);

    // 1. Wrapping the key only has to succeed; the blob is not examined.
    SkfBytes wrappedKey;
    if (skfExtSM2Encrypt(&kSm4TestWrappingPublicKey, key.data(), kKeyLength, &wrappedKey) != kSkfOk) {
        return failSm4("failed to ext sm2 encrypt");
    }

    // 2. Load the plain key.
    TokenHandle sessionKey("failed to close the hSessionKey");
    if (skfSetSymmKey(key.data(), sessionKey.out()) != kSkfOk) {
        return failSm4("failed to gen session key");
    }

    // 3. ECB, no IV, no padding.
    BLOCKCIPHERPARAM param{};

    // 4. Encrypt.
    if (skfEncryptInit(sessionKey.get(), param) != kSkfOk) {
        return failSm4("failed to encrypt init");
    }
    std::array<uint8_t, kOutputRoom> cipher{};
    // Passes the room in and receives the bytes written. The check below keeps the Final write
    // offset inside the array.
    ULONG updateLength = kOutputRoom;
    if (skfEncryptUpdate(sessionKey.get(), kPlaintext.data(), static_cast<ULONG>(kPlaintext.size()), cipher.data(),
                         &updateLength) != kSkfOk ||
        updateLength > kOutputRoom) {
        return failSm4("failed to encrypt update");
    }
    ULONG finalLength = 0;
    if (skfEncryptFinal(sessionKey.get(), cipher.data() + updateLength, &finalLength) != kSkfOk) {
        return failSm4("failed to encrypt final");
    }
    // For one 16-byte block with no padding, the expected total is 16 + 0 = 16.
    const ULONG cipherLength = updateLength + finalLength;

    // 5. Compare with the stored ciphertext.
    if (cipherLength > kOutputRoom || !matchesKnownAnswer(std::span(cipher.data(), cipherLength), kCiphertext)) {
        return mismatchSm4();
    }

    // 6. Decrypt with the same parameters.
    if (skfDecryptInit(sessionKey.get(), param) != kSkfOk) {
        return failSm4("failed to decrypt init");
    }
    std::array<uint8_t, kOutputRoom> plain{};
    updateLength = kOutputRoom;
    // Decrypts the bytes just produced, which step 5 has already shown equal kCiphertext.
    if (skfDecryptUpdate(sessionKey.get(), cipher.data(), cipherLength, plain.data(), &updateLength) != kSkfOk ||
        updateLength > kOutputRoom) {
        return failSm4("failed to decrypt update");
    }
    finalLength = 0;
    if (skfDecryptFinal(sessionKey.get(), plain.data() + updateLength, &finalLength) != kSkfOk) {
        return failSm4("failed to decrypt final");
    }
    const ULONG plainLength = updateLength + finalLength;

    // 7. Compare with the plaintext.
    if (plainLength > kOutputRoom || !matchesKnownAnswer(std::span(plain.data(), plainLength), kPlaintext)) {
        return mismatchSm4();
    }

    printLine("success sm4 test!");
    return kSelfTestPassed;
}
