// Header and footer support: texts split into runs and macros, the
// alignment and text box of each position, header forms recognised, pages
// resized with their header galleys kept in their corners, and one font
// given to every header form.
#include "dpd/edit/dpheader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/tlinewords.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptline.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/text/ichar.h"
#include "tests/checkers.h"
#include "tests/dpd/content/texttest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// Converts for comparison with ordinary string literals. A failed conversion gives an empty
// string, and the allocated text is released here.
std::string utf8(const ichar* s) {
    char* text = istrtoUTF8Alloc(s);
    std::string out = text ? text : "";
    free(text);
    return out;
}

// The margins come in the same order as the fields of a DPRect: top, left, bottom, right. All
// other fields are zero, so the record owns no text or buffers.
DPHeaderInfo settingsAt(int32_t position, float top, float left, float bottom, float right) {
    DPHeaderInfo s{};
    s.position = position;
    s.topMargin = top;
    s.leftMargin = left;
    s.bottomMargin = bottom;
    s.rightMargin = right;
    return s;
}

// The rectangle of a four-number box array.
DPRect boxOf(DPObj* v) {
    // A missing value or one of another type leaves the rectangle at zero, so the comparison in
    // the test fails instead of the helper reading a wrong type.
    DPRect r{};
    if (v && v->type == DP_ARRAY) dpRectFromArray(&r, v->u.array);
    return r;
}

// The box pdftotext gives the word (origin at the top left of the page):
// xMin, yMin, xMax, yMax; all zero when the word is not found.
std::vector<double> wordBox(const std::string& path, const std::string& word) {
    std::string html = pdfToText(path, {"-bbox"}).out;
    // The search looks for the closing bracket of the opening tag, the word and its end tag
    // together, so a longer word that merely ends in this one does not match. From there it goes
    // back to the start of the tag, where the coordinates stand.
    size_t end = html.find(">" + word + "</word>");
    size_t start = end == std::string::npos ? end : html.rfind("<word", end);
    std::vector<double> box(4, 0);
    if (start != std::string::npos)
        sscanf(html.c_str() + start, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"",
               &box[0], &box[1], &box[2], &box[3]);
    return box;
}

class HeaderTextTest : public KvnTest {};

}  // namespace

// The brackets stay part of a macro, and joining the parts gives the input again. An opening
// bracket without an end remains a plain run, and a closing bracket outside a macro is ordinary
// text.
TEST_F(HeaderTextTest, SplitIntoRunsAndMacros) {
    struct Case {
        const char* text;
        std::vector<std::string> parts;
    } cases[] = {
        {"[BATES]", {"[BATES]"}},
        {"Confidential", {"Confidential"}},
        {"Page [PAGENUM] of [PAGECOUNT]", {"Page ", "[PAGENUM]", " of ", "[PAGECOUNT]"}},
        {"Printed [DATE", {"Printed ", "[DATE"}},
        // A bracket inside a macro keeps what was read as a run.
        {"a[b[c]d", {"a", "[b", "[c]", "d"}},
        {"x]y [A][B]", {"x]y ", "[A]", "[B]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ichar* text = istrdupc(c.text);
        // The count starts at -1 so that a call which never sets it cannot pass for one that found
        // nothing.
        int32_t count = -1;
        ichar** parts = dpHeaderSplitTextIntoMacros(text, &count);
        ASSERT_NE(parts, nullptr);
        std::vector<std::string> got;
        for (int32_t i = 0; i < count; i++) {
            // The caller owns the result: each part is freed, and then the array that held them.
            got.push_back(utf8(parts[i]));
            free(parts[i]);
        }
        free(parts);
        free(text);
        EXPECT_EQ(got, c.parts);
    }
    const ichar empty[] = {0};
    // Empty and null text are treated alike: no array, a count of 0, and an error that carries the
    // function's name. The cast gives both list elements the same type, which the loop needs.
    for (const ichar* text : {empty, static_cast<const ichar*>(nullptr)}) {
        kvnErrorClear();
        int32_t count = -1;
        EXPECT_EQ(dpHeaderSplitTextIntoMacros(text, &count), nullptr);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(kvnErrorCode(), 1);
        EXPECT_STREQ(kvnErrorText(), "dpHeaderSplitTextIntoMacros");
    }
}

TEST_F(HeaderTextTest, AlignmentAndBoxOfEachPosition) {
    struct Case {
        int32_t position;
        const char* align;
        DPRect box;  // top, left, bottom, right
    } cases[] = {
        {0, "L", {782, 20, 582, 420}},  {2, "L", {782, 20, 582, 420}},
        {3, "R", {782, 172, 582, 572}}, {4, "C", {782, 106, 582, 506}},
        {5, "L", {230, 20, 30, 420}},   {6, "R", {230, 172, 30, 572}},
        {7, "C", {230, 106, 30, 506}},  {8, "L", {782, 20, 582, 420}},
        {-1, "L", {782, 20, 582, 420}},
    };
    // The expected boxes are 400 wide and 200 high on this 612 by 792 page. At the top right, the
    // top is 792 - 10 = 782 and the right edge 612 - 40 = 572, so the left is 172.
    const DPRect page{792, 0, 0, 612};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_STREQ(dpHeaderPosToAlign(c.position), c.align);
        // A centred box ignores the side margins: (612 - 400) / 2 = 106. At the bottom the box
        // stands on its margin, from 30 to 230. Positions 0, 2, 8 and -1 give the top-left box.
        DPHeaderInfo s = settingsAt(c.position, 10, 20, 30, 40);
        DPRect out{};
        // On success the function returns the rectangle it was given to fill. Without a settings
        // record or without that rectangle it returns null, as checked below.
        ASSERT_EQ(dpHeaderGetBox(&s, &page, &out), &out);
        EXPECT_FLOAT_EQ(out.top, c.box.top);
        EXPECT_FLOAT_EQ(out.left, c.box.left);
        EXPECT_FLOAT_EQ(out.bottom, c.box.bottom);
        EXPECT_FLOAT_EQ(out.right, c.box.right);
    }
    DPHeaderInfo s = settingsAt(4, 0, 0, 0, 0);
    DPRect out{};
    EXPECT_EQ(dpHeaderGetBox(&s, &page, nullptr), nullptr);
    EXPECT_EQ(dpHeaderGetBox(nullptr, &page, &out), nullptr);
}

TEST_F(HeaderTextTest, InfoFreeReleasesTextAndBuffers) {
    DPHeaderInfo s{};
    s.text = istrdupc("[BATES]");
    // Both buffers and the text belong to the record. Freeing must also set the pointers to null,
    // which is what makes the second call below find nothing to release.
    s.usedChars = kvnBufferCreateX();
    s.extra = kvnBufferCreateX();
    ASSERT_EQ(kvnBufferAddShort(s.usedChars, 'B'), 0);
    dpHeaderInfoFree(&s);
    EXPECT_EQ(s.text, nullptr);
    EXPECT_EQ(s.usedChars, nullptr);
    EXPECT_EQ(s.extra, nullptr);
    dpHeaderInfoFree(&s);  // twice is harmless
    dpHeaderInfoFree(nullptr);
}

namespace {

// Pages loaded by a test go into the list and are freed before the base class is torn down, so a
// test that stops at a failed ASSERT does not leak them.
class HeaderPageTest : public DocFileTest {
protected:
    std::vector<DPPage*> pages;
    void TearDown() override {
        for (DPPage* p : pages) dpPageFree(p);
        DocFileTest::TearDown();
    }
    // One 612 x 792 page with the content, font F1, and page entries.
    DPDOC* OpenPage(const std::string& content, const std::string& extra = "",
                    const std::string& xobjects = "", const std::map<int, std::string>& more = {}) {
        // Starts from the common one-page document and replaces the page, its content and the
        // font. The further objects come last and may add forms or replace any of these.
        PdfBuild b = onePage();
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font "
            "<< /F1 10 0 R >> /XObject << " +
            xobjects + " >> >> /Contents 4 0 R " + extra + " >>";
        b.objects[4] = PdfBuild::stream("", content);
        b.objects[10] = simpleFont();
        for (const auto& [n, text] : more) b.objects[n] = text;
        if (!Open(b.classic())) return nullptr;
        doc->validStructure = 1;
        return doc;
    }
    // The galleys of the page in display-list order.
    static std::vector<DPTextGroupObj*> Galleys(DPPage* page) {
        // The walk also enters nested objects through dpVisObjWalkNext. The pointers returned
        // belong to the page and end with it.
        std::vector<DPTextGroupObj*> out;
        for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
            if (DPTextGroupObj* g = dpGalleyOf(o)) out.push_back(g);
        return out;
    }
};

}  // namespace

TEST_F(HeaderPageTest, HeaderFormsAreRecognised) {
    // Both forms share this dictionary text and differ in the header marks and what they draw, so
    // recognition has to rest on the marks.
    std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 612 792]";
    ASSERT_NE(OpenPage("/H Do /P Do 10 10 50 50 re f", "", "/H 11 0 R /P 12 0 R",
                       {{11, PdfBuild::stream(form + " /VanduHeader /HeaderMain",
                                              "0 0 1 rg 100 700 20 20 re f")},
                        {12, PdfBuild::stream(form, "1 0 0 rg 200 700 20 20 re f")}}),
              nullptr);
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    pages.push_back(page);
    int status = 0;
    std::vector<int> seen;  // per top-level object
    // Following next stays at the top level, so the rectangles inside the two forms are not
    // listed. The three results are for the header form, the ordinary form and the path.
    for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = o->next)
        seen.push_back(dpHeaderIsHeaderObject(o));
    ASSERT_EQ(status, 0) << kvnErrorText();
    EXPECT_EQ(seen, (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(dpHeaderIsHeaderObject(nullptr), 0);
}

// A header galley at the top right keeps its distances to the page's
// top-right corner when the page grows; its settings entry keeps the moved
// box. A galley whose position has no entry is refused.
TEST_F(HeaderPageTest, ResizeKeepsHeadersInTheirCorners) {
    ASSERT_NE(OpenPage("BT /F1 12 Tf 450 740 Td (Bates 0001) Tj ET", "/CropBox [0 0 612 792]"),
              nullptr);
    // Building the lines also loads the pages into the fixture's list, which then owns them, and
    // gives the text galley that the resize has to move.
    ASSERT_EQ(tlwBuildDocLines(doc, &pages, 0), 0);
    ASSERT_EQ(pages.size(), 1u);
    DPPage* page = pages[0];
    std::vector<DPTextGroupObj*> galleys = Galleys(page);
    ASSERT_EQ(galleys.size(), 1u);
    DPTextGroupObj* g = galleys[0];
    // The position is given through a line of text but stored on the galley that holds it.
    dpHeaderSetGalleyPosition(g->firstLine, DP_HEADER_TOP_RIGHT);
    EXPECT_EQ(g->headerPosition, DP_HEADER_TOP_RIGHT);
    dpHeaderSetGalleyPosition(nullptr, 4);  // nothing to set

    const DPRect oldPage{792, 0, 0, 612};
    DPHeaderInfo entries[2] = {settingsAt(DP_HEADER_BOTTOM_LEFT, 36, 36, 36, 36),
                               settingsAt(DP_HEADER_TOP_RIGHT, 20, 20, 20, 20)};
    // Each record receives its box for the old page size. The bottom-left one, with margins of 36,
    // has its top at 36 + 200 = 236, the value it must still have after the resize.
    for (DPHeaderInfo& e : entries) dpHeaderGetBox(&e, &oldPage, &e.box);
    // The box is copied by value because the resize changes the one in the galley. The distances
    // to the right and top edges are what must stay the same.
    DPRect before = g->bbox;
    float right = 612 - before.right, top = 792 - before.top;

    const DPRect bigger{1190, 0, 0, 842};
    // The page grows by 842 - 612 = 230 in width and 1190 - 792 = 398 in height, so the galley has
    // to move by just these amounts. Its width is checked too, since it must be moved and not
    // stretched.
    ASSERT_EQ(dpHeaderResizePage(page, &bigger, entries, 2), 0) << kvnErrorText();
    EXPECT_NEAR(842 - g->bbox.right, right, 0.01);
    EXPECT_NEAR(1190 - g->bbox.top, top, 0.01);
    EXPECT_NEAR(g->bbox.right - g->bbox.left, before.right - before.left, 0.01);
    // Its text moved along.
    DPVisObj* first = g->firstLine->chars[0];
    // The text starts at baseline 740 with size 12, so its top lies near 752, about 40 below the
    // old page edge. The wide tolerance allows for the real height of the character's box.
    EXPECT_NEAR(1190 - first->bbox.top, 792 - 752.0f, 15);
    DPRect expected;
    // For the new page the record's box has its top at 1190 - 20 = 1170 and its left at 842 - 20 -
    // 400 = 422.
    dpHeaderGetBox(&entries[1], &bigger, &expected);
    EXPECT_FLOAT_EQ(entries[1].box.left, expected.left);
    EXPECT_FLOAT_EQ(entries[1].box.top, expected.top);
    EXPECT_FLOAT_EQ(entries[0].box.top, 236);  // the other entry untouched
    // Both boxes of the record and of the page dictionary.
    for (const char* key : {"MediaBox", "CropBox"}) {
        DPRect r = boxOf(dpPageGetInheritedAttr(page, key));
        EXPECT_FLOAT_EQ(r.top, 1190) << key;
        EXPECT_FLOAT_EQ(r.right, 842) << key;
    }
    // The page record keeps its own boxes beside those in the dictionary, so both have to be
    // changed together.
    EXPECT_FLOAT_EQ(page->cropBox.top, 1190);
    EXPECT_FLOAT_EQ(page->mediaBox.right, 842);
    EXPECT_TRUE(doc->modified);
    // Saved, the text stands as far from the new top-right corner.
    const std::string out = at("resized.pdf");
    ASSERT_EQ(dpDocSerialise(out.c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
    EXPECT_EQ(qpdfCheck(out).status, 0) << qpdfCheck(out).out;
    // These coordinates are measured from the top left, so the distance to the top is yMin itself,
    // while the distance to the right edge is the page width less xMax.
    std::vector<double> was = wordBox(at("doc.pdf"), "Bates"), now = wordBox(out, "Bates");
    // A zero here means that the word was not found, and the comparisons below would then say
    // nothing about its place.
    ASSERT_GT(was[2], 0);
    ASSERT_GT(now[2], 0);
    EXPECT_NEAR(842 - now[2], 612 - was[2], 0.5);
    EXPECT_NEAR(now[1], was[1], 0.5);

    // Only a top-right entry: a bottom-right galley has none.
    g->headerPosition = DP_HEADER_BOTTOM_RIGHT;
    kvnErrorClear();
    EXPECT_EQ(dpHeaderResizePage(page, &oldPage, &entries[1], 1), 15);
    EXPECT_STREQ(kvnErrorText(), "Unable to locate header for resizing");
    EXPECT_EQ(dpHeaderResizePage(page, &oldPage, nullptr, 0), 15);
    // Refused before anything changed.
    EXPECT_FLOAT_EQ(boxOf(dpPageGetInheritedAttr(page, "MediaBox")).top, 1190);
    EXPECT_FLOAT_EQ(page->mediaBox.top, 1190);
}

// A page without a CropBox gains none; without header galleys nothing
// moves and the stored content stays what the page draws.
TEST_F(HeaderPageTest, ResizeWithoutHeadersSetsTheBoxesOnly) {
    ASSERT_NE(OpenPage("BT /F1 12 Tf 100 700 Td (Body) Tj ET"), nullptr);
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    pages.push_back(page);
    const DPRect small{500, 0, 0, 400};
    // With no header galley on the page, an empty list of records is accepted, unlike in the test
    // above.
    ASSERT_EQ(dpHeaderResizePage(page, &small, nullptr, 0), 0) << kvnErrorText();
    // Looks at the page's own dictionary without inheritance, so a CropBox added by the resize
    // would be seen.
    EXPECT_EQ(dpDictRawValue(page->pageDict, "CropBox"), nullptr);
    DPRect r = boxOf(dpDictValue(page->pageDict, "MediaBox"));
    EXPECT_FLOAT_EQ(r.top, 500);
    EXPECT_FLOAT_EQ(r.right, 400);
    // Changing the boxes marks the document as modified but must not mark the content as edited.
    EXPECT_EQ(dpPageIsContentEdited(page), 0);
    EXPECT_TRUE(doc->modified);
}

namespace {

// Two pages, each with its own header form in Helvetica (the second one
// drawn inside an ordinary form), and an ordinary form with a font of its
// own that stays.
class HeaderFontTest : public HeaderPageTest {
protected:
    void SetUp() override {
        HeaderPageTest::SetUp();
        // The font cache goes to the test's own directory and the font search to the fonts in the
        // source tree, so the result does not depend on what the machine has installed.
        dpSetFontCachePath(at("fontcache").c_str());
        const char* paths[] = {ZV_SOURCE_DIR "/resources/fonts"};
        ASSERT_EQ(dpSetSystemFontPath(paths, 1), 0);
        // Page 3 draws header form 10 and ordinary form 12. Page 4 draws only form 13, which in
        // turn draws header form 11. Fonts 20 and 21 are separate objects for the same face, and
        // 22 is the font that must stay.
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
        const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 612 792] ";
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << "
            "/H 10 0 R /P 12 0 R >> >> /Contents 5 0 R >>";
        b.objects[4] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << "
            "/W 13 0 R >> >> /Contents 6 0 R >>";
        b.objects[5] = PdfBuild::stream("", "/H Do /P Do");
        b.objects[6] = PdfBuild::stream("", "/W Do");
        b.objects[10] = PdfBuild::stream(
            form + "/VanduHeader /HeaderMain /Resources << /Font << /F1 20 0 R >> >>",
            "BT /F1 10 Tf 400 760 Td (Page 1 of 2) Tj ET");
        // Two resource names lead to the same font object here, so replacing only the name used in
        // the content would leave F2 on the old font.
        b.objects[11] = PdfBuild::stream(
            form + "/VanduHeader /HeaderMain /Resources << /Font << /F1 21 0 R /F2 21 0 R >> >>",
            "BT /F1 10 Tf 400 760 Td (Page 2 of 2) Tj ET");
        b.objects[12] = PdfBuild::stream(form + "/Resources << /Font << /F9 22 0 R >> >>",
                                         "BT /F9 10 Tf 100 400 Td (Body) Tj ET");
        // This form has no header mark itself. Header form 11 can be reached from the page only
        // through its resources.
        b.objects[13] =
            PdfBuild::stream(form + "/Resources << /XObject << /H 11 0 R >> >>", "/H Do");
        b.objects[20] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
        b.objects[21] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
        b.objects[22] = "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>";
        ASSERT_NE(Open(b.classic()), nullptr);
    }
    // The object a font resource of a form object refers to; 0 for none.
    DPObjId FontRef(uint32_t form, const char* key) {
        // Forms are streams, so the dictionary is taken from either kind of object. The result is
        // 0 both when the font is missing and when it is written directly in the resources.
        DPObj* v = Get(form);
        DPDict* dict = dpObjDictOrStreamDict(v);
        DPDict* res = dict ? dpObjAsDict(dpDocDictValue(doc, dict, "Resources")) : nullptr;
        DPDict* fonts = res ? dpObjAsDict(dpDocDictValue(doc, res, "Font")) : nullptr;
        DPObj* f = dpDictRawValue(fonts, key);
        return f && f->type == DP_REF ? f->u.id : 0;
    }
    std::string BaseFont(DPObjId id) {
        DPDict* font = dpObjAsDict(dpDocGetObj(doc, id));
        DPObj* base = font ? dpDictValue(font, "BaseFont") : nullptr;
        return base && base->type == DP_NAME ? base->u.name->text : "";
    }
    // A settings record using the characters.
    static DPHeaderInfo Using(const std::u16string& chars, const char* font = "") {
        // The record owns the buffer made here, so every caller has to pass it to
        // dpHeaderInfoFree. Characters go in as they come, repeated ones included.
        DPHeaderInfo s{};
        snprintf(s.fontName, sizeof s.fontName, "%s", font);
        s.usedChars = kvnBufferCreateX();
        for (char16_t c : chars) kvnBufferAddShort(s.usedChars, uint16_t(c));
        return s;
    }
};

}  // namespace

TEST_F(HeaderFontTest, HeaderFormsShareOneSubsetFont) {
    DPHeaderInfo s[2] = {Using(u"Page 1 of 2"), Using(u"Page 2 of 2")};
    // The result is kept and checked after the records are freed, because a failed ASSERT leaves
    // the test at once and would leak their buffers.
    int rc = dpHeaderFooterReplaceFonts(doc, s, 2);
    for (DPHeaderInfo& e : s) dpHeaderInfoFree(&e);
    ASSERT_EQ(rc, 0) << kvnErrorText();
    DPObjId font = FontRef(10, "F1");
    ASSERT_NE(font, 0u);
    // The shared font must be a new object. If the old font 20 were merely given to both forms,
    // the comparisons that follow would still hold.
    EXPECT_NE(font, dpObjIdMake(20, 0));
    EXPECT_EQ(FontRef(11, "F1"), font);
    EXPECT_EQ(FontRef(11, "F2"), font);
    EXPECT_EQ(FontRef(12, "F9"), dpObjIdMake(22, 0));  // not a header form
    std::string name = BaseFont(font);
    // A subset name starts with six letters and a plus sign, so the plus is at index 6 and a real
    // name needs at least eight characters.
    ASSERT_GT(name.size(), 7u) << name;
    EXPECT_EQ(name[6], '+') << name;  // a subset tag
    EXPECT_TRUE(doc->modified);
}

TEST_F(HeaderFontTest, ManyCharactersKeepTheFontWhole) {
    std::u16string many;
    // Collects 300 consecutive characters, from 0x21 to 0x14C. The first record takes 200 of them
    // and the second the last 150, so 50 are in both and the font has to serve the union of 300.
    for (char16_t c = 0x21; many.size() < 300; c++) many += c;
    // Only the first record names a font; the second leaves the name empty, and all header forms
    // still end up with one font.
    DPHeaderInfo s[2] = {Using(many.substr(0, 200), "Arial"), Using(many.substr(150))};
    int rc = dpHeaderFooterReplaceFonts(doc, s, 2);
    for (DPHeaderInfo& e : s) dpHeaderInfoFree(&e);
    ASSERT_EQ(rc, 0) << kvnErrorText();
    DPObjId font = FontRef(10, "F1");
    ASSERT_NE(font, 0u);
    EXPECT_EQ(FontRef(11, "F1"), font);
    EXPECT_EQ(FontRef(11, "F2"), font);
    std::string name = BaseFont(font);
    EXPECT_FALSE(name.empty());
    // A name without a plus sign has no subset tag, which is how the test tells that the font was
    // kept whole.
    EXPECT_EQ(name.find('+'), std::string::npos) << name;
}

TEST_F(HeaderFontTest, NothingToDoOrNoSuchFont) {
    // A record without characters asks for no font, so the call succeeds and the form keeps font
    // 20. An empty list of records is accepted in the same way.
    DPHeaderInfo none[1] = {Using(u"")};
    EXPECT_EQ(dpHeaderFooterReplaceFonts(doc, none, 1), 0);
    EXPECT_EQ(dpHeaderFooterReplaceFonts(doc, nullptr, 0), 0);
    dpHeaderInfoFree(&none[0]);
    EXPECT_EQ(FontRef(10, "F1"), dpObjIdMake(20, 0));

    // A font name that cannot be found makes the call fail. Both header forms must still refer to
    // their old fonts, so the document is not left half changed.
    DPHeaderInfo missing[1] = {Using(u"Page", "No Such Face Anywhere")};
    kvnErrorClear();
    int rc = dpHeaderFooterReplaceFonts(doc, missing, 1);
    dpHeaderInfoFree(&missing[0]);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(FontRef(10, "F1"), dpObjIdMake(20, 0));
    EXPECT_EQ(FontRef(11, "F1"), dpObjIdMake(21, 0));
}
