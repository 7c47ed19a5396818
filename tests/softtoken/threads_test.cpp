// Calls from several threads of one process at once.
#include <atomic>
#include <thread>

#include "openssl_check.h"
#include "token_test_util.h"

using namespace tokentest;

// Eight threads each run 20 rounds of signing and verifying, hashing, writing one byte of a shared
// file and opening an extra session; any failed call counts.
TEST_F(TokenTest, ConcurrentCallsFromManyThreads) {
    Session s;
    ECCPUBLICKEYBLOB pub{};
    HCONTAINER c = s.containerWithSigningKey("qiv", &pub);
    ASSERT_EQ(SKF_CreateFile(s.app, S("counter"), 64, 0xFF, 0xFF), SAR_OK);

    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // The first two digest bytes are the thread and round; the rest stay zero.
                BYTE digest[32] = {static_cast<BYTE>(t), static_cast<BYTE>(r)};
                ECCSIGNATUREBLOB sig{};
                if (SKF_ECCSignData(c, digest, 32, &sig) != SAR_OK ||
                    SKF_ECCVerify(s.dev, &pub, digest, 32, &sig) != SAR_OK)
                    ++failures;
                HANDLE hash = nullptr;
                BYTE out[32];
                ULONG len = 32;
                if (SKF_DigestInit(s.dev, SGD_SM3, nullptr, nullptr, 0, &hash) != SAR_OK ||
                    SKF_DigestUpdate(hash, digest, 32) != SAR_OK || SKF_DigestFinal(hash, out, &len) != SAR_OK ||
                    SKF_CloseHandle(hash) != SAR_OK)
                    ++failures;
                BYTE mark = static_cast<BYTE>(t + 1);
                // Each thread owns bytes t*8 to t*8+7, and r % 8 over 20 rounds writes every one
                // of them at least twice.
                if (SKF_WriteFile(s.app, S("counter"), static_cast<ULONG>(t * 8 + r % 8), &mark, 1) != SAR_OK)
                    ++failures;
                // Each round also connects and disconnects a session alongside the other threads.
                Session own;
                if (!own.ok())
                    ++failures;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);

    // Every thread's writes landed: none was lost to another's update.
    BYTE data[64];
    ULONG len = sizeof data;
    ASSERT_EQ(SKF_ReadFile(s.app, S("counter"), 0, 64, data, &len), SAR_OK);
    // Each of a thread's eight bytes must hold its mark t + 1.
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(data[t * 8 + i], t + 1) << t << " " << i;
}

// One thread keeps updating a hash while the main thread closes it; each update must either
// succeed or, once the handle is gone, report SAR_INVALIDHANDLEERR.
TEST_F(TokenTest, ClosingAHandleWhileOthersUseIt) {
    Session s;
    std::atomic<bool> stop{false};
    HANDLE hash = nullptr;
    ASSERT_EQ(SKF_DigestInit(s.dev, SGD_SM3, nullptr, nullptr, 0, &hash), SAR_OK);
    std::thread user([&] {
        BYTE data[64] = {};
        while (!stop) {
            ULONG rv = SKF_DigestUpdate(hash, data, sizeof data);
            if (rv == SAR_INVALIDHANDLEERR)
                break;
            EXPECT_EQ(rv, SAR_OK);
        }
    });
    // The first sleep lets updates run before the close; the second gives the user thread time to
    // see the close before stop ends its loop anyway.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(SKF_CloseHandle(hash), SAR_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    user.join();
}
