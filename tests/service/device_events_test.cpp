// Device events applied to the module record, against the software token:
// what a removal or a failed wait does with and without a token present.
#include "device_events.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "audit_log.h"
#include "fake_audit.h"
#include "soft_token_env.h"

namespace {

// The exact stderr line expected only in cases with noDeviceReported; it is compared whole against
// the captured stderr, so any change in its wording fails those cases.
constexpr const char *kNoDeviceLine = "ydrStatus = YdrError(1), no device find. waiting for connect devices...\n";
// The single [YDR:STATE] audit record expected in those same cases; other audit records are
// filtered out before the comparison.
constexpr const char *kNoDeviceRecord = "[YDR:STATE] ydr no device find, ydr state: YdrError(1).\n";

// Installed as the session ops' random source: each byte gets its own index truncated to 8 bits
// (byte 300 gets 44), and the call reports success.
int fakeGenRandom(uint8_t *buffer, ULONG length) {
    for (ULONG i = 0; i < length; ++i) {
        buffer[i] = static_cast<uint8_t>(i);
    }
    return 0;
}

// Close op that reports success for any handle.
int fakeCloseHandle(const SkfConnectionHandle &) { return 0; }

// One row of the table: the event applied, whether the software token is in, and the expected
// status, devicePresent value, whether the open session is freed, and whether the no-device line
// and record appear.
struct EventCase {
    const char *what;
    bool tokenPresent;
    int event;
    int statusAfter;
    int devicePresentAfter;
    bool sessionsClosed;
    bool noDeviceReported;
};

// Lets gtest name a failing case by its what text instead of printing the struct's bytes.
void PrintTo(const EventCase &c, std::ostream *os) { *os << c.what; }

class DeviceEventTest : public ::testing::TestWithParam<EventCase> {
protected:
    // Each test starts with an empty fake audit log; the session ops are installed before any
    // session opens and cleared in TearDown so the next test starts without them.
    void SetUp() override {
        fakeaudit::reset();
        ASSERT_EQ(ydr_audit_open(), 0);
        const SessionTokenOps ops{fakeGenRandom, fakeCloseHandle, skfConnectionNow};
        setSessionTokenOps(&ops);
    }
    void TearDown() override {
        setSessionTokenOps(nullptr);
        ydr_audit_close();
    }
};

// Starts from a working module with one open session.
TEST_P(DeviceEventTest, AppliesTheEvent) {
    const EventCase &c = GetParam();
    testsupport::SoftTokenEnv token;
    if (c.tokenPresent) {
        token.createAndInsert();
    }
    ModuleContext *context = newModuleContext();
    ASSERT_NE(context, nullptr);
    ASSERT_NE(context->sessionManager, nullptr);
    setYdrStatus(context, YdrWork);
    context->devicePresent->store(1);
    std::vector<uint8_t> sessionToken;
    // Output of opening the session is swallowed so the freeSession search below sees only what
    // the event printed.
    testing::internal::CaptureStdout();
    const int sid = openSession(context->sessionManager, &sessionToken, 1234);
    testing::internal::GetCapturedStdout();
    ASSERT_GT(sid, 0);
    // Records made while opening the session are dropped, so only the event's [YDR:STATE] records
    // are counted.
    fakeaudit::reset();

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    handleDeviceEvent(context, c.event);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(getYdrStatus(context), c.statusAfter);
    EXPECT_EQ(context->devicePresent->load(), c.devicePresentAfter);
    // isDeviceAbsent must agree with the flag: absent for any value other than 1.
    EXPECT_EQ(isDeviceAbsent(context), c.devicePresentAfter != 1);
    const std::string freed = "[SESSION] freeSession: sid=" + std::to_string(sid) + "\n";
    EXPECT_EQ(out.find(freed) != std::string::npos, c.sessionsClosed) << out;
    // Any output of findSession is captured and discarded.
    testing::internal::CaptureStdout();
    EXPECT_EQ(findSession(context->sessionManager, sid).has_value(), !c.sessionsClosed);
    testing::internal::GetCapturedStdout();

    std::vector<std::string> stateRecords;
    for (const std::string &text : fakeaudit::texts()) {
        // rfind from position 0 matches only records that begin with the tag.
        if (text.rfind("[YDR:STATE]", 0) == 0) {
            stateRecords.push_back(text);
        }
    }
    if (c.noDeviceReported) {
        EXPECT_EQ(err, kNoDeviceLine);
        EXPECT_EQ(stateRecords, std::vector<std::string>{kNoDeviceRecord});
    } else {
        EXPECT_EQ(err, "");
        EXPECT_TRUE(stateRecords.empty());
    }

    // Any output of freeing the context, including freeing a session still open, is swallowed.
    testing::internal::CaptureStdout();
    freeModuleContext(context);
    testing::internal::GetCapturedStdout();
}

INSTANTIATE_TEST_SUITE_P(Events, DeviceEventTest,
                         ::testing::Values(
                             // A failed or cancelled wait while the token is there changes nothing.
                             EventCase{"FailedWaitWithAToken", true, kDeviceOtherEvent, YdrWork, 1, false, false},
                             // Without a token it reports the loss but leaves the sessions.
                             EventCase{"FailedWaitWithoutAToken", false, kDeviceOtherEvent, YdrError, 0, false, true},
                             // Another token is still there: sessions end, the module stops,
                             // the device flag stays and nothing is reported.
                             EventCase{"RemovalWithATokenLeft", true, kDeviceRemoved, YdrError, 1, true, false},
                             EventCase{"RemovalOfTheLastToken", false, kDeviceRemoved, YdrError, 0, true, true},
                             EventCase{"ArrivalThatFindsNoToken", false, kDeviceInserted, YdrError, 0, false, true}),
                         [](const ::testing::TestParamInfo<EventCase> &param) {
                             // Case names come from what, e.g.
                             // Events/DeviceEventTest.AppliesTheEvent/RemovalOfTheLastToken.
                             return std::string(param.param.what);
                         });

}  // namespace
