// Shared pieces of the random-number and container-key tests: sessions of
// a given role, and what the daemon printed and audited since a mark.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "crypto_keys_client.h"
#include "daemon_test_util.h"

namespace keytest {

using bustest::CorvaneHarness;

// What the daemon wrote since the mark was taken; audit records without
// their "type=... result=... " prefix.
class OutputMark {
public:
    explicit OutputMark(const CorvaneHarness &harness)
        : harness_(harness),
          out_(harness.stdoutText().size()),
          err_(harness.stderrText().size()),
          audit_(harness.auditText().size()) {}

    std::string stdoutSince() const { return harness_.stdoutText().substr(out_); }
    std::string stderrSince() const { return harness_.stderrText().substr(err_); }
    std::string auditSince() const {
        const std::string raw = harness_.auditText().substr(audit_);
        std::string records;
        for (std::size_t at = 0; at < raw.size();) {
            const std::size_t end = raw.find('\n', at);
            const std::string line = raw.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
            const std::size_t text = line.find("[YDR:");
            records += text == std::string::npos ? line : line.substr(text);
            at = end == std::string::npos ? raw.size() : end + 1;
        }
        return records;
    }

private:
    const CorvaneHarness &harness_;
    std::size_t out_;
    std::size_t err_;
    std::size_t audit_;
};

// The audit record of a session's ownership check that passed.
inline constexpr const char *kPidPass = "[YDR:AUTH] session pid check pass\n";

// The module status as GetState answers it (99 when it does not).
inline uint32_t moduleState(CorvaneHarness &harness) {
    uint32_t state = 99;
    EXPECT_TRUE(harness.mainClient().getState(&state).ok());
    return state;
}

inline constexpr int kNoPin = -1;
inline constexpr int kAdminPin = 0;
inline constexpr int kUserPin = 1;

// Opens a session and verifies the PIN of `pinType` (kNoPin: none). 0 when
// that fails.
inline uint32_t openSession(bustest::BusClient &client, int pinType) {
    const auto session = client.open();
    EXPECT_TRUE(session.call.ok()) << session.call.errorMessage;
    if (!session.call.ok())
        return 0;
    if (pinType != kNoPin) {
        const auto verified =
            client.verifyPinWith(session.sid, static_cast<uint32_t>(pinType), session.token,
                                 pinType == kAdminPin ? bustest::kTestAdminPin : bustest::kTestUserPin);
        EXPECT_TRUE(verified.call.ok() && verified.result == 0) << "PIN type " << pinType;
    }
    return session.sid;
}

}  // namespace keytest
