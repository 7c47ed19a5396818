/*
 * Tests ydr_audit_open, ydr_audit, ydr_auditf and ydr_audit_close against fakeaudit, which records
 * each message and counts the library's open and close calls. The audit socket is state held
 * across calls, so every test starts closed and ends closed.
 */
#include "audit_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "fake_audit.h"

namespace {

class AuditLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Closes before the fake is reset, so that a socket left open by an earlier test cannot
        // carry over into this one.
        ydr_audit_close();
        fakeaudit::reset();
    }
    void TearDown() override { ydr_audit_close(); }
};

TEST_F(AuditLogTest, WritesNothingWhileClosed) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(ydr_audit(kAuditInfo, "dropped\n"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fakeaudit::records().empty());
}

TEST_F(AuditLogTest, WritesTheRecordTextWithTypeAndResult) {
    ASSERT_EQ(ydr_audit_open(), 0);
    // A kAuditState message becomes record type 1121 with result 1, its text prefixed with
    // "[YDR:STATE] ".
    EXPECT_EQ(ydr_audit(kAuditState, "ydr device need init, ydr state: YdrInit(2).\n"), 0);
    EXPECT_EQ(ydr_audit(kAuditSession, ""), 0);
    const auto records = fakeaudit::records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].type, 1121);
    EXPECT_EQ(records[0].result, 1);
    EXPECT_EQ(records[0].text, "[YDR:STATE] ydr device need init, ydr state: YdrInit(2).\n");
    // An empty message is still written, as its prefix alone.
    EXPECT_EQ(records[1].text, "[YDR:SESSION] ");
}

TEST_F(AuditLogTest, OpeningTwiceKeepsTheFirstSocket) {
    ASSERT_EQ(ydr_audit_open(), 0);
    ASSERT_EQ(ydr_audit_open(), 0);
    // Once a socket is held, a second open does not ask the library again.
    EXPECT_EQ(fakeaudit::openCalls(), 1);
}

TEST_F(AuditLogTest, ClosedAgainAfterClose) {
    ASSERT_EQ(ydr_audit_open(), 0);
    ydr_audit_close();
    EXPECT_EQ(ydr_audit(kAuditInfo, "late\n"), -1);
}

TEST_F(AuditLogTest, ADescriptorOfZeroCountsAsNotOpen) {
    // A descriptor of 0 is treated as no socket: messages are dropped with -1 and nothing reaches
    // stderr.
    fakeaudit::openAnswers(0);
    EXPECT_EQ(ydr_audit_open(), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ydr_audit(kAuditInfo, "dropped\n"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fakeaudit::records().empty());
    // Not open: a second open asks libaudit again, and close leaves fd 0 alone.
    EXPECT_EQ(ydr_audit_open(), 0);
    EXPECT_EQ(fakeaudit::openCalls(), 2);
    ydr_audit_close();
    EXPECT_EQ(fakeaudit::closeCalls(), 0);
}

TEST_F(AuditLogTest, OpenFailureAnswersTheNegatedErrno) {
    fakeaudit::failOpenWith(EPROTONOSUPPORT);
    // The failure comes back as the negated errno, and the log stays closed.
    EXPECT_EQ(ydr_audit_open(), -EPROTONOSUPPORT);
    EXPECT_EQ(ydr_audit(kAuditInfo, "dropped\n"), -1);
}

TEST_F(AuditLogTest, WriteFailurePrintsTheLineAndAnswersIt) {
    ASSERT_EQ(ydr_audit_open(), 0);
    fakeaudit::failWritesWith(-EPERM);
    testing::internal::CaptureStderr();
    // The write error is returned exactly as the library gave it, and one line with its strerror
    // text goes to stderr.
    EXPECT_EQ(ydr_audit(kAuditPin, "verify PIN fail\n"), -EPERM);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ydr_audit] log message failed: Operation not permitted\n");
}

TEST_F(AuditLogTest, FormattedMessagesAreCutTo127Characters) {
    ASSERT_EQ(ydr_audit_open(), 0);
    EXPECT_EQ(ydr_auditf(kAuditAuth, "ydr unavailable, status:%d\n", 0), 0);
    const std::string longText(300, 'x');
    EXPECT_EQ(ydr_auditf(kAuditInfo, "%s", longText.c_str()), 0);
    const auto texts = fakeaudit::texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "[YDR:AUTH] ydr unavailable, status:0\n");
    // The limit applies to the formatted text rather than the prefix: 300 x characters are kept as
    // 127 after "[YDR:INFO] ".
    EXPECT_EQ(texts[1], "[YDR:INFO] " + std::string(127, 'x'));
}

}  // namespace
