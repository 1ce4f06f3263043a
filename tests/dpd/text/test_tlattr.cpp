// Character attributes through selections on test-made chains of text
// lines: size, spacing, scale, rise, superscript and subscript,
// decorations, colours, attribute and property entries, the edit stamp,
// font switches with fall-backs and ligature letters, families and styles,
// the common font queries, a saved page, and large or damaged input.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/tlinewords.h"
#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/dppaint.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpfallback.h"
#include "dpd/font/system/dpfontfind.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextdecor.h"
#include "dpd/text/dptlattr.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlselect.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "tests/checkers.h"
#include "tests/dpd/content/texttest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/dpd/text/galleyfittest.h"

namespace {

struct SelFree {
    void operator()(DPTLSelection* s) const { free(s); }
};
using Sel = std::unique_ptr<DPTLSelection, SelFree>;

class TLAttrTest : public ContentPageTest {
protected:
    // Each line's text in its font resource (F1 unless given), 20 points
    // apart at `size`; the objects from 10 on are the given ones, the first
    // `fontCount` of them (all without it) the fonts F1 to Fn. The chain's
    // first line.
    DPTLine* Chain(const std::vector<std::string>& lines, const std::vector<std::string>& fonts,
                   float size = 12, const std::vector<int>& fontOf = {}, size_t fontCount = 0) {
        std::string res = "/Font <<";
        if (!fontCount) fontCount = fonts.size();
        for (size_t i = 0; i < fontCount; i++)
            res += " /F" + std::to_string(i + 1) + " " + std::to_string(10 + i) + " 0 R";
        res += " >>";
        std::string body = "BT 100 700 Td ";
        for (size_t i = 0; i < lines.size(); i++) {
            int f = i < fontOf.size() ? fontOf[i] : 1;
            body += "/F" + std::to_string(f) + " " + std::to_string(size) + " Tf ";
            body += (i ? "0 -20 Td " : "") + std::string("(") + lines[i] + ") Tj ";
        }
        body += "ET";
        if (Parse(body, res, fonts) != 0) return nullptr;
        int status = -1;
        DPTLine* first = tlwBuildPageLines(page, &status);
        EXPECT_EQ(status, 0);
        return first;
    }
    DPTLine* Chain(const std::vector<std::string>& lines, float size = 12) {
        return Chain(lines, {simpleFont()}, size);
    }
    // Chars from..to (inclusive) of the line.
    Sel Range(DPTLine* line, int from, int to) {
        return Sel(dpTLCreateSelection(line, line->chars[from], line->chars[to]));
    }
    static DPTextObj* T(DPTLine* line, int i) { return dpVisObjAsText(line->chars[i]); }
    static float AbsRise(DPTextObj* t) { return t->rise * t->textSize; }
    // The font of resource Fn on the page.
    DPFont* Font(int n) {
        for (DPTLine* l = first_; l; l = l->next)
            for (int32_t i = 0; i < l->count; i++) {
                DPFont* f = dpTextGetFont(l->chars[i]);
                if (f && f->resourceName &&
                    std::string(dpNameGetStr(f->resourceName)) == "F" + std::to_string(n))
                    return f;
            }
        return nullptr;
    }
    DPTLine* first_ = nullptr;
};

// ---------------------------------------------------------------------------
// Size, spacing, scale

TEST_F(TLAttrTest, SizeSpacingAndScale) {
    DPTLine* line = Chain({"abcd"});
    ASSERT_NE(line, nullptr);
    Sel bc = Range(line, 1, 2);
    const struct {
        const char* what;
        int (*set)(DPTLSelection*, float);
        float value;
        float (*get)(DPTextObj*);
        float inside, outside;
    } cases[] = {
        {"size 18", [](DPTLSelection* s, float v) { return dpTLSelectSetFontSize(s, v); }, 18,
         [](DPTextObj* t) { return t->textSize; }, 18, 12},
        {"size 0 ignored", [](DPTLSelection* s, float v) { return dpTLSelectSetFontSize(s, v); }, 0,
         [](DPTextObj* t) { return t->textSize; }, 18, 12},
        {"size NaN ignored", [](DPTLSelection* s, float v) { return dpTLSelectSetFontSize(s, v); },
         NAN, [](DPTextObj* t) { return t->textSize; }, 18, 12},
        {"back to 12", [](DPTLSelection* s, float v) { return dpTLSelectSetFontSize(s, v); }, 12,
         [](DPTextObj* t) { return t->textSize; }, 12, 12},
        // 100 thousandths of 12 points.
        {"char spacing 100",
         [](DPTLSelection* s, float v) { return dpTLSelectSetCharSpace(s, 1, v); }, 100,
         [](DPTextObj* t) { return t->charSpacing; }, 1.2f, 0},
        {"applied char spacing",
         [](DPTLSelection* s, float v) { return dpTLSelectSetCharSpace(s, 1, v); }, 100,
         [](DPTextObj* t) { return t->appliedCharSpacing; }, 1.2f, 0},
        {"word spacing 50",
         [](DPTLSelection* s, float v) { return dpTLSelectSetWordSpace(s, 2, v); }, 50,
         [](DPTextObj* t) { return t->wordSpacing; }, 0.6f, 0},
        {"negative char spacing",
         [](DPTLSelection* s, float v) { return dpTLSelectSetCharSpace(s, 1, v); }, -50,
         [](DPTextObj* t) { return t->charSpacing; }, -0.6f, 0},
        {"scale 80", [](DPTLSelection* s, float v) { return dpTLSelectSetHorizScale(s, v); }, 80,
         [](DPTextObj* t) { return dpTextGetHorizScale(t); }, 80, 100},
        {"scale -5 ignored",
         [](DPTLSelection* s, float v) { return dpTLSelectSetHorizScale(s, v); }, -5,
         [](DPTextObj* t) { return dpTextGetHorizScale(t); }, 80, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.set(bc.get(), c.value), 0);
        EXPECT_NEAR(c.get(T(line, 1)), c.inside, 1e-3);
        EXPECT_NEAR(c.get(T(line, 2)), c.inside, 1e-3);
        EXPECT_NEAR(c.get(T(line, 0)), c.outside, 1e-3);
        EXPECT_NEAR(c.get(T(line, 3)), c.outside, 1e-3);
    }
    EXPECT_EQ(line->needsReflow, 1);
    // A superscript char keeps its share of a new size.
    ASSERT_EQ(dpVisObjSetIntProp(doc, line->chars[0], "SuperScript", 1), 0);
    Sel a = Range(line, 0, 0);
    EXPECT_EQ(dpTLSelectSetFontSize(a.get(), 16), 0);
    EXPECT_NEAR(T(line, 0)->textSize, 10, 1e-3);
}

// ---------------------------------------------------------------------------
// Rise, superscript and subscript

TEST_F(TLAttrTest, RiseIsAShareOfTheStartCharsSize) {
    DPTLine* line = Chain({"abcd"}, 10);
    ASSERT_NE(line, nullptr);
    doc->changeNumber = 7;
    Sel bc = Range(line, 1, 2);
    EXPECT_EQ(dpTLSelectSetTextRise(bc.get(), 0.3f), 0);
    EXPECT_NEAR(AbsRise(T(line, 1)), 3, 1e-4);
    EXPECT_NEAR(AbsRise(T(line, 2)), 3, 1e-4);
    EXPECT_EQ(T(line, 0)->rise, 0);
    // The rise stamps the chars with the document's edit count.
    EXPECT_EQ(T(line, 1)->editStamp, 7);
    EXPECT_EQ(T(line, 0)->editStamp, 0);
    // A list bullet keeps its rise.
    T(line, 3)->textFlags |= DP_TEXT_LIST_BULLET;
    Sel cd = Range(line, 2, 3);
    EXPECT_EQ(dpTLSelectSetTextRise(cd.get(), -0.1f), 0);
    EXPECT_NEAR(AbsRise(T(line, 2)), -1, 1e-4);
    EXPECT_EQ(T(line, 3)->rise, 0);
}

TEST_F(TLAttrTest, SuperscriptAndSubscript) {
    DPTLine* line = Chain({"abcdef"}, 10);
    ASSERT_NE(line, nullptr);
    auto super = [&](int i) { return dpVisObjGetIntPropDef(line->chars[i], "SuperScript", 0); };
    auto apply = [&](int from, int to, int mode) {
        Sel s = Range(line, from, to);
        EXPECT_EQ(dpTLSelectApplySuperScript(s.get(), mode), 0);
    };
    // The first superscript of 10-point text: 6.25 points, raised by half
    // the start char's size.
    apply(2, 2, 1);
    EXPECT_NEAR(T(line, 2)->textSize, 6.25, 1e-3);
    EXPECT_NEAR(AbsRise(T(line, 2)), 5, 1e-3);
    EXPECT_EQ(super(2), 1);
    // Next to it: its size and absolute rise, not a smaller one.
    apply(3, 3, 1);
    EXPECT_NEAR(T(line, 3)->textSize, 6.25, 1e-3);
    EXPECT_NEAR(AbsRise(T(line, 3)), 5, 1e-3);
    // Off again: the nearest normal char before them gives size and rise.
    T(line, 1)->rise = 0.1f;  // b stands 1 point up
    apply(2, 3, 0);
    for (int i : {2, 3}) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(T(line, i)->textSize, 10, 1e-3);
        EXPECT_NEAR(AbsRise(T(line, i)), 1, 1e-3);
        EXPECT_EQ(super(i), 0);
    }
    T(line, 1)->rise = 0;
    // No normal char before it: size / 0.625 and no rise.
    apply(0, 0, 1);
    EXPECT_NEAR(T(line, 0)->textSize, 6.25, 1e-3);
    apply(0, 0, 0);
    EXPECT_NEAR(T(line, 0)->textSize, 10, 1e-3);
    EXPECT_EQ(T(line, 0)->rise, 0);
    // Subscript: lowered by half the size; a run takes the first's values.
    apply(4, 5, -1);
    for (int i : {4, 5}) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(T(line, i)->textSize, 6.25, 1e-3);
        EXPECT_NEAR(AbsRise(T(line, i)), -5, 1e-3);
        EXPECT_EQ(super(i), -1);
    }
    // A superscript elsewhere in the chain whose size is near the wanted
    // one is the model, before or after the char.
    apply(0, 0, 1);
    T(line, 0)->rise = 0.4f;  // 2.5 points up at 6.25
    apply(2, 2, 1);
    EXPECT_NEAR(T(line, 2)->textSize, 6.25, 1e-3);
    EXPECT_NEAR(AbsRise(T(line, 2)), 2.5, 1e-3);
}

// ---------------------------------------------------------------------------
// Decorations and colours

TEST_F(TLAttrTest, DecorationsDoNotLeakToSharers) {
    DPTLine* line = Chain({"abcd"});
    ASSERT_NE(line, nullptr);
    auto type = [&](int i, int kind) {
        return dpDecorationGetType(static_cast<DPDecoration*>(T(line, i)->decoration), kind);
    };
    // a and b share one record.
    DPDecoration* shared = dpDecorationCreate(page->objectArena);
    ASSERT_NE(shared, nullptr);
    T(line, 0)->decoration = T(line, 1)->decoration = shared;
    Sel bc = Range(line, 1, 2);
    const struct {
        int kind, on;
        const char* want;  // types of a..d
    } cases[] = {{0, 1, "0110"}, {1, 1, "0110"}, {0, 1, "0110"}, {0, 0, "0000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + (c.on ? " on" : " off"));
        line->needsReflow = 0;
        EXPECT_EQ(dpTLSelectSetDecoration(bc.get(), c.kind, c.on), 0);
        std::string got;
        for (int i = 0; i < 4; i++) got += char('0' + type(i, c.kind));
        EXPECT_EQ(got, c.want);
    }
    EXPECT_EQ(shared->entry[0].type, 0);
    EXPECT_EQ(shared->entry[1].type, 0);
    EXPECT_EQ(dpTLSelectSetDecoration(bc.get(), 7, 1), 0);  // no such kind: nothing
}

TEST_F(TLAttrTest, FillAndStrokeColours) {
    DPTLine* line = Chain({"abc"});
    ASSERT_NE(line, nullptr);
    Sel ab = Range(line, 0, 1);
    DPColour red{};
    red.space = DP_CS_DEVICE_RGB;
    red.count = 3;
    red.comps[0] = 1;
    ASSERT_EQ(dpTLSelectSetColour(ab.get(), &red, 0), 0) << kvnErrorText();
    EXPECT_EQ(T(line, 0)->fill->space, DP_CS_DEVICE_RGB);
    EXPECT_FLOAT_EQ(T(line, 1)->fill->comps[0], 1);
    EXPECT_NE(T(line, 2)->fill->space, DP_CS_DEVICE_RGB);
    EXPECT_EQ(line->needsReflow, 1);
    ASSERT_EQ(dpTLSelectSetStrokeColour(ab.get(), &red, 0), 0) << kvnErrorText();
    EXPECT_TRUE(dpVisObjHasStroke(line->chars[0]));
    EXPECT_FALSE(dpVisObjHasStroke(line->chars[2]));
    ASSERT_EQ(dpTLSelectRemoveStrokeColour(ab.get()), 0);
    EXPECT_FALSE(dpVisObjHasStroke(line->chars[0]));
    // A colour marked "none" removes the fill; so does the reset.
    DPColour none = red;
    none.defaultMark = -1;
    Sel a = Range(line, 0, 0);
    ASSERT_EQ(dpTLSelectSetColour(a.get(), &none, 0), 0);
    EXPECT_FALSE(dpVisObjHasFill(line->chars[0]));
    EXPECT_TRUE(dpVisObjHasFill(line->chars[1]));
    Sel b = Range(line, 1, 1);
    ASSERT_EQ(dpTLSelectResetColour(b.get()), 0);
    EXPECT_FALSE(dpVisObjHasFill(line->chars[1]));
    EXPECT_TRUE(dpVisObjHasFill(line->chars[2]));
}

// ---------------------------------------------------------------------------
// Attribute dictionaries and private properties

TEST_F(TLAttrTest, AttributesAndTheFieldIdThatMustNotLeak) {
    DPTLine* line = Chain({"abcd"});
    ASSERT_NE(line, nullptr);
    // All four chars share one dictionary with field id 3.
    DPDict* shared = dpDictCreate(doc);
    ASSERT_NE(shared, nullptr);
    dpDictPutInt(shared, "FID", 3);
    for (int i = 0; i < 4; i++) T(line, i)->attribs = shared;
    auto fid = [&](int i) {
        DPObj* v = T(line, i)->attribs ? dpDictRawValue(T(line, i)->attribs, "FID") : nullptr;
        return v ? dpObjGetInt(v) : -1;
    };
    Sel bc = Range(line, 1, 2);
    DPObj nine;
    dpObjSetInt(9, &nine);
    ASSERT_EQ(dpTLSelectSetAttr(bc.get(), "FID", &nine), 0);
    EXPECT_EQ(fid(0), 3);
    EXPECT_EQ(fid(1), 9);
    EXPECT_EQ(fid(2), 9);
    EXPECT_EQ(fid(3), 3);
    EXPECT_EQ(dpObjGetInt(dpDictRawValue(shared, "FID")), 3);
    DPObj* common = dpTLSelectGetCommonAttr(bc.get(), "FID");
    ASSERT_NE(common, nullptr);
    EXPECT_EQ(dpObjGetInt(common), 9);
    // The same id again copies nothing.
    DPDict* own = T(line, 1)->attribs;
    ASSERT_EQ(dpTLSelectSetAttr(bc.get(), "FID", &nine), 0);
    EXPECT_EQ(T(line, 1)->attribs, own);

    Sel all = Range(line, 0, 3);
    EXPECT_EQ(dpTLSelectGetCommonAttr(all.get(), "FID"), nullptr);  // two values
    EXPECT_EQ(dpTLSelectGetCommonAttr(all.get(), "Lang"), nullptr);
    // Empty values remove the key; others are stored.
    DPObj lang, empty, zero;
    dpObjSetName("en", &lang);
    dpObjSetName("", &empty);
    dpObjSetReal(&zero, 0);
    ASSERT_EQ(dpTLSelectSetAttr(all.get(), "Lang", &lang), 0);
    common = dpTLSelectGetCommonAttr(all.get(), "Lang");
    ASSERT_NE(common, nullptr);
    EXPECT_TRUE(dpObjIsName(common, "en"));
    const DPObj* emptyValues[] = {&empty, &zero, nullptr};
    for (const DPObj* v : emptyValues) {
        ASSERT_EQ(dpTLSelectSetAttr(all.get(), "Lang", &lang), 0);
        ASSERT_EQ(dpTLSelectSetAttr(bc.get(), "Lang", v), 0);
        EXPECT_EQ(dpDictRawValue(T(line, 1)->attribs, "Lang"), nullptr);
        EXPECT_NE(dpDictRawValue(T(line, 0)->attribs, "Lang"), nullptr);
    }
    // A char without a dictionary gets one.
    T(line, 3)->attribs = nullptr;
    Sel d = Range(line, 3, 3);
    ASSERT_EQ(dpTLSelectSetAttr(d.get(), "Lang", &lang), 0);
    ASSERT_NE(T(line, 3)->attribs, nullptr);
    // Private properties.
    ASSERT_EQ(dpTLSelectSetLink(bc.get(), "SuperScript", &zero), 0);
    EXPECT_NE(dpVisObjGetProp(line->chars[1], "SuperScript"), nullptr);
    EXPECT_EQ(dpVisObjGetProp(line->chars[0], "SuperScript"), nullptr);
}

// ---------------------------------------------------------------------------
// Fonts

TEST_F(TLAttrTest, FontSwitchAndUnchangedFont) {
    first_ = Chain({"abcd", "xy"},
                   {embeddedFont("TestSans", 12), embeddedFont("OtherSans", 12), dejaVuProgram()},
                   12, {1, 2}, 2);
    DPTLine* line = first_;
    ASSERT_NE(line, nullptr);
    DPFont* f1 = Font(1);
    DPFont* f2 = Font(2);
    ASSERT_NE(f1, nullptr);
    ASSERT_NE(f2, nullptr);
    Sel bc = Range(line, 1, 2);
    const struct {
        const char* what;
        int force, unicodeOnly;
        DPFont* font;
        int changed;
        DPFont* want;
    } cases[] = {
        {"only Unicode chars: none here", 0, 1, f2, 0, f1},
        {"to F2", 0, 0, f2, 1, f2},
        {"F2 again: nothing", 0, 0, f2, 0, f2},
        {"forced back", 1, 0, f1, 1, f1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int changed = -1;
        EXPECT_EQ(dpTLSelectSetFont(bc.get(), c.font, c.force, c.unicodeOnly, &changed), 0);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(dpTextGetFont(line->chars[1]), c.want);
        EXPECT_EQ(dpTextGetFont(line->chars[2]), c.want);
        EXPECT_EQ(dpTextGetFont(line->chars[0]), f1);
        EXPECT_EQ(dpTextGetUnichar(line->chars[1]), 'b');
    }
    // The common font: one font and size, else error 29.
    float size = 0;
    EXPECT_EQ(dpTLSelectGetCommonFont(bc.get(), &size), f1);
    EXPECT_NEAR(size, 12, 1e-3);
    Sel mixed(dpTLCreateSelection(line, line->chars[0], line->next->chars[0]));
    kvnErrorClear();  // the query below reports its own
    EXPECT_EQ(dpTLSelectGetCommonFont(mixed.get(), &size), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_MISMATCH);
    EXPECT_EQ(dpTLSelectGetCommonFontName(mixed.get(), nullptr), nullptr);
    kvnErrorClear();  // as expected
    ASSERT_EQ(dpTLSelectSetFontSize(bc.get(), 14), 0);
    Sel abc = Range(line, 0, 2);
    EXPECT_EQ(dpTLSelectGetCommonFont(abc.get(), &size), f1);
    EXPECT_EQ(size, -1);
    kvnErrorClear();  // as expected
    int control = -1;
    char* name = dpTLSelectGetCommonFontName(abc.get(), &control);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "TestSans");
    EXPECT_EQ(control, 0);
    free(name);
}

TEST_F(TLAttrTest, CommonFontNameLosesItsSubsetPrefix) {
    first_ = Chain({"ab"}, {namedFont("ABCDEF+TestSans")});
    ASSERT_NE(first_, nullptr);
    Sel ab = Range(first_, 0, 1);
    char* name = dpTLSelectGetCommonFontName(ab.get(), nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "TestSans");
    free(name);
}

// A char no font draws: a fall-back font when the system has one, else
// (no keepOwn) the target font as asked; with keepOwn its own font. A
// ligature no font has becomes its letters, split into chars.
TEST_F(TLAttrTest, FallBacksAndLigatureLetters) {
    first_ = Chain({"abcd", "xy"},
                   {embeddedFont("TestSans", 12), embeddedFont("OtherSans", 12), dejaVuProgram()},
                   12, {1, 2}, 2);
    DPTLine* line = first_;
    ASSERT_NE(line, nullptr);
    DPFont* f1 = Font(1);
    DPFont* f2 = Font(2);
    ASSERT_NE(f2, nullptr);
    // c becomes the ligature fi, d the letter zhe, held as Unicode values.
    for (auto [i, u] : {std::pair{2, 0xFB01}, std::pair{3, 0x416}}) {
        T(line, i)->chars->chars[0].code = uint16_t(u);
        T(line, i)->textFlags |= DP_TEXT_IS_UNICODE;
    }
    DPFont* fiFallback = dpFontFindFallbackFont(doc, f2, 0xFB01);
    DPFont* zheFallback = dpFontFindFallbackFont(doc, f2, 0x416);
    kvnErrorClear();  // the environment decides whether there are any

    // The check: every char but zhe can be drawn in F2 (fi through its
    // letters); zhe only with a fall-back.
    Sel abc = Range(line, 0, 2);
    Sel d = Range(line, 3, 3);
    EXPECT_EQ(dpTLSelectCheckFont(abc.get(), f2), 1);
    EXPECT_EQ(dpTLSelectCheckFont(d.get(), f2), zheFallback ? 1 : 0);
    EXPECT_EQ(dpTLSelectCheckFont(d.get(), nullptr), 0);
    EXPECT_EQ(dpTLSelectCheckFont(nullptr, f2), 0);
    kvnErrorClear();  // the failed checks' errors

    // keepOwn: a char no font draws stays in its own font.
    int changed = 0;
    if (!zheFallback) {
        ASSERT_EQ(dpTLSelectSetFontEx(d.get(), f2, 0, 0, &changed, 1), 0);
        EXPECT_EQ(dpTextGetFont(line->chars[3]), f1);
        EXPECT_EQ(changed, 0);
    }
    Sel cd = Range(line, 2, 3);
    ASSERT_EQ(dpTLSelectSetFont(cd.get(), f2, 0, 0, &changed), 0);
    EXPECT_EQ(changed, 1);
    if (fiFallback) {
        EXPECT_EQ(dpTextGetFont(line->chars[2]), fiFallback);
        EXPECT_EQ(dpTextGetUnichar(line->chars[2]), 0xFB01);
    } else {
        // f and i, two chars of F2.
        ASSERT_GE(line->count, 5);
        EXPECT_EQ(dpTextGetUnichar(line->chars[2]), 'f');
        EXPECT_EQ(dpTextGetUnichar(line->chars[3]), 'i');
        EXPECT_EQ(dpTextGetFont(line->chars[2]), f2);
        EXPECT_EQ(dpTextGetFont(line->chars[3]), f2);
    }
    DPVisObj* zhe = line->chars[line->count - 1];
    EXPECT_EQ(dpTextGetFont(zhe), zheFallback ? zheFallback : f2);
}

TEST_F(TLAttrTest, SplitsCharObjectsHoldingSeveralChars) {
    DPTLine* line = Chain({"ab"});
    ASSERT_NE(line, nullptr);
    // b holds "bcd".
    DPTextObj* b = T(line, 1);
    CharString* cs = csalloc(3, page->objectArena);
    ASSERT_NE(cs, nullptr);
    cs->count = 3;
    for (int k = 0; k < 3; k++) {
        cs->chars[k] = CharStringEntry{};
        cs->chars[k].code = cs->chars[k].glyph[0] = uint16_t('b' + k);
    }
    b->chars = cs;
    Sel all = Range(line, 0, 1);
    ASSERT_EQ(dpTLSelectSplitChars(all.get()), 0) << kvnErrorText();
    ASSERT_EQ(line->count, 4);
    std::string text;
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(dpTextGetNumChars(line->chars[i]), 1);
        text += char(dpTextGetUnichar(line->chars[i]));
    }
    EXPECT_EQ(text, "abcd");
    EXPECT_EQ(dpTextGetFont(line->chars[3]), dpTextGetFont(line->chars[0]));
}

// Families and styles among the document's fonts: Zadtest has a regular and
// a bold face, Zadsolo only a regular one. Lines: TestSans, its bold face,
// Zadtest, Zadsolo, Zadtest bold.
class TLFamilyTest : public TLAttrTest {
protected:
    void SetUp() override {
        TLAttrTest::SetUp();
        first_ = Chain({"ab", "cd", "ef", "gh", "ij"},
                       {embeddedFont("TestSans", 15), embeddedFont("TestSans-Bold", 15),
                        embeddedFont("Zadtest", 15), embeddedFont("Zadtest-Bold", 15),
                        embeddedFont("Zadsolo", 15), dejaVuProgram()},
                       12, {1, 2, 3, 5, 4}, 5);
        ASSERT_NE(first_, nullptr);
    }
    DPTLine* L(int n) {
        DPTLine* l = first_;
        while (l && n-- > 0) l = l->next;
        return l;
    }
};

TEST_F(TLFamilyTest, EachCharTakesTheFaceOfItsStyle) {
    Sel two(dpTLCreateSelection(first_, L(0)->chars[0], L(1)->chars[1]));
    DPTLFamilyRequest request{nullptr, "Zadtest"};
    int changed = 0;
    ASSERT_EQ(dpTLSelectSetFontFamily(two.get(), &request, 0, &changed), 0) << kvnErrorText();
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(dpTextGetFont(L(0)->chars[0]), Font(3));
    EXPECT_EQ(dpTextGetFont(L(0)->chars[1]), Font(3));
    EXPECT_EQ(dpTextGetFont(L(1)->chars[0]), Font(4));
    EXPECT_EQ(request.chosen, Font(4));
}

// A family without a face for one char's style: the chars before it are
// switched, laid out, and the setter answers 15 with the family's name.
TEST_F(TLFamilyTest, AFamilyWithoutTheFaceReports15) {
    DPFont* regular = Font(3);
    Sel two(dpTLCreateSelection(first_, L(0)->chars[0], L(1)->chars[1]));
    DPTLFamilyRequest request{nullptr, "Zadsolo"};
    int changed = 0;
    kvnErrorClear();  // the setter's own error is looked at below
    EXPECT_EQ(dpTLSelectSetFontFamily(two.get(), &request, 0, &changed), KVN_ERR_NOT_EXIST);
    EXPECT_STREQ(kvnErrorText(), "Font Family 'Zadsolo' not available");
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(dpTextGetFont(L(0)->chars[0]), Font(5));
    EXPECT_EQ(dpTextGetFont(L(1)->chars[0]), Font(2));  // the bold char stays
    EXPECT_EQ(L(0)->needsReflow, 1);
    kvnErrorClear();  // as expected
    DPTLFamilyRequest none{nullptr, "Zadnowhere"};
    Sel ef = Range(L(2), 0, 1);
    EXPECT_EQ(dpTLSelectSetFontFamily(ef.get(), &none, 0, &changed), KVN_ERR_NOT_EXIST);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(dpTextGetFont(L(2)->chars[0]), regular);
    kvnErrorClear();  // as expected
}

TEST_F(TLFamilyTest, BoldItalicAndFakeBold) {
    const struct {
        const char* what;
        int line, mask, bits;
        int ok;
        int wantFont;  // resource number, 0: unchanged
        int fakeBold;
    } cases[] = {
        {"bold: the bold face", 2, 1, 1, 1, 4, 0},
        {"bold off: the regular face", 2, 1, 0, 1, 3, 0},
        {"italic: no face", 2, 2, 2, 0, 3, 0},
        {"bold without a bold face: fake bold", 3, 1, 1, 1, 5, 1},
        {"bold off a fake bold char: the mark goes", 3, 1, 0, 1, 5, 0},
        {"bits outside the mask count for nothing", 2, 0, 3, 1, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sel s = Range(L(c.line), 0, 1);
        int ok = -1;
        EXPECT_EQ(dpTLSelectSetStyleFlags(doc, s.get(), c.mask, c.bits, &ok), 0);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(dpTextGetFont(L(c.line)->chars[0]), Font(c.wantFont));
        EXPECT_EQ(dpTextGetFakeBold(L(c.line)->chars[1]), c.fakeBold);
    }
    kvnErrorClear();  // look-ups that found nothing
}

// ---------------------------------------------------------------------------
// A saved page: a word set at 18 points is written, passes qpdf and reads.

class TLAttrSaveTest : public GalleyFitTest {};

TEST_F(TLAttrSaveTest, LargerWordIsSavedAndReads) {
    Make({{{100, 700, "Alpha"}, {100, 686, "Beta"}, {100, 672, "Gamma"}}});
    auto galleys = Galleys(pages[0]);
    ASSERT_EQ(galleys.size(), 1u);
    DPTLine* beta = galleys[0]->firstLine->next;
    ASSERT_NE(beta, nullptr);
    Sel word(dpTLSelectWord(beta, 1));
    ASSERT_NE(word, nullptr);
    ASSERT_EQ(dpTLSelectSetFontSize(word.get(), 18), 0);
    EXPECT_NEAR(dpTextGetFontSize(beta->chars[0]), 18, 1e-3);
    pages[0]->listEdited = 1;
    dpPageSetModified(pages[0]);
    const std::string out = at("larger.pdf");
    ASSERT_EQ(dpDocSerialise(out.c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
    ProcResult check = qpdfCheck(out);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    ProcResult text = pdfToText(out);
    ASSERT_EQ(text.status, 0) << text.err;
    for (const char* w : {"Alpha", "Beta", "Gamma"})
        EXPECT_NE(text.out.find(w), std::string::npos) << w << "\n" << text.out;
    // The content sets Beta, and only Beta, at 18 points (the writer puts
    // the size into the text matrix).
    ProcResult qdf = procRun({"qpdf", "--qdf", "--object-streams=disable", out, "-"});
    const size_t big = qdf.out.find("18 0 0 18 ");
    ASSERT_NE(big, std::string::npos) << qdf.out;
    EXPECT_EQ(qdf.out.find("18 0 0 18 ", big + 1), std::string::npos);
    EXPECT_LT(big, qdf.out.find("(Beta)"));
    EXPECT_GT(big, qdf.out.find("(Alpha)"));
}

// The edit stamp: the selection's paragraphs get "CI" and its chars the
// document's edit count; other paragraphs keep theirs.
TEST_F(TLAttrSaveTest, EditStampOnParagraphsAndChars) {
    Make({{{100, 700, "Alpha"}, {100, 686, "Beta"}, {100, 672, "Gamma"}}});
    auto galleys = Galleys(pages[0]);
    ASSERT_EQ(galleys.size(), 1u);
    auto lines = Lines(galleys[0]);
    ASSERT_EQ(lines.size(), 3u);
    for (DPTLine* l : lines) EndPara(l);
    doc->changeNumber = 5;
    Sel first(dpTLSelectWord(lines[0], 1));
    ASSERT_EQ(dpTLSelectSetCI(first.get(), 1), 0) << kvnErrorText();
    DPObj* ci = dpTLGetParaAttr(lines[0], "CI");
    ASSERT_NE(ci, nullptr);
    EXPECT_EQ(dpObjGetInt(ci), 5);
    EXPECT_EQ(dpTLGetParaAttr(lines[1], "CI"), nullptr);
    kvnErrorClear();  // the missing key
    EXPECT_EQ(dpVisObjAsText(lines[0]->chars[0])->editStamp, 5);
    EXPECT_EQ(dpVisObjAsText(lines[1]->chars[0])->editStamp, 0);
}

// ---------------------------------------------------------------------------
// Large and damaged input

TEST_F(TLAttrTest, AChainOfFiveThousandLines) {
    std::vector<std::string> lines(5000, "word");
    DPTLine* first = Chain(lines, {embeddedFont("TestSans", 11), dejaVuProgram()}, 10, {}, 1);
    ASSERT_NE(first, nullptr);
    DPTLine* last = dpTLGetLast(first);
    int lineCount = 0;
    for (DPTLine* l = first; l; l = l->next) lineCount += l->count > 0;
    EXPECT_GE(lineCount, 5000);
    Sel all(dpTLCreateSelection(first, first->chars[0], last->chars[last->count - 1]));
    ASSERT_NE(all, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dpTLSelectApplySuperScript(all.get(), 1), 0);
    EXPECT_NEAR(dpVisObjAsText(last->chars[3])->textSize, 6.25, 1e-3);
    EXPECT_EQ(dpTLSelectApplySuperScript(all.get(), 0), 0);
    EXPECT_NEAR(dpVisObjAsText(last->chars[3])->textSize, 10, 1e-3);
    EXPECT_EQ(dpTLSelectSetFontSize(all.get(), 11), 0);
    EXPECT_EQ(dpTLSelectSetCharSpace(all.get(), 0, 20), 0);
    float size = 0;
    EXPECT_NE(dpTLSelectGetCommonFont(all.get(), &size), nullptr);
    EXPECT_NEAR(size, 11, 1e-3);
    EXPECT_EQ(dpTLSelectCheckFont(all.get(), dpTextGetFont(first->chars[0])), 1);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 60);
}

// A font whose program is damaged: no crash, an answer in bounded time.
TEST_F(TLAttrTest, AFontWithADamagedProgram) {
    std::string widths;
    for (int c = 32; c <= 126; c++) widths += "500 ";
    std::string damaged =
        "<< /Type /Font /Subtype /TrueType /BaseFont /Broken /FirstChar 32 /LastChar 126 "
        "/Widths [" +
        widths + "] /Encoding /WinAnsiEncoding /FontDescriptor 12 0 R >>";
    std::string descriptor =
        "<< /Type /FontDescriptor /FontName /Broken /Flags 32 /FontBBox [0 -200 1000 800] "
        "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 13 0 R >>";
    std::string program =
        PdfBuild::stream("", std::string("\0\1\0\0garbage", 11) + std::string(300, 'x'));
    first_ = Chain({"abc", "de"}, {simpleFont(), damaged, descriptor, program}, 12, {1, 2}, 2);
    ASSERT_NE(first_, nullptr);
    DPFont* broken = Font(2);
    ASSERT_NE(broken, nullptr);
    Sel abc = Range(first_, 0, 2);
    const auto start = std::chrono::steady_clock::now();
    int check = dpTLSelectCheckFont(abc.get(), broken);
    EXPECT_TRUE(check == 0 || check == 1);
    int changed = -1;
    EXPECT_EQ(dpTLSelectSetFont(abc.get(), broken, 0, 0, &changed), 0);
    EXPECT_TRUE(changed == 0 || changed == 1);
    EXPECT_EQ(first_->count, 3);
    DPTLFamilyRequest request{nullptr, "Broken"};
    dpTLSelectSetFontFamily(abc.get(), &request, 0, &changed);
    int ok = -1;
    EXPECT_EQ(dpTLSelectSetStyleFlags(doc, abc.get(), 1, 1, &ok), 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30);
    kvnErrorClear();  // whatever the damaged program reported
}

}  // namespace
