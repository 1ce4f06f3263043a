// Placing a page as objects: watermark forms shared between pages, the
// place in the target list (replacing, behind), clipping to the content,
// tiling, pattern marks, refused and deep sources, and rendered agreement
// with placing as a form.
#include "dpd/edit/dppageplace.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisgeom.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpimport.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpname.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/dpd/ppmimage.h"

namespace {

const std::string kCorpus = ZV_CORPUS_DIR;

struct PageSpec {
    std::string box;         // "0 0 612 792"
    std::string content;     // none: the page has no Contents
    std::string extra = "";  // more page entries
};

// Pages with their MediaBoxes and contents; Helvetica as F1, and object
// 9 for whatever a page names (a form, a pattern).
std::string pagesFile(const std::vector<PageSpec>& pages, const std::string& object9 = "") {
    PdfBuild b;
    std::string kids;
    for (size_t i = 0; i < pages.size(); i++) kids += std::to_string(10 + 2 * i) + " 0 R ";
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] =
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    if (!object9.empty()) b.objects[9] = object9;
    for (size_t i = 0; i < pages.size(); i++) {
        const int n = int(10 + 2 * i);
        std::string dict = "<< /Type /Page /Parent 2 0 R /MediaBox [" + pages[i].box +
                           "] /Resources << /Font << /F1 5 0 R >> /XObject << /Fm1 9 0 R >> "
                           "/Pattern << /P1 9 0 R >> >> " +
                           pages[i].extra;
        if (!pages[i].content.empty()) {
            dict += " /Contents " + std::to_string(n + 1) + " 0 R";
            b.objects[n + 1] = PdfBuild::stream("", pages[i].content);
        }
        b.objects[n] = dict + " >>";
    }
    return b.classic();
}

// The objects of the list in paint order, groups entered.
std::vector<DPVisObj*> walk(DPPage* page) {
    std::vector<DPVisObj*> out;
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o)) out.push_back(o);
    return out;
}

class PlaceObjectsTest : public DocFileTest {
protected:
    // Target file opened; source file written beside it.
    DPDOC* Setup(const std::string& target, const std::string& source) {
        writeTextFile(at("src.pdf"), source);
        sourcePath = at("src.pdf");
        return Open(target, "target.pdf");
    }
    DPPage* Source(DPDOC* target, int32_t page = 0) {
        return dpDocImportPageFromFile(target, sourcePath.c_str(), page, 0);
    }
    static DPPlaceInfo Request(DPDOC* target, int32_t page = 0) {
        DPPlaceInfo r{};
        r.target = target;
        r.targetPage = page;
        return r;
    }
    // Places source page 0 on target page `page`; the page is released.
    int Place(DPDOC* target, DPPlaceInfo& r, int32_t page, int keep = 0) {
        DPPage* t = dpDocGetPage(target, page);
        if (!t) return -1;
        DPPage* s = Source(target);
        if (!s) return -2;
        int rc = dpPagePlaceObjects(t, s, &r, keep);
        dpPageFree(t);
        return rc;
    }
    int Save(DPDOC* d, const std::string& name) {
        return dpDocSerialise(at(name).c_str(), d, 0, 0, 0, 0, nullptr, 0);
    }
    std::string sourcePath;
    DPPage* cached = nullptr;
};

const std::string kText = "BT /F1 24 Tf 100 600 Td (Watermark) Tj ET";

// Pages of one crop box and rotation draw one watermark form stream; a page
// of another crop box gets its own. The text of each page is the source's.
TEST_F(PlaceObjectsTest, WatermarkFormsAreSharedByCropBoxAndRotation) {
    DPDOC* target = Setup(pagesFile({{"0 0 612 792", "0 0 m 10 10 l S"},
                                     {"0 0 612 792", "0 0 m 10 10 l S"},
                                     {"0 0 792 612", "0 0 m 10 10 l S"},
                                     {"0 0 612 792", "0 0 m 10 10 l S", "/Rotate 90"}}),
                          pagesFile({{"0 0 612 792", kText}}));
    ASSERT_NE(target, nullptr);
    DPPlaceInfo r = Request(target);
    r.watermark = 1;
    std::vector<DPStream*> forms;
    DPPage* source = Source(target);
    ASSERT_NE(source, nullptr);
    for (int32_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        DPPage* t = dpDocGetPage(target, i);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(dpPagePlaceObjects(t, source, &r, 0), 0) << kvnErrorText();
        ASSERT_NE(r.lastPlaced, nullptr);
        EXPECT_EQ(r.firstPlaced, r.lastPlaced);
        EXPECT_TRUE(dpVisObjIsFormGroup(r.lastPlaced));
        EXPECT_TRUE(dpVisObjIsLocked(r.lastPlaced));
        EXPECT_TRUE(dpPageHasVisObj(t, r.lastPlaced));
        forms.push_back(static_cast<DPFormGroupObj*>(r.lastPlaced)->form);
        EXPECT_TRUE(dpObjIsName(dpDictValue(dpStreamGetDict(forms.back()), "VanduWatermark"),
                                "VanduWatermark"));
        // The source keeps its objects, where they were.
        ASSERT_NE(source->listRoot.next, nullptr);
        dpPageFree(t);
    }
    EXPECT_EQ(forms[0], forms[1]);
    EXPECT_NE(forms[2], forms[0]);
    EXPECT_NE(forms[3], forms[0]);  // same box, turned
    EXPECT_NE(forms[3], forms[2]);
    ASSERT_EQ(Save(target, "out.pdf"), 0) << kvnErrorText();
    EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0) << qpdfCheck(at("out.pdf")).out;
    for (int i = 1; i <= 4; i++) {
        std::string text =
            pdfToText(at("out.pdf"), {"-f", std::to_string(i), "-l", std::to_string(i)}).out;
        EXPECT_NE(text.find("Watermark"), std::string::npos) << i;
    }
}

// The run takes the place of a given object inside a form, whose group is
// then written again; behind puts the run right after the list root.
TEST_F(PlaceObjectsTest, ReplacingAndBehind) {
    const std::string form =
        PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792]",
                         "0 0 1 rg 10 10 50 50 re f 0 1 0 rg 100 100 50 50 re f");
    DPDOC* target = Setup(pagesFile({{"0 0 612 792", "q /Fm1 Do Q 0 g 300 300 20 20 re f"}}, form),
                          pagesFile({{"0 0 612 792", "1 0 0 rg 0 0 612 792 re f"}}));
    ASSERT_NE(target, nullptr);
    DPPage* t = dpDocGetPage(target, 0);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(dpPageGetFirstVisual(t, nullptr), nullptr);
    DPVisObj* formGroup = nullptr;
    DPVisObj* replaced = nullptr;
    for (DPVisObj* o : walk(t)) {
        if (dpVisObjIsFormGroup(o))
            formGroup = o;
        else if (formGroup && !replaced && o->kind == DP_VIS_PATH)
            replaced = o;
    }
    ASSERT_NE(replaced, nullptr);
    DPPlaceInfo r = Request(target);
    r.refObject = replaced;
    DPPage* s = Source(target);
    ASSERT_EQ(dpPagePlaceObjects(t, s, &r, 1), 0) << kvnErrorText();
    EXPECT_FALSE(dpPageHasVisObj(t, replaced));
    EXPECT_EQ(dpVisObjGetFormGroup(r.firstPlaced), formGroup);
    EXPECT_EQ(static_cast<DPFormGroupObj*>(formGroup)->changed, 1);
    EXPECT_EQ(s->listRoot.next, nullptr);  // moved, not copied
    dpPageFree(t);

    // Behind.
    t = dpDocGetPage(target, 0);
    DPPlaceInfo b = Request(target);
    b.behind = 1;
    ASSERT_EQ(Place(target, b, 0), 0) << kvnErrorText();
    EXPECT_EQ(t->listRoot.next, b.firstPlaced);
    EXPECT_EQ(dpGroupGetKind(b.firstPlaced), DP_GROUP_SELECT);
    dpPageFree(t);
    ASSERT_EQ(Save(target, "out.pdf"), 0) << kvnErrorText();
    EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0);
}

// The object the paint-order walk reaches after the last and all it holds.
DPVisObj* pastRun(DPVisObj* last) { return last->next ? last->next : dpVisObjNextUp(last); }

// A page 612 x 792 with the content and fonts F0, F1 … of the BaseFonts.
std::string fontPageFile(const std::vector<std::string>& fonts, const std::string& content) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    std::string resources;
    for (size_t i = 0; i < fonts.size(); i++) {
        resources += "/F" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R ";
        b.objects[int(10 + i)] = "<< /Type /Font /Subtype /Type1 /BaseFont /" + fonts[i] + " >>";
    }
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << " +
                   resources + ">> >> /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", content);
    return b.classic();
}

// The BaseFont of a text object's font.
std::string baseFontOf(DPVisObj* o) {
    DPTextObj* t = dpVisObjAsText(o);
    if (!t || !t->font || !t->font->dict) return "";
    DPObj* value = dpDictValue(t->font->dict, "BaseFont");
    DPName* name = value ? dpObjGetName(value) : nullptr;
    return name ? dpNameGetStr(name) : "";
}

// Rebinding fonts reaches the placed run's text only: it takes the first
// font-list record of its base name (the target's first subset of the
// font), while the target's own text after the run keeps its own subset,
// whether the run goes behind or replaces an object before that text.
TEST_F(PlaceObjectsTest, RebindingFontsLeavesTheTargetsOwnText) {
    const std::string target =
        fontPageFile({"AAAAAA+Helvetica", "CCCCCC+Helvetica"},
                     "0 g 10 10 50 50 re f BT /F0 12 Tf 100 200 Td (Zero) Tj ET "
                     "BT /F1 12 Tf 100 100 Td (Own) Tj ET");
    const std::string source =
        fontPageFile({"BBBBBB+Helvetica"}, "BT /F0 24 Tf 100 600 Td (Placed) Tj ET");
    for (int replace : {0, 1}) {
        SCOPED_TRACE(replace);
        DPDOC* doc = Setup(target, source);
        ASSERT_NE(doc, nullptr);
        DPPage* t = dpDocGetPage(doc, 0);
        ASSERT_NE(dpPageGetFirstVisual(t, nullptr), nullptr);
        DPVisObj* square = t->listRoot.next;
        ASSERT_EQ(square->kind, DP_VIS_PATH);
        DPPlaceInfo r = Request(doc);
        r.rebindFonts = 1;
        if (replace)
            r.refObject = square;
        else
            r.behind = 1;
        ASSERT_EQ(dpPagePlaceObjects(t, Source(doc), &r, 0), 0) << kvnErrorText();
        ASSERT_NE(r.lastPlaced, nullptr);
        DPVisObj* end = pastRun(r.lastPlaced);
        std::vector<std::string> placed, own;
        bool inRun = false;
        for (DPVisObj* o : walk(t)) {
            if (o == r.firstPlaced) inRun = true;
            if (o == end) inRun = false;
            if (o->kind == DP_VIS_TEXT) (inRun ? placed : own).push_back(baseFontOf(o));
        }
        EXPECT_EQ(placed, std::vector<std::string>{"AAAAAA+Helvetica"});
        EXPECT_EQ(own, (std::vector<std::string>{"AAAAAA+Helvetica", "CCCCCC+Helvetica"}));
        dpPageFree(t);
        ASSERT_EQ(Save(doc, "fonts.pdf"), 0) << kvnErrorText();
        EXPECT_EQ(qpdfCheck(at("fonts.pdf")).status, 0);
        const std::string text = pdfToText(at("fonts.pdf"), {"-f", "1", "-l", "1"}).out;
        EXPECT_NE(text.find("Own"), std::string::npos);
        EXPECT_NE(text.find("Placed"), std::string::npos);
    }
}

// The run's text styles are cleared before it becomes a form, also those
// of text inside a group that ends the run or is the whole run.
TEST_F(PlaceObjectsTest, FormRunsLoseTheTextStylesOfTheirGroups) {
    // A triangular clip stays a group (a rectangle holding all would go).
    const std::string clipped =
        "q 0 0 m 1224 0 l 0 1584 l h W n BT /F1 24 Tf 100 500 Td (Inside) Tj ET Q";
    struct Case {
        const char* name;
        std::string content;
        int watermark;
    } cases[] = {
        {"a group ends the run", kText + " " + clipped, 0},
        {"a group is the run", clipped, 0},
        {"a group is the watermark's run", clipped, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPDOC* doc = Setup(pagesFile({{"0 0 612 792", "0 0 m 10 10 l S"}}),
                           pagesFile({{"0 0 612 792", c.content}}));
        ASSERT_NE(doc, nullptr);
        DPPage* s = Source(doc);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(dpPageParse(s), 0) << kvnErrorText();
        int styled = 0;
        for (DPVisObj* o : walk(s))
            if (DPTextObj* text = dpVisObjAsText(o)) {
                text->galleyId = 7;
                text->para = dpDictCreate(doc);
                styled++;
            }
        ASSERT_GT(styled, 0);
        DPPlaceInfo r = Request(doc);
        r.asForm = !c.watermark;
        r.watermark = c.watermark;
        DPPage* t = dpDocGetPage(doc, 0);
        ASSERT_EQ(dpPagePlaceObjects(t, s, &r, 0), 0) << kvnErrorText();
        ASSERT_TRUE(dpVisObjIsFormGroup(r.lastPlaced));
        int cleared = 0, clips = 0;
        const DPVisObj* end = pastRun(r.lastPlaced);
        for (DPVisObj* o = r.firstPlaced; o && o != end; o = dpVisObjWalkNext(o))
            if (DPTextObj* text = dpVisObjAsText(o)) {
                EXPECT_EQ(text->galleyId, 0);
                EXPECT_EQ(text->para, nullptr);
                cleared++;
            } else {
                clips += dpGroupIsClip(o) ? 1 : 0;
            }
        EXPECT_EQ(cleared, styled);
        EXPECT_GE(clips, 1);  // the text is held in a group
        dpPageFree(t);
        ASSERT_EQ(Save(doc, "styles.pdf"), 0) << kvnErrorText();
        EXPECT_EQ(qpdfCheck(at("styles.pdf")).status, 0);
        EXPECT_NE(pdfToText(at("styles.pdf")).out.find("Inside"), std::string::npos);
    }
}

// Clip to content: the run is clipped to what the source shows within its
// crop box. Tiling: the tile holding the crop box's lower-left corner.
TEST_F(PlaceObjectsTest, ClipToContentAndTiling) {
    DPDOC* target =
        Setup(pagesFile({{"0 0 612 792", "0 0 m 10 10 l S"}}),
              pagesFile({{"0 0 100 100", "0 0 1 rg 20 30 40 50 re f 1 0 0 rg 70 10 100 20 re f"}}));
    ASSERT_NE(target, nullptr);
    DPPlaceInfo r = Request(target);
    r.clipToContent = 1;
    ASSERT_EQ(Place(target, r, 0, 1), 0) << kvnErrorText();
    ASSERT_TRUE(dpGroupIsClip(r.firstPlaced));
    DPRect clip = dpGroupGetFirstChild(r.firstPlaced)->bbox;
    EXPECT_NEAR(clip.left, 20, 0.01);
    EXPECT_NEAR(clip.bottom, 10, 0.01);
    EXPECT_NEAR(clip.right, 100, 0.01);  // the crop box's edge
    EXPECT_NEAR(clip.top, 80, 0.01);

    // A watermark's source is clipped once for every page it serves.
    DPPage* source = Source(target);
    for (int i = 0; i < 3; i++) {
        DPPlaceInfo w = Request(target);
        w.clipToContent = 1;
        w.watermark = 1;
        DPPage* t = dpDocGetPage(target, 0);
        ASSERT_EQ(dpPagePlaceObjects(t, source, &w, 1), 0) << kvnErrorText();
        dpPageFree(t);
        ASSERT_TRUE(dpGroupIsClip(source->listRoot.next));
        EXPECT_EQ(source->listRoot.next->next, nullptr);
        EXPECT_FALSE(dpGroupIsClip(dpGroupGetFirstChild(source->listRoot.next)->next));
    }

    struct Case {
        float x, y;
        DPRect tile;  // top, left, bottom, right
    } cases[] = {
        {10, 700, {100, -90, 0, 10}},
        {0, 0, {100, 0, 0, 100}},
        {-30, 55, {55, -30, -45, 70}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        DPRect rect{};
        DPPlaceInfo tile = Request(target);
        tile.fitType = DP_FIT_TILE;
        tile.tileX = c.x, tile.tileY = c.y;
        tile.targetRect = &rect;
        ASSERT_EQ(Place(target, tile, 0), 0) << kvnErrorText();
        EXPECT_NEAR(rect.top, c.tile.top, 0.01);
        EXPECT_NEAR(rect.left, c.tile.left, 0.01);
        EXPECT_NEAR(rect.bottom, c.tile.bottom, 0.01);
        EXPECT_NEAR(rect.right, c.tile.right, 0.01);
        // The blue square moved with the tile.
        DPVisObj* blue = nullptr;
        for (DPVisObj* o = tile.firstPlaced; o; o = dpVisObjWalkNext(o))
            if (o->kind == DP_VIS_PATH && dpVisObjAsPath(o)->fill.comps[2] == 1) blue = o;
        ASSERT_NE(blue, nullptr);
        EXPECT_NEAR(blue->bbox.left, c.tile.left + 20, 0.01);
        EXPECT_NEAR(blue->bbox.bottom, c.tile.bottom + 30, 0.01);
    }
}

// Without a target rectangle: a source box within the crop box's width is
// centred at its own size; a wider one is scaled to fit the whole crop box,
// centred.
TEST_F(PlaceObjectsTest, WithoutATargetRectangle) {
    struct Case {
        const char* box;
        DPRect placed;  // top, left, bottom, right
    } cases[] = {
        {"0 0 100 50", {421, 256, 371, 356}},
        {"0 0 1224 300", {471, 0, 321, 612}},
        {"0 0 300 1584", {1188, 156, -396, 456}},  // taller only: its own size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        std::string box = c.box;
        std::string w = box.substr(4, box.find(' ', 4) - 4), h = box.substr(box.rfind(' ') + 1);
        DPDOC* target = Setup(pagesFile({{"0 0 612 792", "0 0 m 10 10 l S"}}),
                              pagesFile({{box, "0 0 1 rg 0 0 " + w + " " + h + " re f"}}));
        ASSERT_NE(target, nullptr);
        DPPlaceInfo r = Request(target);
        ASSERT_EQ(Place(target, r, 0), 0) << kvnErrorText();
        const DPRect& b = r.firstPlaced->bbox;
        EXPECT_NEAR(b.top, c.placed.top, 0.1);
        EXPECT_NEAR(b.left, c.placed.left, 0.1);
        EXPECT_NEAR(b.bottom, c.placed.bottom, 0.1);
        EXPECT_NEAR(b.right, c.placed.right, 0.1);
    }
}

// A pattern-painting path placed on a page with the pattern-marking flag
// gets mark 0x80; a plain path keeps 0; without the flag none is marked.
TEST_F(PlaceObjectsTest, PatternPathsAreMarked) {
    const std::string pattern =
        "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] "
        "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >>";
    const std::string source = pagesFile(
        {{"0 0 612 792", "/Pattern cs /P1 scn 0 0 100 100 re f 0 g 200 200 50 50 re f"}}, pattern);
    for (int flag : {1, 0}) {
        SCOPED_TRACE(flag);
        DPDOC* target = Setup(pagesFile({{"0 0 612 792", "0 0 m 10 10 l S"}}), source);
        ASSERT_NE(target, nullptr);
        DPPage* t = dpDocGetPage(target, 0);
        DPPlaceInfo r = Request(target);
        r.patternMarking = uint8_t(flag);
        ASSERT_EQ(dpPagePlaceObjects(t, Source(target), &r, 1), 0) << kvnErrorText();
        std::vector<uint8_t> marks;
        for (DPVisObj* o = r.firstPlaced; o; o = dpVisObjWalkNext(o))
            if (o->kind == DP_VIS_PATH) marks.push_back(dpVisObjAsPath(o)->patternMark);
        EXPECT_EQ(marks, flag ? (std::vector<uint8_t>{0x80, 0}) : (std::vector<uint8_t>{0, 0}));
        dpPageFree(t);
    }
}

// A source without objects removes the object to replace and succeeds; a
// cancel ends the call with 31 before the target changes; the guides
// option is what it was before.
TEST_F(PlaceObjectsTest, EmptySourceCancelAndGuides) {
    DPDOC* target = Setup(pagesFile({{"0 0 612 792", "0 g 10 10 50 50 re f 20 20 m 30 30 l S"}}),
                          pagesFile({{"0 0 612 792", ""}}));
    ASSERT_NE(target, nullptr);
    DPPage* t = dpDocGetPage(target, 0);
    ASSERT_NE(dpPageGetFirstVisual(t, nullptr), nullptr);
    DPVisObj* square = t->listRoot.next;
    DPPlaceInfo r = Request(target);
    r.refObject = square;
    ASSERT_EQ(dpPagePlaceObjects(t, Source(target), &r, 0), 0) << kvnErrorText();
    EXPECT_FALSE(dpPageHasVisObj(t, square));
    EXPECT_EQ(walk(t).size(), 1u);

    writeTextFile(sourcePath, pagesFile({{"0 0 612 792", kText}}));
    DPDOC* other = Open(pagesFile({{"0 0 612 792", "0 g 10 10 50 50 re f"}}), "other.pdf");
    DPPage* o = dpDocGetPage(other, 0);
    ASSERT_NE(dpPageGetFirstVisual(o, nullptr), nullptr);
    for (int answer : {1, 2}) {
        SCOPED_TRACE(answer);
        DPPlaceInfo c = Request(other);
        int calls = 0;
        struct Ask {
            int* calls;
            int stopAt;
        } ask{&calls, answer};
        c.cancel = [](void* arg) {
            auto* a = static_cast<Ask*>(arg);
            return ++*a->calls >= a->stopAt ? 1 : 0;
        };
        c.cancelArg = &ask;
        DPPage* s = dpDocImportPageFromFile(other, sourcePath.c_str(), 0, 0);
        EXPECT_EQ(dpPagePlaceObjects(o, s, &c, 0), KVN_ERR_CANCEL);
        if (answer == 1) {
            EXPECT_EQ(walk(o).size(), 1u);  // asked before the run went in
        }
    }
    for (int guides : {0, 1}) {
        dpSetShowGuides(guides);
        DPPlaceInfo g = Request(other);
        ASSERT_EQ(
            dpPagePlaceObjects(o, dpDocImportPageFromFile(other, sourcePath.c_str(), 0, 0), &g, 0),
            0)
            << kvnErrorText();
        EXPECT_EQ(dpGetShowGuides(), guides);
    }
    dpSetShowGuides(0);
    dpPageFree(o);
    dpPageFree(t);
}

// A source box without width or height cannot be centred or fitted: 24,
// the target unchanged. A placing answers only the objects it placed: none
// for a source without objects, whatever an earlier placing answered.
TEST_F(PlaceObjectsTest, EmptySourceBoxRefusedAndNothingPlacedAnswered) {
    struct Case {
        const char* box;
        bool rect;
        const char* message;
    } cases[] = {
        {"-1000 0 -1000 0", false, "Empty source box to place"},
        {"-1000 0 -1000 0", true, "Empty source box to fit"},
        {"0 0 0 792", false, "Empty source box to place"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.box) + (c.rect ? " fitted" : ""));
        DPDOC* doc = Setup(pagesFile({{"0 0 612 792", "0 g 10 10 50 50 re f"}}),
                           pagesFile({{c.box, "1 0 0 rg 100 100 50 50 re f"}}));
        ASSERT_NE(doc, nullptr);
        DPPage* t = dpDocGetPage(doc, 0);
        ASSERT_NE(dpPageGetFirstVisual(t, nullptr), nullptr);
        const std::vector<DPVisObj*> before = walk(t);
        DPRect rect{792, 0, 0, 612};
        DPPlaceInfo r = Request(doc);
        if (c.rect) {
            r.fitType = DP_FIT_FIT;
            r.targetRect = &rect;
        }
        EXPECT_EQ(dpPagePlaceObjects(t, Source(doc), &r, 0), KVN_ERR_INVALID_ARG);
        EXPECT_STREQ(kvnErrorText(), c.message);
        EXPECT_EQ(walk(t), before);
        EXPECT_EQ(r.firstPlaced, nullptr);
        dpPageFree(t);
    }

    DPDOC* doc = Setup(pagesFile({{"0 0 612 792", "0 g 10 10 50 50 re f"}}),
                       pagesFile({{"0 0 612 792", "1 0 0 rg 100 100 50 50 re f"}}));
    ASSERT_NE(doc, nullptr);
    writeTextFile(at("empty.pdf"), pagesFile({{"0 0 612 792", ""}}));
    DPPage* t = dpDocGetPage(doc, 0);
    DPPlaceInfo r = Request(doc);
    ASSERT_EQ(dpPagePlaceObjects(t, Source(doc), &r, 0), 0) << kvnErrorText();
    ASSERT_NE(r.firstPlaced, nullptr);
    DPPage* empty = dpDocImportPageFromFile(doc, at("empty.pdf").c_str(), 0, 0);
    ASSERT_NE(empty, nullptr);
    ASSERT_EQ(dpPagePlaceObjects(t, empty, &r, 0), 0) << kvnErrorText();
    EXPECT_EQ(r.firstPlaced, nullptr);
    EXPECT_EQ(r.lastPlaced, nullptr);
    dpPageFree(t);
}

std::string unknownWords(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += "bogus" + std::to_string(i) + " ";
    return s;
}

// A source whose parse stopped early is refused and the target stays as it
// was; 1,000 nested clip groups are placed whole, still nested.
TEST_F(PlaceObjectsTest, PartialSourceRefusedDeepSourcePlaced) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R 5 0 R] >>";
    b.objects[4] = PdfBuild::stream("", unknownWords(20) + "0 0 m 5 5 l S");
    b.objects[5] = PdfBuild::stream("", "0 0 1 rg 10 10 20 20 re f");
    DPDOC* target = Setup(pagesFile({{"0 0 612 792", "0 g 10 10 50 50 re f"}}), b.classic());
    ASSERT_NE(target, nullptr);
    DPPage* t = dpDocGetPage(target, 0);
    ASSERT_NE(dpPageGetFirstVisual(t, nullptr), nullptr);
    const std::vector<DPVisObj*> before = walk(t);
    DPPlaceInfo r = Request(target);
    EXPECT_EQ(dpPagePlaceObjects(t, Source(target), &r, 0), KVN_ERR_PARSE);
    EXPECT_NE(std::string(kvnErrorText()).find("cannot be placed"), std::string::npos);
    EXPECT_EQ(walk(t), before);
    EXPECT_FALSE(dpPageIsContentEdited(t));
    dpPageFree(t);

    std::string deep;
    // Triangular clips: the parser keeps them as groups (a rectangle holding
    // all it clips would go as redundant).
    for (int i = 0; i < 1000; i++) deep += "q 0 0 m 1224 0 l 0 1584 l h W n ";
    deep += "1 0 0 rg 100 100 50 50 re f ";
    for (int i = 0; i < 1000; i++) deep += "Q ";
    writeTextFile(sourcePath, pagesFile({{"0 0 612 792", deep}}));
    DPDOC* other = Open(pagesFile({{"0 0 612 792", "0 g 10 10 50 50 re f"}}), "other.pdf");
    DPPlaceInfo d = Request(other);
    ASSERT_EQ(Place(other, d, 0), 0) << kvnErrorText();
    // The groups were placed nested, not flattened.
    DPPage* o = dpDocGetPage(other, 0);
    ASSERT_NE(dpPageGetFirstVisual(o, nullptr), nullptr);
    int depth = 0;
    for (DPVisObj* v : walk(o)) {
        const DPPathObj* p = dpVisObjAsPath(v);
        if (!p || p->fill.comps[0] != 1) continue;
        for (DPVisObj* up = dpVisObjGetParent(v); up; up = dpVisObjGetParent(up))
            depth += dpGroupIsClip(up) ? 1 : 0;
    }
    EXPECT_GE(depth, 1000);
    dpPageFree(o);
    ASSERT_EQ(Save(other, "deep.pdf"), 0) << kvnErrorText();
    EXPECT_EQ(qpdfCheck(at("deep.pdf")).status, 0);
    PpmImage im = ppmRead(pdfToPpm(at("deep.pdf"), {"-r", "72", "-f", "1", "-l", "1"}).out);
    ASSERT_GT(im.width, 0);
    const size_t red = (size_t(792 - 125) * im.width + 125) * 3;
    EXPECT_EQ(im.rgb[red], 255);
    EXPECT_EQ(im.rgb[red + 1], 0);
}

// Ink agreement of two renders: the share of dark pixels of each that have
// a dark pixel of the other within one pixel, and the mean difference.
struct Agreement {
    double aInB = 0, bInA = 0, mean = 0;
    long inkA = 0, inkB = 0;
};

Agreement agree(const PpmImage& a, const PpmImage& b) {
    Agreement out;
    if (a.width != b.width || a.height != b.height || a.rgb.empty()) return out;
    auto dark = [](const PpmImage& im, int x, int y) {
        const unsigned char* p = &im.rgb[(size_t(y) * im.width + x) * 3];
        return p[0] + p[1] + p[2] < 3 * 160;
    };
    auto near = [&](const PpmImage& im, int x, int y) {
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) {
                int nx = x + dx, ny = y + dy;
                if (nx >= 0 && ny >= 0 && nx < im.width && ny < im.height && dark(im, nx, ny))
                    return true;
            }
        return false;
    };
    long inkA = 0, inkB = 0, hitA = 0, hitB = 0;
    double sum = 0;
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++) {
            if (dark(a, x, y)) inkA++, hitA += near(b, x, y);
            if (dark(b, x, y)) inkB++, hitB += near(a, x, y);
        }
    for (size_t i = 0; i < a.rgb.size(); i++) sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
    out.inkA = inkA, out.inkB = inkB;
    out.aInB = inkA ? double(hitA) / inkA : 1;
    out.bInA = inkB ? double(hitB) / inkB : 1;
    out.mean = sum / double(a.rgb.size());
    return out;
}

// Page 1 of a real file placed as objects and placed as a form, fitted into
// the whole page, straight and turned by 90 degrees, renders alike.
TEST_F(PlaceObjectsTest, RendersAsThePageFormDoes) {
    const std::string source = kCorpus + "/pdflatex-4-pages.pdf";
    DPDOC* probe = dpDocOpen(source.c_str(), nullptr, 0);
    ASSERT_NE(probe, nullptr);
    DPPage* p = dpDocGetPage(probe, 0);
    char box[128];
    snprintf(box, sizeof box, "%g %g %g %g", double(p->mediaBox.left), double(p->mediaBox.bottom),
             double(p->mediaBox.right), double(p->mediaBox.top));
    DPRect whole = p->cropBox;
    dpPageFree(p);
    dpDocFree(probe);
    const std::string blank = pagesFile({{box, "0 0 m 0 0 l S"}});
    for (int rotation : {0, 90}) {
        SCOPED_TRACE(rotation);
        std::vector<PpmImage> renders;
        for (int asObjects : {0, 1}) {
            DPDOC* target = Open(blank, "blank.pdf");
            ASSERT_NE(target, nullptr);
            DPRect rect = whole;
            DPPlaceInfo r = Request(target);
            r.sourcePath = source.c_str();
            r.fitType = DP_FIT_FIT;
            r.targetRect = &rect;
            r.rotation = rotation;
            if (asObjects) {
                DPPage* s = dpDocImportPageFromFile(target, source.c_str(), 0, 0);
                ASSERT_NE(s, nullptr);
                if (rotation) {
                    ASSERT_EQ(dpPageRotateObjects(target->selection, &r, s, rotation), 0);
                }
                DPPage* t = dpDocGetPage(target, 0);
                ASSERT_EQ(dpPagePlaceObjects(t, s, &r, 0), 0) << kvnErrorText();
                dpPageFree(t);
            } else {
                ASSERT_EQ(placePageImport(&r), 0) << kvnErrorText();
            }
            const std::string out = at("render" + std::to_string(asObjects) + ".pdf");
            ASSERT_EQ(dpDocSerialise(out.c_str(), target, 0, 0, 0, 0, nullptr, 0), 0)
                << kvnErrorText();
            EXPECT_EQ(qpdfCheck(out).status, 0);
            renders.push_back(ppmRead(pdfToPpm(out, {"-r", "72", "-f", "1", "-l", "1"}).out));
        }
        Agreement a = agree(renders[0], renders[1]);
        RecordProperty("agreement" + std::to_string(rotation),
                       std::to_string(a.aInB) + " " + std::to_string(a.bInA) + " " +
                           std::to_string(a.mean) + " ink " + std::to_string(a.inkA) + " " +
                           std::to_string(a.inkB));
        EXPECT_GT(a.inkA, 5000);  // the page's text is there
        EXPECT_GE(a.aInB, 0.97);
        EXPECT_GE(a.bInA, 0.97);
        EXPECT_LE(a.mean, 3.0);
    }
}

// A page turned by a quarter turn and fitted by its MediaBox, BleedBox,
// TrimBox or CropBox lands where the same page placed as a form does: the
// chosen box turns with the objects. Each fill covers the chosen box.
TEST_F(PlaceObjectsTest, TurnedPagesAreFittedByTheirTurnedBox) {
    struct Case {
        int32_t choice;
        const char* fill;  // x y w h
    } cases[] = {{1, "0 0 400 200"}, {2, "10 5 180 90"}, {3, "20 10 160 80"}, {0, "0 0 200 100"}};
    const std::string boxes =
        "/CropBox [0 0 200 100] /BleedBox [10 5 190 95] /TrimBox [20 10 180 90]";
    const DPRect expected{792, 108, 0, 504};  // every box is twice as wide as high
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        std::vector<DPRect> placed;
        for (int asObjects : {0, 1}) {
            DPDOC* doc = Setup(
                pagesFile({{"0 0 612 792", "0 0 m 0 0 l S"}}),
                pagesFile({{"0 0 400 200", "0 0 1 rg " + std::string(c.fill) + " re f", boxes}}));
            ASSERT_NE(doc, nullptr);
            DPRect rect{792, 0, 0, 612};
            DPPlaceInfo r = Request(doc);
            r.sourcePath = sourcePath.c_str();
            r.fitType = DP_FIT_FIT;
            r.targetRect = &rect;
            r.rotation = 90;
            r.boxChoice = c.choice;
            if (asObjects) {
                DPPage* s = Source(doc);
                ASSERT_NE(s, nullptr);
                ASSERT_EQ(dpPageRotateObjects(doc->selection, &r, s, 90), 0) << kvnErrorText();
                DPPage* t = dpDocGetPage(doc, 0);
                ASSERT_EQ(dpPagePlaceObjects(t, s, &r, 0), 0) << kvnErrorText();
                dpPageFree(t);
                DPRect b;
                dpVisListGetBBox(&b, r.firstPlaced, r.lastPlaced);
                placed.push_back(b);
            } else {
                ASSERT_EQ(placePageImport(&r), 0) << kvnErrorText();
                placed.push_back(r.placedArea);
            }
            const std::string out = at("turned" + std::to_string(asObjects) + ".pdf");
            ASSERT_EQ(dpDocSerialise(out.c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0)
                << kvnErrorText();
            EXPECT_EQ(qpdfCheck(out).status, 0);
            PpmImage im = ppmRead(pdfToPpm(out, {"-r", "72", "-f", "1", "-l", "1"}).out);
            ASSERT_EQ(im.width, 612);
            auto blue = [&](int x, int y) {
                const unsigned char* q = &im.rgb[(size_t(792 - y) * im.width + x) * 3];
                return q[0] < 50 && q[1] < 50 && q[2] > 200;
            };
            // A form shows only what lies in the CropBox; objects show all.
            EXPECT_TRUE(blue(200, 600)) << asObjects;
            if (asObjects) {
                EXPECT_TRUE(blue(120, 20));
                EXPECT_TRUE(blue(490, 200));
            }
            EXPECT_FALSE(blue(90, 396)) << asObjects;
            EXPECT_FALSE(blue(530, 396)) << asObjects;
        }
        for (const DPRect& b : placed) {
            EXPECT_NEAR(b.top, expected.top, 0.5);
            EXPECT_NEAR(b.left, expected.left, 0.5);
            EXPECT_NEAR(b.bottom, expected.bottom, 0.5);
            EXPECT_NEAR(b.right, expected.right, 0.5);
        }
    }
}

// The page placing of a file: turned by a quarter turn through the source's
// objects, at the target rectangle's top-left corner at the turned size; a
// cached source page is not turned again.
TEST_F(PlaceObjectsTest, PlacingAPageOfAFile) {
    DPDOC* target = Setup(
        pagesFile({{"0 0 612 792", "0 0 m 10 10 l S"}}),
        pagesFile(
            {{"0 0 200 100", "0 0 1 rg 0 0 200 100 re f BT /F1 12 Tf 10 40 Td (Stamp) Tj ET"}}));
    ASSERT_NE(target, nullptr);
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        DPRect rect{700, 100, 300, 500};
        DPPlaceInfo r = Request(target);
        r.sourcePath = sourcePath.c_str();
        r.targetRect = &rect;
        r.rotation = 90;
        r.mode = 1;
        r.kind = 4;
        r.watermark = 1;
        if (i == 1) r.cachedPage = cached;
        ASSERT_EQ(dpPagePlacePDF(&r, 0), 0) << kvnErrorText();
        cached = r.cachedPage;
        ASSERT_NE(r.firstPlaced, nullptr);
        const DPRect& b = r.firstPlaced->bbox;
        EXPECT_NEAR(b.right - b.left, 100, 0.5);
        EXPECT_NEAR(b.top - b.bottom, 200, 0.5);
        EXPECT_NEAR(b.left, 100, 0.5);
        EXPECT_NEAR(b.top, 700, 0.5);
    }
    ASSERT_EQ(Save(target, "out.pdf"), 0) << kvnErrorText();
    EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0);
    EXPECT_NE(pdfToText(at("out.pdf")).out.find("Stamp"), std::string::npos);
}

// A solid source placed behind the target's black square leaves the square
// black and colours the rest.
TEST_F(PlaceObjectsTest, SolidSourceBehindASquare) {
    DPDOC* target = Setup(pagesFile({{"0 0 612 792", "0 g 100 100 100 100 re f"}}),
                          pagesFile({{"0 0 612 792", "0 0 1 rg 0 0 612 792 re f"}}));
    ASSERT_NE(target, nullptr);
    DPRect rect{792, 0, 0, 612};
    DPPlaceInfo r = Request(target);
    r.behind = 1;
    r.fitType = DP_FIT_FIT;
    r.targetRect = &rect;
    ASSERT_EQ(Place(target, r, 0), 0) << kvnErrorText();
    ASSERT_EQ(Save(target, "out.pdf"), 0) << kvnErrorText();
    PpmImage im = ppmRead(pdfToPpm(at("out.pdf"), {"-r", "72"}).out);
    ASSERT_EQ(im.width, 612);
    auto pixel = [&](int x, int y) {
        const unsigned char* q = &im.rgb[(size_t(792 - y) * im.width + x) * 3];
        return std::vector<int>{q[0], q[1], q[2]};
    };
    EXPECT_EQ(pixel(150, 150), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(pixel(400, 500), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(pixel(50, 50), (std::vector<int>{0, 0, 255}));
}

}  // namespace
