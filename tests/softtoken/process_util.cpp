/*
 * Runs the tests' helper programs through posix_spawn and can capture their standard output
 * through a pipe. Both starters go through spawn, which builds a null-terminated argv with the
 * program path as argv[0] and passes on the test process's environment. runProcess drains the pipe
 * to end-of-file before reaping the child, so a child cannot block on a full pipe while the parent
 * waits.
 */
#include "process_util.h"

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace tokentest {

namespace {

// argv points into strings, which must outlive posix_spawn. Throws runtime_error if the spawn
// fails.
pid_t spawn(const std::string &program, const std::vector<std::string> &args, int stdoutFd) {
    std::vector<std::string> strings{program};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + program);
    return pid;
}

}  // namespace

int waitProcess(pid_t pid) {
    int status = 0;
    // waitpid is retried only when a signal interrupts it. Any other error ends the loop and
    // returns status as it was left.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

pid_t startProcess(const std::string &program, const std::vector<std::string> &args) {
    return spawn(program, args, -1);
}

int runProcess(const std::string &program, const std::vector<std::string> &args, std::string *out) {
    int fds[2] = {-1, -1};
    // O_CLOEXEC keeps both pipe ends out of the child, apart from the copy dup2 places on its
    // standard output.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = spawn(program, args, fds[1]);
    // The parent must close its write end, or read would never see end-of-file.
    close(fds[1]);
    std::string output;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        output.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = waitProcess(pid);
    if (out)
        *out = output;
    // A normal exit gives the exit code. A signal gives 128 plus its number, for example 137 for
    // SIGKILL (9).
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tokentest
