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

// The mean time of one call of each side in microseconds, as counters
// `firstName` and `secondName`, and "ratio", the first's over the second's
// (0 when the second took no time). Nothing for a run of no iterations.
void setMeanMicros(benchmark::State &state, Clock::duration firstTotal, Clock::duration secondTotal,
                   const char *firstName, const char *secondName);

// Runs the benchmarks the command line selects, reporting to the console,
// then shuts the library down. The counters of the runs whose name starts
// with `prefix`, so that main can judge their ratio.
std::map<std::string, double> runKeepingCounters(const std::string &prefix);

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
