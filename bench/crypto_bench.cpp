// AES-128 CBC decryption throughput, ours against the openssl tool on the
// same 64 MiB of data; prints the ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "global/rijndael.h"

extern char** environ;

namespace {

constexpr size_t kDataSize = size_t(64) << 20;
const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const uint8_t kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

const std::vector<uint8_t>& data() {
    static std::vector<uint8_t> d = [] {
        std::vector<uint8_t> v(kDataSize);
        std::mt19937 gen(42);
        for (auto& b : v) b = uint8_t(gen());
        return v;
    }();
    return d;
}

std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t k = 0; k < n; ++k) {
        snprintf(b, sizeof b, "%02x", p[k]);
        s += b;
    }
    return s;
}

// The whole buffer in one call.
void BM_Aes128CbcDecrypt(benchmark::State& state) {
    std::vector<uint8_t> buf = data();
    CRijndael aes;
    aes.makeKey(kKey, kIv, 16, 16);
    for (auto _ : state) {
        aes.decrypt(buf.data(), buf.data(), buf.size(), CRijndael::CBC);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_Aes128CbcDecrypt)->Unit(benchmark::kMillisecond);

// One chained block per call, as a stream reader handing out blocks does.
void BM_Aes128CbcDecryptByBlock(benchmark::State& state) {
    std::vector<uint8_t> buf = data();
    CRijndael aes;
    aes.makeKey(kKey, kIv, 16, 16);
    for (auto _ : state) {
        for (size_t off = 0; off < buf.size(); off += 16) aes.decryptBlockCBC(&buf[off], &buf[off]);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_Aes128CbcDecryptByBlock)->Unit(benchmark::kMillisecond);

// The peer: openssl enc decrypting the same bytes from a file.
void BM_OpensslAes128CbcDecrypt(benchmark::State& state) {
    char path[] = "/tmp/zvbenchXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, data().data(), data().size()) != ssize_t(data().size())) {
        state.SkipWithError("cannot write the input file");
        if (fd >= 0) close(fd), unlink(path);
        return;
    }
    close(fd);
    std::vector<std::string> args = {"openssl", "enc", "-d", "-aes-128-cbc", "-nopad", "-K", hex(kKey, 16),
                                     "-iv", hex(kIv, 16), "-in", path, "-out", "/dev/null"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid;
        int status = 0;
        if (posix_spawnp(&pid, "openssl", nullptr, nullptr, argv.data(), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("openssl enc failed");
            break;
        }
    }
    unlink(path);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kDataSize));
}
BENCHMARK(BM_OpensslAes128CbcDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's throughput so main can print the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end() && !r.error_occurred) rates[r.benchmark_name()] = it->second;
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& r = reporter.rates;
    for (const auto& [name, rate] : r) printf("%-40s %10.1f MB/s\n", name.c_str(), rate / 1e6);
    auto ours = r.find("BM_Aes128CbcDecrypt"), peer = r.find("BM_OpensslAes128CbcDecrypt/real_time");
    if (ours != r.end() && peer != r.end())
        printf("AES-128 CBC decryption, ours / openssl enc: %.3f\n", ours->second / peer->second);
    benchmark::Shutdown();
    return 0;
}
