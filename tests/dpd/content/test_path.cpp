// The graphics state, path construction, painting and clipping, path queries
// and Bezier services, run on pages made by the tests.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench_dump.h"
#include "dpd/content/dpbezier.h"
#include "dpd/content/dpgstate.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpstring.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/procrun.h"

namespace {

// The content of the first object listed in the task's clip case.
const char kClipContent[] = "q 10 10 100 50 re W n 0 0 m 100 0 l S Q";

// Builds a one-page PDF whose page measures 600 by 800. With no CropBox entry, the crop box falls
// back to the MediaBox, which is where the 600 and 800 in the clamping and shading tests come
// from. Object 5 is an axial shading that is written every time but can be reached from the
// content only when the caller's resources name it as 5 0 R.
std::string clipDoc(const std::string& content, const std::string& resources = "") {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << " +
                   resources + " >> /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", content);
    b.objects[5] =
        "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] "
        "/Function << /FunctionType 2 /Domain [0 1] /N 1 >> >>";
    return b.classic();
}

// A by-value copy of one path segment, so that expected paths can be written as literals and
// compared float by float.
struct Seg {
    uint32_t op;
    std::vector<float> coords;
};

// Follows the next links from the given head and copies each segment with just as many floats as
// its operator carries. A null head gives an empty vector, which is how an empty path reads.
std::vector<Seg> segsOf(const DPPathSeg* s) {
    std::vector<Seg> out;
    for (; s; s = s->next)
        out.push_back(
            {dpPathSegOp(s), std::vector<float>(s->coords, s->coords + dpPathSegCount(s))});
    return out;
}

// Prints left, bottom, right, top, while DPRect literals in these tests are written top, left,
// bottom, right. Comparing the text hides differences below the two printed decimals.
std::string boxText(const DPRect& r) {
    return "[" + pbDumpCoord(r.left) + " " + pbDumpCoord(r.bottom) + " " + pbDumpCoord(r.right) +
           " " + pbDumpCoord(r.top) + "]";
}

// Holds the one page a test works on. Parse replaces both the document and the page, so object
// pointers taken from an earlier Parse must not be used after the next one.
class PathTest : public DocFileTest {
protected:
    DPPage* page = nullptr;

    void TearDown() override {
        // The page goes before the base class tears down what it holds. Tests that parse nothing
        // arrive here with page still null.
        dpPageFree(page);
        DocFileTest::TearDown();
    }

    // Opens a one-page document with the content and parses the page.
    int Parse(const std::string& content, const std::string& resources = "") {
        // The old page is released before Open replaces the document it came from. Clearing the
        // pointer matters as well: if Open fails, TearDown would otherwise free the same page a
        // second time.
        dpPageFree(page);
        page = nullptr;
        EXPECT_NE(Open(clipDoc(content, resources)), nullptr);
        // The function returns a value, so the fatal ASSERT macros cannot be used in it. The -1
        // makes the caller's own ASSERT_EQ with 0 stop the test instead.
        if (!doc) return -1;
        page = dpDocGetPage(doc, 0);
        EXPECT_NE(page, nullptr);
        return page ? dpPageParse(page) : -1;
    }

    // Runs more content on the parsed page, keeping its state and path.
    int Run(const std::string& content) {
        // Only the chain is filled in and the rest of the stream stays zero. Execution uses the
        // page's existing parse context, so a test can change page->gstate after Parse and have
        // the new content see it. The feed is freed whether or not execution succeeded.
        DPStream s{};
        s.chain = dpStringFeedCreate(dpStringCreate(nullptr, content.data(), content.size()), 1);
        int rc = dpStreamExecute(page->parseContext, &s, 0);
        dpFeedFree(s.chain);
        return rc;
    }

    // Follows sibling links only, so a clip group counts as one entry and its children are not
    // listed.
    std::vector<DPVisObj*> TopLevel() {
        std::vector<DPVisObj*> out;
        for (DPVisObj* o = dpPageGetVisListHead(page); o; o = o->next) out.push_back(o);
        return out;
    }

    // Walks into groups too, so it also finds paths drawn under a clip. The last match wins, and
    // that includes the End object made by n. Returns null when the page has no path object.
    DPVisObj* LastPath() {
        DPVisObj* found = nullptr;
        for (DPVisObj* o = dpPageGetVisListHead(page); o; o = dpVisObjWalkNext(o))
            if (dpVisObjAsPath(o)) found = o;
        return found;
    }

    // Clears the whole colour first, so nothing is left over from an earlier colour space, then
    // sets a single grey component.
    static void Colour(DPColour* c, float grey) {
        *c = DPColour{};
        c->space = DP_CS_DEVICE_GRAY;
        c->count = 1;
        c->comps[0] = grey;
    }
};

// ---------------------------------------------------------------------------
// Clip groups and the dump

TEST_F(PathTest, ClipGroupHoldsClipEndAndStroke) {
    // Traced through: re at 10 10 with size 100 by 50 spans 10 to 110 and 10 to 60, W with n turns
    // it into the clip plus an End object without segments, and the line is then stroked inside
    // the group.
    ASSERT_EQ(Parse(kClipContent), 0);
    std::vector<DPVisObj*> top = TopLevel();
    ASSERT_EQ(top.size(), 1u);
    ASSERT_TRUE(dpGroupIsClip(top[0]));
    std::vector<DPVisObj*> kids;
    for (DPVisObj* c = dpGroupGetFirstChild(top[0]); c; c = c->next) kids.push_back(c);
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(dpVisObjAsPath(kids[0])->paintOp, DP_PAINT_CLIP);
    EXPECT_EQ(boxText(kids[0]->bbox), "[10.00 10.00 110.00 60.00]");
    EXPECT_EQ(dpVisObjAsPath(kids[1])->paintOp, DP_PAINT_END);
    EXPECT_EQ(dpVisObjAsPath(kids[1])->segs, nullptr);
    EXPECT_EQ(dpVisObjAsPath(kids[2])->paintOp, DP_PAINT_STROKE);
    // The default line width of 1 adds 0.5 above and below the line but nothing at its two ends.
    EXPECT_EQ(boxText(kids[2]->bbox), "[0.00 -0.50 100.00 0.50]");
    // The Q must have undone both the saved state and the open group; -1 is the group stack's
    // empty value.
    EXPECT_EQ(page->gstateDepth, 0);
    EXPECT_EQ(page->groupTop, -1);
}

// Runs the separate pdfbench program on the same content, so the printed form is checked along
// with the object tree. The test is skipped when that program is not there.
TEST_F(PathTest, PdfbenchDumpPrintsTheClipGroup) {
    const std::string bench = std::string(ZV_BIN_DIR) + "/pdfbench";
    if (!std::filesystem::exists(bench)) GTEST_SKIP() << "benchmarks not built";
    writeTextFile(at("clip.pdf"), clipDoc(kClipContent));
    ProcResult r = procRun({bench, "dump", at("clip.pdf"), "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    // From here on this variable hides the fixture's at() path helper, so calls such as
    // at("clip.pdf") have to stay above it.
    size_t at = 0;
    // Collects only text that ends in a newline; a last piece without one would be dropped.
    for (size_t nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(r.out.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 4u) << r.out;
    // Cuts out what stands between " A-" and the opening bracket, leaving the object kind, its
    // indentation and its box. A line without a bracket makes substr throw, which fails the test.
    auto kindAndBox = [](const std::string& line) {
        std::string head = line.substr(0, line.find(" A-"));
        return head + " " + line.substr(line.find('['));
    };
    // Ten characters cover exactly "Group Clip"; the group's own box is left unchecked.
    EXPECT_EQ(kindAndBox(lines[0]).substr(0, 10), "Group Clip");
    EXPECT_EQ(kindAndBox(lines[1]), "  Path Clip [10.00 10.00 110.00 60.00]");
    EXPECT_EQ(kindAndBox(lines[2]), "  Path End [0.00 0.00 0.00 0.00]");
    EXPECT_EQ(kindAndBox(lines[3]), "  Path S [0.00 -0.50 100.00 0.50]");
}

// ---------------------------------------------------------------------------
// q and Q

TEST_F(PathTest, SaveStackHolds256States) {
    ASSERT_EQ(Parse(""), 0);
    // The width marks which state is which: 7 goes into every saved copy, and 3 is set only in the
    // live state once the stack is full.
    page->gstate.lineWidth = 7;
    for (int i = 0; i < 256; i++) ASSERT_EQ(dpGStatePush(page), 0) << i;
    page->gstate.lineWidth = 3;
    // The 257th save must fail without side effects: the depth stays at 256 and the live width
    // stays at 3. The 256 pops that follow then bring back 7.
    EXPECT_EQ(dpGStatePush(page), KVN_ERR_STACK_OVERFLOW);
    EXPECT_STREQ(kvnErrorText(), "GState stack");
    EXPECT_EQ(page->gstateDepth, 256);
    EXPECT_FLOAT_EQ(page->gstate.lineWidth, 3);
    for (int i = 0; i < 256; i++) ASSERT_EQ(dpGStatePop(page), 0);
    EXPECT_FLOAT_EQ(page->gstate.lineWidth, 7);
    // Q without q is ignored.
    EXPECT_EQ(dpGStatePop(page), 0);
    EXPECT_EQ(page->gstateDepth, 0);
    EXPECT_FLOAT_EQ(page->gstate.lineWidth, 7);
}

TEST_F(PathTest, RestoreBringsBackStateAndClips) {
    // The inner scale of 3 is undone by its Q, so the matrix keeps 2 and not 6. The second Q has
    // no matching q and changes nothing. The line width reads 2 because the state holds the
    // default width of 1 already scaled by the matrix.
    ASSERT_EQ(Parse("2 0 0 2 0 0 cm q 3 0 0 3 0 0 cm Q Q"), 0);
    EXPECT_FLOAT_EQ(page->gstate.ctm.a, 2);
    EXPECT_FLOAT_EQ(page->gstate.lineWidth, 2);
    // A clip after q ends at its Q; drawing after the Q is outside the group.
    // (The fill reaches past the clip, which therefore stays.)
    ASSERT_EQ(Parse("q 0 0 10 10 re W n 0 0 15 5 re f Q 20 20 5 5 re f"), 0);
    // Two entries are expected: the clip group holding the first fill, and the second fill beside
    // it. Had the group stayed open past Q, there would be only one.
    std::vector<DPVisObj*> top = TopLevel();
    ASSERT_EQ(top.size(), 2u);
    EXPECT_TRUE(dpGroupIsClip(top[0]));
    EXPECT_EQ(dpVisObjAsPath(top[1])->paintOp, DP_PAINT_FILL);
    EXPECT_EQ(page->gstate.clipOwner, nullptr);
}

TEST_F(PathTest, TextClipAdvancesCounter) {
    ASSERT_EQ(Parse(""), 0);
    // The text object is made by hand and set as the clip owner directly, so the test needs no
    // font or text operators. Render mode 7 is the PDF mode that adds text to the clip without
    // painting it.
    DPVisObj* text = dpVisObjCreate(page->objectArena, DP_VIS_TEXT, nullptr);
    dpVisObjAsText(text)->renderMode = 7;
    page->gstate.clipOwner = text;
    // Saving while a text clip is the owner counts that clip and leaves the new live state without
    // an owner. The saved copy keeps it, so the pop brings the same object back.
    ASSERT_EQ(dpGStatePush(page), 0);
    EXPECT_EQ(page->textClipCount, 1);
    EXPECT_EQ(page->gstate.clipOwner, nullptr);
    ASSERT_EQ(dpGStatePop(page), 0);
    EXPECT_EQ(page->gstate.clipOwner, text);
    // Takes the owner away from the live state directly, without a pop.
    dpGStateDropClip(page, page->objectArena);
    EXPECT_EQ(page->gstate.clipOwner, nullptr);
}

TEST_F(PathTest, InitAndDrawingStyle) {
    DPVGState* gs = dpvGStateCreate();
    ASSERT_NE(gs, nullptr);
    // An all-zero matrix is taken as no matrix, so the state starts with identity. The second call
    // with a scale of 2 shows that a usable matrix is kept as given.
    DPMatrix zero{};
    dpGStateInit(gs, &zero);
    EXPECT_TRUE(dpMatrixIsIdentity(&gs->ctm));
    DPMatrix two{2, 0, 0, 2, 0, 0};
    dpGStateInit(gs, &two);
    EXPECT_FLOAT_EQ(gs->ctm.a, 2);
    EXPECT_EQ(gs->extGTop, -1);
    EXPECT_FLOAT_EQ(gs->miterLimit, 10);
    // The drawing style is set on top of an initialised state and leaves a shape filled in black,
    // grey 0, with no stroke colour.
    dpDrawStyleInit(gs);
    EXPECT_EQ(gs->strokeColour.space, DP_CS_NONE);
    EXPECT_EQ(gs->fillColour.space, DP_CS_DEVICE_GRAY);
    EXPECT_FLOAT_EQ(gs->fillColour.comps[0], 0);
    dpvGStateFree(gs);
}

// ---------------------------------------------------------------------------
// Path construction

TEST_F(PathTest, ConstructionOperators) {
    struct Case {
        const char* name;
        const char* content;
        std::vector<Seg> want;
        // The expected page->pathOpen: 1 once a line or curve has been added since the last move
        // or close, and 0 after a lone m, an h or a re.
        int open;
    };
    // Coordinates are stored after the matrix is applied. Under "2 0 0 2 1 1 cm" the point 1 1
    // becomes 2*1+1 = 3, so the curve ends at 7 7. Clamping looks at the transformed value: 30 and
    // 11 scaled by 100000 give 3,000,000 and 1,100,000, both past the limit, so they become 600
    // and 800. The 5 in "2000000 5 m" is within range and stays, as each coordinate is clamped
    // alone.
    const Case cases[] = {
        {"consecutive m keep one move-to",
         "10 10 m 20 20 m 30 30 l",
         {{DP_SEG_MOVE, {20, 20}}, {DP_SEG_LINE, {30, 30}}},
         1},
        {"h after m adds nothing", "10 10 m h h", {{DP_SEG_MOVE, {10, 10}}}, 0},
        {"h after l closes once",
         "10 10 m 20 10 l h h",
         {{DP_SEG_MOVE, {10, 10}}, {DP_SEG_LINE, {20, 10}}, {DP_SEG_CLOSE, {}}},
         0},
        {"re is move, three lines, close",
         "10 20 30 40 re h",
         {{DP_SEG_MOVE, {10, 20}},
          {DP_SEG_LINE, {40, 20}},
          {DP_SEG_LINE, {40, 60}},
          {DP_SEG_LINE, {10, 60}},
          {DP_SEG_CLOSE, {}}},
         0},
        {"v keeps four floats",
         "0 0 m 5 5 10 0 v",
         {{DP_SEG_MOVE, {0, 0}}, {DP_SEG_CURVE_V, {5, 5, 10, 0}}},
         1},
        {"y keeps four floats",
         "0 0 m 5 5 10 0 y",
         {{DP_SEG_MOVE, {0, 0}}, {DP_SEG_CURVE_Y, {5, 5, 10, 0}}},
         1},
        {"c under cm",
         "2 0 0 2 1 1 cm 0 0 m 1 1 2 2 3 3 c",
         {{DP_SEG_MOVE, {1, 1}}, {DP_SEG_CURVE, {3, 3, 5, 5, 7, 7}}},
         1},
        {"x beyond 1,000,000 clamps to the CropBox",
         "2000000 5 m -2000000 -3000000 l",
         {{DP_SEG_MOVE, {600, 5}}, {DP_SEG_LINE, {0, 0}}},
         1},
        {"huge scale clamps too",
         "100000 0 0 100000 0 0 cm 30 11 m",
         {{DP_SEG_MOVE, {600, 800}}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Parse(c.content), 0);
        // No case ends with a painting operator, so the path is still waiting on the page and can
        // be read from pathHead.
        std::vector<Seg> got = segsOf(page->pathHead);
        // The sizes must match before the loop runs, since it indexes both lists with the same
        // counter.
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].op, c.want[i].op) << i;
            ASSERT_EQ(got[i].coords.size(), c.want[i].coords.size()) << i;
            for (size_t k = 0; k < got[i].coords.size(); k++)
                EXPECT_NEAR(got[i].coords[k], c.want[i].coords[k], 1e-3) << i << "/" << k;
        }
        EXPECT_EQ(page->pathOpen, c.open);
    }
}

TEST_F(PathTest, SmoothingSevenPoints) {
    ASSERT_EQ(Parse(""), 0);
    // Seven points make two curves that share P3. Its value 9 9 is deliberately off: smoothing
    // overwrites it in the caller's array with the midpoint of (2,4) and (6,8), which is (4,6).
    DPPoint pts[7] = {{0, 0}, {1, 1}, {2, 4}, {9, 9}, {6, 8}, {7, 3}, {8, 0}};
    ASSERT_EQ(smoothCurveCoords(page, pts, 7, 1), 0);
    EXPECT_FLOAT_EQ(pts[3].x, 4);  // middle of P2 and P4
    EXPECT_FLOAT_EQ(pts[3].y, 6);
    std::vector<Seg> got = segsOf(page->pathHead);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].op, DP_SEG_MOVE);
    EXPECT_EQ(got[1].coords, (std::vector<float>{1, 1, 2, 4, 4, 6}));
    EXPECT_EQ(got[2].coords, (std::vector<float>{6, 8, 7, 3, 8, 0}));
    // The last argument was 1, which adds the closing segment after the two curves.
    EXPECT_EQ(got[3].op, DP_SEG_CLOSE);
    DPPoint three[3] = {{0, 0}, {1, 0}, {1, 1}};
    ASSERT_EQ(smoothCurveCoords(page, three, 3, 0), 0);
    // A count of 3, after a path of 4 segments, shows that the call starts a new path and does not
    // append to the waiting one.
    EXPECT_EQ(segsOf(page->pathHead).size(), 3u);
    // A count of zero is refused by both functions: one returns an error code, the other a null
    // object with the error text set.
    EXPECT_EQ(smoothCurveCoords(page, three, 0, 0), KVN_ERR_MISSING_ARGS);
    EXPECT_EQ(buildPolyPath(page, 0, three, 0, DP_PAINT_STROKE, 0, 0), nullptr);
    EXPECT_STREQ(kvnErrorText(), "coordinate array missing for buildPolyPath");
    DPVisObj* poly = buildPolyPath(page, 0, three, 3, DP_PAINT_FILL, 1, 0);
    ASSERT_NE(poly, nullptr);
    // The box is that of the bare points, as a fill has no line width to add.
    EXPECT_EQ(boxText(poly->bbox), "[0.00 0.00 1.00 1.00]");
    // Painting moves the segments into the new object, so nothing is left waiting on the page.
    EXPECT_EQ(page->pathHead, nullptr);
}

// ---------------------------------------------------------------------------
// Painting

TEST_F(PathTest, PaintOperatorsMakeTheirOps) {
    struct Case {
        const char* op;
        uint16_t paint;
        bool closed;
    };
    const Case cases[] = {{"S", DP_PAINT_STROKE, false},         {"s", DP_PAINT_STROKE, true},
                          {"f", DP_PAINT_FILL, false},           {"F", DP_PAINT_FILL, false},
                          {"f*", DP_PAINT_EOFILL, false},        {"B", DP_PAINT_FILL_STROKE, false},
                          {"B*", DP_PAINT_EOFILL_STROKE, false}, {"b", DP_PAINT_FILL_STROKE, true},
                          {"b*", DP_PAINT_EOFILL_STROKE, true},  {"n", DP_PAINT_END, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        // The content gives a move and two lines, which is 3 segments. The operators s, b and b*
        // close the path first and so give 4. A plain n without W still keeps its 3 segments on
        // the End object.
        ASSERT_EQ(Parse(std::string("0 0 m 10 0 l 10 10 l ") + c.op), 0);
        DPVisObj* p = LastPath();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(dpVisObjAsPath(p)->paintOp, c.paint);
        EXPECT_EQ(dpPathCountSegments(p), c.closed ? 4 : 3);
        EXPECT_EQ(page->pathHead, nullptr);
    }
}

// The matrix 0 1 1 0 swaps x and y, which is a mirror and not a rotation. Only the butt-capped
// line under it turns into a filled outline; a round cap or a plain rotation leaves an ordinary
// stroke.
TEST_F(PathTest, ButtLineUnderMirrorBecomesArea) {
    struct Case {
        const char* name;
        const char* cm;
        uint8_t cap;
        uint16_t want;
    };
    const Case cases[] = {{"mirror, butt", "0 1 1 0 0 0 cm", 0, DP_PAINT_EOFILL},
                          {"mirror, round", "0 1 1 0 0 0 cm", 1, DP_PAINT_STROKE},
                          {"30 degrees", "0.866 0.5 -0.5 0.866 0 0 cm", 0, DP_PAINT_STROKE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Parse(c.cm), 0);
        // The cap and colours are set between Parse and Run, so that the line drawn by Run picks
        // them up from the live state.
        page->gstate.lineCap = c.cap;
        Colour(&page->gstate.strokeColour, 0.25f);
        Colour(&page->gstate.fillColour, 0.75f);
        ASSERT_EQ(Run("0 0 m 100 0 l S"), 0);
        DPPathObj* p = dpVisObjAsPath(LastPath());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->paintOp, c.want);
        if (c.want != DP_PAINT_EOFILL) continue;
        // The outline is filled with the stroke colour, 0.25, because it stands for the stroke.
        // The page's own fill colour must remain 0.75 for whatever is drawn next.
        EXPECT_FLOAT_EQ(p->fill.comps[0], 0.25f);
        EXPECT_FLOAT_EQ(page->gstate.fillColour.comps[0], 0.75f);
        // (0, -0.5) (0, 0.5) (100, 0.5) (100, -0.5) (0, -0.5) mirrored.
        std::vector<Seg> got = segsOf(p->segs);
        ASSERT_EQ(got.size(), 5u);
        const float want[5][2] = {{-0.5f, 0}, {0.5f, 0}, {0.5f, 100}, {-0.5f, 100}, {-0.5f, 0}};
        for (int i = 0; i < 5; i++) {
            EXPECT_NEAR(got[size_t(i)].coords[0], want[i][0], 1e-4);
            EXPECT_NEAR(got[size_t(i)].coords[1], want[i][1], 1e-4);
        }
    }
}

TEST_F(PathTest, LineWidthIsNotScaledTwice) {
    struct Case {
        const char* cm;
        float width;
    };
    // The default width is 1. Scaling by 2 gives 2, and so does the second matrix, which scales by
    // 2 while turning 45 degrees, since 1.41421356 squared and doubled is 4, the square of 2.
    // Scaling twice would give 4. A scale of 3000 stops at the upper limit of 1000.
    const Case cases[] = {{"2 0 0 2 0 0 cm", 2},
                          {"1.41421356 1.41421356 -1.41421356 1.41421356 0 0 cm", 2},
                          {"3000 0 0 3000 0 0 cm", 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cm);
        ASSERT_EQ(Parse(std::string(c.cm) + " 0 0 m 10 0 l S"), 0);
        DPVisObj* p = LastPath();
        EXPECT_NEAR(dpPathGetLineWidth(p), c.width, 1e-3);
        EXPECT_NEAR(dpVisObjAsPath(p)->nominalLineWidth, c.width, 1e-3);
    }
}

TEST_F(PathTest, EmptyAndSingleLineClips) {
    // An empty clip opens its group but gets no clip path; n tries again.
    ASSERT_EQ(Parse("0 0 0 0 re W n"), 0);
    // The clip request and its path both stay pending after n.
    EXPECT_EQ(page->gstate.pendingClip, 1);
    EXPECT_NE(page->pathHead, nullptr);
    EXPECT_EQ(LastPath(), nullptr);  // no clip path was made
    // A single straight line stays the clip: nothing under it shows.
    ASSERT_EQ(Parse("0 0 m 100 100 l h W n 0 0 50 50 re f /Sh1 sh", "/Shading << /Sh1 5 0 R >>"),
              0);
    std::vector<DPVisObj*> top = TopLevel();
    ASSERT_EQ(top.size(), 1u);
    DPVisObj* clip = dpGroupGetFirstChild(top[0]);
    EXPECT_EQ(dpVisObjAsPath(clip)->paintOp, DP_PAINT_CLIP);
    // Move, line and close: the h does not stop the path from counting as a single line.
    EXPECT_EQ(dpPathCountSegments(clip), 3);
    EXPECT_EQ(page->gstate.singleLineClip, 1);
    EXPECT_EQ(dpVisObjAsPath(LastPath())->paintOp, DP_PAINT_FILL);  // no ShadeF
}

TEST_F(PathTest, ShadingFill) {
    ASSERT_EQ(Parse("/Sh1 sh", "/Shading << /Sh1 5 0 R >>"), 0);
    DPPathObj* p = dpVisObjAsPath(LastPath());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->paintOp, DP_PAINT_SHADE_FILL);
    // Without a clip the shading covers the whole 600 by 800 page, grown by 5 on each side. Under
    // the clip below, 10 to 110 by 10 to 60 grows in the same way to 5 to 115 by 5 to 65.
    EXPECT_EQ(boxText(p->bbox), "[-5.00 -5.00 605.00 805.00]");
    EXPECT_EQ(p->fill.space, DP_CS_SHADE);
    EXPECT_NE(p->fill.patternDict, nullptr);
    EXPECT_TRUE(dpPathIsRectangle(p));
    ASSERT_EQ(Parse("10 10 100 50 re W n /Sh1 sh", "/Shading << /Sh1 5 0 R >>"), 0);
    EXPECT_EQ(boxText(LastPath()->bbox), "[5.00 5.00 115.00 65.00]");
    ASSERT_EQ(Parse(""), 0);
    // Both failures return the same code, so the error text is what tells an unknown shading name
    // from an operand that is not a name.
    EXPECT_EQ(Run("/Nope sh"), KVN_ERR_NO_SUCH_OBJECT);
    EXPECT_STREQ(kvnErrorText(), "shading dictionary in shading resources");
    EXPECT_EQ(Run("5 sh"), KVN_ERR_NO_SUCH_OBJECT);
    EXPECT_STREQ(kvnErrorText(), "shade fill operator with no name");
}

TEST_F(PathTest, OutlineModeReadsEveryPaintAsStroke) {
    // The second fill runs to x = 82, past the clip's edge at 50, so the clip is kept and adds a
    // path of its own to the list.
    ASSERT_EQ(Parse("0 0 10 10 re f 0 0 50 50 re W n 2 2 80 3 re f"), 0);
    std::vector<DPVisObj*> paths;
    for (DPVisObj* o = dpPageGetVisListHead(page); o; o = dpVisObjWalkNext(o))
        if (dpVisObjAsPath(o) && dpVisObjAsPath(o)->paintOp != DP_PAINT_END) paths.push_back(o);
    ASSERT_GE(paths.size(), 2u);
    // The mode is set without naming a page, so it must be switched off again before the test
    // ends. The checks in the loop are non-fatal, which lets the reset run even when one fails.
    dpSetWireframeMode(1);
    for (DPVisObj* p : paths) {
        EXPECT_EQ(dpPathGetPaintOp(p), DP_PAINT_STROKE);
        EXPECT_TRUE(dpPathIsStroked(p));
        EXPECT_FALSE(dpPathIsFilled(p));
        DPColour fill, stroke;
        dpPathGetColours(p, &fill, &stroke, 0);
        // The last argument picks the fill colour reported in this mode: 0 gives a third component
        // of 0.95, and 1 gives 0.
        EXPECT_FLOAT_EQ(fill.comps[2], 0.95f);
        dpPathGetColours(p, &fill, &stroke, 1);
        EXPECT_FLOAT_EQ(fill.comps[2], 0);
    }
    dpSetWireframeMode(0);
    // The stored operator was left alone; the mode changes only what the query functions report.
    EXPECT_EQ(dpPathGetPaintOp(paths[0]), DP_PAINT_FILL);
    dpPathToClip(paths[0]);
    EXPECT_EQ(dpVisObjAsPath(paths[0])->paintOp, DP_PAINT_FILL_CLIP);
}

// ---------------------------------------------------------------------------
// Queries

TEST_F(PathTest, ShapeTests) {
    struct Case {
        const char* content;
        bool rect, horizontal, vertical, lineLike, strange;
    };
    // A rectangle may run either way round and needs no h, but a curved side, a second m or zero
    // height rules it out. Horizontal and vertical accept one line between two points, so a third
    // point on the same line leaves only lineLike. The strange clip is the same triangle drawn
    // twice in the same point order; with the order reversed it no longer counts.
    const Case cases[] = {
        {"10 10 100 50 re n", true, false, false, false, false},
        {"0 0 m 0 10 l 10 10 l 10 0 l n", true, false, false, false, false},    // clockwise
        {"0 0 m 10 0 l 10 10 l 0 10 l h n", true, false, false, false, false},  // counter-clockwise
        {"0 0 m 10 0 l 10 0 l 0 0 l h n", false, false, false, true, false},    // zero height
        {"0 0 m 10 0 l 10 10 l 0 10 1 1 0 0 c n", false, false, false, false, false},
        {"0 0 m 10 0 l 5 5 m 10 10 l n", false, false, false, false, false},
        {"0 0 m 10 0 l n", false, true, false, true, false},
        {"0 0 m 0 10 l n", false, false, true, true, false},
        {"0 0 m 10 0 l 20 0 l n", false, false, false, true, false},
        {"0 0 m 10 0 l 5 5 l h 0 0 m 10 0 l 5 5 l h n", false, false, false, false, true},
        {"0 0 m 10 0 l 5 5 l h 0 0 m 5 5 l 10 0 l h n", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        ASSERT_EQ(Parse(c.content), 0);
        DPVisObj* p = LastPath();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(dpPathIsRectangle(p) != 0, c.rect);
        EXPECT_EQ(dpPathIsHorizontalLine(p) != 0, c.horizontal);
        EXPECT_EQ(dpPathIsVerticalLine(p) != 0, c.vertical);
        EXPECT_EQ(dpPathIsLineLike(p) != 0, c.lineLike);
        EXPECT_EQ(clipIsStrangeEmptyClip(p) != 0, c.strange);
    }
}

TEST_F(PathTest, StrokeBoxHasNoAllowanceBeyondEnds) {
    ASSERT_EQ(Parse("4 0 0 4 0 0 cm 0 0 m 2.5 0 l S"), 0);
    // The scale of 4 turns 2.5 into 10 and the width of 1 into 4, so the box reaches 2 above and
    // below while the ends stay at 0 and 10.
    EXPECT_EQ(boxText(LastPath()->bbox), "[0.00 -2.00 10.00 2.00]");
    ASSERT_EQ(Parse("0 0 m 10 10 l S"), 0);
    DPVisObj* p = LastPath();
    EXPECT_NEAR(dpVisObjGetAngle(p), 45, 1e-3);
    // The quad lies along the line: its length, half the width beside it.
    float along = 0, across = 0;
    quadSize(&p->quad, &along, &across);
    // The line runs 10 across and 10 up, so its length is 14.142. The other side is the full width
    // of 1, which is 0.5 on each side of the line.
    EXPECT_NEAR(along, 14.142f, 0.01);
    EXPECT_NEAR(across, 1, 0.01);
}

// The comma operator raises the counter and then returns 1, which tells the enumeration to go on;
// a 0 stops it.
int countMove(const DPPoint*, void* user) { return ++*static_cast<int*>(user), 1; }
int countLine(const DPPoint*, void* user) { return ++*static_cast<int*>(user), 1; }
int stopAtOnce(const DPPoint*, void*) { return 0; }
// Flips the sign of the count, so a negative total shows that the end handler ran after the
// segments were counted.
int markEnd(void* user) { return static_cast<int*>(user)[0] = -static_cast<int*>(user)[0], 1; }

TEST_F(PathTest, EnumCapsLongPaths) {
    ASSERT_EQ(Parse(""), 0);
    const float zero[2] = {0, 0};
    ASSERT_EQ(dpPageAddSegment(page, DP_SEG_MOVE, zero, 2), 0);
    for (int i = 0; i < 100000; i++) {
        // Lays the points out in rows of 500, so i = 501 gives (1, 1). Coordinates stay below 500
        // and 200, far from the clamping limit, and neighbouring points differ.
        const float xy[2] = {float(i % 500), float(i / 500)};
        ASSERT_EQ(dpPageAddSegment(page, DP_SEG_LINE, xy, 2), 0);
    }
    DPVisObj* p = nullptr;
    ASSERT_EQ(dpPagePaintPath(page, 0, DP_PAINT_STROKE, &p), 0);
    // The painted path keeps one move and 100,000 lines, so the cap seen below belongs to the
    // enumeration and not to the path.
    ASSERT_EQ(dpPathCountSegments(p), 100001);
    int seen = 0;
    DPPathEnumOps ops{};
    ops.moveTo = countMove;
    ops.lineTo = countLine;
    ops.end = markEnd;
    dpPathEnum(p, &ops, &seen);
    EXPECT_EQ(seen, -100000);  // the cap, then the end handler
    seen = 0;
    ops.moveTo = stopAtOnce;
    dpPathEnum(p, &ops, &seen);
    EXPECT_EQ(seen, 0);  // stopped on the first segment: no end handler
}

TEST_F(PathTest, ConnectedUnderlineDashes) {
    ASSERT_EQ(Parse("0 0 10 1 re f 13 0 10 1 re f 26 0 10 1 re f 0 -8 10 3 re f "
                    "39 0 10 1 re f 36 0 3 1 re f"),
              0);
    std::vector<DPVisObj*> top = TopLevel();
    ASSERT_EQ(top.size(), 6u);
    int32_t n = 0;
    // The search starts from the dash spanning 26 to 36. The small piece top[5] spans 36 to 39 and
    // touches it, and top[4] begins at 39, so top[4] is reached only through an object that comes
    // later in the list.
    DPVisObj** found = dpPathCollectConnected(page, top[2], &n);
    ASSERT_NE(found, nullptr);
    // The result is copied first because the array belongs to the caller and is released with
    // free.
    std::vector<DPVisObj*> got(found, found + n);
    free(found);
    // Dashes touch through the bridging piece; the dash 3 apart with no
    // shared point and the tall box are left out.
    EXPECT_EQ(std::count(got.begin(), got.end(), top[3]), 0);
    EXPECT_EQ(std::count(got.begin(), got.end(), top[4]), 1);
    EXPECT_EQ(std::count(got.begin(), got.end(), top[5]), 1);
}

// ---------------------------------------------------------------------------
// Bezier curves and intersection

TEST_F(PathTest, Flattening) {
    DPPoint start{0, 0};
    // The six floats are the two control points and the end; the start is passed apart. With every
    // point on one line a single piece is enough.
    const float straight[6] = {10, 0, 20, 0, 30, 0};
    DPBezCurve* c = dpBezCurveFlatten(&start, straight, DP_SEG_CURVE);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->next, nullptr);
    dpBezCurveFree(c);
    // A quarter circle of radius 100 around (0, 100), which has to be split to follow the bend.
    const float quarter[6] = {55.23f, 0, 100, 44.77f, 100, 100};
    c = dpBezCurveFlatten(&start, quarter, DP_SEG_CURVE);
    int pieces = 0;
    for (DPBezCurve* p = c; p; p = p->next) pieces++;
    EXPECT_GT(pieces, 2);
    EXPECT_FLOAT_EQ(c->p0.x, 0);
    dpBezCurveFree(c);
    // Non-finite and degenerate curves end without hanging.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float bad[6] = {nan, 0, inf, 1, 2, 3};
    c = dpBezCurveFlatten(&start, bad, DP_SEG_CURVE);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->next, nullptr);
    dpBezCurveFree(c);
    const float huge[6] = {-1e30f, 1e30f, 1e30f, 1e30f, 0, 0};
    c = dpBezCurveFlatten(&start, huge, DP_SEG_CURVE);
    pieces = 0;
    for (DPBezCurve* p = c; p; p = p->next) pieces++;
    EXPECT_GT(pieces, 1);
    // 1 << 16 is 65,536, the number of pieces that 16 rounds of halving can give.
    EXPECT_LE(pieces, 1 << 16);  // the depth bound
    dpBezCurveFree(c);

    ASSERT_EQ(Parse("0 0 m 10 0 l 10 10 l h h n"), 0);
    int32_t n = 0;
    KVNBuff* list = dpPathBuildBezList(dpVisObjAsPath(LastPath())->segs, &n, 0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(n, 4);
    auto* pts = static_cast<DPBezPoint*>(kvnBufferGetData(list));
    // The h adds a point back at the start of the subpath, which makes four points from three
    // corners, and the second h adds none. Only the first point is marked as starting a subpath.
    const DPBezPoint want[4] = {{0, 0, 1}, {10, 0, 0}, {10, 10, 0}, {0, 0, 0}};
    for (int i = 0; i < 4; i++) {
        EXPECT_FLOAT_EQ(pts[i].x, want[i].x);
        EXPECT_FLOAT_EQ(pts[i].y, want[i].y);
        EXPECT_EQ(pts[i].startsSubpath, want[i].startsSubpath);
    }
    // The points live inside the buffer, so it is freed only after they have been compared.
    kvnBufferFree(list);
}

TEST_F(PathTest, HorizontalCrossings) {
    struct Case {
        const char* content;
        DPPoint point;
        double angle;
        bool found;
        DPPoint first, last;
    };
    // Worked example for the turned square: its corners are (0, 0), (7.07, 7.07), (0, 14.14) and
    // (-7.07, 7.07), and the point (0, 7.07) is its centre. A line through it at 45 degrees meets
    // two opposite sides at their midpoints, which are the values listed. The first point is the
    // one further left along the turned line.
    const Case cases[] = {
        {"0 0 10 10 re f", {5, 5}, 0, true, {0, 5}, {10, 5}},
        {"0 0 10 10 re f", {5, 20}, 0, false, {}, {}},
        // The bottom edge lies on the line: it spans its whole length.
        {"2 0 m 8 0 l 5 5 l h f", {5, 0}, 0, true, {2, 0}, {8, 0}},
        // A square turned by 45 degrees, read in its own frame.
        {"0.7071 0.7071 -0.7071 0.7071 0 0 cm 0 0 10 10 re f",
         {0, 7.0711f},
         45,
         true,
         {-3.5355f, 3.5355f},
         {3.5355f, 10.6066f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        ASSERT_EQ(Parse(c.content), 0);
        DPPoint first{}, last{};
        int found = dpPathIntersectHorizontal(&first, &last, LastPath(), &c.point, c.angle, 0);
        EXPECT_EQ(found != 0, c.found);
        // Without a crossing the two output points carry no result to compare.
        if (!c.found) continue;
        EXPECT_NEAR(first.x, c.first.x, 1e-2);
        EXPECT_NEAR(first.y, c.first.y, 1e-2);
        EXPECT_NEAR(last.x, c.last.x, 1e-2);
        EXPECT_NEAR(last.y, c.last.y, 1e-2);
    }
}

TEST_F(PathTest, PathAgainstRectangle) {
    struct Case {
        const char* content;
        DPRect rect;  // top, left, bottom, right
        bool hit;
    };
    // The curve at its middle is at (68.75, 75), inside the rectangle of x 60 to 75 and y 70 to
    // 80. The last rectangle, x 45 to 55 and y 20 to 30, lies under the arch: within the curve's
    // bounding box but not touched by it, so a box test alone would give the wrong answer.
    const Case cases[] = {
        {"0 0 10 10 re f", {300, 200, 100, 300}, true},       // a filled rectangle always
        {"0 0 500 500 re W n 1 1 2 2 re f 600 600 5 5 re f",  // (the second fill keeps the clip)

         {20, 10, 10, 20},
         false},                                                    // clip enclosing the rectangle
        {"10 10 5 5 re W n 1 1 2 2 re f", {100, 0, 0, 100}, true},  // clip inside it
        {"0 0 m 100 100 l S", {60, 40, 40, 60}, true},
        {"0 0 m 100 0 l S", {60, 40, 40, 60}, false},
        {"0 0 m 50 100 100 100 100 0 c S", {80, 60, 70, 75}, true},
        {"0 0 m 50 100 100 100 100 0 c S", {30, 45, 20, 55}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        ASSERT_EQ(Parse(c.content), 0);
        DPVisObj* first = TopLevel().at(0);
        // For the clip cases the path under test is the clip itself, the group's first child, and
        // not the fill drawn inside it.
        DPVisObj* p = dpGroupIsClip(first) ? dpGroupGetFirstChild(first) : LastPath();
        ASSERT_NE(dpVisObjAsPath(p), nullptr);
        EXPECT_EQ(dpPathIntersectsRect(p, &c.rect) != 0, c.hit);
    }
    // A circle never hits.
    ASSERT_EQ(Parse("0 0 10 10 re f"), 0);
    DPPathObj* p = dpVisObjAsPath(LastPath());
    const float circle[3] = {5, 5, 5};
    // The rectangle's segments are swapped for a circle segment by hand. It is created in the
    // page's arena, so it lives as long as the page objects and needs no free here.
    p->segs = dpPathSegCreate(page->objectArena, DP_SEG_CIRCLE, circle, 3);
    DPRect r{10, 0, 0, 10};
    EXPECT_FALSE(dpPathIntersectsRect(p, &r));
}

// ---------------------------------------------------------------------------
// Bad input

TEST_F(PathTest, BadInputParsesWithoutHanging) {
    std::string deep;
    // Far more saves than the 256 the stack can hold, followed by a normal fill.
    for (int i = 0; i < 100000; i++) deep += "q ";
    deep += "0 0 10 10 re f";
    // 1e39 is beyond the largest float, about 3.4e38, while 1e38 fits but overflows once it is
    // multiplied or scaled. The zero matrix squeezes all points together, and /X names a shading
    // that the resources do not have.
    const std::string cases[] = {
        "0 0 m 1e39 5 l 5 -1e39 l S",
        "0 0 m 1e38 1e38 -1e38 -1e38 5 5 c S 3 3 m 3 3 3 3 3 3 c f",
        "0 0 m 1 1 1 1 1 1 c 1 1 1 1 v 1 1 1 1 y h W n /X sh",
        "1e38 0 0 1e38 0 0 cm 0 0 m 1 1 l 1 0 l h f",
        "0 0 0 0 0 0 cm 0 0 m 10 10 l S",
        "1e39 0 0 1e39 0 0 cm 0 0 m 5 5 l 1 1 2 2 3 3 c S 0 0 5 5 re W n 0 0 m 9 9 l S",
        deep,
    };
    for (const std::string& content : cases) {
        SCOPED_TRACE(content.substr(0, 60));
        // The return code is ignored on purpose, as an error is an acceptable outcome here. What
        // counts is that the page exists and is marked as parsed.
        Parse(content);
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->parsed);
        for (DPVisObj* o = dpPageGetVisListHead(page); o; o = dpVisObjWalkNext(o)) {
            DPRect r;
            // The box itself is not checked; the call only has to return for each path that such
            // input leaves behind.
            if (dpVisObjAsPath(o)) dpPathGetBBox(&r, o);
        }
    }
}

}  // namespace
