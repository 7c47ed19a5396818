// Exercise steps on key pairs: new signing key pairs in both containers and
// the import of the exercise encryption key pair as an enveloped key.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <vector>

#include "byte_print.h"
#include "exercise_util.h"
#include "skf_wrapper_test.h"
#include "tool_settings.h"

namespace {

// Algorithm of the session key that encrypts the private key, recorded again in the envelope's
// ulSymmAlgID.
constexpr ULONG kSessionKeyAlgorithm = SGD_SMS4_ECB;
// A wrapped 16-byte SM4 key: the declared cipher blob plus 16 cipher bytes.
constexpr ULONG kWrappedKeyLength = 16;
// Both buffers hold their structure plus the 16 wrapped-key bytes that run past the cipher blob's
// Cipher field. allocateZeroed leaves every field not set below zero.
constexpr std::size_t kCipherBlobSize = sizeof(ECCCIPHERBLOB) + kWrappedKeyLength;   // 181
constexpr std::size_t kEnvelopeSize = sizeof(ENVELOPEDKEYBLOB) + kWrappedKeyLength;  // 389
// Room for the encrypted private key with margin; both encrypt calls are bounded by it.
constexpr std::size_t kEncryptOutputSize = 1024;

// Generates the container's signing key pair and prints its public key.
int genSignKeyPair(int selector, const char *failureFormat, const char *label) {
    ECCPUBLICKEYBLOB publicKey{};
    const int ret = skfGenSM2SignKeyPair(selector, &publicKey);
    if (ret != 0) {
        // failureFormat takes the return code as its one %x argument.
        std::printf(failureFormat, static_cast<unsigned>(ret));
        return ret;
    }
    std::printf("%s public key:\nbitLen:%d\nX:", label, static_cast<int>(publicKey.BitLen));
    printBytesDecimal(publicKey.XCoordinate, sizeof publicKey.XCoordinate);
    std::printf("\nY:");
    printBytesDecimal(publicKey.YCoordinate, sizeof publicKey.YCoordinate);
    std::printf("\n");
    return 0;
}

// The exercise private key, wiped when it goes away.
struct ExerciseKeyPair {
    ECCPRIVATEKEYBLOB privateKey{};
    ECCPUBLICKEYBLOB publicKey{};
    // explicit_bzero is a wipe the compiler may not drop, and it runs on every return after the
    // key pair is made.
    ~ExerciseKeyPair() { explicit_bzero(&privateKey, sizeof privateKey); }
};

// Closes a session-key handle when the step ends, on every path.
struct SessionKeyCloser {
    HANDLE handle = nullptr;
    // A failed close is only printed and does not change the step's result.
    ~SessionKeyCloser() {
        if (handle != nullptr && skfCloseHandle(handle) != 0)
            std::printf("failed to close the sessionKey\n");
    }
};

// The buffer must hold kCipherBlobSize bytes, as allocated below, for the Cipher bytes past the
// structure.
ECCCIPHERBLOB *cipherBlobIn(std::vector<uint8_t> &buffer) { return reinterpret_cast<ECCCIPHERBLOB *>(buffer.data()); }

int importEncKeyPair(int selector) {
    ECCPUBLICKEYBLOB signingKey{};
    int ret = exportPublicKeyBlob(selector, 1, &signingKey);
    if (ret != 0) {
        std::printf("failed to import enc key pair, export publicKey\n");
        return ret;
    }

    std::vector<uint8_t> cipherBuffer;
    if (!allocateZeroed(&cipherBuffer, kCipherBlobSize)) {
        std::printf("failed to import enc key pair, malloc\n");
        return -1;
    }
    ECCCIPHERBLOB *cipher = cipherBlobIn(cipherBuffer);
    // CipherLen is set before the export to the 16 bytes the buffer holds past the structure.
    cipher->CipherLen = kWrappedKeyLength;

    // A new SM4 key made in the token, wrapped to the container's own
    // signing key.
    SessionKeyCloser sessionKey;
    // Once a handle is stored, the closer releases it on every later return.
    ret = skfExportSessionKey(selector, kSessionKeyAlgorithm, &signingKey, cipher, &sessionKey.handle);
    if (ret != 0) {
        std::printf("failed to import enc key pair, gen\n");
        return ret;
    }
    printBytesPrefixedHex(cipher->Cipher, kWrappedKeyLength);
    std::printf("\n");

    // ECB takes no IV; padding type 0 is used, and the 64-byte input is four whole 16-byte blocks.
    BLOCKCIPHERPARAM param{};
    param.IVLen = 0;
    param.PaddingType = 0;
    ret = skfEncryptInit(sessionKey.handle, param);
    if (ret != 0) {
        std::printf("failed to import enc key pair, encry init\n");
        return ret;
    }

    ExerciseKeyPair exerciseKey;
    if (!exerciseKeyPair(&exerciseKey.privateKey, &exerciseKey.publicKey)) {
        std::printf("failed to import enc key pair, exercise key\n");
        return -1;
    }
    std::vector<uint8_t> encrypted;
    if (!allocateZeroed(&encrypted, kEncryptOutputSize)) {
        std::printf("failed to import enc key pair, malloc\n");
        return -1;
    }
    // In: the room in encrypted; out: the bytes written.
    ULONG updateLength = kEncryptOutputSize;
    ret = skfEncryptUpdate(sessionKey.handle, exerciseKey.privateKey.PrivateKey,
                           sizeof exerciseKey.privateKey.PrivateKey, encrypted.data(), &updateLength);
    if (ret != 0) {
        std::printf("failed to import enc key pair, encry update\n");
        return ret;
    }
    // Clamped so that the final call's output pointer stays inside the buffer, whatever length the
    // token reports.
    if (updateLength > kEncryptOutputSize)
        updateLength = kEncryptOutputSize;
    ULONG finalLength = 0;
    ret = skfEncryptFinal(sessionKey.handle, encrypted.data() + updateLength, &finalLength);
    if (ret != 0) {
        std::printf("failed to import enc key pair, encry final\n");
        return ret;
    }
    // Never past the output buffer; the envelope takes the first 64 bytes.
    std::size_t encryptedLength = static_cast<std::size_t>(updateLength) + finalLength;
    if (encryptedLength > kEncryptOutputSize)
        encryptedLength = kEncryptOutputSize;

    std::vector<uint8_t> envelopeBuffer;
    if (!allocateZeroed(&envelopeBuffer, kEnvelopeSize)) {
        std::printf("failed to import enc key pair, malloc\n");
        return -1;
    }
    auto *envelope = reinterpret_cast<ENVELOPEDKEYBLOB *>(envelopeBuffer.data());
    envelope->Version = 1;
    envelope->ulSymmAlgID = kSessionKeyAlgorithm;
    envelope->ulBits = 256;
    // cbEncryptedPriKey holds 64 bytes: 64 encrypted bytes are all kept, and a longer output is
    // cut to that size.
    const std::size_t keptLength = std::min(encryptedLength, sizeof envelope->cbEncryptedPriKey);
    std::memcpy(envelope->cbEncryptedPriKey, encrypted.data(), keptLength);
    envelope->PubKey = exerciseKey.publicKey;
    // The cipher blob, wrapped key included, is copied whole into the envelope's last member and
    // fills the 16 bytes past ENVELOPEDKEYBLOB. That is why kEnvelopeSize and kCipherBlobSize grow
    // by the same amount.
    std::memcpy(envelopeBuffer.data() + offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob), cipherBuffer.data(),
                kCipherBlobSize);

    std::printf("rLen:%d %d\n", static_cast<int>(encryptedLength), static_cast<int>(signingKey.BitLen));
    printBytesPrefixedHex(encrypted.data(), encryptedLength);
    std::printf("\n");
    printBytesPrefixedHex(envelope->ECCCipherBlob.Cipher, kWrappedKeyLength);
    std::printf("\n");

    // The container receives the exercise key pair from the envelope; the session key unwraps it
    // inside the token.
    ret = skfImportSM2KeyPair(selector, envelope);
    if (ret != 0) {
        std::printf("failed to import enc key pair\n");
        return ret;
    }

    ECCPUBLICKEYBLOB encryptionKey{};
    // Read back after the import and printed in hexadecimal.
    ret = exportPublicKeyBlob(selector, 0, &encryptionKey);
    if (ret != 0) {
        std::printf("failed to import enc key pair, export publicKey\n");
        return ret;
    }
    std::printf("root public key:\nbitLen:%d\nX:", static_cast<int>(encryptionKey.BitLen));
    printBytesPrefixedHex(encryptionKey.XCoordinate, sizeof encryptionKey.XCoordinate);
    std::printf("\nY:");
    printBytesPrefixedHex(encryptionKey.YCoordinate, sizeof encryptionKey.YCoordinate);
    std::printf("\n");
    return 0;
}

}  // namespace

// The admin container's key pair is made only after the user container's succeeds; the first
// failure is returned.
int gen_sign_key_pair_test() {
    int ret = genSignKeyPair(kSkfUserContainer, "failed to gen user sign key pair， ret:0x%x\n", "qiv");
    if (ret != 0)
        return ret;
    return genSignKeyPair(kSkfAdminContainer, "failed to gen super sign key pair， ret:0x%x\n", "root");
}

int import_enc_key_pair_test(int selector) { return importEncKeyPair(selector); }
