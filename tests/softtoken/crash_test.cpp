// A process that keeps changing a token (files, containers, a key pair, a
// certificate, PIN tries, partly under the device lock) is killed with
// SIGKILL at random moments, many times. After each kill a fresh process
// must find a token that loads and holds exactly the changes the writer
// logged as made, plus perhaps the one it was making: every value the old
// one or the new one, never torn, never a mix; and no lock left held (the
// fresh process takes the device lock, uses the key pair, writes and reads
// a file under it).
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

#include "process_util.h"
#include "token_churn.h"
#include "token_test_util.h"

using namespace tokentest;

namespace {

// What a token holds, as printTokenSnapshot prints it: key -> value.
using Snapshot = std::map<std::string, std::string>;

struct Change {
    uint64_t n = 0;
    std::vector<std::string> words;  // "create", "tmp1", "21", ...
    bool done = false;
    uint32_t rv = 0;
    std::string newKey;  // genkey's public key, once done
};

std::vector<std::string> split(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// The writer's log; a last line without its newline is ignored.
std::vector<Change> readLog(const std::string &path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::vector<Change> changes;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        std::vector<std::string> w = split(text.substr(at, end - at));
        if (w.size() >= 3 && w[0] == "I") {
            changes.push_back({std::stoull(w[1]), {w.begin() + 2, w.end()}, false, 0, {}});
        } else if (w.size() >= 3 && w[0] == "D" && !changes.empty() && changes.back().n == std::stoull(w[1])) {
            changes.back().done = true;
            changes.back().rv = static_cast<uint32_t>(std::stoul(w[2], nullptr, 16));
            if (w.size() > 3)
                changes.back().newKey = w[3];
        }
    }
    return changes;
}

// The change applied to a snapshot, as it succeeded; `newKey` is the key
// pair genkey made.
void apply(Snapshot *s, const Change &c, const std::string &newKey) {
    const std::vector<std::string> &w = c.words;
    const std::string &what = w[0];
    if (what == "write") {
        (*s)["file.data"] = w[2];
    } else if (what == "create") {
        (*s)["file." + w[1]] = std::string(2 * std::stoul(w[2]), '0');
    } else if (what == "delete") {
        s->erase("file." + w[1]);
    } else if (what == "mkcon") {
        (*s)["container." + w[1]] = "-";
    } else if (what == "rmcon") {
        s->erase("container." + w[1]);
    } else if (what == "genkey") {
        (*s)["signkey"] = newKey;
    } else if (what == "cert") {
        (*s)["signcert"] = w[1];
    } else if (what == "pin-wrong" || what == "pin-right") {
        std::string &pin = (*s)["pin.user"];
        const size_t slash = pin.find('/');
        const unsigned max = std::stoul(pin.substr(0, slash));
        const unsigned remaining = std::stoul(pin.substr(slash + 1));
        pin =
            std::to_string(max) + "/" + std::to_string(what == "pin-right" ? max : (remaining > 0 ? remaining - 1 : 0));
    }
}

// Whether a finished change changed the token: a wrong PIN counts its try
// although the call fails.
bool tookEffect(const Change &c) { return c.rv == SAR_OK || (c.words[0] == "pin-wrong" && c.rv == SAR_PIN_INCORRECT); }

std::string describe(const Snapshot &s) {
    std::string out;
    for (const auto &[key, value] : s)
        out += "  " + key + " " + (value.size() > 40 ? value.substr(0, 40) + "..." : value) + "\n";
    return out;
}

struct CheckResult {
    Snapshot before;
    Snapshot after;
    std::map<std::string, std::string> verdicts;  // lock, pin, keypair, probe
    int status = -1;
    std::string output;
};

CheckResult runCheck(const std::string &probeHex) {
    std::string out;
    CheckResult result;
    result.status = runProcess(SOFTTOKEN_TEST_WRITER, {"check", kDevice, probeHex}, &out);
    result.output = out;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> w = split(line);
        if (w.size() == 3 && (w[0] == "B" || w[0] == "A"))
            (w[0] == "B" ? result.before : result.after)[w[1]] = w[2];
        else if (w.size() == 2)
            result.verdicts[w[0]] = w[1];
    }
    return result;
}

// Waits until the log has at least one line, or a second has passed.
void waitForLog(const std::string &path) {
    for (int i = 0; i < 200; ++i) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && st.st_size > 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

TEST(SoftTokenCrash, KilledWriterLeavesOldOrNewValuesAndNoLock) {
    testsupport::SoftTokenEnv env;
    env.createAndInsert();
    {
        Session s;
        ASSERT_TRUE(s.ok());
        for (const auto &[name, size] : {std::pair<const char *, ULONG>{"data", kChurnDataSize}, {"probe", 8}})
            ASSERT_EQ(SKF_CreateFile(s.app, S(name), size, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), SAR_OK);
        s.containerWithSigningKey("keys");
    }
    CheckResult first = runCheck("0000000000000000");
    ASSERT_EQ(first.status, 0);
    Snapshot model = first.after;
    ASSERT_EQ(model.count("signkey"), 1u) << describe(model);

    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> delayMicros(0, 25000);
    uint64_t next = 0;
    int killedMidChange = 0;
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string log = env.stateDir() + "/churn-" + std::to_string(round) + ".log";
        const pid_t pid = startProcess(SOFTTOKEN_TEST_WRITER, {"churn", kDevice, log, std::to_string(next)});
        waitForLog(log);
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(rng)));
        kill(pid, SIGKILL);
        const int status = waitProcess(pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";

        // The token as the log says it must be: every finished change, and
        // perhaps the one under way.
        const std::vector<Change> changes = readLog(log);
        Snapshot expected = model;
        std::optional<Change> pending;
        for (const Change &c : changes) {
            if (c.done && tookEffect(c))
                apply(&expected, c, c.newKey);
            else if (!c.done)
                pending = c;
            next = c.n + 1;
        }

        char probe[17];
        std::snprintf(probe, sizeof probe, "%016llx", static_cast<unsigned long long>(round + 1));
        const CheckResult check = runCheck(probe);
        ASSERT_EQ(check.status, 0) << "a fresh process could not open the token or take its lock:\n" << check.output;
        const Snapshot &seen = check.before;
        bool matches = seen == expected;
        if (!matches && pending) {
            Snapshot withPending = expected;
            apply(&withPending, *pending, seen.count("signkey") ? seen.at("signkey") : "");
            matches = seen == withPending;
            killedMidChange += matches ? 1 : 0;
        }
        ASSERT_TRUE(matches) << "the token holds:\n"
                             << describe(seen) << "the log says:\n"
                             << describe(expected) << (pending ? "with perhaps: " + pending->words[0] : "");
        EXPECT_EQ(check.verdicts.at("lock"), "ok");
        EXPECT_EQ(check.verdicts.at("pin"), "ok");
        EXPECT_EQ(check.verdicts.at("keypair"), "ok");
        EXPECT_EQ(check.verdicts.at("probe"), "ok");
        EXPECT_EQ(check.after.at("file.probe"), probe);
        model = check.after;
    }
    EXPECT_GT(next, 200u) << "the writers made progress";
    // Not a target, a sign that the kills land inside changes too.
    RecordProperty("kills", kRounds);
    RecordProperty("kills_inside_a_change", killedMidChange);
    std::string shown;
    EXPECT_EQ(env.ctl({"show", kDevice}, &shown), 0);
}
