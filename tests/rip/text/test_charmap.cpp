// Glyph outlines into char maps: the map a cached outline is moved into,
// the one-third bitmap, height fitting to the alignment zones within its
// tolerance, and the upright-matrix test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpcachetree.h"
#include "global/core/kvnmem.h"
#include "rip/stroke/ripflatten.h"
#include "rip/text/ripcharmap.h"
#include "tests/rip/ripbandfixture.h"
#include "tests/testutil.h"

namespace {

// A band with a stored font whose slot 0 takes the glyph.
struct GlyphBand : TestBand {
    StoredFont* font;
    GlyphBand() : TestBand(RIP_DEVICE_GREY, 60, 60) {
        font = static_cast<StoredFont*>(calloc(1, sizeof(StoredFont)));
        ctx->currentFont = font;
        ctx->glyphSlot = 0;
        ctx->glyphMode = 1;
        ripDefaultCallbacks(&ctx->callbacks);
    }
    ~GlyphBand() {
        free(font->glyphs[0].map);
        free(font->glyphs[0].bitmap);
        free(font);
    }
    CachedGlyph& Slot() { return font->glyphs[0]; }
};

class RipCharMapTest : public KvnDirTest {};

// The outline 2.3..9.8 x -1.2..7.6: map 9 wide raised to 10 and grown by
// its left offset to 12, 10 rows, corner (2, -1), points moved by (-2, +1);
// the one-third bitmap 4 x 3, none on the one-bit grey device.
TEST_F(RipCharMapTest, MapOfAnOutline) {
    for (int oneBit = 0; oneBit < 2; oneBit++) {
        GlyphBand band;
        band.ctx->oversampledMap = 1;
        if (oneBit) band.ctx->deviceBitsPerPixel = 1;
        EnumPolysRecord rec;
        ripPolyRecordInit(nullptr, nullptr, &rec, band.ctx);
        const RipPoint pts[3] = {{2.3f, -1.2f, 0, 0}, {9.8f, 7.6f, 0, 0}, {5, 3, 0, 0}};
        for (const RipPoint& p : pts) ASSERT_EQ(kvnBufferAddData(rec.points, &p, sizeof p), 0);
        rec.count = 3;
        ASSERT_EQ(ripGlyphMapSetup(band.ctx, &rec), 0);
        CachedGlyph& g = band.Slot();
        EXPECT_EQ(g.mapWidth, 12);
        EXPECT_EQ(g.mapRows, 10);
        EXPECT_EQ(g.mapLeft, 2);
        EXPECT_EQ(g.mapTop, -1);
        ASSERT_NE(g.map, nullptr);
        EXPECT_EQ(g.map[0], 255);
        EXPECT_EQ(g.map[12 * 10 - 1], 255);
        const auto* moved = static_cast<const RipPoint*>(kvnBufferGetData(rec.points));
        EXPECT_FLOAT_EQ(moved[0].x, 0.3f);
        EXPECT_FLOAT_EQ(moved[0].y, -0.2f);
        EXPECT_FLOAT_EQ(moved[1].x, 7.8f);
        EXPECT_FLOAT_EQ(moved[1].y, 8.6f);
        if (oneBit) {
            EXPECT_EQ(g.bitmap, nullptr);
        } else {
            ASSERT_NE(g.bitmap, nullptr);
            EXPECT_EQ(g.width, 4);
            EXPECT_EQ(g.stride, 4);
            EXPECT_EQ(g.rows, 3);
        }
    }
}

// A map of 22 rows has tolerance 3.3: zones 1 to 3 pixels away from the
// rendered height rescale and repaint the outline once; equal or 4 away
// leave it as it is; through a slanted matrix it is never fitted.
TEST_F(RipCharMapTest, HeightFitting) {
    KVNChain* arena = kvnChainCreate(4096);
    ASSERT_NE(arena, nullptr);
    // A box 10 wide and 21 high as relative moves.
    const float d[5][2] = {{0, 0}, {10, 0}, {0, 21}, {-10, 0}};
    DPVisObj* path = dpVisObjCreate(arena, DP_VIS_PATH, nullptr);
    ASSERT_NE(path, nullptr);
    DPPathSeg** tail = &dpVisObjAsPath(path)->segs;
    for (int i = 0; i < 4; i++) {
        *tail = dpPathSegCreate(arena, i ? DP_SEG_LINE : DP_SEG_MOVE, d[i], 2);
        ASSERT_NE(*tail, nullptr);
        tail = &(*tail)->next;
    }
    *tail = dpPathSegCreate(arena, DP_SEG_CLOSE, nullptr, 0);
    struct Case {
        int off;
        bool slanted;
        bool fitted;
    } cases[] = {{0, false, false}, {1, false, true},   {3, false, true}, {-2, false, true},
                 {4, false, false}, {-4, false, false}, {2, true, false}};
    for (const Case& c : cases) {
        GlyphBand band;
        band.ctx->heightFitting = 1;
        band.ctx->blueHeights[0] = 21 + c.off;
        band.ctx->blueHeights[1] = 0;
        EnumPolysRecord rec;
        ripPolyRecordInit(nullptr, nullptr, &rec, band.ctx);
        rec.filled = 1;
        if (c.slanted) rec.glyphMatrix[1] = 0.001f;
        ASSERT_EQ(dpPathEnum(path, ripGlyphEnumOps(), &rec), 0);
        DPColour ink{};
        ASSERT_EQ(enumPolys(&rec, band.ctx->callbacks.fillPolygon, &ink, band.ctx, 0,
                            ripGlyphEnumOps(), path),
                  0);
        CachedGlyph& g = band.Slot();
        EXPECT_EQ(rec.heightFitted != 0, c.fitted) << c.off << " " << c.slanted;
        if (c.fitted) {
            EXPECT_NEAR(rec.glyphYScale, (21.0f + c.off) / 21.0f, 1e-5) << c.off;
            EXPECT_EQ(g.mapTop, 0) << c.off;
            EXPECT_NEAR(g.yExtent[1] - g.yExtent[0], 21.0f + c.off, 1e-3) << c.off;
        } else if (!c.slanted) {
            EXPECT_EQ(g.mapRows, 22) << c.off;
            EXPECT_FLOAT_EQ(rec.glyphYScale, 1.0f) << c.off;
        }
        // The outline was painted into the map.
        ASSERT_NE(g.map, nullptr);
        int32_t ink0 = 0;
        for (int32_t i = 0; i < g.mapWidth * g.mapRows; i++) ink0 += g.map[i] == 0;
        EXPECT_GT(ink0, 100) << c.off;
        EXPECT_EQ(band.Changed(), 0) << "nothing reaches the band";
    }
    kvnChainDestroy(arena);
}

// Upright scales only: mirrored, turned or slanted matrices are turned.
TEST(RipCharMap, MatrixIsTurned) {
    struct Case {
        DPMatrix m;
        int turned;
    } cases[] = {{{1, 0, 0, 1, 5, 5}, 0},  {{2, 0.0004f, 0, 3, 0, 0}, 0},
                 {{-1, 0, 0, 1, 0, 0}, 1}, {{1, 0.001f, 0, 1, 0, 0}, 1},
                 {{0, 1, -1, 0, 0, 0}, 1}, {{1, 0, 0, -1, 0, 0}, 1}};
    for (const Case& c : cases) EXPECT_EQ(ripMatrixIsTurned(&c.m), c.turned);
}

}  // namespace
