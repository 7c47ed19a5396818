// scripts/run-daemon.sh: it reports the daemon running only once the daemon
// answers on the bus with a working token, the calls its banner shows work
// as printed, it cleans up when stopped, and a daemon that does not come up
// makes it fail with the daemon's error output.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_util.h"
#include "temp_dir.h"

namespace {

using bustest::ChildProcess;

class RunDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RUN_DAEMON_USABLE) {
            GTEST_SKIP() << "the programs of this build use the vendor's token library";
        }
    }

    bool start(const std::map<std::string, std::string> &extraEnv = {}, const std::vector<std::string> &options = {}) {
        std::map<std::string, std::string> env{{"BUILD_DIR", RUN_DAEMON_BUILD_DIR}, {"TMPDIR", dir_.path()}};
        env.insert(extraEnv.begin(), extraEnv.end());
        std::vector<std::string> argv{"/bin/bash", RUN_DAEMON_PATH};
        argv.insert(argv.end(), options.begin(), options.end());
        return script_.start(argv, env, dir_.file("run.out"), dir_.file("run.err"));
    }
    // Starts the script and waits for its banner (empty when none came).
    std::string startAndWaitForBanner() {
        if (!start() || !bustest::waitUntil([&] { return out().find("Ctrl-C stops") != std::string::npos; },
                                            std::chrono::seconds(90)))
            return {};
        return out();
    }
    // The directory the banner says a stop removes.
    static std::string workDirectory(const std::string &banner) {
        const auto work = banner.find("removes ");
        if (work == std::string::npos)
            return {};
        const std::string rest = banner.substr(work + 8);
        return rest.substr(0, rest.find(".\n"));
    }
    std::string out() const { return bustest::readFile(dir_.file("run.out")); }
    std::string err() const { return bustest::readFile(dir_.file("run.err")); }

    testsupport::TempDir dir_{"run-daemon"};
    ChildProcess script_;
};

// Runs one command line as a shell would, answers its exit status.
int runCommandLine(const std::string &line, const std::string &outPath) {
    ChildProcess shell;
    if (!shell.start({"/bin/sh", "-c", line}, {}, outPath, outPath)) {
        return -1;
    }
    return shell.waitExit(std::chrono::seconds(30));
}

// The banner's indented lines that contain `needle`, without the indentation.
std::vector<std::string> bannerCommands(const std::string &banner, const std::string &needle) {
    std::vector<std::string> commands;
    std::istringstream lines(banner);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  ", 0) == 0 && line.find(needle) != std::string::npos) {
            commands.push_back(line.substr(line.find_first_not_of(' ')));
        }
    }
    return commands;
}

bool isDirectory(const std::string &path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

TEST_F(RunDaemonTest, ServesAWorkingTokenAndTheBannersCallsWorkAsPrinted) {
    const std::string banner = startAndWaitForBanner();
    ASSERT_FALSE(banner.empty()) << out() << err();
    EXPECT_NE(banner.find("GetState answers 3 (working)"), std::string::npos) << banner;
    EXPECT_NE(banner.find("administrator PIN 24682468, user PIN 13571357"), std::string::npos) << banner;

    const auto clients = bannerCommands(banner, "example-client.py --address=");
    const auto busctls = bannerCommands(banner, "busctl --address=");
    ASSERT_EQ(clients.size(), 1u) << banner;
    ASSERT_EQ(busctls.size(), 3u) << banner;
    std::vector<std::string> commands = clients;
    commands.insert(commands.end(), busctls.begin(), busctls.end());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const std::string output = dir_.file("command" + std::to_string(i) + ".out");
        EXPECT_EQ(runCommandLine(commands[i], output), 0) << commands[i] << "\n" << bustest::readFile(output);
    }
    EXPECT_NE(bustest::readFile(dir_.file("command0.out")).find("(verified)"), std::string::npos);

    // Stopping it removes its directory.
    const std::string workDir = workDirectory(banner);
    ASSERT_TRUE(isDirectory(workDir)) << banner;
    // The daemon shuts down in order (a sanitizer build checks for leaks
    // on the way out) before the script removes the directory.
    script_.stop(std::chrono::seconds(30));
    EXPECT_FALSE(isDirectory(workDir)) << workDir << "\n" << err();
    EXPECT_NE(out().find("stopped; removed " + workDir), std::string::npos) << out() << err();
}

TEST_F(RunDaemonTest, SignalsDuringTheCleanUpDoNotCutItShort) {
    const std::string banner = startAndWaitForBanner();
    const std::string workDir = workDirectory(banner);
    ASSERT_TRUE(isDirectory(workDir)) << out() << err();
    // Ctrl-C reaches the whole group; then the script is signalled again and
    // again while it stops the daemon and the bus.
    ASSERT_EQ(::kill(-script_.pid(), SIGINT), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until && ::kill(script_.pid(), SIGTERM) == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    EXPECT_EQ(script_.waitExit(std::chrono::seconds(30)), 0) << out() << err();
    EXPECT_FALSE(isDirectory(workDir)) << workDir << "\n" << err();
    EXPECT_NE(out().find("stopped; removed " + workDir), std::string::npos) << out() << err();
}

TEST_F(RunDaemonTest, FailsWithTheDaemonsErrorWhenItDoesNotComeUp) {
    // The audit stand-in refuses to open: the daemon ends at start-up.
    ASSERT_TRUE(start({{"CORVANE_AUDIT_OPEN_ERRNO", "13"}}));
    EXPECT_EQ(script_.waitExit(std::chrono::seconds(60)), 1) << out() << err();
    EXPECT_EQ(out().find("is running"), std::string::npos) << out();
    EXPECT_NE(err().find("qiv-corvane: exited before it was ready"), std::string::npos) << err();
    EXPECT_NE(err().find("its error output:\n  init audit failed: Permission denied\n"), std::string::npos) << err();
}

// TLCP credentials it cannot load end the run before the daemon starts:
// options it does not understand or that name too few files with the usage
// (status 2), a file it cannot read at once, and a file that "ydr-init tlcp"
// refuses with that command's output; nothing of the run is left behind.
TEST_F(RunDaemonTest, TlcpCredentialsItCannotLoadEndTheRunBeforeTheDaemonStarts) {
    testsupport::TempDir files("run-daemon-tlcp");
    const std::string key = files.write("key.pem", "-----BEGIN ENCRYPTED PRIVATE KEY-----\n");
    const std::string cert = files.write("cert.pem", "-----BEGIN CERTIFICATE-----\n");
    const std::string empty = files.write("empty.pem", "");
    struct OptionCase {
        std::vector<std::string> options;
        int status;
        std::string error;
    };
    const OptionCase cases[] = {
        {{"--tlcp-sign-key=" + key}, 2, "run-daemon.sh: the TLCP credentials need all three of"},
        {{"--tlcp-sign-key=" + key, "--tlcp-sign-cert=" + cert, "--tlcp-ca-cert"},
         2,
         "run-daemon.sh: --tlcp-ca-cert needs a file\nusage: run-daemon.sh [--tlcp-sign-key=FILE"},
        {{"--tlcp-key=" + key}, 2, "run-daemon.sh: unknown option --tlcp-key="},
        {{"--tlcp-sign-key", key, "--tlcp-sign-cert", cert, "--tlcp-ca-cert", files.file("missing.pem")},
         1,
         "run-daemon.sh: --tlcp-ca-cert: " + files.file("missing.pem") + " is not a readable file\n"},
        {{"--tlcp-sign-key=" + key, "--tlcp-sign-cert=" + cert, "--tlcp-ca-cert=" + empty},
         1,
         "loading the TLCP client credentials with ydr-init tlcp failed:\n"},
    };
    for (const OptionCase &c : cases) {
        SCOPED_TRACE(c.options.back());
        ASSERT_TRUE(start({}, c.options));
        EXPECT_EQ(script_.waitExit(std::chrono::seconds(60)), c.status) << out() << err();
        EXPECT_NE(err().find(c.error), std::string::npos) << err();
        EXPECT_EQ(out().find("is running"), std::string::npos) << out();
    }
    // The last run got as far as "ydr-init tlcp", whose lines it shows.
    EXPECT_NE(err().find("  failed to import tlcp ret=0x1\n"), std::string::npos) << err();
    for (const auto &entry : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().filename().string().rfind("qiv-corvane-run.", 0), std::string::npos) << entry.path();
}

}  // namespace
