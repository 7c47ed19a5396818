// Random and boundary arguments, of the right and of wrong signatures, for
// every method of the module and Session objects: the daemon answers each
// call and stays up.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "daemon_test_util.h"

namespace {

using namespace daemontest;
using bustest::BusClient;
using bustest::CallResult;
using bustest::MessagePtr;

// Draws argument values from a seeded Mersenne Twister, so a given seed always repeats the same
// sequence of calls.
class ArgumentSource {
public:
    explicit ArgumentSource(uint32_t seed) : random_(seed) {}

    // A quarter of the numbers are boundary values, a quarter are the last session id, and half
    // are random 32-bit values.
    uint32_t number(uint32_t sid) {
        static constexpr uint32_t kBoundaries[] = {0, 1, 2, 3, 0x7fffffff, 0x80000000, 0xffffffff};
        switch (pick(4)) {
        case 0:
            return kBoundaries[pick(sizeof kBoundaries / sizeof kBoundaries[0])];
        case 1:
            return sid;
        default:
            return static_cast<uint32_t>(random_());
        }
    }

    // One case in six each gives an empty string, 256 bytes, 257 bytes, or 4096 to 8191 bytes; the
    // remaining two in six give short random text.
    std::string text() {
        switch (pick(6)) {
        case 0:
            return "";
        case 1:
            return std::string(256, 'A');
        case 2:
            return std::string(257, 'B');
        case 3:
            return std::string(4096 + pick(4096), 'c');
        default: {
            // Printable ASCII and some multi-byte UTF-8.
            std::string s;
            // Up to 79 characters.
            const std::size_t length = pick(80);
            for (std::size_t i = 0; i < length; ++i) {
                if (pick(10) == 0) {
                    // Roughly one character in ten is this three-byte UTF-8 sequence.
                    s += "\xE4\xB8\xAD";
                } else {
                    // 0x20 plus 0 to 94 stays inside printable ASCII, 0x20 to 0x7E.
                    s.push_back(static_cast<char>(0x20 + pick(0x5f)));
                }
            }
            return s;
        }
        }
    }

    // Uniform over 0 to n-1; n must be at least 1.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

private:
    std::mt19937 random_;
};

TEST(BadInputTest, EveryCallIsAnsweredAndTheDaemonStaysUp) {
    auto harness = startWithToken(TokenSetup::Initialised, 3);
    BusClient &client = harness->mainClient();
    // A fixed seed keeps the call sequence the same on every run.
    ArgumentSource args(20240601);
    using bustest::kModuleInterface;
    using bustest::kModulePath;
    using bustest::kSessionInterface;
    using bustest::kSessionPath;

    constexpr int kCalls = 3000;
    // The loop stops after 3000 calls or 90 seconds, whichever comes first; at least 1000 calls
    // must fit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    uint32_t sid = 1;
    int answered = 0;
    int calls = 0;
    for (; calls < kCalls && std::chrono::steady_clock::now() < deadline; ++calls) {
        CallResult result;
        switch (args.pick(14)) {
        case 0:
            result = client.call(kModulePath, kModuleInterface, "GetInfo", "");
            break;
        case 1:
            result = client.call(kModulePath, kModuleInterface, "GetState", "");
            break;
        case 2:
            // The integrity check reads the whole program: less often.
            result = args.pick(8) == 0 ? client.call(kModulePath, kModuleInterface, "CheckIntegrity", "")
                                       : client.call(kModulePath, kModuleInterface, "GetState", "");
            break;
        case 3:
            result = client.call(kModulePath, kModuleInterface, "GetPINInfo", "u", args.number(sid));
            break;
        case 4:
            result = client.call(kModulePath, kModuleInterface, "ListDevice", "");
            break;
        case 5:
            // A failed connection reconnects the token in use, which takes a
            // second: less often.
            result = args.pick(8) == 0
                         ? client.call(kModulePath, kModuleInterface, "SetDefaultDevice", "s", args.text().c_str())
                         : client.call(kModulePath, kModuleInterface, "GetState", "");
            break;
        case 6: {
            const auto open = client.open();
            if (open.call.ok()) {
                // Only a successful open replaces sid, so later numbers can name a live session.
                sid = open.sid;
            }
            // Takes its own reference on the reply message, so the CallResult owns it apart from
            // open's copy.
            result = CallResult{open.call.transportError, open.call.errorName, open.call.errorMessage,
                                MessagePtr(open.call.reply ? sd_bus_message_ref(open.call.reply.get()) : nullptr)};
            break;
        }
        case 7:
            result = client.close(args.number(sid));
            break;
        case 8:
        case 9:
            // The PIN type is reduced modulo 4 to the range 0 to 3.
            result = client.verifyPin(args.number(sid), args.number(sid) % 4, args.text()).call;
            break;
        case 10:
            // Wrong signatures.
            result = client.call(kModulePath, kModuleInterface, "GetState", "u", args.number(sid));
            break;
        case 11:
            result =
                client.call(kSessionPath, kSessionInterface, "VerifyPIN", "us", args.number(sid), args.text().c_str());
            break;
        case 12:
            result = client.call(kModulePath, kModuleInterface, "GetPINInfo", "s", args.text().c_str());
            break;
        default:
            result = client.call(kSessionPath, kSessionInterface, "Close", "uu", args.number(sid), args.number(sid));
            break;
        }
        // The loop stops at the first call with no answer; calls then equals that call's index, so
        // the count check still agrees.
        if (result.answered()) {
            ++answered;
        } else {
            ADD_FAILURE() << "call " << calls << " got no answer: " << result.transportError;
            break;
        }
    }
    EXPECT_EQ(answered, calls);
    EXPECT_GE(calls, 1000) << "too slow: " << calls << " calls in the time allowed";
    EXPECT_TRUE(harness->daemon().running());
    uint32_t state = 99;
    ASSERT_TRUE(client.getState(&state).ok());
    // Whatever the calls did, the module must still report one of states 1 to 3.
    EXPECT_TRUE(state == 1 || state == 2 || state == 3) << state;
}

}  // namespace
