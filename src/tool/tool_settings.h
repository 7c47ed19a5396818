// Settings of ydr-init, with build-time defaults that the environment may
// override when the value is looked up. A configured value that is not
// acceptable is ignored with a line on standard error (which never shows
// the value), and the built-in default is used.
#pragma once

#include "pin_text.h"
#include "skf.h"

// PINs that provisioning installs and that the exercise logs in with.
inline constexpr const char *kInitialAdminPinEnv = "YDR_INIT_INITIAL_ADMIN_PIN";
inline constexpr const char *kBuiltInInitialAdminPin = "53535353";
inline constexpr const char *kInitialUserPinEnv = "YDR_INIT_INITIAL_USER_PIN";
inline constexpr const char *kBuiltInInitialUserPin = "86868686";

// PINs the exercise's PIN-change step sets and then changes back from.
inline constexpr const char *kInterimAdminPinEnv = "YDR_INIT_INTERIM_ADMIN_PIN";
inline constexpr const char *kBuiltInInterimAdminPin = "474747";
inline constexpr const char *kInterimUserPinEnv = "YDR_INIT_INTERIM_USER_PIN";
inline constexpr const char *kBuiltInInterimUserPin = "909090";

// The exercise's SM2 encryption key pair, given by its private key as 64
// hexadecimal digits (a valid SM2 private key); the public key is derived.
inline constexpr const char *kExerciseKeyEnv = "YDR_INIT_EXERCISE_KEY";

// PIN settings: 1 to 255 characters.
void initialAdminPin(PinText *pin);
void initialUserPin(PinText *pin);
void interimAdminPin(PinText *pin);
void interimUserPin(PinText *pin);

// The exercise key pair in the token's forms: BitLen 256 and each value
// right-aligned in its 64-byte field. The caller wipes *privateKey after
// use. False only when not even the built-in key can be derived.
bool exerciseKeyPair(ECCPRIVATEKEYBLOB *privateKey, ECCPUBLICKEYBLOB *publicKey);
