// "pdfbench scanfill [--repeat N]" times the scan-line filler on a triangle
// whose corners lie 10^7 pixels away, filled into one 100-row band of a
// 2000 x 2000 grey output (the band of rows 1000 to 1099). It prints
// "scanfill band=100x2000 repeat=N ms=T per=P" (total and per fill, in
// milliseconds) and exits 0 when the band came out as the triangle.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/syntax/dpmatrix.h"
#include "rip/fill/ripfill.h"
#include "rip/job/ripband.h"
#include "rip/job/ripdraw.h"
#include "rip/job/riprender.h"
#include "rip/write/ripdevice.h"
#include "rip/write/ripwriters.h"

namespace {

constexpr int32_t kSide = 2000;
constexpr int32_t kBandRows = 100;
constexpr int32_t kBandTop = 1000;

int runScanFill(PbArgs& args) {
    const char* repeatText = args.takeOption("--repeat");
    int repeat = repeatText ? atoi(repeatText) : 20;
    if (repeat < 1 || !args.args.empty()) return 2;
    auto* ctx = static_cast<RenderContext*>(calloc(1, sizeof(RenderContext)));
    if (!ctx) return 1;
    int status = 1;
    if (ripInstallDevice(ctx, RIP_DEVICE_GREY) == 0) {
        ctx->renderArea = DPRect{float(kSide), 0, 0, float(kSide)};
        ctx->requestedWidth = ctx->requestedHeight = float(kSide);
        ctx->bandBudget = uint32_t(kSide) * kBandRows;
        ctx->opacity = 1.0f;
        dpMatrixIdentity(&ctx->deviceMatrix);
        ctx->bandNumber = 1;
        ctx->bandTopRow = 0;
        int rc = ripBeginPage(ctx, nullptr, nullptr);
        ripFreeClipMap(ctx);
        ctx->bandNumber = 2;
        ctx->bandTopRow = kBandTop;
        if (rc == 0) rc = ripBeginPage(ctx, nullptr, nullptr);
        ripResetCurrentWriters(ctx);
        // The diagonal x = y crosses the band: left of it is inside.
        const RipPoint tri[3] = {{-1e7f, -1e7f, 0, 0}, {1e7f, 1e7f, 0, 0}, {-1e7f, 1e7f, 0, 0}};
        DPColour black{};
        double seconds = 0;
        bool right = rc == 0;
        for (int i = 0; i < repeat && right; i++) {
            ripBandClear(ctx);
            PbClock::time_point start = PbClock::now();
            ripScanFill(ctx, 3, tri, &black, 0);
            seconds += pbSince(start);
        }
        for (int32_t r = 0; r < kBandRows && right; r++) {
            int32_t y = kSide - kBandTop - r;
            for (int32_t x = 0; x < kSide && right; x++)
                right = ctx->bandBitmap[int64_t(r) * kSide + x] == (x < y ? 0 : 255);
        }
        printf("scanfill band=%dx%d repeat=%d ms=%.3f per=%.3f%s\n", kBandRows, kSide, repeat,
               seconds * 1000, seconds * 1000 / repeat, right ? "" : " WRONG");
        status = right ? 0 : 1;
    }
    ripFreeClipMap(ctx);
    free(ctx);
    return status;
}

}  // namespace

PDFBENCH_COMMAND("scanfill", "scanfill [--repeat N]", runScanFill);
