// The layer under concurrent use: one thread reconnects while another
// signs and digests. Every operation sees either a whole connection or
// none; nothing crashes or races (this test also runs under the sanitizers).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "skf_test_support.h"

namespace {

TEST(Concurrency, ReconnectingWhileSigningAndDigesting) {
    testsupport::SoftTokenEnv env;
    env.createAndInsert();
    ASSERT_NO_FATAL_FAILURE(skftest::addModuleContainers());
    ASSERT_EQ(skfConnectDev(nullptr), 0);
    ASSERT_EQ(skfVerifyPIN(USER_TYPE, skftest::kFactoryUserPin, nullptr), 0);
    ASSERT_EQ(skfGenSM2SignKeyPair(1, nullptr), 0);

    std::atomic<bool> done{false};
    std::atomic<int> signatures{0};
    std::atomic<int> digests{0};
    std::atomic<int> unexpected{0};
    std::atomic<int> partlyConnected{0};

    std::thread worker([&] {
        const uint8_t message[64] = {7};
        while (!done.load()) {
            // A connection is filled in under the layer's lock (across its
            // one-second wait), so no other thread sees it half made.
            const SkfHandler h = skfHandlerSnapshot();
            if ((h.hDev == nullptr) != (h.hAdminContainer == nullptr))
                ++partlyConnected;

            HANDLE hash = nullptr;
            const int init = skfSM3Init(nullptr, nullptr, 0, &hash);
            if (init == 0) {
                SkfBytes digest;
                // The hash may belong to a connection closed meanwhile.
                if (skfSM3Update(hash, message, sizeof message) == 0 && skfSM3Final(hash, &digest) == 0) {
                    if (digest.size() == 32)
                        ++digests;
                }
                (void)skfCloseHandle(hash);
            } else if (init != 7) {
                ++unexpected;
            }

            uint8_t digest[32] = {1};
            ECCSIGNATUREBLOB signature{};
            const int signedResult = skfSM2SignData(1, digest, 32, &signature);
            if (signedResult == 0) {
                ++signatures;
            } else if (signedResult != 7 && signedResult != 0x1001) {
                ++unexpected;
            }
            HANDLE dummy = nullptr;
            (void)skfCloseHandle(dummy);
        }
    });

    // Waits (bounded) until the worker has signed and digested again.
    auto workerProgresses = [&] {
        const int signedBefore = signatures.load();
        const int digestedBefore = digests.load();
        for (int i = 0; i < 500; ++i) {
            if (signatures.load() > signedBefore && digests.load() > digestedBefore)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };

    testing::internal::CaptureStderr();
    EXPECT_TRUE(workerProgresses());
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(skfDisconnectDev(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(skfConnectDev(nullptr), 0);
        EXPECT_EQ(skfVerifyPIN(USER_TYPE, skftest::kFactoryUserPin, nullptr), 0);
        EXPECT_TRUE(workerProgresses());
        // Reconnecting over a live connection, as a device arrival or a
        // change of the default device does.
        EXPECT_EQ(skfConnectDev(nullptr), 0);
        EXPECT_EQ(skfVerifyPIN(USER_TYPE, skftest::kFactoryUserPin, nullptr), 0);
        EXPECT_TRUE(workerProgresses());
    }
    done = true;
    worker.join();
    (void)testing::internal::GetCapturedStderr();

    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(partlyConnected.load(), 0);
    (void)skfDisconnectDev();
}

}  // namespace
