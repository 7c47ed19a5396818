// The control command, run as its own process.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "gmssl_peer.h"
#include "process_util.h"
#include "temp_dir.h"
#include "token_test_util.h"

using namespace tokentest;

// Walks a token through its whole life with the control command. "list" prints the name, a tab and
// "removed" or "inserted". Creating or inserting twice must fail, and so must removing, inserting
// or deleting a token that is not there.
TEST(SoftTokenCtl, CreateInsertRemoveDeleteAndList) {
    testsupport::SoftTokenEnv env;
    std::string out;
    ASSERT_EQ(env.ctl({"create"}), 0);
    EXPECT_EQ(env.ctl({"list"}, &out), 0);
    EXPECT_EQ(out, std::string(kDevice) + "\tremoved\n");
    EXPECT_NE(env.ctl({"create"}), 0) << "exists already";
    EXPECT_EQ(env.ctl({"insert", kDevice}), 0);
    EXPECT_NE(env.ctl({"insert", kDevice}), 0) << "inserted already";
    EXPECT_EQ(env.ctl({"list"}, &out), 0);
    EXPECT_EQ(out, std::string(kDevice) + "\tinserted\n");
    DEVHANDLE dev = nullptr;
    // The connection is made before the removal. Once the token is removed, calls on this
    // connection answer SAR_DEVICE_REMOVED, yet disconnecting it still succeeds.
    ASSERT_EQ(SKF_ConnectDev(S(kDevice), &dev), SAR_OK);
    EXPECT_EQ(env.ctl({"remove", kDevice}), 0);
    EXPECT_NE(env.ctl({"remove", kDevice}), 0);
    DEVINFO info{};
    EXPECT_EQ(SKF_GetDevInfo(dev, &info), SAR_DEVICE_REMOVED);
    EXPECT_EQ(SKF_DisConnectDev(dev), SAR_OK);
    EXPECT_EQ(env.ctl({"delete", kDevice}), 0);
    EXPECT_EQ(env.ctl({"list"}, &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_NE(env.ctl({"insert", kDevice}), 0);
    EXPECT_NE(env.ctl({"delete", kDevice}), 0);
}

TEST(SoftTokenCtl, CreateOptionsSetPinsAndRetryLimit) {
    testsupport::SoftTokenEnv env;
    ASSERT_EQ(env.ctl({"create", "custom", "--admin-pin", "11223344", "--user-pin", "55667788", "--max-retries", "3"}),
              0);
    ASSERT_EQ(env.ctl({"insert", "custom"}), 0);
    Session s("custom");
    ULONG retries = 0, max = 0, remaining = 0;
    BOOL isDefault = FALSE;
    // The PINs given at creation open the token. The user PIN still counts as the default one, and
    // its retry limit is the 3 that was asked for.
    EXPECT_EQ(SKF_VerifyPIN(s.app, ADMIN_TYPE, S("11223344"), &retries), SAR_OK);
    EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, S("55667788"), &retries), SAR_OK);
    ASSERT_EQ(SKF_GetPINInfo(s.app, USER_TYPE, &max, &remaining, &isDefault), SAR_OK);
    EXPECT_EQ(max, 3u);
    EXPECT_EQ(isDefault, TRUE);

    // Each of these command lines must fail: a three-digit admin PIN, a retry limit of zero or one
    // that is not a number, an unknown option, a 65-character name, an unknown command, and an
    // empty command line.
    for (const std::vector<std::string> &bad : std::vector<std::vector<std::string>>{
             {"create", "x", "--admin-pin", "123"},
             {"create", "x", "--max-retries", "0"},
             {"create", "x", "--max-retries", "many"},
             {"create", "x", "--bogus"},
             {"create", std::string(65, 'n')},
             {"frobnicate"},
             {},
         })
        EXPECT_NE(env.ctl(bad), 0) << (bad.empty() ? "(nothing)" : bad[0]);
}

// Asked for, the usage goes to standard output and the command succeeds; a
// command line it does not understand gets the usage on standard error and
// exit status 2. Neither touches the state directory.
TEST(SoftTokenCtl, HelpAnswersOnStandardOutputAndABadCommandLineFails) {
    testsupport::SoftTokenEnv env;
    testsupport::TempDir dir("ctl-usage");
    // A case holds the arguments, the exit status expected, and whether the usage line must open
    // standard output rather than appear on standard error.
    struct UsageCase {
        std::vector<std::string> args;
        int status;
        bool usageOnStandardOutput;
    };
    // "--help" after "--state-dir DIR" still succeeds and must not create DIR. "--helpful" must
    // not pass as "--help". A "--state-dir" with no value and a command line with no command are
    // both usage errors.
    const UsageCase cases[] = {
        {{"--help"}, 0, true},
        {{"-h"}, 0, true},
        {{"--state-dir", dir.file("elsewhere"), "--help"}, 0, true},
        {{"--helpful"}, 2, false},
        {{"--bogus"}, 2, false},
        {{"--state-dir"}, 2, false},
        {{}, 2, false},
    };
    const std::string usage = "usage: es3000gm-ctl [--state-dir DIR] COMMAND [ARGS]\n";
    for (const UsageCase &c : cases) {
        // The command runs under /bin/sh with exec, so the exit status seen is the control
        // command's own. Every word is quoted for the shell.
        std::string line = "exec " + testsupport::shellQuoted(testsupport::ctlPath());
        for (const std::string &arg : c.args)
            line += " " + testsupport::shellQuoted(arg);
        // The trace is set before the redirection is added, so a failure shows only the command
        // line itself.
        SCOPED_TRACE(line);
        // Standard error goes to a file, so it can be checked apart from the captured standard
        // output.
        line += " 2>" + testsupport::shellQuoted(dir.file("err"));
        std::string out;
        EXPECT_EQ(tokentest::runProcess("/bin/sh", {"-c", line}, &out), c.status);
        const std::string err = testsupport::TempDir::read(dir.file("err"));
        // rfind with a start position of 0 is a starts-with test: it gives 0 when the output
        // begins with the usage line, and npos otherwise.
        EXPECT_EQ(out.rfind(usage, 0), c.usageOnStandardOutput ? 0u : std::string::npos) << out;
        EXPECT_EQ(err.find(usage) != std::string::npos, !c.usageOnStandardOutput) << err;
    }
    // After all the cases the state directory is still empty, and the directory named by
    // "--state-dir" was never made.
    EXPECT_TRUE(std::filesystem::is_empty(env.stateDir()));
    EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere")));
}

// The user PIN verifies once and the admin PIN fails once, so "show" must report 9 of 10 tries
// left for the admin PIN and 10 of 10 for the user PIN. A container holding only a signing key is
// listed as "signing key yes, encryption key no".
TEST(SoftTokenCtl, ShowSummarisesWithoutSecrets) {
    testsupport::SoftTokenEnv env;
    ASSERT_EQ(env.ctl({"create", kDevice, "--user-pin", "Zq9Zq9Zq"}), 0);
    ASSERT_EQ(env.ctl({"insert", kDevice}), 0);
    {
        Session s;
        ULONG retries = 0;
        ASSERT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, S("Zq9Zq9Zq"), &retries), SAR_OK);
        ASSERT_EQ(SKF_VerifyPIN(s.app, ADMIN_TYPE, S("99999999"), &retries), SAR_PIN_INCORRECT);
        HCONTAINER c = nullptr;
        ECCPUBLICKEYBLOB pub{};
        ASSERT_EQ(SKF_CreateContainer(s.app, S("qiv"), &c), SAR_OK);
        ASSERT_EQ(SKF_GenECCKeyPair(c, SGD_SM2_1, &pub), SAR_OK);
        ASSERT_EQ(SKF_CreateFile(s.app, S("tlcp_ca_cert.pem"), 10, 0xFF, 0xFF), SAR_OK);
    }
    std::string out;
    ASSERT_EQ(env.ctl({"show", kDevice}, &out), 0);
    EXPECT_NE(out.find("admin PIN: 9 of 10 tries left"), std::string::npos) << out;
    EXPECT_NE(out.find("user PIN: 10 of 10"), std::string::npos) << out;
    EXPECT_NE(out.find("tlcp_ca_cert.pem: 10 bytes"), std::string::npos) << out;
    EXPECT_NE(out.find("qiv: signing key yes, encryption key no"), std::string::npos) << out;
    // Neither the user PIN chosen at creation nor the default admin PIN may appear anywhere in the
    // output.
    EXPECT_EQ(out.find("Zq9Zq9Zq"), std::string::npos);
    EXPECT_EQ(out.find(kAdminPin), std::string::npos);
    EXPECT_NE(env.ctl({"show", "nothing"}), 0);
}

TEST(SoftTokenCtl, FaultRandomAndSm1Settings) {
    testsupport::SoftTokenEnv env;
    env.createAndInsert();
    Session s;
    // With "--count 2" the next two calls fail with the fault's code and the third works normally.
    ASSERT_EQ(env.ctl({"fault", "SKF_GetDevInfo", "0x0A000001", "--count", "2"}), 0);
    DEVINFO info{};
    EXPECT_EQ(SKF_GetDevInfo(s.dev, &info), SAR_FAIL);
    EXPECT_EQ(SKF_GetDevInfo(s.dev, &info), SAR_FAIL);
    EXPECT_EQ(SKF_GetDevInfo(s.dev, &info), SAR_OK);

    // "--skip 1" lets one call through first, fails the one after it, and then leaves calls alone.
    ASSERT_EQ(env.ctl({"fault", "SKF_GetDevInfo", "0x0A000001", "--skip", "1"}), 0);
    EXPECT_EQ(SKF_GetDevInfo(s.dev, &info), SAR_OK);
    EXPECT_EQ(SKF_GetDevInfo(s.dev, &info), SAR_FAIL);
    EXPECT_EQ(SKF_GetDevInfo(s.dev, &info), SAR_OK);
    // Clearing also drops faults still waiting behind skipped calls.
    ASSERT_EQ(env.ctl({"fault", "SKF_GetDevInfo", "0x0A000001", "--skip", "0x1", "--count", "3"}), 0);
    // This call is the one skipped, so it succeeds either way. Only the call after "clear" shows
    // that the three faults waiting behind it are gone.
    EXPECT_EQ(SKF_GetDevInfo(s.dev, &info), SAR_OK);
    ASSERT_EQ(env.ctl({"fault", "clear"}), 0);
    EXPECT_EQ(SKF_GetDevInfo(s.dev, &info), SAR_OK);

    // Faults on two calls, one with "--zero-length" and one with its code written in decimal, are
    // accepted. Both go at "clear", so the random call that follows succeeds.
    ASSERT_EQ(env.ctl({"fault", "SKF_ExportCertificate", "1", "--zero-length"}), 0);
    ASSERT_EQ(env.ctl({"fault", "SKF_GenRandom", "167772178", "--count", "5"}), 0);
    ASSERT_EQ(env.ctl({"fault", "clear"}), 0);
    BYTE buf[8];
    EXPECT_EQ(SKF_GenRandom(s.dev, buf, 8), SAR_OK);

    // The pattern is repeated and cut at the requested length: 5 bytes from "0102" give 01 02 01
    // 02 01.
    ASSERT_EQ(env.ctl({"random", "0102"}), 0);
    ASSERT_EQ(SKF_GenRandom(s.dev, buf, 5), SAR_OK);
    EXPECT_EQ(std::vector<BYTE>(buf, buf + 5), (std::vector<BYTE>{1, 2, 1, 2, 1}));

    // Each of these must be refused: an unknown call, a code that is not a number, a count of 0, a
    // skip that is negative, not a number or missing its value, random hex with a non-hex digit or
    // an odd number of digits, and an unknown SM1 mode.
    for (const std::vector<std::string> &bad : std::vector<std::vector<std::string>>{
             {"fault", "SKF_NoSuchCall", "1"},
             {"fault", "SKF_GenRandom", "notanumber"},
             {"fault", "SKF_GenRandom", "1", "--count", "0"},
             {"fault", "SKF_GenRandom", "1", "--skip", "-1"},
             {"fault", "SKF_GenRandom", "1", "--skip", "many"},
             {"fault", "SKF_GenRandom", "1", "--skip"},
             {"random", "xyz"},
             {"random", "012"},
             {"sm1", "des"},
         })
        EXPECT_NE(env.ctl(bad), 0) << bad[0] << " " << bad[1];

    // The two SM1 settings give different ciphertexts for the same key and block. The setting
    // changes between two EncryptInit calls on one key handle, and it takes effect at the next
    // EncryptInit without a new key handle.
    ASSERT_EQ(env.ctl({"sm1", "sm4"}), 0);
    BYTE key[16];
    std::memcpy(key, "1234567812345678", 16);
    auto block = bytesOf("51ed5e224e0ae8df0d8a6ad099a0f64d");
    HANDLE h = nullptr;
    ASSERT_EQ(SKF_SetSymmKey(s.dev, key, SGD_SM1_ECB, &h), SAR_OK);
    // A zeroed parameter block means no IV and no padding, which ECB needs for a single whole
    // block.
    BLOCKCIPHERPARAM param{};
    ASSERT_EQ(SKF_EncryptInit(h, param), SAR_OK);
    BYTE out[16];
    ULONG len = 16;
    ASSERT_EQ(SKF_EncryptUpdate(h, block.data(), 16, out, &len), SAR_OK);
    EXPECT_EQ(std::vector<BYTE>(out, out + 16), bytesOf("bb605a5e2f2589663363293dd54aa262"));
    ASSERT_EQ(env.ctl({"sm1", "recorded"}), 0);
    ASSERT_EQ(SKF_EncryptInit(h, param), SAR_OK);
    len = 16;
    ASSERT_EQ(SKF_EncryptUpdate(h, block.data(), 16, out, &len), SAR_OK);
    EXPECT_EQ(std::vector<BYTE>(out, out + 16), bytesOf("78d70f3572dc8a87d8df56dbf5073f6e"));
}

TEST(SoftTokenCtl, StateDirectoryFromEnvironmentOrOption) {
    testsupport::SoftTokenEnv env;
    // Run directly, the control command has no "--state-dir" and so uses the directory the
    // environment names, which is now `other`'s. The name "by env" contains a space. `env.ctl`
    // looks at env's own directory and finds nothing there.
    testsupport::SoftTokenEnv other;  // now the environment's directory
    std::string out;
    ASSERT_EQ(tokentest::runProcess(testsupport::ctlPath(), {"create", "by env"}), 0);
    ASSERT_EQ(tokentest::runProcess(testsupport::ctlPath(), {"list"}, &out), 0);
    EXPECT_EQ(out, "by env\tremoved\n");
    ASSERT_EQ(env.ctl({"list"}, &out), 0);
    EXPECT_EQ(out, "") << "--state-dir wins";
}

TEST(SoftTokenCtl, ShowEscapesControlCharactersInNames) {
    testsupport::SoftTokenEnv env;
    env.createAndInsert();
    {
        Session s;
        ASSERT_TRUE(s.ok());
        // The file name holds a newline, an escape sequence and a backslash.
        ASSERT_EQ(SKF_CreateFile(s.app, S("a\nb\x1b[2J\\"), 1, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), SAR_OK);
    }
    std::string out;
    ASSERT_EQ(env.ctl({"show", kDevice}, &out), 0);
    // "show" writes control bytes as \xHH and doubles the backslash, so no raw escape byte reaches
    // a terminal.
    EXPECT_NE(out.find("  a\\x0ab\\x1b[2J\\\\: 1 bytes"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

// A state directory of another user is refused whatever its mode, with a
// message naming it, the fault and the remedy: by root, and by a process of
// another user whom a capability lets open it all the same.
TEST(SoftTokenCtl, RefusesAnotherUsersStateDirectory) {
    // The test is skipped unless it runs as root.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the directory away and to run as another user";
    // A case names the owner and mode to give the directory, the shell prefix that runs the
    // command as another user (empty for root), and the uid that the message must name as the
    // caller.
    const struct {
        const char *what;
        uid_t owner;
        mode_t mode;
        // The command line before the control command's; the caller's uid.
        std::string runAs;
        uid_t caller;
    } cases[] = {
        {"root, a private directory of nobody", 65534, 0700, "", 0},
        {"root, a directory of nobody open to others", 65534, 0757, "", 0},
        {"nobody with CAP_DAC_OVERRIDE, a private directory of root", 0, 0700,
         "setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=+dac_override --ambient-caps=+dac_override ",
         65534},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh environment with an inserted token, so that "nothing listed"
        // really means that the listing was refused.
        testsupport::SoftTokenEnv env;
        env.createAndInsert();
        ASSERT_EQ(chown(env.stateDir().c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(env.stateDir().c_str(), c.mode), 0);
        std::string out;
        // Exit status 1 is expected, and standard error is merged into the captured output.
        EXPECT_EQ(runProcess("/bin/sh",
                             {"-c", c.runAs + testsupport::ctlPath() + " --state-dir " + env.stateDir() + " list 2>&1"},
                             &out),
                  1);
        // For example, mode 0757 and owner 65534 give " (mode 0757, owner uid 65534) belongs to
        // another user". The %04o format keeps the leading zero.
        char described[64];
        std::snprintf(described, sizeof described, " (mode %04o, owner uid %u) belongs to another user",
                      static_cast<unsigned>(c.mode), static_cast<unsigned>(c.owner));
        EXPECT_NE(out.find("the state directory " + env.stateDir() + described), std::string::npos) << out;
        EXPECT_NE(out.find("(uid " + std::to_string(c.caller) + ")"), std::string::npos) << out;
        // The message must show a chown command that hands the directory to the caller.
        EXPECT_NE(out.find("chown " + std::to_string(c.caller) + " " + env.stateDir()), std::string::npos) << out;
        EXPECT_EQ(out.find("\tinserted"), std::string::npos) << "nothing listed";
        struct stat st {};
        ASSERT_EQ(stat(env.stateDir().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode) << "another user's directory is left as it is";
        // Ownership goes back to root before the environment of this iteration goes out of scope.
        ASSERT_EQ(chown(env.stateDir().c_str(), 0, 0), 0);
    }
}
