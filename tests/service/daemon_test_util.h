// Shared set-ups of the daemon's integration tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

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

using bustest::kSecondDevice;
using bustest::kSecondPins;

// The console line of a device event of reader `device` (1 inserted, 2
// removed).
inline std::string deviceEventLine(const std::string &device, int event) {
    return "event! dev:" + device + "\xEF\xBC\x8C state:" + std::to_string(event) + "\n";
}

// A daemon with two provisioned tokens present: the default one, initialised
// with the test's PINs, arrives first and the module works on it (status
// 3); kSecondDevice, set up as `second` with kSecondPins, arrives after it.
// Fails the test when that does not come about.
inline std::unique_ptr<CorvaneHarness> startWithTwoTokens(TokenSetup second = TokenSetup::Initialised,
                                                          CorvaneHarness::Options options = {}) {
    int firstProvisioned = -1;
    int secondProvisioned = -1;
    options.prepareToken = [&](testsupport::SoftTokenEnv &token) {
        // Provisioning ends by reconnecting the default token, so that one
        // is provisioned first and stays in while the second one is.
        token.ctl({"insert", bustest::kDefaultDevice});
        firstProvisioned = bustest::provisionToken(TokenSetup::Initialised);
        token.ctl({"create", kSecondDevice});
        token.ctl({"insert", kSecondDevice});
        secondProvisioned = bustest::provisionToken(second, kSecondDevice, kSecondPins);
        token.ctl({"remove", kSecondDevice});
        token.ctl({"remove", bustest::kDefaultDevice});
    };
    auto harness = std::make_unique<CorvaneHarness>(options);
    EXPECT_TRUE(harness->ready()) << harness->stderrText();
    EXPECT_EQ(firstProvisioned, 0);
    EXPECT_EQ(secondProvisioned, 0);
    EXPECT_EQ(harness->insertToken(), 0);
    EXPECT_TRUE(harness->waitState(3)) << harness->stdoutText() << harness->stderrText();
    EXPECT_EQ(harness->insertToken(kSecondDevice), 0);
    EXPECT_TRUE(harness->waitStdout(deviceEventLine(kSecondDevice, 1))) << harness->stdoutText();
    return harness;
}

// Expects an error reply carrying `code` (errno-style, message "%d").
inline void expectError(const bustest::CallResult &result, int code, const char *what) {
    EXPECT_FALSE(result.ok()) << what;
    EXPECT_EQ(result.transportError, 0) << what;
    EXPECT_EQ(result.code(), code) << what << ": " << result.errorName << " " << result.errorMessage;
}

}  // namespace daemontest
