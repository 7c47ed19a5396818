#include "session_manager.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <new>
#include <system_error>
#include <thread>

#include "audit_log.h"
#include "process_identity.h"
#include "skf/skf_crypto.h"
#include "bus_codes.h"
#include "ydr_status.h"

// The state a session's thread shares with the session: the thread arms the
// idle time-out, reports that it is armed, and then holds the session's loop
// until freeSession says the session has ended.
struct SessionThreadState {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    bool ended = false;
};

namespace {

SessionManager *singleton = nullptr;
std::mutex singletonMutex;
// Only openSession (bus thread) takes ids.
std::atomic<int> sessionIdCounter{0};

constexpr SessionTokenOps kSkfTokenOps{&skfGenRandom, &skfCloseHandleOn, &skfConnectionNow};
std::atomic<const SessionTokenOps *> tokenOps{&kSkfTokenOps};
SessionTokenOps customOps{};

// Answers of the accessors without a manager and for an unknown session.
constexpr int kAccessNoManager = 4;
constexpr int kAccessUnknownSession = 1;

// Adds a handle to the session's record; a handle recorded already takes
// the new connection. At the bound, the handles of connections that have
// ended make room first (they are never closed). 0, or 4101.
int recordHandle(Session &session, const SkfConnectionHandle &recorded) {
    auto &live = session.handles->live;
    if (recorded.handle == nullptr)
        return 0;
    if (live.size() >= kMaxSessionHandles && !live.contains(recorded.handle)) {
        const SkfConnectionId now = tokenOps.load()->connectionNow();
        std::erase_if(live, [now](const auto &entry) { return entry.second != now; });
        if (live.size() >= kMaxSessionHandles)
            return kBusOutOfMemory;
    }
    try {
        live.insert_or_assign(recorded.handle, recorded.connection);
    } catch (const std::bad_alloc &) {
        return kBusOutOfMemory;
    }
    return 0;
}

// "seesion" as written: log readers match the line as it is.
// A session whose opening process no longer runs (its id is gone, or
// belongs to a process started later). Runs under the table lock.
gboolean ownerHasEnded(gpointer, gpointer value, gpointer) {
    const auto *session = static_cast<const Session *>(value);
    const std::optional<uint64_t> now = processStartTime(session->pid);
    return !now || now != session->pidStartTime;
}

void printSessionNotFound(int sid) { std::printf("[SESSION] can't find seesion id: %d\n", sid); }

// Looks a session up; the caller holds the table lock.
Session *lookupLocked(SessionManager *manager, int sid) {
    return static_cast<Session *>(g_hash_table_lookup(manager->table, &sid));
}

using SessionClock = std::chrono::steady_clock;

// Sets the session's timer for its idle deadline (the table lock is held,
// or the session is not in the table yet).
void armTimerLocked(Session &session) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(session.idleDeadline - SessionClock::now());
    const auto milliseconds = static_cast<guint>(std::max<int64_t>(wait.count(), 0));
    session.timerSourceId = g_timeout_add(milliseconds, sessionTimeoutCallback, GINT_TO_POINTER(session.sid));
    session.timerDue = session.idleDeadline;
}

// Starts the session's idle time-out over at the current length (the
// table lock is held, or the session is not in the table yet). A session
// without a timer gets one; of an existing timer, only one due after the
// new deadline (the length was shortened) is replaced now.
void rearmLocked(SessionManager *manager, Session &session) {
    session.idleDeadline = SessionClock::now() + std::chrono::seconds(manager->timeoutSeconds.load());
    if (session.timerSourceId != 0 && session.timerDue <= session.idleDeadline)
        return;
    if (session.timerSourceId != 0)
        g_source_remove(session.timerSourceId);
    armTimerLocked(session);
}

// Runs `action` on the session under the table lock and answers its result;
// `noManager` without a manager, `unknown` (after the not-found line) when
// the session is not in the table.
template <typename Result, typename Action>
Result withSession(SessionManager *manager, int sid, Result noManager, Result unknown, Action action) {
    if (manager == nullptr) {
        return noManager;
    }
    std::lock_guard guard(manager->lock);
    Session *session = lookupLocked(manager, sid);
    if (session == nullptr) {
        printSessionNotFound(sid);
        return unknown;
    }
    return action(*session);
}

// The role that counts: none once its connection's roles have ended.
// Under the table lock.
int roleOf(const SessionManager &manager, const Session &session) {
    return session.roleConnection < manager.rolesFrom ? static_cast<int>(RoleNone) : session.role;
}

void sessionTimerThread(SessionManager *manager, Session *session, std::shared_ptr<SessionThreadState> state) {
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    session->loop = g_main_loop_ref(loop);
    rearmLocked(manager, *session);
    {
        std::unique_lock guard(state->mutex);
        state->armed = true;
        state->changed.notify_all();
        // The default context belongs to the main-loop thread, which
        // dispatches this session's time-out; this thread only holds the
        // loop until the session ends.
        state->changed.wait(guard, [&] { return state->ended; });
    }
    g_main_loop_unref(loop);
}

}  // namespace

SessionTokenOps setSessionTokenOps(const SessionTokenOps *ops) {
    const SessionTokenOps previous = *tokenOps.load();
    if (ops == nullptr) {
        tokenOps.store(&kSkfTokenOps);
    } else {
        customOps = *ops;
        tokenOps.store(&customOps);
    }
    return previous;
}

SessionManager *createSessionManager(unsigned timeoutSeconds, unsigned tokenLength, int maxSessions) {
    std::lock_guard guard(singletonMutex);
    if (singleton != nullptr) {
        return singleton;
    }
    if (maxSessions == 0 || timeoutSeconds == 0 || tokenLength == 0 || tokenLength > kMaxSessionTokenLength) {
        return nullptr;
    }
    auto *manager = new (std::nothrow) SessionManager;
    if (manager == nullptr) {
        return nullptr;
    }
    manager->maxSessions = maxSessions;
    manager->timeoutSeconds.store(timeoutSeconds);
    manager->tokenLength = tokenLength;
    manager->table = g_hash_table_new_full(g_int_hash, g_int_equal, nullptr, freeSession);
    singleton = manager;
    return manager;
}

SessionManager *getSessionManager() {
    std::lock_guard guard(singletonMutex);
    return singleton;
}

void destroySessionManager(SessionManager *manager) {
    if (manager == nullptr) {
        return;
    }
    {
        std::lock_guard guard(manager->lock);
        g_hash_table_destroy(manager->table);
        manager->table = nullptr;
    }
    {
        std::lock_guard guard(singletonMutex);
        if (singleton == manager) {
            singleton = nullptr;
        }
    }
    delete manager;
}

int openSession(SessionManager *manager, std::vector<uint8_t> *token, int pid) {
    return openSession(manager, token, ProcessIdentity{pid, processStartTime(pid)});
}

int openSession(SessionManager *manager, std::vector<uint8_t> *token, const ProcessIdentity &owner) {
    if (manager == nullptr) {
        return kOpenSessionNoManager;
    }
    {
        std::lock_guard guard(manager->lock);
        if (static_cast<int>(g_hash_table_size(manager->table)) >= manager->maxSessions)
            g_hash_table_foreach_remove(manager->table, ownerHasEnded, nullptr);
        if (static_cast<int>(g_hash_table_size(manager->table)) >= manager->maxSessions) {
            ydr_auditf(kAuditSession, "open session fail, session max number limit(%d)\n", manager->maxSessions);
            return kOpenSessionTableFull;
        }
    }
    auto session = std::unique_ptr<Session>(new (std::nothrow) Session);
    if (!session) {
        ydr_auditf(kAuditSession, "open session fail(%d)\n", kBusOutOfMemory);
        return kOpenSessionNoMemory;
    }
    session->sid = ++sessionIdCounter;
    session->hSessionKey = nullptr;
    session->role = RoleNone;
    session->pid = owner.pid;
    session->pidStartTime = owner.startTime;
    try {
        session->token.assign(manager->tokenLength, 0);
        session->thread = std::make_shared<SessionThreadState>();
        session->handles = std::make_shared<SessionHandles>();
    } catch (const std::bad_alloc &) {
        ydr_auditf(kAuditSession, "open session fail(%d)\n", kBusOutOfMemory);
        return kOpenSessionNoMemory;
    }
    if (tokenOps.load()->genRandom(session->token.data(), static_cast<ULONG>(session->token.size())) != 0) {
        return kOpenSessionNoRandom;
    }

    // The session's thread arms the idle time-out; wait for that so the
    // loop and the timer exist before the session is visible.
    std::shared_ptr<SessionThreadState> state = session->thread;
    try {
        std::thread(sessionTimerThread, manager, session.get(), state).detach();
    } catch (const std::system_error &) {
        ydr_auditf(kAuditSession, "open session fail(%d)\n", kBusOutOfMemory);
        return kOpenSessionNoMemory;
    }
    {
        std::unique_lock guard(state->mutex);
        state->changed.wait(guard, [&] { return state->armed; });
    }

    const int sid = session->sid;
    try {
        *token = session->token;
    } catch (const std::bad_alloc &) {
        token->clear();
    }
    {
        std::lock_guard guard(manager->lock);
        Session *record = session.release();
        g_hash_table_insert(manager->table, &record->sid, record);
    }
    std::printf("[SESSION] open session: sid=%d\n", sid);
    ydr_auditf(kAuditSession, "open session success, session id:%d\n", sid);
    return sid;
}

std::optional<SessionSnapshot> findSession(SessionManager *manager, int sid) {
    using Found = std::optional<SessionSnapshot>;
    return withSession(manager, sid, Found{}, Found{}, [manager](const Session &session) -> Found {
        try {
            return SessionSnapshot{session.sid, session.pid, session.hSessionKey, roleOf(*manager, session),
                                   session.token};
        } catch (const std::bad_alloc &) {
            return SessionSnapshot{session.sid, session.pid, session.hSessionKey, roleOf(*manager, session), {}};
        }
    });
}

bool sessionOwnedBy(SessionManager *manager, int sid, int pid) {
    return sessionOwnedBy(manager, sid, ProcessIdentity{pid, processStartTime(pid)});
}

bool sessionOwnedBy(SessionManager *manager, int sid, const ProcessIdentity &caller) {
    return withSession(manager, sid, false, false, [&caller](const Session &session) {
        return session.pid == caller.pid && caller.startTime == session.pidStartTime;
    });
}

void closeSession(SessionManager *manager, int sid) {
    if (manager == nullptr) {
        return;
    }
    std::lock_guard guard(manager->lock);
    if (lookupLocked(manager, sid) == nullptr) {
        printSessionNotFound(sid);
        return;
    }
    g_hash_table_remove(manager->table, &sid);
}

HANDLE getSessionKeyHandle(SessionManager *manager, int sid) {
    const auto noManager = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(kAccessNoManager));
    return withSession(manager, sid, noManager, HANDLE{nullptr}, [](Session &session) { return session.hSessionKey; });
}

SkfConnectionHandle getSessionKey(SessionManager *manager, int sid) {
    return withSession(manager, sid, SkfConnectionHandle{}, SkfConnectionHandle{}, [](const Session &session) {
        const auto &live = session.handles->live;
        const auto found = live.find(session.hSessionKey);
        return found == live.end() ? SkfConnectionHandle{} : SkfConnectionHandle{found->first, found->second};
    });
}

int setSessionKeyHandle(SessionManager *manager, int sid, const SkfConnectionHandle &key) {
    return withSession(manager, sid, kAccessNoManager, kAccessUnknownSession, [&key](Session &session) {
        const int r = recordHandle(session, key);
        if (r == 0)
            session.hSessionKey = key.handle;
        return r;
    });
}

int addSessionHandle(SessionManager *manager, int sid, const SkfConnectionHandle &handle) {
    return withSession(manager, sid, kAccessNoManager, kAccessUnknownSession,
                       [&handle](Session &session) { return recordHandle(session, handle); });
}

bool sessionHoldsHandle(SessionManager *manager, int sid, HANDLE handle) {
    if (handle == nullptr)
        return false;
    return withSession(manager, sid, false, false,
                       [handle](const Session &session) { return session.handles->live.contains(handle); });
}

SessionHold holdSession(SessionManager *manager, int sid, bool rearm) {
    return withSession(manager, sid, SessionHold{}, SessionHold{}, [manager, rearm](Session &session) {
        if (rearm)
            rearmLocked(manager, session);
        return SessionHold(session.handles);
    });
}

HeldHandle checkHeldHandle(SessionManager *manager, const SessionHold &hold, HANDLE handle,
                           SkfConnectionId *connection) {
    const SessionHandles *handles = hold.handles();
    if (manager == nullptr || handles == nullptr)
        return HeldHandle::kSessionEnded;
    std::lock_guard guard(manager->lock);
    if (handles->ended)
        return HeldHandle::kSessionEnded;
    const auto found = handle != nullptr ? handles->live.find(handle) : handles->live.end();
    if (found == handles->live.end())
        return HeldHandle::kNotRecorded;
    if (connection != nullptr)
        *connection = found->second;
    return HeldHandle::kRecorded;
}

void dropHeldHandle(SessionManager *manager, const SessionHold &hold, HANDLE handle) {
    SessionHandles *handles = hold.handles();
    if (manager == nullptr || handles == nullptr)
        return;
    std::lock_guard guard(manager->lock);
    handles->live.erase(handle);
}

int getSessionRole(SessionManager *manager, int sid) {
    return withSession(manager, sid, kAccessNoManager, static_cast<int>(RoleNone),
                       [manager](Session &session) { return roleOf(*manager, session); });
}

int setSessionRole(SessionManager *manager, int sid, int role) {
    const SkfConnectionId now = tokenOps.load()->connectionNow();
    return withSession(manager, sid, kAccessNoManager, kAccessUnknownSession, [role, now](Session &session) {
        session.role = role;
        session.roleConnection = now;
        return 0;
    });
}

int refreshSessionTimeout(SessionManager *manager, int sid) {
    return withSession(manager, sid, kAccessNoManager, kAccessUnknownSession, [manager](Session &session) {
        rearmLocked(manager, session);
        return 0;
    });
}

void closeAllSessions(SessionManager *manager) {
    if (manager == nullptr) {
        return;
    }
    std::lock_guard guard(manager->lock);
    g_hash_table_remove_all(manager->table);
}

void forgetSessionHandles(SessionManager *manager) {
    if (manager == nullptr) {
        return;
    }
    std::lock_guard guard(manager->lock);
    GHashTableIter iter;
    gpointer value = nullptr;
    g_hash_table_iter_init(&iter, manager->table);
    while (g_hash_table_iter_next(&iter, nullptr, &value)) {
        auto *session = static_cast<Session *>(value);
        session->handles->live.clear();
        session->hSessionKey = nullptr;
    }
}

void freeSession(gpointer data) {
    std::unique_ptr<Session> session(static_cast<Session *>(data));
    if (session->loop != nullptr) {
        g_main_loop_quit(session->loop);
        g_main_loop_unref(session->loop);
        session->loop = nullptr;
    }
    if (session->thread) {
        std::lock_guard guard(session->thread->mutex);
        session->thread->ended = true;
        session->thread->changed.notify_all();
    }
    if (session->timerSourceId != 0) {
        g_source_remove(session->timerSourceId);
        session->timerSourceId = 0;
    }
    ydr_auditf(kAuditSession, "close session, session id %d.\n", session->sid);
    std::printf("[SESSION] freeSession: sid=%d\n", session->sid);
    // Closes the handles now unless a call still holds them.
    if (session->handles) {
        session->handles->ended = true;
        session->handles.reset();
    }
}

SessionHandles::~SessionHandles() {
    for (const auto &[handle, connection] : live)
        tokenOps.load()->closeHandle(SkfConnectionHandle{handle, connection});
}

gboolean sessionTimeoutCallback(gpointer data) {
    const int sid = GPOINTER_TO_INT(data);
    SessionManager *manager = getSessionManager();
    if (manager == nullptr) {
        return TRUE;
    }
    std::lock_guard guard(manager->lock);
    Session *session = lookupLocked(manager, sid);
    // A time-out that a refresh replaced while it was being dispatched is
    // stale: the session's current timer is another source.
    GSource *current = g_main_current_source();
    if (session == nullptr || (current != nullptr && g_source_get_id(current) != session->timerSourceId))
        return TRUE;
    // Calls came since the timer was set: it waits out the rest. (Called
    // outside a dispatch, the time-out has come whatever the deadline.)
    if (current != nullptr && SessionClock::now() < session->idleDeadline) {
        armTimerLocked(*session);
        return G_SOURCE_REMOVE;
    }
    g_hash_table_remove(manager->table, &sid);
    return TRUE;
}

void resetSessionRoles(SessionManager *manager) {
    if (manager == nullptr)
        return;
    std::lock_guard guard(manager->lock);
    ++manager->roleEpoch;
    GHashTableIter iter;
    gpointer value = nullptr;
    g_hash_table_iter_init(&iter, manager->table);
    while (g_hash_table_iter_next(&iter, nullptr, &value))
        static_cast<Session *>(value)->role = RoleNone;
}

uint64_t sessionRoleEpoch(SessionManager *manager) {
    if (manager == nullptr)
        return 0;
    std::lock_guard guard(manager->lock);
    return manager->roleEpoch;
}

int setSessionRoleSince(SessionManager *manager, int sid, int role, uint64_t epoch, SkfConnectionId checkedOn) {
    return withSession(manager, sid, kAccessNoManager, kAccessUnknownSession,
                       [manager, role, epoch, checkedOn](Session &session) {
                           if (manager->roleEpoch != epoch || checkedOn < manager->rolesFrom)
                               return kSessionRolesResetSince;
                           session.role = role;
                           session.roleConnection = checkedOn;
                           return 0;
                       });
}

void endRolesBefore(SessionManager *manager, SkfConnectionId connection) {
    if (manager == nullptr)
        return;
    std::lock_guard guard(manager->lock);
    manager->rolesFrom = std::max(manager->rolesFrom, connection);
}
