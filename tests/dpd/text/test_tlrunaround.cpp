// Runaround profiles on test-made pages: sample counts, insets from images,
// line limits and widths, learning from the layout of an unedited page,
// flipping, outlines and hostile geometry.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptljustify.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlrunaround.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "tests/dpd/text/galleyfittest.h"

namespace {

class RunaroundTest : public GalleyFitTest {
protected:
    int saved_ = 0;
    void SetUp() override {
        GalleyFitTest::SetUp();
        saved_ = dpGetDoRunaround();
        dpSetDoRunaround(1);
    }
    void TearDown() override {
        dpSetDoRunaround(saved_);
        GalleyFitTest::TearDown();
    }
    // A 1 x 1 grey inline image painted over the rectangle.
    static std::string Image(float x0, float y0, float x1, float y1) {
        return "q " + std::to_string(x1 - x0) + " 0 0 " + std::to_string(y1 - y0) + " " +
               std::to_string(x0) + " " + std::to_string(y0) +
               " cm BI /W 1 /H 1 /BPC 8 /CS /G ID A EI Q ";
    }
    static std::vector<DPVisObj*> Images(DPPage* page) {
        std::vector<DPVisObj*> out;
        for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
            if (dpVisObjIsImage(o)) out.push_back(o);
        return out;
    }
    static DPQuad Quad(float left, float bottom, float right, float top) {
        DPRect r{top, left, bottom, right};
        DPQuad q;
        quadFromRect(&q, &r);
        return q;
    }
    static std::vector<RunaroundSample> Samples(DPVisObj* galley) {
        int32_t n = 0;
        RunaroundSample* s = dpGalleyGetRunaroundProfile(galley, &n);
        return s ? std::vector<RunaroundSample>(s, s + n) : std::vector<RunaroundSample>();
    }
    // Every char of the galley's lines gets the text size.
    static void SetTextSize(DPTextGroupObj* g, float size) {
        for (DPTLine* l = g->firstLine; l && l->galley == g; l = l->next)
            for (int32_t i = 0; i < l->count; i++) dpVisObjAsText(l->chars[i])->textSize = size;
    }
};

// A start indent that leaves a line no room beside the obstacle drops the
// galley's profile: the paragraph is then laid out across the galley, no
// line indented around anything.
TEST_F(RunaroundTest, ProfileLeavingNoRoomIsDropped) {
    Make({{{100, 700, "AAAAAAAAAA"}, {100, 686, "BBBB"}, {100, 672, "CCCCCC"}}},
         {Image(500, 10, 520, 30)});
    DPTextGroupObj* g = Galleys(pages[0]).at(0);
    DPQuad gq = Quad(100, 600, 340, 720);
    dpGalleySetQuad(g, &gq);
    DPVisObj* image = Images(pages[0]).at(0);
    DPQuad oq = Quad(140, 600, 280, 720);
    ASSERT_EQ(dpPageComputeGalleyRunaround(g, image, &oq, 0), 0);
    ASSERT_EQ(dpGalleyHasRunaround(g), 1);
    DPTLine* first = g->firstLine;
    EndPara(Lines(g).back());
    ASSERT_EQ(dpTLSetParaReal(first, "StartIndent", -500), 0);
    DPTLine* l = first;
    ASSERT_EQ(dpTLAlignParaStart(&l, nullptr, nullptr), 0) << kvnErrorText();
    EXPECT_EQ(dpGalleyHasRunaround(g), 0);
    for (DPTLine* t : Lines(g)) EXPECT_EQ(t->runaround, 0);
}

struct Box {
    float left, bottom, right, top;
};

// The edge cases of one obstacle against a 240 x 120 galley of 12-point
// text: 20 samples from its bottom edge; an image over the right third of
// the upper half insets the right by a third of the width plus its offset
// within its grown height, also when flush with the galley's edge; one
// wider than the galley moves nothing; one in the middle with 40 points
// free left and 60 right pushes the text right.
TEST_F(RunaroundTest, ProfileOfOneObstacle) {
    Make({{{100, 700, "AAAAAAAAAA"}, {100, 686, "BBBB"}, {100, 672, "CCCCCC"}}},
         {Image(500, 10, 520, 30)});
    auto galleys = Galleys(pages[0]);
    ASSERT_EQ(galleys.size(), 1u);
    DPVisObj* g = galleys[0];
    DPQuad gq = Quad(100, 600, 340, 720);
    dpGalleySetQuad(g, &gq);
    DPVisObj* image = Images(pages[0]).at(0);
    struct Case {
        const char* name;
        Box obstacle;
        float offset;
        double left;   // inside the band
        double right;  // inside the band
        double bandLow, bandHigh;
    };
    const Case cases[] = {
        {"far away", {500, 10, 520, 30}, 0, 0, 0, 0, -1},
        {"right third of the upper half", {260, 660, 340, 720}, 3, 0, 83, 657, 723},
        {"flush with the right edge", {260, 660, 340, 720}, 0, 0, 80, 660, 720},
        {"flush with the left edge", {100, 660, 180, 720}, 0, 80, 0, 660, 720},
        {"wider than the galley", {50, 660, 400, 720}, 0, 0, 0, 0, -1},
        {"40 free left, 60 right", {140, 600, 280, 720}, 0, 180, 0, 600, 720},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dpGalleySetRunaround(g, 0);
        DPQuad oq = Quad(c.obstacle.left, c.obstacle.bottom, c.obstacle.right, c.obstacle.top);
        ASSERT_EQ(dpPageComputeGalleyRunaround(g, image, &oq, c.offset), 0);
        auto s = Samples(g);
        ASSERT_EQ(s.size(), 20u);
        for (size_t i = 0; i < s.size(); i++) {
            EXPECT_NEAR(s[i].position, 0.05 * double(i), 1e-9);
            double y = 600 + 120 * s[i].position;
            bool in = y >= c.bandLow && y <= c.bandHigh;
            EXPECT_NEAR(s[i].left, in ? c.left : 0, 1e-3) << "sample " << i;
            EXPECT_NEAR(s[i].right, in ? c.right : 0, 1e-3) << "sample " << i;
        }
    }
    // A flip swaps the sides.
    dpGalleySetRunaround(g, 0);
    DPQuad oq = Quad(260, 660, 340, 720);
    ASSERT_EQ(dpPageComputeGalleyRunaround(g, image, &oq, 0), 0);
    dpGalleyFlipRunaround(g);
    for (const RunaroundSample& s : Samples(g)) {
        EXPECT_EQ(s.right, 0);
        EXPECT_NEAR(s.left, 600 + 120 * s.position >= 660 ? 80 : 0, 1e-3);
    }
    // Profile outline: right boundary points up, left ones down, closed.
    KVNChain* arena = kvnChainCreate(2048);
    KVN_ON_EXIT { kvnChainDestroy(arena); };
    DPVisObj* path = dpGalleyRunaroundToPath(g, arena);
    ASSERT_NE(path, nullptr);
    int points = 0;
    DPPathSeg* first = dpVisObjAsPath(path)->segs;
    for (DPPathSeg* seg = first; seg; seg = seg->next)
        if (dpPathSegOp(seg) != DP_SEG_CLOSE) points++;
    EXPECT_EQ(points, 40);
    EXPECT_NEAR(first->coords[0], 340, 1e-3);
    EXPECT_NEAR(first->coords[1], 600, 1e-3);
    dpGalleySetRunaround(g, 0);
    EXPECT_EQ(dpGalleyHasRunaround(g), 0);
    EXPECT_EQ(dpGalleyRunaroundToPath(g, arena), nullptr);
}

// Sizes and geometry that give no profile: text of size 0, a galley a
// million points tall of 0.01-point text (far too many samples), a galley
// or obstacle whose quad is not a number. Each answers quickly and safely.
TEST_F(RunaroundTest, NoProfileForUnusableGeometry) {
    Make({{{100, 700, "AAAAAAAAAA"}, {100, 686, "BBBB"}}}, {Image(500, 10, 520, 30)});
    DPTextGroupObj* g = Galleys(pages[0]).at(0);
    DPVisObj* image = Images(pages[0]).at(0);
    DPQuad oq = Quad(260, 660, 340, 720);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        DPQuad galley;
        float size;
    };
    const Case cases[] = {
        {"size 0", Quad(100, 600, 340, 720), 0},
        {"negative size", Quad(100, 600, 340, 720), -12},
        {"a million points of 0.01-point text", Quad(100, -999000, 340, 1000), 0.01f},
        {"galley quad not a number", Quad(nan, nan, nan, nan), 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dpGalleySetQuad(g, &c.galley);
        SetTextSize(g, c.size);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(dpPageComputeGalleyRunaround(g, image, &oq, 0), 0);
        EXPECT_EQ(dpGalleyApplyRunaround(g, 10), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(dpGalleyHasRunaround(g), 0);
    }
    // An obstacle or a line that is not a number moves nothing.
    DPQuad gq = Quad(100, 600, 340, 720);
    dpGalleySetQuad(g, &gq);
    SetTextSize(g, 12);
    DPQuad bad = Quad(nan, nan, nan, nan);
    ASSERT_EQ(dpPageComputeGalleyRunaround(g, image, &bad, 5), 0);
    for (const RunaroundSample& s : Samples(g)) EXPECT_EQ(s.left + s.right, 0);
    ASSERT_EQ(dpPageComputeGalleyRunaround(g, image, &oq, 0), 0);
    DPTLine* line = g->firstLine;
    line->quad = bad;
    float li = -1, ri = -1;
    EXPECT_EQ(dpTLGetRunaroundLimits(line, nullptr, nullptr, &li, &ri), 0);
    EXPECT_EQ(li + ri, 0);
    EXPECT_EQ(dpTLGetRunaroundWidth(line, 0, nan), 0);
}

// The free span the profile leaves a line: 4 points is too narrow; 40 is
// stored as the line's limits with its runaround indent on, which goes off
// again once the profile is dropped. Without runaround in use nothing is
// limited.
TEST_F(RunaroundTest, LineLimitsAndWidth) {
    Make({{{100, 700, "AAAAAAAAAA"}, {100, 686, "BBBB"}}}, {Image(500, 10, 520, 30)});
    DPTextGroupObj* g = Galleys(pages[0]).at(0);
    DPVisObj* image = Images(pages[0]).at(0);
    DPQuad gq = Quad(100, 600, 340, 720);
    dpGalleySetQuad(g, &gq);
    DPTLine* line = g->firstLine;
    struct Case {
        float obstacleLeft;
        int width;
        float right;
    };
    for (const Case& c : {Case{104, 0, 104}, Case{140, 1, 140}}) {
        SCOPED_TRACE(c.obstacleLeft);
        dpGalleySetRunaround(g, 0);
        DPQuad oq = Quad(c.obstacleLeft, 600, 400, 720);
        ASSERT_EQ(dpPageComputeGalleyRunaround(g, image, &oq, 0), 0);
        float lx, rx, li, ri;
        ASSERT_EQ(dpTLGetRunaroundLimits(line, &lx, &rx, &li, &ri), 1);
        EXPECT_NEAR(lx, 100, 1e-3);
        EXPECT_NEAR(rx, c.right, 1e-3);
        EXPECT_EQ(li, 0);
        EXPECT_NEAR(ri, 340 - c.right, 1e-3);
        EXPECT_EQ(dpTLGetRunaroundWidth(line, 0, line->baseline), c.width);
        EXPECT_EQ(line->runaround, c.width);
        if (c.width) {
            EXPECT_NEAR(line->leftLimit, 100, 1e-3);
            EXPECT_NEAR(line->rightLimit, c.right, 1e-3);
        }
    }
    // The same line asked about a baseline below the galley has no limit.
    EXPECT_EQ(dpTLGetRunaroundWidth(line, 0, line->baseline - 300), 0);
    EXPECT_EQ(line->runaround, 0);
    dpSetDoRunaround(0);
    EXPECT_EQ(dpTLGetRunaroundLimits(line, nullptr, nullptr, nullptr, nullptr), 0);
    dpSetDoRunaround(1);
    dpGalleySetRunaround(g, 0);
    EXPECT_EQ(dpTLGetRunaroundWidth(line, 0, line->baseline), 0);
}

// Images that text runs across are printed over, not run around: their
// Runaround becomes 0 and they are no obstacle; an image beside the text
// stays one.
TEST_F(RunaroundTest, ImagesTextRunsOver) {
    Make({{{100, 700, "AAAAAAAAAAAAAAAAAAAA"}, {100, 686, "BBBB"}, {100, 672, "CCCC"}}},
         {Image(150, 695, 200, 712) + Image(160, 665, 200, 690)});
    DPTextGroupObj* g = Galleys(pages[0]).at(0);
    auto images = Images(pages[0]);
    ASSERT_EQ(images.size(), 2u);
    ASSERT_EQ(dpPageUpdateRunaround(pages[0]), 0);
    EXPECT_EQ(dpVisObjGetIntPropDef(g, "Runaround", -1), 1);
    EXPECT_EQ(dpVisObjGetIntPropDef(images[0], "Runaround", -1), 0);
    EXPECT_EQ(dpVisObjGetIntPropDef(images[1], "Runaround", -1), 1);
    KVNOwned<KVNBuff, kvnBufferFree> buf(kvnBufferCreateX());
    ASSERT_EQ(runaroundAddObject(buf.get(), g, &g->bbox), 1);
    EXPECT_EQ(static_cast<DPVisObj**>(kvnBufferGetData(buf.get()))[0], images[1]);
}

// An image one galley's text runs across stays printed over when a later
// galley only overlaps its box.
TEST_F(RunaroundTest, ImageRunOverStaysSoForLaterGalleys) {
    Make({{{100, 700, "AAAAAAAAAAAAAAAAAAAA"}, {100, 686, "BBBB"}, {300, 716, "CCCCCCCCCC"}}},
         {Image(150, 695, 200, 712)});
    auto galleys = Galleys(pages[0]);
    ASSERT_EQ(galleys.size(), 2u);
    auto images = Images(pages[0]);
    ASSERT_EQ(images.size(), 1u);
    // The galley of the line above is taken second (the page's galley list
    // put in that order) and made to reach over the image's box, without
    // any of its text crossing the image.
    DPTextGroupObj* above = galleys[0]->bbox.left > 250 ? galleys[0] : galleys[1];
    ASSERT_GT(above->bbox.left, 250);
    DPRect wide = above->bbox;
    rectNormalise(&wide);
    wide.left = 140;
    wide.bottom = 700;
    above->bbox = wide;
    DPTextGroupObj* across = above == galleys[0] ? galleys[1] : galleys[0];
    pages[0]->galleys = across;
    across->nextGalley = above;
    above->nextGalley = nullptr;
    ASSERT_EQ(dpPageUpdateRunaround(pages[0]), 0);
    EXPECT_EQ(dpVisObjGetIntPropDef(images[0], "Runaround", -1), 0);
}

// On an unedited page a hard break beside an image whose line ends with a
// letter only wrapped the text and goes; one after a full stop stays.
TEST_F(RunaroundTest, WrapOnlyBreaksDropped) {
    Make({{{100, 700, "abcd ab"}, {100, 686, "abcd a."}, {100, 672, "abcd"}}},
         {Image(190, 660, 256, 712)});
    DPTextGroupObj* g = Galleys(pages[0]).at(0);
    auto lines = Lines(g);
    ASSERT_EQ(lines.size(), 3u);
    // The column reaches under the image.
    DPQuad gq = Quad(100, 660, 256, 715);
    dpGalleySetQuad(g, &gq);
    AppendBreak(lines[0], 13);
    AppendBreak(lines[1], 13);
    EndPara(lines[2]);
    ASSERT_EQ(pages[0]->editCount, 0);
    int32_t before = lines[0]->count;
    ASSERT_EQ(dpPageUpdateRunaround(pages[0]), 0);
    ASSERT_EQ(dpPageApplyRunaround(pages[0], 10), 0);
    ASSERT_TRUE(dpGalleyHasRunaround(g));
    EXPECT_FALSE(dpTLEndsWithBreak(lines[0]));
    EXPECT_EQ(lines[0]->count, before - 1);
    EXPECT_EQ(dpTLGetUnichar(lines[0], dpTLGetLastVisibleChar(lines[0])), 'b');
    EXPECT_TRUE(dpTLEndsWithBreak(lines[1]));
}

// A page as text runs around an image over the upper right of a Courier
// galley: lines beside the image stop short of it. The profile has twice
// the galley's height over 12 samples; beside the image its right insets
// are those lines' right indent cut to whole points, well below it 0, and
// nothing insets the left. The gap the layout leaves becomes the image's
// Offset.
TEST_F(RunaroundTest, PageWithImageUpperRight) {
    std::vector<Word> words;
    const std::string shortText(30, 'x'), longText(44, 'y');
    for (int i = 0; i < 12; i++)
        words.push_back({72, float(700 - 14 * i), i < 6 ? shortText : longText});
    Make({words}, {Image(292, 626, 388.8f, 716)},
         simpleFont(600, 600).replace(simpleFont(600, 600).find("/TestSans"), 9, "/Courier"));
    auto galleys = Galleys(pages[0]);
    ASSERT_EQ(galleys.size(), 1u);
    DPTextGroupObj* g = galleys[0];
    auto lines = Lines(g);
    ASSERT_EQ(lines.size(), 12u);
    ASSERT_NEAR(lines[0]->box.right, 288, 0.01);
    ASSERT_NEAR(lines[11]->box.right, 388.8, 0.01);
    ASSERT_EQ(dpPageUpdateRunaround(pages[0]), 0);
    DPVisObj* image = Images(pages[0]).at(0);
    EXPECT_EQ(dpVisObjGetIntPropDef(image, "Runaround", -1), 1);
    ASSERT_EQ(dpPageApplyRunaround(pages[0], 10), 0);
    ASSERT_EQ(dpPageComputeIndentParaBreaks(pages[0]), 0);
    float height = g->quad.p1.y - g->quad.p0.y;
    auto s = Samples(g);
    EXPECT_EQ(s.size(), size_t(2 * height / 12));
    float rightIndent = std::trunc(g->quad.p3.x - lines[0]->box.right);
    EXPECT_EQ(rightIndent, 100);
    int beside = 0, below = 0;
    for (const RunaroundSample& r : s) {
        float y = g->quad.p0.y + float(r.position) * height;
        EXPECT_EQ(r.left, 0);
        // Within a short line's height and more than a sample from the long lines.
        if (y >= lines[5]->quad.p0.y && y <= lines[0]->quad.p1.y && y > lines[6]->quad.p1.y + 12) {
            EXPECT_EQ(r.right, rightIndent) << "at " << y;
            beside++;
        }
        if (y < 626 - 12 - 12) {
            EXPECT_EQ(r.right, 0) << "at " << y;
            below++;
        }
    }
    EXPECT_GT(beside, 5);
    EXPECT_GT(below, 5);
    EXPECT_NEAR(dpVisObjGetRealProp(image, "Offset", -1), 4, 0.01);
    float li, ri;
    EXPECT_EQ(dpTLGetRunaroundLimits(lines[2], nullptr, nullptr, &li, &ri), 1);
    EXPECT_EQ(ri, rightIndent);
    EXPECT_EQ(dpTLGetRunaroundLimits(lines[11], nullptr, nullptr, &li, &ri), 0);
}

// A galley widens on its reading side up to the nearest obstacle beside it
// (kept away by the offset); one marked as a column takes back its quad
// from when runaround was last applied.
TEST_F(RunaroundTest, ColumnsWidenToNearestObstacle) {
    Make({{{100, 700, "AAAAAAAAAA"}, {100, 686, "BBBBBBBBBB"}}}, {Image(200, 670, 260, 720)});
    DPTextGroupObj* g = Galleys(pages[0]).at(0);
    ASSERT_NEAR(g->bbox.right, 160, 0.5);
    ASSERT_EQ(dpGalleyApplyRunaround(g, 10), 0);
    ASSERT_EQ(dpGalleyComputeColumnsRunaround(g, 5), 1);
    EXPECT_NEAR(g->bbox.right, 195, 1e-3);
    EXPECT_NEAR(g->bbox.left, 100, 0.5);
    ASSERT_EQ(dpGalleySetIntAttr(g, "GalleyColumn", 1), 0);
    ASSERT_EQ(dpGalleyComputeColumnsRunaround(g, 5), 1);
    EXPECT_NEAR(g->bbox.right, 160, 0.5);
}

// An obstacle across the galley's reading-side edge stops it growing: it
// never widens past that one onto the farther obstacle.
TEST_F(RunaroundTest, ColumnsDoNotGrowPastAnObstacleAcrossTheEdge) {
    Make({{{100, 700, "AAAAAAAAAA"}, {100, 686, "BBBBBBBBBB"}}},
         {Image(150, 670, 175, 720) + Image(200, 670, 260, 720)});
    DPTextGroupObj* g = Galleys(pages[0]).at(0);
    ASSERT_NEAR(g->bbox.right, 160, 0.5);
    EXPECT_EQ(dpGalleyComputeColumnsRunaround(g, 5), 0);
    EXPECT_NEAR(g->bbox.right, 160, 0.5);
}

// An image inside a thousand nested clips: every clip is walked once per
// sample and the work stays bounded.
TEST_F(RunaroundTest, ObstacleInsideManyClips) {
    std::string clips;
    for (int i = 0; i < 1000; i++) clips += "q 0 0 612 792 re W n ";
    clips += Image(190, 660, 256, 712);
    for (int i = 0; i < 1000; i++) clips += "Q ";
    Make({{{100, 700, "abcd ab"}, {100, 686, "abcd a."}, {100, 672, "abcd"}}}, {clips});
    for (DPTextGroupObj* g : Galleys(pages[0])) {
        DPQuad gq = Quad(100, 660, 256, 715);
        dpGalleySetQuad(g, &gq);
    }
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(dpPageApplyRunaround(pages[0], 10), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    bool any = false;
    for (DPTextGroupObj* g : Galleys(pages[0])) any = any || dpGalleyHasRunaround(g);
    EXPECT_TRUE(any);
}

}  // namespace
