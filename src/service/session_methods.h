// PIN verification of the Session object's VerifyPIN method (the handlers
// themselves are reached through sessionObjectVtable).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "skf.h"

// Presented to the token after a digest mismatch, so that the token counts
// the failed attempt.
inline constexpr const char *kMismatchPin = "592615380927";

// Lower-case hex text of a digest, two digits per byte.
std::string pinDigestText(const uint8_t *digest, std::size_t length);

// Checks the caller's digest text against SM3(session token || stored PIN)
// computed in the token and presents a PIN to the token accordingly.
// 0 verified; 1 PIN file unreadable, bad PIN type or digest failure (no PIN
// presented, *retries untouched); 0x2000 the token refused the PIN, or the
// digests differ.
int verifyPinDigest(uint32_t pinType, const std::vector<uint8_t> &sessionToken, const char *digestText, ULONG *retries);
