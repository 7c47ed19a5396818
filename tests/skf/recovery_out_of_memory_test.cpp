// A recovery copy that cannot be decoded for want of memory is kept, and
// the recovery fails: it is never taken for a copy cut off while it was
// saved, which would be removed with the only good content of its file in
// it. This program fails the allocation the decoding makes (the copy's
// content, of a size nothing else here asks for) through its own
// replacement of operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "output_capture.h"
#include "skf/skf_file_recovery.h"
#include "skf/skf_recovery_record.h"
#include "skf_test_support.h"

namespace {

// An allocation of exactly this many bytes fails (0: none does).
std::atomic<std::size_t> failingSize{0};

}  // namespace

void *operator new(std::size_t size) {
    if (size != 0 && size == failingSize.load())
        throw std::bad_alloc();
    if (void *p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
// The replacement's own pair: what it allocates with malloc it frees.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using skftest::ConnectedToken;

TEST_F(ConnectedToken, ACopyThatCannotBeDecodedForWantOfMemoryIsKept) {
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, skftest::kFactoryAdminPin, nullptr), 0);
    HAPPLICATION app = skfHandlerSnapshot().hApp;
    const char *name = kSkfCaCertificateFile;
    const std::string copyName = std::string(name) + ".rcv";
    // The file was being replaced (zeros so far); its copy holds what it
    // held before.
    const SkfBytes before(77777, 'c');
    const SkfBytes zeros(40, 0);
    const skf_internal::RecoveryRecord record{true, SECURE_ANYONE_ACCOUNT, SECURE_ADM_ACCOUNT, before};
    const SkfBytes copy = skf_internal::encodeRecoveryRecord(name, record).value();
    ASSERT_EQ(
        skf_internal::writeNewTokenFile(app, name, zeros.data(), 40, SECURE_ANYONE_ACCOUNT, SECURE_ADM_ACCOUNT).failed,
        skf_internal::WriteStep::none);
    ASSERT_EQ(skf_internal::writeNewTokenFile(app, copyName.c_str(), copy.data(), static_cast<ULONG>(copy.size()),
                                              SECURE_ANYONE_ACCOUNT, SECURE_ADM_ACCOUNT)
                  .failed,
              skf_internal::WriteStep::none);

    {
        testsupport::OutputCapture output;
        failingSize = before.size();
        const int result = skf_internal::recoverInterruptedReplaces(app, true);
        failingSize = 0;
        EXPECT_EQ(result, 1);
        EXPECT_EQ(output.stdoutText(), "");
        EXPECT_EQ(output.stderrText(),
                  std::string("ERR: recover token file ") + name + ": out of memory, recovery copy kept\n");
    }
    EXPECT_TRUE(skftest::tokenFileExists(copyName.c_str()));

    // With memory again the copy puts the content back.
    testsupport::OutputCapture output;
    EXPECT_EQ(skf_internal::recoverInterruptedReplaces(app, true), 0);
    EXPECT_EQ(output.stdoutText(), std::string("recovered token file ") + name +
                                       ": previous content written back (a replace was cut off)\n");
    std::vector<uint8_t> restored;
    ASSERT_TRUE(skftest::readTokenFile(name, &restored));
    EXPECT_EQ(restored, before);
    EXPECT_FALSE(skftest::tokenFileExists(copyName.c_str()));
}

}  // namespace
