// The blend function and the group compositors: the blend modes by their
// formulas, the per-device compositors on a band in memory (mask bytes as
// alpha, clip map 1, the band's end, pattern tiles, the mask device,
// Luminosity masks) and the row driver that places group rows on the band.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dpd/content/colour/dpopacity.h"
#include "rip/group/ripblend.h"
#include "rip/group/ripcomposite.h"
#include "rip/paint/riptile.h"
#include "tests/rip/ripbandfixture.h"
#include "tests/testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Blending is checked at three levels: the formulas on floats from 0 to 1, the compositors that
// apply them to one run of bytes, and the row driver that cuts a whole group into such runs. The
// driver finds where group, mask, clip box and band overlap and hands each row's pixels and mask
// bytes to the compositor it was given. The compositor uses the mask byte as alpha and writes to
// the band or, in its tile form, to the context's current tile. Mask fill byte, clip map, clip box
// and tile are read from the context, so tests set them before the call.
class RipBlend : public KvnTest {};
class RipComposite : public KvnTest {};

TEST_F(RipBlend, SeparableModes) {
    // Source, backdrop and result at full alpha. Soft light with source 1 takes the root of the
    // backdrop, 0.64 to 0.8. Color dodge divides the backdrop by the complement of the source:
    // 0.25 / 0.5 = 0.5, while 0.6 / 0.5 = 1.2 is held at 1. Color burn for 0.5 over 0.75 is 1 -
    // 0.25 / 0.5 = 0.5.
    struct Case {
        const char* name;
        int mode;
        float s, b, want;
    } cases[] = {
        {"Multiply", DP_BLEND_MULTIPLY, 0.5f, 0.5f, 0.25f},
        {"Screen", DP_BLEND_SCREEN, 0.5f, 0.5f, 0.75f},
        {"Overlay", DP_BLEND_OVERLAY, 0.5f, 0.5f, 0.5f},
        {"Overlay dark backdrop", DP_BLEND_OVERLAY, 0.5f, 0.25f, 0.25f},
        {"Darken", DP_BLEND_DARKEN, 0.5f, 0.5f, 0.5f},
        {"Darken takes the darker", DP_BLEND_DARKEN, 0.2f, 0.6f, 0.2f},
        {"Lighten takes the lighter", DP_BLEND_LIGHTEN, 0.2f, 0.6f, 0.6f},
        {"SoftLight at the middle", DP_BLEND_SOFT_LIGHT, 0.5f, 0.5f, 0.5f},
        {"SoftLight darkens", DP_BLEND_SOFT_LIGHT, 0.0f, 0.5f, 0.25f},
        {"SoftLight lightens by the root", DP_BLEND_SOFT_LIGHT, 1.0f, 0.64f, 0.8f},
        {"HardLight dark source", DP_BLEND_HARD_LIGHT, 0.25f, 0.5f, 0.25f},
        {"HardLight black source", DP_BLEND_HARD_LIGHT, 0.0f, 0.5f, 0.0f},
        {"HardLight light source", DP_BLEND_HARD_LIGHT, 0.75f, 0.5f, 0.75f},
        {"ColorDodge", DP_BLEND_COLOR_DODGE, 0.5f, 0.25f, 0.5f},
        {"ColorDodge black backdrop", DP_BLEND_COLOR_DODGE, 1.0f, 0.0f, 0.0f},
        {"ColorDodge saturates", DP_BLEND_COLOR_DODGE, 0.5f, 0.6f, 1.0f},
        {"ColorBurn is not Multiply", DP_BLEND_COLOR_BURN, 0.5f, 0.5f, 0.0f},
        {"ColorBurn", DP_BLEND_COLOR_BURN, 0.5f, 0.75f, 0.5f},
        {"ColorBurn white backdrop", DP_BLEND_COLOR_BURN, 0.0f, 1.0f, 1.0f},
        {"Normal", DP_BLEND_NORMAL, 0.3f, 0.9f, 0.3f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(ripBlend(c.mode, 0, c.s, c.b, 1.0f), c.want, 1e-5) << c.name;
        // Alpha 0 leaves the backdrop, a half mixes half way.
        EXPECT_NEAR(ripBlend(c.mode, 0, c.s, c.b, 0.0f), c.b, 1e-6) << c.name;
        // For Multiply of 0.5 over 0.5 the blend result is 0.25, so half alpha gives (0.5 + 0.25)
        // / 2 = 0.375.
        EXPECT_NEAR(ripBlend(c.mode, 0, c.s, c.b, 0.5f), (c.b + c.want) / 2, 1e-5) << c.name;
        // The keep flag takes the source.
        EXPECT_NEAR(ripBlend(c.mode, 1, c.s, c.b, 1.0f), c.s, 1e-6) << c.name;
    }
}

TEST_F(RipBlend, NonSeparableModes) {
    const float grey[3] = {0.5f, 0.5f, 0.5f}, red[3] = {1, 0, 0};
    float out[3];
    // The result array is captured by reference, so each call reads what the latest blend wrote.
    // Rounding to bytes keeps tiny float differences out of the comparisons.
    auto bytes = [&out] {
        return Bytes{uint8_t(std::lround(out[0] * 255)), uint8_t(std::lround(out[1] * 255)),
                     uint8_t(std::lround(out[2] * 255))};
    };
    // Red's luminance is 0.3 and has to rise to 0.5. Adding 0.2 gives (1.2, 0.2, 0.2), which is
    // out of range; pulling it toward 0.5 until red is 1 leaves the others at 0.286, or byte 73.
    ripBlendPixel(DP_BLEND_LUMINOSITY, 0, grey, red, 3, 1.0f, out);
    EXPECT_EQ(bytes(), (Bytes{255, 73, 73})) << "red lifted to the grey's luminance";
    ripBlendPixel(DP_BLEND_COLOR, 0, red, grey, 3, 1.0f, out);
    // The weights are those of the luminance formula, so this measures the result's luminance and
    // compares it with the backdrop's 0.5.
    EXPECT_NEAR(0.3f * out[0] + 0.59f * out[1] + 0.11f * out[2], 0.5f, 1e-5) << "Color keeps lum";
    EXPECT_GT(out[0], out[1]);
    // Without saturation only the backdrop's luminance remains: 0.3 x 255 = 76.5, rounded to 77.
    ripBlendPixel(DP_BLEND_SATURATION, 0, grey, red, 3, 1.0f, out);
    EXPECT_EQ(bytes(), (Bytes{77, 77, 77})) << "no saturation: the backdrop's luminance, grey";
    ripBlendPixel(DP_BLEND_HUE, 0, red, grey, 3, 1.0f, out);
    EXPECT_EQ(bytes(), (Bytes{128, 128, 128})) << "a grey backdrop has no saturation to give";
    ripBlendPixel(DP_BLEND_LUMINOSITY, 0, grey, red, 3, 0.0f, out);
    EXPECT_EQ(bytes(), (Bytes{255, 0, 0}));
    // One component is the grey case.
    EXPECT_FLOAT_EQ(ripBlend(DP_BLEND_LUMINOSITY, 0, 0.3f, 0.8f, 1.0f), 0.3f);
    // With a single component there is no hue or saturation to take, so Color returns the backdrop
    // where Luminosity returns the source.
    EXPECT_FLOAT_EQ(ripBlend(DP_BLEND_COLOR, 0, 0.3f, 0.8f, 1.0f), 0.8f);
    // CMYK through the complements: Luminosity of a light source over cyan
    // keeps the hue, black from the source.
    const float cyan[4] = {1, 0, 0, 0}, light[4] = {0.5f, 0.5f, 0.5f, 0.2f};
    float cmyk[4];
    // The complement of cyan is (0, 1, 1) with luminance 0.7. Lowered to 0.5 and brought back into
    // range it is about (0, 0.71, 0.71), so cyan stays at 1 and the other two inks rise to about
    // 0.29.
    ripBlendPixel(DP_BLEND_LUMINOSITY, 0, light, cyan, 4, 1.0f, cmyk);
    EXPECT_GT(cmyk[0], cmyk[1]);
    EXPECT_FLOAT_EQ(cmyk[3], 0.2f);
}

// A band whose pixels all hold `fill`, and one compositor call.
struct CompositeRun {
    int32_t column = 0, row = 0, count = 1;
    Bytes group, mask{255};
    int32_t maskKind = 0, mode = 0, zero = 0;
};
// No lengths are passed on, so the group has to hold count whole pixels and the mask count bytes.
void Composite(RenderContext* ctx, RipCompositeFn fn, const CompositeRun& r) {
    fn(ctx, r.column, r.row, r.count, r.group.data(), r.mask.data(), r.maskKind, r.mode, r.zero);
}

TEST_F(RipComposite, DevicesAndModes) {
    // Results in bytes: mask 128 lets 127 of white 255 remain, Multiply of 128 and 128 is 64.25,
    // and Screen of the same pair is 191.75, stored as 192. CMYK Multiply works on the ink bytes
    // themselves: 255 becomes 128 and 128 becomes 64, where multiplying complements would have
    // kept the full ink at 255.
    struct Case {
        const char* name;
        int32_t device;
        RipCompositeFn fn;
        Bytes band;  // every band pixel before
        CompositeRun run;
        Bytes want;  // pixel (column, row) after
    } cases[] = {
        {"grey Normal, mask 128, black over white",
         RIP_DEVICE_GREY,
         ripCompositeGrey,
         {255},
         CompositeRun{2, 1, 1, {0}, {128}},
         {127}},
        {"grey Multiply",
         RIP_DEVICE_GREY,
         ripCompositeGrey,
         {128},
         CompositeRun{0, 0, 1, {128}, {255}, 0, DP_BLEND_MULTIPLY},
         {64}},
        {"grey mask 0 leaves the band",
         RIP_DEVICE_GREY,
         ripCompositeGrey,
         {200},
         CompositeRun{0, 0, 1, {0}, {0}},
         {200}},
        {"RGB Screen",
         RIP_DEVICE_RGB,
         ripCompositeRGB,
         {128, 0, 255},
         CompositeRun{1, 0, 1, {128, 255, 0}, {255}, 0, DP_BLEND_SCREEN},
         {192, 255, 255}},
        {"RGB Luminosity mask: the pixel as it is",
         RIP_DEVICE_RGB,
         ripCompositeRGB,
         {255, 255, 255},
         CompositeRun{0, 0, 1, {128, 128, 128}, {255}, 1},
         {128, 128, 128}},
        {"grey under a Luminosity mask",
         RIP_DEVICE_GREY,
         ripCompositeGrey,
         {255},
         CompositeRun{0, 0, 1, {128}, {255}, 1},
         {128}},
        {"Luminosity mask skips untouched pixels",
         RIP_DEVICE_RGB,
         ripCompositeRGB,
         {10, 20, 30},
         CompositeRun{0, 0, 1, {255, 255, 255}, {255}, 1},
         {10, 20, 30}},
        {"zero background: 0 is untouched",
         RIP_DEVICE_GREY,
         ripCompositeGrey,
         {90},
         CompositeRun{0, 0, 1, {0}, {255}, 1, 0, 1},
         {90}},
        {"BGRA keeps its byte order",
         RIP_DEVICE_BGRX,
         ripCompositeBGRA,
         {255, 255, 255, 255},
         CompositeRun{0, 0, 1, {0, 0, 255, 255}, {255}},
         {0, 0, 255, 255}},
        {"RGBA unpainted pixel takes the source under Darken",
         RIP_DEVICE_RGBX,
         ripCompositeRGBA,
         {0, 0, 0, 0},
         CompositeRun{0, 0, 1, {200, 100, 50, 255}, {255}, 0, DP_BLEND_DARKEN},
         {200, 100, 50, 255}},
        {"RGBA painted pixel darkens",
         RIP_DEVICE_RGBX,
         ripCompositeRGBA,
         {0, 0, 0, 255},
         CompositeRun{0, 0, 1, {200, 100, 50, 255}, {255}, 0, DP_BLEND_DARKEN},
         {0, 0, 0, 255}},
        {"CMYK Multiply",
         RIP_DEVICE_CMYK,
         ripCompositeCMYK,
         {255, 128, 0, 0},
         CompositeRun{0, 0, 1, {128, 128, 128, 128}, {255}, 0, DP_BLEND_MULTIPLY},
         {128, 64, 0, 0}},
        {"mask device: mask 255 at fill 128",
         RIP_DEVICE_GREY,
         ripCompositeMask,
         {0},
         CompositeRun{0, 0, 1, {9}, {255}},
         {128}},
        {"mask device: mask 0 writes nothing",
         RIP_DEVICE_GREY,
         ripCompositeMask,
         {7},
         CompositeRun{0, 0, 1, {9}, {0}},
         {7}},
    };
    for (const Case& c : cases) {
        TestBand band(c.device, 6, 3);
        RenderContext* ctx = band.ctx;
        // Only the mask device cases depend on this: they write this value scaled by the mask
        // byte, not the group's 9.
        ctx->maskFillByte = 128;
        int32_t bpp = band.BytesPerPixel();
        // The case's one pixel is repeated over the whole band, byte by byte, so the run may start
        // at any column.
        for (int32_t i = 0; i < ctx->bandBytes; i++) ctx->bandBitmap[i] = c.band[size_t(i % bpp)];
        Composite(ctx, c.fn, c.run);
        EXPECT_EQ(band.Pixel(c.run.column, c.run.row), c.want) << c.name;
    }
    // Luminosity of grey over red on the RGB devices: red stays full, the
    // others rise to the grey's luminance.
    for (int32_t device : {RIP_DEVICE_RGB, RIP_DEVICE_BGRX}) {
        TestBand band(device, 4, 1);
        RenderContext* ctx = band.ctx;
        // Red and blue swap places between the two layouts, so the checks index through this flag
        // and green stays in the middle.
        bool bgr = device == RIP_DEVICE_BGRX;
        for (int32_t x = 0; x < 4; x++) {
            uint8_t* p = ctx->bandBitmap + x * band.BytesPerPixel();
            p[bgr ? 2 : 0] = 255, p[1] = 0, p[bgr ? 0 : 2] = 0;
        }
        // Four bytes serve both devices, since for one pixel the RGB compositor needs only the
        // first three. Grey 127 is slightly below one half, which puts the wanted value just under
        // 73 and explains the tolerance of 1.
        CompositeRun r{0, 0, 1, {127, 127, 127, 255}, {255}, 0, DP_BLEND_LUMINOSITY};
        Composite(ctx, bgr ? ripCompositeBGRA : ripCompositeRGB, r);
        Bytes px = band.Pixel(0, 0);
        EXPECT_EQ(px[bgr ? 2 : 0], 255) << device;
        EXPECT_NEAR(px[1], 73, 1) << device;
        EXPECT_EQ(px[bgr ? 0 : 2], px[1]) << device;
    }
}

TEST_F(RipComposite, ClipMapAndBandEnd) {
    TestBand band(RIP_DEVICE_GREY, 8, 2);
    RenderContext* ctx = band.ctx;
    // A zero in the clip map shuts out column 3 of the first row; the mask bytes are all 255, so
    // nothing else could hold that pixel back.
    ctx->clipMap1[3] = 0;
    const Bytes group(8, 0), mask(8, 255);
    ripCompositeGrey(ctx, 0, 0, 8, group.data(), mask.data(), 0, 0, 0);
    for (int32_t x = 0; x < 8; x++) EXPECT_EQ(band.Pixel(x, 0)[0], x == 3 ? 255 : 0) << x;
    // A run past the band's end stops at its last byte.
    const Bytes longGroup(20, 50), longMask(20, 255);
    // From column 5 of the last row only columns 5, 6 and 7 remain, so 17 of the 20 pixels have no
    // place in the band.
    ripCompositeGrey(ctx, 5, 1, 20, longGroup.data(), longMask.data(), 0, 0, 0);
    EXPECT_EQ(band.Pixel(7, 1)[0], 50);
    EXPECT_EQ(band.Pixel(4, 1)[0], 255);
    // A run starting left of the band drops the pixels before column 0.
    const Bytes ramp{10, 20, 30, 40};
    // The source has to advance along with the skipped columns: 10 and 20 fall on columns -2 and
    // -1, so column 0 gets 30. Starting at column 0 with the first pixel would shift the whole
    // run.
    ripCompositeGrey(ctx, -2, 1, 4, ramp.data(), longMask.data(), 0, 0, 0);
    EXPECT_EQ(band.Pixel(0, 1), Bytes{30});
    EXPECT_EQ(band.Pixel(1, 1), Bytes{40});
}

TEST_F(RipComposite, PatternDrawingGoesIntoTheTile) {
    struct Case {
        const char* name;
        int32_t device;
        RipCompositeFn fn;
        int32_t tileBytes;
        Bytes group;
        Bytes want;  // the tile pixel
    } cases[] = {
        {"RGB", RIP_DEVICE_RGB, ripCompositeRGBTile, 3, {10, 20, 30}, {10, 20, 30}},
        {"BGRA into a red-first tile",
         RIP_DEVICE_BGRX,
         ripCompositeBGRATile,
         4,
         {30, 20, 10, 255},
         {10, 20, 30, 255}},
        {"mask device", RIP_DEVICE_GREY, ripCompositeMaskTile, 1, {0}, {255}},
    };
    for (const Case& c : cases) {
        TestBand band(c.device, 6, 2);
        RenderContext* ctx = band.ctx;
        ctx->maskFillByte = 255;
        PatternTile tile{};
        // Tile pixels start at 255 and the coverage at 0, one coverage byte for each of the 6 x 2
        // pixels. For the mask device the wanted pixel equals the starting value, so there the
        // coverage is what shows the painting.
        Bytes pixels(size_t(6 * 2 * c.tileBytes), 255), coverage(12, 0);
        // The tile only points into the two vectors, which therefore must not be resized or
        // destroyed while it is in use.
        tile.pixels = pixels.data();
        tile.pixelBytes = int64_t(pixels.size());
        tile.coverage = coverage.data();
        tile.rowPixels = 6, tile.cellWidth = 6, tile.cellHeight = 2;
        tile.bytesPerPixel = c.tileBytes;
        ctx->patternMode = 1;
        // The tile form finds its target through the context, not through an argument, so the
        // current tile has to be set before the call.
        ctx->currentTile = &tile;
        Bytes before(ctx->bandBitmap, ctx->bandBitmap + ctx->bandBytes);
        Bytes group;
        for (int i = 0; i < 3; i++) group.insert(group.end(), c.group.begin(), c.group.end());
        // The middle pixel is masked out, so a gap must appear in the coverage between two painted
        // pixels.
        const Bytes mask{255, 0, 255};
        c.fn(ctx, 2, 1, 3, group.data(), mask.data(), 0, 0, 0);
        // The tile is destroyed before the band at the end of each round, so the context must not
        // keep its address.
        ctx->currentTile = nullptr;
        // The run starts at column 2 of row 1, which is pixel 6 + 2 = 8 of the tile.
        const uint8_t* p = pixels.data() + (6 + 2) * c.tileBytes;
        EXPECT_EQ(Bytes(p, p + c.tileBytes), c.want) << c.name;
        EXPECT_EQ(coverage[6 + 2], 255) << c.name;
        EXPECT_EQ(coverage[6 + 3], 0) << c.name << ": mask 0 paints nothing";
        EXPECT_EQ(coverage[6 + 4], 255) << c.name;
        // Column 5 lies just behind the run of three and has to stay unpainted.
        EXPECT_EQ(coverage[6 + 5], 0) << c.name;
        EXPECT_EQ(Bytes(ctx->bandBitmap, ctx->bandBitmap + ctx->bandBytes), before)
            << c.name << ": the band is left alone";
    }
}

// A group and a mask of one box: group pixels numbered by column.
struct Bitmaps {
    TransparencyGroup group{}, mask{};
    Bytes groupBytes, maskBytes;
    // Row 0 is the upper edge of the box. A pixel's value tells where it came from: row 2, column
    // 2 holds 22. The sizes used here stay far below 255, the blank band's value, so each painted
    // pixel counts as changed.
    Bitmaps(float left, float bottom, int32_t width, int32_t rows) {
        groupBytes.resize(size_t(width * rows));
        for (int32_t r = 0; r < rows; r++)
            for (int32_t x = 0; x < width; x++)
                groupBytes[size_t(r * width + x)] = uint8_t(10 * r + x);
        maskBytes.assign(size_t(width * rows), 255);
        // The rectangle is given as top, left, bottom, right.
        DPRect box{bottom + float(rows), left, bottom, left + float(width)};
        group = TransparencyGroup{box, width, rows, 8, groupBytes.data(), 0, 0, 0};
        mask = TransparencyGroup{box, width, rows, 8, maskBytes.data(), 0, 0, 0};
    }
};

TEST_F(RipComposite, RowDriverPlacesTheWholeOverlap) {
    // A group starting 3 columns left of the band keeps its pixels in
    // place, its right-most column included.
    TestBand band(RIP_DEVICE_GREY, 12, 6);
    RenderContext* ctx = band.ctx;
    // The box spans x -3 to 7 and y 1 to 5, so band column 0 shows group column 3.
    Bitmaps b(-3, 1, 10, 4);
    EXPECT_EQ(ripMaskRowDriver(ctx, &b.group, &b.mask, ripCompositeGrey), 0);
    // Group row 0 is device row 5 (its upper edge), row 3 device row 2.
    for (int32_t r = 0; r < 4; r++) {
        int32_t y = 5 - r;
        for (int32_t x = 0; x < 12; x++) {
            uint8_t want = x <= 6 ? uint8_t(10 * r + x + 3) : 255;
            EXPECT_EQ(band.Grey(x, y), want) << "row " << r << " x " << x;
        }
    }
    // Of the ten columns seven lie in the band, 0 to 6, on each of the four rows.
    EXPECT_EQ(band.Changed(), 4 * 7);
    // The clip box cuts columns and rows.
    TestBand clipped(RIP_DEVICE_GREY, 12, 6);
    // Top 4, left 2, bottom 2 and right 5 leave columns 2 to 4 on device rows 3 and 4, six pixels
    // in all.
    clipped.ctx->clipBoxPixels = DPRect{4, 2, 2, 5};
    Bitmaps c(0, 0, 12, 6);
    ripMaskRowDriver(clipped.ctx, &c.group, &c.mask, ripCompositeGrey);
    EXPECT_EQ(clipped.Changed(), 2 * 3);
    // The group's row 0 is device row 6 here, so device row 4 is its row 2, and the value is 22.
    EXPECT_EQ(clipped.Grey(2, 4), uint8_t(10 * 2 + 2));
    // A mask offset from its group: only the overlap, each from its own row.
    TestBand offset(RIP_DEVICE_GREY, 12, 6);
    Bitmaps d(0, 0, 6, 6);
    // This mask covers x 2 to 8 and y 1 to 7. It shares columns 2 to 5 and device rows 2 to 6 with
    // the group, the 4 x 5 pixels expected below.
    Bitmaps m(2, 1, 6, 6);
    m.maskBytes.assign(m.maskBytes.size(), 255);
    ripMaskRowDriver(offset.ctx, &d.group, &m.mask, ripCompositeGrey);
    EXPECT_EQ(offset.Changed(), 4 * 5);
    EXPECT_EQ(offset.Grey(2, 6), uint8_t(2));
    // Device row 2 is group row 4, so column 5 holds 45. Reading the group by the mask's own row
    // and column numbers would give another value.
    EXPECT_EQ(offset.Grey(5, 2), uint8_t(10 * 4 + 5));
}

TEST_F(RipComposite, RowDriverKeepsToTheBand) {
    // Two bands of 3 rows: the group's rows land in the band they belong to.
    TestBand band(RIP_DEVICE_GREY, 4, 6, 3);
    RenderContext* ctx = band.ctx;
    Bitmaps b(0, 0, 4, 6);
    // The driver gets the whole group each time and has to pick out the rows of the current band
    // itself.
    ripMaskRowDriver(ctx, &b.group, &b.mask, ripCompositeGrey);
    // The first band holds device rows 6 to 4, three rows of four pixels.
    EXPECT_EQ(band.Changed(), 12);
    EXPECT_EQ(band.Grey(1, 6), uint8_t(1));
    band.MoveBand(3);
    ripMaskRowDriver(ctx, &b.group, &b.mask, ripCompositeGrey);
    EXPECT_EQ(band.Changed(), 12);
    // After the move the band holds device rows 3 to 1. Device row 1 is the group's last row, 5,
    // so column 1 holds 51; a driver that began again at group row 0 would put 21 there.
    EXPECT_EQ(band.Grey(1, 1), uint8_t(10 * 5 + 1));
}

}  // namespace
