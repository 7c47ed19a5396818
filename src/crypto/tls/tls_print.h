// Readable dumps of TLCP records on a stream, for diagnostics. Nothing
// secret is shown: application data, Finished verify data and protected
// fragments appear as their lengths only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The record's fragment is protected: its header is shown, its fragment
// as a length.
#define TLS_PRINT_PROTECTED 0x1

// Prints the record (recordlen must equal its header's length), each line
// indented by `indent` blanks; a handshake record is shown message by
// message. 1, or -1 for a missing or inconsistent record (nothing shown).
int tlcp_record_print(FILE *fp, const uint8_t *record, size_t recordlen, int format, int indent);

// Names of the numbers, or "unknown".
const char *tls_record_type_name(int type);
const char *tls_handshake_type_name(int type);
const char *tls_alert_description_text(int description);
