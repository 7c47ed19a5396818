// Child processes and small file helpers for the bus tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bustest {

// A child process in its own process group; the group is killed (SIGTERM,
// then SIGKILL) and reaped when the object goes away.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts argv[0] with the current environment plus `env` (a value
    // "" removes the variable); stdout and stderr go to the given files
    // ("" keeps the parent's), and the program runs with file mode creation
    // mask `umask` (none: the parent's). False when it cannot be started.
    bool start(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
               const std::string &stdoutPath, const std::string &stderrPath,
               std::optional<mode_t> umask = std::nullopt);
    // True while the process has not exited.
    bool running();
    // Waits for the exit; the exit status, 128 + signal, or -1 on timeout.
    int waitExit(std::chrono::milliseconds timeout);
    // Stops the whole group (SIGTERM, then SIGKILL after `grace`) and reaps
    // the process. Answers its exit status or 128 + signal, as waitExit
    // does; -1 when there was none to stop.
    int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
    pid_t pid() const { return pid_; }

private:
    // The exit status of the reaped process, or 128 + signal.
    int exitStatus() const;

    pid_t pid_ = -1;
    int status_ = -1;
    bool reaped_ = false;
};

// Reads a whole file ("" when missing).
std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &text);

// Polls `condition` until it holds or the time is up.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = std::chrono::milliseconds(20));

// A function run in a forked child, whose int result comes back through a
// pipe. The child must not use the parent's bus connections. A child still
// running when the object goes away is killed and reaped.
class ForkedChild {
public:
    ForkedChild() = default;
    ~ForkedChild();
    ForkedChild(const ForkedChild &) = delete;
    ForkedChild &operator=(const ForkedChild &) = delete;

    // Forks and runs `body` in the child. False when it cannot fork.
    bool start(const std::function<int()> &body);
    // True once the child has ended (reaping it); never blocks.
    bool finished();
    // Waits for the child's result: -1 when it ended without one, or when
    // the time ran out (the child is then killed).
    int wait(std::chrono::milliseconds timeout = std::chrono::milliseconds::max());
    pid_t pid() const { return pid_; }

private:
    void reap(int options);

    pid_t pid_ = -1;
    int resultFd_ = -1;
    bool reaped_ = true;
};

// Runs `body` in a forked child and answers its int result (-1 when the
// child did not report one). The child must not use the parent's bus
// connections.
int runInChildProcess(const std::function<int()> &body);

}  // namespace bustest
