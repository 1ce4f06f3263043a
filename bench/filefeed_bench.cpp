// File feed throughput over a 100 MB file: byte by byte and in blocks, plain
// and AES-128 decrypting; the peers are plain fread of the same file and the
// openssl tool decrypting it. Prints MB/s and the ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpfilefeed.h"
#include "global/core/kvncontext.h"
#include "global/crypto/rijndael.h"

namespace {

constexpr size_t kDataSize = size_t(100) * 1000 * 1000;
const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const uint8_t kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// The same key and vector as the peer tool takes them.
const char* const kKeyHex = "2b7e151628aed2a6abf7158809cf4f3c";
const char* const kIvHex = "000102030405060708090a0b0c0d0e0f";

std::string gPlainPath, gCryptPath, gBodyPath;

bool writeFile(std::string& path, const std::vector<uint8_t>& bytes) {
    char name[] = "/tmp/zvfeedXXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return false;
    path = name;
    bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    close(fd);
    return ok;
}

// The plain file, and its AES-128-CBC form with the vector in front and the
// padding block at the end, as an encrypted PDF stream holds it.
bool makeFiles() {
    std::vector<uint8_t> data(kDataSize);
    std::mt19937 gen(42);
    for (auto& b : data) b = uint8_t(gen());
    if (!writeFile(gPlainPath, data)) return false;
    std::vector<uint8_t> crypt(16 + kDataSize + 16);
    std::copy(kIv, kIv + 16, crypt.begin());
    std::copy(data.begin(), data.end(), crypt.begin() + 16);
    std::fill(crypt.end() - 16, crypt.end(), uint8_t(16));
    CRijndael aes;
    aes.makeKey(kKey, kIv, 16, 16);
    aes.encrypt(&crypt[16], &crypt[16], crypt.size() - 16, CRijndael::CBC);
    if (!writeFile(gCryptPath, crypt)) return false;
    // The peer tool takes the vector as an argument and reads what follows it.
    crypt.erase(crypt.begin(), crypt.begin() + 16);
    return writeFile(gBodyPath, crypt);
}

DPFeed* openFeed(benchmark::State& state, bool aes) {
    DPFeed* f = dpFileFeedCreate((aes ? gCryptPath : gPlainPath).c_str(), 0, -1);
    if (!f) state.SkipWithError("cannot open the file feed");
    else if (aes) dpFileFeedSetAES128(f, kKey);
    return f;
}

void finish(benchmark::State& state, DPFeed* f, uint64_t total) {
    dpFeedFree(f);
    if (total != kDataSize) state.SkipWithError("wrong byte count");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kDataSize));
}

void BM_FileFeedGetc(benchmark::State& state, bool aes) {
    DPFeed* f = openFeed(state, aes);
    uint64_t total = 0, sum = 0;
    for (auto _ : state) {
        dpFeedResetChain(f);
        total = 0;
        for (int c; (c = dpFeedGetc(f)) != -1; total++) sum += unsigned(c);
    }
    benchmark::DoNotOptimize(sum);
    finish(state, f, total);
}

void BM_FileFeedRead(benchmark::State& state, bool aes) {
    DPFeed* f = openFeed(state, aes);
    std::vector<uint8_t> buf(size_t(state.range(0)));
    uint64_t total = 0;
    for (auto _ : state) {
        dpFeedResetChain(f);
        total = 0;
        for (int64_t n; (n = dpFeedRead(f, buf.data(), buf.size())) > 0;) total += uint64_t(n);
        benchmark::DoNotOptimize(buf.data());
    }
    finish(state, f, total);
}

BENCHMARK_CAPTURE(BM_FileFeedGetc, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FileFeedRead, plain, false)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FileFeedGetc, aes128, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FileFeedRead, aes128, true)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

// Peer: the C library reading the same file in 64 KiB blocks.
void BM_Fread(benchmark::State& state) {
    std::vector<uint8_t> buf(65536);
    uint64_t total = 0;
    for (auto _ : state) {
        FILE* file = fopen(gPlainPath.c_str(), "rb");
        total = 0;
        for (size_t n; file && (n = fread(buf.data(), 1, buf.size(), file)) > 0;) total += n;
        if (file) fclose(file);
        benchmark::DoNotOptimize(buf.data());
    }
    if (total != kDataSize) state.SkipWithError("wrong byte count");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kDataSize));
}
BENCHMARK(BM_Fread)->Unit(benchmark::kMillisecond);

// Peer: openssl enc decrypting the same data.
void BM_OpensslDecrypt(benchmark::State& state) {
    std::vector<std::string> cmd = {"openssl", "enc", "-d", "-aes-128-cbc", "-K", kKeyHex, "-iv", kIvHex,
                                    "-in", gBodyPath, "-out", "/dev/null"};
    for (auto _ : state) {
        if (!benchRun(cmd)) {
            state.SkipWithError("openssl enc failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kDataSize));
}
BENCHMARK(BM_OpensslDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kvnInit(nullptr);
    bool made = makeFiles();
    RatioReporter reporter;
    if (made) benchmark::RunSpecifiedBenchmarks(&reporter);
    else fprintf(stderr, "cannot write the benchmark files in /tmp\n");
    reporter.printRates();
    reporter.printRatio("file feed 64 KiB blocks / fread", "BM_FileFeedRead/plain/65536", "BM_Fread");
    reporter.printRatio("AES file feed 64 KiB blocks / openssl enc -d", "BM_FileFeedRead/aes128/65536",
                        "BM_OpensslDecrypt/real_time");
    for (const std::string* path : {&gPlainPath, &gCryptPath, &gBodyPath})
        if (!path->empty()) unlink(path->c_str());
    kvnTerm();
    benchmark::Shutdown();
    return made ? 0 : 1;
}
