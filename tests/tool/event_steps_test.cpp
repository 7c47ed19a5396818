// The exercise's device-event steps, which the tool itself never calls, run
// in-process against the software token.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "output_capture.h"
#include "skf/skf_wrapper.h"
#include "skf_wrapper_test.h"
#include "soft_token_env.h"

namespace {

constexpr const char *kDevice = "ES3000GM VCR 1";

TEST(EventSteps, AnInsertionIsPrintedAndConnected) {
    testsupport::SoftTokenEnv token;
    ASSERT_EQ(token.ctl({"create", kDevice}), 0);
    testsupport::StdoutCapture capture;
    std::thread waiter([] { EXPECT_EQ(dev_event_wait_test(), 0); });
    ASSERT_EQ(token.ctl({"insert", kDevice}), 0);
    waiter.join();
    // A factory token has no containers yet.
    EXPECT_EQ(capture.take(), "event! dev:ES3000GM VCR 1， state:1\nskf init ret: 0x1000\n");
    skfDisconnectDev();
}

TEST(EventSteps, ACancelledWaitIsPrinted) {
    testsupport::SoftTokenEnv token;
    ASSERT_EQ(token.ctl({"create", kDevice}), 0);
    testsupport::StdoutCapture capture;
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        dev_event_wait_test();
        done = true;
    });
    // Cancel until the wait has started and ends.
    int cancelled = 0;
    for (int i = 0; i < 200 && !done; ++i) {
        if (dev_event_cancel_test() == 0)
            ++cancelled;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!done)
        token.ctl({"insert", kDevice});  // never leave the thread waiting
    waiter.join();
    const std::string out = capture.take();
    EXPECT_GT(cancelled, 0);
    EXPECT_NE(out.find("cancel event!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("event! dev:(null)， state:3\n"), std::string::npos) << out;
}

}  // namespace
