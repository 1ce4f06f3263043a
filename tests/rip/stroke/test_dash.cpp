// Dashed lines: where the dashes fall (phase, corners, sub-paths), the
// patterns drawn solid, and wide dashes as capped pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "rip/stroke/ripdash.h"
#include "rip/stroke/ripflatten.h"
#include "rip/stroke/ripwideline.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/rip/ripbandfixture.h"

namespace {

// One drawn piece: from (x0, y0) to (x1, y1).
struct Piece {
    float x0, y0, x1, y1;
    bool operator==(const Piece& o) const {
        return std::fabs(x0 - o.x0) < 1e-3f && std::fabs(y0 - o.y0) < 1e-3f &&
               std::fabs(x1 - o.x1) < 1e-3f && std::fabs(y1 - o.y1) < 1e-3f;
    }
};
std::ostream& operator<<(std::ostream& os, const Piece& p) {
    return os << "(" << p.x0 << "," << p.y0 << ")-(" << p.x1 << "," << p.y1 << ")";
}

struct Recorded {
    std::vector<Piece> pieces;
    std::vector<int32_t> counts;  // points per call
    float opacity = 0;
};
Recorded* gRecorded = nullptr;

int RecordStroke(RenderContext* ctx, const RipPoint* points, int32_t count, const DPColour*,
                 float) {
    gRecorded->counts.push_back(count);
    gRecorded->opacity = ctx->opacity;
    if (count == 2)
        gRecorded->pieces.push_back(Piece{points[0].x, points[0].y, points[1].x, points[1].y});
    return 0;
}

int NoFill(RenderContext*, const RipPoint*, int32_t, const DPColour*, float) { return 0; }

class RipDash : public DocFileTest {
protected:
    std::vector<DPPage*> pages;
    Recorded recorded;
    DPColour black = Colour(0);

    void SetUp() override {
        DocFileTest::SetUp();
        gRecorded = &recorded;
    }
    void TearDown() override {
        gRecorded = nullptr;
        for (DPPage* p : pages) dpPageFree(p);
        DocFileTest::TearDown();
    }
    // The first object of a page holding the content.
    DPVisObj* FirstObject(const std::string& content) {
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>";
        b.objects[4] = PdfBuild::stream("", content);
        std::string name = "dash" + std::to_string(pages.size()) + ".pdf";
        EXPECT_NE(Open(b.classic(), name), nullptr);
        if (!doc) return nullptr;
        DPPage* page = dpDocGetPage(doc, 0);
        EXPECT_NE(page, nullptr);
        if (!page) return nullptr;
        pages.push_back(page);
        EXPECT_EQ(dpPageParse(page), 0);
        int status = 0;
        return dpPageGetFirstVisual(page, &status);
    }
    // Strokes the sub-paths (device points, scale 1) of the current path
    // with the record's width and cap through enumPolys: thin strokes through
    // the recording callback, wider ones through the wide-line builder.
    int Stroke(TestBand& band, const std::vector<std::vector<DPPoint>>& subpaths, float width = 1,
               int32_t cap = 0) {
        RenderContext* ctx = band.ctx;
        ctx->callbacks.strokePolygon = RecordStroke;
        ctx->callbacks.fillPolygon = NoFill;
        EnumPolysRecord rec{};
        ripPolyRecordInit(nullptr, nullptr, &rec, ctx);
        kvnBufferReset(rec.points);
        rec.tolerance = 0.1f;
        rec.lineWidth = rec.deviceLineWidth = width;
        rec.lineCap = cap;
        for (const auto& sub : subpaths)
            for (size_t i = 0; i < sub.size(); i++)
                EXPECT_EQ(i == 0 ? enumMoveTo(&sub[i], &rec) : enumLineTo(&sub[i], &rec), 1);
        bool wide = width > 1;
        return enumPolys(&rec, wide ? NoFill : RecordStroke, &black, ctx, wide ? 1 : 0, nullptr,
                         nullptr);
    }
};

// Device lengths are the entries times xScale: [3 2] on a 20-pixel line
// gives 0-3, 5-8, 10-13, 15-18; a phase of 4 starts in the gap with 1 pixel
// of it left; a dash turning a corner is two pieces; an odd count repeats
// with dashes and gaps swapped; each sub-path starts again at the phase.
TEST_F(RipDash, WhereTheDashesFall) {
    using Line = std::vector<DPPoint>;
    struct Case {
        const char* content;
        std::vector<Line> subpaths;
        std::vector<Piece> pieces;
    } cases[] = {
        {"[3 2] 0 d",
         {{{0, 0}, {20, 0}}},
         {{0, 0, 3, 0}, {5, 0, 8, 0}, {10, 0, 13, 0}, {15, 0, 18, 0}}},
        {"[3 2] 4 d",
         {{{0, 0}, {20, 0}}},
         {{1, 0, 4, 0}, {6, 0, 9, 0}, {11, 0, 14, 0}, {16, 0, 19, 0}}},
        {"[3 2] 3 d", {{{0, 0}, {10, 0}}}, {{2, 0, 5, 0}, {7, 0, 10, 0}}},
        {"[3 2] -1 d", {{{0, 0}, {10, 0}}}, {{1, 0, 4, 0}, {6, 0, 9, 0}}},
        {"[3 2] 1004 d", {{{0, 0}, {5, 0}}}, {{1, 0, 4, 0}}},
        {"[6 2] 0 d", {{{0, 0}, {4, 0}, {4, 10}}}, {{0, 0, 4, 0}, {4, 0, 4, 2}, {4, 4, 4, 10}}},
        {"[3] 0 d",
         {{{0, 0}, {20, 0}}},
         {{0, 0, 3, 0}, {6, 0, 9, 0}, {12, 0, 15, 0}, {18, 0, 20, 0}}},
        {"[2 1 1] 0 d",
         {{{0, 0}, {10, 0}}},
         {{0, 0, 2, 0}, {3, 0, 4, 0}, {6, 0, 7, 0}, {8, 0, 10, 0}}},
        {"[3 2] 1 d",
         {{{0, 0}, {7, 0}}, {{0, 10}, {7, 10}}},
         {{0, 0, 2, 0}, {4, 0, 7, 0}, {0, 10, 2, 10}, {4, 10, 7, 10}}},
        // Zero dashes are dots, drawn where they fall.
        {"[0 4] 0 d", {{{0, 0}, {10, 0}}}, {{0, 0, 0, 0}, {4, 0, 4, 0}, {8, 0, 8, 0}}},
    };
    for (const Case& c : cases) {
        DPVisObj* path = FirstObject(std::string(c.content) + " 0 0 m 20 0 l S");
        ASSERT_NE(path, nullptr) << c.content;
        TestBand band(RIP_DEVICE_GREY, 40, 40);
        band.ctx->current = path;
        recorded = Recorded{};
        EXPECT_EQ(Stroke(band, c.subpaths), 0) << c.content;
        EXPECT_EQ(recorded.pieces, c.pieces) << c.content;
    }
}

// Patterns that cannot advance, or have no length, stroke solid; so does a
// path without a pattern. ripPathIsDashed answers for paths with entries.
// The parser refuses some patterns itself; set on the path directly they
// meet the renderer's own guard.
TEST_F(RipDash, PatternsDrawnSolid) {
    struct Case {
        const char* content;
        std::vector<float> direct;  // the path's array, when set here
        int isDashed;
    } cases[] = {
        {"[] 0 d", {}, 0},    {"", {}, 0},
        {"[0 0] 0 d", {}, 0}, {"[-1 1] 0 d", {}, 0},
        {"[0] 3 d", {}, 1},   {"[0.0001 0.0002] 0 d", {}, 1},
        {"", {0, 0}, 1},      {"", {-1, 1}, 1},
        {"", {2, -2}, 1},     {"", {-3, 2, 1, -0.5f}, 1},
    };
    for (const Case& c : cases) {
        std::string name = std::string(c.content) + " " + std::to_string(c.direct.size());
        DPVisObj* path = FirstObject(std::string(c.content) + " 0 0 m 20 0 l S");
        ASSERT_NE(path, nullptr) << name;
        if (!c.direct.empty()) {
            DPArray* dashes = dpArrayCreate(doc, int32_t(c.direct.size()));
            ASSERT_NE(dashes, nullptr);
            for (float v : c.direct) {
                DPObj entry{};
                dpObjSetReal(&entry, v);
                ASSERT_EQ(dpArrayAppend(dashes, &entry), 0);
            }
            dpVisObjAsPath(path)->dash = dashes;
        }
        TestBand band(RIP_DEVICE_GREY, 40, 40);
        band.ctx->current = path;
        EXPECT_EQ(ripPathIsDashed(band.ctx, 1), c.isDashed) << name;
        EXPECT_EQ(ripPathIsDashed(band.ctx, 0), 0) << name;
        recorded = Recorded{};
        EXPECT_EQ(Stroke(band, {{{0, 0}, {20, 0}}}), 0) << name;
        EXPECT_EQ(recorded.counts, std::vector<int32_t>{2}) << name;
        EXPECT_EQ(recorded.pieces, std::vector<Piece>{Piece({0, 0, 20, 0})}) << name;
        EXPECT_EQ(recorded.opacity, 1.0f) << name;
    }
    // An image is no dashed path.
    DPVisObj* image = FirstObject("q 10 0 0 10 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI Q");
    ASSERT_NE(image, nullptr);
    EXPECT_NE(image->kind, DP_VIS_PATH);
    TestBand band(RIP_DEVICE_GREY, 40, 40);
    band.ctx->current = image;
    EXPECT_EQ(ripPathIsDashed(band.ctx, 1), 0);
}

// A cycle shorter than a pixel is the solid line at the opacity of the
// dashes' share; the object's opacity is the same afterwards.
TEST_F(RipDash, SubPixelCycleIsSolidAtItsShare) {
    struct Case {
        const char* content;
        float opacity;
    } cases[] = {{"[0.2 0.2] 0 d", 0.5f}, {"[0.1 0.3] 0 d", 0.25f}, {"[0.3] 0 d", 0.5f}};
    for (const Case& c : cases) {
        DPVisObj* path = FirstObject(std::string(c.content) + " 0 0 m 20 0 l S");
        ASSERT_NE(path, nullptr);
        TestBand band(RIP_DEVICE_GREY, 40, 40);
        band.ctx->current = path;
        recorded = Recorded{};
        EXPECT_EQ(Stroke(band, {{{0, 0}, {20, 0}, {20, 20}}}), 0) << c.content;
        EXPECT_EQ(recorded.counts, std::vector<int32_t>{3}) << c.content;
        EXPECT_NEAR(recorded.opacity, c.opacity, 1e-6) << c.content;
        EXPECT_EQ(band.ctx->opacity, 1.0f) << c.content;
    }
    // Wide: the outline filled at half strength.
    DPVisObj* path = FirstObject("[0.2 0.2] 0 d 0 0 m 20 0 l S");
    ASSERT_NE(path, nullptr);
    TestBand band(RIP_DEVICE_GREY, 40, 40);
    band.ctx->current = path;
    EXPECT_EQ(Stroke(band, {{{5, 10}, {30, 10}}}, 4), 0);
    EXPECT_NEAR(band.Grey(15, 10), 128, 1);
}

// Wide dashes are lines of their own: each piece of a dash that turns a
// corner gets its caps and no join.
TEST_F(RipDash, WideDashesAreCappedPieces) {
    DPVisObj* path = FirstObject("[12 4] 0 d 0 0 m 20 0 l S");
    ASSERT_NE(path, nullptr);
    for (int32_t cap : {0, 1, 2}) {
        TestBand dashed(RIP_DEVICE_GREY, 60, 60);
        dashed.ctx->current = path;
        EXPECT_EQ(Stroke(dashed, {{{10, 10}, {18, 10}, {18, 50}}}, 6, cap), 0);
        TestBand pieces(RIP_DEVICE_GREY, 60, 60);
        RipLineParams line{6, cap, 0, 0.1f};
        const DPPoint lines[3][2] = {
            {{10, 10}, {18, 10}}, {{18, 10}, {18, 14}}, {{18, 18}, {18, 30}}};
        for (const auto& l : lines) DrawGeneralLine(pieces.ctx, 2, l, &black, &line);
        // The rest of the second segment: 30-34 gap, 34-46 dash, 46-50 gap.
        const DPPoint last[2] = {{18, 34}, {18, 46}};
        DrawGeneralLine(pieces.ctx, 2, last, &black, &line);
        EXPECT_EQ(
            memcmp(dashed.ctx->bandBitmap, pieces.ctx->bandBitmap, size_t(dashed.ctx->bandBytes)),
            0)
            << cap;
        // The corner: with projecting caps both pieces reach past it.
        if (cap != 1) {
            EXPECT_EQ(dashed.Grey(20, 8) < 128, cap == 2) << cap;
        }
    }
}

// Parts of a line outside the clip box only move the pattern on: a line
// two million pixels long draws what its visible part draws.
TEST_F(RipDash, LongLinesDrawTheirVisiblePart) {
    DPVisObj* path = FirstObject("[3 2] 0 d 0 0 m 20 0 l S");
    ASSERT_NE(path, nullptr);
    recorded = Recorded{};
    TestBand thin(RIP_DEVICE_GREY, 60, 30);
    thin.ctx->current = path;
    EXPECT_EQ(Stroke(thin, {{{-1000000, 10}, {1000000, 10}}}), 0);
    EXPECT_LT(recorded.pieces.size(), 20u);
    for (const Piece& p : {Piece{0, 10, 3, 10}, Piece{55, 10, 58, 10}})
        EXPECT_NE(std::find(recorded.pieces.begin(), recorded.pieces.end(), p),
                  recorded.pieces.end())
            << p;
    TestBand far(RIP_DEVICE_GREY, 60, 30), near(RIP_DEVICE_GREY, 60, 30);
    far.ctx->current = near.ctx->current = path;
    EXPECT_EQ(Stroke(far, {{{-1000000, 10}, {1000000, 10}}}, 4), 0);
    EXPECT_EQ(Stroke(near, {{{-10, 10}, {70, 10}}}, 4), 0);
    EXPECT_EQ(memcmp(far.ctx->bandBitmap, near.ctx->bandBitmap, size_t(far.ctx->bandBytes)), 0);
    EXPECT_GT(far.Changed(), 0);
}

}  // namespace
