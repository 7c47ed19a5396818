// Round trip of the daemon's GetState against a minimal sd-bus service
// answering the same call, both on the same private bus, side by side.
// Prints the ratio of the two mean times at the end; with
// --max_ratio=<r> the program fails when the daemon is slower than r times
// the echo service.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "corvane_harness.h"

namespace {

constexpr const char *kEchoName = "org.zantor.CorvaneBenchEcho";
constexpr const char *kEchoPolicy = R"(  <policy context="default">
    <allow own="org.zantor.CorvaneBenchEcho"/>
    <allow send_destination="org.zantor.CorvaneBenchEcho"/>
  </policy>
)";

struct Setup {
    std::unique_ptr<bustest::CorvaneHarness> harness;
    bustest::ChildProcess echo;
    std::unique_ptr<bustest::BusClient> client;
};
Setup *setup = nullptr;

int callGetState(const char *destination, const char *path, const char *interface) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = nullptr;
    const int r =
        sd_bus_call_method(setup->client->bus(), destination, path, interface, "GetState", &error, &reply, "");
    uint32_t state = 0;
    const int read = r < 0 ? r : sd_bus_message_read(reply, "u", &state);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return read;
}

void BM_DaemonGetState(benchmark::State &state) {
    for (auto _ : state) {
        if (callGetState(bustest::kService, bustest::kModulePath, bustest::kModuleInterface) < 0) {
            state.SkipWithError("GetState of the daemon failed");
            break;
        }
    }
}
BENCHMARK(BM_DaemonGetState)->MinTime(2.0)->UseRealTime();

void BM_EchoGetState(benchmark::State &state) {
    for (auto _ : state) {
        if (callGetState(kEchoName, "/org/zantor/CorvaneBenchEcho", kEchoName) < 0) {
            state.SkipWithError("GetState of the echo service failed");
            break;
        }
    }
}
BENCHMARK(BM_EchoGetState)->MinTime(2.0)->UseRealTime();

// Both services called in turn, so load changes on the machine touch both
// alike; the counters give the mean round trip of each and their ratio.
void BM_SideBySide(benchmark::State &state) {
    using Clock = std::chrono::steady_clock;
    Clock::duration daemonTotal{};
    Clock::duration echoTotal{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const int daemonRead = callGetState(bustest::kService, bustest::kModulePath, bustest::kModuleInterface);
        const auto t1 = Clock::now();
        const int echoRead = callGetState(kEchoName, "/org/zantor/CorvaneBenchEcho", kEchoName);
        const auto t2 = Clock::now();
        if (daemonRead < 0 || echoRead < 0) {
            state.SkipWithError("GetState failed");
            break;
        }
        daemonTotal += t1 - t0;
        echoTotal += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    if (n > 0) {
        const double daemonUs = std::chrono::duration<double, std::micro>(daemonTotal).count() / n;
        const double echoUs = std::chrono::duration<double, std::micro>(echoTotal).count() / n;
        state.counters["daemon_us"] = daemonUs;
        state.counters["echo_us"] = echoUs;
        state.counters["ratio"] = echoUs > 0 ? daemonUs / echoUs : 0;
    }
}
BENCHMARK(BM_SideBySide)->MinTime(4.0)->UseRealTime();

// Keeps the side-by-side counters.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred &&
                run.benchmark_name().rfind("BM_SideBySide", 0) == 0) {
                for (const char *name : {"daemon_us", "echo_us", "ratio"}) {
                    const auto it = run.counters.find(name);
                    if (it != run.counters.end()) {
                        sideBySide[name] = it->second.value;
                    }
                }
            }
        }
    }
    std::map<std::string, double> sideBySide;
};

}  // namespace

int main(int argc, char **argv) {
    double maxRatio = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--max_ratio=", 12) == 0) {
            maxRatio = std::atof(argv[i] + 12);
        }
    }
    benchmark::Initialize(&argc, argv);

    Setup env;
    bustest::CorvaneHarness::Options options;
    options.captureAudit = false;
    options.extraBusPolicy = kEchoPolicy;
    env.harness = std::make_unique<bustest::CorvaneHarness>(options);
    if (!env.harness->ready()) {
        std::fprintf(stderr, "the daemon did not start: %s\n", env.harness->stderrText().c_str());
        return 1;
    }
    if (!env.echo.start({CORVANE_BENCH_ECHO_PATH, env.harness->busAddress()}, {}, "", "")) {
        std::fprintf(stderr, "the echo service did not start\n");
        return 1;
    }
    env.client = env.harness->client();
    setup = &env;
    const bool echoUp =
        bustest::waitUntil([] { return callGetState(kEchoName, "/org/zantor/CorvaneBenchEcho", kEchoName) >= 0; },
                           std::chrono::seconds(10));
    if (!echoUp) {
        std::fprintf(stderr, "the echo service does not answer\n");
        return 1;
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    if (reporter.sideBySide.count("ratio") == 0) {
        std::fprintf(stderr, "no side-by-side result\n");
        return maxRatio > 0 ? 1 : 0;
    }
    const double ratio = reporter.sideBySide["ratio"];
    std::printf("GetState round trip, side by side: daemon %.1f us, echo service %.1f us, ratio %.2f\n",
                reporter.sideBySide["daemon_us"], reporter.sideBySide["echo_us"], ratio);
    return maxRatio > 0 && ratio > maxRatio ? 1 : 0;
}
