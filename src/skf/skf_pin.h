// PIN files and PIN operations. PIN type: ADMIN_TYPE 0 or USER_TYPE 1; any
// other value gives "ERR: pin type" and 1 before the token is called.
// PINs are NUL-terminated strings; a null PIN is refused with 1.
// Every operation needs the application handle (7 when unset).
#pragma once

#include <string>

#include "skf/skf_result.h"

// Token files holding the PINs as the module stored them (256 bytes, the
// PIN text from offset 0 followed by zero bytes).
inline constexpr const char *kSkfUserPinFile = "userPIN";
inline constexpr const char *kSkfAdminPinFile = "superPIN";
inline constexpr ULONG kSkfPinFileSize = 256;

// Reads the whole PIN file of the type into *pin (its bytes as read, no
// terminator added). 0; 1 (pin untouched unless the read itself failed, in
// which case it is emptied).
int skfReadPINFile(int pinType, SkfBytes *pin);

// The stored PIN text of a PIN file's bytes: up to the first zero byte (or
// the whole buffer when it holds none).
std::string skfStoredPinText(const SkfBytes &pinFile);

// 0; 0x2000 refused by the token (retry count as reported); 1 bad type.
// A successful ADMIN_TYPE verification sets adminPinVerified.
// retryCount may be null.
int skfVerifyPIN(int pinType, const char *pin, ULONG *retryCount);

// Clears adminPinVerified: the operations that need it are refused until
// the administrator PIN is verified again.
void skfForgetAdminPinVerified();

// Changes the PIN and rewrites its PIN file. The old PIN is verified first
// and the administrator logged in (for USER_TYPE with the PIN in
// "superPIN"); the change is recorded on the token before the token's PIN
// changes (skf_pin_record.h), and the PIN file is written and read back.
// A failure after the token took the new PIN puts the PIN file and then
// the PIN back. Needs adminPinVerified.
// 0; 1 (not verified, bad type, nothing changed, or undone); 0x2000 the
// token refused the old PIN or the change, or the token keeps the new PIN
// after a failed undo (its PIN file then holds the new PIN too, or the
// next connection writes it).
int skfChangePIN(int pinType, const char *oldPin, const char *newPin, ULONG *retryCount);

// Unblocks the user PIN, giving it newUserPin, and rewrites "userPIN" with
// it the same way (the administrator PIN logs in first). When "userPIN"
// cannot be written the token's user PIN goes back to the stored one.
// Needs adminPinVerified.
// 0; 1 not verified or wrong administrator PIN; 0x2001 PIN locked;
// 0x2000 anything else ("userPIN" not written included).
int skfUnblockPIN(const char *adminPin, const char *newUserPin, ULONG *retryCount);

// 0; 1. Outputs may be null.
int skfGetPINInfo(int pinType, ULONG *maxRetryCount, ULONG *remainRetryCount, BOOL *defaultPin);
