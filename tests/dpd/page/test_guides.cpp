// Page guides, margins and the grid: guide paths drawn from the page's
// VanduGuides arrays, the margin box and frame, grid lines, guides added on a
// turned page, and what is written back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench_dump.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dpguides.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// Builds one-page documents with chosen margins, guides and rotation, and checks the paths, boxes
// and dictionary entries that the page code makes of them. The first string goes into the page
// dictionary and the second into its resources; Load then opens the bytes and, unless told
// otherwise, parses the page. Guide paths are made during parsing, so the global show switch must
// be on before Load. Guides gathers these paths from the page's object list, while grid lines are
// reached through a list of their own.
std::string guidePage(const std::string& pageExtra, const std::string& resources = "") {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << " +
                   resources + " >> " + pageExtra + " /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", "0 0 1 rg 50 50 100 100 re f");
    return b.classic();
}

class GuidesTest : public DocFileTest {
protected:
    DPPage* page = nullptr;
    void TearDown() override {
        // The page goes before the base class tears down, as it came from a document opened there.
        // The switches are global, and left on they would change later tests, such as the one that
        // expects no guide paths.
        dpPageFree(page);
        dpSetShowGuides(0);
        dpSetRebuildGuides(0);
        DocFileTest::TearDown();
    }
    void Load(const std::string& bytes, bool parse = true) {
        dpPageFree(page);
        // Cleared at once, so that if opening fails, TearDown does not free the old page a second
        // time.
        page = nullptr;
        ASSERT_NE(Open(bytes), nullptr);
        page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
        if (parse) {
            ASSERT_EQ(dpPageParse(page), 0);
        }
    }
    std::vector<DPVisObj*> Guides() {
        std::vector<DPVisObj*> out;
        // listRoot is just the head of the list, so the walk starts at its next. The filled square
        // of the content has no guide flags and is left out.
        for (DPVisObj* o = page->listRoot.next; o; o = o->next)
            if (dpPathGetGuideFlags(o)) out.push_back(o);
        return out;
    }
};

}  // namespace

TEST_F(GuidesTest, GuidesAndFrameDrawnAcrossTheCropBox) {
    dpSetShowGuides(1);
    Load(guidePage("/Margins [10 20 30 40]", "/VanduGuides << /X [100 0 200] /Y [300] >>"));
    std::vector<DPVisObj*> g = Guides();
    ASSERT_EQ(g.size(), 4u);  // the 0 entry draws nothing
    // Guides at x 100 and 200 come first, then the one at y 300, then the margin frame. The
    // margins count as left, bottom, right, top: 612 - 30 = 582 and 792 - 40 = 752 give the
    // frame's far corner.
    const char* boxes[] = {"[99.50 0.00 100.50 792.00]", "[199.50 0.00 200.50 792.00]",
                           "[0.00 299.50 612.00 300.50]", "[10.00 20.00 582.00 752.00]"};
    const uint8_t flags[] = {0x11, 0x11, 0x21, 0x38};
    for (size_t i = 0; i < g.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pbDumpBox(g[i]->bbox), boxes[i]);
        EXPECT_EQ(dpPathGetGuideFlags(g[i]), flags[i]);
        DPPathObj* p = dpVisObjAsPath(g[i]);
        EXPECT_EQ(p->paintOp, DP_PAINT_STROKE);
        EXPECT_EQ(p->stroke.space, DP_CS_DEVICE_RGB);
        EXPECT_NEAR(p->stroke.comps[0], 0.5843, 1e-4);
        EXPECT_NEAR(p->stroke.comps[1], 0.7843, 1e-4);
        EXPECT_NEAR(p->stroke.comps[2], 0.7373, 1e-4);
        EXPECT_EQ(p->lineWidth, 0);
        // The guide lines have a nominal width of 0.5, and their boxes reach 0.5 to each side. The
        // frame has 0, and its box lies exactly on the margins.
        EXPECT_EQ(p->nominalLineWidth, i < 3 ? 0.5f : 0.0f);
    }
    // The frame is locked and a guide line is not.
    EXPECT_TRUE(dpVisObjIsLocked(g[3]));
    EXPECT_FALSE(dpVisObjIsLocked(g[0]));
    // The X array keeps its 0 entry in place.
    DPArray* x = static_cast<DPArray*>(page->guides[0]);
    // The 0 entry draws nothing but still counts, so the entries after it keep their index.
    ASSERT_EQ(x->count, 3);
    // The frame suppressed: guides only.
    dpPageSetGuidesChanged(page, 1);
    // Paths are made while parsing, so the page must be unparsed and parsed again before the
    // missing frame can show.
    dpPageUnparse(page);
    ASSERT_EQ(dpPageParse(page), 0);
    EXPECT_EQ(Guides().size(), 3u);
}

TEST_F(GuidesTest, NoGuidePathsWhileGuidesAreHidden) {
    Load(guidePage("/Margins [10 20 30 40]", "/VanduGuides << /X [100 0 200] /Y [300] >>"));
    EXPECT_TRUE(Guides().empty());
}

// Margin boxes on a CropBox from (0, 0) to (612, 792); reading margins
// never writes them.
TEST_F(GuidesTest, MarginBoxes) {
    // Insets of 400 + 400 exceed the width of 612, and 500 + 500 the height of 792. Such insets
    // are ignored and the box stays the whole CropBox.
    const struct {
        const char* margins;
        const char* box;
    } cases[] = {
        {"/Margins [10 20 30 40]", "[10.00 20.00 582.00 752.00]"},
        {"/Margins [400 0 400 0]", "[0.00 0.00 612.00 792.00]"},  // overlapping insets: full width
        {"/Margins [0 500 0 500]", "[0.00 0.00 612.00 792.00]"},
        {"", "[0.00 0.00 612.00 792.00]"},
        {"/Margins [1 2 3]", "[0.00 0.00 612.00 792.00]"},  // malformed: none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.margins);
        // Margins come from the page dictionary, so no parsing is needed.
        Load(guidePage(c.margins), false);
        EXPECT_EQ(pbDumpBox(dpPageGetMarginBox(page)), c.box);
        if (!*c.margins) {
            EXPECT_EQ(dpDictRawValue(page->pageDict, "Margins"), nullptr);
        }
    }
    // Setting writes them; the default entry is integers.
    Load(guidePage(""), false);
    DPRect insets{5, 5, 5, 5};
    ASSERT_EQ(dpPageSetMargins(page, &insets), 0);
    ASSERT_NE(dpDictRawValue(page->pageDict, "Margins"), nullptr);
    EXPECT_EQ(pbDumpBox(dpPageGetMarginBox(page)), "[5.00 5.00 607.00 787.00]");
    // A fresh page, because the one above now has a Margins entry and the defaults are to be added
    // where there is none.
    Load(guidePage(""), false);
    ASSERT_EQ(dpPageAddDefaultMargins(page), 0);
    DPObj* m = dpDictValue(page->pageDict, "Margins");
    ASSERT_TRUE(m && m->type == DP_ARRAY && m->u.array->count == 4);
    EXPECT_EQ(m->u.array->vector[0].type, DP_INT);
    // NaN margins are refused.
    DPRect bad{NAN, 0, 0, 0};
    EXPECT_NE(dpPageSetMargins(page, &bad), 0);
}

TEST_F(GuidesTest, GridOfSpacing72With8Divisions) {
    dpSetRebuildGuides(1);
    Load(guidePage(""));
    // The test sets neither spacing nor divisions, so the document's own starting values of 72 and
    // 8 are used.
    ASSERT_EQ(dpPageBuildGuideLines(page), 0);
    std::vector<float> mainY, subY, mainX;
    for (DPVisObj* o = dpPageGetFirstGridVisual(page); o; o = o->next) {
        DPPathObj* p = dpVisObjAsPath(o);
        ASSERT_NE(p, nullptr);
        DPPoint a{}, b{};
        ASSERT_TRUE(dpPathGetLineEnds(o, &a, &b));
        // A line with equal y at both ends is horizontal. The first colour component, about 0.9,
        // tells a main line from a subdivision.
        bool horizontal = a.y == b.y;
        bool main = std::fabs(p->stroke.comps[0] - 0.9f) < 1e-4;
        if (horizontal) (main ? mainY : subY).push_back(a.y);
        if (!horizontal && main) mainX.push_back(a.x);
    }
    std::vector<float> expectY, expectX;
    // 792 is exactly 11 * 72, and the strict comparison leaves out the line on the top edge: ten
    // lines, 72 to 720. Across the width of 612 there are eight, 72 to 576.
    for (int k = 1; k * 72 < 792; k++) expectY.push_back(float(k * 72));
    for (int k = 1; k * 72 < 612; k++) expectX.push_back(float(k * 72));
    EXPECT_EQ(mainY, expectY);  // none at 0
    EXPECT_EQ(mainX, expectX);
    // Eight divisions need seven lines inside each of the 11 cells, so 77 in all.
    ASSERT_EQ(subY.size(), 11u * 7u);  // cells 0 .. 720, seven lines each
    for (float y : subY) {
        // Subdivisions lie 72 / 8 = 9 apart, and none may fall on a main line, a multiple of 72.
        EXPECT_NEAR(std::fmod(y, 9.0f), 0, 1e-3) << y;
        EXPECT_NE(std::fmod(y, 72.0f), 0) << y;
    }
}

TEST_F(GuidesTest, GridLimits) {
    dpSetRebuildGuides(1);
    const struct {
        float spacing;
        int32_t divisions;
        // Zero, negative and NaN spacings and divisions below 1 give no lines at all. A spacing of
        // 0.01 asks for far more than the limit, and the count must then equal it exactly.
        int32_t lines;  // -1: the cap
    } cases[] = {{0, 8, 0}, {-72, 8, 0}, {72, 0, 0}, {72, -1, 0}, {NAN, 8, 0}, {0.01f, 8, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spacing);
        Load(guidePage(""));
        // Set after Load, which opens a new document with its own values, and before the lines are
        // built from them.
        doc->gridSpacing = c.spacing;
        doc->gridDivisions = c.divisions;
        ASSERT_EQ(dpPageBuildGuideLines(page), 0);
        int32_t n = 0;
        for (DPVisObj* o = dpPageGetFirstGridVisual(page); o; o = o->next) n++;
        EXPECT_EQ(n, c.lines < 0 ? DP_GRID_MAX_LINES : c.lines);
    }
}

TEST_F(GuidesTest, GuideAddedOnATurnedPage) {
    const struct {
        const char* rotate;
        // The direction is the one seen on the turned page. At 90 or 270 degrees a vertical guide
        // runs along the page's own x axis, so it is stored in the Y array; at 180 degrees it
        // stays in X.
        bool vertical;
        int xCount, yCount;
    } cases[] = {
        {"", true, 1, 0},
        {"/Rotate 90", true, 0, 1},
        {"/Rotate 270", true, 0, 1},
        {"/Rotate 180", true, 1, 0},
        {"/Rotate 90", false, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rotate) + (c.vertical ? " x" : " y"));
        Load(guidePage(c.rotate));
        ASSERT_EQ(c.vertical ? dpPageAddGuideX(page, 100) : dpPageAddGuideY(page, 100), 0);
        // Index 0 holds the X guides, 1 the Y guides and 2 the layers of the X guides, which must
        // stay as long as the X array.
        EXPECT_EQ(static_cast<DPArray*>(page->guides[0])->count, c.xCount);
        EXPECT_EQ(static_cast<DPArray*>(page->guides[1])->count, c.yCount);
        EXPECT_EQ(static_cast<DPArray*>(page->guides[2])->count, c.xCount);  // a null layer each
    }
}

TEST_F(GuidesTest, SavedOnlyWhenThereOrNotEmptyAndNeverOnAFinalSave) {
    Load(guidePage(""), false);
    // With no guides and no entry in the file, saving adds nothing to the resources.
    ASSERT_EQ(dpPageSaveGuides(page), 0);
    EXPECT_EQ(dpDictRawValue(page->resources, "VanduGuides"), nullptr);
    ASSERT_EQ(dpPageAddGuideX(page, 150), 0);
    dpSetFinalSave(1);
    ASSERT_EQ(dpPageSaveGuides(page), 0);
    // The final-save switch is global, so it goes back to 0 before the ordinary save that must
    // write the entry.
    dpSetFinalSave(0);
    EXPECT_EQ(dpDictRawValue(page->resources, "VanduGuides"), nullptr);
    ASSERT_EQ(dpPageSaveGuides(page), 0);
    DPDict* guides = dpDictValueDict(page->resources, "VanduGuides");
    ASSERT_NE(guides, nullptr);
    EXPECT_NE(dpDictRawValue(guides, "X"), nullptr);
    EXPECT_NE(dpDictRawValue(guides, "XLayers"), nullptr);
    EXPECT_EQ(dpDictRawValue(guides, "Y"), nullptr);  // empty and not there before
}

// A new CropBox stretches the guide lines and redraws the one margin frame;
// a turn redraws the frame and leaves the lines.
TEST_F(GuidesTest, BoxChangesRedrawTheGuides) {
    dpSetShowGuides(1);
    Load(guidePage("/Margins [10 20 30 40]", "/VanduGuides << /X [100] >>"));
    // In the order top, left, bottom, right this crop spans 0 to 500 across and 100 to 700 up. The
    // frame becomes 0 + 10, 100 + 20, 500 - 30, 700 - 40, and the guide line now runs from 100 to
    // 700.
    DPRect crop{700, 0, 100, 500};
    ASSERT_EQ(dpPageSetCropBox(page, &crop), 0);
    std::vector<DPVisObj*> g = Guides();
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(pbDumpBox(g[0]->bbox), "[99.50 100.00 100.50 700.00]");
    EXPECT_EQ(pbDumpBox(g[1]->bbox), "[10.00 120.00 470.00 660.00]");
    EXPECT_TRUE(dpPathIsPageGuide(g[1]));
    dpPageRotateGuideLines(page);
    // Gathered anew, since redrawing may have replaced the frame object. The count of 2 shows that
    // the old frame did not stay beside the new one.
    g = Guides();
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(pbDumpBox(g[0]->bbox), "[99.50 100.00 100.50 700.00]");
    EXPECT_TRUE(dpPathIsPageGuide(g[1]));
}
