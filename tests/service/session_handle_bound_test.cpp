// How long a session keeps its handles, in process through the real objects
// against the software token: a digest or MAC handle until its Final has
// given the result (then it is closed in the token and unknown to the
// session), session keys until the session ends, and never more than
// kMaxSessionHandles at once. A session that digests for ever uses no more
// memory than one that digests once.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator statistics (declared by Clang's
// sanitizer/allocator_interface.h, which GCC does not ship).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "bus_objects.h"
#include "fake_audit.h"
#include "logged_module_test.h"
#include "served_session.h"
#include "session_manager.h"
#include "token_call_log.h"

namespace {

class SessionHandleBoundTest : public LoggedModuleTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(serve({&kSessionObject, &kCryptographicObject})); }

    // The token calls that named `handle` from call number `from` on.
    static std::vector<std::string> callsOf(HANDLE handle, std::size_t from) {
        std::vector<std::string> named;
        const std::vector<tokenlog::Call> all = tokenlog::calls();
        for (std::size_t i = from; i < all.size(); ++i) {
            if (all[i].handle == handle)
                named.push_back(all[i].function);
        }
        return named;
    }
};

// An operation of the family from start to result.
struct Finished {
    const char *what;
    // Starts it (with the session key when it needs one), then feeds it.
    std::string (*start)(ServedSession &session, uint64_t key, uint64_t *handle);
    std::string (*update)(ServedSession &session, uint64_t handle);
    std::string (*final)(ServedSession &session, uint64_t handle);
    const char *finalFunction;
};

const Finished kFinished[] = {
    {"digest", [](ServedSession &s, uint64_t, uint64_t *h) { return s.digestInit(h); },
     [](ServedSession &s, uint64_t h) { return s.digestUpdate(h); },
     [](ServedSession &s, uint64_t h) { return s.digestFinal(h); }, "SKF_DigestFinal"},
    {"MAC", [](ServedSession &s, uint64_t key, uint64_t *h) { return s.macInit(key, h); },
     [](ServedSession &s, uint64_t h) { return s.macUpdate(h); },
     [](ServedSession &s, uint64_t h) { return s.macFinal(h); }, "SKF_MacFinal"},
};

// A Final that fails keeps its handle; one that gives the result closes it
// at once, and the session no longer knows it. The session key stays.
TEST_F(SessionHandleBoundTest, AFinishedDigestOrMacHandleIsClosedAndRefused) {
    ServedSession session(module_.pair);
    ASSERT_EQ(session.open(bustest::kTestUserPin), "");
    uint64_t key = 0;
    ASSERT_EQ(session.generateSessionKey(&key), "");
    for (const Finished &f : kFinished) {
        SCOPED_TRACE(f.what);
        uint64_t handle = 0;
        ASSERT_EQ(f.start(session, key, &handle), "");
        ASSERT_EQ(f.update(session, handle), "");
        ASSERT_EQ(module_.token.ctl({"fault", f.finalFunction, "0x0A000001", "--count", "1"}), 0);
        EXPECT_EQ(f.final(session, handle), "1");
        const std::size_t from = tokenlog::calls().size();
        EXPECT_EQ(f.final(session, handle), "");
        // Asked for its size, then for the result, then closed.
        EXPECT_EQ(callsOf(asHandle(handle), from),
                  (std::vector<std::string>{f.finalFunction, f.finalFunction, "SKF_CloseHandle"}));
        EXPECT_EQ(f.update(session, handle), "4097");
        EXPECT_EQ(f.final(session, handle), "4097");
        EXPECT_EQ(callsOf(asHandle(handle), from).size(), 3u);
    }
    uint64_t mac = 0;
    EXPECT_EQ(session.macInit(key, &mac), "");
    EXPECT_EQ(session.close(), "");
}

// Session keys and unfinished digests fill the session's room; a call that
// would make one more closes what the token made and answers 4101, until a
// Final makes room again.
TEST_F(SessionHandleBoundTest, ASessionHoldsAtMostTheBoundOfLiveHandles) {
    ServedSession session(module_.pair);
    ASSERT_EQ(session.open(bustest::kTestUserPin), "");
    uint64_t key = 0;
    ASSERT_EQ(session.generateSessionKey(&key), "");
    std::vector<uint64_t> digests(kMaxSessionHandles - 1);
    for (uint64_t &digest : digests)
        ASSERT_EQ(session.digestInit(&digest), "");

    const std::size_t from = tokenlog::calls().size();
    uint64_t refused = 0;
    EXPECT_EQ(session.digestInit(&refused), "4101");
    const HANDLE made = tokenlog::handleOf("SKF_DigestInit", from);
    EXPECT_EQ(callsOf(made, from), (std::vector<std::string>{"SKF_DigestInit", "SKF_CloseHandle"}));
    EXPECT_EQ(session.digestUpdate(reinterpret_cast<uintptr_t>(made)), "4097");
    EXPECT_EQ(session.macInit(key, &refused), "4101");
    EXPECT_EQ(callsOf(tokenlog::handleOf("SKF_MacInit", from), from),
              (std::vector<std::string>{"SKF_MacInit", "SKF_CloseHandle"}));
    EXPECT_EQ(session.generateSessionKey(&refused), "4101");
    const std::vector<std::string> texts = fakeaudit::texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "[YDR:CRYPTOGRAPHIC] sm3 digest init failed(4101)\n"), texts.end());

    EXPECT_EQ(session.digestFinal(digests.front()), "");
    uint64_t next = 0;
    EXPECT_EQ(session.digestInit(&next), "");
    EXPECT_EQ(session.digestUpdate(next), "");
    EXPECT_EQ(session.close(), "");
}

// Bytes the allocator has handed out and not had back.
std::size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// 100,000 digests started and finished in one session without a PIN, as a
// caller that keeps a session alive does: neither the daemon nor the token
// keeps anything of them.
TEST_F(SessionHandleBoundTest, HundredThousandDigestsInOneSessionLeaveMemoryFlat) {
    constexpr int kPairs = 100'000;
    constexpr int kWarmUp = 1'000;
    constexpr std::size_t kAllowedGrowth = 1 << 20;
    ServedSession session(module_.pair);
    ASSERT_EQ(session.open(), "");
    tokenlog::pause(true);
    std::size_t before = 0;
    for (int i = 0; i < kPairs; ++i) {
        // The audit records this test keeps are not the daemon's memory.
        if (i % kWarmUp == 0)
            fakeaudit::reset();
        if (i == kWarmUp)
            before = heapInUse();
        uint64_t digest = 0;
        ASSERT_EQ(session.digestInit(&digest), "") << i;
        ASSERT_EQ(session.digestFinal(digest), "") << i;
    }
    fakeaudit::reset();
    const std::size_t after = heapInUse();
    EXPECT_LT(after, before + kAllowedGrowth) << "grew by " << (after - before) << " bytes";
    EXPECT_EQ(session.close(), "");
}

}  // namespace
