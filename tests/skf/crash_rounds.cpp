/*
 * Runs the crash tests' bodies in forked children that write their output to a file, then reads
 * what they left behind. A child writes its progress through LogFile, one whole line per write;
 * readLog turns that log into the last change begun and the last finished. KillTimer lets round 0
 * run for a fixed measuring time; calibrate turns that round's finished count into random kill
 * delays for later rounds, and killWhenDue waits out such a delay, then kills and reaps the child.
 * DirectConnection and tokenFilePresent reach the token through the SKF library alone.
 */
#include "crash_rounds.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "temp_dir.h"

namespace crashtest {

// Example: "I 4\nD 4 0\nI 5\nD 5" gives begun 5, finished 4 and allSucceeded true; the torn last
// line is dropped.
WriterLog readLog(const std::string &path) {
    std::ifstream in(path);
    WriterLog log;
    std::string line;
    while (std::getline(in, line)) {
        // getline sets eof only when a line ends without its newline, so a whole last line is
        // still read.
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

// Example: with key "recovery", the line "recovery 2" yields "2"; the added space keeps "recovery"
// from matching "recovering".
std::string valueOf(const std::string &output, const std::string &key) {
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + " ", 0) == 0)
            return line.substr(key.size() + 1);
    return "";
}

bool outputHas(const std::string &path, const std::string &text) {
    return testsupport::TempDir::read(path).find(text) != std::string::npos;
}

// 2500 polls 2 ms apart bound the wait at about five seconds; it returns silently even when the
// condition never held.
void waitFor(const std::function<bool()> &condition) {
    for (int i = 0; i < 2500 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

pid_t startChild(const std::string &outPath, const std::function<int()> &body) {
    // Flushing first keeps output still buffered in the parent from being written a second time by
    // the child.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Exit status 3 means the child could not redirect its standard output.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0)
            _exit(3);
        // _exit does not flush stdio buffers, so body must flush whatever it prints.
        _exit(body());
    }
    return pid;
}

int waitChild(pid_t pid) {
    int status = 0;
    // Retries waitpid while a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

int runChild(const std::string &outPath, const std::function<int()> &body, std::string *output) {
    const int status = waitChild(startChild(outPath, body));
    *output = testsupport::TempDir::read(outPath);
    // A death by signal maps to 128 plus its number, so SIGKILL gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

constexpr auto kMeasuringTime = std::chrono::milliseconds(500);

}  // namespace

KillTimer::KillTimer() : rng_(std::random_device{}()) {}

void KillTimer::waitForKill(int round, bool killInRecovery, const std::string &out, const std::string &log) {
    if (killInRecovery) {
        waitFor([&] { return outputHas(out, "recovering\n"); });
        // A kill in recovery falls at most one change's time after "recovering" appeared.
        std::this_thread::sleep_for(std::chrono::microseconds(recoveryDelayMicros_(rng_)));
        return;
    }
    waitFor([&] { return !testsupport::TempDir::read(log).empty(); });
    // Round 0 is never cut short early: it runs the whole measuring time so calibrate can count
    // its changes.
    if (round == 0)
        std::this_thread::sleep_for(kMeasuringTime);
    else
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros_(rng_)));
}

// Example: 250 changes in 500 ms give 2000 µs, so later kills fall 0 to 4000 µs in and recovery
// kills 0 to 2000 µs in; zero changes is treated as one.
int KillTimer::calibrate(long long finishedChanges) {
    const int changeMicros = static_cast<int>(
        std::chrono::duration_cast<std::chrono::microseconds>(kMeasuringTime).count() / std::max(finishedChanges, 1LL));
    delayMicros_ = std::uniform_int_distribution<int>(0, 2 * changeMicros);
    recoveryDelayMicros_ = std::uniform_int_distribution<int>(0, changeMicros);
    return changeMicros;
}

bool killWhenDue(pid_t pid, KillTimer &timer, int round, bool killInRecovery, const std::string &out,
                 const std::string &log) {
    timer.waitForKill(round, killInRecovery, out, log);
    kill(pid, SIGKILL);
    const int status = waitChild(pid);
    // A child that ended on its own means the round missed its kill and records a failure.
    EXPECT_TRUE(WIFSIGNALED(status)) << "the process ended by itself with " << status;
    return WIFSIGNALED(status);
}

bool killedInRecovery(const std::string &output) { return output.find("recovering\n") != std::string::npos; }

bool tokenFilePresent(const char *device, const std::string &name) {
    DirectConnection token(device);
    std::string fileName = name;
    FILEATTRIBUTE info{};
    return token.app != nullptr && SKF_GetFileInfo(token.app, fileName.data(), &info) == SAR_OK;
}

// app is reset to null when any of the three steps fails, while dev may still hold a device for
// the destructor to unlock and disconnect.
DirectConnection::DirectConnection(const char *name) {
    std::string device = name;
    std::string application = "ENTERSAFE-ESPK";
    if (SKF_ConnectDev(device.data(), &dev) != SAR_OK || SKF_OpenApplication(dev, application.data(), &app) != SAR_OK ||
        SKF_LockDev(dev, 0xFFFFFFFFu) != SAR_OK)
        app = nullptr;
}

DirectConnection::~DirectConnection() {
    if (dev != nullptr) {
        (void)SKF_UnlockDev(dev);
        (void)SKF_DisConnectDev(dev);
    }
}

LogFile::LogFile(const char *path) : fd_(open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}

LogFile::~LogFile() {
    if (fd_ >= 0)
        close(fd_);
}

// Text and newline go out in one write to an O_APPEND descriptor, so a kill cannot split a line;
// the result is true only when every byte was written.
bool LogFile::line(const std::string &text) {
    const std::string whole = text + "\n";
    return write(fd_, whole.data(), whole.size()) == static_cast<ssize_t>(whole.size());
}

}  // namespace crashtest
