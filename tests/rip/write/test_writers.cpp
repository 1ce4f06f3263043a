// Device writers and the clipped span entry: byte layouts of the colour
// devices, compositing, rectangles, packed rows, the 3 x 3 reduction, and
// how runs are cut by the clip box, the band and clip map 1.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "global/core/kvnerror.h"
#include "rip/fill/ripspan.h"
#include "rip/write/ripwriters.h"
#include "tests/rip/ripbandfixture.h"
#include "tests/testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The writers reached through ctx->writers take band rows counted down from the top, while the
// clipped entries take a device y that grows upwards. On a 60-row band, device y 20 is row 40.
class RipWriters : public KvnTest {};
class RipSpans : public KvnTest {};

TEST_F(RipWriters, OpaqueSpanLayoutPerDevice) {
    struct Case {
        const char* name;
        int32_t device;
        DPColour colour;
        Bytes pixel;    // bytes of a painted pixel
        Bytes cleared;  // bytes of a pixel left alone
    } cases[] = {
        {"grey", RIP_DEVICE_GREY, Colour(0), {0}, {255}},
        {"grey error-diffused", RIP_DEVICE_GREY_DITHER, Colour(100), {100}, {255}},
        {"RGB", RIP_DEVICE_RGB, Colour(255, 10, 20), {255, 10, 20}, {255, 255, 255}},
        {"32-bit RGB",
         RIP_DEVICE_RGBX,
         Colour(255, 10, 20),
         {255, 10, 20, 255},
         {255, 255, 255, 0}},
        {"32-bit BGR",
         RIP_DEVICE_BGRX,
         Colour(255, 10, 20),
         {20, 10, 255, 255},
         {255, 255, 255, 0}},
        {"CMYK", RIP_DEVICE_CMYK, Colour(10, 20, 30, 40), {10, 20, 30, 40}, {0, 0, 0, 0}},
    };
    // Every device gets a fresh band, so whatever differs from the cleared bytes was painted by
    // this case alone.
    for (const Case& c : cases) {
        TestBand band(c.device, 16, 4);
        RenderContext* ctx = band.ctx;
        ctx->writers.putSpan(ctx, 3, 1, 5, &c.colour);
        for (int32_t x = 0; x < 16; x++)
            EXPECT_EQ(band.Pixel(x, 1), (x >= 3 && x < 8) ? c.pixel : c.cleared)
                << c.name << " x " << x;
        // The rows above and below are checked at a painted column, which would show a span
        // landing on a wrong row or spilling over.
        EXPECT_EQ(band.Pixel(3, 0), c.cleared) << c.name;
        EXPECT_EQ(band.Pixel(3, 2), c.cleared) << c.name;
        // The pixel writer lays the bytes out the same way.
        ctx->writers.putPixel(ctx, 10, 3, &c.colour);
        EXPECT_EQ(band.Pixel(10, 3), c.pixel) << c.name;
    }
}

// Black at half opacity over white comes to 127.5, and both the span and the pixel writer must
// store 127, not 128.
TEST_F(RipWriters, HalfOpacityTruncates) {
    TestBand band(RIP_DEVICE_GREY, 8, 2);
    RenderContext* ctx = band.ctx;
    DPColour black = Colour(0);
    ctx->opacity = 0.5f;
    ctx->writers.putSpan(ctx, 0, 0, 4, &black);
    ctx->writers.putPixel(ctx, 0, 1, &black);
    EXPECT_EQ(band.Pixel(2, 0), Bytes{127});
    EXPECT_EQ(band.Pixel(0, 1), Bytes{127});
    EXPECT_EQ(band.Pixel(4, 0), Bytes{255});
}

// A blank pixel holds 0 in its fourth byte, so taking the darker value there would leave 0. The
// byte has to become 255 in Normal (0) and Darken (2) alike, and red has to stay at the device's
// own byte position.
TEST_F(RipWriters, FourthByteAndRedPlaceUnderDarken) {
    struct Case {
        int32_t device;
        int redByte;
    } cases[] = {{RIP_DEVICE_BGRX, 2}, {RIP_DEVICE_RGBX, 0}};
    for (const Case& c : cases) {
        for (uint8_t mode : {0, 2}) {
            TestBand band(c.device, 4, 1);
            RenderContext* ctx = band.ctx;
            ctx->blendMode = mode;
            DPColour red = Colour(255, 0, 0);
            ctx->writers.putPixel(ctx, 1, 0, &red);
            ctx->writers.putSpan(ctx, 2, 0, 2, &red);
            // Column 1 comes from the pixel writer and columns 2 and 3 from the span writer, so
            // one loop holds both to the same bytes.
            for (int32_t x = 1; x < 4; x++) {
                Bytes px = band.Pixel(x, 0);
                EXPECT_EQ(px[size_t(c.redByte)], 255) << c.device << " mode " << int(mode);
                EXPECT_EQ(px[1], 0) << c.device << " mode " << int(mode);
                EXPECT_EQ(px[3], 255) << c.device << " mode " << int(mode);
            }
        }
    }
}

TEST_F(RipWriters, OneBitDevice) {
    TestBand band(RIP_DEVICE_MONO, 16, 2);
    RenderContext* ctx = band.ctx;
    // Sixteen pixels pack into two bytes a row, so row 1 starts at byte 2 of the bitmap.
    ASSERT_EQ(ctx->bandBytes, 4);
    DPColour c127 = Colour(127), c128 = Colour(128);
    ctx->writers.putPixel(ctx, 9, 0, &c127);
    // A set bit is white and the leftmost pixel is the high bit: x 9 is the second bit of byte 1,
    // mask 0x40. Grey 127 clears it and 128 sets it again, which puts the threshold between the
    // two.
    EXPECT_EQ(ctx->bandBitmap[1], 0xFF & ~0x40);
    ctx->writers.putPixel(ctx, 9, 0, &c128);
    EXPECT_EQ(ctx->bandBitmap[1], 0xFF);
    // Opacity is ignored: a half-opaque dark span still clears its bits.
    ctx->opacity = 0.5f;
    ctx->writers.putSpan(ctx, 6, 1, 4, &c127);
    // The span covers x 6 to 9 and so crosses a byte boundary: the two low bits of byte 2 and the
    // two high bits of byte 3 are cleared.
    EXPECT_EQ(ctx->bandBitmap[2], 0xFC);
    EXPECT_EQ(ctx->bandBitmap[3], 0x3F);
}

// Rows 2 to 4 are inclusive, giving three rows, but x1 is exclusive, except that x0 = x1 still
// gives one column.
TEST_F(RipWriters, Rectangles) {
    struct Case {
        const char* name;
        int32_t x0, x1;
        int pattern;
        int32_t columns, rows;
    } cases[] = {
        {"x0 = x1 paints one column", 5, 5, 0, 1, 3},
        {"x0 < x1 paints x1 - x0 columns", 5, 8, 0, 3, 3},
        {"pattern mode paints one row fewer", 5, 8, 1, 3, 2},
    };
    for (const Case& c : cases) {
        TestBand band(RIP_DEVICE_GREY, 16, 8);
        RenderContext* ctx = band.ctx;
        ctx->patternMode = c.pattern;
        DPColour black = Colour(0);
        ctx->writers.fillRect(ctx, c.x0, c.x1, 2, 4, &black);
        // The count of changed pixels catches paint anywhere outside the expected area, so only
        // the starting corner and the pixel above it need checking one by one.
        EXPECT_EQ(band.Changed(), c.columns * c.rows) << c.name;
        EXPECT_EQ(band.Pixel(c.x0, 2), Bytes{0}) << c.name;
        EXPECT_EQ(band.Pixel(c.x0, 1), Bytes{255}) << c.name;
    }
}

TEST_F(RipWriters, PatternRectangleCutByTheBandKeepsItsLastRow) {
    // A 20 x 40 page in 10-row bands: a rectangle over the whole height
    // paints every row of every band in pattern mode too, and nothing else.
    for (int pattern : {0, 1}) {
        TestBand band(RIP_DEVICE_GREY, 20, 40, 10);
        RenderContext* ctx = band.ctx;
        ASSERT_EQ(ctx->bandHeight, 10);
        for (int32_t top = 0; top < 40; top += 10) {
            if (top) band.MoveBand(top);
            // The bitmap is whitened for each band because paint left from the band before covers
            // the same columns and would hide a row that was not painted.
            memset(ctx->bandBitmap, 255, size_t(ctx->bandBytes));
            ctx->patternMode = pattern;
            DPColour black = Colour(0);
            // The rectangle spans device y 0 to 40, beyond any single band. Pattern mode drops one
            // row from a rectangle, so this entry must not lose a row where it is merely cut by
            // the band.
            ripFillDeviceRect(ctx, 2, 6, 0, 40, &black);
            for (int32_t row = 0; row < 10; row++)
                for (int32_t x = 0; x < 20; x++)
                    EXPECT_EQ(band.Pixel(x, row), Bytes{uint8_t(x >= 2 && x < 6 ? 0 : 255)})
                        << "pattern " << pattern << " band " << top << " row " << row << " x " << x;
        }
    }
}

TEST_F(RipWriters, ClippedPixelAtClipTopAndBottom) {
    TestBand band(RIP_DEVICE_GREY, 10, 30);
    RenderContext* ctx = band.ctx;
    // DPRect lists top, left, bottom, right, so this box runs from y 20 down to y 10 and from x 0
    // to 10.
    ctx->clipBoxPixels = DPRect{20, 0, 10, 10};
    DPColour black = Colour(0);
    ripPutPixelClipped(ctx, 4, 20, &black);
    ripPutPixelClipped(ctx, 5, 10, &black);
    // For single pixels the top edge belongs to the box and the bottom edge does not. The clipped
    // span entry differs: it paints the bottom row too.
    EXPECT_EQ(band.Grey(4, 20), 0);
    EXPECT_EQ(band.Grey(5, 10), 255);
    EXPECT_EQ(band.Changed(), 1);
    // Clip map 1 is consulted whatever its flag says.
    ctx->clipMap1[size_t(ripBandRowOf(ctx, 15) * ctx->clipRowBytes + 3)] = 0;
    // The pixel lies well inside the box, so only the zero byte in the clip map can stop it, and
    // the count of changed pixels stays at 1.
    ripPutPixelClipped(ctx, 3, 15, &black);
    EXPECT_EQ(band.Changed(), 1);
}

TEST_F(RipWriters, PackedRows) {
    // A CMYK row at half opacity composites each of the four bytes.
    TestBand cmyk(RIP_DEVICE_CMYK, 4, 1);
    RenderContext* ctx = cmyk.ctx;
    uint8_t packed[8];
    DPColour ink = Colour(200, 100, 50, 255);
    uint8_t* at = ctx->writers.packPixel(ctx, packed, &ink);
    at = ctx->writers.packPixel(ctx, at, &ink);
    // The packer returns the position after the pixel it wrote, so calls can be chained: two CMYK
    // pixels take 8 bytes.
    EXPECT_EQ(at, packed + 8);
    ctx->opacity = 0.5f;
    // The row holds two pixels and starts at x 1. The clipped entry wants a device y, so the top
    // of the device box is passed to reach band row 0.
    ripPutRowClipped(ctx, packed, 2, 1, ctx->deviceBox.top);
    // The backdrop is 0, so each byte is halved: 200 gives 100, and 255 gives 127.5, stored as
    // 127.
    EXPECT_EQ(cmyk.Pixel(1, 0), (Bytes{100, 50, 25, 127}));
    EXPECT_EQ(cmyk.Pixel(2, 0), (Bytes{100, 50, 25, 127}));
    EXPECT_EQ(cmyk.Pixel(3, 0), (Bytes{0, 0, 0, 0}));

    // Opaque BGRA rows are copied; the packer wrote blue, green, red, 255.
    TestBand bgra(RIP_DEVICE_BGRX, 4, 1);
    ctx = bgra.ctx;
    DPColour rgb = Colour(10.4f, 20.5f, 30.6f);
    ctx->writers.packPixel(ctx, packed, &rgb);
    ctx->writers.putRow(ctx, packed, 1, 0, 0);
    // Packing rounds to the nearest value, unlike compositing, which truncates: 10.4 gives 10,
    // 20.5 gives 21 and 30.6 gives 31.
    EXPECT_EQ(bgra.Pixel(0, 0), (Bytes{31, 21, 10, 255}));

    // One-bit packing from a bit phase and the row merged at that phase.
    TestBand mono(RIP_DEVICE_MONO, 16, 1);
    ctx = mono.ctx;
    uint8_t bits[2] = {0xFF, 0xFF};
    // The run has to begin before packing, since it sets the bit within the byte at which the
    // first pixel is packed.
    ctx->writers.beginRun(ctx, 6, 0);
    EXPECT_EQ(ctx->bitPhase, 6);
    DPColour dark = Colour(0);
    at = bits;
    for (int i = 0; i < 3; i++) at = ctx->writers.packPixel(ctx, at, &dark);
    // The pointer moves on only when a byte is full. Three pixels from phase 6 fill the last two
    // bits of the first byte and one bit of the second, so it has advanced by one.
    EXPECT_EQ(at, bits + 1);
    EXPECT_EQ(bits[0], 0xFC);
    EXPECT_EQ(bits[1], 0x7F);
    // The row goes to x 6, the same phase it was packed at, so the band ends up with the same two
    // bytes as the buffer.
    ctx->writers.putRow(ctx, bits, 3, 6, 0);
    EXPECT_EQ(ctx->bandBitmap[0], 0xFC);
    EXPECT_EQ(ctx->bandBitmap[1], 0x7F);
}

TEST_F(RipWriters, Downsample3x3) {
    // A 7 x 4 map holds two whole blocks across; the partial ones are left.
    uint8_t src[4 * 7] = {};
    const uint8_t block[9] = {10, 20, 30, 40, 50, 60, 70, 80, 255};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) src[r * 7 + c] = src[r * 7 + 3 + c] = block[r * 3 + c];
    src[3 * 7 + 0] = 99;
    uint8_t dst[2 * 3];
    memset(dst, 7, sizeof dst);
    // The output's width and height are passed as 0, so the number of blocks follows from the
    // input: 7 / 3 = 2 across and 4 / 3 = 1 down. Its row stride of 3 leaves one spare byte a row.
    RipByteMap in{src, 7, 4, 7}, out{dst, 0, 0, 3};
    ripDownsample3x3(&in, &out);
    // The weights are 1 for corners, 3 for edges and 5 for the centre, 21 in total. The sum is
    // 1215, and 1215 / 21 = 57.86 rounds to 58.
    int sum = 10 + 3 * 20 + 30 + 3 * 40 + 5 * 50 + 3 * 60 + 70 + 3 * 80 + 255;
    uint8_t expected = uint8_t(double(sum) / 21 + 0.5);
    EXPECT_EQ(expected, 58);
    EXPECT_EQ(dst[0], expected);
    EXPECT_EQ(dst[1], expected);
    // Neither the spare byte after the two blocks nor the start of a second output row may be
    // written, so both keep their fill of 7.
    EXPECT_EQ(dst[2], 7);
    EXPECT_EQ(dst[3], 7);
}

// ---------------------------------------------------------------------------
// The clipped span entry

TEST_F(RipSpans, ClipBoxBandAndClipMap) {
    struct Case {
        const char* name;
        int32_t x, y, count;
        std::vector<SpanCall> calls;  // rows are band rows of a 60-row band
    } cases[] = {
        {"a run starting at clip right is rejected", 50, 20, 5, {}},
        {"a run ending past clip right is cut before it", 45, 20, 10, {{45, 40, 5}}},
        {"a run starting left of clip left is moved to it", 5, 20, 10, {{10, 40, 5}}},
        {"the clip box's top row is painted", 20, 40, 3, {{20, 20, 3}}},
        {"the clip box's bottom row is painted", 20, 5, 3, {{20, 55, 3}}},
        {"a row above the clip box is rejected", 20, 41, 3, {}},
        {"a row below the clip box is rejected", 20, 4, 3, {}},
    };
    for (const Case& c : cases) {
        TestBand band(RIP_DEVICE_GREY, 60, 60);
        RenderContext* ctx = band.ctx;
        // The box is top 40, left 10, bottom 5, right 50. Left is inclusive and right exclusive,
        // while both the top and the bottom row are painted.
        ctx->clipBoxPixels = DPRect{40, 10, 5, 50};
        // The recorder takes the place of the device's span function, so the cases compare the
        // runs left after clipping rather than pixels.
        ctx->currentSpan = RecordingSpan;
        std::vector<SpanCall> calls;
        gSpanCalls = &calls;
        DPColour black = Colour(0);
        ripPutSpanClipped(ctx, c.x, c.y, c.count, &black);
        gSpanCalls = nullptr;
        EXPECT_EQ(calls, c.calls) << c.name;
    }
}

TEST_F(RipSpans, ClipMapSplitsTheRun) {
    TestBand band(RIP_DEVICE_GREY, 10, 4);
    RenderContext* ctx = band.ctx;
    const uint8_t clip[10] = {1, 1, 0, 0, 1, 1, 1, 0, 1, 1};
    memcpy(ctx->clipMap1 + 2 * ctx->clipRowBytes, clip, 10);
    ctx->clipMapInUse = 1;
    ctx->currentSpan = RecordingSpan;
    std::vector<SpanCall> calls;
    gSpanCalls = &calls;
    DPColour black = Colour(0);
    ripPutSpanClipped(ctx, 0, 2, 10, &black);  // device y 2 is band row 2 of 4
    gSpanCalls = nullptr;
    // The zeros at x 2, 3 and 7 cut the ten pixels into runs of 2, 3 and 2, each passed on as a
    // call of its own.
    EXPECT_EQ(calls, (std::vector<SpanCall>{{0, 2, 2}, {4, 2, 3}, {8, 2, 2}}));
    EXPECT_EQ(band.Changed(), 7);
}

TEST_F(RipSpans, BlendModesGoThroughTheBlendFunction) {
    // Every mode but Normal goes pixel by pixel through the blend function:
    // Multiply over white gives the source, over it again its square.
    TestBand band(RIP_DEVICE_GREY, 8, 1);
    RenderContext* ctx = band.ctx;
    DPColour grey = Colour(40);
    // Errors left from earlier work are cleared so that the check near the end speaks for these
    // blend calls alone.
    kvnErrorClear();
    ctx->blendMode = 1;
    ctx->writers.putSpan(ctx, 0, 0, 8, &grey);
    EXPECT_EQ(band.Pixel(7, 0), Bytes{40});
    DPColour half = Colour(128);
    ctx->writers.putSpan(ctx, 0, 0, 2, &half);
    // 40 x 128 / 255 = 20.08, stored as 20.
    EXPECT_EQ(band.Pixel(1, 0), Bytes{20});
    ctx->blendMode = 3;
    ctx->writers.putPixel(ctx, 2, 0, &half);
    // Screen adds the two and takes off their product: 40 + 128 - 20.08 = 147.92, truncated to
    // 147.
    EXPECT_EQ(band.Pixel(2, 0), Bytes{147}) << "Screen lightens";
    ctx->blendMode = 0;
    // A Normal span puts the whole row back to 40, giving the Darken and Lighten steps below a
    // known backdrop.
    ctx->writers.putSpan(ctx, 0, 0, 8, &grey);
    ctx->blendMode = 2;
    DPColour light = Colour(200);
    ctx->writers.putSpan(ctx, 0, 0, 8, &light);
    EXPECT_EQ(band.Pixel(7, 0), Bytes{40}) << "Darken keeps the darker backdrop";
    ctx->blendMode = 4;
    ctx->writers.putPixel(ctx, 6, 0, &light);
    EXPECT_EQ(band.Pixel(6, 0), Bytes{200}) << "Lighten takes the lighter source";
    ctx->blendMode = 2;
    DPColour dark = Colour(10);
    ctx->opacity = 0.5f;
    ctx->writers.putSpan(ctx, 0, 0, 6, &dark);
    ctx->writers.putPixel(ctx, 3, 0, &dark);
    EXPECT_EQ(kvnErrorCode(), 0);
    // Darken picks 10 over the backdrop of 40, and half opacity mixes them to 25. Pixel 3 is
    // painted a second time, from 25 to 17.5, stored as 17.
    EXPECT_EQ(band.Pixel(0, 0), Bytes{25});
    EXPECT_EQ(band.Pixel(3, 0), Bytes{17});
}

TEST_F(RipSpans, MaskAndClipMapWriters) {
    TestBand band(RIP_DEVICE_GREY, 10, 4);
    RenderContext* ctx = band.ctx;
    ctx->maskFillByte = 9;
    // This writer takes a band row and does not cut the run at the row's end: from x 8 on row 1,
    // five bytes reach x 2 of row 2.
    ripSpanMaskByte(ctx, 8, 1, 5, nullptr);
    EXPECT_EQ(band.Changed(), 5);
    EXPECT_EQ(band.Pixel(2, 2), Bytes{9});
    memset(ctx->clipMap2, 0, size_t(ctx->clipMapBytes));
    // The part left of the map is cut off, so of x -3 to 2 only columns 0 to 2 are set.
    ripSpanClipMapSet(ctx, -3, 1, 6, nullptr);  // device y 1: band row 3
    EXPECT_EQ(ctx->clipMap2[3 * 10 + 2], 255);
    EXPECT_NE(ctx->clipMap2[3 * 10 + 3], 255);
    uint8_t maskBytes[4 * 3];
    memset(maskBytes, 5, sizeof maskBytes);
    RipMaskBitmap mask{maskBytes, 4, 3};
    ctx->maskStack = &mask;
    ripSpanMaskClear(ctx, -1, 1, 3, nullptr);
    // Row 3 lies below the three-row mask, so this call must change nothing. The call before it
    // loses its column -1 and clears just the first two bytes of row 1.
    ripSpanMaskClear(ctx, 0, 3, 3, nullptr);
    EXPECT_EQ(Bytes(maskBytes + 4, maskBytes + 8), (Bytes{0, 0, 5, 5}));
    EXPECT_EQ(maskBytes[8], 5);
    // The mask is a local that is destroyed before the band, so the context must let go of it
    // first.
    ctx->maskStack = nullptr;
}

}  // namespace
