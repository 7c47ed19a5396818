/*
 * Table-driven check of splitDeviceNames. For each case, the test captures what the call prints
 * and compares the returned names in order. The returned array must have one slot more than there
 * are names, with that last slot null. freeStringArray then releases the array.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_names.h"

namespace {

struct SplitCase {
    std::string list;  // the raw multi-string, NULs included
    std::vector<std::string> names;
    std::string printed;
};

TEST(SplitDeviceNamesTest, SplitsTheListInOrder) {
    using namespace std::string_literals;
    const std::vector<SplitCase> cases = {
        {"ES3000GM VCR 1\0\0"s, {"ES3000GM VCR 1"}, "Device name: ES3000GM VCR 1, size: 1\n"},
        {"A VCR\0B VCR 2\0\0"s, {"A VCR", "B VCR 2"}, "Device name: A VCR, size: 1\nDevice name: B VCR 2, size: 2\n"},
        {"\0\0"s, {}, ""},
        {"X\0"s, {}, ""},
        {""s, {}, ""},
        // No closing NUL: the name ends with the list.
        {"ABC"s, {"ABC"}, "Device name: ABC, size: 1\n"},
    };
    for (const auto &c : cases) {
        unsigned count = 0;
        testing::internal::CaptureStdout();
        char **names = splitDeviceNames(c.list.data(), static_cast<unsigned>(c.list.size()), &count);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_NE(names, nullptr);
        // count includes the closing null slot, so "A VCR\0B VCR 2\0\0" gives 3.
        ASSERT_EQ(count, c.names.size() + 1);
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(names[i], c.names[i]);
        }
        EXPECT_EQ(names[c.names.size()], nullptr);
        EXPECT_EQ(printed, c.printed);
        freeStringArray(names, count);
    }
}

}  // namespace
