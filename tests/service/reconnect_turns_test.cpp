// Work that spans several token calls against a reconnect from another
// thread, driven in process against the software token:
// - a PIN check (the stored PIN, its digest in the token, the PIN
//   presented) against a device event or a token switch;
// - a signature (the conformance test's digest, the key it tests, the
//   signature with that key) against a device event;
// - a self-test (its own digest and key handles) against Manager.Initialize,
//   whose provisioning ends on a new connection;
// - Initialize against a removal or a switch that ends its session's role
//   while it waits for its turn.
//
// The other thread is started from inside a token call (token_call_log.h)
// and given the token layer as the call leaves it when it returns
// (tokenlog::betweenCalls): without a lock held across the work, it could
// take the layer right there. It is given kOtherThreadsTurn to reach the
// token; work that holds it off makes the test wait that long.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bus_client.h"
#include "fake_audit.h"
#include "periodic_selftest.h"
#include "pin_challenge.h"
#include "skf/skf_wrapper.h"
#include "token_call_log.h"
#include "token_connection_fixture.h"

namespace {

using namespace std::chrono_literals;

// Far more than another thread needs to reach the token once it may.
constexpr auto kOtherThreadsTurn = 500ms;
// A bound on what must come; only a fault makes a test wait that long.
constexpr auto kMustCome = 60s;

// Waits for a thread that a hook may not have started.
void joinIfStarted(std::jthread &thread) {
    if (thread.joinable())
        thread.join();
}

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
    std::jthread other;
    bool reconnectedDuringCheck = false;
    tokenlog::runInside(c.inside, [&] {
        tokenlog::betweenCalls([&] {
            const std::size_t now = tokenlog::calls().size();
            other = std::jthread([module, reconnect = c.reconnect] { reconnect(module); });
            reconnectedDuringCheck = tokenlog::awaitCalls("SKF_DisConnectDev", now, kOtherThreadsTurn);
        });
    });

    testing::internal::CaptureStdout();
    ULONG retries = 0;
    PinTryGuard guard;
    const int verified = verifyPinDigest(1, sessionToken, digest.c_str(), &retries, guard);
    joinIfStarted(other);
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

// A removal and arrival comes while SM2SignData's conformance test holds
// its digest handle: the test and the signature end on the connection they
// began on, and the reconnect comes after them.
TEST_F(TokenConnectionTest, AReconnectWaitsUntilTheSignatureIsMade) {
    ServedSession session(module_.pair);
    ASSERT_EQ(session.open(bustest::kTestUserPin), "");
    const std::size_t from = tokenlog::calls().size();
    ModuleContext *module = context();
    std::jthread other;
    bool reconnectedDuringSignature = false;
    tokenlog::runInside("SKF_DigestInit", [&] {
        tokenlog::betweenCalls([&] {
            const std::size_t now = tokenlog::calls().size();
            other = std::jthread([module] { removalAndArrival(module); });
            reconnectedDuringSignature = tokenlog::awaitCalls("SKF_DisConnectDev", now, kOtherThreadsTurn);
        });
    });

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::string answer = session.sm2Sign();
    joinIfStarted(other);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();

    EXPECT_FALSE(reconnectedDuringSignature);
    EXPECT_EQ(answer, "");
    ASSERT_TRUE(tokenlog::positionOf("SKF_DisConnectDev", from).has_value());
    EXPECT_EQ(getYdrStatus(module), YdrWork);
    const HANDLE hash = tokenlog::handleOf("SKF_DigestInit", from);
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(tokenlog::callsAfterDisconnect(hash, from), std::vector<std::string>{});
}

// An administrator session with a session key, and the PIN ciphers of an
// Initialize that resets the token with the PINs it has.
struct InitializeCaller {
    explicit InitializeCaller(DirectBusPair &pair) : session(pair) {}

    void prepare() {
        ASSERT_EQ(session.open(bustest::kTestAdminPin, 0), "");
        uint64_t key = 0;
        ASSERT_EQ(session.generateSessionKey(&key), "");
        adminPin = pinCipher(key, bustest::kTestAdminPin);
        userPin = pinCipher(key, bustest::kTestUserPin);
    }
    std::string reset() { return session.initialize(true, adminPin, adminPin, userPin); }

    ServedSession session;
    std::vector<uint8_t> adminPin;
    std::vector<uint8_t> userPin;
};

// The periodic self-test comes due just after Initialize has passed its
// status check (it starts from the audit record of the session's process
// check), and stops inside its first digest. Initialize may decrypt its
// PINs meanwhile, but its provisioning, which reconnects, waits until the
// self-test is done with its handles.
TEST_F(TokenConnectionTest, InitializeWaitsForTheSelfTestUnderWay) {
    InitializeCaller caller(module_.pair);
    ASSERT_NO_FATAL_FAILURE(caller.prepare());
    ModuleContext *module = context();
    const std::size_t from = tokenlog::calls().size();

    std::jthread selfTest;
    std::promise<void> selfTestInside;
    std::future<void> inside = selfTestInside.get_future();
    bool decrypted = false;
    bool provisionedDuringSelfTest = false;
    tokenlog::runInside("SKF_DigestInit", [&] {
        tokenlog::betweenCalls([&] {
            const std::size_t now = tokenlog::calls().size();
            selfTestInside.set_value();
            decrypted = tokenlog::awaitCalls("SKF_DecryptInit", now, kMustCome, 3);
            const std::size_t afterDecrypt = tokenlog::calls().size();
            provisionedDuringSelfTest = tokenlog::awaitCalls("SKF_VerifyPIN", afterDecrypt, kOtherThreadsTurn);
        });
    });
    std::once_flag started;
    fakeaudit::onRecord([&](const std::string &text) {
        if (text != "[YDR:AUTH] session pid check pass\n")
            return;
        std::call_once(started, [&] {
            selfTest = std::jthread([module] { runModuleSelfTest(module); });
            inside.wait_for(kMustCome);
        });
    });

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::string answer = caller.reset();
    fakeaudit::onRecord(nullptr);
    joinIfStarted(selfTest);
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();

    EXPECT_TRUE(decrypted);
    EXPECT_FALSE(provisionedDuringSelfTest);
    EXPECT_NE(out.find("ydrStatus = YdrWork(3), self test pass.\n"), std::string::npos) << out;
    EXPECT_EQ(answer, "");
    EXPECT_EQ(getYdrStatus(module), YdrInit);
    const HANDLE digest = tokenlog::handleOf("SKF_DigestInit", from);
    ASSERT_NE(digest, nullptr);
    EXPECT_EQ(tokenlog::callsAfterDisconnect(digest, from), std::vector<std::string>{});
}

struct RoleEnd {
    const char *what;
    // Runs with moduleMutex held, as the daemon's threads run it.
    void (*end)(ModuleContext *context);
    bool needsSecondToken;
};

void PrintTo(const RoleEnd &end, std::ostream *os) { *os << end.what; }

const RoleEnd kRoleEnds[] = {
    // The session is closed.
    {"the token taken out", [](ModuleContext *context) { handleDeviceEvent(context, kDeviceRemoved); }, false},
    // The session stays open with no role.
    {"a switch to another token", [](ModuleContext *context) { connectTokenInUse(context, kSecondDevice); }, true},
};

class InitializeTurnTest : public TokenConnectionTest, public ::testing::WithParamInterface<RoleEnd> {};

// Initialize has its PINs, then waits for the module while a removal or a
// switch ends its session's role: it provisions nothing and is refused as
// a session without the role.
TEST_P(InitializeTurnTest, ARoleEndedWhileInitializeWaitedProvisionsNothing) {
    const RoleEnd &end = GetParam();
    if (end.needsSecondToken) {
        ASSERT_NO_FATAL_FAILURE(addSecondToken());
    }
    InitializeCaller caller(module_.pair);
    ASSERT_NO_FATAL_FAILURE(caller.prepare());
    const std::size_t from = tokenlog::calls().size();

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string answer;
    std::size_t afterEnd = 0;
    {
        std::unique_lock module(moduleMutex);
        const std::jthread call([&] { answer = caller.reset(); });
        EXPECT_TRUE(tokenlog::awaitCalls("SKF_DecryptInit", from, kMustCome, 3));
        end.end(context());
        afterEnd = tokenlog::calls().size();
        module.unlock();
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(answer, "9");
    const std::vector<std::string> audit = fakeaudit::texts();
    ASSERT_FALSE(audit.empty());
    EXPECT_EQ(audit.back(), "[YDR:AUTH] current role has no permission to initialize\n");
    EXPECT_FALSE(tokenlog::awaitCalls("SKF_VerifyPIN", afterEnd, 0ms));
}

INSTANTIATE_TEST_SUITE_P(RoleEnds, InitializeTurnTest, ::testing::ValuesIn(kRoleEnds));

}  // namespace
