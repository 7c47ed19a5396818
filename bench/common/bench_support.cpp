/*
 * Gives the benchmark programs their shared pieces: reading a numeric `--name=value` flag, summing
 * the CPU clocks of several processes, turning timed totals into mean-time counters and a ratio,
 * and running the benchmarks while keeping the side-by-side counters for main. It also brings up a
 * daemon with a verified user session and starts the echo service on its bus. A program reads its
 * flag first, then sets up the session and echo, and only then runs `runKeepingCounters`, since
 * the benchmarks call into what setup made.
 */
#include "bench_support.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace benchsupport {

// Later matches overwrite earlier ones, so `--chunk=4096 --chunk=8192` gives 8192. atof yields 0
// for text that is not a number, which reads the same as an absent flag.
double ratioArgument(int argc, char **argv, const std::string &name) {
    const std::string prefix = "--" + name + "=";
    double value = 0;
    for (int i = 1; i < argc; ++i) {
        // rfind at position 0 only tests whether the argument starts with the prefix.
        if (std::string(argv[i]).rfind(prefix, 0) == 0)
            value = std::atof(argv[i] + prefix.size());
    }
    return value;
}

bool CpuClock::add(pid_t pid) {
    clockid_t clock = 0;
    timespec ts{};
    // The clock is read once here so that a process whose clock cannot be read is refused at
    // setup, instead of adding nothing in now() during the runs.
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return false;
    clocks_.push_back(clock);
    return true;
}

std::chrono::nanoseconds CpuClock::now() const {
    std::chrono::nanoseconds total{};
    for (const clockid_t clock : clocks_) {
        timespec ts{};
        // A clock that fails to read here adds nothing to the sum for that reading.
        if (clock_gettime(clock, &ts) == 0)
            total += std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }
    return total;
}

namespace {

// Keeps the counters of the runs whose name starts with `prefix`.
class CounterReporter : public benchmark::ConsoleReporter {
public:
    explicit CounterReporter(std::string prefix) : prefix_(std::move(prefix)) {}
    // Every run still goes to the console. Only error-free iteration runs whose name starts with
    // the prefix feed `counters`, so aggregate rows are left out. A later run overwrites an
    // earlier one's counter of the same name.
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
    // With a first mean of 120 us and a second of 40 us, the ratio is 3.
    state.counters["ratio"] = secondUs > 0 ? firstUs / secondUs : 0;
}

std::map<std::string, double> runKeepingCounters(const std::string &prefix) {
    CounterReporter reporter(prefix);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The reporter is local, so its counters are moved out before it is destroyed.
    return std::move(reporter.counters);
}

bool startWithUserSession(UserSession *session, bustest::CorvaneHarness::Options options) {
    // `options` is a copy, so these settings override whatever the caller passed for audit capture
    // and the token.
    options.captureAudit = false;
    options.prepareToken = bustest::provisionedToken(bustest::TokenSetup::Initialised);
    session->harness = std::make_unique<bustest::CorvaneHarness>(options);
    if (!session->harness->ready() || bustest::provisioningResult() != 0 || session->harness->insertToken() != 0 ||
        !session->harness->waitState(3)) {
        std::fprintf(stderr, "the daemon did not reach YdrWork with its token: %s\n",
                     session->harness->stderrText().c_str());
        return false;
    }
    // A client is made only after the harness is ready, provisioning returned 0, the token was
    // inserted and the state was reached.
    session->client = session->harness->client();
    const auto opened = session->client->open();
    // The PIN is verified only when open succeeded; otherwise a default-constructed result goes
    // through the same check below.
    const auto verified = opened.call.ok()
                              ? session->client->verifyPinWith(opened.sid, 1, opened.token, bustest::kTestUserPin)
                              : bustest::BusClient::VerifyResult{};
    if (!verified.call.ok() || verified.result != 0) {
        std::fprintf(stderr, "no user session\n");
        return false;
    }
    // On failure, harness and client stay set in `session`, but sid keeps its old value.
    session->sid = opened.sid;
    return true;
}

const char *const kEchoBusPolicy = R"(  <policy context="default">
    <allow own="org.zantor.CorvaneBenchEcho"/>
    <allow send_destination="org.zantor.CorvaneBenchEcho"/>
  </policy>
)";

bool startEchoService(const std::string &program, const std::string &busAddress, bustest::BusClient &client,
                      bustest::ChildProcess *echo) {
    if (!echo->start({program, busAddress}, {}, "", "")) {
        std::fprintf(stderr, "the echo service did not start\n");
        return false;
    }
    const auto answers = [&] {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message *reply = nullptr;
        const int r = sd_bus_call_method(client.bus(), kEchoName, kEchoPath, kEchoName, "GetState", &error, &reply, "");
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        // Any successful call counts as an answer; the reply and error are released on every
        // attempt while polling.
        return r >= 0;
    };
    if (!bustest::waitUntil(answers, std::chrono::seconds(10))) {
        std::fprintf(stderr, "the echo service does not answer\n");
        return false;
    }
    return true;
}

}  // namespace benchsupport
