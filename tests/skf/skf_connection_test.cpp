// The layer's connection number, which tells the handles of a connection
// that has ended from those of the one in use: it changes whenever the
// handle record is replaced, and only then.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "skf_test_support.h"

namespace {

using skftest::ConnectedToken;
using testsupport::StderrCapture;

TEST_F(ConnectedToken, TheConnectionNumberChangesWheneverTheHandleRecordIsReplaced) {
    struct Step {
        const char *what;
        std::function<int()> run;
        int result;
        bool changes;
    };
    const std::string longName(257, 'n');
    const Step steps[] = {
        {"a name over 256 characters", [&] { return skfConnectDev(longName.c_str()); }, 0x1001, false},
        {"connect again", [] { return skfConnectDev(nullptr); }, 0, true},
        {"a disconnect the token refuses",
         [&] {
             EXPECT_EQ(env_.ctl({"fault", "SKF_DisConnectDev", "0x0A000001", "--count", "1"}), 0);
             return skfDisconnectDev();
         },
         1, true},
        {"disconnect", [] { return skfDisconnectDev(); }, 0, true},
        {"disconnect while not connected", [] { return skfDisconnectDev(); }, 7, false},
        {"a connect to an unknown reader", [] { return skfConnectDev("no such reader"); }, 7, true},
        {"connect", [] { return skfConnectDev(nullptr); }, 0, true},
        // A reset cut off once the containers are gone (the token refuses
        // to create them again).
        {"provisioning past the deletion of the containers",
         [&] {
             EXPECT_EQ(env_.ctl({"fault", "SKF_CreateContainer", "0x0A000001", "--count", "1"}), 0);
             return initializeSKFDevice(skftest::kFactoryAdminPin, "11111111", "22222222", 1, 0);
         },
         1, true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        const SkfConnectionId before = skfConnectionNow();
        StderrCapture err;
        EXPECT_EQ(step.run(), step.result);
        err.take();
        EXPECT_EQ(skfConnectionNow() != before, step.changes);
    }
}

// A handle is usable, and closed, only while its connection lasts; one of
// an ended connection is dropped without a token call (the software token,
// which forgot it with its connection, would refuse it with a line).
TEST_F(ConnectedToken, AHandleOfAnEndedConnectionIsNeitherUsableNorClosed) {
    const auto makeDigest = [] {
        const SkfConnectionLock connection;
        SkfConnectionHandle made{nullptr, connection.id()};
        EXPECT_EQ(skfSM3Init(nullptr, nullptr, 0, &made.handle), 0);
        return made;
    };
    const SkfConnectionHandle closed = makeDigest();
    {
        const SkfConnectionLock connection;
        EXPECT_EQ(connection.usable(closed), closed.handle);
        EXPECT_EQ(connection.usable({closed.handle, kNoSkfConnection}), nullptr);
    }
    const auto closing = [](const std::function<int()> &close, std::string *line) {
        StderrCapture err;
        const int result = close();
        *line = err.take();
        return result;
    };
    std::string line;
    EXPECT_EQ(closing([&] { return skfCloseHandleOn(closed); }, &line), 0);
    EXPECT_EQ(line, "");
    // Closed indeed: the token no longer knows it.
    EXPECT_EQ(closing([&] { return skfCloseHandle(closed.handle); }, &line), 1);
    EXPECT_EQ(line.rfind("ERR: skfCloseHandle", 0), 0u) << line;

    const SkfConnectionHandle dropped = makeDigest();
    ASSERT_EQ(skfConnectDev(nullptr), 0);
    EXPECT_EQ(SkfConnectionLock().usable(dropped), nullptr);
    EXPECT_EQ(closing([&] { return skfCloseHandleOn(dropped); }, &line), 0);
    EXPECT_EQ(line, "");
}

}  // namespace
