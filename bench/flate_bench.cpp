// Flate feed throughput (MB/s of decoded output) over 32 MB of content-stream
// text and image rows, read in 64 KiB blocks and byte by byte, beside zlib's
// own one-call uncompress of the same data. Prints MB/s and the ratio.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpflatefeed.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvncontext.h"

namespace {

// Decimal megabytes, matching the reporter's division by 1e6.
constexpr size_t kDataSize = size_t(32) * 1000 * 1000;

// Filled once by makeData before the benchmarks run and only read by them, so the feed and zlib
// decode the same bytes.
std::vector<uint8_t> gPlain, gCompressed;

// Half content-stream text, half smooth image rows with a little noise.
bool makeData() {
    std::mt19937 gen(7);
    // A number from 0 to n - 1; 8 + r(6), for instance, gives font sizes 8 to 13.
    auto r = [&](unsigned n) { return unsigned(gen() % n); };
    std::string text;
    // The longest line the format can give is under 70 characters, so none is cut short.
    char line[160];
    while (text.size() < kDataSize / 2) {
        snprintf(line, sizeof line, "BT /F%u %u Tf 1 0 0 1 %u %u Tm (Word %u and more words) Tj ET\n", r(9),
                 8 + r(6), r(600), r(800), r(100000));
        text += line;
    }
    // The text may run past the half, so it is cut at exactly 16,000,000 bytes, possibly in the
    // middle of a line.
    gPlain.assign(text.begin(), text.begin() + kDataSize / 2);
    // Each row of 3000 bytes climbs from 0 to 249 and gets noise of 0 to 3. The largest value is
    // 2999 / 12 + 3 = 252, so no byte wraps round.
    for (size_t i = 0; gPlain.size() < kDataSize; i++) gPlain.push_back(uint8_t((i % 3000) / 12 + gen() % 4));
    // The worst-case size goes in as the capacity; compress2 replaces n with the length really
    // used. The second resize matters because the vector's size is later passed on as the stream
    // length.
    uLongf n = compressBound(uLong(gPlain.size()));
    gCompressed.resize(n);
    if (compress2(gCompressed.data(), &n, gPlain.data(), uLong(gPlain.size()), 6) != Z_OK) return false;
    gCompressed.resize(n);
    return true;
}

// Chains string, string feed and flate feed, and answers null when a step fails. The caller gets
// only the last feed; finish reaches the source through it.
DPFeed* makeFeed() {
    DPSTRING* s = dpStringCreate(nullptr, gCompressed.data(), gCompressed.size());
    DPFeed* source = s ? dpStringFeedCreate(s, 1) : nullptr;
    return source ? dpFlateFeedCreate(source, gCompressed.size(), nullptr) : nullptr;
}

void finish(benchmark::State& state, DPFeed* f, uint64_t total) {
    if (f) {
        // Must be read before the flate feed is freed, since the pointer lives inside it.
        DPFeed* source = f->upstream;
        dpFeedFree(f);
        dpFeedFree(source);
    }
    // The total covers the last round only. A mismatch marks the run as failed, and the reporter
    // then stores no rate for it.
    if (total != kDataSize) state.SkipWithError("wrong byte count");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kDataSize));
}

void BM_FlateFeedRead(benchmark::State& state) {
    DPFeed* f = makeFeed();
    std::vector<uint8_t> buf(size_t(state.range(0)));
    uint64_t total = 0;
    for (auto _ : state) {
        // Inside the timed loop, so the cost of restarting the chain counts in each round.
        dpFeedResetChain(f);
        total = 0;
        // Stops on 0 and on a negative result alike; a decoding error shows up later as a wrong
        // total.
        for (int64_t n; (n = dpFeedRead(f, buf.data(), buf.size())) > 0;) total += uint64_t(n);
        benchmark::DoNotOptimize(buf.data());
    }
    finish(state, f, total);
}
// Each block size becomes a run of its own, with the size in its name, such as
// "BM_FlateFeedRead/65536", which main looks up.
BENCHMARK(BM_FlateFeedRead)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_FlateFeedGetc(benchmark::State& state) {
    DPFeed* f = makeFeed();
    uint64_t total = 0, sum = 0;
    for (auto _ : state) {
        dpFeedResetChain(f);
        total = 0;
        // c is an int so that the byte 255 stays distinct from the -1 at the end. The sum gives
        // each byte a use, so the compiler cannot drop it.
        for (int c; (c = dpFeedGetc(f)) != -1; total++) sum += unsigned(c);
    }
    benchmark::DoNotOptimize(sum);
    finish(state, f, total);
}
BENCHMARK(BM_FlateFeedGetc)->Unit(benchmark::kMillisecond);

// Peer: zlib inflating the whole stream in one call into a ready buffer.
void BM_ZlibUncompress(benchmark::State& state) {
    std::vector<uint8_t> out(kDataSize);
    uLongf n = 0;
    for (auto _ : state) {
        // uncompress takes the capacity in n and leaves the decoded length there, so it is set
        // again for each round.
        n = uLongf(out.size());
        if (uncompress(out.data(), &n, gCompressed.data(), uLong(gCompressed.size())) != Z_OK) {
            state.SkipWithError("uncompress failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    if (n != kDataSize) state.SkipWithError("wrong byte count");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kDataSize));
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kvnInit(nullptr);
    // Has to come before the run, as the benchmarks read the global buffers. On failure they are
    // skipped, but the shutdown still happens and the exit status is 1.
    bool made = makeData();
    RatioReporter reporter;
    if (made)
        benchmark::RunSpecifiedBenchmarks(&reporter);
    else
        fprintf(stderr, "cannot compress the benchmark data\n");
    printf("compressed %zu bytes to %zu\n", gPlain.size(), gCompressed.size());
    reporter.printRates();
    // A ratio of throughputs: 0.5 would mean that the feed runs at half zlib's speed.
    reporter.printRatio("Flate feed 64 KiB blocks / zlib uncompress", "BM_FlateFeedRead/65536", "BM_ZlibUncompress");
    reporter.printRatio("Flate feed byte by byte / zlib uncompress", "BM_FlateFeedGetc", "BM_ZlibUncompress");
    kvnTerm();
    benchmark::Shutdown();
    return made ? 0 : 1;
}
