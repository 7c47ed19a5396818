#include "tool_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tooltest {

std::string ydrInitPath() { return YDR_INIT_PATH; }

ToolRun runYdrInit(const std::vector<std::string> &args, const std::string &workDir,
                   const std::map<std::string, std::string> &env, unsigned timeoutSeconds) {
    return runProgram(ydrInitPath(), args, workDir, env, timeoutSeconds);
}

ToolRun runProgram(const std::string &program, const std::vector<std::string> &args, const std::string &workDir,
                   const std::map<std::string, std::string> &env, unsigned timeoutSeconds) {
    testsupport::TempDir outputs("ydr-init-output");
    const std::string outPath = outputs.file("stdout");
    const std::string errPath = outputs.file("stderr");
    std::vector<std::string> strings;
    strings.push_back(program);
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    ToolRun run;
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return run;
    }
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
            chdir(workDir.c_str()) != 0)
            _exit(126);
        for (const auto &[name, value] : env) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        // The alarm outlives the exec and ends a program that hangs.
        if (timeoutSeconds > 0)
            alarm(timeoutSeconds);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = testsupport::TempDir::read(outPath);
    run.err = testsupport::TempDir::read(errPath);
    return run;
}

void ToolTest::insertFactoryToken() { token_.createAndInsert(kDefaultDevice); }

void ToolTest::initialisedToken() {
    insertFactoryToken();
    const ToolRun run = tool({"init", kFactoryAdminPin});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_EQ(run.out, "dev initialize success!\nskf close ret: 0x0\n");
}

void ToolTest::writeExerciseCertificates() {
    for (const char *name : {"qiv_sm2", "sign_test", "enc_test"}) {
        const auto made = skftest::makeSm2Certificate(work_.path(), name);
        work_.write(std::string(name) + ".crt", made.certPem);
    }
}

std::string ToolTest::show() const {
    std::string out;
    token_.ctl({"show", kDefaultDevice}, &out);
    return out;
}

}  // namespace tooltest
