/*
 * Gives each test its own token state directory by pointing ES3000GM_STATE_DIR at a fresh
 * temporary directory, and restores the variable's earlier state on destruction. ctl spawns the
 * built es3000gm-ctl with --state-dir ahead of the caller's arguments. It collects the tool's
 * standard output through a pipe, waits for the tool and turns its end into a status code.
 * createAndInsert chains two ctl calls and throws if either exits non-zero.
 */
#include "soft_token_env.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace testsupport {

namespace {

constexpr const char *kStateDirVariable = "ES3000GM_STATE_DIR";

// Closes both ends of a pipe on scope exit unless released.
struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
};

}  // namespace

std::string ctlPath() { return ES3000GM_CTL_PATH; }

SoftTokenEnv::SoftTokenEnv() : dir_("es3000gm-test") {
    // Recording whether the variable existed, and not just its value, lets the destructor unset it
    // rather than leave a value that was never there.
    if (const char *prev = std::getenv(kStateDirVariable)) {
        previous_ = prev;
        hadPrevious_ = true;
    }
    setenv(kStateDirVariable, dir_.path().c_str(), 1);
}

SoftTokenEnv::~SoftTokenEnv() {
    if (hadPrevious_)
        setenv(kStateDirVariable, previous_.c_str(), 1);
    else
        unsetenv(kStateDirVariable);
}

const std::string &SoftTokenEnv::stateDir() const { return dir_.path(); }

int SoftTokenEnv::ctl(const std::vector<std::string> &args, std::string *out) const {
    std::vector<std::string> argvStrings;
    argvStrings.push_back(ctlPath());
    argvStrings.push_back("--state-dir");
    argvStrings.push_back(dir_.path());
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &s : argvStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    Pipe pipe;
    // O_CLOEXEC keeps both pipe ends out of the child except the write end that dup2 places on its
    // standard output; standard error is not redirected and reaches the test's own.
    if (pipe2(pipe.fd, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe.fd[1], STDOUT_FILENO);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + ctlPath());
    // The parent's copy of the write end must be closed, or read would never see end of file after
    // the child exits.
    close(pipe.fd[1]);
    pipe.fd[1] = -1;

    std::string output;
    char buf[4096];
    for (;;) {
        ssize_t n = read(pipe.fd[0], buf, sizeof buf);
        if (n > 0)
            output.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (out)
        *out = output;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child killed by a signal gives 128 plus the signal number, for example SIGKILL (9) gives
    // 137; any other non-exit status gives 128.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

void SoftTokenEnv::createAndInsert(const std::string &name) {
    if (ctl({"create", name}) != 0)
        throw std::runtime_error("es3000gm-ctl create " + name + " failed");
    if (ctl({"insert", name}) != 0)
        throw std::runtime_error("es3000gm-ctl insert " + name + " failed");
}

}  // namespace testsupport
