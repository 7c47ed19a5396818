// A process that keeps changing a PIN (the administrator PIN, or the user
// PIN by changes and unblocks in turn) is killed with SIGKILL at random
// moments. After each kill a fresh process recovers the token as a
// connection does and must find the token and its stored copy agreeing on
// the PIN before the change under way or the one it was giving: the stored
// PIN verifies, no change record is left, at most one try was spent
// finding out, and the recovery's administrator login is cleared again.
// Some are killed inside their recovery, and a few recover through the
// layer's own connect and then run the module's self-test, which must pass
// (the module would work: status 3). Then each goes on changing until it
// is killed in turn.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "crash_rounds.h"
#include "pin_crash_process.h"
#include "skf_test_support.h"
#include "temp_dir.h"

namespace {

using namespace crashtest;

// What a process found after its recovery, checked against what the PIN
// may be: `old`, or `cutOffNew` when a change was cut off ("" none).
// Answers the PIN found.
std::string checkPinDescription(const std::string &output, const char *label, const std::string &old,
                                const std::string &cutOffNew, bool awaitingLook, Findings *findings) {
    const std::string key = label;
    const std::string stored = valueOf(output, key + " stored");
    const bool isOld = stored == old;
    const bool isNew = !cutOffNew.empty() && stored == cutOffNew;
    EXPECT_TRUE(isOld || isNew) << "old " << old << ", new " << cutOffNew << ", the token holds:\n" << output;
    EXPECT_EQ(valueOf(output, key + " verifies"), "yes") << output;
    EXPECT_EQ(valueOf(output, key + " record"), "absent") << output;
    const int tries = std::stoi("0" + valueOf(output, key + " tries"));
    EXPECT_GE(tries, 9) << output;
    if (awaitingLook)
        ++(isNew ? findings->endedNew : findings->endedOld);
    return stored;
}

// The recovery line of the PIN file, "" when there was none.
std::string recoveryLine(const std::string &output) {
    const std::string prefix = "recovered PIN file ";
    const std::size_t at = output.find(prefix);
    if (at == std::string::npos)
        return "";
    const std::size_t end = output.find('\n', at);
    return output.substr(at + prefix.size(), end - at - prefix.size());
}

void killedChangesLeaveTheOldOrTheNewPin(int pinType) {
    testsupport::SoftTokenEnv env;
    env.createAndInsert();
    ASSERT_NO_FATAL_FAILURE(skftest::addModuleContainers());
    std::string output;
    ASSERT_EQ(runChild(
                  env.stateDir() + "/setup.out", [] { return pincrash::setUpToken(kDevice); }, &output),
              0);

    const char *label = pinType == ADMIN_TYPE ? "admin" : "user";
    const char *other = pinType == ADMIN_TYPE ? "user" : "admin";
    const std::string otherPin = pinType == ADMIN_TYPE ? pincrash::kFactoryUserPin : pincrash::kFactoryAdminPin;
    KillTimer timer;
    constexpr int kKills = 160;
    // Every this many rounds the process is killed once its recovery has
    // begun, before it changes anything.
    constexpr int kRecoveryKillEvery = 5;
    // Every this many rounds the recovery goes through the layer's connect.
    constexpr int kConnectEvery = 40;
    Findings findings;
    std::string old = pinType == ADMIN_TYPE ? pincrash::kFactoryAdminPin : pincrash::kFactoryUserPin;
    std::string cutOffNew;
    bool awaitingLook = false;
    long long lastBegun = -1;
    for (int round = 0; round <= kKills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool throughConnect = round % kConnectEvery == kConnectEvery - 1;
        const bool killInRecovery = !throughConnect && round % kRecoveryKillEvery == kRecoveryKillEvery - 1;
        const std::string out = env.stateDir() + "/round-" + std::to_string(round) + ".out";
        const std::string log = env.stateDir() + "/round-" + std::to_string(round) + ".log";
        const bool last = round == kKills;
        const unsigned long long first = static_cast<unsigned long long>(lastBegun + 1);
        const pid_t pid = startChild(out, [&] {
            return pincrash::recoverAndChange(kDevice, pinType, last ? nullptr : log.c_str(), first, throughConnect);
        });
        if (last) {
            const int status = waitChild(pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            ASSERT_TRUE(killWhenDue(pid, timer, round, killInRecovery, out, log));
            ++findings.kills;
        }

        output = testsupport::TempDir::read(out);
        if (valueOf(output, "admin").empty()) {
            ++(killedInRecovery(output) ? findings.duringRecovery : findings.beforeRecovery);
            continue;
        }
        ++findings.recoveries[recoveryLine(output)];
        EXPECT_EQ(valueOf(output, "admin"), "cleared") << output;
        if (throughConnect) {
            ++findings.connects;
            EXPECT_EQ(valueOf(output, "selftest"), "0") << output;
            EXPECT_EQ(!recoveryLine(output).empty(), valueOf(output, "before record") == "present") << output;
        } else {
            EXPECT_EQ(valueOf(output, "recovery"), "0") << output;
        }
        old = checkPinDescription(output, label, old, cutOffNew, awaitingLook, &findings);
        checkPinDescription(output, other, otherPin, "", false, &findings);
        cutOffNew.clear();
        awaitingLook = false;
        if (last || testing::Test::HasFailure())
            break;

        const WriterLog written = readLog(log);
        ASSERT_TRUE(written.allSucceeded);
        if (round == 0)
            std::printf("a PIN change takes about %d microseconds\n", timer.calibrate(written.finished + 1));
        if (written.begun < 0) {
            ++findings.between;
            continue;
        }
        if (written.finished >= 0)
            old = pincrash::pinOfChange(written.finished);
        if (written.begun > written.finished) {
            cutOffNew = pincrash::pinOfChange(written.begun);
            awaitingLook = true;
        } else {
            ++findings.between;
        }
        lastBegun = written.begun;
    }
    std::printf(
        "%s PIN: %d kills: %d inside a change ended with the old PIN, %d with the new; %d between changes, %d "
        "during a recovery, %d before it; %d through the connect and the self-test\n",
        label, findings.kills, findings.endedOld, findings.endedNew, findings.between, findings.duringRecovery,
        findings.beforeRecovery, findings.connects);
    for (const auto &[what, count] : findings.recoveries)
        std::printf("  %4d %s\n", count, what.empty() ? "(no change record)" : what.c_str());
    testing::Test::RecordProperty("kills", findings.kills);
    testing::Test::RecordProperty("ended_old", findings.endedOld);
    testing::Test::RecordProperty("ended_new", findings.endedNew);
    EXPECT_EQ(findings.kills, kKills);
    // Not targets: signs that kills landed inside changes, with both ends,
    // and inside recoveries.
    EXPECT_GT(findings.endedOld, 0);
    EXPECT_GT(findings.endedNew, 0);
    EXPECT_GT(findings.duringRecovery, 0);
}

TEST(PinChangeCrash, KilledUserPinChangesAndUnblocksLeaveTheOldOrTheNewPin) {
    killedChangesLeaveTheOldOrTheNewPin(USER_TYPE);
}

TEST(PinChangeCrash, KilledAdministratorPinChangesLeaveTheOldOrTheNewPin) {
    killedChangesLeaveTheOldOrTheNewPin(ADMIN_TYPE);
}

}  // namespace
