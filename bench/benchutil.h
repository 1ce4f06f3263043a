// Helpers shared by the benchmarks: running a peer tool, and a reporter that
// keeps each run's throughput so that main can print the ratios against the
// peers.
#pragma once

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

extern char** environ;

// Runs a program found on the PATH with an argument vector; true when it
// exits with status 0.
inline bool benchRun(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int status = 0;
    return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 &&
           waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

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
