// ydr-init's provisioning commands and the full exercise on the tokens they
// leave, run as the real program against the software token.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace tooltest {
namespace {

// The titles of a complete exercise, in order.
constexpr const char *kExerciseTitles[] = {
    "gen sign key pair success\n",  "import sm2 enc key pair\n",         "import sm2 enc key pair\n",
    "sign verify success\n",        "import super sessionKey success\n", "import user sessionKey success\n",
    "verify super pin\n",           "import root certificate\n",         "export root certificate\n",
    "import encrypt certificate\n", "import sign certificate\n",         "export sign certificate\n",
};

void expectTitlesInOrder(const std::string &out) {
    std::size_t at = 0;
    for (const char *title : kExerciseTitles) {
        const std::size_t found = out.find(title, at);
        ASSERT_NE(found, std::string::npos) << "missing " << title << " in\n" << out;
        at = found + 1;
    }
}

class Provisioning : public ToolTest {};

TEST_F(Provisioning, InitOnAFactoryTokenThenTheExerciseCompletes) {
    ASSERT_NO_FATAL_FAILURE(initialisedToken());
    const std::string state = show();
    for (const char *file : {"YDRINIT:", "quarnstel_ydr_sm2.crt:", "quarnstel_ydr_sm2_ca.crt:",
                             "quarnstel_root_sm2_ca.crt:", "superPIN:", "userPIN:"})
        EXPECT_NE(state.find(file), std::string::npos) << file << "\n" << state;

    writeExerciseCertificates();
    const ToolRun run = tool({});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.rfind(kSeparator, 0), 0u);
    EXPECT_NE(run.out.find("skf enum devlist ES3000GM VCR 1 ret: 0x0\nskf init ret: 0x0\n"), std::string::npos);
    expectTitlesInOrder(run.out);
    EXPECT_TRUE(run.out.ends_with(std::string("success YDR key init\n") + kSeparator + "skf close ret: 0x0\n"))
        << run.out;

    // Both containers hold the exercise encryption key; the user container
    // the two certificates; the CA certificate file the root certificate.
    const std::string after = show();
    auto sizeOf = [&](const char *name) { return std::to_string(testsupport::TempDir::read(work_.file(name)).size()); };
    EXPECT_NE(after.find("qiv: signing key yes, encryption key yes, signing certificate " + sizeOf("sign_test.crt") +
                         " bytes, encryption certificate " + sizeOf("enc_test.crt") + " bytes\n"),
              std::string::npos)
        << after;
    EXPECT_NE(after.find("root: signing key yes, encryption key yes"), std::string::npos) << after;
    EXPECT_NE(after.find("caCertificate.crt: " + sizeOf("qiv_sm2.crt") + " bytes"), std::string::npos) << after;

    // The PINs are back at their initial values: a second run completes too.
    const ToolRun again = tool({});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("success YDR key init\n"), std::string::npos);
}

TEST_F(Provisioning, ResetThenPreinitLeavesNoMarker) {
    ASSERT_NO_FATAL_FAILURE(initialisedToken());
    const ToolRun reset = tool({"reset", kFactoryAdminPin});
    EXPECT_EQ(reset.status, 0) << reset.err;
    EXPECT_EQ(reset.out, "dev reset success!\nskf close ret: 0x0\n");
    EXPECT_EQ(show().find("YDRINIT"), std::string::npos);

    const ToolRun preinit = tool({"preinit", kFactoryAdminPin});
    EXPECT_EQ(preinit.status, 0) << preinit.err;
    EXPECT_EQ(preinit.out, "dev initialize success!\nskf close ret: 0x0\n");
    EXPECT_EQ(show().find("YDRINIT"), std::string::npos);

    writeExerciseCertificates();
    const ToolRun run = tool({});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    expectTitlesInOrder(run.out);
    EXPECT_TRUE(run.out.ends_with(std::string("YDR key init failed!\n") + kSeparator + "skf close ret: 0x0\n"))
        << run.out;
}

TEST_F(Provisioning, InitOnAnInitialisedTokenFailsAtTheMarker) {
    ASSERT_NO_FATAL_FAILURE(initialisedToken());
    const ToolRun run = tool({"init", kFactoryAdminPin});
    EXPECT_EQ(run.out, "failed to initialize dev!\nskf close ret: 0x0\n");
    EXPECT_NE(run.err.find("failed to initialize initializeSKFDevice 1222\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 1);
}

TEST_F(Provisioning, InitWithNoTokenReportsTheEnumeration) {
    const ToolRun run = tool({"init", kFactoryAdminPin});
    EXPECT_EQ(run.err, "failed to initialize main 686\n");
    EXPECT_EQ(run.out, "skf close ret: 0x7\n");
    EXPECT_EQ(run.status, 1);
}

TEST_F(Provisioning, ThePinSettingsChooseTheInstalledPins) {
    insertFactoryToken();
    const std::map<std::string, std::string> pins = {{"YDR_INIT_INITIAL_ADMIN_PIN", "11223344"},
                                                     {"YDR_INIT_INITIAL_USER_PIN", "55667788"}};
    const ToolRun init = tool({"init", kFactoryAdminPin}, pins);
    ASSERT_EQ(init.status, 0) << init.out << init.err;
    EXPECT_EQ(init.err.find("11223344"), std::string::npos);
    EXPECT_EQ(init.out.find("11223344"), std::string::npos);

    // The exercise with the default PINs is refused at the administrator
    // PIN and goes to the common exit.
    writeExerciseCertificates();
    const ToolRun withDefaults = tool({});
    EXPECT_TRUE(withDefaults.out.ends_with(std::string(kSeparator) +
                                               "failed to verify 0 pin, ret:0x2000\nverify pin!\nskf close ret: 0x0\n"))
        << withDefaults.out;
    EXPECT_EQ(withDefaults.status, 1);

    const ToolRun withSettings = tool({}, pins);
    EXPECT_EQ(withSettings.status, 0) << withSettings.out << withSettings.err;
    EXPECT_NE(withSettings.out.find("success YDR key init\n"), std::string::npos);
    // A new administrator PIN from the settings replaces it on reset.
    const ToolRun reset = tool({"reset", "11223344"});
    EXPECT_EQ(reset.out, "dev reset success!\nskf close ret: 0x0\n");
}

// The provisioning example of README.md, run line by line as it stands
// (only the build, state and configuration paths adapted), then the
// exercise in the same shell: it logs in with the PINs the example set.
TEST_F(Provisioning, TheReadmeExampleWorksAsWritten) {
    std::ifstream readme(README_PATH);
    ASSERT_TRUE(readme) << README_PATH;
    std::vector<std::string> commands;
    bool inSection = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("An administrator provisions a new software token", 0) == 0)
            inSection = true;
        else if (inSection && line.rfind("    ", 0) == 0)
            commands.push_back(line.substr(4));
        else if (inSection && !commands.empty())
            break;
    }
    ASSERT_FALSE(commands.empty()) << "no example found in " << README_PATH;

    const std::map<std::string, std::string> adapted = {
        {"build/src/tool/ydr-init", ydrInitPath()},
        {"build/softtoken/es3000gm-ctl", testsupport::ctlPath()},
        {"/var/lib/es3000gm", token_.stateDir()},
        {"/etc/qiv-corvane-test/third_party", work_.file("config")},
    };
    std::string script = "set -e\n";
    for (std::string command : commands) {
        // The daemon's lines are not part of provisioning.
        if (command.find("build/src/service/qiv-corvane") != std::string::npos)
            break;
        for (const auto &[from, to] : adapted)
            for (std::size_t at = command.find(from); at != std::string::npos; at = command.find(from, at + to.size()))
                command.replace(at, from.size(), to);
        script += command + "\n";
    }
    script += "'" + ydrInitPath() + "'\n";

    for (const char *name : {"ydr.crt", "ydr-ca.crt", "root-ca.crt"})
        work_.write(name, std::string("CA certificate ") + name + "\n");
    writeExerciseCertificates();
    work_.write("example.sh", script);
    const std::string output = work_.file("example.out");
    const int status = std::system(("cd '" + work_.path() +
                                    "' && env -u YDR_INIT_INITIAL_ADMIN_PIN -u "
                                    "YDR_INIT_INITIAL_USER_PIN bash example.sh >example.out 2>&1")
                                       .c_str());
    const std::string printed = testsupport::TempDir::read(output);
    EXPECT_EQ(status, 0) << script << printed;
    EXPECT_NE(printed.find("dev initialize success!\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("self test ret=0x0\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("success YDR key init\n"), std::string::npos) << printed;
}

// Every CA file init is going to write is read and checked first: a bad
// last one leaves the token as it was, and init goes through once the
// file is good.
TEST_F(Provisioning, InitWithABadLastCaFileLeavesTheTokenAsItWas) {
    insertFactoryToken();
    const std::string before = show();
    const std::string last = config_.caFilePath(2);
    const std::string lastText = config_.caFileContents(2);
    { std::ofstream truncate(last, std::ios::trunc); }
    const ToolRun failed = tool({"init", kFactoryAdminPin});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "failed to initialize dev!\nskf close ret: 0x0\n");
    EXPECT_NE(failed.err.find("failed to initialize " + last + " importYDRCertificate 1123\n"), std::string::npos)
        << failed.err;
    EXPECT_EQ(show(), before);

    std::ofstream(last) << lastText;
    const ToolRun init = tool({"init", kFactoryAdminPin});
    EXPECT_EQ(init.out, "dev initialize success!\nskf close ret: 0x0\n") << init.err;
}

// What README.md says of a failed init: the marker stays, a second init
// fails at it, reset with the old PIN and init with the new one recover.
TEST_F(Provisioning, AFailedInitIsRecoveredByResetThenInit) {
    insertFactoryToken();
    const std::map<std::string, std::string> pins = {{"YDR_INIT_INITIAL_ADMIN_PIN", "24682468"},
                                                     {"YDR_INIT_INITIAL_USER_PIN", "13571357"}};
    // The token refuses to make the containers, a step after the marker.
    ASSERT_EQ(token_.ctl({"fault", "SKF_CreateContainer", "0x0A000001", "--count", "1"}), 0);
    const ToolRun failed = tool({"init", kFactoryAdminPin}, pins);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "failed to initialize dev!\nskf close ret: 0x0\n");
    EXPECT_NE(show().find("YDRINIT:"), std::string::npos);

    const ToolRun again = tool({"init", kFactoryAdminPin}, pins);
    EXPECT_NE(again.err.find("failed to initialize initializeSKFDevice 1222\n"), std::string::npos) << again.err;

    const ToolRun reset = tool({"reset", kFactoryAdminPin}, pins);
    EXPECT_EQ(reset.out, "dev reset success!\nskf close ret: 0x0\n") << reset.err;
    const ToolRun init = tool({"init", "24682468"}, pins);
    EXPECT_EQ(init.out, "dev initialize success!\nskf close ret: 0x0\n") << init.err;
    EXPECT_EQ(init.status, 0);
}

// A token whose user PIN was lost behind the module's back (locked by
// wrong PINs, or changed so that the stored copy no longer verifies): reset
// with the administrator PIN sets the user PIN anew, spends no try on the
// stored copy, and leaves a token the self-test passes on.
TEST_F(Provisioning, ResetBringsBackAUserPinLostBehindTheModulesBack) {
    const struct {
        const char *what;
        bool lock;
    } cases[] = {{"locked", true}, {"stored copy refused", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(initialisedToken());
        {
            // The token library itself, as another program would use it.
            std::string device = kDefaultDevice;
            std::string application = "ENTERSAFE-ESPK";
            DEVHANDLE dev = nullptr;
            HAPPLICATION app = nullptr;
            ASSERT_EQ(SKF_ConnectDev(device.data(), &dev), SAR_OK);
            ASSERT_EQ(SKF_OpenApplication(dev, application.data(), &app), SAR_OK);
            ULONG retries = 0;
            std::string wrong = "99999999";
            std::string stored = "86868686";
            std::string other = "75317531";
            if (c.lock) {
                for (int i = 0; i < 10; ++i)
                    (void)SKF_VerifyPIN(app, USER_TYPE, wrong.data(), &retries);
            } else {
                ASSERT_EQ(SKF_ChangePIN(app, USER_TYPE, stored.data(), other.data(), &retries), SAR_OK);
            }
            ASSERT_EQ(SKF_DisConnectDev(dev), SAR_OK);
        }
        const ToolRun self = tool({"self"});
        EXPECT_EQ(self.status, 1);
        EXPECT_NE(self.out.find("failed to verify pin\n"), std::string::npos) << self.out;
        EXPECT_NE(show().find(c.lock ? "user PIN: 0 of 10 tries left" : "user PIN: 9 of 10 tries left"),
                  std::string::npos)
            << show();

        const ToolRun reset = tool({"reset", kFactoryAdminPin});
        EXPECT_EQ(reset.status, 0) << reset.err;
        EXPECT_EQ(reset.out, "dev reset success!\nskf close ret: 0x0\n") << reset.err;
        EXPECT_NE(show().find("user PIN: 10 of 10 tries left"), std::string::npos) << show();
        const ToolRun again = tool({"self"});
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        ASSERT_EQ(token_.ctl({"remove", kDefaultDevice}), 0);
        ASSERT_EQ(token_.ctl({"delete", kDefaultDevice}), 0);
    }
}

}  // namespace
}  // namespace tooltest
