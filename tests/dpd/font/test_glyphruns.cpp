// Glyphs drawn as a whole text object: Type 3 glyph procedures run on the
// page with the font's resources, and the glyph outlines of a text object
// rewritten into page coordinates.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontpath.h"
#include "dpd/font/dptype3.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/font/program/dpttoutline.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"
#include "tests/dpd/font/fontbuild.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// Length of a chain linked through next. Null counts as 0, so a run that gives nothing fails the
// comparison instead of crashing the test.
int countList(DPVisObj* first) {
    int n = 0;
    for (DPVisObj* o = first; o; o = o->next) n++;
    return n;
}

// A page showing a Type 3 font whose procedures draw one path (a), two
// paths (b), and a form of the font's own resources (c).
class Type3Run : public DocFileTest {
protected:
    void SetUp() override {
        DocFileTest::SetUp();
        PdfBuild b = onePage();
        // The page's own resources name only the font. /Box is found solely in the Type 3 font's
        // Resources, so procedure c can draw its form only if the run looks there.
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
            " /Resources << /Font << /T3 5 0 R >> >> >>";
        b.objects[4] = PdfBuild::stream("", "BT /T3 12 Tf 10 10 Td (abc) Tj ET");
        b.objects[5] =
            "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [0.1 0 0 0.1 0 0]"
            " /FirstChar 97 /LastChar 99 /Widths [10 10 10]"
            " /Encoding << /Differences [97 /a /b /c] >>"
            " /CharProcs << /a 6 0 R /b 7 0 R /c 8 0 R >>"
            " /Resources << /XObject << /Box 9 0 R >> >> >>";
        b.objects[6] = PdfBuild::stream("", "10 0 d0 0 0 m 10 0 l 10 10 l f");
        // Each fill ends a path, so the two rectangles give two objects, where the single triangle
        // of /a gives one.
        b.objects[7] = PdfBuild::stream("", "10 0 d0 0 0 5 5 re f 5 5 5 5 re f");
        b.objects[8] = PdfBuild::stream("", "10 0 d0 /Box Do");
        b.objects[9] =
            PdfBuild::stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 10 10 re f");
        ASSERT_NE(Open(b.classic()), nullptr);
        page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
        DPDict* dict = dpPageGetFontResource(page, "T3");
        ASSERT_NE(dict, nullptr);
        font = dpFontLoadFromDict(doc, dict);
        ASSERT_NE(font, nullptr);
        // The runs get this arena for their objects, so it must outlive every pointer a test takes
        // from a run.
        arena = kvnChainCreate(4096);
    }
    void TearDown() override {
        kvnChainDestroy(arena);
        // The page came from the document, so it is freed before the base class tears down.
        dpPageFree(page);
        DocFileTest::TearDown();
    }
    // The glyph procedure of that name, with its reference resolved. Null when the font has no
    // CharProcs, the name is not in it, or the value is not a stream.
    DPStream* Proc(const char* name) {
        DPDict* procs = dpDictValueDict(font->dict, "CharProcs");
        DPObj* v = procs ? dpDocResolve(doc, dpDictValue(procs, name)) : nullptr;
        return v && v->type == DP_STREAM ? v->u.stream : nullptr;
    }
    // TearDown runs even when an ASSERT stops SetUp early, so these pointers start as null and not
    // undefined.
    DPPage* page = nullptr;
    DPFont* font = nullptr;
    KVNChain* arena = nullptr;
};

TEST_F(Type3Run, ProceduresGiveTheObjectsTheyPaint) {
    // Only this matrix scales the result: the triangle of /a reaches x = 10, and 10 * 2 = 20. The
    // FontMatrix of 0.1 and the text size of 12 are not applied by the run.
    const DPMatrix scale{2, 0, 0, 2, 0, 0};
    // The page is parsed on the first run.
    DPVisObj* a = dpType3CharRun(page, font, Proc("a"), arena, &scale, nullptr);
    ASSERT_NE(a, nullptr) << kvnErrorText();
    EXPECT_EQ(countList(a), 1);
    ASSERT_NE(dpVisObjAsPath(a), nullptr);
    EXPECT_NEAR(a->bbox.right, 20, 0.01);  // the matrix applies
    EXPECT_EQ(countList(dpType3CharRun(page, font, Proc("b"), arena, &scale, nullptr)), 2);
    // The form comes from the font's Resources.
    EXPECT_GE(countList(dpType3CharRun(page, font, Proc("c"), arena, &scale, nullptr)), 1);
    // Checked after the run that drew a form, so that nothing from one run is left on the page for
    // the next.
    EXPECT_EQ(page->formResTop, -1);
    // A missing procedure paints nothing.
    EXPECT_EQ(Proc("z"), nullptr);
    EXPECT_EQ(dpType3CharRun(page, font, Proc("z"), arena, &scale, nullptr), nullptr);
}

// A text object of a TrueType font whose glyph 1 is a square of 100 units
// and glyph 2 two contours; the chains are made by the glyph builder.
class AbsolutePaths : public DpTest {
protected:
    void SetUp() override {
        DpTest::SetUp();
        std::string bytes = fb::glyfProgram(
            {fb::simpleGlyph({{{0, 0, true}, {100, 0, true}, {100, 100, true}, {0, 100, true}}}),
             fb::simpleGlyph({{{0, 0, true}, {100, 0, true}, {0, 100, true}},
                              {{200, 0, true}, {300, 0, true}, {200, 100, true}}})},
            1000);
        font.rawFont = dpTrueTypeRawFontFromData(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                 bytes.size(), nullptr);
        ASSERT_NE(font.rawFont, nullptr);
        // Together with the text matrix below, 100 glyph units become 100 * 0.001 * 10 = 1 page
        // unit, which keeps the expected coordinates whole.
        font.matrix = {0.001f, 0, 0, 0.001f, 0, 0};
        text = dpVisObjAsText(dpVisObjCreate(doc.arena, DP_VIS_TEXT, nullptr));
        text->font = &font;
        text->textMatrix = {10, 0, 0, 10, 50, 60};
    }
    void TearDown() override {
        // Convert and the tests only add to this list; the font paths are freed here, once the
        // test has finished reading them.
        for (DPFontPath* fp : paths) dpFontPathFree(fp);
        dpRawFontFree(font.rawFont);
        DpTest::TearDown();
    }
    // Glyph ids at start points; answers the converted chains as
    // "M x y" / "L x y" / "Z" items (one list per character).
    std::vector<std::vector<std::string>> Convert(const std::vector<int>& glyphs,
                                                  const std::vector<DPPoint>& starts) {
        // Call this at most once per test, with paths still empty: the conversion pairs character
        // i with paths[i], and a second call would append its chains behind the first ones.
        CharString* cs = csalloc(glyphs.size() + 1, doc.arena);
        cs->count = glyphs.size();
        for (size_t i = 0; i < glyphs.size(); i++) {
            // The entry is reset before its start point is set, so no field depends on what the
            // allocated memory held.
            cs->chars[i] = CharStringEntry{};
            cs->chars[i].x0 = starts[i].x;
            cs->chars[i].y0 = starts[i].y;
            DPFontPath* fp = dpFontPathCreate(nullptr, nullptr);
            paths.push_back(fp);
            dpTrueTypeGlyphOutline(&doc, text, font.rawFont, fp, glyphs[i]);
        }
        std::vector<std::vector<std::string>> out;
        DPVisObj** abs = dpFontPathArrayConvertToAbsolute(text, &font, cs, paths.data());
        if (!abs) return out;
        for (size_t i = 0; i < glyphs.size(); i++) {
            out.emplace_back();
            // A character without an outline may have a null slot; it keeps its place in the
            // answer as an empty list.
            for (DPPathSeg* s = abs[i] ? dpVisObjAsPath(abs[i])->segs : nullptr; s; s = s->next) {
                uint32_t op = dpPathSegOp(s);
                // Whatever is neither a move nor a line reads as Z. That is enough here because
                // the test glyphs have straight edges only; a curve would need its own letter.
                std::string item = op == DP_SEG_MOVE ? "M" : op == DP_SEG_LINE ? "L" : "Z";
                for (uint32_t k = 0; k < dpPathSegCount(s); k++)
                    item += " " + std::to_string(int(std::lround(s->coords[k])));
                out.back().push_back(item);
            }
        }
        // The caller owns the array of pointers. It is released only after the strings are built
        // from the paths it leads to.
        free(abs);
        return out;
    }
    DPFont font{};
    DPTextObj* text = nullptr;
    std::vector<DPFontPath*> paths;
};

TEST_F(AbsolutePaths, ChainsBecomePageCoordinatesWithClosedSubpaths) {
    using Chains = std::vector<std::vector<std::string>>;
    // Glyph 0 has no outline and gives an empty list. The second contour of glyph 2 starts at 200
    // units, so 52 + 2 = 54. The line back to the start before each Z belongs to the TrueType
    // chain; the hand-built chain in the next test gets none.
    EXPECT_EQ(Convert({1, 0, 2}, {{50, 60}, {51, 60}, {52, 60}}),
              (Chains{{"M 50 60", "L 51 60", "L 51 61", "L 50 61", "L 50 60", "Z"},
                      {},
                      {"M 52 60", "L 53 60", "L 52 61", "L 52 60", "Z", "M 54 60", "L 55 60",
                       "L 54 61", "L 54 60", "Z"}}));
}

// A Type 1 closepath does not move the current point: a move after it is
// relative to the subpath's last point (the dot of an "i").
TEST_F(AbsolutePaths, AMoveAfterACloseStartsFromTheLastPoint) {
    DPFontPath* fp = dpFontPathCreate(nullptr, nullptr);
    paths.push_back(fp);
    // Each pair is a displacement from the point before it. The close takes no coordinates, so its
    // {-1, -1} is filler. The first subpath ends at (100, 100) and the move of (200, -100) leads
    // to (300, 0), which is page point 53 60. Counted from the subpath's start it would be 52 59.
    const float chain[][2] = {{0, 0}, {100, 0}, {0, 100}, {-1, -1}, {200, -100}, {100, 0}};
    const uint32_t ops[] = {DP_SEG_MOVE,  DP_SEG_LINE, DP_SEG_LINE,
                            DP_SEG_CLOSE, DP_SEG_MOVE, DP_SEG_LINE};
    for (int i = 0; i < 6; i++) {
        // Segments are appended in order, because every displacement depends on the ones before
        // it; the first also becomes the head.
        DPPathSeg* seg =
            dpPathSegCreate(fp->arena, ops[i], chain[i], ops[i] == DP_SEG_CLOSE ? 0 : 2);
        ASSERT_NE(seg, nullptr);
        (fp->segTail ? fp->segTail->next : fp->segHead) = seg;
        fp->segTail = seg;
    }
    DPPathObj* path = dpVisObjAsPath(dpVisObjCreate(fp->arena, DP_VIS_PATH, nullptr));
    path->segs = fp->segHead;
    fp->pathObject = path;
    CharString* cs = csalloc(2, doc.arena);
    cs->count = 1;
    cs->chars[0] = CharStringEntry{};
    cs->chars[0].x0 = 50;
    cs->chars[0].y0 = 60;
    DPVisObj** abs = dpFontPathArrayConvertToAbsolute(text, &font, cs, &fp);
    ASSERT_NE(abs, nullptr);
    std::vector<std::string> items;
    for (DPPathSeg* s = dpVisObjAsPath(abs[0])->segs; s; s = s->next) {
        std::string item = dpPathSegOp(s) == DP_SEG_MOVE   ? "M"
                           : dpPathSegOp(s) == DP_SEG_LINE ? "L"
                                                           : "Z";
        for (uint32_t k = 0; k < dpPathSegCount(s); k++)
            item += " " + std::to_string(int(std::lround(s->coords[k])));
        items.push_back(item);
    }
    free(abs);
    // The chain ends with a line and has one close, yet two Z items are expected: the conversion
    // closes the last subpath itself.
    EXPECT_EQ(items, (std::vector<std::string>{"M 50 60", "L 51 60", "L 51 61", "Z", "M 53 60",
                                               "L 54 60", "Z"}));
}

TEST_F(AbsolutePaths, TheTextMatrixScalesEveryDisplacement) {
    // 100 units are now 100 * 0.001 * 20 = 2 page units. The matrix has no translation and the
    // glyph still starts at 50 60, so the character's start point alone places it.
    text->textMatrix = {20, 0, 0, 20, 0, 0};
    EXPECT_EQ(Convert({1}, {{50, 60}}),
              (std::vector<std::vector<std::string>>{
                  {"M 50 60", "L 52 60", "L 52 62", "L 50 62", "L 50 60", "Z"}}));
}

TEST_F(AbsolutePaths, EmptyStringAndMissingRawFont) {
    CharString* empty = csalloc(1, doc.arena);
    empty->count = 0;
    DPFontPath* none = nullptr;
    EXPECT_EQ(dpFontPathArrayConvertToAbsolute(text, &font, empty, &none), nullptr);
    // The string is still empty here, so the recorded error shows that the raw font is checked
    // before the character count.
    DPFont bare{};
    kvnErrorClear();
    EXPECT_EQ(dpFontPathArrayConvertToAbsolute(text, &bare, empty, &none), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_EXIST);
    EXPECT_STREQ(kvnErrorText(), "RawFont pointer is NULL");
}

}  // namespace
