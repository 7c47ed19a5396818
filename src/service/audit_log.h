// Writer of the daemon's kernel audit records "[YDR:<category>] <message>".
#pragma once

#include <cstdarg>

// Category words of the audit records.
inline constexpr const char *kAuditInfo = "INFO";
inline constexpr const char *kAuditAuth = "AUTH";
inline constexpr const char *kAuditState = "STATE";
inline constexpr const char *kAuditSsp = "SSP";
inline constexpr const char *kAuditPin = "PIN";
inline constexpr const char *kAuditSession = "SESSION";
inline constexpr const char *kAuditTlcp = "TLCP";
inline constexpr const char *kAuditCryptographic = "CRYPTOGRAPHIC";

// Record type AUDIT_TRUSTED_APP.
inline constexpr int kAuditRecordType = 1121;
// Messages that carry numbers are formatted into a buffer of this size.
inline constexpr int kAuditMessageBufferSize = 128;

// Opens the audit socket unless it is open. 0, or the negative errno.
int ydr_audit_open();
// Closes the socket if it is open.
void ydr_audit_close();
// Writes one record. 0 written; -1 log not open; negative errno otherwise.
int ydr_audit(const char *category, const char *message);
// Formats the message into a 128-byte buffer first, then ydr_audit.
int ydr_auditf(const char *category, const char *format, ...) __attribute__((format(printf, 2, 3)));
