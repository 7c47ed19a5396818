// The full exercise's failure paths, its exercise key setting and its
// printing, run as the real program against the software token.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "crypto/hex.h"
#include "crypto/sm2.h"
#include "tool_runner.h"

namespace tooltest {
namespace {

std::string eachByte(const uint8_t *bytes, std::size_t count, const char *format) {
    std::string text;
    char item[8];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(item, sizeof item, format, bytes[i]);
        text += item;
    }
    return text;
}

class Exercise : public ToolTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(initialisedToken());
        writeExerciseCertificates();
    }
};

// Every file of the token's state directory and its bytes.
std::map<std::string, std::string> tokenFiles(const std::string &stateDir) {
    std::map<std::string, std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(stateDir)) {
        if (entry.is_regular_file())
            files[entry.path().string()] = testsupport::TempDir::read(entry.path().string());
    }
    return files;
}

// The three certificate files are read before the token is touched: one
// the exercise cannot use ends it at once, with its step's failure line and
// the token byte for byte as it was (no key replaced, no PIN changed, not
// even a PIN try counted).
TEST_F(Exercise, ACertificateFileItCannotUseEndsItBeforeTheTokenChanges) {
    struct CertificateFile {
        const char *name;
        const char *failureLine;
    };
    const CertificateFile files[] = {
        {"qiv_sm2.crt", "failed to import root certificate\n"},
        {"sign_test.crt", "failed to read 2 certificate\n"},
        {"enc_test.crt", "failed to read 3 certificate\n"},
    };
    struct BadFile {
        const char *what;
        void (*make)(const std::string &path);
    };
    const BadFile kinds[] = {
        {"missing", [](const std::string &) {}},
        {"empty", [](const std::string &path) { std::ofstream{path}; }},
        {"a FIFO", [](const std::string &path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a folder", [](const std::string &path) { std::filesystem::create_directory(path); }},
        {"a symbolic link", [](const std::string &path) { std::filesystem::create_symlink(path + ".kept", path); }},
    };
    const auto before = tokenFiles(token_.stateDir());
    for (const CertificateFile &file : files) {
        const std::string path = work_.file(file.name);
        std::filesystem::rename(path, path + ".kept");
        for (const BadFile &kind : kinds) {
            SCOPED_TRACE(std::string(file.name) + " " + kind.what);
            kind.make(path);
            const ToolRun run = runYdrInit({}, work_.path(), {}, 60);
            std::filesystem::remove(path);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, file.failureLine);
            EXPECT_NE(run.err.find(std::string("ERR: the exercise needs ./") + file.name), std::string::npos)
                << run.err;
            EXPECT_EQ(tokenFiles(token_.stateDir()), before);
        }
        std::filesystem::rename(path + ".kept", path);
    }
    // With all three in place it runs to its end.
    const ToolRun run = tool({});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(run.out.ends_with("success YDR key init\n------------------------\nskf close ret: 0x0\n")) << run.out;
}

// A failing step prints its own line and ends the run at the common exit,
// without the title of its success.
struct StepFault {
    const char *function;  // its first call fails
    const char *tail;      // what the run ends with
    const char *absent;    // what the run does not print
};

constexpr StepFault kStepFaults[] = {
    {"SKF_GetDevInfo", "------------------------\nfailed to get dev info\nskf close ret: 0x0\n", "skf dev state"},
    {"SKF_ECCSignData", "failed to sm2 sign\nskf close ret: 0x0\n", "sign verify success\n"},
    {"SKF_ImportSessionKey", "failed to import sessionKey\nfailed to import super sessionKey\nskf close ret: 0x0\n",
     "import super sessionKey success\n"},
    // The user-PIN change fails; the administrator-PIN change is still made.
    {"SKF_ChangePIN", "failed to change 1 pin\nchange 0 pin! numRetry:10\nskf close ret: 0x0\n", "1 pin info\n"},
};

TEST_F(Exercise, AFailingStepEndsTheRun) {
    for (const StepFault &fault : kStepFaults) {
        SCOPED_TRACE(fault.function);
        ASSERT_EQ(token_.ctl({"fault", fault.function, "0x0A000001", "--count", "1"}), 0);
        const ToolRun run = tool({});
        token_.ctl({"fault", "clear"});
        EXPECT_TRUE(run.out.ends_with(fault.tail)) << run.out;
        EXPECT_EQ(run.out.find(fault.absent), std::string::npos) << run.out;
        EXPECT_EQ(run.status, 1);
    }
    // The last run left the administrator PIN at its interim value.
    const ToolRun reset = tool({"reset", "474747"});
    EXPECT_EQ(reset.out, "dev reset success!\nskf close ret: 0x0\n") << reset.err;
}

TEST_F(Exercise, RandomBytesArePrintedWithoutLeadingZeros) {
    ASSERT_EQ(token_.ctl({"random", "05", "--count", "1"}), 0);
    const ToolRun run = tool({});
    EXPECT_NE(
        run.out.find("------------------------\nrandom: " + std::string(256, '5') + "\n------------------------\n"),
        std::string::npos)
        << run.out;
    EXPECT_EQ(run.status, 0) << run.out;
}

TEST_F(Exercise, TheExerciseKeySettingIsImportedAndNeverPrinted) {
    SM2_KEY key;
    ASSERT_EQ(sm2_key_generate(&key), 1);
    const std::string privateHex = bytes_to_hex(std::span<const uint8_t>(key.private_key, 32));
    const ToolRun run = tool({}, {{"YDR_INIT_EXERCISE_KEY", privateHex}});
    EXPECT_EQ(run.status, 0) << run.out << run.err;

    // The encryption public key exported after each import is the
    // setting's.
    const std::string zeros = eachByte(std::vector<uint8_t>(32, 0).data(), 32, "0x%x");
    const std::string publicLines = "root public key:\nbitLen:256\nX:" + zeros +
                                    eachByte(key.public_key.x, 32, "0x%x") + "\nY:" + zeros +
                                    eachByte(key.public_key.y, 32, "0x%x") + "\nimport sm2 enc key pair\n";
    const std::size_t first = run.out.find(publicLines);
    ASSERT_NE(first, std::string::npos) << run.out;
    EXPECT_NE(run.out.find(publicLines, first + 1), std::string::npos);

    for (const char *format : {"%02x", "%x", "0x%x", "%d", "%02X"}) {
        const std::string shown = eachByte(key.private_key, 32, format);
        EXPECT_EQ(run.out.find(shown), std::string::npos) << format;
        EXPECT_EQ(run.err.find(shown), std::string::npos) << format;
    }
}

TEST_F(Exercise, AnUnusableExerciseKeySettingFallsBackToTheBuiltInKey) {
    const std::string order = "fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54123";  // n: not a key
    for (const std::string &setting : {order, std::string("12345"), std::string(64, 'g')}) {
        const ToolRun run = tool({}, {{"YDR_INIT_EXERCISE_KEY", setting}});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.err.find("YDR_INIT_EXERCISE_KEY is not a valid SM2 private key"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(setting), std::string::npos);
    }
}

}  // namespace
}  // namespace tooltest
