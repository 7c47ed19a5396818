#include "session_manager.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "audit_log.h"
#include "fake_audit.h"
#include "ydr_status.h"

namespace {

std::atomic<bool> randomFails{false};
// The token connection the fake token layer is on.
std::atomic<SkfConnectionId> tokenConnection{1};
std::mutex closedMutex;
std::vector<HANDLE> closedHandles;

int fakeGenRandom(uint8_t *buffer, ULONG length) {
    if (randomFails.load()) {
        return 0x1000;
    }
    for (ULONG i = 0; i < length; ++i) {
        buffer[i] = static_cast<uint8_t>(i * 37);  // starts with a zero byte
    }
    return 0;
}

// As the token layer does: a handle of a connection that has ended is
// dropped, not closed.
int fakeCloseHandle(const SkfConnectionHandle &recorded) {
    if (recorded.connection != tokenConnection.load())
        return 0;
    std::lock_guard guard(closedMutex);
    closedHandles.push_back(recorded.handle);
    return 0;
}

SkfConnectionId fakeConnectionNow() { return tokenConnection.load(); }

// The handles closed in the token, in order of value (a session closes its
// handles in no particular order).
std::vector<HANDLE> closed() {
    std::lock_guard guard(closedMutex);
    std::vector<HANDLE> sorted = closedHandles;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

bool contains(const std::vector<std::string> &texts, const std::string &text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

HANDLE handleOf(uintptr_t value) { return reinterpret_cast<HANDLE>(value); }

// A handle made on the token connection in use.
SkfConnectionHandle onToken(uintptr_t value) { return {handleOf(value), tokenConnection.load()}; }

// Runs the default main context in a thread of its own, as the daemon's
// main-loop thread does, so session time-outs are dispatched.
class SessionManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakeaudit::reset();
        ASSERT_EQ(ydr_audit_open(), 0);
        randomFails = false;
        tokenConnection = 1;
        {
            std::lock_guard guard(closedMutex);
            closedHandles.clear();
        }
        const SessionTokenOps ops{fakeGenRandom, fakeCloseHandle, fakeConnectionNow};
        setSessionTokenOps(&ops);
        loop_ = g_main_loop_new(nullptr, FALSE);
        loopThread_ = std::thread([this] { g_main_loop_run(loop_); });
    }

    void TearDown() override {
        destroySessionManager(getSessionManager());
        // Let the loop start before it is asked to quit.
        while (!g_main_loop_is_running(loop_)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        g_main_loop_quit(loop_);
        loopThread_.join();
        g_main_loop_unref(loop_);
        setSessionTokenOps(nullptr);
        ydr_audit_close();
    }

    static bool waitGone(SessionManager *manager, int sid, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            testing::internal::CaptureStdout();
            const bool gone = !findSession(manager, sid).has_value();
            testing::internal::GetCapturedStdout();
            if (gone) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Opens, for process 9, the only session of a new manager with the given
    // idle time-out; standard output is being captured when it returns (the
    // test reads or drops it). Not above 0 when either fails.
    static int openOnlySession(SessionManager **manager, unsigned timeoutSeconds = 90) {
        *manager = createSessionManager(timeoutSeconds, 8, 1);
        testing::internal::CaptureStdout();
        std::vector<uint8_t> token;
        return *manager == nullptr ? 0 : openSession(*manager, &token, 9);
    }

    // openOnlySession, with the session key 0x51 and the digest 0x61
    // recorded on the token connection in use. Not above 0 when any fails.
    static int openWithKeyAndDigest(SessionManager **manager) {
        const int sid = openOnlySession(manager);
        if (sid > 0 && (setSessionKeyHandle(*manager, sid, onToken(0x51)) != 0 ||
                        addSessionHandle(*manager, sid, onToken(0x61)) != 0))
            return 0;
        return sid;
    }

    GMainLoop *loop_ = nullptr;
    std::thread loopThread_;
};

TEST_F(SessionManagerTest, CreationRefusesBadArgumentsAndKeepsNothing) {
    struct Case {
        unsigned timeout;
        unsigned tokenLength;
        int maxSessions;
    };
    for (const Case c : {Case{0, 8, 1}, Case{90, 0, 1}, Case{90, 8, 0}, Case{90, 33, 1}}) {
        EXPECT_EQ(createSessionManager(c.timeout, c.tokenLength, c.maxSessions), nullptr);
        EXPECT_EQ(getSessionManager(), nullptr);
    }
    SessionManager *manager = createSessionManager(90, 32, 1);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(createSessionManager(5, 8, 4), manager);
    EXPECT_EQ(manager->timeoutSeconds.load(), 90u);
    EXPECT_EQ(manager->tokenLength, 32u);
}

TEST_F(SessionManagerTest, OpenHandsOutTheTokenAndRecordsTheSession) {
    SessionManager *manager = createSessionManager(90, 8, 1);
    ASSERT_NE(manager, nullptr);
    std::vector<uint8_t> token;
    testing::internal::CaptureStdout();
    const int sid = openSession(manager, &token, 4242);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_GT(sid, 0);
    EXPECT_EQ(out, "[SESSION] open session: sid=" + std::to_string(sid) + "\n");
    EXPECT_EQ(token, (std::vector<uint8_t>{0, 37, 74, 111, 148, 185, 222, 3}));
    EXPECT_TRUE(
        contains(fakeaudit::texts(), "[YDR:SESSION] open session success, session id:" + std::to_string(sid) + "\n"));
    const auto session = findSession(manager, sid);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->pid, 4242);
    EXPECT_EQ(session->role, RoleNone);
    EXPECT_EQ(session->hSessionKey, nullptr);
    EXPECT_EQ(session->token, token);
}

TEST_F(SessionManagerTest, TableLimitAndRandomFailureUseUpIds) {
    SessionManager *manager = createSessionManager(90, 8, 1);
    ASSERT_NE(manager, nullptr);
    std::vector<uint8_t> token;
    testing::internal::CaptureStdout();
    const int first = openSession(manager, &token, 1);
    EXPECT_EQ(openSession(manager, &token, 1), kOpenSessionTableFull);
    closeSession(manager, first);
    randomFails = true;
    EXPECT_EQ(openSession(manager, &token, 1), kOpenSessionNoRandom);
    randomFails = false;
    const int next = openSession(manager, &token, 1);
    testing::internal::GetCapturedStdout();
    // The refused open takes no id; the one whose random numbers failed does.
    EXPECT_EQ(next, first + 2);
    EXPECT_TRUE(contains(fakeaudit::texts(), "[YDR:SESSION] open session fail, session max number limit(1)\n"));
}

TEST_F(SessionManagerTest, UnknownSessionsPrintTheLineAndChangeNothing) {
    SessionManager *manager = createSessionManager(90, 8, 2);
    ASSERT_NE(manager, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(findSession(manager, 77).has_value());
    closeSession(manager, 77);
    EXPECT_EQ(getSessionKeyHandle(manager, 77), nullptr);
    EXPECT_EQ(setSessionKeyHandle(manager, 77, onToken(5)), 1);
    EXPECT_EQ(getSessionRole(manager, 77), RoleNone);
    EXPECT_EQ(setSessionRole(manager, 77, RoleAdmin), 1);
    EXPECT_EQ(refreshSessionTimeout(manager, 77), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    std::string expected;
    for (int i = 0; i < 7; ++i) {
        expected += "[SESSION] can't find seesion id: 77\n";
    }
    EXPECT_EQ(out, expected);
}

TEST_F(SessionManagerTest, WithoutManagerTheAccessorsAnswerFour) {
    std::vector<uint8_t> token;
    EXPECT_EQ(openSession(nullptr, &token, 1), kOpenSessionNoManager);
    EXPECT_FALSE(findSession(nullptr, 1).has_value());
    EXPECT_EQ(setSessionRole(nullptr, 1, RoleUser), 4);
    EXPECT_EQ(getSessionRole(nullptr, 1), 4);
    EXPECT_EQ(setSessionKeyHandle(nullptr, 1, onToken(1)), 4);
    EXPECT_EQ(getSessionKeyHandle(nullptr, 1), handleOf(4));
    EXPECT_EQ(refreshSessionTimeout(nullptr, 1), 4);
    closeSession(nullptr, 1);
    closeAllSessions(nullptr);
}

TEST_F(SessionManagerTest, CloseFreesTheSessionAndClosesItsKey) {
    SessionManager *manager = nullptr;
    const int sid = openOnlySession(&manager);
    ASSERT_GT(sid, 0);
    ASSERT_EQ(setSessionKeyHandle(manager, sid, onToken(0x51)), 0);
    ASSERT_EQ(setSessionRole(manager, sid, RoleUser), 0);
    EXPECT_EQ(getSessionRole(manager, sid), RoleUser);
    EXPECT_EQ(getSessionKeyHandle(manager, sid), handleOf(0x51));
    closeSession(manager, sid);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[SESSION] freeSession: sid=" + std::to_string(sid) + "\n"), std::string::npos);
    EXPECT_EQ(closed(), std::vector<HANDLE>{handleOf(0x51)});
    EXPECT_TRUE(contains(fakeaudit::texts(), "[YDR:SESSION] close session, session id " + std::to_string(sid) + ".\n"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(findSession(manager, sid).has_value());
    testing::internal::GetCapturedStdout();
}

// Only the handles a session obtained are its own; a replaced session key
// stays usable, and every recorded handle is closed once when it ends.
TEST_F(SessionManagerTest, SessionsHoldTheirHandlesAndCloseThemAtTheEnd) {
    SessionManager *manager = nullptr;
    const int sid = openOnlySession(&manager);
    ASSERT_GT(sid, 0);
    ASSERT_EQ(setSessionKeyHandle(manager, sid, onToken(0x51)), 0);
    ASSERT_EQ(setSessionKeyHandle(manager, sid, onToken(0x52)), 0);
    ASSERT_EQ(addSessionHandle(manager, sid, onToken(0x61)), 0);
    ASSERT_EQ(addSessionHandle(manager, sid, onToken(0x61)), 0);
    EXPECT_EQ(getSessionKeyHandle(manager, sid), handleOf(0x52));
    for (uintptr_t held : {0x51, 0x52, 0x61})
        EXPECT_TRUE(sessionHoldsHandle(manager, sid, handleOf(held))) << held;
    EXPECT_FALSE(sessionHoldsHandle(manager, sid, nullptr));
    EXPECT_FALSE(sessionHoldsHandle(manager, sid, handleOf(0x53)));
    EXPECT_FALSE(sessionHoldsHandle(manager, sid + 1, handleOf(0x51)));
    EXPECT_EQ(addSessionHandle(manager, sid + 1, onToken(0x71)), 1);
    closeSession(manager, sid);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(closed(), (std::vector<HANDLE>{handleOf(0x51), handleOf(0x52), handleOf(0x61)}));
}

// A session that ends on another thread while a call holds it closes its
// handles only when the last hold lets go; until then the holds learn that
// it has ended, and it cannot be held again.
TEST_F(SessionManagerTest, HeldHandlesAreClosedWhenTheLastHoldEnds) {
    struct End {
        const char *what;
        void (*end)(SessionManager *manager, int sid);
    };
    const End ends[] = {
        {"close", [](SessionManager *manager, int sid) { closeSession(manager, sid); }},
        {"close all", [](SessionManager *manager, int) { closeAllSessions(manager); }},
        {"time-out", [](SessionManager *, int sid) { sessionTimeoutCallback(GINT_TO_POINTER(sid)); }},
    };
    SessionManager *manager = createSessionManager(90, 8, 1);
    ASSERT_NE(manager, nullptr);
    for (const End &end : ends) {
        SCOPED_TRACE(end.what);
        {
            std::lock_guard guard(closedMutex);
            closedHandles.clear();
        }
        std::vector<uint8_t> token;
        testing::internal::CaptureStdout();
        const int sid = openSession(manager, &token, 9);
        ASSERT_EQ(setSessionKeyHandle(manager, sid, onToken(0x51)), 0);
        ASSERT_EQ(addSessionHandle(manager, sid, onToken(0x61)), 0);
        SessionHold first = holdSession(manager, sid, true);
        SessionHold second = holdSession(manager, sid, false);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(checkHeldHandle(manager, first, handleOf(0x61)), HeldHandle::kRecorded);
        EXPECT_EQ(checkHeldHandle(manager, second, handleOf(0x51)), HeldHandle::kRecorded);
        EXPECT_EQ(checkHeldHandle(manager, first, handleOf(0x53)), HeldHandle::kNotRecorded);
        EXPECT_EQ(checkHeldHandle(manager, first, nullptr), HeldHandle::kNotRecorded);

        std::thread(end.end, manager, sid).join();
        EXPECT_TRUE(closed().empty());
        EXPECT_EQ(checkHeldHandle(manager, first, handleOf(0x61)), HeldHandle::kSessionEnded);
        EXPECT_FALSE(holdSession(manager, sid, true));
        first.release();
        EXPECT_FALSE(first);
        EXPECT_EQ(checkHeldHandle(manager, first, handleOf(0x61)), HeldHandle::kSessionEnded);
        EXPECT_TRUE(closed().empty());
        second = SessionHold();
        EXPECT_EQ(closed(), (std::vector<HANDLE>{handleOf(0x51), handleOf(0x61)}));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("[SESSION] freeSession: sid=" + std::to_string(sid) + "\n"), std::string::npos);
        EXPECT_NE(out.find("[SESSION] can't find seesion id: " + std::to_string(sid) + "\n"), std::string::npos);
    }
}

// Holding a session re-arms its idle time-out unless asked not to: a call
// moves the idle deadline without touching the timer (which, firing
// early, waits out the rest); only a shortened time-out replaces the timer.
TEST_F(SessionManagerTest, HoldingASessionRearmsItsTimerUnlessAsked) {
    SessionManager *manager = nullptr;
    const int sid = openOnlySession(&manager);
    ASSERT_GT(sid, 0);
    testing::internal::GetCapturedStdout();
    const auto session = [&] {
        std::lock_guard guard(manager->lock);
        return *static_cast<Session *>(g_hash_table_lookup(manager->table, &sid));
    };
    const Session armed = session();
    ASSERT_NE(armed.timerSourceId, 0u);
    EXPECT_EQ(armed.timerDue, armed.idleDeadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    EXPECT_TRUE(holdSession(manager, sid, false));
    EXPECT_EQ(session().idleDeadline, armed.idleDeadline);
    EXPECT_TRUE(holdSession(manager, sid, true));
    const Session moved = session();
    EXPECT_GT(moved.idleDeadline, armed.idleDeadline);
    EXPECT_EQ(moved.timerSourceId, armed.timerSourceId);
    EXPECT_EQ(moved.timerDue, armed.timerDue);

    manager->timeoutSeconds = 1;
    EXPECT_TRUE(holdSession(manager, sid, true));
    const Session shortened = session();
    EXPECT_NE(shortened.timerSourceId, armed.timerSourceId);
    EXPECT_NE(shortened.timerSourceId, 0u);
    EXPECT_EQ(shortened.timerDue, shortened.idleDeadline);
    EXPECT_LT(shortened.idleDeadline, armed.idleDeadline);
}

// The timer of a session that had calls since it was set waits out the
// rest of the time-out, then ends the session.
TEST_F(SessionManagerTest, ATimerFiringBeforeTheDeadlineWaitsOutTheRest) {
    SessionManager *manager = nullptr;
    const int sid = openOnlySession(&manager, 1);
    ASSERT_GT(sid, 0);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(holdSession(manager, sid, true));
    const auto present = [&] {
        std::lock_guard guard(manager->lock);
        return g_hash_table_lookup(manager->table, &sid) != nullptr;
    };
    while (present() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto ended = std::chrono::steady_clock::now() - start;
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(present());
    EXPECT_GE(ended, std::chrono::milliseconds(1550));
    EXPECT_LT(ended, std::chrono::milliseconds(3000));
}

// Handles of a token connection that is gone are dropped, never closed:
// the session no longer holds them, and new ones are recorded as before.
TEST_F(SessionManagerTest, ForgottenHandlesAreNeitherHeldNorClosed) {
    SessionManager *manager = nullptr;
    const int sid = openWithKeyAndDigest(&manager);
    ASSERT_GT(sid, 0);
    forgetSessionHandles(manager);
    forgetSessionHandles(nullptr);
    EXPECT_EQ(getSessionKeyHandle(manager, sid), nullptr);
    for (uintptr_t gone : {0x51, 0x61})
        EXPECT_FALSE(sessionHoldsHandle(manager, sid, handleOf(gone))) << gone;
    ASSERT_EQ(addSessionHandle(manager, sid, onToken(0x62)), 0);
    EXPECT_TRUE(sessionHoldsHandle(manager, sid, handleOf(0x62)));
    closeSession(manager, sid);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(closed(), std::vector<HANDLE>{handleOf(0x62)});
}

// Each handle keeps the token connection it was made on: once the token
// has moved to another connection, the session key of the earlier one is
// no key any more, and only the handles of the connection in use are closed
// when the session ends (a value the new connection gives again is its).
TEST_F(SessionManagerTest, HandlesKeepTheirConnectionAndOnlyCurrentOnesAreClosed) {
    SessionManager *manager = nullptr;
    const int sid = openWithKeyAndDigest(&manager);
    ASSERT_GT(sid, 0);
    EXPECT_EQ(getSessionKey(manager, sid).handle, handleOf(0x51));
    EXPECT_EQ(getSessionKey(manager, sid).connection, 1u);

    tokenConnection = 2;
    ASSERT_EQ(addSessionHandle(manager, sid, onToken(0x61)), 0);
    ASSERT_EQ(addSessionHandle(manager, sid, onToken(0x62)), 0);
    SessionHold hold = holdSession(manager, sid, false);
    SkfConnectionId connection = 0;
    EXPECT_EQ(checkHeldHandle(manager, hold, handleOf(0x51), &connection), HeldHandle::kRecorded);
    EXPECT_EQ(connection, 1u);
    EXPECT_EQ(checkHeldHandle(manager, hold, handleOf(0x61), &connection), HeldHandle::kRecorded);
    EXPECT_EQ(connection, 2u);
    hold.release();
    closeSession(manager, sid);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(closed(), (std::vector<HANDLE>{handleOf(0x61), handleOf(0x62)}));
}

// A session keeps at most kMaxSessionHandles handles: beyond that a new
// one is refused with 4101 (a handle it holds already is no new one), until
// one is dropped or the handles of an ended connection make room. A dropped
// handle is the caller's to close, also after the session has ended.
TEST_F(SessionManagerTest, ASessionHoldsAtMostTheBoundOfLiveHandles) {
    SessionManager *manager = nullptr;
    const int sid = openOnlySession(&manager);
    ASSERT_GT(sid, 0);
    ASSERT_EQ(setSessionKeyHandle(manager, sid, onToken(0x1000)), 0);
    for (uintptr_t i = 1; i < kMaxSessionHandles; ++i)
        ASSERT_EQ(addSessionHandle(manager, sid, onToken(0x1000 + i)), 0) << i;
    const uintptr_t last = 0x1000 + kMaxSessionHandles - 1;
    EXPECT_EQ(addSessionHandle(manager, sid, onToken(0x9001)), 4101);
    EXPECT_EQ(setSessionKeyHandle(manager, sid, onToken(0x9002)), 4101);
    EXPECT_EQ(getSessionKey(manager, sid).handle, handleOf(0x1000));
    EXPECT_FALSE(sessionHoldsHandle(manager, sid, handleOf(0x9001)));
    EXPECT_EQ(addSessionHandle(manager, sid, onToken(last)), 0);

    SessionHold hold = holdSession(manager, sid, false);
    dropHeldHandle(manager, hold, handleOf(last));
    EXPECT_FALSE(sessionHoldsHandle(manager, sid, handleOf(last)));
    EXPECT_EQ(addSessionHandle(manager, sid, onToken(0x9001)), 0);
    EXPECT_EQ(addSessionHandle(manager, sid, onToken(0x9003)), 4101);

    // The connection ends: its handles give way to the new one's.
    tokenConnection = 2;
    EXPECT_EQ(addSessionHandle(manager, sid, onToken(0x9003)), 0);
    EXPECT_FALSE(sessionHoldsHandle(manager, sid, handleOf(0x1000)));
    EXPECT_EQ(getSessionKey(manager, sid).handle, nullptr);
    ASSERT_EQ(addSessionHandle(manager, sid, onToken(0x9004)), 0);

    closeSession(manager, sid);
    dropHeldHandle(manager, hold, handleOf(0x9004));
    hold.release();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(closed(), std::vector<HANDLE>{handleOf(0x9003)});
}

// A session belongs to its process as it runs when opening: the same id in
// a process started later owns nothing, and when the table is full the
// sessions of processes that have ended are freed first.
TEST_F(SessionManagerTest, SessionsBelongToTheOpeningProcessOnly) {
    SessionManager *manager = createSessionManager(90, 8, 1);
    ASSERT_NE(manager, nullptr);
    std::vector<uint8_t> token;
    testing::internal::CaptureStdout();
    const int self = getpid();
    const int mine = openSession(manager, &token, self);
    ASSERT_GT(mine, 0);
    EXPECT_TRUE(sessionOwnedBy(manager, mine, self));
    EXPECT_FALSE(sessionOwnedBy(manager, mine, self + 1));
    // Recorded with another start time: a recycled process id.
    {
        std::lock_guard guard(manager->lock);
        auto *session = static_cast<Session *>(g_hash_table_lookup(manager->table, &mine));
        ASSERT_NE(session, nullptr);
        session->pidStartTime = session->pidStartTime.value_or(0) + 1;
    }
    EXPECT_FALSE(sessionOwnedBy(manager, mine, self));
    // That session's owner has ended: a new Open frees it.
    const int next = openSession(manager, &token, self);
    EXPECT_GT(next, mine);
    EXPECT_TRUE(sessionOwnedBy(manager, next, self));
    // A live owner keeps the table full.
    EXPECT_EQ(openSession(manager, &token, self), kOpenSessionTableFull);

    // The session of a child that has exited is freed as well.
    closeSession(manager, next);
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    const int orphan = openSession(manager, &token, child);
    ASSERT_GT(orphan, 0);
    waitpid(child, nullptr, 0);
    EXPECT_GT(openSession(manager, &token, self), orphan);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[SESSION] freeSession: sid=" + std::to_string(orphan) + "\n"), std::string::npos) << out;
}

TEST_F(SessionManagerTest, IdleSessionsExpireAndRefreshRearmsTheTimer) {
    SessionManager *manager = createSessionManager(2, 8, 2);
    ASSERT_NE(manager, nullptr);
    std::vector<uint8_t> token;
    testing::internal::CaptureStdout();
    const int idle = openSession(manager, &token, 1);
    const int busy = openSession(manager, &token, 1);
    testing::internal::GetCapturedStdout();
    ASSERT_GT(idle, 0);
    ASSERT_GT(busy, 0);
    ASSERT_EQ(setSessionKeyHandle(manager, idle, onToken(0x77)), 0);
    // Keep one session busy for longer than the time-out.
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(4500)) {
        ASSERT_EQ(refreshSessionTimeout(manager, busy), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_TRUE(waitGone(manager, idle, std::chrono::seconds(2)));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(findSession(manager, busy).has_value());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(closed(), std::vector<HANDLE>{handleOf(0x77)});
    EXPECT_TRUE(
        contains(fakeaudit::texts(), "[YDR:SESSION] close session, session id " + std::to_string(idle) + ".\n"));
    // Left alone, the busy one expires too.
    EXPECT_TRUE(waitGone(manager, busy, std::chrono::seconds(6)));
}

TEST_F(SessionManagerTest, CloseAllAndDestroyEndEverySession) {
    SessionManager *manager = createSessionManager(90, 8, 3);
    ASSERT_NE(manager, nullptr);
    std::vector<uint8_t> token;
    testing::internal::CaptureStdout();
    std::vector<int> sids;
    for (int i = 0; i < 3; ++i) {
        sids.push_back(openSession(manager, &token, 1));
        ASSERT_EQ(setSessionKeyHandle(manager, sids.back(), onToken(0x100 + i)), 0);
    }
    closeAllSessions(manager);
    for (int sid : sids) {
        EXPECT_FALSE(findSession(manager, sid).has_value());
    }
    EXPECT_EQ(closed().size(), 3u);
    const int later = openSession(manager, &token, 1);
    destroySessionManager(manager);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[SESSION] freeSession: sid=" + std::to_string(later) + "\n"), std::string::npos);
    EXPECT_EQ(getSessionManager(), nullptr);
    EXPECT_EQ(closed().size(), 3u);
    // A new manager can be made after the old one is gone.
    EXPECT_NE(createSessionManager(90, 8, 1), nullptr);
}

}  // namespace
