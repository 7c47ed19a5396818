// What the benchmark programs share: the bound on the ratio given on the
// command line, two operations timed in turn, the reporter that keeps the
// counters of the side-by-side run for main, and a daemon with a user
// session on its provisioned token.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvane_harness.h"

namespace benchsupport {

using Clock = std::chrono::steady_clock;

// The value of `--<name>=<r>` among the arguments (the last one given), 0
// when absent. Call before benchmark::Initialize, which takes the flags it
// knows out of argv.
double ratioArgument(int argc, char **argv, const std::string &name);

// Runs `operation` for each iteration of `state`; the first failure ends the
// run with `failure` as its error.
template <typename Operation>
void runEach(benchmark::State &state, Operation &&operation, const char *failure) {
    for (auto _ : state) {
        if (!operation()) {
            state.SkipWithError(failure);
            break;
        }
    }
}

// Runs `first` then `second` for each iteration of `state`, so load changes
// on the machine touch both alike, adding each one's time to its total. The
// first failure of either ends the run with `failure` as its error.
template <typename First, typename Second>
void timeInTurn(benchmark::State &state, First &&first, Second &&second, Clock::duration *firstTotal,
                Clock::duration *secondTotal, const char *failure) {
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool firstOk = first();
        const auto t1 = Clock::now();
        const bool secondOk = second();
        const auto t2 = Clock::now();
        if (!firstOk || !secondOk) {
            state.SkipWithError(failure);
            break;
        }
        *firstTotal += t1 - t0;
        *secondTotal += t2 - t1;
    }
}

// Keeps the counters of the runs whose name starts with `prefix`, so that
// main can judge their ratio after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::string prefix) : prefix_(std::move(prefix)) {}
    void ReportRuns(const std::vector<Run> &runs) override;
    std::map<std::string, double> counters;

private:
    std::string prefix_;
};

// A daemon on a private bus whose provisioned token has arrived (YdrWork),
// a client of its own and a session of that client with the user PIN
// verified. Says on stderr what failed and returns false.
struct UserSession {
    std::unique_ptr<bustest::CorvaneHarness> harness;
    std::unique_ptr<bustest::BusClient> client;
    uint32_t sid = 0;
};
bool startWithUserSession(UserSession *session);

}  // namespace benchsupport
