/*
 * Runs the SM2 known-answer test against the vectors of sm2_vectors.h in five steps: decrypting a
 * stored ciphertext, an encrypt and decrypt round trip, verifying a stored signature, and signing
 * and then verifying. Each failure prints its own numbered message and returns 0xE005 at once, so
 * a step runs only when every earlier step has passed.
 */
#include <span>

#include "selftest/known_answer.h"
#include "selftest/known_answer_tests.h"
#include "selftest/result_codes.h"
#include "selftest/sm2_vectors.h"

namespace {

int failSm2(const char *message) {
    printLine(message);
    return kSm2TestFailed;
}

}  // namespace

int sm2Test() {
    // 1. Decrypt the stored ciphertext with private key 1.
    SkfBytes storedCipher(kSm2TestCipherBlob.begin(), kSm2TestCipherBlob.end());
    SkfBytes storedPlain;
    if (skfExtSM2Decrypt(&kSm2TestPrivateKey1, skfCipherBlob(storedCipher), &storedPlain) != kSkfOk) {
        return failSm2("sm2 1 decrypt plainText failed!");
    }
    if (!matchesKnownAnswer(storedPlain, kSm2TestPlaintext)) {
        return failSm2("sm2 1 test failed!");
    }

    // 2. Encrypt the plaintext with public key 1 and decrypt it again.
    SkfBytes newCipher;
    if (skfExtSM2Encrypt(&kSm2TestPublicKey1, kSm2TestPlaintext.data(), static_cast<ULONG>(kSm2TestPlaintext.size()),
                         &newCipher) != kSkfOk ||
        skfCipherBlob(newCipher) == nullptr) {
        return failSm2("sm2 2 encrypt plainText failed!");
    }
    SkfBytes newPlain;
    if (skfExtSM2Decrypt(&kSm2TestPrivateKey1, skfCipherBlob(newCipher), &newPlain) != kSkfOk) {
        return failSm2("sm2 2 decrypt plainText failed!");
    }
    if (!matchesKnownAnswer(newPlain, kSm2TestPlaintext)) {
        return failSm2("sm2 2 test failed!");
    }

    // 3. Verify the stored signature with public key 2.
    const auto digestLength = static_cast<ULONG>(kSm2TestDigest.size());
    if (skfExtSM2Verify(&kSm2TestPublicKey2, kSm2TestDigest.data(), digestLength, &kSm2TestSignature) != kSkfOk) {
        return failSm2("sm2 3 verify failed!");
    }

    // 4. Sign the digest with private key 2, 5. and verify that signature.
    ECCSIGNATUREBLOB newSignature{};
    if (skfExtSM2Sign(&kSm2TestPrivateKey2, kSm2TestDigest.data(), digestLength, &newSignature) != kSkfOk) {
        return failSm2("sm2 4 sign failed!");
    }
    if (skfExtSM2Verify(&kSm2TestPublicKey2, kSm2TestDigest.data(), digestLength, &newSignature) != kSkfOk) {
        return failSm2("sm2 5 verify failed!");
    }

    printLine("success sm2 test!");
    return kSelfTestPassed;
}
