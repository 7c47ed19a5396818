// Runs the built ydr-init as a child process in a working directory, and a
// fixture with a private software token, provisioning configuration and
// working directory for each test.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "skf_test_support.h"
#include "soft_token_env.h"
#include "temp_dir.h"

namespace tooltest {

inline constexpr const char *kFactoryAdminPin = "53535353";
inline constexpr const char *kDefaultDevice = "ES3000GM VCR 1";
inline constexpr const char *kSeparator = "------------------------\n";
inline constexpr const char *kUsageLines =
    "Usage: \n\t./test preinit 53535353 ydr预初始化\n\t./test init 53535353 ydr初始化\n\t./test tlcp 53535353 "
    "tlcp组件导入\n\t./test random 随机数样本生成\n";

struct ToolRun {
    int status = -1;  // exit status, 128 + signal, or -1 when it did not run
    std::string out;
    std::string err;
};

// Runs ydr-init with the arguments in `workDir`, with the current
// environment plus `env` (a value "" removes the variable). A non-zero
// `timeoutSeconds` ends a run that takes longer with SIGALRM (status 142).
ToolRun runYdrInit(const std::vector<std::string> &args, const std::string &workDir,
                   const std::map<std::string, std::string> &env = {}, unsigned timeoutSeconds = 0);
// The same with another program (a copy of ydr-init, for instance).
ToolRun runProgram(const std::string &program, const std::vector<std::string> &args, const std::string &workDir,
                   const std::map<std::string, std::string> &env = {}, unsigned timeoutSeconds = 0);

std::string ydrInitPath();

// A software token (created, not inserted), the provisioning configuration
// (CA and TLCP files) and a working directory.
class ToolTest : public testing::Test {
protected:
    ToolRun tool(const std::vector<std::string> &args, const std::map<std::string, std::string> &env = {}) {
        return runYdrInit(args, work_.path(), env);
    }
    // Creates and inserts a factory token.
    void insertFactoryToken();
    // A factory token provisioned by "ydr-init init".
    void initialisedToken();
    // The three certificate files of the exercise in the working directory.
    void writeExerciseCertificates();
    // What es3000gm-ctl show says about the default token.
    std::string show() const;

    testsupport::SoftTokenEnv token_;
    skftest::FixtureConfig config_;
    testsupport::TempDir work_{"ydr-init-work"};
};

}  // namespace tooltest
