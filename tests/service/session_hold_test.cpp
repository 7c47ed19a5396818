// A session that ends while one of its calls is under way, driven in process
// through the real Session and Cryptographic objects against the software
// token. The end is forced into the call's window, with no waiting on time:
// - from inside the token call (token_call_log.h): this program's
//   SKF_DigestUpdate ends the session before it passes the call on (the
//   token layer's lock is re-entrant, so this stands for an end between the
//   handle check and the token call). The digest handle must stay open
//   until the call is done.
// - right after the ownership check, from its audit record: the call must
//   then be refused with 9 and never reach the token.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "bus_objects.h"
#include "corvane_harness.h"
#include "fake_audit.h"
#include "logged_module_test.h"
#include "module_context.h"
#include "token_call_log.h"

namespace {

// The token calls the digest handle saw: "update", "close".
std::vector<std::string> seenTokenCalls(HANDLE digest) {
    std::vector<std::string> seen;
    for (const tokenlog::Call &call : tokenlog::calls()) {
        if (call.handle != digest)
            continue;
        if (call.function == "SKF_DigestUpdate")
            seen.emplace_back("update");
        else if (call.function == "SKF_CloseHandle")
            seen.emplace_back("close");
    }
    return seen;
}

}  // namespace

namespace {

class SessionHoldTest : public LoggedModuleTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(serve({&kSessionObject, &kCryptographicObject}));
        openWithDigest();
    }

    // A session of this process and a digest handle it obtained.
    void openWithDigest() {
        BusMessagePtr reply;
        ASSERT_EQ(module_.pair.call(
                      kSessionObject, "Open", [](sd_bus_message *) {}, &reply),
                  "");
        ASSERT_GE(sd_bus_message_read(reply.get(), "u", &sid_), 0);
        ASSERT_EQ(
            module_.pair.call(
                kCryptographicObject, "DigestInit",
                [&](sd_bus_message *m) { sd_bus_message_append(m, "uu(uayay)ayu", sid_, 0u, 0u, 0u, 0u, 0u, 0u); },
                &reply),
            "");
        ASSERT_GE(sd_bus_message_read(reply.get(), "t", &digest_), 0);
        ASSERT_NE(digest_, 0u);
    }

    // DigestUpdate of three bytes: "" for a reply, else the error code.
    std::string digestUpdate() {
        return module_.pair.call(kCryptographicObject, "DigestUpdate", [&](sd_bus_message *m) {
            sd_bus_message_append(m, "utayu", sid_, digest_, 3u, 'a', 'b', 'c', 3u);
        });
    }

    SessionManager *sessions() const { return module_.context->sessionManager; }
    HANDLE digestHandle() const { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(digest_)); }

    uint32_t sid_ = 0;
    uint64_t digest_ = 0;
};

// The ways a session ends on another thread than the bus's, as the call
// meets them.
struct SessionEnd {
    const char *what;
    void (*end)(SessionManager *sessions, int sid);
};

void PrintTo(const SessionEnd &end, std::ostream *os) { *os << end.what; }

const SessionEnd kSessionEnds[] = {
    {"token removal",
     [](SessionManager *sessions, int) {
         std::lock_guard guard(moduleMutex);
         closeAllSessions(sessions);
     }},
    {"idle time-out", [](SessionManager *, int sid) { sessionTimeoutCallback(GINT_TO_POINTER(sid)); }},
    {"close", [](SessionManager *sessions, int sid) { closeSession(sessions, sid); }},
};

class SessionEndDuringCallTest : public SessionHoldTest, public ::testing::WithParamInterface<SessionEnd> {};

TEST_P(SessionEndDuringCallTest, HandlesStayOpenUntilTheTokenCallIsDone) {
    SessionManager *manager = sessions();
    const int sid = static_cast<int>(sid_);
    tokenlog::runInside("SKF_DigestUpdate", [manager, sid, end = GetParam().end] { end(manager, sid); });
    testing::internal::CaptureStdout();
    const std::string during = digestUpdate();
    // Served once the first call's handler has returned.
    const std::string after = digestUpdate();
    const std::string out = testing::internal::GetCapturedStdout();
    // The session ended during the call, which went through; its digest
    // handle was closed once, after the token call.
    EXPECT_EQ(during, "");
    EXPECT_NE(out.find("[SESSION] freeSession: sid=" + std::to_string(sid) + "\n"), std::string::npos) << out;
    EXPECT_EQ(after, "9");
    EXPECT_EQ(seenTokenCalls(digestHandle()), (std::vector<std::string>{"update", "close"}));
}

INSTANTIATE_TEST_SUITE_P(Ends, SessionEndDuringCallTest, ::testing::ValuesIn(kSessionEnds));

TEST_F(SessionHoldTest, ASessionEndedAfterTheOwnershipCheckIsRefusedWith9) {
    SessionManager *manager = sessions();
    const int sid = static_cast<int>(sid_);
    fakeaudit::onRecord([manager, sid](const std::string &text) {
        if (text == "[YDR:AUTH] session pid check pass\n")
            closeSession(manager, sid);
    });
    testing::internal::CaptureStdout();
    const std::string answer = digestUpdate();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer, "9");
    // Closed by the end of the session; the token never saw the update.
    EXPECT_EQ(seenTokenCalls(digestHandle()), std::vector<std::string>{"close"});
}

}  // namespace
