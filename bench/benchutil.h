// Helpers shared by the benchmarks: running a peer tool, and a reporter that
// keeps each run's throughput so that main can print the ratios against the
// peers.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/procrun.h"

// Runs a program found on the PATH with an argument vector; true when it
// exits with status 0.
inline bool benchRun(const std::vector<std::string>& args) { return procRun(args).status == 0; }

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end() && !r.error_occurred) rates[r.benchmark_name()] = it->second;
        }
    }
    void printRates() const {
        for (const auto& [name, rate] : rates) printf("%-50s %10.1f MB/s\n", name.c_str(), rate / 1e6);
    }
    void printRatio(const char* what, const char* ours, const char* peer) const {
        auto a = rates.find(ours), b = rates.find(peer);
        if (a != rates.end() && b != rates.end()) printf("%-50s %.3f\n", what, a->second / b->second);
    }
    std::map<std::string, double> rates;
};
