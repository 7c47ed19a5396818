/*
 * Carries out the per-call checks and answers of a bus method. Each require and check method
 * answers the call itself with an error code and returns false on refusal, so a handler only
 * returns. The caller's process id and start time come from sd-bus credentials, cached per sender
 * on the bus the cache serves. requireOwnSession stores sid_ and hold_, which the handle,
 * session-key and recording methods use later, so it must come first. result_ keeps the last
 * sd-bus result of fail, newReply or send.
 */
#include "bus_request.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "audit_log.h"
#include "sender_identity_cache.h"
#include "user_pin_hold.h"

int getSenderPid(sd_bus_message *call) {
    sd_bus_creds *raw = nullptr;
    // Any credential failure gives pid 0.
    if (sd_bus_query_sender_creds(call, SD_BUS_CREDS_PID, &raw) < 0) {
        return 0;
    }
    // BusCredsPtr owns the credentials from here, so every return below releases them.
    BusCredsPtr creds(raw);
    pid_t pid = 0;
    if (sd_bus_creds_get_pid(creds.get(), &pid) < 0) {
        return 0;
    }
    return static_cast<int>(pid);
}

ProcessIdentity getSenderIdentity(sd_bus_message *call) {
    SenderIdentityCache &cache = daemonSenderIdentities();
    // The cache is used only for the bus it serves; calls on other connections are always looked
    // up anew.
    const bool cached = cache.serves(sd_bus_message_get_bus(call));
    const char *sender = sd_bus_message_get_sender(call);
    if (cached) {
        if (std::optional<ProcessIdentity> known = cache.find(sender))
            return *known;
    }
    ProcessIdentity identity{getSenderPid(call), std::nullopt};
    identity.startTime = processStartTime(identity.pid);
    // A process that has already ended is looked up again at every call.
    if (cached && identity.startTime)
        cache.remember(sender, identity);
    return identity;
}

int getSenderUid(sd_bus_message *call, uid_t *uid) {
    sd_bus_creds *raw = nullptr;
    if (sd_bus_query_sender_creds(call, SD_BUS_CREDS_EUID, &raw) < 0) {
        // -1 on any failure; the uid is written only by sd_bus_creds_get_euid.
        return -1;
    }
    BusCredsPtr creds(raw);
    return sd_bus_creds_get_euid(creds.get(), uid) < 0 ? -1 : 0;
}

int checkSessionPid(ModuleContext *context, int sid, int pid) {
    // Builds the caller's identity from the pid and its start time as looked up now.
    return checkSessionPid(context, sid, ProcessIdentity{pid, processStartTime(pid)});
}

int checkSessionPid(ModuleContext *context, int sid, const ProcessIdentity &caller) {
    // No session manager is refused with 1, as a non-owner is; 3 means no such session.
    if (context->sessionManager == nullptr) {
        return 1;
    }
    if (!findSession(context->sessionManager, sid)) {
        return 3;
    }
    // The same process id from a later process is another process.
    if (sessionOwnedBy(context->sessionManager, sid, caller)) {
        ydr_audit(kAuditAuth, "session pid check pass\n");
        return 0;
    }
    ydr_audit(kAuditAuth, "session pid check fail\n");
    return 1;
}

void auditIfAny(AuditText audit) {
    if (audit.category != nullptr) {
        ydr_audit(audit.category, audit.text);
    }
}

bool BusRequest::checkRead(int r) {
    if (r >= 0) {
        return true;
    }
    // A negative sd-bus result is printed and answered as kBusBadParameters (4097); 0 or more
    // passes.
    std::printf("fail to parse parameters: %s\n", std::strerror(-r));
    fail(kBusBadParameters);
    return false;
}

// Lets a handler refuse an argument that read fine with the same answer as a failed read, given a
// positive errno.
bool BusRequest::refuseArguments(int errnum) { return checkRead(-errnum); }

bool BusRequest::requireStatus() {
    const int status = getYdrStatus(context_);
    // Example: kNeedsWorkOrUserPinHold at status YdrInit passes only while the module is held for
    // a user-PIN unblock; any rule passes at or above its minimum.
    if (status >= method_.status.minimum || (method_.status.servesUserPinHold && isHeldForUserPinUnblock(context_))) {
        return true;
    }
    failf(method_.status.refusalCode, kAuditAuth, "ydr unavailable, status:%d\n", status);
    return false;
}

bool BusRequest::requireKnownSession(uint32_t sid) {
    // Without a session manager session_ is not set by this call, and an empty session_ answers
    // kBusNoSuchSession.
    if (sessions() != nullptr) {
        session_ = findSession(sessions(), static_cast<int>(sid));
    }
    if (!session_) {
        fail(kBusNoSuchSession);
        return false;
    }
    return true;
}

bool BusRequest::requireOwnSession(uint32_t sid, bool rearm) {
    // Ownership is checked against the sender's identity, fetched once per request.
    if (checkSessionPid(context_, static_cast<int>(sid), sender()) != 0) {
        fail(kBusCallerRefused);
        return false;
    }
    // sid_ is stored before the hold so that the recording and key methods address this session.
    sid_ = static_cast<int>(sid);
    // The session may have ended since the check; ids are never reused, so
    // a session found here is the one that was checked.
    hold_ = holdSession(sessions(), sid_, rearm);
    if (!hold_) {
        fail(kBusCallerRefused);
        return false;
    }
    return true;
}

bool BusRequest::requireHandle(uint64_t value, HANDLE *handle) {
    *handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
    HeldHandle held = HeldHandle::kNotRecorded;
    SkfConnectionId connection = kNoSkfConnection;
    // A value that does not come back unchanged through uintptr_t is never looked up and is
    // answered as bad parameters.
    if (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(*handle)) == value)
        held = checkHeldHandle(sessions(), hold_, *handle, &connection);
    // Only a handle recorded in the held session passes; the connection it was opened on is kept
    // with it for finishHandle.
    if (held == HeldHandle::kRecorded) {
        handle_ = {*handle, connection};
        return true;
    }
    *handle = nullptr;
    // A session that ended meanwhile answers kBusCallerRefused; an unknown handle answers
    // kBusBadParameters.
    fail(held == HeldHandle::kSessionEnded ? kBusCallerRefused : kBusBadParameters);
    return false;
}

namespace {

// 0 when the session recorded the new handle; else the handle is closed
// again, and the answer is the bus error for it.
int keptOrClosed(BusRequest &request, int recorded, HANDLE handle) {
    if (recorded == 0)
        return 0;
    request.closeNewHandle(handle);
    // Any recording failure other than out of memory is answered as kBusTokenFailure, after the
    // handle is closed on this call's connection.
    return recorded == kBusOutOfMemory ? kBusOutOfMemory : kBusTokenFailure;
}

}  // namespace

int BusRequest::recordHandle(HANDLE handle) {
    // Recorded with the call's connection, the same one closeNewHandle closes on.
    return keptOrClosed(*this, addSessionHandle(sessions(), sid_, {handle, callConnection_}), handle);
}

int BusRequest::recordSessionKey(HANDLE handle) {
    return keptOrClosed(*this, setSessionKeyHandle(sessions(), sid_, {handle, callConnection_}), handle);
}

void BusRequest::closeNewHandle(HANDLE handle) { skfCloseHandleOn({handle, callConnection_}); }

void BusRequest::finishHandle() {
    // The handle leaves the held session first, then is closed on the connection it was recorded
    // with.
    dropHeldHandle(sessions(), hold_, handle_.handle);
    skfCloseHandleOn(handle_);
}

SkfConnectionHandle BusRequest::sessionKey() const { return getSessionKey(sessions(), sid_); }

bool BusRequest::requireRole(uint32_t sid) {
    // The role is read even for RoleRule::Any and kept in role_.
    role_ = getSessionRole(sessions(), static_cast<int>(sid));
    bool allowed = true;
    switch (method_.role) {
    case RoleRule::Any:
        break;
    case RoleRule::Verified:
        allowed = role_ != RoleNone;
        break;
    case RoleRule::Admin:
        allowed = role_ == RoleAdmin;
        break;
    case RoleRule::User:
        allowed = role_ == RoleUser;
        break;
    }
    if (allowed) {
        return true;
    }
    // The refusal text receives role_ for its %d; with no text nothing is audited.
    if (method_.roleRefusalText != nullptr) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // The refusal texts are the method table's constants.
        failf(kBusCallerRefused, kAuditAuth, method_.roleRefusalText, role_);
#pragma GCC diagnostic pop
    } else {
        fail(kBusCallerRefused);
    }
    return false;
}

const ProcessIdentity &BusRequest::sender() {
    // Looked up at most once per request; later checks reuse it.
    if (!sender_) {
        sender_ = getSenderIdentity(call_);
    }
    return *sender_;
}

int BusRequest::fail(int code, AuditText audit) {
    auditIfAny(audit);
    // The audit record is written before the reply; the code is sent as the error's errno and as
    // its decimal text, for example 4097 with message "4097".
    result_ = sd_bus_reply_method_errnof(call_, code, "%d", code);
    return result_;
}

int BusRequest::failf(int code, const char *category, const char *format, ...) {
    char text[kAuditMessageBufferSize];
    va_list args;
    va_start(args, format);
    // Text longer than the buffer is cut by vsnprintf and stays terminated.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return fail(code, {category, text});
}

BusMessagePtr BusRequest::newReply() {
    sd_bus_message *raw = nullptr;
    result_ = sd_bus_message_new_method_return(call_, &raw);
    // On failure result_ holds the negative errno and the returned reply is null.
    return BusMessagePtr(result_ < 0 ? nullptr : raw);
}

int BusRequest::send(sd_bus_message *reply, AuditText audit) {
    auditIfAny(audit);
    // With a null bus, sd-bus sends the reply on the connection the reply belongs to.
    result_ = sd_bus_send(nullptr, reply, nullptr);
    return result_;
}
