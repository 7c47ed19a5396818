// PINs sent to the administration methods encrypted under the session key
// of the caller's session: decryption in the token into wiped buffers, and
// the PIN change and user-PIN unblock that take such ciphers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pin_try_guard.h"
#include "skf.h"

// Room for one decrypted PIN; the token is told this capacity.
inline constexpr ULONG kPinBufferSize = 256;
// PIN lengths a PIN change accepts, in characters.
inline constexpr std::size_t kMinPinLength = 6;
inline constexpr std::size_t kMaxPinLength = 16;

// One decrypted PIN: zero-filled before decryption, wiped when it goes. The
// PIN is the text up to the first zero byte.
class PinBuffer {
public:
    PinBuffer() = default;
    PinBuffer(const PinBuffer &) = delete;
    PinBuffer &operator=(const PinBuffer &) = delete;
    ~PinBuffer() { wipe(); }

    void wipe();
    uint8_t *data() { return bytes_; }
    const char *text() const { return reinterpret_cast<const char *>(bytes_); }
    std::size_t length() const;

private:
    uint8_t bytes_[kPinBufferSize] = {};
};

// Decrypts `cipher` with the session key (PKCS#5 padding, zero IV of length
// 0, the key's own algorithm): Update into `out` with the whole capacity
// *outLength, Final into what is left; *outLength becomes the bytes
// produced. 0; 1 (a null handle fails at once, without the token).
int decryptBySessionKey(HANDLE hSessionKey, const uint8_t *cipher, ULONG cipherLength, uint8_t *out, ULONG *outLength);
// The encrypting twin, with the same parameters.
int encryptBySessionKey(HANDLE hSessionKey, const uint8_t *plain, ULONG plainLength, uint8_t *out, ULONG *outLength);

// Decrypts one PIN cipher into *pin. 0; 1 when the decryption fails or the
// plaintext fills the whole buffer, leaving no terminating zero (*pin is
// wiped then).
int decryptPin(HANDLE hSessionKey, const uint8_t *cipher, ULONG cipherLength, PinBuffer *pin);

// Decrypts the old and the new PIN and changes the PIN of `pinType` in the
// token, unless `guard` keeps that PIN's tries back. 0; 1 (decryption, or
// the token access layer); 0x2000 a PIN outside 6 to 16 characters (the
// token is not asked), the PIN kept back (*retries 0, nothing presented),
// or the token refused.
int changePinByCipher(HANDLE hSessionKey, uint32_t pinType, const uint8_t *oldCipher, const uint8_t *newCipher,
                      ULONG oldLength, ULONG newLength, ULONG *retries, PinTryGuard &guard);

// Decrypts the administrator PIN and the new user PIN and unblocks the user
// PIN with them (which rewrites "userPIN"), unless `guard` keeps the
// administrator PIN's tries back. 0; 1 (decryption); 0x2001 kept back
// (*retries 0, nothing presented); or the token access layer's result.
int unlockUserByCipher(HANDLE hSessionKey, const uint8_t *adminCipher, const uint8_t *userCipher, ULONG adminLength,
                       ULONG userLength, ULONG *retries, PinTryGuard &guard);
