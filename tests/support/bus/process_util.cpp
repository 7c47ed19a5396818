/*
 * Starts test programs and functions in forked children and collects their results. ChildProcess
 * builds the merged environment and argument arrays before forking and puts the child in a process
 * group of its own. It learns of the child's end either by polling in running() or through stop(),
 * which signals the whole group; status_ and reaped_ carry that end to exitStatus(). ForkedChild
 * sends a function's int back through a pipe: start() comes first, then wait(), which closes the
 * pipe and reaps.
 */
#include "process_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char **environ;

namespace bustest {

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::start(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                         const std::string &stdoutPath, const std::string &stderrPath, std::optional<mode_t> umask) {
    // Everything the child needs is prepared before the fork.
    std::map<std::string, std::string> merged;
    // Each inherited entry is split at its first '=', so a value may itself contain '='; an entry
    // with no '=' is dropped.
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string item(*entry);
        const auto eq = item.find('=');
        if (eq != std::string::npos) {
            merged[item.substr(0, eq)] = item.substr(eq + 1);
        }
    }
    // Overrides win, and an empty value deletes: env {"LANG": ""} leaves LANG out of the child
    // even when the parent has it. The map also sorts the child's environment by name.
    for (const auto &[key, value] : env) {
        if (value.empty()) {
            merged.erase(key);
        } else {
            merged[key] = value;
        }
    }
    std::vector<std::string> envStrings;
    for (const auto &[key, value] : merged) {
        envStrings.push_back(key + "=" + value);
    }
    std::vector<char *> envp;
    for (auto &item : envStrings) {
        envp.push_back(item.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char *> argp;
    for (auto &item : args) {
        argp.push_back(item.data());
    }
    argp.push_back(nullptr);

    int outFd = -1;
    int errFd = -1;
    if (!stdoutPath.empty()) {
        // An open that fails leaves -1, and the child then keeps the parent's stream. O_CLOEXEC
        // keeps these descriptors out of the program, while the dup2 copies on 1 and 2 stay open.
        outFd = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    if (!stderrPath.empty()) {
        errFd = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    const pid_t pid = ::fork();
    // setpgid runs in both child and parent, so the group exists whichever side is scheduled
    // first; stop() relies on the group to reach every process in it.
    if (pid == 0) {
        ::setpgid(0, 0);
        if (outFd >= 0) {
            ::dup2(outFd, STDOUT_FILENO);
        }
        if (errFd >= 0) {
            ::dup2(errFd, STDERR_FILENO);
        }
        if (umask) {
            ::umask(*umask);
        }
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    if (outFd >= 0) {
        ::close(outFd);
    }
    if (errFd >= 0) {
        ::close(errFd);
    }
    if (pid < 0) {
        return false;
    }
    ::setpgid(pid, pid);
    pid_ = pid;
    reaped_ = false;
    return true;
}

// The first waitpid that returns the child stores its status and sets reaped_, and after that
// waitpid is not called for it again. A waitpid error also answers false but leaves reaped_ unset.
bool ChildProcess::running() {
    if (pid_ <= 0 || reaped_) {
        return false;
    }
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        status_ = status;
        return false;
    }
    return r == 0;
}

int ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    if (!waitUntil([this] { return !running(); }, timeout, std::chrono::milliseconds(10))) {
        return -1;
    }
    return exitStatus();
}

int ChildProcess::exitStatus() const {
    if (WIFEXITED(status_)) {
        return WEXITSTATUS(status_);
    }
    if (WIFSIGNALED(status_)) {
        return 128 + WTERMSIG(status_);
    }
    return -1;
}

// SIGTERM goes to the group and to the pid itself, which still reaches the child if its group does
// not exist. After grace it gets SIGKILL and a blocking waitpid.
int ChildProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) {
        return -1;
    }
    if (!reaped_) {
        ::kill(-pid_, SIGTERM);
        ::kill(pid_, SIGTERM);
        if (waitExit(grace) < 0) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            reaped_ = true;
            status_ = status;
        }
    }
    const int result = exitStatus();
    // Whatever the leader left behind in its group goes too.
    ::kill(-pid_, SIGKILL);
    pid_ = -1;
    return result;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The condition is tested before the deadline, so a zero timeout still tests it once; with a
// timeout of 100 ms and a step of 20 ms it is tested about six times.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
}

ForkedChild::~ForkedChild() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        reap(0);
    }
    if (resultFd_ >= 0) {
        ::close(resultFd_);
    }
}

bool ForkedChild::start(const std::function<int()> &body) {
    int fds[2];
    if (!reaped_ || ::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t pid = ::fork();
    // The child runs body, writes the int raw into the pipe and leaves with _exit, so no exit
    // handlers or static destructors copied from the parent run in it.
    if (pid == 0) {
        ::close(fds[0]);
        const int result = body();
        [[maybe_unused]] const ssize_t n = ::write(fds[1], &result, sizeof result);
        ::_exit(0);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return false;
    }
    if (resultFd_ >= 0) {
        ::close(resultFd_);
    }
    pid_ = pid;
    resultFd_ = fds[0];
    reaped_ = false;
    return true;
}

void ForkedChild::reap(int options) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, options);
    } while (r < 0 && errno == EINTR);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
        reaped_ = true;
    }
}

bool ForkedChild::finished() {
    if (!reaped_) {
        reap(WNOHANG);
    }
    return reaped_;
}

int ForkedChild::wait(std::chrono::milliseconds timeout) {
    if (resultFd_ < 0) {
        return -1;
    }
    const bool forever = timeout == std::chrono::milliseconds::max();
    const auto deadline =
        forever ? std::chrono::steady_clock::time_point::max() : std::chrono::steady_clock::now() + timeout;
    int result = -1;
    for (;;) {
        int waitMs = -1;
        if (!forever) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            waitMs = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left.count(), INT32_MAX)));
        }
        pollfd p{resultFd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, waitMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready > 0 && ::read(resultFd_, &result, sizeof result) != static_cast<ssize_t>(sizeof result)) {
            result = -1;  // ended without a result
        }
        // ready == 0 is a timeout and a negative ready is another poll error; either way the child
        // is killed, so the blocking reap below returns.
        if (ready <= 0) {
            ::kill(pid_, SIGKILL);  // out of time
        }
        break;
    }
    ::close(resultFd_);
    resultFd_ = -1;
    reap(0);
    return result;
}

int runInChildProcess(const std::function<int()> &body) {
    ForkedChild child;
    return child.start(body) ? child.wait() : -1;
}

}  // namespace bustest
