// What the benchmark programs share: the bound on the ratio given on the
// command line, operations timed in turn (with the CPU time of the
// processes they involve), the reporter that keeps the counters of the
// side-by-side run for main, a daemon with a user session on its
// provisioned token, and the echo service that stands for the bus's own
// cost.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>
#include <time.h>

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

// The CPU time that some processes have used so far, together (nothing
// when none is added): what a call costs the machine, as against the time
// it takes, which on a busy machine depends also on how the scheduler
// treats each process's share of it.
class CpuClock {
public:
    // False when the process's clock cannot be read.
    bool add(pid_t pid);
    std::chrono::nanoseconds now() const;

private:
    std::vector<clockid_t> clocks_;
};

// What the calls of one operation took: time, and CPU time of the
// processes of a CpuClock.
struct Cost {
    Clock::duration wall{};
    std::chrono::nanoseconds cpu{};
};

// Runs the operations one after the other for each iteration of `state`,
// so load changes on the machine touch all alike, adding each one's cost,
// measured with `cpu`, to its entry of *totals. The first failure of any
// ends the run with `failure` as its error.
template <typename... Operations>
void costEachInTurn(benchmark::State &state, const CpuClock &cpu, std::array<Cost, sizeof...(Operations)> *totals,
                    const char *failure, Operations &&...operations) {
    for (auto _ : state) {
        std::array<Cost, sizeof...(Operations)> took{};
        std::size_t next = 0;
        const auto timed = [&](auto &operation) {
            const auto cpuStart = cpu.now();
            const auto start = Clock::now();
            const bool ok = operation();
            took[next].wall = Clock::now() - start;
            took[next++].cpu = cpu.now() - cpuStart;
            return ok;
        };
        if (!(timed(operations) && ...)) {
            state.SkipWithError(failure);
            break;
        }
        for (std::size_t i = 0; i < took.size(); ++i) {
            (*totals)[i].wall += took[i].wall;
            (*totals)[i].cpu += took[i].cpu;
        }
    }
}

// Runs `first` then `second` for each iteration of `state`, so load changes
// on the machine touch both alike, adding each one's time to its total. The
// first failure of either ends the run with `failure` as its error.
template <typename First, typename Second>
void timeInTurn(benchmark::State &state, First &&first, Second &&second, Clock::duration *firstTotal,
                Clock::duration *secondTotal, const char *failure) {
    std::array<Cost, 2> totals{};
    costEachInTurn(state, CpuClock(), &totals, failure, first, second);
    *firstTotal += totals[0].wall;
    *secondTotal += totals[1].wall;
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
// verified. The harness takes `options` with the token's provisioning and
// without audit capture. Says on stderr what failed and returns false.
struct UserSession {
    std::unique_ptr<bustest::CorvaneHarness> harness;
    std::unique_ptr<bustest::BusClient> client;
    uint32_t sid = 0;
};
bool startWithUserSession(UserSession *session, bustest::CorvaneHarness::Options options = {});

// The benchmarks' echo service (bench/service/echo_service.cpp): its name,
// object and interface, and the bus policy that lets it own the name and
// be called.
inline constexpr const char *kEchoName = "org.zantor.CorvaneBenchEcho";
inline constexpr const char *kEchoPath = "/org/zantor/CorvaneBenchEcho";
extern const char *const kEchoBusPolicy;

// Starts the echo service `program` on the bus at `busAddress` and waits
// until it answers GetState to `client`. Says on stderr what failed and
// returns false.
bool startEchoService(const std::string &program, const std::string &busAddress, bustest::BusClient &client,
                      bustest::ChildProcess *echo);

}  // namespace benchsupport
