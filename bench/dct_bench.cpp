// DCT feed throughput over a 2000 x 2000 RGB JPEG made here, read in 64 KiB
// blocks through a string feed, beside libjpeg decoding the same bytes
// directly from memory row by row. Prints MB/s of decoded samples and the
// time ratio (feed / libjpeg; the target is at most 1.1).
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "bench/benchutil.h"
#include "dpd/filter/dpdctfeed.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvncontext.h"

namespace {

constexpr int kSide = 2000;
constexpr size_t kDecoded = size_t(kSide) * kSide * 3;

std::vector<uint8_t> gJpeg;

// A photo-like picture: smooth gradients with a little noise, quality 85.
void makeJpeg() {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = kSide;
    cinfo.image_height = kSide;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t(kSide) * 3);
    uint32_t x = 1;
    for (int y = 0; y < kSide; y++) {
        for (int i = 0; i < kSide * 3; i++) {
            x = x * 1103515245u + 12345u;
            row[size_t(i)] = uint8_t((i / 3 * (i % 3 + 1) / 9 + y / 8) + ((x >> 16) & 15));
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    gJpeg.assign(mem, mem + size);
    free(mem);
}

void BM_DCTFeedRead(benchmark::State& state) {
    DPSTRING* s = dpStringCreate(nullptr, gJpeg.data(), gJpeg.size());
    DPFeed* source = dpStringFeedCreate(s, 1);
    DPFeed* f = dpDCTFeedCreate(source, gJpeg.size());
    std::vector<uint8_t> buf(65536);
    uint64_t total = 0;
    for (auto _ : state) {
        dpFeedResetChain(f);
        total = 0;
        for (int64_t n; (n = dpFeedRead(f, buf.data(), buf.size())) > 0;) total += uint64_t(n);
        benchmark::DoNotOptimize(buf.data());
    }
    dpFeedFree(f);
    dpFeedFree(source);
    if (total != kDecoded) state.SkipWithError("wrong byte count");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kDecoded));
}
BENCHMARK(BM_DCTFeedRead)->Unit(benchmark::kMillisecond);

// Peer: libjpeg from memory, one row at a time into a row buffer.
void BM_LibjpegDecode(benchmark::State& state) {
    std::vector<uint8_t> row(size_t(kSide) * 3);
    uint64_t total = 0;
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, gJpeg.data(), gJpeg.size());
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        total = 0;
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW r = row.data();
            total += jpeg_read_scanlines(&cinfo, &r, 1) * row.size();
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(row.data());
    }
    if (total != kDecoded) state.SkipWithError("wrong byte count");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kDecoded));
}
BENCHMARK(BM_LibjpegDecode)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kvnInit(nullptr);
    makeJpeg();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("JPEG of %zu bytes, %zu decoded\n", gJpeg.size(), kDecoded);
    reporter.printRates();
    // Throughput ratio libjpeg / feed is the time ratio feed / libjpeg.
    reporter.printRatio("DCT feed time / libjpeg time", "BM_LibjpegDecode", "BM_DCTFeedRead");
    kvnTerm();
    benchmark::Shutdown();
    return 0;
}
