// A render context with one band, made by the render entry's own set-up:
// the device installed, the geometry taken from the area and pixel size,
// the band allocated, cleared and opened by ripBeginPage. Device pixels and
// user units coincide (identity matrix, scale 1) unless a test says
// otherwise.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnmem.h"
#include "rip/aa/ripaapaths.h"
#include "rip/group/ripgroup.h"
#include "rip/job/ripband.h"
#include "rip/job/ripdraw.h"
#include "rip/job/riprender.h"
#include "rip/text/riptype3.h"
#include "rip/write/ripdevice.h"
#include "rip/write/ripwriters.h"

struct TestBand {
    RenderContext* ctx = nullptr;

    // width x height device pixels; bandRows limits the band (0: one band).
    TestBand(int32_t device, int32_t width, int32_t height, int32_t bandRows = 0) {
        ctx = static_cast<RenderContext*>(calloc(1, sizeof(RenderContext)));
        EXPECT_EQ(ripInstallDevice(ctx, device), 0);
        ctx->renderArea = DPRect{float(height), 0, 0, float(width)};
        ctx->requestedWidth = float(width);
        ctx->requestedHeight = float(height);
        uint64_t rowBytes = (uint64_t(ctx->deviceBitsPerPixel) * uint64_t(width) + 7) / 8;
        ctx->bandBudget = uint32_t(rowBytes * uint64_t(bandRows ? bandRows : height));
        ctx->bandNumber = 1;
        ctx->opacity = 1.0f;
        dpMatrixIdentity(&ctx->deviceMatrix);
        EXPECT_EQ(ripBeginPage(ctx, nullptr, nullptr), 0);
        ripResetCurrentWriters(ctx);
        ctx->pointBuffer = kvnBufferCreateX();
    }
    ~TestBand() {
        ripType3FreeDirect(ctx);
        ripAAReleaseEngine(ctx);
        ripGroupFreePool(ctx);
        ripFreeClipMap(ctx);
        kvnBufferFree(ctx->pointBuffer);
        free(ctx->subpathEnds);
        free(ctx);
    }
    // Moves to the band that starts at the given output row.
    void MoveBand(int32_t topRow) {
        ripFreeClipMap(ctx);
        ctx->bandNumber = 2;
        ctx->bandTopRow = topRow;
        EXPECT_EQ(ripBeginPage(ctx, nullptr, nullptr), 0);
    }
    int32_t BytesPerPixel() const { return ctx->deviceBitsPerPixel / 8; }
    // The bytes of band pixel (x, band row).
    std::vector<uint8_t> Pixel(int32_t x, int32_t row) const {
        int32_t b = BytesPerPixel();
        const uint8_t* p = ctx->bandBitmap + (int64_t(row) * ctx->outputWidth + x) * b;
        return std::vector<uint8_t>(p, p + b);
    }
    // The grey byte at device (x, y), y upwards.
    uint8_t Grey(int32_t x, int32_t y) const {
        int64_t row = ripBandRowOf(ctx, y);
        return ctx->bandBitmap[row * ctx->outputWidth + x];
    }
    // Band bytes that differ from the cleared value.
    int32_t Changed(uint8_t cleared = 255) const {
        int32_t n = 0;
        for (int32_t i = 0; i < ctx->bandBytes; i++) n += ctx->bandBitmap[i] != cleared;
        return n;
    }
};

inline DPColour Colour(float c0, float c1 = 0, float c2 = 0, float c3 = 0) {
    DPColour c{};
    c.comps[0] = c0, c.comps[1] = c1, c.comps[2] = c2, c.comps[3] = c3;
    return c;
}

// One recorded writer call.
struct SpanCall {
    int32_t x, row, count;
    bool operator==(const SpanCall& o) const {
        return x == o.x && row == o.row && count == o.count;
    }
};
inline std::vector<SpanCall>* gSpanCalls = nullptr;
// A span writer that records each call and then writes as the device does.
inline void RecordingSpan(RenderContext* ctx, int32_t x, int32_t row, int32_t count,
                          const DPColour* colour) {
    if (gSpanCalls) gSpanCalls->push_back(SpanCall{x, row, count});
    ctx->writers.putSpan(ctx, x, row, count, colour);
}
