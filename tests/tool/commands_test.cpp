// ydr-init's command line and its "help", "self" and "tlcp" commands, run as
// the real program against the software token.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tool_runner.h"
#include "unusable_reference.h"

namespace tooltest {
namespace {

// Fixture with nothing added: the tests use ToolTest's tool(), show(), token_, config_ and work_
// as they stand.
class Commands : public ToolTest {};

TEST_F(Commands, HelpTouchesNoTokenEvenWithNonePresent) {
    // "help" with and without trailing words must give the same result, so words after "help" are
    // ignored.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"help"}, {"help", "extra", "words"}}) {
        const ToolRun run = tool(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kUsageLines);
        EXPECT_EQ(run.err, "");
    }
    // No token was inserted, so an empty state directory shows that "help" never opened the token
    // library's state.
    EXPECT_TRUE(std::filesystem::is_empty(token_.stateDir()));
}

TEST_F(Commands, ABadCommandLinePrintsTheUsageAndTouchesNoToken) {
    insertFactoryToken();
    // Snapshot of the token's state, compared at the end to prove that no rejected command line
    // changed anything.
    const std::string before = show();
    // 256 characters, one more than the length APinOf255CharactersIsPassedOn accepts, so this is
    // the first length refused as a usage error.
    const std::string tooLong(256, '5');
    // Each case is a usage error: an unknown or wrongly cased command, a command missing its PIN,
    // an empty command, or an over-long argument. Each must exit with 2, print nothing on stdout
    // and print the usage on stderr.
    const std::vector<std::vector<std::string>> cases = {
        {"bogus"}, {"Init", kFactoryAdminPin}, {"HELP"},          {"init"}, {"reset"}, {"preinit"}, {"tlcp"},
        {""},      {"init", tooLong},          {"tlcp", tooLong},
    };
    for (const auto &args : cases) {
        // Only the first 8 characters of the second argument are used, so the 256-character cases
        // stay readable in the trace.
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1].substr(0, 8) : ""));
        const ToolRun run = tool(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, kUsageLines);
    }
    EXPECT_EQ(show(), before);
}

TEST_F(Commands, APinOf255CharactersIsPassedOn) {
    insertFactoryToken();
    // 255 characters pass the command line check and the third word is ignored. The failure comes
    // later, from initializeSKFDevice, and exits with 1 rather than 2.
    const ToolRun run = tool({"init", std::string(255, '5'), "ignored"});
    EXPECT_EQ(run.out, "failed to initialize dev!\nskf close ret: 0x0\n");
    EXPECT_NE(run.err.find("failed to initialize initializeSKFDevice 1203\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 1);
}

TEST_F(Commands, SelfTestOnAnInitialisedToken) {
    ASSERT_NO_FATAL_FAILURE(initialisedToken());
    const ToolRun run = tool({"self"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // rfind(prefix, 0) == 0 checks that the output starts with the enumeration and init lines.
    EXPECT_EQ(run.out.rfind("skf enum devlist ES3000GM VCR 1 ret: 0x0\nskf init ret: 0x0\n", 0), 0u) << run.out;
    EXPECT_TRUE(run.out.ends_with("self test ret=0x0\n")) << run.out;

    // Random numbers that fail the poker test on both of its runs.
    ASSERT_EQ(token_.ctl({"random", "00", "--count", "2"}), 0);
    // The ctl call above queued two all-zero random blocks, one for each run of the poker test, so
    // this "self" fails with 0xe004.
    const ToolRun poker = tool({"self"});
    EXPECT_TRUE(poker.out.ends_with("self test ret=0xe004\n")) << poker.out;
    EXPECT_EQ(poker.err, "self test fail at the random poker test, ret=0xe004\n");
    EXPECT_EQ(poker.status, 1);
}

// A copy of ydr-init whose integrity reference is of no use: "self" ends at
// once with the integrity check's code, whatever is at the reference's path
// (a FIFO no one writes to included), and standard error says why.
TEST_F(Commands, SelfTestOfAProgramWithoutAUsableReferenceSaysWhy) {
    ASSERT_NO_FATAL_FAILURE(initialisedToken());
    for (const testsupport::UnusableReference &reference : testsupport::unusableReferences()) {
        SCOPED_TRACE(reference.what);
        testsupport::TempDir programDir("ydr-init-program");
        const std::string program = programDir.file("ydr-init");
        // The copy sits in its own directory, so the reference made next to it cannot collide with
        // the built program's reference.
        std::filesystem::copy_file(ydrInitPath(), program);
        const std::string canonical = std::filesystem::canonical(program).string();
        // The reference is placed at the canonical path plus ".sm3", and the expected error line
        // is built from that same canonical path.
        ASSERT_NO_FATAL_FAILURE(reference.make(canonical + ".sm3"));
        const ToolRun run = runProgram(program, {"self"}, work_.path(), {}, 60);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        // The SM4 line comes just before the 0xe009 line, so the earlier tests pass and the run
        // stops at the integrity check.
        EXPECT_TRUE(run.out.ends_with("success sm4 test!\nself test ret=0xe009\n")) << run.out;
        EXPECT_EQ(run.err, testsupport::integrityFailureLine(reference, canonical));
    }
}

TEST_F(Commands, SelfTestEndsWhenTheTokenCannotBeConnected) {
    insertFactoryToken();  // no containers yet
    const ToolRun run = tool({"self"});
    // The token has no containers yet, so skf init returns 0x1000 and no close line follows.
    EXPECT_EQ(run.out, "skf enum devlist ES3000GM VCR 1 ret: 0x0\nskf init ret: 0x1000\n");
    EXPECT_EQ(run.status, 1);
}

TEST_F(Commands, SelfRandomAndTlcpWithNoTokenGoToTheCommonExit) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"self"}, {"random"}, {"tlcp", kFactoryAdminPin}}) {
        SCOPED_TRACE(args[0]);
        const ToolRun run = tool(args);
        // With no token the device list is empty (return 0x1), and close returns 0x7. All three
        // commands print these same two lines.
        EXPECT_EQ(run.out, "skf enum devlist  ret: 0x1\nskf close ret: 0x7\n");
        EXPECT_EQ(run.status, 1);
    }
}

TEST_F(Commands, TlcpWithAWrongPinWritesNothing) {
    ASSERT_NO_FATAL_FAILURE(initialisedToken());
    const ToolRun run = tool({"tlcp", "00000000"});
    EXPECT_EQ(run.out,
              "skf enum devlist ES3000GM VCR 1 ret: 0x0\nskf init ret: 0x0\nfailed to import tlcp ret=0x2000\n");
    EXPECT_NE(run.err.find("failed to import_TLCP_files 1169\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 1);
    // show() must list no "tlcp_" file, so a refused PIN leaves nothing half written.
    EXPECT_EQ(show().find("tlcp_"), std::string::npos);
}

TEST_F(Commands, TlcpImportsTheConfiguredFiles) {
    ASSERT_NO_FATAL_FAILURE(initialisedToken());
    const ToolRun run = tool({"tlcp", kFactoryAdminPin});
    EXPECT_EQ(run.out, "skf enum devlist ES3000GM VCR 1 ret: 0x0\nskf init ret: 0x0\nsuccess to import tlcp ret=0x0\n");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string state = show();
    // Type n maps to kSkfTlcpFileNames[n - 1], e.g. type 1 to index 0. Each stored file must have
    // the byte size of its configured content.
    for (int type = 1; type <= 3; ++type) {
        const std::string line = std::string(kSkfTlcpFileNames[type - 1]) + ": " +
                                 std::to_string(config_.tlcpFileContents(type).size()) + " bytes";
        EXPECT_NE(state.find(line), std::string::npos) << line << "\n" << state;
    }
}

// Every file is read and checked before the first is written: a bad CA
// file, here a FIFO (refused at once instead of waiting for a writer),
// leaves the key and certificate on the token as they were.
TEST_F(Commands, TlcpWithABadCaFileLeavesTheTokenAsItWas) {
    ASSERT_NO_FATAL_FAILURE(initialisedToken());
    // A first successful import puts a key and a certificate on the token, so there is content
    // that a later write could change.
    ASSERT_EQ(tool({"tlcp", kFactoryAdminPin}).status, 0);
    const std::string before = show();
    work_.write("other.pem", "another key or certificate\n");
    for (int type : {1, 2})
        std::filesystem::copy_file(work_.file("other.pem"), config_.tlcpFilePath(type),
                                   std::filesystem::copy_options::overwrite_existing);
    // The CA file, type 3, is replaced by a FIFO. Types 1 and 2 were changed above and would
    // differ on the token if they were written.
    const std::string fifo = config_.tlcpFilePath(3);
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const ToolRun run = runYdrInit({"tlcp", kFactoryAdminPin}, work_.path(), {}, 120);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.out, "skf enum devlist ES3000GM VCR 1 ret: 0x0\nskf init ret: 0x0\nfailed to import tlcp ret=0x1\n");
    EXPECT_NE(run.err.find("ERR: " + fifo + " is not a regular file, not read\nfailed to " + fifo +
                           " importTLCPFiles 1147\n"),
              std::string::npos)
        << run.err;
    // The token equals the snapshot even though files 1 and 2 changed on disk, so nothing was
    // written before the FIFO was refused.
    EXPECT_EQ(show(), before);
}

// A replace that was cut off leaves a recovery copy; ydr-init's connection
// writes the previous content back and says so before anything else.
TEST_F(Commands, TheConnectionAnnouncesAReplaceThatWasCutOff) {
    ASSERT_NO_FATAL_FAILURE(initialisedToken());
    const std::string previous = "previous CA certificate\n";
    const std::string next = "next CA certificate\n";
    // A view of the string's own bytes, valid only while that string lives and is not changed.
    auto bytes = [](const std::string &text) { return reinterpret_cast<const uint8_t *>(text.data()); };
    {
        // The in-process calls' standard error is captured until the block ends.
        testsupport::StderrCapture err;
        ASSERT_EQ(skfConnectDev(nullptr), 0);
        ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, kFactoryAdminPin, nullptr), 0);
        ASSERT_EQ(importCertificate(1, 1, bytes(previous), static_cast<ULONG>(previous.size())), 0);
        // Neither the new content nor the previous one can be written.
        ASSERT_EQ(token_.ctl({"fault", "SKF_WriteFile", "0x0A000001", "--skip", "1", "--count", "2"}), 0);
        // Returns 1 because the fault blocks both the new write and the write-back, leaving the
        // replace cut off.
        ASSERT_EQ(importCertificate(1, 1, bytes(next), static_cast<ULONG>(next.size())), 1);
        ASSERT_EQ(skfDisconnectDev(), 0);
    }
    // After the cut-off replace, show() lists no caCertificate.crt.
    EXPECT_EQ(show().find("caCertificate.crt: "), std::string::npos);

    const ToolRun run = tool({"self"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The recovery notice must come before "skf init", which shows the recovery runs while
    // connecting.
    EXPECT_EQ(run.out.rfind("skf enum devlist ES3000GM VCR 1 ret: 0x0\nrecovered token file caCertificate.crt: "
                            "previous content written back (a replace was cut off)\nskf init ret: 0x0\n",
                            0),
              0u)
        << run.out;
    const std::string after = show();
    EXPECT_NE(after.find("caCertificate.crt: " + std::to_string(previous.size()) + " bytes"), std::string::npos)
        << after;
    // No ".rcv" name is left, so the recovery copy is removed once the previous content is written
    // back.
    EXPECT_EQ(after.find(".rcv"), std::string::npos) << after;
}

}  // namespace
}  // namespace tooltest
