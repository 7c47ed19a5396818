// A process that keeps replacing a token file (the CA certificate of
// certificate type 1, written only by the administrator) is killed with
// SIGKILL at random moments. After each kill a fresh process recovers the
// token as a connection does and must find the file with the content it
// had before the replace under way or the new one: never missing, never
// zeros or a mix, the recovery copy gone and the administrator login that
// the recovery used cleared again; then it goes on replacing until it is
// killed in turn. Some are killed inside their recovery, and a few recover
// through the layer's own connect, which must announce what it restored.
// The processes are forked children of the test (replace_crash_process.h),
// which costs far less than starting a program, above all under the
// sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "crash_rounds.h"
#include "replace_crash_process.h"
#include "skf_test_support.h"
#include "temp_dir.h"

namespace {

using namespace crashtest;

// What the file may hold when a process looks at it: the content before
// the last replace that was begun, or that replace's content when it was
// cut off.
struct Expectation {
    long long old = 0;
    long long cutOffNew = -1;
    // A writer was killed inside a replace and no process has looked since.
    bool awaitingLook = false;
};

const std::string kRecoveredLine = "recovered token file caCertificate.crt: ";

// Checks a process's description of the token after its recovery against
// what the file may hold; answers the change it holds (-1 for none).
long long checkDescription(const std::string &output, Expectation *expected, bool throughConnect, Findings *findings) {
    const std::string target = valueOf(output, "target");
    const bool isOld = target == std::to_string(expected->old);
    const bool isNew = expected->cutOffNew >= 0 && target == std::to_string(expected->cutOffNew);
    EXPECT_TRUE(isOld || isNew) << "old " << expected->old << ", new " << expected->cutOffNew << ", the token holds:\n"
                                << output;
    EXPECT_EQ(valueOf(output, "copy"), "absent") << output;
    EXPECT_EQ(valueOf(output, "admin"), "cleared") << output;
    const std::size_t line = output.find(kRecoveredLine);
    const std::string recovered =
        line == std::string::npos
            ? ""
            : output.substr(line + kRecoveredLine.size(), output.find('\n', line) - line - kRecoveredLine.size());
    ++findings->recoveries[recovered];
    if (throughConnect) {
        ++findings->connects;
        EXPECT_EQ(!recovered.empty(), valueOf(output, "before copy") == "present") << output;
        findings->announced += recovered.empty() ? 0 : 1;
    } else {
        EXPECT_EQ(valueOf(output, "recovery"), "0") << output;
    }
    if (expected->awaitingLook) {
        ++(isNew ? findings->endedNew : findings->endedOld);
        expected->awaitingLook = false;
    }
    const long long seen = isOld ? expected->old : isNew ? expected->cutOffNew : -1;
    *expected = Expectation{seen, -1, false};
    return seen;
}

TEST(TokenFileReplaceCrash, KilledReplacesLeaveTheOldOrTheNewContent) {
    testsupport::SoftTokenEnv env;
    env.createAndInsert();
    ASSERT_NO_FATAL_FAILURE(skftest::addModuleContainers());
    std::string output;
    ASSERT_EQ(runChild(
                  env.stateDir() + "/setup.out",
                  [] { return replacecrash::setUpToken(kDevice, skftest::kFactoryAdminPin); }, &output),
              0);

    KillTimer timer;
    constexpr int kKills = 240;
    // Every this many rounds the process is killed once its recovery has
    // begun, before it writes.
    constexpr int kRecoveryKillEvery = 4;
    // Every this many rounds the recovery goes through the layer's connect.
    constexpr int kConnectEvery = 48;
    Findings findings;
    Expectation expected;
    long long lastBegun = 0;
    // Each round's process recovers and describes what the kills before
    // left, then replaces until it is killed itself; a last process only
    // looks.
    for (int round = 0; round <= kKills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool throughConnect = round % kConnectEvery == kConnectEvery - 1;
        const bool killInRecovery = !throughConnect && round % kRecoveryKillEvery == kRecoveryKillEvery - 1;
        const std::string out = env.stateDir() + "/round-" + std::to_string(round) + ".out";
        if (round == kKills) {
            ASSERT_EQ(
                runChild(
                    out, [] { return replacecrash::recoverAndReplace(kDevice, nullptr, nullptr, 0, false); }, &output),
                0)
                << output;
            checkDescription(output, &expected, false, &findings);
            break;
        }
        const std::string log = env.stateDir() + "/round-" + std::to_string(round) + ".log";
        const unsigned long long first = static_cast<unsigned long long>(lastBegun + 1);
        const pid_t pid = startChild(out, [&] {
            return replacecrash::recoverAndReplace(kDevice, skftest::kFactoryAdminPin, log.c_str(), first,
                                                   throughConnect);
        });
        ASSERT_TRUE(killWhenDue(pid, timer, round, killInRecovery, out, log));
        ++findings.kills;

        output = testsupport::TempDir::read(out);
        if (valueOf(output, "admin").empty()) {
            ++(killedInRecovery(output) ? findings.duringRecovery : findings.beforeRecovery);
            continue;
        }
        checkDescription(output, &expected, throughConnect, &findings);
        const WriterLog written = readLog(log);
        ASSERT_TRUE(written.allSucceeded);
        if (round == 0)
            std::printf("a replace takes about %d microseconds\n", timer.calibrate(written.finished));
        if (written.begun < 0) {
            ++findings.between;
            continue;
        }
        const bool cutOff = written.begun > written.finished;
        if (!cutOff)
            ++findings.between;
        expected =
            Expectation{written.finished >= 0 ? written.finished : expected.old, cutOff ? written.begun : -1, cutOff};
        lastBegun = written.begun;
        if (testing::Test::HasFailure())
            return;
    }
    std::printf(
        "%d kills: %d inside a replace ended with the old content, %d with the new; %d between "
        "replaces, %d during a recovery, %d before it\n",
        findings.kills, findings.endedOld, findings.endedNew, findings.between, findings.duringRecovery,
        findings.beforeRecovery);
    for (const auto &[what, count] : findings.recoveries)
        std::printf("  %4d %s\n", count, what.empty() ? "(no recovery copy)" : what.c_str());
    std::printf("%d of %d recoveries through the connect announced a restore\n", findings.announced, findings.connects);
    RecordProperty("kills", findings.kills);
    RecordProperty("ended_old", findings.endedOld);
    RecordProperty("ended_new", findings.endedNew);
    RecordProperty("during_recovery", findings.duringRecovery);
    EXPECT_EQ(
        findings.endedOld + findings.endedNew + findings.between + findings.duringRecovery + findings.beforeRecovery,
        kKills);
    // Not targets: signs that kills landed while the file itself was
    // being replaced, and inside recoveries. A replace ends with the new
    // content only once its recovery copy is gone, its last step, so few
    // kills end with it.
    EXPECT_GT(findings.recoveries["previous content written back (a replace was cut off)"], 0);
    EXPECT_GT(findings.duringRecovery, 0);
}

}  // namespace
