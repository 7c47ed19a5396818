// Keeps the counters of the side-by-side runs of a benchmark program, so
// that main can judge their ratio after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::string prefix) : prefix_(std::move(prefix)) {}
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
