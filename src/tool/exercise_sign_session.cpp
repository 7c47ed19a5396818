// Exercise steps on container keys in use: sign and verify with the
// signing key, and a session key wrapped to the encryption key and imported
// back.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "byte_print.h"
#include "exercise_util.h"
#include "selftest/signer_id.h"
#include "skf_wrapper_test.h"

namespace {

// The same algorithm is named when the session key is generated and when its wrapped form is
// imported back.
constexpr ULONG kSessionKeyAlgorithm = SGD_SMS4_ECB;
constexpr std::size_t kMessageLength = 256;
constexpr uint8_t kMessageByte = 0x01;
// The declared record plus 16 bytes, which leaves room for cipher bytes the token writes past the
// record's end.
constexpr std::size_t kCipherBlobSize = sizeof(ECCCIPHERBLOB) + 16;  // 181

// Closes a handle when the step ends, on every path, printing `failure`
// when the close fails.
struct HandleCloser {
    const char *failure;
    // The handle stays null until an open call fills it, so a step that fails before that closes
    // nothing.
    HANDLE handle = nullptr;
    explicit HandleCloser(const char *failureLine) : failure(failureLine) {}
    ~HandleCloser() {
        if (handle != nullptr && skfCloseHandle(handle) != 0)
            std::printf("%s\n", failure);
    }
    // Copying is forbidden because two copies would each close the same handle.
    HandleCloser(const HandleCloser &) = delete;
    HandleCloser &operator=(const HandleCloser &) = delete;
};

}  // namespace

// Exports the container's signing public key (flag 1) and hashes a fixed 256-byte message with
// SM3, initialised with that key and the signer ID. It then signs the digest with the container's
// key and verifies that signature on the same digest.
int sign_verify_test(int selector) {
    ECCPUBLICKEYBLOB signingKey{};
    int ret = exportPublicKeyBlob(selector, 1, &signingKey);
    if (ret != 0) {
        std::printf("failed to export public key\n");
        return ret;
    }

    // Declared before the init call so the hash handle is closed on every return after it,
    // including after a failed update or final.
    HandleCloser hash("failed to close the hHash");
    ret = skfSM3Init(&signingKey, kSignerId, kSignerIdLength, &hash.handle);
    if (ret != 0) {
        std::printf("failed to sm3 init\n");
        return ret;
    }
    std::vector<uint8_t> message(kMessageLength, kMessageByte);
    ret = skfSM3Update(hash.handle, message.data(), static_cast<ULONG>(message.size()));
    if (ret != 0) {
        std::printf("failed to sm3 update\n");
        return ret;
    }
    SkfBytes digest;
    ret = skfSM3Final(hash.handle, &digest);
    if (ret != 0) {
        std::printf("failed to sm3 final\n");
        return ret;
    }
    std::printf("digest:");
    printBytesHex(digest.data(), digest.size());
    std::printf("\n");

    ECCSIGNATUREBLOB signature{};
    ret = skfSM2SignData(selector, digest.data(), static_cast<ULONG>(digest.size()), &signature);
    if (ret != 0) {
        std::printf("failed to sm2 sign\n");
        return ret;
    }
    ret = skfSM2VerifyData(selector, digest.data(), static_cast<ULONG>(digest.size()), &signature);
    if (ret != 0) {
        std::printf("failed to sm2 verify\n");
        return ret;
    }
    return 0;
}

// Exports the encryption public key (flag 0) and has the token generate a session key wrapped to
// it. It prints the cipher, then imports the wrapped blob back into the same container.
int import_session_key_test(int selector) {
    ECCPUBLICKEYBLOB encryptionKey{};
    int ret = exportPublicKeyBlob(selector, 0, &encryptionKey);
    if (ret != 0) {
        std::printf("failed to import session key, export publicKey\n");
        return ret;
    }
    std::vector<uint8_t> cipherBuffer;
    if (!allocateZeroed(&cipherBuffer, kCipherBlobSize)) {
        std::printf("failed to import session key, malloc\n");
        return -1;
    }
    auto *cipher = reinterpret_cast<ECCCIPHERBLOB *>(cipherBuffer.data());

    // Declared first, closed last.
    HandleCloser imported("failed to close the importSessionKey");
    HandleCloser generated("failed to close the sessionKey");
    ret = skfExportSessionKey(selector, kSessionKeyAlgorithm, &encryptionKey, cipher, &generated.handle);
    if (ret != 0) {
        std::printf("failed to import session key, gen\n");
        return ret;
    }
    // The token says how many cipher bytes it wrote; never read past the
    // blob.
    const std::size_t room = cipherBuffer.size() - offsetof(ECCCIPHERBLOB, Cipher);
    // A reported CipherLen of 16 is kept as it is; any value larger than the bytes the buffer
    // holds after the Cipher offset is cut to that room.
    const std::size_t cipherLength = cipher->CipherLen <= room ? cipher->CipherLen : room;
    printBytesHex(cipher->Cipher, cipherLength);
    // The printed length is the token's own value, not the clamped one.
    std::printf("\ncipher len:%d\n", static_cast<int>(cipher->CipherLen));

    // The blob as the declared record plus its cipher bytes, within the
    // buffer.
    const std::size_t wrappedLength = std::min(sizeof(ECCCIPHERBLOB) + cipherLength, cipherBuffer.size());
    ret = skfImportSessionKey(selector, kSessionKeyAlgorithm, cipherBuffer.data(), static_cast<ULONG>(wrappedLength),
                              &imported.handle);
    if (ret != 0) {
        std::printf("failed to import sessionKey\n");
        return ret;
    }
    // On return the destructors close the generated key's handle first, then the imported one.
    return 0;
}
