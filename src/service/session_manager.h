// The session table: one process-wide SessionManager holding the open
// Sessions in a GLib hash table keyed by session id, each with its idle
// time-out on the default main context.
//
// Lookups hand out copies of a session's fields taken under the table lock
// (SessionSnapshot), never the record itself: a session can end on another
// thread (idle time-out, token removal) at any moment, and a copy stays valid
// for as long as the handler needs it.
#pragma once

#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "process_identity.h"
#include "skf.h"
#include "skf/skf_connection.h"

struct SessionThreadState;

// Most token handles a session keeps at once: its session keys (kept until
// it ends) and its digests and MACs in progress (each kept until its Final
// has given the result). Far more than a client has in use at a time (the
// module's own clients hold a key or two and one operation), while a
// session's record stays a few kilobytes and a caller that never finishes
// what it starts cannot fill the daemon's memory or the token's object
// memory; the per-call lookup cost does not grow with it either.
inline constexpr std::size_t kMaxSessionHandles = 128;

// The token handles a session obtained (its key, digest and MAC handles).
// Shared by the session and by every SessionHold on it: the last owner to
// let go closes them in the token, so a session that ends while a call is
// using one of its handles has them closed only once that call is done.
// Only those of the token connection in use by then are closed: the others
// went with their connection.
struct SessionHandles {
    SessionHandles() = default;
    SessionHandles(const SessionHandles &) = delete;
    SessionHandles &operator=(const SessionHandles &) = delete;
    ~SessionHandles();

    // Only these may be used in the session's calls, each with the token
    // connection it was made on. Read and changed under the table lock.
    std::unordered_map<HANDLE, SkfConnectionId> live;
    // Set under the table lock when the session leaves the table.
    bool ended = false;
};

// Keeps a session's handles open from the check of a call until its token
// call has returned, even when the session ends meanwhile (idle time-out on
// the GLib thread, token removal on the device-event thread). Nothing waits
// for a hold: the end of the session goes ahead, and the handles are closed
// when the last hold is released.
//
// Rule: release a hold (BusRequest::releaseSession) before taking
// moduleMutex. The device-event thread holds moduleMutex while it ends every
// session; were the end of a session ever to wait for its holds, a call that
// kept a hold while it waited for moduleMutex would deadlock with it.
class SessionHold {
public:
    SessionHold() = default;
    explicit SessionHold(std::shared_ptr<SessionHandles> handles) : handles_(std::move(handles)) {}
    SessionHold(SessionHold &&) noexcept = default;
    SessionHold &operator=(SessionHold &&) noexcept = default;
    SessionHold(const SessionHold &) = delete;
    SessionHold &operator=(const SessionHold &) = delete;
    ~SessionHold() = default;

    explicit operator bool() const { return handles_ != nullptr; }
    // Lets go at once (closing the handles if the session has ended and
    // this was the last hold).
    void release() { handles_.reset(); }
    SessionHandles *handles() const { return handles_.get(); }

private:
    std::shared_ptr<SessionHandles> handles_;
};

// One open session, owned by the table from insertion to freeSession.
struct Session {
    int sid = 0;
    unsigned timerSourceId = 0;
    // The idle time-out ends the session at idleDeadline; its timer is due
    // at timerDue. A call moves only the deadline (no wake-up of the timer's
    // thread per call); a timer that fires before the deadline sets itself
    // again for the rest.
    std::chrono::steady_clock::time_point idleDeadline{};
    std::chrono::steady_clock::time_point timerDue{};
    int pid = 0;
    // Start time of the opening process, so that a later process with the
    // same id is not taken for it (nullopt: unknown when opened).
    std::optional<uint64_t> pidStartTime;
    HANDLE hSessionKey = nullptr;
    int role = 0;
    // The token connection the role's PIN was checked on: the role counts
    // only while no other token has come into use since (rolesFrom).
    SkfConnectionId roleConnection = kNoSkfConnection;
    std::vector<uint8_t> token;
    // Every key, digest and MAC handle the session holds (hSessionKey among
    // them); closed when the session has ended and no call holds it any
    // more.
    std::shared_ptr<SessionHandles> handles;
    GMainLoop *loop = nullptr;
    // Shared with the session's thread, which waits on it until the end.
    std::shared_ptr<SessionThreadState> thread;
};

struct SessionManager {
    GHashTable *table = nullptr;
    int maxSessions = 0;
    std::mutex lock;
    std::atomic<unsigned> timeoutSeconds{0};
    unsigned tokenLength = 0;
    // Counts resetSessionRoles calls; read and changed under the lock.
    uint64_t roleEpoch = 0;
    // Roles checked on connections before this one count as none (see
    // endRolesBefore); read and changed under the lock.
    SkfConnectionId rolesFrom = kNoSkfConnection;
};

// What a handler may keep of a session after the lookup.
struct SessionSnapshot {
    int sid = 0;
    int pid = 0;
    HANDLE hSessionKey = nullptr;
    int role = 0;
    std::vector<uint8_t> token;
};

// Answers of openSession.
inline constexpr int kOpenSessionNoManager = -4;
inline constexpr int kOpenSessionTableFull = -4097;
inline constexpr int kOpenSessionNoMemory = -4101;
inline constexpr int kOpenSessionNoRandom = -4103;

// Largest session token.
inline constexpr unsigned kMaxSessionTokenLength = 32;

// The token operations the table needs; replaceable for tests of the table.
struct SessionTokenOps {
    int (*genRandom)(uint8_t *buffer, ULONG length);
    // Closes a handle unless its connection has ended (skfCloseHandleOn).
    int (*closeHandle)(const SkfConnectionHandle &handle);
    // The token connection now (skfConnectionNow).
    SkfConnectionId (*connectionNow)();
};
// Installs ops (null restores the token access layer's); answers the old.
SessionTokenOps setSessionTokenOps(const SessionTokenOps *ops);

SessionManager *createSessionManager(unsigned timeoutSeconds, unsigned tokenLength, int maxSessions);
SessionManager *getSessionManager();
void destroySessionManager(SessionManager *manager);

// The new sid (> 0) or one of the kOpenSession* codes. *token receives a
// copy of the session token. The session is bound to `owner` (a process id
// and its start time): later calls are checked against the same identity.
// When the table is full, sessions whose opening process has ended are
// freed first.
int openSession(SessionManager *manager, std::vector<uint8_t> *token, const ProcessIdentity &owner);
// The same for process `pid` as it runs now (its id and start time).
int openSession(SessionManager *manager, std::vector<uint8_t> *token, int pid);
std::optional<SessionSnapshot> findSession(SessionManager *manager, int sid);
// True when the session was opened by process `pid` as it runs now (same
// start time); false for an unknown session.
bool sessionOwnedBy(SessionManager *manager, int sid, int pid);
// The same for a caller whose start time is known.
bool sessionOwnedBy(SessionManager *manager, int sid, const ProcessIdentity &caller);
void closeSession(SessionManager *manager, int sid);
HANDLE getSessionKeyHandle(SessionManager *manager, int sid);
// The session key with the connection it was made on; an empty one (no
// handle) when the session has none any more, or is unknown.
SkfConnectionHandle getSessionKey(SessionManager *manager, int sid);
// Stores the session key handle (the one before stays recorded and
// usable) and records it among the session's handles, as
// addSessionHandle.
int setSessionKeyHandle(SessionManager *manager, int sid, const SkfConnectionHandle &key);
// Records a handle the session obtained, made on key.connection. Handles
// of connections that have ended are dropped first when the session holds
// kMaxSessionHandles. 0; 1 unknown session; 4 no manager; 4101 the session
// holds kMaxSessionHandles live handles already, or out of memory.
int addSessionHandle(SessionManager *manager, int sid, const SkfConnectionHandle &handle);
// True when `handle` is non-null and recorded in the session.
bool sessionHoldsHandle(SessionManager *manager, int sid, HANDLE handle);
// Holds the session's handles open until the hold is released, re-arming
// its idle timer first unless `rearm` is false. An empty hold (after the
// not-found line) when the session is unknown or has ended.
SessionHold holdSession(SessionManager *manager, int sid, bool rearm);
// Answers of checkHeldHandle.
enum class HeldHandle { kRecorded, kNotRecorded, kSessionEnded };
// Whether `handle` is one that the held session obtained (then
// *connection, when given, is the connection it was made on);
// kSessionEnded once the session has left the table (or for an empty
// hold).
HeldHandle checkHeldHandle(SessionManager *manager, const SessionHold &hold, HANDLE handle,
                           SkfConnectionId *connection = nullptr);
// Drops `handle` from the held session's handles without closing it (the
// caller closes it), also after the session has ended.
void dropHeldHandle(SessionManager *manager, const SessionHold &hold, HANDLE handle);
// The session's role; none when its PIN was checked on a connection before
// rolesFrom.
int getSessionRole(SessionManager *manager, int sid);
// Gives the session `role`, checked on the token connection now.
int setSessionRole(SessionManager *manager, int sid, int role);
int refreshSessionTimeout(SessionManager *manager, int sid);
void closeAllSessions(SessionManager *manager);
// Drops every session's recorded handles and session key handle without
// passing them to the token: they named objects of a token connection that
// is gone. Calls naming them are refused from then on like any unknown
// handle.
void forgetSessionHandles(SessionManager *manager);

// The table's value destructor; runs under the table lock.
void freeSession(gpointer session);
// GLib time-out callback; user data is the session id.
gboolean sessionTimeoutCallback(gpointer sid);

// Ends the verified state of every session: each stays open with role none,
// as just opened. A verification under way meanwhile gives no role either
// (see setSessionRoleSince).
void resetSessionRoles(SessionManager *manager);
// Taken before a PIN verification starts, for setSessionRoleSince; 0
// without a manager.
uint64_t sessionRoleEpoch(SessionManager *manager);
// Answer of setSessionRoleSince when the roles were reset after `epoch`.
inline constexpr int kSessionRolesResetSince = 2;
// Gives the session `role`, whose PIN was checked on token connection
// `checkedOn`, unless resetSessionRoles ran after `epoch` was taken or
// that connection's roles have ended (endRolesBefore). 0;
// kSessionRolesResetSince (role unchanged); 1 unknown session; 4 no
// manager.
int setSessionRoleSince(SessionManager *manager, int sid, int role, uint64_t epoch, SkfConnectionId checkedOn);
// Another token has come into use on `connection`: every role whose PIN
// was checked on an earlier connection counts as none from now on, also
// one that a verification under way sets later.
void endRolesBefore(SessionManager *manager, SkfConnectionId connection);
