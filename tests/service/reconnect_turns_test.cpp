// Work that spans several token calls against a reconnect from another
// thread, driven in process against the software token:
// - a PIN check (the stored PIN, its digest in the token, the PIN
//   presented) against a device event or a token switch.
//
// The other thread is started from inside a token call (token_call_log.h)
// and given the token layer as the call leaves it when it returns
// (tokenlog::betweenCalls): without a lock held across the work, it could
// take the layer right there. It is given kOtherThreadsTurn to reach the
// token; work that holds it off makes the test wait that long.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bus_client.h"
#include "pin_challenge.h"
#include "skf/skf_wrapper.h"
#include "token_call_log.h"
#include "token_connection_fixture.h"

namespace {

using namespace std::chrono_literals;

// Far more than another thread needs to reach the token once it may.
constexpr auto kOtherThreadsTurn = 500ms;

// A thread that is joined when it goes out of scope.
class JoinedThread {
public:
    JoinedThread() = default;
    JoinedThread(const JoinedThread &) = delete;
    JoinedThread &operator=(const JoinedThread &) = delete;
    ~JoinedThread() { join(); }
    template <typename Body>
    void start(Body &&body) {
        thread_ = std::thread(std::forward<Body>(body));
    }
    void join() {
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::thread thread_;
};

struct ReconnectDuringCheck {
    const char *what;
    // The PIN check's token call in which the other thread starts.
    const char *inside;
    void (*reconnect)(ModuleContext *context);
};

void PrintTo(const ReconnectDuringCheck &c, std::ostream *os) { *os << c.what; }

const ReconnectDuringCheck kReconnectsDuringCheck[] = {
    // Once the digest handle is made: the digest would go on on a new
    // connection.
    {"removal and arrival", "SKF_DigestInit", removalAndArrival},
    // Once the digest is done: the first token's stored PIN would be
    // presented to the second token.
    {"switch to another token", "SKF_CloseHandle", switchToSecondToken},
};

class PinCheckReconnectTest : public TokenConnectionTest, public ::testing::WithParamInterface<ReconnectDuringCheck> {};

TEST_P(PinCheckReconnectTest, AReconnectWaitsUntilThePinIsChecked) {
    const ReconnectDuringCheck &c = GetParam();
    if (c.reconnect == switchToSecondToken) {
        ASSERT_NO_FATAL_FAILURE(addSecondToken());
    }
    const std::vector<uint8_t> sessionToken{1, 2, 3, 4, 5, 6, 7, 8};
    const std::string digest = bustest::pinDigest(sessionToken, bustest::kTestUserPin);
    const std::size_t from = tokenlog::calls().size();
    ModuleContext *module = context();
    JoinedThread other;
    bool reconnectedDuringCheck = false;
    tokenlog::runInside(c.inside, [&] {
        tokenlog::betweenCalls([&] {
            const std::size_t now = tokenlog::calls().size();
            other.start([module, reconnect = c.reconnect] { reconnect(module); });
            reconnectedDuringCheck = tokenlog::awaitCalls("SKF_DisConnectDev", now, kOtherThreadsTurn);
        });
    });

    testing::internal::CaptureStdout();
    ULONG retries = 0;
    const int verified = verifyPinDigest(1, sessionToken, digest.c_str(), &retries);
    other.join();
    testing::internal::GetCapturedStdout();

    EXPECT_FALSE(reconnectedDuringCheck);
    // Checked on the token it was stored on; the reconnect came after the
    // PIN was presented.
    EXPECT_EQ(verified, 0);
    const std::optional<std::size_t> presented = tokenlog::positionOf("SKF_VerifyPIN", from);
    const std::optional<std::size_t> disconnected = tokenlog::positionOf("SKF_DisConnectDev", from);
    ASSERT_TRUE(presented && disconnected);
    EXPECT_LT(*presented, *disconnected);
    EXPECT_EQ(getYdrStatus(module), YdrWork);
    const HANDLE hash = tokenlog::handleOf("SKF_DigestInit", from);
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(tokenlog::callsAfterDisconnect(hash, from), std::vector<std::string>{});
    // No PIN of the token before was tried on the token now in use.
    ULONG maxRetries = 0;
    ULONG remaining = 0;
    BOOL isDefault = 0;
    ASSERT_EQ(skfGetPINInfo(1, &maxRetries, &remaining, &isDefault), 0);
    EXPECT_EQ(remaining, maxRetries);
}

INSTANTIATE_TEST_SUITE_P(Reconnects, PinCheckReconnectTest, ::testing::ValuesIn(kReconnectsDuringCheck));

}  // namespace
