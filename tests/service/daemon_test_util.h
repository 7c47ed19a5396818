// Shared set-ups of the daemon's integration tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "corvane_harness.h"

namespace daemontest {

using bustest::CorvaneHarness;
using bustest::TokenSetup;

// A daemon whose token arrives after start-up and reaches `state`
// (2 pre-initialised, 3 initialised). Fails the test when it does not.
inline std::unique_ptr<CorvaneHarness> startWithToken(TokenSetup setup, uint32_t state,
                                                      CorvaneHarness::Options options = {}) {
    options.prepareToken = bustest::provisionedToken(setup);
    auto harness = std::make_unique<CorvaneHarness>(options);
    EXPECT_TRUE(harness->ready()) << harness->stderrText();
    EXPECT_EQ(bustest::provisioningResult(), 0);
    EXPECT_EQ(harness->insertToken(), 0);
    EXPECT_TRUE(harness->waitState(state)) << harness->stdoutText() << harness->stderrText();
    return harness;
}

// Expects an error reply carrying `code` (errno-style, message "%d").
inline void expectError(const bustest::CallResult &result, int code, const char *what) {
    EXPECT_FALSE(result.ok()) << what;
    EXPECT_EQ(result.transportError, 0) << what;
    EXPECT_EQ(result.code(), code) << what << ": " << result.errorName << " " << result.errorMessage;
}

}  // namespace daemontest
