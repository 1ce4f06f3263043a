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

#include "bench/benchutil.h"
#include "global/crypto/rijndael.h"

namespace {

// 64 MiB is 67,108,864 bytes, a multiple of 16. CBC therefore sees only whole blocks, and the loop
// that steps by 16 ends exactly at the buffer's end after 4,194,304 blocks.
constexpr size_t kDataSize = size_t(64) << 20;
const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const uint8_t kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// The same key and vector as the peer tool takes them.
const char* const kKeyHex = "2b7e151628aed2a6abf7158809cf4f3c";
// Hex digits, two per byte of kIv. A change to either form must be made in both, or the two sides
// no longer do the same work.
const char* const kIvHex = "000102030405060708090a0b0c0d0e0f";

// Built on the first call and kept for later ones. The fixed seed gives the same bytes on each
// run.
const std::vector<uint8_t>& data() {
    static std::vector<uint8_t> d = [] {
        std::vector<uint8_t> v(kDataSize);
        std::mt19937 gen(42);
        for (auto& b : v) b = uint8_t(gen());
        return v;
    }();
    return d;
}

// The whole buffer in one call.
void BM_Aes128CbcDecrypt(benchmark::State& state) {
    // A private copy, because decryption writes over its input and the shared bytes must stay as
    // they are for the other benchmarks.
    std::vector<uint8_t> buf = data();
    CRijndael aes;
    aes.makeKey(kKey, kIv, 16, 16);
    for (auto _ : state) {
        // In place, so each round takes the last round's output as its input. Only the time
        // matters here; the result is not checked.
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
        // The vector is given once, before the timed loop, so it is not set again between rounds.
        for (size_t off = 0; off < buf.size(); off += 16) aes.decryptBlockCBC(&buf[off], &buf[off]);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_Aes128CbcDecryptByBlock)->Unit(benchmark::kMillisecond);

// The peer: openssl enc decrypting the same bytes from a file.
void BM_OpensslAes128CbcDecrypt(benchmark::State& state) {
    // mkstemp writes the real name over the six X's, so this must be a writable array.
    char path[] = "/tmp/zvbenchXXXXXX";
    int fd = mkstemp(path);
    // Calling data() here also builds the buffer before the timing starts. A short write counts as
    // a failure.
    if (fd < 0 || write(fd, data().data(), data().size()) != ssize_t(data().size())) {
        state.SkipWithError("cannot write the input file");
        if (fd >= 0) close(fd), unlink(path);
        return;
    }
    close(fd);
    // -nopad is needed because random bytes do not end in valid padding, which openssl would
    // otherwise reject with a failing exit status.
    std::vector<std::string> args = {"openssl", "enc", "-d", "-aes-128-cbc", "-nopad", "-K", kKeyHex,
                                     "-iv", kIvHex, "-in", path, "-out", "/dev/null"};
    for (auto _ : state) {
        if (!benchRun(args)) {
            state.SkipWithError("openssl enc failed");
            break;
        }
    }
    // Reached after the break as well, so the input file goes away on both paths.
    unlink(path);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kDataSize));
}
// The work happens in a child process, so wall time is measured, not this process's CPU time. It
// also adds "/real_time" to the reported name.
BENCHMARK(BM_OpensslAes128CbcDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRates();
    // The names must match the reported ones exactly; if either has no stored rate, no line is
    // printed. A ratio above 1 means ours is faster.
    reporter.printRatio("AES-128 CBC decryption, ours / openssl enc", "BM_Aes128CbcDecrypt",
                        "BM_OpensslAes128CbcDecrypt/real_time");
    benchmark::Shutdown();
    return 0;
}
