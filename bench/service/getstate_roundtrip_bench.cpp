// Round trip of the daemon's GetState against a minimal sd-bus service
// answering the same call, both on the same private bus, side by side.
// Prints the ratio of the two mean times at the end; with
// --max_ratio=<r> the program fails when the daemon is slower than r times
// the echo service.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bench_support.h"

namespace {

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

bool daemonGetState() { return callGetState(bustest::kService, bustest::kModulePath, bustest::kModuleInterface) >= 0; }

bool echoGetState() {
    return callGetState(benchsupport::kEchoName, benchsupport::kEchoPath, benchsupport::kEchoName) >= 0;
}

void BM_DaemonGetState(benchmark::State &state) {
    benchsupport::runEach(state, daemonGetState, "GetState of the daemon failed");
}
BENCHMARK(BM_DaemonGetState)->MinTime(2.0)->UseRealTime();

void BM_EchoGetState(benchmark::State &state) {
    benchsupport::runEach(state, echoGetState, "GetState of the echo service failed");
}
BENCHMARK(BM_EchoGetState)->MinTime(2.0)->UseRealTime();

// Both services called in turn, so load changes on the machine touch both
// alike; the counters give the mean round trip of each and their ratio.
void BM_SideBySide(benchmark::State &state) {
    benchsupport::Clock::duration daemonTotal{};
    benchsupport::Clock::duration echoTotal{};
    benchsupport::timeInTurn(state, daemonGetState, echoGetState, &daemonTotal, &echoTotal, "GetState failed");
    benchsupport::setMeanMicros(state, daemonTotal, echoTotal, "daemon_us", "echo_us");
}
BENCHMARK(BM_SideBySide)->MinTime(4.0)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    const double maxRatio = benchsupport::ratioArgument(argc, argv, "max_ratio");
    benchmark::Initialize(&argc, argv);

    Setup env;
    bustest::CorvaneHarness::Options options;
    options.captureAudit = false;
    options.extraBusPolicy = benchsupport::kEchoBusPolicy;
    env.harness = std::make_unique<bustest::CorvaneHarness>(options);
    if (!env.harness->ready()) {
        std::fprintf(stderr, "the daemon did not start: %s\n", env.harness->stderrText().c_str());
        return 1;
    }
    env.client = env.harness->client();
    if (!benchsupport::startEchoService(CORVANE_BENCH_ECHO_PATH, env.harness->busAddress(), *env.client, &env.echo))
        return 1;
    setup = &env;

    std::map<std::string, double> counters = benchsupport::runKeepingCounters("BM_SideBySide");

    if (counters.count("ratio") == 0) {
        std::fprintf(stderr, "no side-by-side result\n");
        return maxRatio > 0 ? 1 : 0;
    }
    const double ratio = counters["ratio"];
    std::printf("GetState round trip, side by side: daemon %.1f us, echo service %.1f us, ratio %.2f\n",
                counters["daemon_us"], counters["echo_us"], ratio);
    return maxRatio > 0 && ratio > maxRatio ? 1 : 0;
}
