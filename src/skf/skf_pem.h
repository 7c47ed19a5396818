// Certificate PEM text to DER and back (Base64 through the crypto layer).
#pragma once

#include <string>

#include "skf/skf_result.h"

// Converts certificate PEM text of `length` bytes to DER in *der. The text
// must be writable: its last byte is overwritten with a newline. Lines equal
// to "-----BEGIN CERTIFICATE-----\n" or "-----END CERTIFICATE-----\n" are
// skipped; every other line goes to the Base64 decoder, which ends a line's
// data at a '-' and skips carriage returns, so CRLF text and text without
// its final newline give exactly their DER. A line longer than 78
// characters before its newline is refused.
// 0; 1 (messages on standard output). After a decoder failure *der holds
// the bytes decoded so far.
int pem2der(char *pem, int length, SkfBytes *der);

// Wraps DER bytes as certificate PEM text (64-character lines) into *pem.
// 0; 1 for an empty input.
int der2pem(std::string *pem, const uint8_t *der, int length);
