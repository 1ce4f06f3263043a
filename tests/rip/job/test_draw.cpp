// The drawing callbacks on a band in memory: hairlines, the polygon
// painters, the clip stack and clip paths, image placeholders, the width
// that separates hairlines from wide lines, the paint-colour set-up and the
// joinable runs of the one-bit devices.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpname.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "rip/fill/ripspan.h"
#include "rip/job/ripdraw.h"
#include "rip/paint/rippaint.h"
#include "rip/stroke/riphairline.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/rip/ripbandfixture.h"
#include "tests/testutil.h"

namespace {

class RipHairline : public KvnTest {};
class RipClipStack : public KvnTest {};
class RipPolygons : public KvnTest {};

// One recorded pixel write: band column and row, and the opacity in force.
struct PixelCall {
    int32_t x, row;
    float opacity;
};
std::vector<PixelCall>* gPixels = nullptr;
void RecordingPixel(RenderContext* ctx, int32_t x, int32_t row, const DPColour* colour) {
    if (gPixels) gPixels->push_back(PixelCall{x, row, ctx->opacity});
    ctx->writers.putPixel(ctx, x, row, colour);
}

TEST_F(RipHairline, VerticalRunsIncludeTheStartAndExcludeTheEnd) {
    struct Case {
        const char* name;
        DPPoint from, to;
        int32_t first, last;  // device rows set in column 10
    } cases[] = {
        {"upwards", {10, 10}, {10, 15}, 10, 14},
        {"downwards", {10, 15}, {10, 10}, 11, 15},
        {"a point", {10, 12}, {10, 12}, 12, 12},
    };
    for (const Case& c : cases) {
        TestBand band(RIP_DEVICE_GREY, 40, 40);
        DPColour black = Colour(0);
        const DPPoint line[2] = {c.from, c.to};
        ripDrawPolyline(band.ctx, 2, line, &black);
        for (int32_t y = 5; y <= 20; y++)
            EXPECT_EQ(band.Grey(10, y), y >= c.first && y <= c.last ? 0 : 255)
                << c.name << " " << y;
        EXPECT_EQ(band.Changed(), c.last - c.first + 1) << c.name;
    }
}

TEST_F(RipHairline, HorizontalRunAndSinglePoint) {
    TestBand band(RIP_DEVICE_GREY, 40, 40);
    DPColour black = Colour(0);
    const DPPoint line[2] = {{20, 7}, {12, 7.3f}};
    ripDrawPolyline(band.ctx, 2, line, &black);
    for (int32_t x = 10; x <= 22; x++)
        EXPECT_EQ(band.Grey(x, 7), x >= 13 && x <= 20 ? 0 : 255) << x;
    EXPECT_EQ(band.Changed(), 8);
    ripDrawPolyline(band.ctx, 1, line, &black);  // fewer than 2 points: nothing
    EXPECT_EQ(band.Changed(), 8);
}

TEST_F(RipHairline, DiagonalNeighboursAreFaint) {
    TestBand band(RIP_DEVICE_GREY, 40, 40);
    band.ctx->currentPixel = RecordingPixel;
    std::vector<PixelCall> calls;
    gPixels = &calls;
    KVN_ON_EXIT { gPixels = nullptr; };
    DPColour black = Colour(0);
    const DPPoint line[2] = {{10, 10}, {20, 20}};
    ripDrawPolyline(band.ctx, 2, line, &black);
    EXPECT_EQ(band.ctx->opacity, 1.0f);
    int onLine = 0, beside = 0;
    for (const PixelCall& c : calls) {
        int32_t y = int32_t(band.ctx->outputHeight - c.row);  // device row of the call
        if (y == c.x) {
            EXPECT_FLOAT_EQ(c.opacity, 1.0f) << c.x;
            onLine++;
        } else {
            EXPECT_EQ(std::abs(y - c.x), 1) << c.x << "," << y;
            EXPECT_NEAR(c.opacity, 1.0f - 1.0f / std::sqrt(2.0f), 0.001f);
            beside++;
        }
    }
    // Ten steps, the end point excluded, each with two neighbours.
    EXPECT_EQ(onLine, 10);
    EXPECT_EQ(beside, 20);
    EXPECT_EQ(band.Grey(10, 10), 0);
    EXPECT_EQ(band.Grey(20, 20), 255);
}

TEST_F(RipClipStack, SavesPastTheFiftyFirstChangeNothing) {
    TestBand band(RIP_DEVICE_GREY, 100, 100);
    RenderContext* ctx = band.ctx;
    const DPRect whole = ctx->clipBox;
    for (int i = 0; i < 51; i++) EXPECT_EQ(ripSaveClip(ctx), 0);
    EXPECT_EQ(ctx->clipDepth, 51);
    DPRect inner{60, 10, 20, 50};
    ripClipBoxToDevice(ctx, &inner);
    // The 52nd save is refused; its restore leaves the inner clip.
    EXPECT_EQ(ripSaveClip(ctx), 0);
    EXPECT_EQ(ctx->clipDepth, 51);
    EXPECT_EQ(ctx->clipStack[51].clipMap, nullptr);
    EXPECT_EQ(ripRestoreClip(ctx), 0);
    EXPECT_EQ(ctx->clipDepth, 51);
    EXPECT_EQ(ctx->clipBox.top, 60);
    EXPECT_EQ(ctx->clipBox.left, 10);
    // The restore of the 51st save brings the whole band back.
    EXPECT_EQ(ripRestoreClip(ctx), 0);
    EXPECT_EQ(ctx->clipDepth, 50);
    EXPECT_EQ(ctx->clipBox.top, whole.top);
    EXPECT_EQ(ctx->clipBox.right, whole.right);
    while (ctx->clipDepth > 0) ripRestoreClip(ctx);
    EXPECT_EQ(ripRestoreClip(ctx), 0);  // nothing saved: nothing happens
}

TEST_F(RipPolygons, HorizontalPolygonsFillOneRun) {
    struct Case {
        const char* name;
        std::vector<RipPoint> points;
    } cases[] = {
        {"two points", {{5, 8, 0, 0}, {15, 8.0002f, 0, 0}}},
        {"three points", {{15, 8, 0, 0}, {5, 8, 0, 0}, {9, 8, 0, 0}}},
    };
    for (const Case& c : cases) {
        TestBand band(RIP_DEVICE_GREY, 40, 40);
        band.ctx->currentSpan = RecordingSpan;
        std::vector<SpanCall> calls;
        gSpanCalls = &calls;
        DPColour black = Colour(0);
        EXPECT_EQ(ripFillPolygon(band.ctx, c.points.data(), int32_t(c.points.size()), &black, 0),
                  0);
        gSpanCalls = nullptr;
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].x, 5) << c.name;
        EXPECT_EQ(calls[0].count, 10) << c.name;
        EXPECT_EQ(band.Changed(), 10) << c.name;
    }
}

TEST_F(RipPolygons, StrokeNeedsABandAndLeavesClosingPointsOut) {
    TestBand band(RIP_DEVICE_GREY, 40, 40);
    DPColour black = Colour(0);
    // An open vertical run and a closing point back to its start.
    const RipPoint points[3] = {{10, 10, 0, 0}, {10, 15, 0, 0}, {10, 10, 0, 1}};
    EXPECT_EQ(ripStrokePolygon(band.ctx, points, 3, &black, 0), 0);
    EXPECT_EQ(band.Changed(), 5);
    uint8_t* bitmap = band.ctx->bandBitmap;
    band.ctx->bandBitmap = nullptr;
    EXPECT_EQ(ripStrokePolygon(band.ctx, points, 3, &black, 0), KVN_ERR_NOT_EXIST);
    EXPECT_STREQ(kvnErrorText(), "render offscreen is NULL");
    kvnErrorClear();
    band.ctx->bandBitmap = bitmap;
}

// Pages parsed from content written here, drawn into a band by the drawing
// callbacks themselves.
class RipDraw : public DocFileTest {
protected:
    DPPage* page = nullptr;
    void TearDown() override {
        if (page) dpPageFree(page);
        DocFileTest::TearDown();
    }
    // The page's display list, the page 100 x 100 points.
    DPVisObj* Parse(const std::string& content, const std::string& resources = "<< >>") {
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources " +
                       resources + " /Contents 4 0 R >>";
        b.objects[4] = PdfBuild::stream("", content);
        EXPECT_NE(Open(b.classic()), nullptr);
        page = dpDocGetPage(doc, 0);
        EXPECT_NE(page, nullptr);
        EXPECT_EQ(dpPageParse(page), 0);
        int status = 0;
        return dpPageGetFirstVisual(page, &status);
    }
};

// Walks the list as the render does (groups save and restore the clip),
// painting clip paths; a filled path floods the band under the clip in force.
void WalkClips(RenderContext* ctx, DPVisObj* first) {
    DPColour black = Colour(0);
    for (DPVisObj* o = first; o; o = dpVisObjGetNext(o)) {
        ctx->current = o;
        if (o->kind == DP_VIS_GROUP) {
            ripSaveClip(ctx);
            WalkClips(ctx, dpGroupGetFirstChild(o));
            ripRestoreClip(ctx);
        } else if (o->kind == DP_VIS_PATH && dpVisObjIsClipPath(o)) {
            EXPECT_EQ(ripPaintPath(ctx, 0, 0, o, 0, 1), 0) << kvnErrorText();
        } else if (o->kind == DP_VIS_PATH && dpPathIsFilled(o)) {
            for (int32_t y = 0; y <= ctx->outputHeight; y++)
                ripPutSpanClipped(ctx, 0, y, ctx->outputWidth, &black);
        }
    }
}

TEST_F(RipDraw, ClipPathsIntersectAndComeBackOnRestore) {
    // A triangle clip, a rectangle clip inside it, a Q, then a second
    // rectangle clip at the outer level: the triangle still holds.
    DPVisObj* list = Parse(
        "q 0 0 m 100 0 l 0 100 l h W n "
        "q 0 0 50 100 re W n Q "
        "0 0 100 30 re W n 0 0 100 100 re f Q");
    ASSERT_NE(list, nullptr);
    TestBand band(RIP_DEVICE_GREY, 100, 100);
    RenderContext* ctx = band.ctx;
    ctx->page = page;
    ctx->callbacks.fillPolygon = ripFillPolygon;
    ctx->callbacks.strokePolygon = ripStrokePolygon;
    WalkClips(ctx, list);
    EXPECT_EQ(ctx->clipDepth, 0);
    struct Probe {
        int32_t x, y;
        uint8_t grey;
    } probes[] = {
        {10, 10, 0},    // inside the triangle and the strip
        {80, 10, 0},    // right of the inner rectangle: it was restored
        {90, 25, 255},  // in the strip, outside the triangle
        {10, 50, 255},  // in the triangle, above the strip
    };
    for (const Probe& q : probes) EXPECT_EQ(band.Grey(q.x, q.y), q.grey) << q.x << "," << q.y;
}

int gStrokes = 0, gFills = 0;
int CountStroke(RenderContext*, const RipPoint*, int32_t, const DPColour*, float) {
    gStrokes++;
    return 0;
}
int CountFill(RenderContext*, const RipPoint*, int32_t, const DPColour*, float) {
    gFills++;
    return 0;
}

TEST_F(RipDraw, HairlineWidthEndsAtOnePointFortyNine) {
    struct Case {
        const char* width;
        bool hairline;
    } cases[] = {{"1.49", true}, {"1.5", false}, {"0.25", true}};
    for (const Case& c : cases) {
        DPVisObj* list = Parse(std::string(c.width) + " w 10 10 m 90 50 l S");
        ASSERT_NE(list, nullptr);
        TestBand band(RIP_DEVICE_GREY, 100, 100);
        RenderContext* ctx = band.ctx;
        ctx->page = page;
        ctx->current = list;
        ctx->callbacks.strokePolygon = CountStroke;
        ctx->callbacks.fillPolygon = CountFill;
        gStrokes = gFills = 0;
        // The own route: the anti-aliased one does not tell hairlines apart.
        int rc = ripPaintPath(ctx, 0, 0, list, 0, RIP_OWN_ROUTE);
        EXPECT_EQ(gStrokes, c.hairline ? 1 : 0) << c.width;
        EXPECT_EQ(rc, 0) << c.width;
        // The wide-line builder fills the outline itself, not through slot 7.
        EXPECT_EQ(gFills, 0) << c.width;
        EXPECT_EQ(band.Changed() > 0, !c.hairline) << c.width;
        kvnErrorClear();
        dpPageFree(page);
        page = nullptr;
    }
}

TEST_F(RipDraw, ImagePlaceholdersTakeTheirColourFromTheName) {
    Parse("");
    ASSERT_NE(page, nullptr);
    TestBand band(RIP_DEVICE_RGB, 100, 100);
    RenderContext* ctx = band.ctx;
    ctx->page = page;
    ctx->imagePlaceholders = 1;
    struct Case {
        const char* name;
        float left;
    } cases[] = {{"Im1", 0}, {"Im2", 30}, {nullptr, 60}};
    std::vector<std::vector<uint8_t>> seen;
    for (const Case& c : cases) {
        auto* image =
            static_cast<DPImageObj*>(dpVisObjCreate(page->objectArena, DP_VIS_IMAGE, nullptr));
        ASSERT_NE(image, nullptr);
        image->resName = c.name ? dpNameCreate(c.name) : nullptr;
        DPRect box{50, c.left, 10, c.left + 20};
        DPQuad quad;
        quadFromRect(&quad, &box);
        EXPECT_EQ(ripDrawImage(ctx, &quad, image, nullptr), 0) << kvnErrorText();
        seen.push_back(band.Pixel(int32_t(c.left) + 10, band.ctx->outputHeight - 30));
    }
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[0], std::vector<uint8_t>({255, 255, 255}));
    EXPECT_EQ(seen[2], std::vector<uint8_t>({150, 150, 150}));
}

TEST_F(RipDraw, GreyArrivesInTheDeviceModel) {
    Parse("");
    ASSERT_NE(page, nullptr);
    struct Case {
        int32_t device;
        std::vector<float> comps;
    } cases[] = {
        {RIP_DEVICE_RGB, {127.5f, 127.5f, 127.5f}},
        {RIP_DEVICE_CMYK, {0, 0, 0, 127.5f}},
        {RIP_DEVICE_GREY, {127.5f}},
    };
    for (const Case& c : cases) {
        TestBand band(c.device, 10, 10);
        band.ctx->page = page;
        DPColour grey{};
        grey.space = DP_CS_DEVICE_GRAY;
        grey.count = 1;
        grey.comps[0] = 0.5f;
        int paint = 0;
        ASSERT_EQ(ripSetPaintColour(band.ctx, &grey, &grey, nullptr, nullptr, 0, &paint), 0);
        EXPECT_EQ(paint, 1);
        ASSERT_EQ(grey.count, c.comps.size()) << c.device;
        for (size_t i = 0; i < c.comps.size(); i++)
            EXPECT_NEAR(grey.comps[i], c.comps[i], 0.01f) << c.device << " " << i;
    }
}

TEST_F(RipDraw, JoinableRunsOfOneBitDevices) {
    struct Case {
        const char* name;
        int32_t paths;
        float step;  // grey change from one path to the next
        int32_t device;
        bool marked;
    } cases[] = {
        {"50 near-identical successors", 51, 0.004f, RIP_DEVICE_MONO, true},
        {"49 successors", 50, 0.004f, RIP_DEVICE_MONO, false},
        {"60 equal colours", 61, 0, RIP_DEVICE_MONO, false},
        {"an RGB device", 51, 0.004f, RIP_DEVICE_RGB, false},
        {"a step of 0.006", 51, 0.006f, RIP_DEVICE_MONO, false},
    };
    for (const Case& c : cases) {
        std::string content;
        for (int32_t i = 0; i < c.paths; i++)
            content += std::to_string(0.2f + c.step * float(i % 2)) + " g 0 0 10 10 re f\n";
        DPVisObj* list = Parse(content);
        ASSERT_NE(list, nullptr);
        TestBand band(c.device, 10, 10);
        band.ctx->page = page;
        DPVisObj* last = ripMarkJoinableRun(band.ctx, list);
        int32_t marks = 0, count = 0;
        for (DPVisObj* o = list; o; o = dpVisObjWalkNext(o), count++)
            marks += dpVisObjGetMergeMark(o) == 1;
        EXPECT_EQ(count, c.paths) << c.name;
        EXPECT_EQ(marks, c.marked ? c.paths : 0) << c.name;
        if (c.step <= 0.005f && c.device == RIP_DEVICE_MONO) {
            EXPECT_EQ(dpVisObjWalkNext(last), nullptr) << c.name;
        }
        dpPageFree(page);
        page = nullptr;
    }
}

struct AreaCall {
    int32_t x, row, cols, rows;
};
std::vector<AreaCall>* gAreas = nullptr;
int RecordArea(void*, void*, const uint8_t*, int32_t x, int32_t row, int32_t cols, int32_t rows,
               int32_t, int32_t) {
    gAreas->push_back(AreaCall{x, row, cols, rows});
    return 0;
}

TEST_F(RipDraw, PreviewReportsOnceWithinHalfASecond) {
    DPVisObj* first = Parse("0 0 10 10 re f 50 50 10 10 re f");
    ASSERT_NE(first, nullptr);
    DPVisObj* second = dpVisObjGetNext(first);
    ASSERT_NE(second, nullptr);
    TestBand band(RIP_DEVICE_GREY, 100, 100);
    RenderContext* ctx = band.ctx;
    ctx->page = page;
    std::vector<AreaCall> calls;
    gAreas = &calls;
    KVN_ON_EXIT { gAreas = nullptr; };
    // Without a hook nothing is reported.
    EXPECT_EQ(ripPreviewStep(ctx, first, 0), 0);
    EXPECT_EQ(ripPreviewStep(ctx, nullptr, 1), 0);
    RipAreaHook hook{RecordArea, nullptr, nullptr};
    ctx->extraWriter = &hook;
    // A report was just made: the two objects wait for the end of the pass.
    ctx->previewClock = int64_t(clock()) * (1000000 / CLOCKS_PER_SEC);
    EXPECT_EQ(ripPreviewStep(ctx, first, 0), 0);
    EXPECT_EQ(ripPreviewStep(ctx, second, 0), 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(ripPreviewStep(ctx, nullptr, 1), 0);
    ASSERT_EQ(calls.size(), 1u);
    // Both boxes grown by 10 on every side: x -10 to 70, y -10 to 70, cut
    // to the page.
    EXPECT_EQ(calls[0].x, 0);
    EXPECT_EQ(calls[0].cols, 70);
    EXPECT_EQ(calls[0].row, 30);
    EXPECT_EQ(calls[0].rows, 70);
    ctx->extraWriter = nullptr;
}

}  // namespace
