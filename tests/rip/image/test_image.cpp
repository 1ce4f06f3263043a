// Images drawn into a band in memory: the inverse matrix and the upright
// test, sampled images through the device square, image masks, colour keys,
// the cut of a span to the band, the rows the quad scanner visits, 4-bit
// samples, the pattern-mode and Type 3 row renderers and the size limit.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/image/dpimage.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "rip/image/ripimage.h"
#include "rip/image/ripimagerow.h"
#include "rip/image/ripimagescan.h"
#include "rip/text/ripcharmap.h"
#include "tests/rip/ripbandfixture.h"
#include "tests/testutil.h"

namespace {

// The fixture adds nothing to KvnTest. What the tests share is the pair of pointers gRows and
// gScan, through which the recording callbacks reach the vector of the test that is running.
class RipImage : public KvnTest {};

// An image object holding its samples: width x height, components, bits,
// colour space, the packed rows.
struct TestImage {
    // The parts point at one another: obj at info, info at data, data at the vector's buffer. A
    // copy would still point into the object it was copied from, so the tests hand round pointers
    // to one instance and keep it alive while a render state uses it.
    DPImageObj obj{};
    DPPicInfo info{};
    DPImageData data{};
    std::vector<uint8_t> bytes;
    TestImage(int32_t w, int32_t h, int comps, int bits, uint8_t space, std::vector<uint8_t> rows,
              bool mask = false)
        : bytes(std::move(rows)) {
        obj.kind = DP_VIS_IMAGE;
        obj.info = &info;
        info.width = w, info.height = h;
        info.data = &data;
        data.bitsPerComponent = uint8_t(bits);
        data.imageMask = mask;
        data.colour.space = space;
        data.colour.count = uint8_t(comps);
        // Empty rows give a null sample pointer and length 0, which lets a test declare a huge
        // image without holding its samples.
        data.data = bytes.empty() ? nullptr : bytes.data();
        data.dataLength = int32_t(bytes.size());
        // The component itself stays 0 from the value initialisation, so a mask paints black
        // unless the test sets another colour.
        info.stencilColour.space = DP_CS_DEVICE_GRAY;
        info.stencilColour.count = 1;
    }
};

// A quad of the unit square's corners (0, 0), (0, 1), (1, 1), (1, 0).
DPQuad Square(float left, float bottom, float right, float top) {
    // The corners run round the square from the lower left by way of the upper left, so p0 to p1
    // is the left side and p0 to p3 the bottom.
    return DPQuad{{left, bottom}, {left, top}, {right, top}, {right, bottom}};
}

// The quad of the unit square under a turn by `degrees` about (cx, cy),
// `side` units a side, the square centred there.
DPQuad Turned(float cx, float cy, float side, double degrees) {
    // The side is already multiplied into c and s, so the lambda scales and turns in one step. For
    // Turned(50, 50, 40, 30) c is 34.64 and s is 20, which puts corner (0, 0) at x = 50 - 17.32 +
    // 10 = 42.68 and y = 50 - 10 - 17.32 = 22.68.
    double r = degrees * M_PI / 180, c = std::cos(r) * side, s = std::sin(r) * side;
    auto at = [&](double u, double v) {
        return DPPoint{float(cx + (u - 0.5) * c - (v - 0.5) * s),
                       float(cy + (u - 0.5) * s + (v - 0.5) * c)};
    };
    return DPQuad{at(0, 0), at(0, 1), at(1, 1), at(1, 0)};
}

// Singular cases are those with a x d - b x c = 0: the fourth has 2 x 2 - 4 x 1 = 0, while the
// sheared one has 2 x 3 - 1 x 1 = 5 and can be inverted.
TEST_F(RipImage, InverseMatrixAndUprightTest) {
    struct Case {
        const char* name;
        float m[6];
        bool singular;
    } cases[] = {
        {"scale and move", {100, 0, 0, 50, 10, 20}, false},
        {"turned", {0, 30, -40, 0, 5, 5}, false},
        {"sheared", {2, 1, 1, 3, -4, 7}, false},
        {"determinant 0", {2, 4, 1, 2, 10, 10}, true},
        {"all zero", {0, 0, 0, 0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        kvnErrorClear();  // each case starts clean
        // A null result alone tells that the matrix is singular; no error may be recorded for it.
        // A matrix that is returned belongs to the caller, who releases it with free.
        RipInverseMatrix* inv = ripCalcInverseMatrix(c.m);
        EXPECT_EQ(inv == nullptr, c.singular) << c.name;
        EXPECT_EQ(kvnErrorCode(), 0) << c.name;
        if (!inv) continue;
        // Forward then back lands where it started.
        for (DPPoint p : {DPPoint{0, 0}, DPPoint{1, 0}, DPPoint{0.25f, 0.75f}}) {
            // Points multiply from the left, so a and c feed x while b and d feed y. In the first
            // case (0.25, 0.75) goes to (35, 57.5), and the inverse must bring it back to within
            // 0.0001.
            float x = c.m[0] * p.x + c.m[2] * p.y + c.m[4],
                  y = c.m[1] * p.x + c.m[3] * p.y + c.m[5];
            EXPECT_NEAR(inv->a * x + inv->c * y + inv->e, p.x, 1e-4) << c.name;
            EXPECT_NEAR(inv->b * x + inv->d * y + inv->f, p.y, 1e-4) << c.name;
        }
        free(inv);
    }
    // Mirroring counts as turned: a negative a or d gives 1 even with b and c at 0. A tiny b is
    // tolerated, with 0.0004 still upright and 0.001 already turned.
    struct Turn {
        DPMatrix m;
        int turned;
    } turns[] = {
        {{-1, 0, 0, 1, 0, 0}, 1},      {{1, 0.001f, 0, 1, 0, 0}, 1}, {{1, 0, 0, -2, 0, 0}, 1},
        {{2, 0.0004f, 0, 3, 9, 9}, 0}, {{0, 1, -1, 0, 0, 0}, 1},     {{5, 0, 0, 5, 0, 0}, 0},
    };
    for (const Turn& t : turns)
        EXPECT_EQ(ripMatrixIsTurned(&t.m), t.turned) << t.m.a << " " << t.m.b;
}

TEST_F(RipImage, SingularImageDrawsAndRecordsNothing) {
    TestBand band(RIP_DEVICE_RGB, 50, 50);
    TestImage im(2, 2, 3, 8, DP_CS_DEVICE_RGB, std::vector<uint8_t>(12, 0));
    // All four corners on one line: the matrix cannot be inverted.
    DPQuad line{{10, 10}, {20, 20}, {30, 30}, {20, 20}};
    // The sides from p0 to p1 and from p0 to p3 are both (10, 10), so the determinant is 10 x 10 -
    // 10 x 10 = 0. The call still returns 0: such an image is passed over and does not count as a
    // failure.
    EXPECT_EQ(ripDrawImage(band.ctx, &line, &im.obj, &im.info), 0);
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_EQ(band.Changed(), 0);
}

TEST_F(RipImage, TwoByTwoFillsItsQuadrantsAndRepeatsItsEdges) {
    // The samples run along the top row first: s[0] top left, s[1] top right, s[2] bottom left,
    // s[3] bottom right.
    const uint8_t s[4][3] = {{200, 10, 10}, {10, 200, 10}, {10, 10, 200}, {200, 200, 10}};
    std::vector<uint8_t> rows;
    for (auto& p : s) rows.insert(rows.end(), p, p + 3);
    TestImage im(2, 2, 3, 8, DP_CS_DEVICE_RGB, rows);
    TestBand band(RIP_DEVICE_RGB, 100, 100);
    DPQuad quad = Square(0, 0, 100, 100);
    ASSERT_EQ(ripDrawImage(band.ctx, &quad, &im.obj, &im.info), 0) << kvnErrorText();
    // Sample (column, row) covers band columns and rows 50 x column.. and
    // 50 x row..; the two middle lines may mix neighbours.
    for (int32_t row = 0; row < 100; row++)
        for (int32_t x = 0; x < 100; x++) {
            if (x == 49 || x == 50 || row == 49 || row == 50) continue;
            // Each sample covers 50 columns and 50 rows, so column 75 in row 25 takes index 0 x 2
            // + 1 = 1, the green one.
            const uint8_t* want = s[(row / 50) * 2 + x / 50];
            EXPECT_EQ(band.Pixel(x, row), std::vector<uint8_t>(want, want + 3))
                << "column " << x << " row " << row;
        }
    // The quadrants' centres and corners exactly.
    EXPECT_EQ(band.Pixel(25, 25), std::vector<uint8_t>(s[0], s[0] + 3));
    EXPECT_EQ(band.Pixel(75, 75), std::vector<uint8_t>(s[3], s[3] + 3));
    // The centres of the corner pixels lie outside the outermost sample centres at 25 and 75, so
    // there is no neighbour to mix with and the edge sample has to come out unchanged.
    EXPECT_EQ(band.Pixel(0, 99), std::vector<uint8_t>(s[2], s[2] + 3));
    EXPECT_EQ(band.Pixel(99, 0), std::vector<uint8_t>(s[1], s[1] + 3));
}

TEST_F(RipImage, StencilPaintsOneMinusTheSample) {
    // An 8-bit mask shows the partial coverage that averaging gives.
    TestImage mask(4, 1, 1, 8, DP_CS_DEVICE_GRAY, {0, 128, 255, 0}, true);
    TestBand band(RIP_DEVICE_GREY, 40, 10);
    DPQuad quad = Square(0, 0, 40, 10);
    ASSERT_EQ(ripDrawImage(band.ctx, &quad, &mask.obj, &mask.info), 0) << kvnErrorText();
    // A mask sample v leaves 1 - v / 255 of the paint. Sample 128 puts about 0.498 of black over
    // white, which gives grey 128; 0 paints fully and 255 leaves the paper. Each probe sits in the
    // middle of its sample's ten columns.
    struct Probe {
        int32_t x;
        uint8_t grey;
    } probes[] = {{5, 0}, {15, 128}, {25, 255}, {35, 0}};
    for (const Probe& p : probes)
        for (int32_t row = 0; row < 10; row++)
            EXPECT_NEAR(band.Pixel(p.x, row)[0], p.grey, 1) << p.x << " " << row;
    // Were the coverage of a mask pixel left behind in the context's opacity, whatever is drawn
    // next would come out faded.
    EXPECT_FLOAT_EQ(band.ctx->opacity, 1.0f);
    // A 1-bit mask: bits 0 1 0 1 paint columns 0 and 2 in the fill colour.
    TestImage bits(4, 1, 1, 1, DP_CS_DEVICE_GRAY, {0x50}, true);
    bits.info.stencilColour.space = DP_CS_DEVICE_RGB;
    bits.info.stencilColour.count = 3;
    bits.info.stencilColour.comps[0] = 1;
    TestBand rgb(RIP_DEVICE_RGB, 40, 10);
    ASSERT_EQ(ripDrawImage(rgb.ctx, &quad, &bits.obj, &bits.info), 0) << kvnErrorText();
    for (int32_t x = 0; x < 40; x++) {
        // The first and last column of each ten are skipped because neighbouring samples may mix
        // there.
        if (x % 10 == 0 || x % 10 == 9) continue;
        bool painted = (x / 10) % 2 == 0;
        std::vector<uint8_t> want =
            painted ? std::vector<uint8_t>{255, 0, 0} : std::vector<uint8_t>{255, 255, 255};
        EXPECT_EQ(rgb.Pixel(x, 5), want) << x;
    }
}

// Row-writer calls of the band: start column and count.
std::vector<SpanCall>* gRows = nullptr;
// The writers are plain function pointers and carry no data of their own, hence the global. The
// call is passed on to ripRowRGB, so a test can check the pixels as well as the runs.
void RecordingRow(RenderContext* ctx, const uint8_t* packed, int32_t count, int32_t x,
                  int32_t row) {
    if (gRows) gRows->push_back(SpanCall{x, row, count});
    ripRowRGB(ctx, packed, count, x, row);
}

TEST_F(RipImage, ColourKeyedPixelLeavesTheBandAndSplitsTheRun) {
    KVNChain* arena = kvnChainCreate(4096);
    DPArray* key = dpArrayCreateInArena(nullptr, 0, arena);
    // The key holds a lowest and a highest value for each component, here 10 to 20 three times. A
    // pixel drops out only when all its components lie within their ranges: 15, 21, 15 stays
    // because 21 is above 20.
    for (int32_t v : {10, 20, 10, 20, 10, 20}) {
        DPObj o;
        dpArrayAppend(key, dpObjSetInt(v, &o));
    }
    struct Case {
        const char* name;
        uint8_t middle[3];
        size_t runs;
    } cases[] = {
        {"inside all three ranges", {15, 15, 15}, 2},
        {"one component outside", {15, 21, 15}, 1},
    };
    for (const Case& c : cases) {
        TestImage im(3, 1, 3, 8, DP_CS_DEVICE_RGB,
                     {200, 0, 0, c.middle[0], c.middle[1], c.middle[2], 0, 0, 200});
        // The array lives in the arena, which is destroyed only after the last case, so it
        // outlives every image that points at it.
        im.data.colourKeyMask = key;
        TestBand band(RIP_DEVICE_RGB, 30, 4);
        band.ctx->writers.putRow = RecordingRow;
        std::vector<SpanCall> calls;
        gRows = &calls;
        DPQuad quad = Square(0, 0, 30, 4);
        EXPECT_EQ(ripDrawImage(band.ctx, &quad, &im.obj, &im.info), 0) << c.name;
        gRows = nullptr;
        std::vector<uint8_t> middle = band.Pixel(15, 1);
        if (c.runs == 2)
            EXPECT_EQ(middle, (std::vector<uint8_t>{255, 255, 255})) << c.name;
        else
            EXPECT_EQ(middle, (std::vector<uint8_t>{15, 21, 15})) << c.name;
        EXPECT_EQ(band.Pixel(5, 1), (std::vector<uint8_t>{200, 0, 0})) << c.name;
        EXPECT_EQ(band.Pixel(25, 1), (std::vector<uint8_t>{0, 0, 200})) << c.name;
        // Runs on one row.
        size_t onRow = 0;
        for (const SpanCall& s : calls) onRow += s.row == 1;
        // The keyed pixel covers columns 10 to 19, so its row is written as two runs, 0 to 9 and
        // 20 to 29. Without it the three samples go out as a single run.
        EXPECT_EQ(onRow, c.runs) << c.name;
    }
    kvnChainDestroy(arena);
}

TEST_F(RipImage, SpanWiderThanTheBandIsCutAndSteppedFromItsTrueStart) {
    std::vector<uint8_t> ramp;
    for (int i = 0; i < 10; i++) ramp.push_back(uint8_t(10 * i));
    TestImage im(10, 1, 1, 8, DP_CS_DEVICE_GRAY, ramp);
    TestBand band(RIP_DEVICE_GREY, 20, 4);
    ImageRenderState st;
    // The identity serves only to set up the state; the test fills in the span and the sample
    // positions by hand and calls the row renderer directly.
    RipInverseMatrix inv{1, 0, 0, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(ripImageStateInit(&st, band.ctx, &im.obj, &inv), 0);
    st.samples = im.bytes.data();
    st.heldBytes = int64_t(im.bytes.size());
    st.line = static_cast<uint8_t*>(calloc(64, 1));
    // The span runs from device x -10 to 30 over the ten samples.
    st.spanLo = -10, st.spanHi = 30;
    // These are the sample positions at the two ends of the uncut span. Forty columns over ten
    // samples make four columns a sample, and 0.5 is the middle of the only sample row.
    st.ua = 0, st.ub = 10, st.va = st.vb = 0.5;
    ripImageRowRenderer(&st, band.ctx, nullptr, 2, -10, 30);
    // Column x has its centre x + 10.5 columns after the span's start. Column 0 thus shows sample
    // int(10.5 / 4) = 2, value 20, and column 19 shows sample 7. Stepping from the cut edge would
    // wrongly put sample 0 in column 0.
    for (int32_t x = 0; x < 20; x++) EXPECT_EQ(band.Pixel(x, 2)[0], 10 * int((x + 10.5) / 4)) << x;
    // Twenty changed pixels are one full row of the band, so the parts of the span beyond either
    // edge wrote nothing elsewhere.
    EXPECT_EQ(band.Changed(), 20);
    ripImageStateFree(&st);
}

// The rows and column spans the scanner hands on.
struct ScanCall {
    int32_t y, x0, x1;
};
std::vector<ScanCall>* gScan = nullptr;
// It takes the place of a row renderer and draws nothing, so the scanner's rows and spans are
// checked apart from any sampling.
void RecordingRenderer(ImageRenderState*, RenderContext*, const DPPoint*, int32_t y, int32_t x0,
                       int32_t x1) {
    if (gScan) gScan->push_back(ScanCall{y, x0, x1});
}

// The span of the convex quad at height yc, as whole columns
// [nearest(lo), nearest(hi)); false when the line misses it.
bool SpanAt(const DPPoint* q, double yc, int32_t* x0, int32_t* x1) {
    // These pairs are the sides only if the corners are sorted from the highest down, with ties
    // going left to right. The highest and lowest corners of a parallelogram are opposite, so 0 to
    // 3 and 1 to 2 are its diagonals.
    const int edges[4][2] = {{0, 1}, {0, 2}, {1, 3}, {2, 3}};
    double lo = 1e9, hi = -1e9;
    for (auto& e : edges) {
        DPPoint a = q[e[0]], b = q[e[1]];
        // A level side is skipped because the next line would divide by zero; its end points still
        // count through the sides that meet it.
        if (std::min(a.y, b.y) > yc || std::max(a.y, b.y) < yc || a.y == b.y) continue;
        double x = a.x + (yc - a.y) * (b.x - a.x) / (b.y - a.y);
        lo = std::min(lo, x), hi = std::max(hi, x);
    }
    // With no side crossed, lo is still 1e9 and hi -1e9, and the outputs stay untouched.
    if (lo > hi) return false;
    *x0 = int32_t(std::lround(lo)), *x1 = int32_t(std::lround(hi));
    return true;
}

TEST_F(RipImage, QuadScannerVisitsTheRowsWhoseCentresItCovers) {
    struct Case {
        const char* name;
        DPQuad quad;
    } cases[] = {
        {"upright 30.6 to 10.4", Square(10, 10.4f, 50, 30.6f)},
        {"turned by 30", Turned(50, 50, 40, 30)},
        {"turned by 75", Turned(40, 60, 50, 75)},
    };
    for (const Case& c : cases) {
        TestBand band(RIP_DEVICE_GREY, 100, 100);
        TestImage im(4, 4, 1, 8, DP_CS_DEVICE_GRAY, std::vector<uint8_t>(16, 0));
        DPPoint q[4] = {c.quad.p0, c.quad.p1, c.quad.p2, c.quad.p3};
        // The scanner is handed its corners highest first, ties from left to right, the same order
        // SpanAt relies on.
        std::sort(q, q + 4, [](const DPPoint& a, const DPPoint& b) {
            return a.y > b.y || (a.y == b.y && a.x < b.x);
        });
        ImageRenderState st;
        RipInverseMatrix inv{1, 0, 0, 0, 1, 0, 0, 0, 1};
        ASSERT_EQ(ripImageStateInit(&st, band.ctx, &im.obj, &inv), 0);
        // Called directly, the scanner needs these fields filled beforehand: the quad's extent in
        // x, and edge starts A and B at the second and the highest corner.
        st.minX = std::min({q[0].x, q[1].x, q[2].x, q[3].x});
        st.maxX = std::max({q[0].x, q[1].x, q[2].x, q[3].x});
        st.edgeAx = q[1].x, st.edgeAy = q[1].y, st.edgeBx = q[0].x, st.edgeBy = q[0].y;
        st.rowRenderer = RecordingRenderer;
        std::vector<ScanCall> calls;
        gScan = &calls;
        ripImageQuadScan(q, &st, band.ctx);
        gScan = nullptr;
        // Row y stands for device y - 1 .. y: its centre y - 0.5 decides.
        int32_t top = int32_t(std::floor(q[0].y + 0.5)), bottom = int32_t(std::ceil(q[3].y + 0.5));
        // For the upright case top is floor(30.6 + 0.5) = 31 and bottom is ceil(10.4 + 0.5) = 11.
        // The centres 30.5 and 10.5 are still inside the quad, so 21 rows are visited, from the
        // top down.
        ASSERT_EQ(calls.size(), size_t(top - bottom + 1)) << c.name;
        for (size_t i = 0; i < calls.size(); i++) {
            EXPECT_EQ(calls[i].y, top - int32_t(i)) << c.name;
            int32_t x0 = 0, x1 = 0;
            ASSERT_TRUE(SpanAt(q, calls[i].y - 0.5, &x0, &x1)) << c.name << " " << calls[i].y;
            EXPECT_EQ(calls[i].x0, x0) << c.name << " row " << calls[i].y;
            EXPECT_EQ(calls[i].x1, x1) << c.name << " row " << calls[i].y;
        }
        // The scan must leave the edge start in the state as it found it.
        EXPECT_EQ(st.edgeBx, q[0].x) << c.name;
        if (std::string(c.name).rfind("upright", 0) == 0) {
            EXPECT_EQ(top, 31);
            EXPECT_EQ(bottom, 11);
            EXPECT_EQ(calls.front().x0, 10);
            EXPECT_EQ(calls.front().x1, 50);
        }
    }
}

TEST_F(RipImage, ScannerKeepsToTheBandAndTheClipBox) {
    // A quad ten million rows tall: only the band's rows within the clip
    // box are visited.
    TestBand band(RIP_DEVICE_GREY, 100, 100, 20);
    // On a page of 100 rows output row r is device row 100 - r, so a band of 20 rows starting at
    // 40 spans device rows 60 to 41.
    band.MoveBand(40);
    TestImage im(1, 1, 1, 8, DP_CS_DEVICE_GRAY, {0});
    DPPoint q[4] = {{0, 5e6f}, {80, 5e6f}, {0, -5e6f}, {80, -5e6f}};
    ImageRenderState st;
    RipInverseMatrix inv{1, 0, 0, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(ripImageStateInit(&st, band.ctx, &im.obj, &inv), 0);
    st.minX = 0, st.maxX = 80;
    st.edgeAx = 80, st.edgeAy = 5e6f, st.edgeBx = 0, st.edgeBy = 5e6f;
    st.rowRenderer = RecordingRenderer;
    std::vector<ScanCall> calls;
    gScan = &calls;
    ripImageQuadScan(q, &st, band.ctx);
    gScan = nullptr;
    // The band holds output rows 40..59, device rows 60 down to 41; the
    // clip box cuts at 65.5 and below.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().y, 60);
    EXPECT_EQ(calls.back().y, 41);
    EXPECT_EQ(calls.size(), 20u);
    // Row 51 has its centre at 50.5, above the new lower limit of 50.2; row 50 has it at 49.5 and
    // drops out. The second scan reuses the same state, so it also shows that a scan can be
    // repeated.
    band.ctx->clipBox.bottom = 50.2f;
    calls.clear();
    gScan = &calls;
    ripImageQuadScan(q, &st, band.ctx);
    gScan = nullptr;
    EXPECT_EQ(calls.back().y, 51);
}

// A 4-bit sample n becomes n x 17, so 7 gives 119, 8 gives 136 and 15 reaches 255. Shifting by
// four bits would stop at 240. The RGB row packs its six samples without gaps, F 0 7 0 F F, into
// three bytes.
TEST_F(RipImage, FourBitSamplesSpanTheWholeRange) {
    struct Case {
        const char* name;
        int comps;
        uint8_t space;
        std::vector<uint8_t> rows;
        std::vector<uint8_t> left, right;  // device pixels of the two samples
    } cases[] = {
        {"grey 15 and 0", 1, DP_CS_DEVICE_GRAY, {0xF0}, {255, 255, 255}, {0, 0, 0}},
        {"grey 7 and 8", 1, DP_CS_DEVICE_GRAY, {0x78}, {119, 119, 119}, {136, 136, 136}},
        {"RGB 15 0 7, 0 15 15",
         3,
         DP_CS_DEVICE_RGB,
         {0xF0, 0x70, 0xFF},
         {255, 0, 119},
         {0, 255, 255}},
    };
    for (const Case& c : cases) {
        TestImage im(2, 1, c.comps, 4, c.space, c.rows);
        TestBand band(RIP_DEVICE_RGB, 20, 4);
        // A ground of 60 makes white and black samples alike show up as painted; on white paper a
        // white sample that was never drawn would pass unnoticed.
        memset(band.ctx->bandBitmap, 60, size_t(band.ctx->bandBytes));
        DPQuad quad = Square(0, 0, 20, 4);
        ASSERT_EQ(ripDrawImage(band.ctx, &quad, &im.obj, &im.info), 0) << c.name;
        EXPECT_EQ(band.Pixel(3, 2), c.left) << c.name;
        EXPECT_EQ(band.Pixel(16, 2), c.right) << c.name;
    }
}

TEST_F(RipImage, PatternModeStencilRowsPaintExactlyTheZeroSamples) {
    // Bits 0 0 1 1 0 1 0 1: samples 0 at columns 0, 1, 4 and 6.
    TestImage mask(8, 1, 1, 1, DP_CS_DEVICE_GRAY, {0x35}, true);
    TestBand band(RIP_DEVICE_RGB, 8, 2);
    band.ctx->patternMode = 1;
    band.ctx->writers.putRow = RecordingRow;
    std::vector<SpanCall> calls;
    gRows = &calls;
    // Eight samples over eight columns give one column a sample, so the runs can be read straight
    // off the bits.
    DPQuad quad = Square(0, 0, 8, 2);
    ASSERT_EQ(ripDrawImage(band.ctx, &quad, &mask.obj, &mask.info), 0) << kvnErrorText();
    gRows = nullptr;
    std::vector<SpanCall> row0;
    for (const SpanCall& s : calls)
        if (s.row == 0) row0.push_back(s);
    // Each entry is start column, row and count: neighbouring zero samples join into one run, and
    // the ones between them are left out, not written as white.
    EXPECT_EQ(row0, (std::vector<SpanCall>{{0, 0, 2}, {4, 0, 1}, {6, 0, 1}}));
    for (int32_t x = 0; x < 8; x++)
        EXPECT_EQ(band.Pixel(x, 1)[0], (x == 0 || x == 1 || x == 4 || x == 6) ? 0 : 255) << x;
}

// Pattern mode has a renderer of its own for each pairing of mask or samples with upright or
// turned. The Type 3 runs are for upright matrices only, so a turned image in a glyph falls back
// to the general renderer.
TEST_F(RipImage, RowRendererFollowsModeAndMatrix) {
    TestImage im(2, 2, 1, 8, DP_CS_DEVICE_GRAY, {0, 50, 100, 150});
    TestImage mask(8, 1, 1, 1, DP_CS_DEVICE_GRAY, {0x35}, true);
    RipInverseMatrix upright{0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 1};
    RipInverseMatrix turned{0, 0.5f, 0, -0.5f, 0, 0, 0, 0, 1};
    struct Case {
        const char* name;
        TestImage* image;
        const RipInverseMatrix* inv;
        int type3, pattern, direct;
        RipImageRowFn want;
    } cases[] = {
        {"sampled", &im, &upright, 0, 0, 0, ripImageRowRenderer},
        {"mask", &mask, &turned, 0, 0, 0, ripStencilRowRenderer},
        {"upright in a Type 3 glyph", &im, &upright, 1, 0, 1, ripType3ImageRun},
        {"upright mask in a Type 3 glyph", &mask, &upright, 1, 0, 1, ripType3ImageRunMasked},
        {"turned in a Type 3 glyph", &im, &turned, 1, 0, 1, ripImageRowRenderer},
        {"pattern, upright", &im, &upright, 0, 1, 0, ripPatternImageRowUpright},
        {"pattern, turned", &im, &turned, 0, 1, 0, ripPatternImageRow},
        {"pattern mask, upright", &mask, &upright, 0, 1, 0, ripPatternStencilRowUpright},
        {"pattern mask, turned", &mask, &turned, 0, 1, 0, ripPatternStencilRow},
    };
    for (const Case& c : cases) {
        TestBand band(RIP_DEVICE_GREY, 8, 8);
        band.ctx->type3GlyphMode = c.type3;
        band.ctx->patternMode = c.pattern;
        ImageRenderState st;
        ASSERT_EQ(ripImageStateInit(&st, band.ctx, &c.image->obj, c.inv), 0) << c.name;
        EXPECT_EQ(ripImageRowRendererFor(band.ctx, &st, c.direct), c.want) << c.name;
    }
}

TEST_F(RipImage, UprightImageInAType3GlyphTakesTheUprightRuns) {
    TestImage im(2, 1, 1, 8, DP_CS_DEVICE_GRAY, {0, 200});
    TestBand band(RIP_DEVICE_GREY, 20, 4);
    band.ctx->type3GlyphMode = 1;
    band.ctx->writers.putRow = [](RenderContext* ctx, const uint8_t* p, int32_t n, int32_t x,
                                  int32_t row) {
        if (gRows) gRows->push_back(SpanCall{x, row, n});
        ripRowGray(ctx, p, n, x, row);
    };
    std::vector<SpanCall> calls;
    gRows = &calls;
    DPQuad quad = Square(0, 0, 20, 4);
    const float m[6] = {20, 0, 0, 4, 0, 0};
    RipInverseMatrix* inv = ripCalcInverseMatrix(m);
    // The corners go in as upper left, upper right, lower left, lower right, not in the quad's own
    // order round the square. The matrix above describes the same 20 x 4 rectangle, and the two
    // have to agree.
    const DPPoint corners[4] = {quad.p1, quad.p2, quad.p0, quad.p3};
    ASSERT_EQ(ripRenderImageDirect(corners, &im.obj, band.ctx, inv), 0) << kvnErrorText();
    gRows = nullptr;
    free(inv);
    // One run a row, written once at its start.
    ASSERT_EQ(calls.size(), 4u);
    for (const SpanCall& s : calls) EXPECT_EQ(s.count, 20);
    EXPECT_EQ(band.Pixel(2, 1)[0], 0);
    EXPECT_EQ(band.Pixel(17, 1)[0], 200);
}

TEST_F(RipImage, PatternPaintedMaskRowWriterIsPutBack) {
    // A lambda without captures, as a plain function pointer needs, can still reach a static. It
    // keeps its value between runs of the test and is therefore set to 0 before drawing.
    static int patternPixels = 0;
    TestImage mask(4, 1, 1, 1, DP_CS_DEVICE_GRAY, {0x50}, true);
    mask.info.stencilColour.space = DP_CS_PATTERN;
    TestBand band(RIP_DEVICE_RGB, 40, 2);
    RipPutRowFn before = band.ctx->writers.putRow;
    band.ctx->writers.patternPixel = [](RenderContext*, int32_t, int32_t, const DPColour*) {
        patternPixels++;
    };
    band.ctx->currentPixel = band.ctx->writers.patternPixel;
    DPQuad quad = Square(0, 0, 40, 2);
    patternPixels = 0;
    ASSERT_EQ(ripDrawImage(band.ctx, &quad, &mask.obj, &mask.info), 0) << kvnErrorText();
    // Row writing may be diverted while a mask is painted with a pattern, but the context must get
    // its own writer back, or later images would go through the wrong one.
    EXPECT_EQ(band.ctx->writers.putRow, before);
    // Columns 0..9 and 20..29 of both rows went to the pattern writer.
    EXPECT_EQ(patternPixels, 40);
    // The counting writer draws nothing, so a changed pixel would mean that some of the mask went
    // through the ordinary row writer.
    EXPECT_EQ(band.Changed(), 0);
}

TEST_F(RipImage, ImageBeyondTheSizeLimitIsRefusedBeforeAnyAllocation) {
    // At three bytes a pixel this would be 30,000,000,000 bytes, more than 32 bits can count. The
    // sample pointer is null, so the refusal has to rest on the declared size alone.
    TestImage im(100000, 100000, 3, 8, DP_CS_DEVICE_RGB, {});
    TestBand band(RIP_DEVICE_RGB, 20, 20);
    DPQuad quad = Square(0, 0, 20, 20);
    EXPECT_EQ(ripDrawImage(band.ctx, &quad, &im.obj, &im.info), KVN_ERR_INVALID_IMAGE);
    // The message must name the offending dimensions, not just carry the error code.
    EXPECT_NE(std::string(kvnErrorText()).find("100000 x 100000"), std::string::npos)
        << kvnErrorText();
    EXPECT_EQ(band.Changed(), 0);
}

}  // namespace
