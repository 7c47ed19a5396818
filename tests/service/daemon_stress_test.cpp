// The daemon under hostile load: several client processes call every member
// of its tables with random and malformed arguments, with sessions of their
// own, of each other and made up, some of them ending without closing
// anything, while the token is pulled out and put back, sessions time out
// and the periodic self-test runs. The daemon must stay up, answer every
// call, keep answering GetState within a bound, and give back the memory,
// threads and descriptors it took.
//
// Bounds and tolerances:
// - GetState answers within kPlainBound (2 s; 4 s in a sanitizer build)
//   while no slow member runs: no
//   handler may hold the bus thread, and the queue ahead of it is a few
//   ordinary calls. While a slow member runs (SetDefaultDevice, GenRandom,
//   SM2SignData, SM2Verify, TLCP.Create: see stress_worker.cpp; workers
//   run them one at a time) the bound is kOverlappedBound: the TLCP
//   time-out for the connection plus the same again for the handshake (2 s
//   each here), plus kPlainBound.
// - Descriptors and threads: after the load, once every session and channel
//   has ended, the daemon holds exactly as many as after the warm-up round
//   (each session has a thread, each channel two relay threads, a socket and
//   two pipes).
// - Memory: VmRSS after the load may exceed the warm-up's by at most
//   kRssSlackKiB (6 MiB). The warm-up round is the same kind of load, so
//   what is made once exists already (the allocator's arenas and its trim
//   and mmap thresholds raised by large replies, cached thread stacks,
//   GLib's and the token library's lazily made state). What remains is heap
//   fragmentation by buffers of random sizes up to 32 MiB: 0.1 to 2.1 MiB
//   after this 30-second load (twelve seeds), 1.2 MiB after a 150-second
//   one, so it does not grow with the calls. The load makes some 150 000
//   calls (most of them refused early), so a leak of about 40 bytes a call
//   would show; smaller ones are left to the sanitizer builds.
// - Depth: 8 client processes at once (4 in a sanitizer build) and at
//   least 10 token removals during the 40-second load.
//
// The seed is fixed (QIV_STRESS_SEED overrides it); every failure message
// carries it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

#include "bus_codes.h"
#include "daemon_test_util.h"
#include "process_usage.h"
#include "stress_board.h"
#include "stress_loopback.h"
#include "stress_worker.h"
#include "tlcp_bus_client.h"
#include "tlcp_test_pki.h"
#include "tlcp_test_server.h"

namespace {

using namespace daemontest;
using namespace stresstest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kDefaultSeed = 20240917;
constexpr unsigned kSessionTimeoutSeconds = 2;
constexpr unsigned kTlcpTimeoutSeconds = 2;
// The periodic self-test runs beside the load too.
constexpr unsigned kSelfTestPeriodSeconds = 3;
#ifdef __SANITIZE_ADDRESS__
// The sanitizer build's daemon is a few times slower: half the clients, and
// twice the time for an answer.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// Client processes at once, and the token removals the load round must see
// at least (one every kTokenCycle, the first half a cycle in).
constexpr int kWorkers = kSanitized ? 4 : 8;
constexpr int kMinRemovals = 10;
constexpr auto kWarmUp = 10s;
constexpr auto kLoad = 40s;
// The token is out for kTokenOut every kTokenCycle.
constexpr auto kTokenCycle = 3500ms;
constexpr auto kTokenOut = 1s;
static_assert((kLoad - kTokenCycle / 2) / kTokenCycle + 1 >= kMinRemovals, "the load round is too short");
constexpr auto kPlainBound = kSanitized ? 4000ms : 2000ms;
constexpr auto kOverlappedBound = std::chrono::milliseconds(2 * kTlcpTimeoutSeconds * 1000) + kPlainBound;
constexpr long kRssSlackKiB = 6 * 1024;
// The unprivileged user some workers become when the test runs as root.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

uint64_t stressSeed() {
    const char *configured = std::getenv("QIV_STRESS_SEED");
    return configured != nullptr ? std::strtoull(configured, nullptr, 0) : kDefaultSeed;
}

const tlcptest::TlcpPki &pki() {
    static const auto made = tlcptest::makeTlcpPki();
    return *made;
}

class DaemonStressTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness_ =
            tlcpbus::startWithTlcpFiles({pki().clientKeyPem("7958"), pki().clientCertPem, pki().caPem},
                                        {{"QIV_CORVANE_SESSION_TIMEOUT", std::to_string(kSessionTimeoutSeconds)},
                                         {"QIV_CORVANE_TLCP_TIMEOUT", std::to_string(kTlcpTimeoutSeconds)},
                                         {"QIV_CORVANE_SELFTEST_PERIOD", std::to_string(kSelfTestPeriodSeconds)}});
        ASSERT_NE(harness_, nullptr);
        ASSERT_NE(board_.get(), nullptr);
        server_ = std::make_unique<tlcptest::TlcpTestServer>(pki());
        if (runAsRoot_) {
            ASSERT_TRUE(bustest::letOthersReachTheBus(*harness_));
        }
        targets_ = std::make_unique<LoopbackTargets>(seed_);
    }

    // Runs workers and the monitor for `length`, pulling the token out and
    // putting it back meanwhile; ends with the token in. Counts the
    // removals in *removals.
    void runRound(uint64_t seed, std::chrono::seconds length, int *removals = nullptr) {
        board_->startRound();
        const auto start = Clock::now();
        WorkerSettings settings;
        settings.busAddress = harness_->busAddress();
        settings.end = start + length;
        settings.sessionTimeoutSeconds = kSessionTimeoutSeconds;
        settings.loopbackPorts = targets_->ports();
        settings.tlcpServerPort = static_cast<uint32_t>(server_->port());
        settings.board = board_.get();

        bustest::ForkedChild monitor;
        const MonitorSettings monitorSettings{harness_->busAddress(), board_.get(), kPlainBound, kOverlappedBound};
        ASSERT_TRUE(monitor.start([&] { return runMonitor(monitorSettings); }));

        std::vector<std::unique_ptr<bustest::ForkedChild>> workers(kWorkers);
        uint64_t started = 0;
        int removed = 0;
        bool tokenIn = true;
        auto nextTokenChange = start + kTokenCycle / 2;
        while (Clock::now() < settings.end && harness_->daemon().running()) {
            for (auto &worker : workers) {
                // Workers that ended themselves are replaced.
                if ((!worker || worker->finished()) && Clock::now() + 1s < settings.end) {
                    // Every other worker is an unprivileged user when the
                    // test can make it one.
                    const bool other = runAsRoot_ && started % 2 == 1;
                    settings.uid = other ? kNobody : 0;
                    settings.gid = other ? kNogroup : 0;
                    settings.seed = workerSeed(seed, started++);
                    worker = std::make_unique<bustest::ForkedChild>();
                    ASSERT_TRUE(worker->start([&] { return runWorker(settings); }));
                }
            }
            if (Clock::now() >= nextTokenChange) {
                EXPECT_EQ(tokenIn ? harness_->removeToken() : harness_->insertToken(), 0);
                removed += tokenIn ? 1 : 0;
                tokenIn = !tokenIn;
                // On the round's own clock: a slow removal or insertion
                // does not push the later ones back.
                nextTokenChange += tokenIn ? kTokenCycle - kTokenOut : kTokenOut;
            }
            std::this_thread::sleep_for(50ms);
        }
        board_->stop.store(true);
        for (auto &worker : workers) {
            if (worker) {
                worker->wait(40s);
            }
        }
        monitor.wait(40s);
        if (!tokenIn) {
            EXPECT_EQ(harness_->insertToken(), 0);
        }
        if (removals != nullptr) {
            *removals = removed;
        }
    }

    // Brings the daemon back to rest: the token working, every session and
    // every channel ended.
    void settle() {
        if (!harness_->waitState(YdrWork, 20s)) {
            // A failed SetDefaultDevice without a token to go back to
            // leaves the module in YdrError until the next arrival.
            harness_->removeToken();
            std::this_thread::sleep_for(500ms);
            harness_->insertToken();
            ASSERT_TRUE(harness_->waitState(YdrWork, 30s)) << harness_->stdoutText();
        }
        // The periodic self-test goes on at rest: a call that meets it is
        // refused for the status (4, 8), and one that lasts longer than the
        // session time-out ends the session (9). Every step below is tried
        // again until it succeeds, in a new session when the last one ended.
        // Sessions of ended workers are freed by the next Open; the rest
        // time out. The time-out the workers may have changed is set back.
        auto &client = harness_->mainClient();
        std::string lastRefusal;
        uint32_t sid = 0;
        const auto inSession = [&](uint32_t pinType, const std::function<bustest::CallResult(uint32_t)> &step) {
            return bustest::waitUntil(
                [&] {
                    if (sid == 0 && (sid = tlcpbus::verifiedSession(client, pinType, &lastRefusal)) == 0)
                        return false;
                    const bustest::CallResult result = step(sid);
                    if (result.ok())
                        return true;
                    lastRefusal = result.errorMessage;
                    if (result.code() == kBusCallerRefused)
                        sid = 0;
                    return false;
                },
                std::chrono::seconds(kSessionTimeoutSeconds + 10), 200ms);
        };
        // Ends the session; one that timed out meanwhile is ended too.
        const auto endSession = [&] {
            EXPECT_TRUE(bustest::waitUntil(
                [&] {
                    const bustest::CallResult closed = client.close(sid);
                    return closed.ok() || closed.code() == kBusCallerRefused;
                },
                std::chrono::seconds(kSessionTimeoutSeconds + 10), 200ms));
            sid = 0;
        };
        ASSERT_TRUE(inSession(0, [&](uint32_t session) {
            return client.call("/org/zantor/Corvane1/Manager", "org.zantor.Corvane1.Manager", "ChangeSessionTimeout",
                               "uu", session, kSessionTimeoutSeconds);
        })) << lastRefusal;
        endSession();
        // Channels are closed in a user session; its Open may still find
        // the table full of the ended workers' sessions.
        for (uint32_t id = 1; id <= board_->highestTlcpId.load(); ++id) {
            EXPECT_TRUE(inSession(1, [&](uint32_t session) { return tlcpbus::close(client, session, id); }))
                << "channel " << id << ": " << lastRefusal;
        }
        if (sid != 0)
            endSession();
        std::this_thread::sleep_for(500ms);
    }

    // The daemon's usage once its descriptor and thread counts hold still.
    ProcessUsage restingUsage() {
        ProcessUsage usage = processUsage(harness_->daemon().pid());
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(250ms);
            ProcessUsage again = processUsage(harness_->daemon().pid());
            const bool still = again.descriptors.size() == usage.descriptors.size() && again.threads == usage.threads;
            usage = std::move(again);
            if (still)
                break;
        }
        return usage;
    }

    // What the round did, member by member.
    std::string roundSummary() const {
        std::string text;
        const auto &members = stressMembers();
        for (std::size_t i = 0; i < members.size(); ++i) {
            text += "  " + members[i].name + ": " + std::to_string(board_->calls[i].load()) + " calls, " +
                    std::to_string(board_->replies[i].load()) + " replies\n";
        }
        text += "  wrong signatures: " + std::to_string(board_->wrongSignatureCalls.load()) +
                "; workers: " + std::to_string(board_->workersStarted.load()) +
                " (ended abruptly: " + std::to_string(board_->abruptExits.load()) +
                "); sessions opened: " + std::to_string(board_->sessionsOpened.load()) +
                "; PINs verified: " + std::to_string(board_->pinsVerified.load()) +
                "; channels: " + std::to_string(board_->channelsCreated.load()) +
                "; GetState calls: " + std::to_string(board_->monitorCalls.load()) + ", slowest " +
                std::to_string(board_->monitorMaxPlainMs.load()) + " ms (" +
                std::to_string(board_->monitorMaxOverlappedMs.load()) +
                " ms beside a slow member); status 0/1/2/3: " + std::to_string(board_->monitorStates[0].load()) + "/" +
                std::to_string(board_->monitorStates[1].load()) + "/" +
                std::to_string(board_->monitorStates[2].load()) + "/" +
                std::to_string(board_->monitorStates[3].load()) + "\n";
        return text;
    }

    // The round's requirements.
    void checkRound() {
        EXPECT_TRUE(harness_->daemon().running()) << harness_->stderrText();
        EXPECT_EQ(board_->unanswered.load(), 0u) << board_->lostAnswer.read();
        EXPECT_EQ(board_->unbuilt.load(), 0u) << "calls the generator could not build";
        EXPECT_EQ(board_->monitorUnanswered.load(), 0u) << board_->monitorNote.read();
        EXPECT_EQ(board_->monitorLate.load(), 0u) << board_->monitorNote.read();
        EXPECT_GE(board_->monitorCalls.load(), 20u);
        const auto &members = stressMembers();
        for (std::size_t i = 0; i < members.size(); ++i) {
            EXPECT_GT(board_->calls[i].load(), 0u) << members[i].name << " was never called";
            EXPECT_EQ(board_->answered[i].load(), board_->calls[i].load()) << members[i].name;
        }
        EXPECT_GT(board_->wrongSignatureCalls.load(), 0u);
        EXPECT_EQ(board_->wrongSignatureAnswered.load(), board_->wrongSignatureCalls.load());
        EXPECT_GT(board_->pinsVerified.load(), 0u);
    }

    const uint64_t seed_ = stressSeed();
    const bool runAsRoot_ = ::getuid() == 0;
    std::unique_ptr<CorvaneHarness> harness_;
    SharedBoard board_;
    std::unique_ptr<tlcptest::TlcpTestServer> server_;
    std::unique_ptr<LoopbackTargets> targets_;
};

TEST_F(DaemonStressTest, EveryMemberUnderHostileLoadWithTokenRemovalAndTimeouts) {
    SCOPED_TRACE("stress seed " + std::to_string(seed_) + " (set QIV_STRESS_SEED to repeat another)");
    const pid_t daemon = harness_->daemon().pid();

    // Warm-up: the same load, so that everything made once exists.
    runRound(seed_ + 1, kWarmUp);
    ASSERT_TRUE(harness_->daemon().running()) << harness_->stderrText();
    settle();
    const ProcessUsage baseline = restingUsage();
    ASSERT_GT(baseline.rssKiB, 0);

    const auto loadStart = Clock::now();
    int removals = 0;
    runRound(seed_, kLoad, &removals);
    const auto loadSeconds = std::chrono::duration<double>(Clock::now() - loadStart).count();
    std::cout << "stress round (seed " << seed_ << "):\n" << roundSummary();
    std::cout << "load round: " << kWorkers << " workers at once, " << board_->workersStarted.load() << " started, "
              << removals << " token removals, " << board_->totalCalls() << " calls in " << loadSeconds << " s\n";
    EXPECT_GE(removals, kMinRemovals);
    checkRound();
    ASSERT_TRUE(harness_->daemon().running()) << harness_->stderrText();
    ASSERT_EQ(harness_->daemon().pid(), daemon);
    settle();
    const ProcessUsage after = restingUsage();

    std::cout << "daemon VmRSS " << baseline.rssKiB << " KiB after the warm-up, " << after.rssKiB
              << " KiB after the load; descriptors " << baseline.descriptors.size() << ", " << after.descriptors.size()
              << "; threads " << baseline.threads << ", " << after.threads << "\n";
    EXPECT_EQ(after.descriptors.size(), baseline.descriptors.size()) << descriptorChanges(baseline, after);
    EXPECT_EQ(after.threads, baseline.threads);
#ifndef __SANITIZE_ADDRESS__
    // (AddressSanitizer keeps freed memory in quarantine: no measure there.)
    EXPECT_LE(after.rssKiB, baseline.rssKiB + kRssSlackKiB);
#endif
}

}  // namespace
