/*
 * Keeps one process-wide libaudit socket in an atomic descriptor. ydr_audit_open opens it once,
 * ydr_audit and ydr_auditf build "[YDR:category] message" and send it as a user message of type
 * kAuditRecordType, and ydr_audit_close releases it. A write while the socket is not open returns
 * -1 without sending.
 */
#include "audit_log.h"

#include <libaudit.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {
// The audit socket; counts as open only while greater than 0.
std::atomic<int> auditFd{-1};
}  // namespace

int ydr_audit_open() {
    if (auditFd.load() > 0) {
        return 0;
    }
    const int fd = audit_open();
    if (fd == -1) {
        // EIO stands in when errno is 0, so a failure always returns a negative value.
        const int err = errno != 0 ? errno : EIO;
        return -err;
    }
    auditFd.store(fd);
    return 0;
}

void ydr_audit_close() {
    const int fd = auditFd.load();
    if (fd > 0) {
        audit_close(fd);
        auditFd.store(-1);
    }
}

int ydr_audit(const char *category, const char *message) {
    const int fd = auditFd.load();
    if (fd <= 0) {
        return -1;
    }
    // A null category or message is written as an empty string.
    if (category == nullptr) {
        category = "";
    }
    if (message == nullptr) {
        message = "";
    }
    std::string text;
    try {
        text.reserve(std::strlen(category) + std::strlen(message) + 9);
        text.append("[YDR:").append(category).append("] ").append(message);
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    }

    // The null arguments are hostname, address and tty, and the final 1 marks the event as a
    // success.
    const int r = audit_log_user_message(fd, kAuditRecordType, text.c_str(), nullptr, nullptr, nullptr, 1);
    if (r < 0) {
        std::fprintf(stderr, "[ydr_audit] log message failed: %s\n", std::strerror(-r));
        return r;
    }
    return 0;
}

int ydr_auditf(const char *category, const char *format, ...) {
    char message[kAuditMessageBufferSize] = {};
    va_list args;
    va_start(args, format);
    // vsnprintf truncates to 127 characters and always ends with a terminator.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    return ydr_audit(category, message);
}
