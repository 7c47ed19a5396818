// Device events seen across processes: the control command inserts and
// removes tokens while a thread of this process waits.
#include <chrono>
#include <future>
#include <thread>

#include "token_test_util.h"

using namespace tokentest;
using namespace std::chrono_literals;

namespace {

struct Event {
    ULONG rv = 0;
    ULONG event = 0;
    std::string name;
};

// The name buffer is zeroed so that `e.name` stops at a terminator even when the call writes
// nothing into it, as on a cancelled wait; `len` goes in holding the buffer's capacity.
Event waitOnce() {
    char name[256] = {};
    ULONG len = sizeof name;
    Event e;
    e.rv = SKF_WaitForDevEvent(name, &len, &e.event);
    e.name = name;
    return e;
}

// Waits in another thread; a waiter that does not come back in time is
// cancelled so that the test ends either way.
class Waiter {
public:
    // `std::launch::async` forces a separate thread, so the test thread can change devices while
    // the wait is blocked.
    Waiter() : future_(std::async(std::launch::async, waitOnce)) {}
    // A future from `std::async` blocks in its destructor until the task ends, so a wait still
    // pending is cancelled first or the test would hang here; after `get()` the future is no
    // longer valid and nothing is cancelled.
    ~Waiter() {
        if (future_.valid() && future_.wait_for(0s) != std::future_status::ready)
            SKF_CancelWaitForDevEvent();
    }
    // True when no event came within `d`; the tests use it to show the waiter has nothing pending
    // before they change a device.
    bool blocked(std::chrono::milliseconds d) { return future_.wait_for(d) == std::future_status::timeout; }
    // On timeout a failure is recorded and the wait is cancelled, so `get()` still returns, with
    // the cancelled wait's result code.
    Event get(std::chrono::seconds limit = 10s) {
        if (future_.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "no event within the time limit";
            SKF_CancelWaitForDevEvent();
        }
        return future_.get();
    }

private:
    std::future<Event> future_;
};

}  // namespace

// Tokens already inserted are reported by the first waits in name order (A before B, though B was
// inserted first); "token C" is created but never inserted, so it gives no event.
TEST(SoftTokenEvents, FirstWaitReportsTokensAlreadyInserted) {
    testsupport::SoftTokenEnv env;
    env.createAndInsert("token B");
    env.createAndInsert("token A");
    ASSERT_EQ(env.ctl({"create", "token C"}), 0);
    Event first = waitOnce();
    Event second = waitOnce();
    EXPECT_EQ(first.rv, SAR_OK);
    EXPECT_EQ(first.event, static_cast<ULONG>(DEV_EVENT_INSERTED));
    EXPECT_EQ(first.name, "token A");
    EXPECT_EQ(second.event, static_cast<ULONG>(DEV_EVENT_INSERTED));
    EXPECT_EQ(second.name, "token B");

    // With the backlog drained, a new wait must block until the removal below.
    Waiter waiter;
    EXPECT_TRUE(waiter.blocked(200ms)) << "nothing more to report";
    ASSERT_EQ(env.ctl({"remove", "token A"}), 0);
    Event removed = waiter.get();
    EXPECT_EQ(removed.rv, SAR_OK);
    EXPECT_EQ(removed.event, static_cast<ULONG>(DEV_EVENT_REMOVED));
    EXPECT_EQ(removed.name, "token A");
}

TEST(SoftTokenEvents, InsertionAndRemovalByAnotherProcess) {
    testsupport::SoftTokenEnv env;
    // Creating without inserting must not wake a waiter.
    ASSERT_EQ(env.ctl({"create"}), 0);
    {
        Waiter waiter;
        EXPECT_TRUE(waiter.blocked(100ms));
        // Timed from just before the insert, so the 3s bound checks promptness independently of
        // the 10s limit in `get`.
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(env.ctl({"insert", kDevice}), 0);
        Event e = waiter.get();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "reported promptly";
        EXPECT_EQ(e.rv, SAR_OK);
        EXPECT_EQ(e.event, static_cast<ULONG>(DEV_EVENT_INSERTED));
        EXPECT_EQ(e.name, kDevice);
    }
    {
        Waiter waiter;
        EXPECT_TRUE(waiter.blocked(100ms));
        ASSERT_EQ(env.ctl({"remove", kDevice}), 0);
        Event e = waiter.get();
        EXPECT_EQ(e.event, static_cast<ULONG>(DEV_EVENT_REMOVED));
        EXPECT_EQ(e.name, kDevice);
    }
}

TEST(SoftTokenEvents, ReinsertionBetweenWaitsIsRemovalThenInsertion) {
    testsupport::SoftTokenEnv env;
    env.createAndInsert();
    // Drains the initial insertion so that the next waits see only the two changes, which must not
    // collapse into nothing.
    ASSERT_EQ(waitOnce().event, static_cast<ULONG>(DEV_EVENT_INSERTED));
    ASSERT_EQ(env.ctl({"remove", kDevice}), 0);
    ASSERT_EQ(env.ctl({"insert", kDevice}), 0);
    EXPECT_EQ(waitOnce().event, static_cast<ULONG>(DEV_EVENT_REMOVED));
    EXPECT_EQ(waitOnce().event, static_cast<ULONG>(DEV_EVENT_INSERTED));
}

// A cancel issued while a wait is blocked makes that wait return `SAR_FAIL`.
TEST(SoftTokenEvents, CancelWakesTheWaiter) {
    testsupport::SoftTokenEnv env;
    Waiter waiter;
    EXPECT_TRUE(waiter.blocked(200ms));
    EXPECT_EQ(SKF_CancelWaitForDevEvent(), SAR_OK);
    Event e = waiter.get(5s);
    EXPECT_EQ(e.rv, SAR_FAIL);
}

// A cancel with nobody waiting is kept once: the next wait fails at once and the one after blocks
// again.
TEST(SoftTokenEvents, CancelWithoutWaiterEndsTheNextWait) {
    testsupport::SoftTokenEnv env;
    EXPECT_EQ(SKF_CancelWaitForDevEvent(), SAR_OK);
    EXPECT_EQ(waitOnce().rv, SAR_FAIL);
    Waiter waiter;
    EXPECT_TRUE(waiter.blocked(200ms)) << "the cancel was used up";
}

TEST(SoftTokenEvents, ShortNameBufferKeepsTheEvent) {
    testsupport::SoftTokenEnv env;
    env.createAndInsert();
    char name[4];
    ULONG len = sizeof name, event = 0;
    // A 4-byte buffer is too small; `len` comes back as the name length plus its terminator, and
    // the event stays queued for the next wait.
    EXPECT_EQ(SKF_WaitForDevEvent(name, &len, &event), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, std::string(kDevice).size() + 1);
    Event e = waitOnce();
    EXPECT_EQ(e.event, static_cast<ULONG>(DEV_EVENT_INSERTED));
    EXPECT_EQ(e.name, kDevice);
    // A null name buffer is refused as a parameter error, not taken as a size query.
    EXPECT_EQ(SKF_WaitForDevEvent(nullptr, &len, &event), SAR_INVALIDPARAMERR);
}
