// The full exercise's failure paths, its exercise key setting and its
// printing, run as the real program against the software token.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/hex.h"
#include "crypto/sm2.h"
#include "tool_runner.h"

namespace tooltest {
namespace {

bool endsWith(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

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

TEST_F(Exercise, WithoutTheRootCertificateItEndsAtItsImport) {
    std::filesystem::remove(work_.file("qiv_sm2.crt"));
    const ToolRun run = tool({});
    EXPECT_TRUE(
        endsWith(run.out, "verify pin!\nverify super pin\nfailed to import root certificate\nskf close ret: 0x0\n"))
        << run.out;
    EXPECT_EQ(run.status, 1);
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
        EXPECT_TRUE(endsWith(run.out, fault.tail)) << run.out;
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
