// A process that keeps replacing a token file (the CA certificate of
// certificate type 1, written only by the administrator) is killed with
// SIGKILL at random moments. After each kill a fresh process recovers the
// token as a connection does and must find the file with the content it
// had before the replace under way or the new one: never missing, never
// zeros or a mix, the recovery copy gone and the administrator login that
// the recovery used cleared again; then it goes on replacing until it is
// killed in turn. A few rounds recover through the layer's own connect,
// which must announce what it restored.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "process_util.h"
#include "skf_test_support.h"

namespace {

using tokentest::runProcess;
using tokentest::startProcess;
using tokentest::waitProcess;

constexpr const char *kDevice = "ES3000GM VCR 1";

// What the writer's log says: the last change it began and the last it
// finished (-1 for none).
struct WriterLog {
    long long begun = -1;
    long long finished = -1;
    bool allSucceeded = true;
};

WriterLog readLog(const std::string &path) {
    std::ifstream in(path);
    WriterLog log;
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof())
            break;  // a last line without its newline was cut off
        std::istringstream words(line);
        std::string kind;
        long long n = -1;
        int result = -1;
        words >> kind >> n;
        if (kind == "I") {
            log.begun = n;
        } else if (kind == "D" && words >> result) {
            log.finished = n;
            log.allSucceeded = log.allSucceeded && result == 0;
        }
    }
    return log;
}

// The value after `key ` on its own line of the output; "" when missing.
std::string valueOf(const std::string &output, const std::string &key) {
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + " ", 0) == 0)
            return line.substr(key.size() + 1);
    return "";
}

void waitForLog(const std::string &path) {
    for (int i = 0; i < 2500; ++i) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && st.st_size > 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// What a process found when it recovered the token after the previous
// process was killed, checked against what that process's log says.
struct Findings {
    int endedOld = 0;
    int endedNew = 0;
    int between = 0;
    int connects = 0;
    int announced = 0;
    // What the recovery lines said, by their text; "" no line.
    std::map<std::string, int> recoveries;
};

const std::string kRecoveredLine = "recovered token file caCertificate.crt: ";

// Checks one description against the previous writer's log; answers the
// change the file now holds.
long long checkFindings(const std::string &output, const WriterLog &written, long long before, bool throughConnect,
                        Findings *findings) {
    const long long old = written.finished >= 0 ? written.finished : before;
    const bool cutOff = written.begun > written.finished;
    const std::string target = valueOf(output, "target");
    EXPECT_TRUE(target == std::to_string(old) || (cutOff && target == std::to_string(written.begun)))
        << "old " << old << ", new " << written.begun << ", the token holds:\n"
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
    if (!cutOff)
        ++findings->between;
    else if (target == std::to_string(old))
        ++findings->endedOld;
    else
        ++findings->endedNew;
    return target.empty() || target.find_first_not_of("0123456789") != std::string::npos ? -1 : std::stoll(target);
}

TEST(TokenFileReplaceCrash, KilledReplacesLeaveTheOldOrTheNewContent) {
    testsupport::SoftTokenEnv env;
    env.createAndInsert();
    ASSERT_NO_FATAL_FAILURE(skftest::addModuleContainers());
    ASSERT_EQ(runProcess(REPLACE_CRASH_HELPER, {"setup", kDevice, skftest::kFactoryAdminPin}), 0);

    std::mt19937 rng(std::random_device{}());
    // A replace takes a few milliseconds: the kills spread over the first
    // few replaces of each writer, and so over every step of a replace.
    std::uniform_int_distribution<int> delayMicros(0, 12000);
    constexpr int kKills = 240;
    // Every this many rounds the recovery goes through the layer's connect.
    constexpr int kConnectEvery = 48;
    Findings findings;
    long long content = 0;
    WriterLog previous;
    previous.begun = previous.finished = 0;
    // Each round's process recovers and describes what the previous one's
    // kill left, then replaces until it is killed itself; a last process
    // only looks.
    for (int round = 0; round <= kKills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool throughConnect = round % kConnectEvery == kConnectEvery - 1;
        std::string output;
        WriterLog written;
        if (round < kKills) {
            const std::string out = env.stateDir() + "/round-" + std::to_string(round) + ".out";
            const std::string log = env.stateDir() + "/round-" + std::to_string(round) + ".log";
            const pid_t pid = startProcess(REPLACE_CRASH_HELPER,
                                           {"round", kDevice, skftest::kFactoryAdminPin, out, log,
                                            std::to_string(previous.begun + 1), throughConnect ? "connect" : "check"});
            waitForLog(log);
            std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(rng)));
            kill(pid, SIGKILL);
            const int status = waitProcess(pid);
            ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with " << status;
            output = testsupport::TempDir::read(out);
            written = readLog(log);
            ASSERT_TRUE(written.allSucceeded);
            ASSERT_GT(written.begun, previous.begun) << "the writer began no replace:\n" << output;
        } else {
            ASSERT_EQ(runProcess(REPLACE_CRASH_HELPER, {"check", kDevice}, &output), 0) << output;
        }
        if (round > 0)
            content = checkFindings(output, previous, content, throughConnect, &findings);
        else
            EXPECT_EQ(valueOf(output, "target"), "0") << output;
        if (testing::Test::HasFailure())
            return;
        previous = written;
    }
    std::printf("%d kills inside a replace ended with the old content, %d with the new; %d between replaces\n",
                findings.endedOld, findings.endedNew, findings.between);
    for (const auto &[what, count] : findings.recoveries)
        std::printf("  %4d %s\n", count, what.empty() ? "(no recovery copy)" : what.c_str());
    std::printf("%d of %d recoveries through the connect announced a restore\n", findings.announced, findings.connects);
    RecordProperty("kills", kKills);
    RecordProperty("ended_old", findings.endedOld);
    RecordProperty("ended_new", findings.endedNew);
    RecordProperty("between_replaces", findings.between);
    EXPECT_EQ(findings.endedOld + findings.endedNew + findings.between, kKills);
    // Not targets: signs that kills landed while the file itself was
    // being replaced. A replace ends with the new content only once its
    // recovery copy is gone, its last step, so few kills end with it.
    EXPECT_GT(findings.recoveries["previous content written back (a replace was cut off)"], 0);
}

}  // namespace
