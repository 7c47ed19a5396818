/*
 * Checks that a seconds value read from an environment variable replaces the default only when it
 * is a plain decimal from 1 to 86400. It also checks that the self-test period defaults to 14400
 * seconds when its own variable is unset and follows that variable when set. Both tests change the
 * process environment and restore it before they finish.
 */
#include "seconds_override.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "periodic_selftest.h"

namespace {

constexpr const char *kVariable = "QIV_CORVANE_TEST_SECONDS_OVERRIDE";

TEST(SecondsOverrideTest, OnlyAWholeNumberOfSecondsInRangeOverrides) {
    struct Case {
        std::optional<std::string> value;
        unsigned expected;
    };
    // Every value that is not plain digits within range falls back to the default of 90. This
    // covers signs, spaces, suffixes, zero, 86401 and a number too large for any integer type.
    const Case cases[] = {
        {std::nullopt, 90}, {"", 90},   {"2", 2},   {"86400", 86400}, {"86401", 90}, {"0", 90},
        {"-3", 90},         {"+3", 90}, {" 3", 90}, {"3s", 90},       {"abc", 90},   {"99999999999999999999", 90},
    };
    for (const Case &c : cases) {
        if (c.value) {
            ::setenv(kVariable, c.value->c_str(), 1);
        } else {
            ::unsetenv(kVariable);
        }
        EXPECT_EQ(secondsOverride(kVariable, 90), c.expected) << (c.value ? *c.value : "(unset)");
    }
    ::unsetenv(kVariable);
}

TEST(SecondsOverrideTest, TheSelfTestRunsEveryFourHoursByDefault) {
    const char *set = std::getenv(kSelfTestPeriodEnv);
    // The value is copied because a later setenv or unsetenv may invalidate the pointer that
    // getenv returned.
    const std::optional<std::string> saved = set != nullptr ? std::optional<std::string>(set) : std::nullopt;
    ::unsetenv(kSelfTestPeriodEnv);
    EXPECT_EQ(selfTestPeriodSeconds(), 14400u);
    ::setenv(kSelfTestPeriodEnv, "3", 1);
    EXPECT_EQ(selfTestPeriodSeconds(), 3u);
    // Restores the variable as it was found, so later tests in the same process see the same
    // environment.
    if (saved) {
        ::setenv(kSelfTestPeriodEnv, saved->c_str(), 1);
    } else {
        ::unsetenv(kSelfTestPeriodEnv);
    }
}

}  // namespace
