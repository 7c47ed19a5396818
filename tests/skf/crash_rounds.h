// What the crash tests of the token layer share: processes forked from the
// test, whose standard output goes to a file the test reads and which the
// test kills; the log such a process keeps of the changes it begins and
// finishes; the token connection and log file of the process side.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <random>
#include <string>

#include "skf.h"

namespace crashtest {

// The token the crash tests' processes work on.
inline constexpr const char *kDevice = "ES3000GM VCR 1";

// What the kills of a crash test found: how many there were, how those
// inside a change ended, where the others fell, how many rounds recovered
// through the layer's connect (and how many of those announced a recovery),
// and what the recovery lines said, by their text ("" no line).
struct Findings {
    int kills = 0;
    int endedOld = 0;
    int endedNew = 0;
    int between = 0;
    int beforeRecovery = 0;
    int duringRecovery = 0;
    int connects = 0;
    int announced = 0;
    std::map<std::string, int> recoveries;
};

// What a writer's log says: the last change it began and the last it
// finished (-1 for none), and whether every finished one succeeded.
struct WriterLog {
    long long begun = -1;
    long long finished = -1;
    bool allSucceeded = true;
};
// Reads a log of "I <n>" and "D <n> <result>" lines; a last line without
// its newline was cut off and does not count.
WriterLog readLog(const std::string &path);

// The value after `key ` on its own line of the output; "" when missing.
std::string valueOf(const std::string &output, const std::string &key);
bool outputHas(const std::string &path, const std::string &text);

// Polls until the condition holds, for five seconds at most.
void waitFor(const std::function<bool()> &condition);

// Forks a child whose standard output goes to the file `outPath` and whose
// exit status is body's result.
pid_t startChild(const std::string &outPath, const std::function<int()> &body);
int waitChild(pid_t pid);
// Runs body in a child to its end; its exit status, and its output in
// *output.
int runChild(const std::string &outPath, const std::function<int()> &body, std::string *output);

// When a round's process is killed: the first one changes for a measuring
// time, and how many changes it finishes sets the timing of the others
// (a sanitizer build is several times slower), whose kills then spread
// over their first few changes, and so over every step of a change; a
// process to be killed in its recovery is killed within about one change's
// time after the recovery began (a recovery takes about as long).
class KillTimer {
public:
    KillTimer();
    // Waits until the process writing `out` and `log` is to be killed:
    // once it printed "recovering" (killInRecovery), else once its log has
    // a line.
    void waitForKill(int round, bool killInRecovery, const std::string &out, const std::string &log);
    // After round 0: sets the timing from the number of changes its
    // process finished; answers one change's time in microseconds.
    int calibrate(long long finishedChanges);

private:
    std::mt19937 rng_;
    std::uniform_int_distribution<int> delayMicros_{0, 0};
    std::uniform_int_distribution<int> recoveryDelayMicros_{0, 0};
};

// Kills the round's process once the timer says (see waitForKill); false
// (with a failure) when it had ended by itself.
bool killWhenDue(pid_t pid, KillTimer &timer, int round, bool killInRecovery, const std::string &out,
                 const std::string &log);

// Where a killed process was when it died before describing the token (no
// "admin" line in its output): true inside its recovery ("recovering"
// printed), false before it.
bool killedInRecovery(const std::string &output);

// The process side: a connection to the token through the token library
// alone (the application opened, the device locked), without the layer's
// one-second settling time. app is null when it could not be made.
struct DirectConnection {
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;

    explicit DirectConnection(const char *name);
    ~DirectConnection();
    DirectConnection(const DirectConnection &) = delete;
    DirectConnection &operator=(const DirectConnection &) = delete;
};

// Whether the token file is there, looked up through a direct connection.
bool tokenFilePresent(const char *device, const std::string &name);

// An append-only log of whole lines, one write each, so a kill leaves
// whole lines.
class LogFile {
public:
    explicit LogFile(const char *path);
    ~LogFile();
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;
    bool ok() const { return fd_ >= 0; }
    bool line(const std::string &text);

private:
    int fd_;
};

}  // namespace crashtest
