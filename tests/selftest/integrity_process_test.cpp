// The self-integrity check in a real program: a copy of the probe program
// with its reference, then tampered with; and the install rule that writes
// the installed program's reference into the package's library folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "selftest/integrity_digest.h"
#include "temp_dir.h"
#include "token_fixture.h"

extern char **environ;

namespace {

struct ChildRun {
    int status = -1;
    std::string output;
    std::string errors;
};

// Runs a program with the arguments and the current environment, standard
// output and error collected through files in dir.
ChildRun runChild(const testsupport::TempDir &dir, const std::vector<std::string> &args) {
    const std::string outputPath = dir.file("output.txt");
    const std::string errorsPath = dir.file("errors.txt");
    std::vector<std::string> strings = args;
    std::vector<char *> argv;
    for (std::string &s : strings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    ChildRun result;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << args[0];
        return result;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = testsupport::TempDir::read(outputPath);
    result.errors = testsupport::TempDir::read(errorsPath);
    return result;
}

void appendByte(const std::string &path) { std::ofstream(path, std::ios::binary | std::ios::app) << '\0'; }

class TamperedExecutable : public TokenTest {
protected:
    void SetUp() override {
        TokenTest::SetUp();
        provision();
        evenNextRandomSample();
        // The child connects and locks the token itself.
        ASSERT_EQ(skfDisconnectDev(), kSkfOk);
        namespace fs = std::filesystem;
        probe_ = dir_.file("probe");
        fs::copy_file(SELFTEST_PROBE_PATH, probe_);
        fs::permissions(probe_, fs::perms::owner_all);
        fs::copy_file(std::string(SELFTEST_PROBE_PATH) + kIntegrityReferenceSuffix, probe_ + kIntegrityReferenceSuffix);
    }
    void TearDown() override {}

    testsupport::TempDir dir_;
    std::string probe_;
};

TEST_F(TamperedExecutable, IntactCopyPasses) {
    const ChildRun result = runChild(dir_, {probe_, "selftest"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, std::string(kAllTestsPassed) + "selfTest=0x0\n");
    EXPECT_EQ(result.errors, "");
}

// The self-test fails at its last step and says so on standard error:
// which step, the program and its reference, and why.
TEST_F(TamperedExecutable, ChangedExecutableFailsTheRunAndSaysWhy) {
    appendByte(probe_);
    const ChildRun result = runChild(dir_, {probe_, "selftest"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, std::string(kAllTestsPassed) + "selfTest=0xe009\n");
    const std::string program = std::filesystem::canonical(probe_).string();
    EXPECT_EQ(result.errors, "self test fail at the self-integrity check, ret=0xe009: " + program +
                                 " differs from its reference " + program +
                                 ".sm3; a program changed after install (stripped, for example) is the usual "
                                 "cause: see qiv-integrity-reference --check " +
                                 program + "\n");
}

TEST_F(TamperedExecutable, ChangedOrMissingReferenceFails) {
    const std::string reference = probe_ + kIntegrityReferenceSuffix;
    std::string digest = testsupport::TempDir::read(reference);
    ASSERT_FALSE(digest.empty());
    digest[0] = digest[0] == '0' ? '1' : '0';
    dir_.write("probe.sm3", digest);
    EXPECT_EQ(runChild(dir_, {probe_, "integrity"}).output, "integrity=0xe009\n");

    std::filesystem::remove(reference);
    EXPECT_EQ(runChild(dir_, {probe_, "integrity"}).output, "integrity=0xe009\n");
}

// The writer's command line: its usage on request, on standard output, and
// for anything it does not take, on standard error, with status 2.
TEST(IntegrityReferenceTool, UsageAndUnknownOptions) {
    testsupport::TempDir dir;
    const struct {
        std::vector<std::string> args;
        int status;
        bool usageOnStdout;
        std::string errorsStart;
    } cases[] = {
        {{"--help"}, 0, true, ""},
        {{"-h"}, 0, true, ""},
        {{"--check", "--help", "/no/such/program"}, 0, true, ""},
        {{"--bogus", "/no/such/program"}, 2, false, "qiv-integrity-reference: unknown option --bogus\nusage: "},
        {{"-"}, 2, false, "qiv-integrity-reference: unknown option -\nusage: "},
        {{}, 2, false, "usage: "},
        {{"--check"}, 2, false, "usage: "},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {INTEGRITY_REFERENCE_TOOL_PATH};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ChildRun run = runChild(dir, args);
        EXPECT_EQ(run.status, c.status);
        const std::string &usage = c.usageOnStdout ? run.output : run.errors;
        EXPECT_NE(usage.find("usage: qiv-integrity-reference PROGRAM...\n"
                             "       qiv-integrity-reference --check PROGRAM...\n"),
                  std::string::npos)
            << usage;
        EXPECT_NE(usage.find("  -h, --help  print this text\n"), std::string::npos) << usage;
        EXPECT_TRUE(run.errors.starts_with(c.errorsStart)) << run.errors;
        EXPECT_EQ(c.usageOnStdout ? run.errors : run.output, "");
    }
}

// Installing may rewrite the program (its RPATH); the reference is computed
// from the installed file and goes to the package's folder under the
// library folder, readable by everyone, with nothing beside the program.
TEST(IntegrityInstall, ReferenceMatchesTheInstalledProgram) {
    testsupport::TempDir dir;
    const std::string prefix = dir.file("prefix");
    const ChildRun install = runChild(dir, {CMAKE_COMMAND_PATH, "-DCMAKE_INSTALL_PREFIX=" + prefix,
                                            "-DCMAKE_INSTALL_COMPONENT=selftest_probe", "-P", SELFTEST_INSTALL_SCRIPT});
    ASSERT_EQ(install.status, 0) << install.output << install.errors;

    const std::string installed = prefix + "/bin/selftest_probe";
    const std::string reference = prefix + "/" + INSTALLED_REFERENCE_DIR + "/selftest_probe.sm3";
    ASSERT_TRUE(std::filesystem::exists(installed));
    EXPECT_FALSE(std::filesystem::exists(installed + kIntegrityReferenceSuffix));
    const auto digest = sm3HexOfFile(installed.c_str());
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(testsupport::TempDir::read(reference), *digest + "\n");
    struct stat status {};
    ASSERT_EQ(stat(reference.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);

    // The installed program passes its own check; it finds the token
    // library through the library path, as its RPATH is gone.
    const char *previous = std::getenv("LD_LIBRARY_PATH");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("LD_LIBRARY_PATH", (std::string(TOKEN_LIBRARY_DIR) + (saved.empty() ? "" : ":" + saved)).c_str(), 1);
    const ChildRun check = runChild(dir, {installed, "integrity"});
    if (previous != nullptr) {
        setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
    } else {
        unsetenv("LD_LIBRARY_PATH");
    }
    EXPECT_EQ(check.output, "integrity=0x0\n");
}

}  // namespace
