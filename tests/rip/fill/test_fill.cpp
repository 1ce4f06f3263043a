// The scan-line filler (both rules, partial end pixels, sub-paths), the
// rectangle fill, the integer join filler, and a huge triangle in one band.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppageparse.h"
#include "rip/fill/ripfill.h"
#include "rip/fill/ripspan.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/rip/ripbandfixture.h"
#include "tests/testutil.h"

namespace {

// Polygons are filled in black into small grey bands held in memory, and the pixels are read back
// by device coordinates, where row y covers the strip from y - 1 to y. The scan filler takes float
// points and treats partly covered end pixels separately, the join filler works on whole pixels
// and includes both end rows, and the rectangle fill also needs a page for its CropBox. Sub-path
// ends, paint operator, opacity and span writer are all read from the render context, so they have
// to be set before the fill call. Tests that record spans point a global at a local vector and
// clear it again straight after the fill.
class RipScanFill : public KvnTest {};
class RipJoinFill : public KvnTest {};

// The two remaining fields of each point are left at 0.
std::vector<RipPoint> Poly(std::initializer_list<DPPoint> pts) {
    std::vector<RipPoint> out;
    for (const DPPoint& p : pts) out.push_back(RipPoint{p.x, p.y, 0, 0});
    return out;
}

// Sets the context's sub-path end list (freed by the band).
void SetEnds(RenderContext* ctx, std::vector<int32_t> ends) {
    // The band releases this list with free, so both the old and the new list have to come from
    // malloc, not from new.
    free(ctx->subpathEnds);
    // The extra element keeps the size above zero, so an empty list still gets a real allocation.
    ctx->subpathEnds = static_cast<int32_t*>(malloc(sizeof(int32_t) * (ends.size() + 1)));
    memcpy(ctx->subpathEnds, ends.data(), sizeof(int32_t) * ends.size());
    ctx->subpathEndCount = int32_t(ends.size());
}

// A non-zero single makes the filler take all points as one polygon and disregard the sub-path
// ends in the context.
void Fill(TestBand& band, const std::vector<RipPoint>& pts, uint8_t single = 0) {
    DPColour black = Colour(0);
    ripScanFill(band.ctx, int32_t(pts.size()), pts.data(), &black, single);
}

TEST_F(RipScanFill, SquareRowsColumnsAndEndPixels) {
    TestBand band(RIP_DEVICE_GREY, 40, 40);
    // The recording writer notes each run and still paints it, which is why the pixel checks
    // further down can be made on the same band.
    band.ctx->currentSpan = RecordingSpan;
    std::vector<SpanCall> calls;
    gSpanCalls = &calls;
    Fill(band, Poly({{10, 10}, {20, 10}, {20, 20}, {10, 20}}));
    // The vector is local, so the global must not keep pointing at it after the test.
    gSpanCalls = nullptr;
    // Rows of y 11 to 20, each one run of columns 11 to 19.
    ASSERT_EQ(calls.size(), 10u);
    // Runs arrive from the highest y downwards: call 0 is y 20 and call 9 is y 11. Column 10 is
    // missing from them because the end pixels are painted outside the span writer.
    for (size_t i = 0; i < calls.size(); i++) {
        EXPECT_EQ(calls[i].x, 11);
        EXPECT_EQ(calls[i].count, 9);
        EXPECT_EQ(calls[i].row, int32_t(ripBandRowOf(band.ctx, 20 - int64_t(i))));
    }
    for (int32_t y = 11; y <= 20; y++) {
        EXPECT_EQ(band.Grey(10, y), 0) << y;    // fraction 1
        EXPECT_EQ(band.Grey(20, y), 255) << y;  // fraction 0
        EXPECT_EQ(band.Grey(9, y), 255) << y;
    }
    // Ten rows, each with one end pixel and a run of nine, make 100.
    EXPECT_EQ(band.Changed(), 100);
    EXPECT_EQ(band.Grey(15, 10), 255);
    EXPECT_EQ(band.Grey(15, 21), 255);
}

TEST_F(RipScanFill, EndPixelsScaleTheOpacity) {
    TestBand band(RIP_DEVICE_GREY, 40, 40);
    // With half opacity the coverage of an end pixel and the opacity have to multiply, so neither
    // can hide the other.
    band.ctx->opacity = 0.5f;
    Fill(band, Poly({{10.25f, 10}, {20.5f, 10}, {20.5f, 20}, {10.25f, 20}}));
    // Left end covers 0.75 of column 10, right end 0.5 of column 20.
    EXPECT_EQ(band.Grey(10, 15), uint8_t((1 - 0.375f) * 255));
    // 0.5 coverage times 0.5 opacity is 0.25, leaving 191.25, cut to 191. The left end gives 0.75
    // x 0.5 = 0.375, leaving 159.
    EXPECT_EQ(band.Grey(20, 15), uint8_t((1 - 0.25f) * 255));
    EXPECT_EQ(band.Grey(15, 15), 127);
    // The product used for an end pixel must not stay in the context, or everything painted
    // afterwards would come out too light.
    EXPECT_EQ(band.ctx->opacity, 0.5f);
}

TEST_F(RipScanFill, TriangleToppedBetweenRows) {
    TestBand band(RIP_DEVICE_GREY, 40, 40);
    Fill(band, Poly({{0, 0}, {20, 0}, {10, 10.4f}}));
    // Row 10 is the first: both edges start at their top x, 10.
    EXPECT_EQ(band.Grey(10, 10), 0);
    for (int32_t x = 0; x < 40; x++) {
        if (x != 10) {
            EXPECT_EQ(band.Grey(x, 10), 255) << x;
        }
        EXPECT_EQ(band.Grey(x, 11), 255) << x;
    }
    // A pixel well inside the triangle shows that the rows below the narrow top are filled as
    // usual.
    EXPECT_EQ(band.Grey(10, 5), 0);
}

TEST_F(RipScanFill, RulesAndSubpaths) {
    // Two squares drawn the same way round, overlapping in (10..20)^2.
    const auto squares = Poly({{0, 0},
                               {20, 0},
                               {20, 20},
                               {0, 20},
                               {0, 0},
                               {10, 10},
                               {30, 10},
                               {30, 30},
                               {10, 30},
                               {10, 10}});
    // Two squares joined corner to corner: (0,0) to (20,20) is the join.
    const auto apart = Poly({{0, 0},
                             {10, 0},
                             {10, 10},
                             {0, 10},
                             {0, 0},
                             {20, 20},
                             {30, 20},
                             {30, 30},
                             {20, 30},
                             {20, 20}});
    // Pixel (15, 15) lies in both squares, so its winding number is 2: non-zero fills it, even-odd
    // does not. In the other shape the join passes x 5 at y 5, so the pixels at x 3 and x 7 sit on
    // either side of it.
    struct Case {
        const char* name;
        uint16_t op;
        const std::vector<RipPoint>* pts;
        uint8_t single;
        int32_t x, y;
        uint8_t expected;
    } cases[] = {
        {"F fills the overlap", DP_PAINT_FILL, &squares, 0, 15, 15, 0},
        {"F fills the first square", DP_PAINT_FILL, &squares, 0, 5, 5, 0},
        {"EoF leaves the overlap", DP_PAINT_EOFILL, &squares, 0, 15, 15, 255},
        {"EoF fills the rest", DP_PAINT_EOFILL, &squares, 0, 25, 25, 0},
        {"no edge joins two sub-paths", DP_PAINT_FILL, &apart, 0, 7, 5, 0},
        {"single polygon: the join is an edge", DP_PAINT_FILL, &apart, 1, 7, 5, 255},
        {"single polygon: left of the join still filled", DP_PAINT_FILL, &apart, 1, 3, 5, 0},
    };
    for (const Case& c : cases) {
        TestBand band(RIP_DEVICE_GREY, 40, 40);
        band.ctx->paintOp = c.op;
        // Point 4 repeats the first square's start and ends its sub-path. The list is set for the
        // single-polygon cases as well, which shows that the flag overrides it.
        SetEnds(band.ctx, {4});
        Fill(band, *c.pts, c.single);
        EXPECT_EQ(band.Grey(c.x, c.y), c.expected) << c.name;
    }
}

TEST_F(RipScanFill, CrossingEdgesAreResorted) {
    // A bow tie: its diagonals cross at (10, 10) and swap places below it.
    TestBand band(RIP_DEVICE_GREY, 40, 40);
    band.ctx->paintOp = DP_PAINT_EOFILL;
    Fill(band, Poly({{0, 0}, {20, 20}, {20, 0}, {0, 20}}));
    // On both rows the edges cross at x 0, 5, 15 and 20, which pair up as 0 to 5 and 15 to 20. At
    // y 15 the diagonals have changed places; in their old order the crossings would read 0, 15,
    // 5, 20 and pair wrongly.
    for (int32_t y : {5, 15}) {
        EXPECT_EQ(band.Grey(2, y), 0) << y;
        EXPECT_EQ(band.Grey(10, y), 255) << y;
        EXPECT_EQ(band.Grey(17, y), 0) << y;
    }
}

TEST_F(RipScanFill, Degenerate) {
    // A height difference of 0.0002 still counts as horizontal. The values of 3e9 exceed the
    // largest 32-bit integer, 2147483647, and such a polygon is dropped whole, without painting
    // its part inside the band.
    struct Case {
        const char* name;
        std::vector<RipPoint> pts;
        int32_t changed;
    } cases[] = {
        {"one point", Poly({{5, 5}}), 0},
        {"all horizontal: one pixel", Poly({{5, 5}, {15, 5}, {25, 5.0002f}}), 1},
        {"y above the 32-bit range", Poly({{0, 0}, {10, 0}, {5, 3e9f}}), 0},
        {"y below the 32-bit range", Poly({{0, 0}, {10, 0}, {5, -3e9f}}), 0},
    };
    for (const Case& c : cases) {
        TestBand band(RIP_DEVICE_GREY, 40, 40);
        Fill(band, c.pts);
        EXPECT_EQ(band.Changed(), c.changed) << c.name;
    }
    TestBand band(RIP_DEVICE_GREY, 40, 40);
    // Two points on one row also leave a mark, at the first point's column.
    Fill(band, Poly({{5, 5}, {15, 5}}));
    EXPECT_EQ(band.Grey(5, 5), 0);
}

TEST_F(RipScanFill, AETOrder) {
    RipEdge a{}, b{}, c{};
    a.curX = 5, a.xBottom = 9;
    // The 0.0001 between this edge and the first counts as equal, so the bottom x decides: 3 comes
    // before 9, although this edge's current x is the larger.
    b.curX = 5.0001f, b.xBottom = 3;
    c.curX = 2, c.xBottom = 0;
    RipAETNode pool[3];
    // The table takes its nodes from the caller's pool: none used yet, three available.
    RipActiveTable t{nullptr, nullptr, pool, 0, 3};
    ASSERT_EQ(ripAETInsert(&t, &a), &t);
    ASSERT_EQ(ripAETInsert(&t, &b), &t);  // equal x: the smaller bottom x first
    ASSERT_EQ(ripAETInsert(&t, &c), &t);
    EXPECT_EQ(t.head->edge, &c);
    EXPECT_EQ(t.head->next->edge, &b);
    EXPECT_EQ(t.head->next->next->edge, &a);
    // A full pool is reported by a null result instead of the table, so callers have to check each
    // insert.
    EXPECT_EQ(ripAETInsert(&t, &a), nullptr);  // the pool is spent
    // The comparison gives the usual negative, zero or positive result of a sort function, for
    // ascending x.
    RipSpanEntry s1{1, 0, 0}, s2{2, 0, 0};
    EXPECT_EQ(ripCompareSpanX(&s1, &s2), -1);
    EXPECT_EQ(ripCompareSpanX(&s2, &s1), 1);
    EXPECT_EQ(ripCompareSpanX(&s1, &s1), 0);
}

// A triangle with corners 10^7 pixels away, in the band of output rows 850
// to 949 of a 200 x 1000 output: device rows y 150 down to 51, each dark
// left of the diagonal x = y.
TEST_F(RipScanFill, HugeTriangleInOneBand) {
    TestBand band(RIP_DEVICE_GREY, 200, 1000, 100);
    ASSERT_EQ(band.ctx->bandHeight, 100);
    // Output rows count from the top and device rows from the bottom, so output row 850 of 1000 is
    // device row 150.
    band.MoveBand(850);
    // The diagonal starts ten million rows above the band. An error of a single pixel gathered on
    // the way down would shift the boundary and show in the exact check below.
    Fill(band, Poly({{-1e7f, -1e7f}, {1e7f, 1e7f}, {-1e7f, 1e7f}}));
    for (int32_t y = 51; y <= 150; y++)
        for (int32_t x = 0; x < 200; x++)
            ASSERT_EQ(band.Grey(x, y), x < y ? 0 : 255) << x << "," << y;
}

// Rectangles need the page's CropBox.
class RipRectFill : public DocFileTest {
protected:
    DPPage* page = nullptr;
    void SetUp() override {
        DocFileTest::SetUp();
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        // No CropBox is given, and in PDF the MediaBox then takes its place: 60 x 40, the size of
        // the bands used below.
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 60 40] /Contents 4 0 R >>";
        b.objects[4] = PdfBuild::stream("", "");
        ASSERT_NE(Open(b.classic()), nullptr);
        page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
    }
    void TearDown() override {
        // The page goes before the base class takes down the document it came from. It is still
        // null if SetUp stopped at an earlier assertion.
        if (page) dpPageFree(page);
        DocFileTest::TearDown();
    }
};

TEST_F(RipRectFill, ZeroWidthAndCropBoxEdge) {
    // An edge at 30 ends the paint at column 29, but one on the CropBox edge at 60 ends it at 58,
    // a column earlier than that pattern would give. The huge corners, 1e20, do not fit a 64-bit
    // integer, so they have to be cut before they are converted.
    struct Case {
        const char* name;
        std::vector<RipPoint> corners;
        int clipMap;
        int32_t firstColumn, lastColumn;  // painted on row y 15
    } cases[] = {
        {"zero width is one pixel wide", Poly({{10, 10}, {10, 20}, {10, 20}, {10, 10}}), 0, 10, 10},
        {"a rectangle to the CropBox's right edge stops short",
         Poly({{50, 10}, {60, 10}, {60, 20}, {50, 20}}), 0, 50, 58},
        {"the same through the clip map", Poly({{50, 10}, {60, 10}, {60, 20}, {50, 20}}), 1, 50,
         58},
        {"an inner rectangle", Poly({{20, 10}, {30, 10}, {30, 20}, {20, 20}}), 0, 20, 29},
        {"a rectangle past 64 bits is cut at the CropBox",
         Poly({{0, 10}, {1e20f, 10}, {1e20f, 20}, {0, 20}}), 0, 0, 58},
        {"the same through the clip map",
         Poly({{-1e20f, 10}, {1e20f, 10}, {1e20f, 20}, {-1e20f, 20}}), 1, 0, 58},
    };
    for (const Case& c : cases) {
        TestBand band(RIP_DEVICE_GREY, 60, 40);
        band.ctx->page = page;
        dpPageGetDefaultMatrix(page, &band.ctx->deviceMatrix);
        // The flag selects between two ways of painting the rectangle, and the paired cases ask
        // for the same columns from both.
        band.ctx->clipMapInUse = c.clipMap;
        DPColour black = Colour(0);
        ripFillRectPolygon(band.ctx, c.corners.data(), &black);
        for (int32_t x = 0; x < 60; x++)
            EXPECT_EQ(band.Grey(x, 15), (x >= c.firstColumn && x <= c.lastColumn) ? 0 : 255)
                << c.name << " x " << x;
        // The rows whose centres lie inside: device row k spans k - 1 to k,
        // so rows 11 to 20 (as both peers paint a rectangle from 10 to 20).
        EXPECT_EQ(band.Grey(c.firstColumn, 10), 255) << c.name;
        EXPECT_EQ(band.Grey(c.firstColumn, 11), 0) << c.name;
        EXPECT_EQ(band.Grey(c.firstColumn, 20), 0) << c.name;
        EXPECT_EQ(band.Grey(c.firstColumn, 21), 255) << c.name;
    }
}

// ---------------------------------------------------------------------------
// The join filler

TEST_F(RipJoinFill, Square) {
    TestBand band(RIP_DEVICE_GREY, 40, 40);
    band.ctx->currentSpan = RecordingSpan;
    std::vector<SpanCall> calls;
    gSpanCalls = &calls;
    const DPPoint pts[4] = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
    DPColour black = Colour(0);
    ripFillJoinPolygon(band.ctx, 4, pts, &black, 1);
    gSpanCalls = nullptr;
    // Rows 10 to 20 are painted with both ends included, one more than the scan filler gives for
    // the same square.
    ASSERT_EQ(calls.size(), 11u);
    for (const SpanCall& c : calls) {
        EXPECT_EQ(c.x, 10);
        EXPECT_EQ(c.count, 10);
    }
    for (int32_t y = 10; y <= 20; y++) EXPECT_EQ(band.Grey(10, y), 0) << y;
    // Eleven rows of ten columns, 10 to 19; column 20 stays out although row 20 is in.
    EXPECT_EQ(band.Changed(), 110);
}

TEST_F(RipJoinFill, DegenerateAndRules) {
    DPColour black = Colour(0);
    {
        TestBand band(RIP_DEVICE_GREY, 40, 40);
        // All three corners round to (5, 5), so the shape has no extent left, yet it must still
        // leave one pixel.
        const DPPoint dot[3] = {{5.1f, 5.2f}, {5.3f, 4.9f}, {4.8f, 5.0f}};
        ripFillJoinPolygon(band.ctx, 3, dot, &black, 1);
        EXPECT_EQ(band.Changed(), 1);
        EXPECT_EQ(band.Grey(5, 5), 0);
    }
    // The second square does not repeat its start point. Pixel (25, 25) can only be filled if the
    // filler closes that sub-path itself, from (10, 30) back to (10, 10).
    const DPPoint squares[9] = {{0, 0},   {20, 0},  {20, 20}, {0, 20}, {0, 0},
                                {10, 10}, {30, 10}, {30, 30}, {10, 30}};
    struct Case {
        uint16_t op;
        uint8_t overlap;
    } cases[] = {{DP_PAINT_EOFILL, 255}, {DP_PAINT_FILL, 0}};
    for (const Case& c : cases) {
        TestBand band(RIP_DEVICE_GREY, 40, 40);
        band.ctx->paintOp = c.op;
        SetEnds(band.ctx, {4});
        // The last argument is 0 here so that the sub-path end set above is respected.
        ripFillJoinPolygon(band.ctx, 9, squares, &black, 0);
        EXPECT_EQ(band.Grey(15, 15), c.overlap) << c.op;
        EXPECT_EQ(band.Grey(5, 5), 0) << c.op;
        EXPECT_EQ(band.Grey(25, 25), 0) << c.op;
    }
}

}  // namespace
