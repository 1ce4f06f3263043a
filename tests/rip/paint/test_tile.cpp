// Tiling patterns: the look-up of the tile pixel under a device pixel (gaps
// between cells, positions before the origin, one tile pixel per device
// pixel), coloured and uncoloured tiles, the cell writers' rounding, and
// the cell set-up's reading of the pattern (steps, missing entries, tiles
// too large, patterns that paint with themselves).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "global/core/kvnerror.h"
#include "rip/paint/rippattern.h"
#include "rip/paint/riptile.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/rip/ripbandfixture.h"
#include "tests/testutil.h"

namespace {

class RipTile : public KvnTest {};

// A tile of w x h device pixels of the band's device, every byte `fill`,
// fully covered unless told.
struct Tile {
    PatternTile t{};
    std::vector<uint8_t> pixels, coverage;
    Tile(const TestBand& band, int32_t w, int32_t h, int32_t stepX, int32_t stepY, uint8_t fill,
         bool covered = true) {
        int bits = band.ctx->deviceBitsPerPixel;
        t.kind = 1;
        t.paintType = 1;
        t.cellWidth = t.rowPixels = w;
        t.cellHeight = h;
        t.bytesPerPixel = bits >= 8 ? bits / 8 : 0;
        t.rowBytes = (w * bits + 7) / 8;
        t.pixelBytes = int64_t(t.rowBytes) * h;
        t.stepX = stepX, t.stepY = stepY;
        pixels.assign(size_t(t.pixelBytes), fill);
        coverage.assign(size_t(w * h), covered ? 255 : 0);
        t.pixels = pixels.data();
        t.coverage = coverage.data();
    }
    uint8_t* At(int32_t x, int32_t row) {
        return pixels.data() + row * t.rowBytes + x * std::max(t.bytesPerPixel, 1);
    }
};

TEST_F(RipTile, GapsBetweenCellsAndColumnsOfTheCell) {
    TestBand band(RIP_DEVICE_RGB, 24, 4);
    Tile tile(band, 4, 4, 6, 4, 0);
    for (int32_t r = 0; r < 4; r++)
        for (int32_t c = 0; c < 4; c++)
            tile.At(c, r)[0] = uint8_t(10 * c + 1), tile.At(c, r)[1] = uint8_t(r);
    band.ctx->currentTile = &tile.t;
    DPColour any = Colour(0, 0, 0);
    ripTileSpan(band.ctx, 0, 0, 24, &any);
    for (int32_t x = 0; x < 24; x++) {
        std::vector<uint8_t> px = band.Pixel(x, 0);
        if (x % 6 >= 4)
            EXPECT_EQ(px, (std::vector<uint8_t>{255, 255, 255})) << x;
        else
            EXPECT_EQ(px[0], 10 * (x % 6) + 1) << x;
    }
    band.ctx->currentTile = nullptr;
}

// With the step equal to the cell every device pixel takes exactly one
// tile pixel, each as often as there are repeats; the tile's top row is
// drawn at the top of each cell. Positions before the origin wrap by floor
// modulo.
TEST_F(RipTile, OneTilePixelPerDevicePixel) {
    TestBand band(RIP_DEVICE_RGB, 12, 9);
    Tile tile(band, 4, 3, 4, 3, 0);
    tile.t.offsetX = 5, tile.t.offsetY = 2;
    std::map<int64_t, int> hits;
    for (int32_t row = 0; row < 9; row++)
        for (int32_t x = 0; x < 12; x++) {
            int64_t index = 0;
            uint8_t bit = 0;
            ASSERT_TRUE(ripTileLookup(band.ctx, &tile.t, x, row, &index, &bit)) << x << " " << row;
            hits[index]++;
            // Column: floor modulo from the origin at x = 5.
            int32_t column = ((x - 5) % 4 + 4) % 4;
            EXPECT_EQ(index % tile.t.rowBytes, column * 3) << x;
            // The device row's top edge y = 9 - row; the cell's top row
            // sits at y = 2 + 3 k.
            int32_t y = 9 - row;
            int32_t expectRow = 2 - (((y - 2) % 3 + 3) % 3 == 0 ? 2 : ((y - 2) % 3 + 3) % 3 - 1);
            EXPECT_EQ(index / tile.t.rowBytes, expectRow) << x << " " << row;
        }
    EXPECT_EQ(hits.size(), 12u);
    for (const auto& [index, n] : hits) EXPECT_EQ(n, 9) << index;
}

TEST_F(RipTile, UncolouredTilesPaintTheColourWhereTheCellPainted) {
    TestBand band(RIP_DEVICE_RGB, 4, 1);
    Tile tile(band, 4, 1, 4, 1, 255);
    tile.t.paintType = 2;
    tile.At(0, 0)[0] = 0;                        // painted and covered
    tile.At(1, 0)[0] = 0, tile.coverage[1] = 0;  // painted, not covered
    tile.At(2, 0)[0] = 100;                      // an anti-aliased edge, mostly ink
    tile.At(3, 0)[0] = 128;                      // an edge, mostly not
    band.ctx->currentTile = &tile.t;
    DPColour green = Colour(0, 255, 0);
    ripTileSpan(band.ctx, 0, 0, 4, &green);
    EXPECT_EQ(band.Pixel(0, 0), (std::vector<uint8_t>{0, 255, 0}));
    EXPECT_EQ(band.Pixel(1, 0), (std::vector<uint8_t>{255, 255, 255}));
    EXPECT_EQ(band.Pixel(2, 0), (std::vector<uint8_t>{0, 255, 0}));
    EXPECT_EQ(band.Pixel(3, 0), (std::vector<uint8_t>{255, 255, 255}));
    band.ctx->currentTile = nullptr;
}

// On the one-bit device the pixel's own bit decides, not its byte.
TEST_F(RipTile, OneBitUncolouredTilesTestThePixelsBit) {
    TestBand band(RIP_DEVICE_MONO, 8, 1);
    Tile tile(band, 8, 1, 8, 1, 0xFF);
    tile.t.paintType = 2;
    tile.pixels[0] = 0xAF;  // bits 1 and 3 clear: painted
    band.ctx->currentTile = &tile.t;
    DPColour black = Colour(0);
    ripTileSpan(band.ctx, 0, 0, 8, &black);
    EXPECT_EQ(band.ctx->bandBitmap[0], 0xAF);
    band.ctx->currentTile = nullptr;
}

// Drawing into a cell at opacity 0.5 rounds the mix: 255 and 0 give 128.
TEST_F(RipTile, CellWritersRoundTheMix) {
    for (int32_t device : {RIP_DEVICE_GREY, RIP_DEVICE_RGB, RIP_DEVICE_CMYK, RIP_DEVICE_RGBX}) {
        TestBand band(device, 4, 1);
        Tile tile(band, 4, 1, 4, 1, 255, false);
        band.ctx->currentTile = &tile.t;
        band.ctx->opacity = 0.5f;
        DPColour black = Colour(0, 0, 0, 0);
        ripTileCellPixel(band.ctx, 1, 0, &black);
        ripTileCellSpan(band.ctx, 2, 0, 5, &black);
        for (int32_t x = 1; x < 4; x++) EXPECT_EQ(tile.At(x, 0)[0], 128) << device << " " << x;
        EXPECT_EQ(tile.At(0, 0)[0], 255) << device;
        EXPECT_EQ(tile.coverage, (std::vector<uint8_t>{0, 255, 255, 255})) << device;
        band.ctx->opacity = 1.0f;
        ripTileCellPixel(band.ctx, 0, 0, &black);
        EXPECT_EQ(tile.At(0, 0)[0], 0) << device;
        // A packed run is copied whole.
        uint8_t packed[16];
        memset(packed, 9, sizeof packed);
        ripTileCellRow(band.ctx, packed, 4, 0, 0);
        EXPECT_EQ(tile.At(3, 0)[tile.t.bytesPerPixel - 1], 9) << device;
        band.ctx->currentTile = nullptr;
    }
}

// Pages whose page object paints 0 0 100 100 with pattern /P0 (object 5,
// entries given, content "0 0 2 2 re f" unless told).
class RipTileCell : public DocFileTest {
protected:
    void TearDown() override {
        if (page) dpPageFree(page);
        DocFileTest::TearDown();
    }
    DPVisObj* Load(const std::string& entries, const std::string& cell = "0 0 2 2 re f",
                   const std::string& resources = "") {
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /Pattern << "
            "/P0 5 0 R >> >> /Contents 4 0 R >>";
        b.objects[4] = PdfBuild::stream("", "/Pattern cs /P0 scn 0 0 100 100 re f");
        b.objects[5] = PdfBuild::stream(
            "/Type /Pattern /PatternType 1 /Resources << /Pattern << /P0 5 0 R >> " + resources +
                " >> " + entries,
            cell);
        EXPECT_NE(Open(b.classic()), nullptr);
        page = dpDocGetPage(doc, 0);
        EXPECT_EQ(dpPageParse(page), 0);
        int32_t status = 0;
        return dpPageGetFirstVisual(page, &status);
    }
    // ripPatternCreate with tiling on, as the path painter calls it.
    int Create(TestBand& band, DPVisObj* path, DPColour* out) {
        band.ctx->page = page;
        band.ctx->current = path;
        ripDefaultCallbacks(&band.ctx->callbacks);
        DPColour fill{}, stroke{};
        dpPathGetColours(path, &fill, &stroke, 0);
        return ripPatternCreate(band.ctx, out, &fill, &path->bbox, nullptr, 1);
    }
    DPPage* page = nullptr;
};

TEST_F(RipTileCell, EntriesAndSteps) {
    struct Case {
        const char* entries;
        int result;
        const char* message;
        int32_t stepX, width;
    } cases[] = {
        {"/PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 6 /YStep 4", 0, "", 6, 4},
        // Cells closer than their width: the tile is one step wide.
        {"/PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 0.001 /YStep 4", 0, "", 1, 1},
        {"/PaintType 1 /BBox [0 0 4 4] /XStep 6 /YStep 4", KVN_ERR_NO_SUCH_OBJECT,
         "invalid pattern: no tiling type in dict\n", 0, 0},
        {"/PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 6", KVN_ERR_NO_SUCH_OBJECT,
         "ystep for a pattern\n", 0, 0},
        {"/PaintType 1 /TilingType 1 /BBox [0 0 1000000 1000000] /XStep 1000000 /YStep 1000000",
         KVN_ERR_LIMIT, "The tile of pattern /P0 (1000000 x 1000000 pixels) is too large", 0, 0},
    };
    for (const Case& c : cases) {
        if (page) dpPageFree(page), page = nullptr;
        DPVisObj* path = Load(c.entries);
        ASSERT_NE(path, nullptr);
        TestBand band(RIP_DEVICE_RGB, 100, 100);
        DPColour out{};
        kvnErrorClear();  // each case starts clean
        int rc = Create(band, path, &out);
        EXPECT_EQ(rc, c.result) << c.entries;
        if (rc) {
            EXPECT_STREQ(kvnErrorText(), c.message) << c.entries;
            EXPECT_EQ(band.ctx->currentTile, nullptr) << c.entries;
            continue;
        }
        ASSERT_NE(band.ctx->currentTile, nullptr);
        EXPECT_EQ(band.ctx->currentTile->stepX, c.stepX) << c.entries;
        EXPECT_EQ(band.ctx->currentTile->cellWidth, c.width) << c.entries;
        // The cell painted its 2 x 2 square at its lower left.
        PatternTile* t = band.ctx->currentTile;
        EXPECT_EQ(t->coverage[(t->cellHeight - 1) * t->rowPixels], 255) << c.entries;
        EXPECT_EQ(t->coverage[0], 0) << c.entries;
        EXPECT_EQ(t->pixels[(t->cellHeight - 1) * t->rowBytes], 0) << c.entries;
        // The band's target is back.
        EXPECT_EQ(band.ctx->outputWidth, 100);
        EXPECT_EQ(band.ctx->patternMode, 0);
        ripPopPatternTile(band.ctx);
        EXPECT_EQ(band.ctx->currentTile, nullptr);
    }
}

// Squares reaching the cell's right and top edges fill its last column and
// row: the cells repeat without a seam.
TEST_F(RipTileCell, CellEdgesArePainted) {
    DPVisObj* path = Load("/PaintType 1 /TilingType 1 /BBox [0 0 8 8] /XStep 8 /YStep 8",
                          "4 0 4 4 re f 0 4 4 4 re f");
    ASSERT_NE(path, nullptr);
    TestBand band(RIP_DEVICE_RGB, 100, 100);
    DPColour out{};
    ASSERT_EQ(Create(band, path, &out), 0) << kvnErrorText();
    PatternTile* t = band.ctx->currentTile;
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->cellWidth, 8);
    ASSERT_EQ(t->cellHeight, 8);
    std::string rows;
    for (int32_t r = 0; r < 8; r++) {
        for (int32_t c = 0; c < 8; c++) rows += t->coverage[r * t->rowPixels + c] ? '#' : '.';
        rows += '/';
    }
    EXPECT_EQ(rows, "####..../####..../####..../####..../....####/....####/....####/....####/");
    ripPopPatternTile(band.ctx);
}

// A cell that paints with its own pattern nests until the bound, where that
// innermost object is left out; the outer cells are drawn.
TEST_F(RipTileCell, PatternPaintingWithItself) {
    DPVisObj* path = Load("/PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4",
                          "0 0 2 2 re f /Pattern cs /P0 scn 0 0 4 4 re f");
    ASSERT_NE(path, nullptr);
    TestBand band(RIP_DEVICE_RGB, 100, 100);
    DPColour out{};
    EXPECT_EQ(Create(band, path, &out), 0) << kvnErrorText();
    ASSERT_NE(band.ctx->currentTile, nullptr);
    EXPECT_EQ(band.ctx->currentTile->below, nullptr);
    EXPECT_EQ(band.ctx->currentTile->coverage[3 * 4], 255);
    ripPopPatternTile(band.ctx);
    kvnErrorClear();  // the innermost cell's refusal stays recorded
}

// A soft-masked path in the cell leaves the painted object at opacity 0.2,
// since the mask is not applied inside cells; without one it stays opaque.
TEST_F(RipTileCell, SoftMaskedCellPaintsFaintly) {
    const char* gs =
        "/ExtGState << /G0 << /SMask << /S /Luminosity >> >> /G1 << /SMask /None >> >>";
    struct Case {
        const char* cell;
        float opacity;
    } cases[] = {
        {"/G0 gs 0 0 2 2 re f", 0.2f}, {"/G1 gs 0 0 2 2 re f", 1.0f}, {"0 0 2 2 re f", 1.0f}};
    for (const Case& c : cases) {
        if (page) dpPageFree(page), page = nullptr;
        DPVisObj* path =
            Load("/PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4", c.cell, gs);
        ASSERT_NE(path, nullptr) << c.cell;
        TestBand band(RIP_DEVICE_RGB, 100, 100);
        band.ctx->opacity = 1.0f;
        DPColour out{};
        ASSERT_EQ(Create(band, path, &out), 0) << c.cell << kvnErrorText();
        EXPECT_FLOAT_EQ(band.ctx->opacity, c.opacity) << c.cell;
        ripPopPatternTile(band.ctx);
    }
}

}  // namespace
