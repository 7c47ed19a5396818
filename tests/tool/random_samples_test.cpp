// ydr-init's "random" command: 1000 sample files of 128000 bytes in the
// working directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tool_runner.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

constexpr int kSamples = 1000;
constexpr std::uintmax_t kSampleSize = 128000;

std::string sampleName(int index) { return "随机数样本_" + std::to_string(index) + ".bin"; }

class RandomSamples : public ToolTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(initialisedToken()); }

    // Every sample except `missing` is there with its full size, and
    // nothing else is.
    void expectSamples(int missing = -1) {
        int files = 0;
        for (const auto &entry : fs::directory_iterator(work_.path())) {
            (void)entry;
            ++files;
        }
        EXPECT_EQ(files, missing < 0 ? kSamples : kSamples - 1);
        for (int index = 0; index < kSamples; ++index) {
            const fs::path path = work_.file(sampleName(index));
            if (index == missing) {
                EXPECT_FALSE(fs::exists(path));
                continue;
            }
            ASSERT_TRUE(fs::is_regular_file(path)) << path;
            ASSERT_EQ(fs::file_size(path), kSampleSize) << path;
        }
    }
};

TEST_F(RandomSamples, TwoRunsLeaveOneThousandFullSamples) {
    const ToolRun first = tool({"random"});
    ASSERT_EQ(first.status, 0) << first.err;
    std::string expected = "skf enum devlist ES3000GM VCR 1 ret: 0x0\nskf init ret: 0x0\n";
    for (int index = 0; index < kSamples; ++index)
        expected += "done ./" + sampleName(index) + "\n";
    EXPECT_EQ(first.out, expected);
    expectSamples();

    const std::string firstSample = testsupport::TempDir::read(work_.file(sampleName(0)));
    fs::resize_file(work_.file(sampleName(7)), 5);
    std::ofstream(work_.file(sampleName(8)), std::ios::app) << "longer than a sample";

    const ToolRun second = tool({"random"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, expected);
    expectSamples();
    EXPECT_NE(testsupport::TempDir::read(work_.file(sampleName(0))), firstSample);
}

TEST_F(RandomSamples, AFailedRequestWritesNoFile) {
    ASSERT_EQ(token_.ctl({"fault", "SKF_GenRandom", "0x0A000001", "--count", "1", "--skip", "3"}), 0);
    const ToolRun run = tool({"random"});
    EXPECT_NE(run.out.find("done ./" + sampleName(2) + "\nfailed to gen randomdone ./" + sampleName(4) + "\n"),
              std::string::npos);
    EXPECT_EQ(run.status, 1);
    expectSamples(3);
}

TEST_F(RandomSamples, AFileThatCannotBeWrittenIsReported) {
    fs::create_directory(work_.file(sampleName(5)));
    const ToolRun run = tool({"random"});
    EXPECT_NE(run.out.find("done ./" + sampleName(4) + "\nfailed to write ./" + sampleName(5) + "\ndone ./" +
                           sampleName(6) + "\n"),
              std::string::npos);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(fs::is_directory(work_.file(sampleName(5))));
    EXPECT_EQ(fs::file_size(work_.file(sampleName(999))), kSampleSize);
}

}  // namespace
}  // namespace tooltest
