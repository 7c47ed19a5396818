// The device lock between connections.
#include <chrono>
#include <future>
#include <thread>

#include "token_test_util.h"

using namespace tokentest;

// a takes the lock with an unlimited time-out and may take it again with time-out 0, while b gives
// up with SAR_TIMEOUTERR once its 50 runs out.
TEST_F(TokenTest, LockIsExclusiveBetweenConnections) {
    Session a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(SKF_LockDev(a.dev, 0xFFFFFFFF), SAR_OK);
    EXPECT_EQ(SKF_LockDev(a.dev, 0), SAR_OK) << "the holder may lock again";
    EXPECT_EQ(SKF_LockDev(b.dev, 50), SAR_TIMEOUTERR);

    // A waiter with an unlimited time-out gets the lock once it is free.
    std::thread waiter([&] { EXPECT_EQ(SKF_LockDev(b.dev, 0xFFFFFFFF), SAR_OK); });
    // The pause lets the waiter block inside SKF_LockDev before a unlocks, so the test covers a
    // hand-over to a caller that is already waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(SKF_UnlockDev(a.dev), SAR_OK);
    waiter.join();
    // b now holds the lock, so a times out until b unlocks.
    EXPECT_EQ(SKF_LockDev(a.dev, 10), SAR_TIMEOUTERR);
    EXPECT_EQ(SKF_UnlockDev(b.dev), SAR_OK);
    EXPECT_EQ(SKF_LockDev(a.dev, 10), SAR_OK);
}

// b's own thread is blocked waiting for a's lock when b is disconnected, and that wait must end
// with SAR_INVALIDHANDLEERR.
TEST_F(TokenTest, DisconnectEndsAWaitForTheLock) {
    using namespace std::chrono_literals;
    Session a;
    DEVHANDLE b = nullptr;
    ASSERT_EQ(SKF_ConnectDev(S(kDevice), &b), SAR_OK);
    ASSERT_EQ(SKF_LockDev(a.dev, 0), SAR_OK);
    ULONG waited = SAR_OK;
    std::thread waiter([&] { waited = SKF_LockDev(b, 0xFFFFFFFF); });
    std::this_thread::sleep_for(50ms);
    auto disconnect = std::async(std::launch::async, [&] { return SKF_DisConnectDev(b); });
    bool prompt = disconnect.wait_for(5s) == std::future_status::ready;
    // Unlocking frees whatever is stuck, so a failing run reports its failure instead of hanging.
    if (!prompt)
        SKF_UnlockDev(a.dev);  // lets the stuck calls finish
    waiter.join();
    EXPECT_TRUE(prompt) << "the disconnect waited for the lock";
    EXPECT_EQ(disconnect.get(), SAR_OK);
    EXPECT_EQ(waited, SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_LockDev(a.dev, 0), SAR_OK) << "a still holds the lock";
}

TEST_F(TokenTest, UnlockWithoutLockAndDisconnectReleaseTheLock) {
    Session b;
    EXPECT_EQ(SKF_UnlockDev(b.dev), SAR_OK);
    {
        Session a;
        ASSERT_EQ(SKF_LockDev(a.dev, 0), SAR_OK);
        EXPECT_EQ(SKF_LockDev(b.dev, 0), SAR_TIMEOUTERR);
    }
    // Leaving the block ends session a, and a's lock with it.
    EXPECT_EQ(SKF_LockDev(b.dev, 0), SAR_OK);
}

TEST_F(TokenTest, RemovalReleasesTheLockOfTheOldInsertion) {
    Session a;
    ASSERT_EQ(SKF_LockDev(a.dev, 0xFFFFFFFF), SAR_OK);
    removeToken(env);
    insertToken(env);
    Session b;
    EXPECT_EQ(SKF_LockDev(b.dev, 0), SAR_OK);
    // a's handle dates from the removed insertion and gets SAR_DEVICE_REMOVED, while b, on the new
    // insertion, got the lock at once.
    EXPECT_EQ(SKF_LockDev(a.dev, 0), SAR_DEVICE_REMOVED);
}
