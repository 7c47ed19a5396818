// Key, digest and MAC handles across the end of their token connection,
// driven in process through the real objects against the software token.
// Whatever ends the connection (the token taken out and put back, a switch
// to another token, Manager.Initialize's own reconnect), a handle made on it
// never reaches the token afterwards: neither in a call, which answers as
// for an unknown handle, nor in SKF_CloseHandle when its session ends.
//
// The reconnect runs from inside a token call of the session
// (token_call_log.h), as the device-event thread would run it right then.
// Inside SKF_DigestUpdate the call has been made on the old connection (a
// reconnect from another thread waits for the token layer's lock until it
// is done); inside SKF_DigestInit it comes between the token making the
// handle and the session recording it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "token_call_log.h"
#include "token_connection_fixture.h"

namespace {

struct HeldCall {
    const char *what;
    // The token call the reconnect runs inside.
    const char *inside;
    void (*reconnect)(ModuleContext *context);
    // The call's answer, and whether the session lives on.
    const char *answer;
    bool sessionLivesOn;
};

void PrintTo(const HeldCall &c, std::ostream *os) { *os << c.what; }

const HeldCall kHeldCalls[] = {
    // The session ends with the removal; the call made on the old
    // connection goes to a token that no longer has the digest.
    {"removal and arrival inside DigestUpdate", "SKF_DigestUpdate", removalAndArrival, "1", false},
    // The session ended before the handle could be recorded.
    {"removal and arrival inside DigestInit", "SKF_DigestInit", removalAndArrival, "1", false},
    // The session lives on with a handle of the connection before.
    {"switch inside DigestInit", "SKF_DigestInit", switchToSecondToken, "", true},
};

class HeldCallTest : public TokenConnectionTest, public ::testing::WithParamInterface<HeldCall> {};

TEST_P(HeldCallTest, TheOldConnectionsHandleNeverReachesTheTokenAgain) {
    const HeldCall &c = GetParam();
    if (c.reconnect == switchToSecondToken) {
        ASSERT_NO_FATAL_FAILURE(addSecondToken());
    }
    ServedSession session(module_.pair);
    ASSERT_EQ(session.open(), "");
    uint64_t digest = 0;
    const bool duringInit = std::string(c.inside) == "SKF_DigestInit";
    if (!duringInit) {
        ASSERT_EQ(session.digestInit(&digest), "");
    }
    const std::size_t from = tokenlog::calls().size();
    ModuleContext *module = context();
    tokenlog::runInside(c.inside, [module, reconnect = c.reconnect] { reconnect(module); });

    testing::internal::CaptureStdout();
    uint64_t made = 0;
    const std::string answer = duringInit ? session.digestInit(&made) : session.digestUpdate(digest);
    if (duringInit)
        digest = reinterpret_cast<uintptr_t>(tokenlog::handleOf("SKF_DigestInit", from));
    ASSERT_NE(digest, 0u);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(getYdrStatus(context()), YdrWork);
    if (c.sessionLivesOn) {
        // Answered as an unknown handle would be, without the token.
        EXPECT_EQ(session.digestUpdate(digest), "4097");
        EXPECT_EQ(session.digestFinal(digest), "4097");
        EXPECT_EQ(session.close(), "");
    } else {
        EXPECT_EQ(session.digestUpdate(digest), "9");
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[SESSION] freeSession: sid=" + std::to_string(session.sid())), std::string::npos) << out;
    EXPECT_EQ(tokenlog::callsAfterDisconnect(asHandle(digest), from), std::vector<std::string>{});
    // Handles of the new connection work in a new session.
    ServedSession next(module_.pair);
    ASSERT_EQ(next.open(), "");
    uint64_t fresh = 0;
    ASSERT_EQ(next.digestInit(&fresh), "");
    EXPECT_EQ(next.digestUpdate(fresh), "");
    EXPECT_EQ(next.digestFinal(fresh), "");
}

INSTANTIATE_TEST_SUITE_P(Reconnects, HeldCallTest, ::testing::ValuesIn(kHeldCalls));

// Initialize reconnects the token itself: the session key it decrypted the
// PINs with belongs to the connection before, and is taken for none from
// then on (the Manager methods answer as for a session without a key).
TEST_F(TokenConnectionTest, InitializeLeavesTheSessionKeyOfTheConnectionItEnded) {
    ServedSession session(module_.pair);
    ASSERT_EQ(session.open(bustest::kTestAdminPin, 0), "");
    uint64_t key = 0;
    ASSERT_EQ(session.generateSessionKey(&key), "");
    const std::vector<uint8_t> adminPin = pinCipher(key, bustest::kTestAdminPin);
    const std::vector<uint8_t> userPin = pinCipher(key, bustest::kTestUserPin);
    const std::size_t from = tokenlog::calls().size();

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(session.initialize(true, adminPin, adminPin, userPin), "");
    EXPECT_EQ(getYdrStatus(context()), YdrInit);
    EXPECT_EQ(session.encryptInit(key), "4097");
    uint64_t mac = 0;
    EXPECT_EQ(session.macInit(key, &mac), "4097");
    EXPECT_EQ(session.initialize(true, adminPin, adminPin, userPin), "1");
    EXPECT_EQ(session.close(), "");
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("pin decrypt failed: 1\n"), std::string::npos) << err;
    EXPECT_EQ(tokenlog::callsAfterDisconnect(asHandle(key), from), std::vector<std::string>{});
}

}  // namespace
