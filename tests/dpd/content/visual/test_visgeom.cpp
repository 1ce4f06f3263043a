// Geometry queries on the display list: clips and rectangle tests, boxes of
// runs, the first marking object, ruling lines, redundant rectangular clips
// removed after parsing, and a path written as content-stream text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench_dump.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisgeom.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "global/core/kvnmem.h"
#include "tests/dpd/content/vistest.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// The index in objects is the PDF object number, so the references in the strings must agree with
// it: 1 is the catalog, 2 the page tree, 3 the page and 4 its content stream. Moving one means
// changing each "n 0 R" that names it.
std::string onePage(const std::string& content) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", content);
    return b.classic();
}

// A page parsed from content, for what the clean-up after parsing leaves.
class ParsedGeomTest : public DocFileTest {
protected:
    DPPage* page = nullptr;
    void TearDown() override {
        // The page was obtained from the fixture's document, so it is freed before the base class
        // tears down.
        dpPageFree(page);
        DocFileTest::TearDown();
    }
    void Parse(const std::string& content) {
        dpPageFree(page);
        // Cleared between the free and the next Open, because a failing ASSERT leaves this method
        // early and TearDown would otherwise free the same page a second time.
        page = nullptr;
        ASSERT_NE(Open(onePage(content)), nullptr);
        page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(dpPageParse(page), 0);
    }
    // The kind column of every object in paint order, two spaces a level.
    std::string Listing() {
        std::string out, dump = pbDumpPage(page);
        for (size_t at = 0, nl; (nl = dump.find('\n', at)) != std::string::npos; at = nl + 1) {
            std::string line = dump.substr(at, nl - at);
            // Keeps what stands before the object id. The document's single page has number 0,
            // whose ids begin with "A-", so cutting at " A-" drops id and box and leaves the
            // indent and the kind, as in "  Path F;".
            out += line.substr(0, line.find(" A-")) + ";";
        }
        return out;
    }
};

using GeomTest = VisTest;

}  // namespace

// A rectangular clip goes when all it holds lies within its box (0.1
// allowed), and stays when something reaches further.
TEST_F(ParsedGeomTest, RedundantRectangularClipsGoAfterParsing) {
    // Boxes in the content are x, y, width and height, so "10 10 100 100 re" clips to 10 through
    // 110. A fill starting at 9.95 is 0.05 outside and the clip goes; one at 9.8 is 0.2 outside
    // and it stays. Where the clip goes, the End path from "W n" remains in the listing, moved up
    // a level. In the nested case the outer clip stays because the second fill reaches 350, past
    // its edge at 300.
    const struct {
        const char* name;
        const char* content;
        const char* listing;
    } cases[] = {
        {"all inside", "q 10 10 100 100 re W n 20 20 50 50 re f 30 30 m 90 90 l S Q",
         "Path End;Path F;Path S;"},
        {"0.05 outside", "q 10 10 100 100 re W n 9.95 20 50 50 re f Q", "Path End;Path F;"},
        {"0.2 outside", "q 10 10 100 100 re W n 9.8 20 50 50 re f Q",
         "Group Clip;  Path Clip;  Path End;  Path F;"},
        {"no rectangle", "q 10 10 m 110 10 l 60 110 l h W n 40 20 20 20 re f Q",
         "Group Clip;  Path Clip;  Path End;  Path F;"},
        {"nested inner goes, outer stays",
         "q 0 0 300 300 re W n q 10 10 100 100 re W n 20 20 50 50 re f Q 250 250 100 100 re f Q",
         "Group Clip;  Path Clip;  Path End;  Path End;  Path F;  Path F;"},
        {"nested both go", "q 0 0 300 300 re W n q 10 10 100 100 re W n 20 20 50 50 re f Q Q",
         "Path End;Path End;Path F;"},
        {"after a group",
         "q 0 0 50 50 re W n 100 100 10 10 re f Q q 200 200 50 50 re W n 210 210 5 5 re f Q",
         "Group Clip;  Path Clip;  Path End;  Path F;Path End;Path F;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parse(c.content);
        EXPECT_EQ(Listing(), c.listing);
    }
}

TEST_F(GeomTest, ClippedImageTouchesOnlyWhereItsClipIs) {
    DPVisObj* clip = Path(DP_PAINT_CLIP, {100, 0, 0, 100});
    // Without segments there is no outline to test against, so the clip is known by its box alone,
    // the square from 0 to 100.
    dpVisObjAsPath(clip)->segs = nullptr;
    DPVisObj* image = Image({300, 0, 0, 300});
    DPVisObj* group = Append(dpGroupCreate(page, DP_GROUP_CLIP, clip, nullptr));
    // The group was created around the clip path alone; inserting the image after that path makes
    // it a child of the group, and so clipped by it.
    dpVisListInsertAfter(page, clip, image);
    // Lies within the image's own box, which reaches 300, but past the clip's edge at 100. A test
    // that ignored the clip would report a hit.
    const DPRect outsideClip{250, 200, 200, 250};
    const DPRect insideClip{50, 50, 10, 90};
    EXPECT_EQ(dpVisObjIntersectsRect(image, &outsideClip), 0);
    EXPECT_EQ(dpVisObjIntersectsRect(image, &insideClip), 1);
    EXPECT_EQ(dpVisListIntersectsRect(group, &outsideClip), 0);
    EXPECT_EQ(dpVisObjGetClipPath(image), clip);
    EXPECT_EQ(dpVisObjGetClipPath(clip), nullptr);  // a clip path is not clipped by itself
    DPRect r;
    EXPECT_EQ(dpVisObjGetClipRect(page, image, &r), 1);
    EXPECT_EQ(pbDumpBox(r), "[0.00 0.00 100.00 100.00]");
    // The box cut by the clip lies within a rectangle the image's own box
    // does not fit in.
    const DPRect aroundClip{110, -10, -10, 110};
    // The image alone reaches 300 and would not fit in a rectangle ending at 110. Cut by the clip
    // it ends at 100, and it fits. The smaller rectangle after this one ends at 50, so even the
    // cut box is too large for it.
    EXPECT_EQ(dpVisObjBoxInRect(image, &aroundClip), 1);
    EXPECT_EQ(dpVisObjHitTestRect(image, &aroundClip), 1);
    const DPRect small{50, 0, 0, 50};
    EXPECT_EQ(dpVisObjBoxInRect(image, &small), 0);
}

// Two box queries with different rules are compared on one list. The paint box stops before its
// end object and skips locked objects; the plain box includes its end object and counts locked
// ones. A null end runs to the end of the list in both.
TEST_F(GeomTest, BoxesOfRunsAndLockedObjects) {
    DPVisObj* a = Append(Image({20, 0, 0, 20}));
    DPVisObj* locked = Append(Image({500, 400, 400, 500}));
    locked->locked = 1;
    DPVisObj* end = Append(Path(DP_PAINT_END, {0, 0, 0, 0}));
    DPVisObj* b = Append(Path(DP_PAINT_FILL, {60, 40, 40, 60}));
    DPRect r;
    dpVisListGetPaintBBox(&r, a, nullptr);
    EXPECT_EQ(pbDumpBox(r), "[0.00 0.00 60.00 60.00]");  // the locked image does not count
    dpVisListGetPaintBBox(&r, a, b);
    EXPECT_EQ(pbDumpBox(r), "[0.00 0.00 20.00 20.00]");  // end excluded
    dpVisListGetBBox(&r, a, locked);
    EXPECT_EQ(pbDumpBox(r), "[0.00 0.00 500.00 500.00]");  // end included
    // The End path has a box at the origin, yet the result starts at 40, so its box is left out
    // instead of stretching the union to 0.
    dpVisListGetBBox(&r, end, nullptr);
    EXPECT_EQ(pbDumpBox(r), "[40.00 40.00 60.00 60.00]");  // End paints nothing
    // The rectangle is the one left by the call above, 40 to 60, which b fills. The object given
    // last is itself part of the search, while the one in the middle marks where the search stops.
    EXPECT_EQ(dpVisListFirstMarking(&r, nullptr, b), b);
    const DPRect nearA{30, 0, 0, 30};
    EXPECT_EQ(dpVisListFirstMarking(&nearA, nullptr, b), a);
    EXPECT_EQ(dpVisListFirstMarking(&nearA, a, b), nullptr);  // the stop object is excluded
}

TEST_F(GeomTest, ChildBoxesGrowByHalfTheLineWidth) {
    DPVisObj* stroke = Path(DP_PAINT_STROKE, {10, 0, 10, 100});
    dpVisObjAsPath(stroke)->lineWidth = 4;
    DPVisObj* group = Append(dpGroupCreate(page, DP_GROUP_SELECT, stroke, nullptr));
    // An all-zero rectangle stands for an empty one: the first result keeps its bottom at 10 and
    // is not pulled down to 0. It must be reset before the second call, as the boxes are added to
    // what it already holds.
    DPRect r{};
    dpGroupAddChildBoxes(group, &r, 0);
    EXPECT_EQ(pbDumpBox(r), "[0.00 10.00 100.00 10.00]");
    r = DPRect{};
    dpGroupAddChildBoxes(group, &r, 1);
    // With the last argument set, half the width of 4 is added on each side: x 0 to 100 becomes -2
    // to 102, and the flat line at y 10 becomes 8 to 12.
    EXPECT_EQ(pbDumpBox(r), "[-2.00 8.00 102.00 12.00]");
}

TEST_F(GeomTest, RulingLineIsTheFirstStrokeOnlyStraightLine) {
    DPPoint pts[2] = {{0, 0}, {100, 100}};
    // buildPolyPath links the path into the page's list itself, so no Append follows and the
    // search from listRoot.next finds both paths.
    DPVisObj* filled = buildPolyPath(page, 0, pts, 2, DP_PAINT_FILL, 0, 0);
    DPPoint qts[2] = {{5, 50}, {300, 50}};
    DPVisObj* line = buildPolyPath(page, 0, qts, 2, DP_PAINT_STROKE, 0, 0);
    ASSERT_NE(filled, nullptr);
    ASSERT_NE(line, nullptr);
    DPPoint a{}, b{};
    EXPECT_EQ(dpVisListFindStrokedLine(page->listRoot.next, &a, &b), 1);  // the fill is passed over
    EXPECT_FLOAT_EQ(a.x, 5);
    EXPECT_FLOAT_EQ(b.x, 300);
    // With the stroked line gone, the straight two-point fill is still in the list, but being
    // filled it does not count and the search reports nothing.
    dpVisListRemove(page, line);
    EXPECT_EQ(dpVisListFindStrokedLine(page->listRoot.next, &a, &b), 0);
}

TEST_F(GeomTest, PathWriteOpsText) {
    // The offset is added before scaling: x 10 with offset 1 and scale 2 gives (10 + 1) * 2 = 22,
    // where the other order would give 21. The two flags choose between passing the value and
    // passing null, which means unchanged.
    const struct {
        const char* name;
        std::vector<DPPoint> points;
        int close;
        DPPoint offset, scale;
        bool withOffset, withScale;
        const char* text;
    } cases[] = {
        {"offset then scale", {{0, 0}, {10, 0}}, 1, {1, 1}, {2, 2}, true, true, "2 2 m 22 2 l h\n"},
        {"neither", {{0, 0}, {10, 0}}, 0, {}, {}, false, false, "0 0 m 10 0 l "},
        {"offset only", {{0.5f, 0}, {10, 0}}, 0, {1, 0}, {}, true, false, "1.5 0 m 11 0 l "},
        // Numbers as the content writer writes them: never an exponent.
        {"small numbers",
         {{0.00001f, 0}, {123456, 0}},
         0,
         {},
         {},
         false,
         false,
         "0.00001 0 m 123456 0 l "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DPPoint> pts = c.points;
        DPVisObj* path =
            buildPolyPath(page, 0, pts.data(), int32_t(pts.size()), DP_PAINT_STROKE, c.close, 0);
        ASSERT_NE(path, nullptr);
        KVNBuff* out = kvnBufferCreateX();
        EXPECT_EQ(dpPathWriteOps(out, path, c.withOffset ? &c.offset : nullptr,
                                 c.withScale ? &c.scale : nullptr),
                  0);
        // The text is taken with the buffer's length, so the comparison does not depend on a
        // terminating zero.
        EXPECT_EQ(std::string(static_cast<char*>(kvnBufferGetData(out)), kvnBufferGetLength(out)),
                  c.text);
        kvnBufferFree(out);
    }
    // A second close right after the first writes nothing; a curve in v form
    // is written in full.
    DPPathSeg* m =
        dpPathSegCreate(page->objectArena, DP_SEG_MOVE, std::vector<float>{0, 0}.data(), 2);
    m->next = dpPathSegCreate(page->objectArena, DP_SEG_LINE, std::vector<float>{10, 0}.data(), 2);
    m->next->next = dpPathSegCreate(page->objectArena, DP_SEG_CLOSE, nullptr, 0);
    m->next->next->next = dpPathSegCreate(page->objectArena, DP_SEG_CLOSE, nullptr, 0);
    // The v form leaves out the first control point, which is the current point. After the close
    // that is the start of the subpath, 0 0, and not the end of the line at 10 0, so the curve is
    // written as 0 0 5 5 9 9.
    m->next->next->next->next = dpPathSegCreate(page->objectArena, DP_SEG_CURVE_V,
                                                std::vector<float>{5, 5, 9, 9}.data(), 4);
    DPVisObj* path = Path(DP_PAINT_STROKE, {10, 0, 0, 10});
    dpVisObjAsPath(path)->segs = m;
    KVNBuff* out = kvnBufferCreateX();
    dpPathWriteOps(out, path, nullptr, nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(kvnBufferGetData(out)), kvnBufferGetLength(out)),
              "0 0 m 10 0 l h\n0 0 5 5 9 9 c ");
    kvnBufferFree(out);
}
