// One method call in progress: the steps that handlers share, each one line
// in a handler. A step that refuses the call sends the error reply itself
// and answers false; the handler then returns result(). The order of the
// steps is the handler's own.
#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "bus_codes.h"
#include "bus_method.h"
#include "module_context.h"
#include "process_identity.h"
#include "sd_bus_ptr.h"
#include "skf/skf_connection.h"

// An audit record: category and text. An empty one writes nothing.
struct AuditText {
    const char *category = nullptr;
    const char *text = nullptr;
};

// Process id of the caller from the bus's sender credentials; 0 when it
// cannot be had.
int getSenderPid(sd_bus_message *call);
// The caller's process id (as getSenderPid) and its start time. On the
// daemon's connection both come from the sender identity cache after the
// sender's first call.
ProcessIdentity getSenderIdentity(sd_bus_message *call);
// User id of the caller from the bus's sender credentials. 0 and *uid;
// -1 when it cannot be had.
int getSenderUid(sd_bus_message *call, uid_t *uid);

// 0 the session exists and was opened by process pid (the same process:
// same id and start time); 1 no session table, or the session belongs to
// another process; 3 unknown session.
int checkSessionPid(ModuleContext *context, int sid, int pid);
// The same for a caller whose start time is known.
int checkSessionPid(ModuleContext *context, int sid, const ProcessIdentity &caller);

class BusRequest {
public:
    BusRequest(sd_bus_message *call, ModuleContext *context, const BusMethod &method)
        : call_(call), context_(context), method_(method) {}
    BusRequest(const BusRequest &) = delete;
    BusRequest &operator=(const BusRequest &) = delete;

    sd_bus_message *call() const { return call_; }
    ModuleContext *context() const { return context_; }
    SessionManager *sessions() const { return context_->sessionManager; }
    const BusMethod &method() const { return method_; }
    // The reply (or error reply) call's result, once one was sent.
    int result() const { return result_; }

    // Reads arguments sd_bus_message_read-style. A read failure prints
    // "fail to parse parameters: <error text>" and answers 4097.
    template <typename... Args>
    bool read(const char *types, Args... args) {
        return checkRead(sd_bus_message_read(call_, types, args...));
    }
    // The same for a read made by other means (r < 0 is a failure).
    bool checkRead(int r);
    // The handler's own argument check failed: the parse line with the
    // description of `errnum`, and 4097.
    bool refuseArguments(int errnum = kBusBadParameters);
    // The handler's own argument rules as steps: pass when they hold,
    // otherwise refuse with 4097, with the parse line or quietly.
    bool requireArguments(bool rulesHold) { return rulesHold || refuseArguments(kBusBadParameters); }
    bool requireArgumentsQuietly(bool rulesHold) { return rulesHold || (fail(kBusBadParameters), false); }

    // The module status must reach the method's minimum; otherwise audit
    // AUTH "ydr unavailable, status:%d" and the method's refusal code.
    bool requireStatus();
    // The session must be known to the table (findSession); otherwise 3.
    bool requireKnownSession(uint32_t sid);
    // The session must belong to the caller (checkSessionPid); otherwise 9.
    // On success its idle timer is re-armed unless `rearm` is false, and the
    // request holds the session (SessionHold): its token handles stay open
    // until the request ends or releaseSession(), even if the session ends
    // meanwhile. A session that ended between the check and the re-arm is
    // refused with 9 too.
    bool requireOwnSession(uint32_t sid, bool rearm = true);
    // Lets go of the session held by requireOwnSession. Call it before
    // taking moduleMutex (see SessionHold).
    void releaseSession() { hold_.release(); }
    // The session's role must pass the method's role rule; otherwise 9,
    // with the method's refusal text audited when it has one.
    bool requireRole(uint32_t sid);

    // The 64-bit handle a caller names must not be 0; otherwise 4097 (no
    // console line).
    bool requireNonZeroHandle(uint64_t value) { return requireArgumentsQuietly(value != 0); }
    // After requireOwnSession: the handle must be one that the held session
    // obtained, and stays open until the request ends. A forged, closed or
    // foreign value is refused with 4097 (no console line) and never reaches
    // the token; 9 when the session has ended since the ownership check.
    bool requireHandle(uint64_t value, HANDLE *handle);
    // Runs the request's token call with the token layer held
    // (SkfConnectionLock), so that no reconnect comes between the handle
    // check and the call. A handle from requireHandle that was made on a
    // connection that has ended never reaches the token: the call is
    // refused with 4097 as for an unknown handle (no console line), false.
    // Otherwise *result is the token call's. A handle the call gives belongs
    // to the connection it ran on (recordHandle, recordSessionKey). The call
    // makes token calls only: the session table's lock comes before the
    // token layer's, never after.
    template <typename TokenCall>
    bool callToken(TokenCall &&tokenCall, int *result) {
        bool current = false;
        {
            const SkfConnectionLock connection;
            current = handle_.handle == nullptr || connection.usable(handle_) != nullptr;
            callConnection_ = connection.id();
            if (current)
                *result = std::forward<TokenCall>(tokenCall)();
        }
        return current || (fail(kBusBadParameters), false);
    }
    // Records a digest or MAC handle that this request's token call gave
    // in the held session. 0, or the error to answer, the handle being
    // closed again at once: 1 the session has ended meanwhile; 4101 the
    // session holds kMaxSessionHandles handles already (or memory ran out).
    int recordHandle(HANDLE handle);
    // The same for a session key, which becomes the session's key.
    int recordSessionKey(HANDLE handle);
    // Closes a handle that this request's token call gave and that is not
    // to be kept (when its connection is still the token's).
    void closeNewHandle(HANDLE handle);
    // After a Final that has given its result: the handle from
    // requireHandle leaves the session and is closed in the token (when its
    // connection is still the token's).
    void finishHandle();
    // The held session's key with its connection (see getSessionKey).
    SkfConnectionHandle sessionKey() const;

    // The role found by requireRole, and the container selector it gives.
    int role() const { return role_; }
    int containerSelector() const { return role_ - 1; }
    // The session found by requireKnownSession.
    const SessionSnapshot &session() const { return *session_; }
    // The caller's process id and start time (asked once).
    const ProcessIdentity &sender();

    // Refuses or fails the call with `code`, after the audit record if any.
    int fail(int code, AuditText audit = {});
    // The same with a formatted audit text (128-byte buffer).
    int failf(int code, const char *category, const char *format, ...) __attribute__((format(printf, 4, 5)));

    // Replies with values appended sd_bus_message_append-style, after the
    // audit record if any.
    template <typename... Args>
    int reply(AuditText audit, const char *types, Args... args) {
        return replyWith(audit, [&](sd_bus_message *m) { return sd_bus_message_append(m, types, args...); });
    }
    // Replies with what `build` appends to the method return. When `build`
    // fails the call fails with `onBuildFailure` (code 0: the build's own
    // negative error number goes to the bus library, which answers it).
    template <typename Build>
    int replyWith(AuditText audit, Build &&build, int failureCode = 0, AuditText onBuildFailure = {}) {
        BusMessagePtr message = newReply();
        if (!message) {
            return result_;
        }
        const int r = std::forward<Build>(build)(message.get());
        if (r < 0) {
            return failureCode != 0 ? fail(failureCode, onBuildFailure) : (result_ = r);
        }
        return send(message.get(), audit);
    }

private:
    BusMessagePtr newReply();
    int send(sd_bus_message *reply, AuditText audit);

    sd_bus_message *call_;
    ModuleContext *context_;
    const BusMethod &method_;
    int result_ = 0;
    int role_ = RoleNone;
    // The session checked by requireOwnSession, and the hold on it.
    int sid_ = 0;
    SessionHold hold_;
    // The handle found by requireHandle, and the connection callToken ran on.
    SkfConnectionHandle handle_;
    SkfConnectionId callConnection_ = kNoSkfConnection;
    std::optional<ProcessIdentity> sender_;
    std::optional<SessionSnapshot> session_;
};

// Writes an audit record unless it is empty.
void auditIfAny(AuditText audit);
