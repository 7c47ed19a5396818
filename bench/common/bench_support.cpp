#include "bench_support.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace benchsupport {

double ratioArgument(int argc, char **argv, const std::string &name) {
    const std::string prefix = "--" + name + "=";
    double value = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]).rfind(prefix, 0) == 0)
            value = std::atof(argv[i] + prefix.size());
    }
    return value;
}

namespace {

// Keeps the counters of the runs whose name starts with `prefix`.
class CounterReporter : public benchmark::ConsoleReporter {
public:
    explicit CounterReporter(std::string prefix) : prefix_(std::move(prefix)) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.benchmark_name().rfind(prefix_, 0) != 0)
                continue;
            for (const auto &[name, counter] : run.counters)
                counters[name] = counter.value;
        }
    }
    std::map<std::string, double> counters;

private:
    std::string prefix_;
};

}  // namespace

void setMeanMicros(benchmark::State &state, Clock::duration firstTotal, Clock::duration secondTotal,
                   const char *firstName, const char *secondName) {
    const double n = static_cast<double>(state.iterations());
    if (n <= 0)
        return;
    const double firstUs = std::chrono::duration<double, std::micro>(firstTotal).count() / n;
    const double secondUs = std::chrono::duration<double, std::micro>(secondTotal).count() / n;
    state.counters[firstName] = firstUs;
    state.counters[secondName] = secondUs;
    state.counters["ratio"] = secondUs > 0 ? firstUs / secondUs : 0;
}

std::map<std::string, double> runKeepingCounters(const std::string &prefix) {
    CounterReporter reporter(prefix);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return std::move(reporter.counters);
}

bool startWithUserSession(UserSession *session) {
    bustest::CorvaneHarness::Options options;
    options.captureAudit = false;
    options.prepareToken = bustest::provisionedToken(bustest::TokenSetup::Initialised);
    session->harness = std::make_unique<bustest::CorvaneHarness>(options);
    if (!session->harness->ready() || bustest::provisioningResult() != 0 || session->harness->insertToken() != 0 ||
        !session->harness->waitState(3)) {
        std::fprintf(stderr, "the daemon did not reach YdrWork with its token: %s\n",
                     session->harness->stderrText().c_str());
        return false;
    }
    session->client = session->harness->client();
    const auto opened = session->client->open();
    const auto verified = opened.call.ok()
                              ? session->client->verifyPinWith(opened.sid, 1, opened.token, bustest::kTestUserPin)
                              : bustest::BusClient::VerifyResult{};
    if (!verified.call.ok() || verified.result != 0) {
        std::fprintf(stderr, "no user session\n");
        return false;
    }
    session->sid = opened.sid;
    return true;
}

}  // namespace benchsupport
