// Token cryptography: thin wrappers, one SKF call each (two for results
// of variable size), with the layer's result codes and messages.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "skf/skf_crypto.h"
#include "skf/skf_state.h"

using skf_internal::layerState;
using skf_internal::lockLayer;
using skf_internal::selectContainer;

namespace {

// The SKF calls take non-const pointers to inputs they only read.
template <typename T>
T *in(const T *p) {
    // Only drops const to fit the SKF signatures; the pointer value, null included, passes through
    // unchanged.
    return const_cast<T *>(p);
}

// Null with a zero length becomes the address of a static byte, so the SKF call never sees a null
// pointer. Every caller has already refused null with a non-zero length.
BYTE *inBytes(const uint8_t *p) {
    // A valid address for zero-length inputs given as null.
    static BYTE empty = 0;
    return p != nullptr ? const_cast<BYTE *>(p) : &empty;
}

// A buffer of `size` zero bytes (one at least, so the token always gets a
// real address); false when it cannot be had.
bool allocate(SkfBytes &buffer, std::size_t size) {
    // Zero-filled, with a size of 0 raised to 1. Only std::bad_alloc is caught, and it is reported
    // as false.
    try {
        buffer.assign(std::max<std::size_t>(size, 1), 0);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// hex feeds the 0x%x error lines and dec the %d ones; under dec a result above INT_MAX prints as a
// negative number.
unsigned hex(ULONG result) { return static_cast<unsigned>(result); }
int dec(ULONG result) { return static_cast<int>(result); }

}  // namespace

// Null when the buffer cannot hold the blob's fixed header, so a caller never reads header fields
// past the buffer's end.
ECCCIPHERBLOB *skfCipherBlob(SkfBytes &buffer) {
    if (buffer.size() < kSkfCipherBlobHeaderSize)
        return nullptr;
    return reinterpret_cast<ECCCIPHERBLOB *>(buffer.data());
}

const ECCCIPHERBLOB *skfCipherBlob(const SkfBytes &buffer) {
    if (buffer.size() < kSkfCipherBlobHeaderSize)
        return nullptr;
    return reinterpret_cast<const ECCCIPHERBLOB *>(buffer.data());
}

// Calls on the device take the layer lock before reading hDev, so the connection cannot change
// between the check and the SKF call. A null buffer with length 0 reaches the token as the static
// byte and asks for nothing.
int skfGenRandom(uint8_t *buffer, ULONG length) {
    auto lock = lockLayer();
    const auto &h = layerState().handler;
    if (h.hDev == nullptr)
        return kSkfNotConnected;
    // Null with a non-zero length is refused here and reported as a device failure.
    if (buffer == nullptr && length > 0)
        return kSkfDeviceFailure;
    if (SKF_GenRandom(h.hDev, inBytes(buffer), length) != SAR_OK)
        return kSkfDeviceFailure;
    return kSkfOk;
}

// The pair is generated into a local blob and copied out only when publicKey is given, so a null
// publicKey still creates the pair on the token. A null container gives kSkfNotConnected.
int skfGenSM2SignKeyPair(int selector, ECCPUBLICKEYBLOB *publicKey) {
    auto lock = lockLayer();
    HCONTAINER container = selectContainer(layerState().handler, selector);
    if (container == nullptr)
        return kSkfNotConnected;
    ECCPUBLICKEYBLOB generated{};
    const ULONG result = SKF_GenECCKeyPair(container, SGD_SM2_1, &generated);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: %s %d 0x%x\n", "skfGenSM2SignKeyPair", 393, hex(result));
        return kSkfDeviceFailure;
    }
    if (publicKey != nullptr)
        *publicKey = generated;
    return kSkfOk;
}

// The container check comes first, so a null envelopedKey on a layer without a container gives
// kSkfNotConnected, not the import failure.
int skfImportSM2KeyPair(int selector, const ENVELOPEDKEYBLOB *envelopedKey) {
    auto lock = lockLayer();
    HCONTAINER container = selectContainer(layerState().handler, selector);
    if (container == nullptr)
        return kSkfNotConnected;
    if (envelopedKey == nullptr)
        return kSkfKeyPairImportFailure;
    const ULONG result = SKF_ImportECCKeyPair(container, in(envelopedKey));
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: %s %d 0x%x\n", "skfImportSM2KeyPair", 405, hex(result));
        return kSkfKeyPairImportFailure;
    }
    return kSkfOk;
}

// Signs the digest with the selected container's key. A null signature, or a null digest with a
// non-zero length, is refused before the token.
int skfSM2SignData(int selector, const uint8_t *digest, ULONG length, ECCSIGNATUREBLOB *signature) {
    auto lock = lockLayer();
    HCONTAINER container = selectContainer(layerState().handler, selector);
    if (container == nullptr)
        return kSkfNotConnected;
    if ((digest == nullptr && length > 0) || signature == nullptr)
        return kSkfNameOrSignFailure;
    const ULONG result = SKF_ECCSignData(container, inBytes(digest), length, signature);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: sm2 sign data ret=%x\n", hex(result));
        return kSkfNameOrSignFailure;
    }
    return kSkfOk;
}

// Verifies against the container's own signing public key, fetched through skfExportPublicKey with
// signFlag 1. The recursive layer lock lets that nested call run under the lock already held.
int skfSM2VerifyData(int selector, const uint8_t *digest, ULONG length, const ECCSIGNATUREBLOB *signature) {
    auto lock = lockLayer();
    const auto &h = layerState().handler;
    if (h.hDev == nullptr || selectContainer(h, selector) == nullptr)
        return kSkfNotConnected;
    if ((digest == nullptr && length > 0) || signature == nullptr)
        return kSkfFailure;

    SkfBytes exported;
    if (skfExportPublicKey(selector, 1, &exported) != kSkfOk)
        return kSkfFailure;
    ECCPUBLICKEYBLOB key{};
    // Copies at most sizeof(key) bytes, so a shorter export leaves the rest of key zero.
    std::memcpy(&key, exported.data(), std::min(exported.size(), sizeof(key)));

    const ULONG result = SKF_ECCVerify(h.hDev, &key, inBytes(digest), length, in(signature));
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: sm2 verify signature\n");
        return kSkfFailure;
    }
    return kSkfOk;
}

// The token makes a session key of algId, wraps it under wrapKey into *cipher and gives its handle
// in *keyHandle; the three pointers must be non-null.
int skfExportSessionKey(int selector, ULONG algId, const ECCPUBLICKEYBLOB *wrapKey, ECCCIPHERBLOB *cipher,
                        HANDLE *keyHandle) {
    auto lock = lockLayer();
    HCONTAINER container = selectContainer(layerState().handler, selector);
    if (container == nullptr)
        return kSkfNotConnected;
    if (wrapKey == nullptr || cipher == nullptr || keyHandle == nullptr)
        return kSkfFailure;
    if (SKF_ECCExportSessionKey(container, algId, in(wrapKey), cipher, keyHandle) != SAR_OK)
        return kSkfFailure;
    return kSkfOk;
}

// On an allocation or token failure *cipher is emptied; when the arguments are refused it is left
// as it was.
int skfExtSM2Encrypt(const ECCPUBLICKEYBLOB *publicKey, const uint8_t *data, ULONG length, SkfBytes *cipher) {
    auto lock = lockLayer();
    const auto &h = layerState().handler;
    if (h.hDev == nullptr)
        return kSkfNotConnected;
    if (publicKey == nullptr || (data == nullptr && length > 0) || cipher == nullptr)
        return kSkfFailure;

    SkfBytes blob;
    // Room for the data plus the blob header: 32 bytes of data get a buffer of 32 +
    // kSkfCipherBlobHeaderSize bytes.
    if (!allocate(blob, static_cast<std::size_t>(length) + kSkfCipherBlobHeaderSize)) {
        std::fprintf(stderr, "ERR: skfExtSM2Encrypt malloc\n");
        *cipher = SkfBytes{};
        return kSkfFailure;
    }
    // This cannot be null here, because the buffer holds at least kSkfCipherBlobHeaderSize bytes.
    ECCCIPHERBLOB *record = skfCipherBlob(blob);
    record->CipherLen = length;
    const ULONG result = SKF_ExtECCEncrypt(h.hDev, in(publicKey), inBytes(data), length, record);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: skfExtSM2Encrypt 0x%x\n", hex(result));
        *cipher = SkfBytes{};
        return kSkfFailure;
    }
    *cipher = std::move(blob);
    return kSkfOk;
}

// Makes two SKF calls: the first, with a null buffer, reports the size needed, and the second
// fills a zeroed buffer of that size. The lock is held across both.
int skfExtSM2Decrypt(const ECCPRIVATEKEYBLOB *privateKey, const ECCCIPHERBLOB *cipher, SkfBytes *plain) {
    auto lock = lockLayer();
    const auto &h = layerState().handler;
    if (h.hDev == nullptr)
        return kSkfNotConnected;
    if (privateKey == nullptr || cipher == nullptr || plain == nullptr)
        return kSkfFailure;

    ULONG needed = 0;
    ULONG result = SKF_ExtECCDecrypt(h.hDev, in(privateKey), in(cipher), nullptr, &needed);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: skfExtSM2Decrypt 0x%x\n", hex(result));
        // A failed size query returns before *plain is touched.
        return kSkfFailure;
    }
    SkfBytes buffer;
    if (!allocate(buffer, needed)) {
        std::fprintf(stderr, "ERR: skfExtSM2Decrypt malloc\n");
        *plain = SkfBytes{};
        return kSkfFailure;
    }
    // written starts as the room given and comes back as the count the token wrote.
    ULONG written = needed;
    result = SKF_ExtECCDecrypt(h.hDev, in(privateKey), in(cipher), buffer.data(), &written);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: skfExtSM2Decrypt 0x%x\n", hex(result));
        *plain = SkfBytes{};
        return kSkfFailure;
    }
    // Keeps at most the size asked for, even if the token reports more; with needed 48 and written
    // 32, 32 bytes are kept.
    buffer.resize(std::min(written, needed));
    *plain = std::move(buffer);
    return kSkfOk;
}

// Sign and verify here use keys the caller passes in, not a container, so only the connection is
// checked.
int skfExtSM2Sign(const ECCPRIVATEKEYBLOB *privateKey, const uint8_t *digest, ULONG length,
                  ECCSIGNATUREBLOB *signature) {
    auto lock = lockLayer();
    const auto &h = layerState().handler;
    if (h.hDev == nullptr)
        return kSkfNotConnected;
    if (privateKey == nullptr || (digest == nullptr && length > 0) || signature == nullptr)
        return kSkfFailure;
    const ULONG result = SKF_ExtECCSign(h.hDev, in(privateKey), inBytes(digest), length, signature);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: ext sm2 sign, ret:0x%x\n", hex(result));
        return kSkfFailure;
    }
    return kSkfOk;
}

int skfExtSM2Verify(const ECCPUBLICKEYBLOB *publicKey, const uint8_t *digest, ULONG length,
                    const ECCSIGNATUREBLOB *signature) {
    auto lock = lockLayer();
    const auto &h = layerState().handler;
    if (h.hDev == nullptr)
        return kSkfNotConnected;
    if (publicKey == nullptr || (digest == nullptr && length > 0) || signature == nullptr)
        return kSkfFailure;
    const ULONG result = SKF_ExtECCVerify(h.hDev, in(publicKey), inBytes(digest), length, in(signature));
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: ext sm2 verify signature, ret:0x%x\n", hex(result));
        return kSkfFailure;
    }
    return kSkfOk;
}

// Uses the same two-call pattern as skfExtSM2Decrypt. A non-zero signFlag selects the signing key
// and zero the encryption key, and a reported size of zero is refused before any allocation.
int skfExportPublicKey(int selector, int signFlag, SkfBytes *blob) {
    auto lock = lockLayer();
    HCONTAINER container = selectContainer(layerState().handler, selector);
    if (container == nullptr)
        return kSkfNotConnected;
    if (blob == nullptr)
        return kSkfFailure;
    const BOOL sign = signFlag != 0 ? TRUE : FALSE;

    ULONG needed = 0;
    if (SKF_ExportPublicKey(container, sign, nullptr, &needed) != SAR_OK) {
        std::fprintf(stderr, "ERR: export sign public key\n");
        return kSkfFailure;
    }
    if (needed == 0) {
        std::fprintf(stderr, "ERR: export sign public key len\n");
        return kSkfFailure;
    }
    SkfBytes buffer;
    if (!allocate(buffer, needed)) {
        std::fprintf(stderr, "ERR: malloc sign public key\n");
        *blob = SkfBytes{};
        return kSkfFailure;
    }
    ULONG written = needed;
    if (SKF_ExportPublicKey(container, sign, buffer.data(), &written) != SAR_OK) {
        std::fprintf(stderr, "ERR: export sign public key\n");
        *blob = SkfBytes{};
        return kSkfFailure;
    }
    // Trims to the count written, capped at the size first reported.
    buffer.resize(std::min(written, needed));
    *blob = std::move(buffer);
    return kSkfOk;
}

// Imports wrappedKey into the container as a session key of algId and returns its handle in
// *keyHandle.
int skfImportSessionKey(int selector, ULONG algId, const uint8_t *wrappedKey, ULONG length, HANDLE *keyHandle) {
    auto lock = lockLayer();
    HCONTAINER container = selectContainer(layerState().handler, selector);
    if (container == nullptr)
        return kSkfNotConnected;
    if ((wrappedKey == nullptr && length > 0) || keyHandle == nullptr)
        return kSkfFailure;
    const ULONG result = SKF_ImportSessionKey(container, algId, inBytes(wrappedKey), length, keyHandle);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: skfImportSessionKey 0x%x\n", hex(result));
        return kSkfFailure;
    }
    return kSkfOk;
}

// Calls on a handle check their pointer arguments before taking the lock and pass the handle as
// given, without looking at hDev. Whether the handle belongs to the current connection is for the
// caller to settle, through SkfConnectionLock::usable.
int skfEncryptInit(HANDLE keyHandle, BLOCKCIPHERPARAM param) {
    if (keyHandle == nullptr)
        return kSkfFailure;
    auto lock = lockLayer();
    const ULONG result = SKF_EncryptInit(keyHandle, param);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: skfEncryptInit 0x%x\n", hex(result));
        return kSkfFailure;
    }
    return kSkfOk;
}

// outLength is in/out: it carries the room at output in and the count the token produced back out.
int skfEncryptUpdate(HANDLE keyHandle, const uint8_t *input, ULONG inputLength, uint8_t *output, ULONG *outLength) {
    if (keyHandle == nullptr)
        return kSkfFailure;
    if ((input == nullptr && inputLength > 0) || outLength == nullptr)
        return kSkfFailure;
    auto lock = lockLayer();
    const ULONG result = SKF_EncryptUpdate(keyHandle, inBytes(input), inputLength, output, outLength);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: skfEncryptUpdate 0x%x\n", hex(result));
        return kSkfFailure;
    }
    return kSkfOk;
}

int skfEncryptFinal(HANDLE keyHandle, uint8_t *output, ULONG *outLength) {
    if (keyHandle == nullptr || outLength == nullptr)
        return kSkfFailure;
    auto lock = lockLayer();
    const ULONG result = SKF_EncryptFinal(keyHandle, output, outLength);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: skfEncryptFinal 0x%x\n", hex(result));
        return kSkfFailure;
    }
    return kSkfOk;
}

// Follows skfEncryptInit's pattern for decryption, with param passed by value.
int skfDecryptInit(HANDLE keyHandle, BLOCKCIPHERPARAM param) {
    if (keyHandle == nullptr)
        return kSkfFailure;
    auto lock = lockLayer();
    const ULONG result = SKF_DecryptInit(keyHandle, param);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: skfDecryptInit 0x%x\n", hex(result));
        return kSkfFailure;
    }
    return kSkfOk;
}

int skfDecryptUpdate(HANDLE keyHandle, const uint8_t *input, ULONG inputLength, uint8_t *output, ULONG *outLength) {
    if (keyHandle == nullptr)
        return kSkfFailure;
    if ((input == nullptr && inputLength > 0) || outLength == nullptr)
        return kSkfFailure;
    auto lock = lockLayer();
    const ULONG result = SKF_DecryptUpdate(keyHandle, inBytes(input), inputLength, output, outLength);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: skfDecryptUpdate 0x%x\n", hex(result));
        return kSkfFailure;
    }
    return kSkfOk;
}

// Unlike the other block-cipher calls, its error line prints the result in decimal.
int skfDecryptFinal(HANDLE keyHandle, uint8_t *output, ULONG *outLength) {
    if (keyHandle == nullptr || outLength == nullptr)
        return kSkfFailure;
    auto lock = lockLayer();
    const ULONG result = SKF_DecryptFinal(keyHandle, output, outLength);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: skfDecryptFinal %d\n", dec(result));
        return kSkfFailure;
    }
    return kSkfOk;
}

// A null signer is passed to the token as null. signerId does not go through inBytes, so a null ID
// with idLength 0 also reaches the token as null.
int skfSM3Init(const ECCPUBLICKEYBLOB *signer, const uint8_t *signerId, ULONG idLength, HANDLE *hashHandle) {
    auto lock = lockLayer();
    const auto &h = layerState().handler;
    if (h.hDev == nullptr)
        return kSkfNotConnected;
    if (hashHandle == nullptr || (signerId == nullptr && idLength > 0))
        return kSkfFailure;
    const ULONG result =
        SKF_DigestInit(h.hDev, SGD_SM3, in(signer), const_cast<unsigned char *>(signerId), idLength, hashHandle);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: skfSM3Init %d\n", dec(result));
        return kSkfFailure;
    }
    return kSkfOk;
}

// An Update only feeds data to the handle; it writes no output.
int skfSM3Update(HANDLE hashHandle, const uint8_t *data, ULONG length) {
    if (hashHandle == nullptr)
        return kSkfFailure;
    if (data == nullptr && length > 0)
        return kSkfFailure;
    auto lock = lockLayer();
    const ULONG result = SKF_DigestUpdate(hashHandle, inBytes(data), length);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: skfSM3Update %d\n", dec(result));
        return kSkfFailure;
    }
    return kSkfOk;
}

// Uses the same two calls as skfExtSM2Decrypt, all under one lock hold, so no other layer
// operation uses the handle between the size query and the fill.
int skfSM3Final(HANDLE hashHandle, SkfBytes *digest) {
    if (hashHandle == nullptr || digest == nullptr)
        return kSkfFailure;
    auto lock = lockLayer();
    ULONG needed = 0;
    ULONG result = SKF_DigestFinal(hashHandle, nullptr, &needed);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: skfSM3Final 1 %x\n", hex(result));
        return kSkfFailure;
    }
    if (needed == 0) {
        std::fprintf(stderr, "ERR: skfSM3Final len %x\n", hex(result));
        return kSkfFailure;
    }
    SkfBytes buffer;
    if (!allocate(buffer, needed)) {
        std::fprintf(stderr, "ERR: skfSM3Final malloc %d\n", dec(result));
        *digest = SkfBytes{};
        return kSkfFailure;
    }
    ULONG written = needed;
    result = SKF_DigestFinal(hashHandle, buffer.data(), &written);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: skfSM3Final %d\n", dec(result));
        *digest = SkfBytes{};
        return kSkfFailure;
    }
    buffer.resize(std::min(written, needed));
    *digest = std::move(buffer);
    return kSkfOk;
}

// All three pointers must be non-null; the MAC handle the token gives is written to *macHandle.
int skfMacInit(HANDLE keyHandle, const BLOCKCIPHERPARAM *param, HANDLE *macHandle) {
    if (keyHandle == nullptr || param == nullptr || macHandle == nullptr)
        return kSkfFailure;
    auto lock = lockLayer();
    const ULONG result = SKF_MacInit(keyHandle, in(param), macHandle);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: skfMacInit %d\n", dec(result));
        return kSkfFailure;
    }
    return kSkfOk;
}

int skfMacUpdate(HANDLE macHandle, const uint8_t *data, ULONG length) {
    if (macHandle == nullptr)
        return kSkfFailure;
    if (data == nullptr && length > 0)
        return kSkfFailure;
    auto lock = lockLayer();
    const ULONG result = SKF_MacUpdate(macHandle, inBytes(data), length);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: skfMacUpdate %d\n", dec(result));
        return kSkfFailure;
    }
    return kSkfOk;
}

// Unlike skfSM3Final, a failed size query and a zero size share one error line.
int skfMacFinal(HANDLE macHandle, SkfBytes *mac) {
    if (macHandle == nullptr || mac == nullptr)
        return kSkfFailure;
    auto lock = lockLayer();
    ULONG needed = 0;
    ULONG result = SKF_MacFinal(macHandle, nullptr, &needed);
    if (result != SAR_OK || needed == 0) {
        std::fprintf(stderr, "ERR: skfMacFinal len %x\n", hex(result));
        return kSkfFailure;
    }
    SkfBytes buffer;
    if (!allocate(buffer, needed)) {
        std::fprintf(stderr, "ERR: skfMacFinal malloc %d\n", dec(result));
        *mac = SkfBytes{};
        return kSkfFailure;
    }
    ULONG written = needed;
    result = SKF_MacFinal(macHandle, buffer.data(), &written);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: skfMacFinal %d\n", dec(result));
        *mac = SkfBytes{};
        return kSkfFailure;
    }
    buffer.resize(std::min(written, needed));
    *mac = std::move(buffer);
    return kSkfOk;
}

// A null handle is refused with kSkfFailure; skfCloseHandleOn drops a handle of an ended
// connection before it reaches this call.
int skfCloseHandle(HANDLE handle) {
    if (handle == nullptr)
        return kSkfFailure;
    auto lock = lockLayer();
    const ULONG result = SKF_CloseHandle(handle);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: skfCloseHandle %d\n", dec(result));
        return kSkfFailure;
    }
    return kSkfOk;
}

// Copies the 16 key bytes into a local array, because SKF_SetSymmKey takes a non-const pointer,
// and makes an SGD_SM1_ECB key handle from them.
int skfSetSymmKey(const uint8_t key[16], HANDLE *keyHandle) {
    auto lock = lockLayer();
    const auto &h = layerState().handler;
    if (h.hDev == nullptr)
        return kSkfNotConnected;
    if (key == nullptr || keyHandle == nullptr)
        return kSkfFailure;
    BYTE keyCopy[16];
    std::memcpy(keyCopy, key, sizeof(keyCopy));
    const ULONG result = SKF_SetSymmKey(h.hDev, keyCopy, SGD_SM1_ECB, keyHandle);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: skfSetSymmKey 0x%x\n", hex(result));
        return kSkfFailure;
    }
    return kSkfOk;
}
