/*
 * Decrypts PIN ciphers with the caller's session key inside the token and hands the plaintext to
 * the token's PIN change or user-PIN unblock. runCipher drives the token's Init, Update and Final
 * steps for both directions. decryptPin uses it to fill a PinBuffer and refuses output that leaves
 * no terminating zero. The change and unblock paths decrypt both PINs first, ask the PinTryGuard
 * whether the PIN may be presented, and only then call the token. On success they clear the
 * guard's wrong-try counts.
 */
#include "pin_cipher.h"

#include <cstdio>
#include <cstring>

#include "skf/skf_wrapper.h"

namespace {

// PKCS#5 padding, no IV (IVLen 0, the IV field zero), no feedback.
BLOCKCIPHERPARAM pinCipherParam() {
    BLOCKCIPHERPARAM param{};
    param.IVLen = 0;
    param.PaddingType = 1;
    param.FeedBitLen = 0;
    return param;
}

using InitStep = int (*)(HANDLE, BLOCKCIPHERPARAM);
using UpdateStep = int (*)(HANDLE, const uint8_t *, ULONG, uint8_t *, ULONG *);
using FinalStep = int (*)(HANDLE, uint8_t *, ULONG *);

// Update writes from the start of `out` and Final appends into the room left. For example, with
// capacity 256, Update writing 240 leaves Final 16 bytes at out+240. Each step's reported length
// is checked against its own room, so *outLength never exceeds the capacity.
int runCipher(InitStep init, UpdateStep update, FinalStep final, HANDLE key, const uint8_t *in, ULONG inLength,
              uint8_t *out, ULONG *outLength) {
    if (key == nullptr || out == nullptr || outLength == nullptr)
        return kSkfFailure;
    // The capacity is read before *outLength is zeroed, so every failure path leaves it at 0.
    const ULONG capacity = *outLength;
    *outLength = 0;
    if (init(key, pinCipherParam()) != 0)
        return kSkfFailure;
    // The token step reads `updated` as the room available and writes back the bytes produced.
    ULONG updated = capacity;
    if (update(key, in, inLength, out, &updated) != 0 || updated > capacity)
        return kSkfFailure;
    ULONG finished = capacity - updated;
    if (final(key, out + updated, &finished) != 0 || finished > capacity - updated)
        return kSkfFailure;
    *outLength = updated + finished;
    return kSkfOk;
}

// PIN types beyond int range are refused by the token layer as bad types.
int tokenPinType(uint32_t pinType) { return pinType > 1 ? -1 : static_cast<int>(pinType); }

bool pinLengthAccepted(const PinBuffer &pin) { return pin.length() >= kMinPinLength && pin.length() <= kMaxPinLength; }

}  // namespace

void PinBuffer::wipe() { explicit_bzero(bytes_, sizeof bytes_); }

// The length is bounded by the buffer size; decryptPin makes sure a zero byte comes earlier.
std::size_t PinBuffer::length() const { return strnlen(text(), sizeof bytes_); }

int decryptBySessionKey(HANDLE hSessionKey, const uint8_t *cipher, ULONG cipherLength, uint8_t *out, ULONG *outLength) {
    return runCipher(skfDecryptInit, skfDecryptUpdate, skfDecryptFinal, hSessionKey, cipher, cipherLength, out,
                     outLength);
}

int encryptBySessionKey(HANDLE hSessionKey, const uint8_t *plain, ULONG plainLength, uint8_t *out, ULONG *outLength) {
    return runCipher(skfEncryptInit, skfEncryptUpdate, skfEncryptFinal, hSessionKey, plain, plainLength, out,
                     outLength);
}

int decryptPin(HANDLE hSessionKey, const uint8_t *cipher, ULONG cipherLength, PinBuffer *pin) {
    // The buffer starts zero-filled and decryption writes only `length` bytes, so a result of 255
    // bytes keeps a zero at the end, while 256 is refused.
    ULONG length = kPinBufferSize;
    // A plaintext that fills the buffer has no terminating zero.
    if (decryptBySessionKey(hSessionKey, cipher, cipherLength, pin->data(), &length) != 0 || length >= kPinBufferSize) {
        pin->wipe();
        return kSkfFailure;
    }
    return kSkfOk;
}

int changePinByCipher(HANDLE hSessionKey, uint32_t pinType, const uint8_t *oldCipher, const uint8_t *newCipher,
                      ULONG oldLength, ULONG newLength, ULONG *retries, PinTryGuard &guard) {
    PinBuffer oldPin;
    PinBuffer newPin;
    int r = decryptPin(hSessionKey, oldCipher, oldLength, &oldPin);
    if (r != 0)
        return r;
    r = decryptPin(hSessionKey, newCipher, newLength, &newPin);
    if (r != 0)
        return r;
    // The length check comes only after both ciphers are decrypted, and before the guard or the
    // token is asked.
    if (!pinLengthAccepted(oldPin) || !pinLengthAccepted(newPin))
        return kSkfPinRefused;
    const int type = tokenPinType(pinType);
    if (type >= 0 && !busMayPresent(guard, type)) {
        // The old PIN is not presented: as for a locked PIN.
        *retries = 0;
        r = kSkfPinRefused;
    } else {
        r = skfChangePIN(type, oldPin.text(), newPin.text(), retries);
    }
    // A guard refusal also prints a retry count of 0. restored(-1) does nothing for a type the
    // guard does not know.
    if (r != 0)
        std::printf("Retry count is: %d \n", static_cast<int>(*retries));
    else
        guard.restored(type);
    return r;
}

int unlockUserByCipher(HANDLE hSessionKey, const uint8_t *adminCipher, const uint8_t *userCipher, ULONG adminLength,
                       ULONG userLength, ULONG *retries, PinTryGuard &guard) {
    PinBuffer adminPin;
    PinBuffer userPin;
    int r = decryptPin(hSessionKey, adminCipher, adminLength, &adminPin);
    if (r != 0)
        return r;
    r = decryptPin(hSessionKey, userCipher, userLength, &userPin);
    if (r != 0)
        return r;
    // The administrator PIN is not presented: as for a locked one.
    if (!busMayPresent(guard, ADMIN_TYPE)) {
        *retries = 0;
        return kSkfPinLocked;
    }
    r = skfUnblockPIN(adminPin.text(), userPin.text(), retries);
    // A successful unblock clears the wrong-try counts of both PIN types.
    if (r == 0)
        guard.restoredAll();
    return r;
}
