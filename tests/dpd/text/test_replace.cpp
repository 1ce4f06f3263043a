// The in-place replace on test-made chains of text lines: one-line
// replaces kept at their start, end or middle, empty replacements, the
// char-spacing floor, attribute-only changes, a font that lacks a char,
// families without a face, the chain's last word, styled chars, the change
// list and mode names, paragraphs edited by their Para id, fonts noted,
// the engine switches, and large or damaged input.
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
#include "dpd/content/dptextops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpfallback.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpreplace.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextdecor.h"
#include "dpd/text/dptlattr.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/content/texttest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

struct SelFree {
    void operator()(DPTLSelection* s) const { free(s); }
};
using Sel = std::unique_ptr<DPTLSelection, SelFree>;
struct InfoFree {
    void operator()(DPReplaceInfo* i) const { dpReplaceInfoFree(i); }
};
using Info = std::unique_ptr<DPReplaceInfo, InfoFree>;

float StartX(DPVisObj* c) { return dpVisObjAsText(c)->textMatrix.e; }
float EndX(DPVisObj* c) {
    DPMatrix m = *dpTextGetMatrix(c);
    dpTextComputeCharPositions(c, &m);
    return m.e;
}
// Where the char's glyph ends: its advance without its char spacing (the
// line's spacing pass gives the last new char of a longer word a negative
// spacing that reaches back to the char after it).
float GlyphEndX(DPVisObj* c) { return EndX(c) - dpVisObjAsText(c)->charSpacing; }

class ReplaceTest : public ContentPageTest {
protected:
    void TearDown() override {
        // Whatever a case left, the next starts from the engine's defaults.
        dpSetPrevChar(0);
        ContentPageTest::TearDown();
    }
    // Each line's text in its font resource (F1 unless given), 20 points
    // apart at `size`; the objects from 10 on are the given ones, the first
    // `fontCount` of them (all without it) the fonts F1 to Fn.
    DPTLine* Chain(const std::vector<std::string>& lines, const std::vector<std::string>& fonts,
                   float size = 12, const std::vector<int>& fontOf = {}, size_t fontCount = 0,
                   const std::string& moreResources = "") {
        std::string res = "/Font <<";
        if (!fontCount) fontCount = fonts.size();
        for (size_t i = 0; i < fontCount; i++)
            res += " /F" + std::to_string(i + 1) + " " + std::to_string(10 + i) + " 0 R";
        res += " >> " + moreResources;
        std::string body = "BT 100 700 Td ";
        for (size_t i = 0; i < lines.size(); i++) {
            int f = i < fontOf.size() ? fontOf[i] : 1;
            body += "/F" + std::to_string(f) + " " + std::to_string(size) + " Tf ";
            body += (i ? "0 -20 Td " : "") + std::string("(") + lines[i] + ") Tj ";
        }
        body += "ET";
        if (Parse(body, res, fonts) != 0) return nullptr;
        int status = -1;
        first_ = tlwBuildPageLines(page, &status);
        EXPECT_EQ(status, 0);
        return first_;
    }
    DPTLine* Chain(const std::vector<std::string>& lines, float size = 12) {
        return Chain(lines, {simpleFont()}, size);
    }
    Sel Range(DPTLine* line, int from, int to) {
        return Sel(dpTLCreateSelection(line, line->chars[from], line->chars[to]));
    }
    // The line's text, synthetic spaces as blanks.
    static std::string Text(DPTLine* line) {
        std::string out;
        for (int32_t i = 0; line && i < line->count; i++) {
            int u = dpTLGetUnichar(line, i);
            out += u == DP_TEXT_SYNTHETIC_SPACE ? ' ' : u < 128 && u >= 32 ? char(u) : '?';
        }
        return out;
    }
    static std::string SelText(DPTLSelection* sel) {
        ichar* t = dpTLSelectGetText(sel);
        std::string out;
        for (ichar* p = t; p && *p; p++) out += *p == DP_TEXT_SYNTHETIC_SPACE ? ' ' : char(*p);
        free(t);
        return out;
    }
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
    static std::string FontName(DPFont* f) {
        DPObj* name = f && f->dict ? dpDictRawValue(f->dict, "BaseFont") : nullptr;
        return name && name->type == DP_NAME ? dpNameGetStr(name->u.name) : "";
    }
    Info NewInfo(const char16_t* text) {
        Info info(dpReplaceInfoCreate());
        EXPECT_NE(info, nullptr);
        if (info) info->text = text;
        return info;
    }
    DPTLine* first_ = nullptr;
};

// ---------------------------------------------------------------------------
// One-line replaces in Text mode

// "alpha beta gamma": beta (chars 6 to 9) becomes a longer word. Start
// keeps its start, End its end, Center (and none) its middle; the chars
// after it stay where they were, the line is measured again and not
// reflowed, the selection names the new word and one text entry is listed.
TEST_F(ReplaceTest, OneLineReplaceKeepsStartEndOrMiddle) {
    const struct {
        const char* what;
        int align;
        int keep;  // 0 start, 1 end, 2 middle
    } cases[] = {
        {"Start", 'L', 0},
        {"End", 'R', 1},
        {"Center", 'C', 2},
        {"none: the middle", 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DPTLine* line = Chain({"alpha beta gamma"});
        ASSERT_NE(line, nullptr);
        ASSERT_EQ(Text(line), "alpha beta gamma");
        const float oldStart = StartX(line->chars[6]);
        const float oldEnd = EndX(line->chars[9]);
        DPVisObj* g = line->chars[11];
        const float gammaX = StartX(g);
        Sel beta = Range(line, 6, 9);
        Info info = NewInfo(u"betabeta");
        info->align = c.align;
        ASSERT_EQ(dpTLSelectReplaceText(beta.get(), info.get()), 0) << kvnErrorText();
        EXPECT_EQ(Text(line), "alpha betabeta gamma");
        EXPECT_EQ(SelText(beta.get()), "betabeta");
        EXPECT_EQ(beta->count, 8);
        EXPECT_EQ(info->changed, 1);
        EXPECT_EQ(dpReplaceInfoGetCount(info.get()), 1);
        DPReplaceEntry* e = dpReplaceInfoGetEntry(info.get(), 0);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind, DP_CHANGE_TEXT);
        EXPECT_EQ(e->marker, -1);
        EXPECT_EQ(e->selection.start, line->chars[6]);
        EXPECT_EQ(e->selection.end, line->chars[13]);
        const float newStart = StartX(line->chars[6]);
        const float newEnd = GlyphEndX(line->chars[13]);
        EXPECT_GT(newEnd - newStart, oldEnd - oldStart + 1);
        if (c.keep == 0) {
            EXPECT_NEAR(newStart, oldStart, 0.01);
        } else if (c.keep == 1) {
            EXPECT_NEAR(newEnd, oldEnd, 0.01);
        } else {
            EXPECT_NEAR(newStart + newEnd, oldStart + oldEnd, 0.02);
        }
        // gamma has not moved: no reflow.
        EXPECT_EQ(line->chars[15], g);
        EXPECT_NEAR(StartX(g), gammaX, 1e-4);
        EXPECT_EQ(dpGetPrevChar(), 0);
    }
}

// The new word's char spacing is the old text's average (thousandths of
// its size), and a given spacing wins.
TEST_F(ReplaceTest, NewTextTakesTheMeasuredOrGivenSpacing) {
    DPTLine* line = Chain({"alpha beta gamma"});
    ASSERT_NE(line, nullptr);
    for (int i = 6; i <= 9; i++) dpVisObjAsText(line->chars[i])->charSpacing = 0.24f;  // 20/1000
    Sel beta = Range(line, 6, 9);
    Info info = NewInfo(u"zeta");
    info->align = 'L';
    ASSERT_EQ(dpTLSelectReplaceText(beta.get(), info.get()), 0) << kvnErrorText();
    // The last char's spacing is measured from where the next char stands.
    for (int i = 6; i <= 8; i++)
        EXPECT_NEAR(dpVisObjAsText(line->chars[i])->charSpacing, 0.24, 0.01);
    info->charSpacingSet = 1;
    info->charSpacing = 50;
    info->text = u"eta";
    ASSERT_EQ(dpTLSelectReplaceText(beta.get(), info.get()), 0) << kvnErrorText();
    EXPECT_EQ(Text(line), "alpha eta gamma");
    EXPECT_NEAR(dpVisObjAsText(line->chars[6])->charSpacing, 0.6, 0.01);
    EXPECT_EQ(dpReplaceInfoGetCount(info.get()), 2);
}

// An empty replacement deletes the chars; the selection collapses to its
// line's first char with count 0, an entry is still listed and `changed`
// set.
TEST_F(ReplaceTest, EmptyReplacementCollapsesTheSelection) {
    DPTLine* line = Chain({"alpha beta gamma"});
    ASSERT_NE(line, nullptr);
    Sel beta = Range(line, 6, 9);
    Info info = NewInfo(u"");
    ASSERT_EQ(dpTLSelectReplaceText(beta.get(), info.get()), 0) << kvnErrorText();
    EXPECT_EQ(Text(line), "alpha  gamma");
    EXPECT_EQ(beta->count, 0);
    EXPECT_EQ(beta->start, line->chars[0]);
    EXPECT_EQ(beta->end, line->chars[0]);
    EXPECT_EQ(info->changed, 1);
    EXPECT_EQ(dpReplaceInfoGetCount(info.get()), 1);
}

// The end char's char spacing below -0.06 is raised to -0.06 before the
// insert copies it; one above stays.
TEST_F(ReplaceTest, EndCharSpacingFloor) {
    const struct {
        float before, after;
    } cases[] = {{-0.5f, -0.06f}, {-0.03f, -0.03f}, {0.2f, 0.2f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        DPTLine* line = Chain({"alpha beta gamma"});
        ASSERT_NE(line, nullptr);
        DPVisObj* end = line->chars[9];
        dpVisObjAsText(end)->charSpacing = c.before;
        Sel beta = Range(line, 6, 9);
        Info info = NewInfo(u"zeta");
        ASSERT_EQ(dpTLSelectReplaceText(beta.get(), info.get()), 0) << kvnErrorText();
        EXPECT_NEAR(dpVisObjAsText(end)->charSpacing, c.after, 1e-6);
    }
}

// ---------------------------------------------------------------------------
// Attribute-only changes

// A fill colour alone: the colour changes, `changed` stays 0 and the text
// is not re-spaced; a size counts as a change and re-spaces.
TEST_F(ReplaceTest, ColourAloneIsNoChangeSizeIs) {
    DPTLine* line = Chain({"alpha beta gamma"});
    ASSERT_NE(line, nullptr);
    for (int i = 6; i <= 9; i++) dpVisObjAsText(line->chars[i])->charSpacing = 0.5f;
    dpVisObjAsText(line->chars[6])->charSpacing = 0.1f;
    Sel beta = Range(line, 6, 9);
    DPColour red{};
    red.space = DP_CS_DEVICE_RGB;
    red.count = 3;
    red.comps[0] = 1;
    Info info = NewInfo(nullptr);
    info->fillColour = &red;
    ASSERT_EQ(dpTLSelectReplaceText(beta.get(), info.get()), 0) << kvnErrorText();
    EXPECT_EQ(info->changed, 0);
    EXPECT_EQ(dpReplaceInfoGetCount(info.get()), 1);
    DPTextObj* b = dpVisObjAsText(line->chars[6]);
    EXPECT_EQ(b->fill->space, DP_CS_DEVICE_RGB);
    EXPECT_NEAR(b->fill->comps[0], 1, 1e-6);
    EXPECT_NE(dpVisObjAsText(line->chars[0])->fill->space, DP_CS_DEVICE_RGB);
    EXPECT_NEAR(b->charSpacing, 0.1, 1e-6);  // not re-spaced

    info->fillColour = nullptr;
    info->fontSize = 18;
    ASSERT_EQ(dpTLSelectReplaceText(beta.get(), info.get()), 0) << kvnErrorText();
    EXPECT_EQ(info->changed, 1);
    EXPECT_NEAR(dpTextGetFontSize(line->chars[6]), 18, 1e-3);
    EXPECT_NEAR(dpTextGetFontSize(line->chars[0]), 12, 1e-3);
    // The average (about 33.3 thousandths of 12) on 18 points.
    EXPECT_NEAR(b->charSpacing, 18 * (1.6f / 4 / 12), 0.02);
}

// A target font lacking a glyph for a selected char (no fall-back either):
// error 50, no font changed, the size asked for already set.
TEST_F(ReplaceTest, FontLackingACharFailsAfterTheSizeChange) {
    first_ = Chain({"abcd", "xy"},
                   {embeddedFont("TestSans", 12), embeddedFont("OtherSans", 12), dejaVuProgram()},
                   12, {1, 2}, 2);
    DPTLine* line = first_;
    ASSERT_NE(line, nullptr);
    DPFont* f1 = Font(1);
    DPFont* f2 = Font(2);
    ASSERT_NE(f2, nullptr);
    // d becomes a private-use char no font draws.
    DPTextObj* d = dpVisObjAsText(line->chars[3]);
    d->chars->chars[0].code = 0xF8F0;
    d->textFlags |= DP_TEXT_IS_UNICODE;
    if (dpFontFindFallbackFont(doc, f2, 0xF8F0)) GTEST_SKIP() << "a fall-back draws U+F8F0";
    kvnErrorClear();  // the look-up found nothing
    Sel abcd = Range(line, 0, 3);
    Info info = NewInfo(nullptr);
    info->font = f2;
    info->fontSize = 50;
    EXPECT_EQ(dpTLSelectReplaceText(abcd.get(), info.get()), DP_ERR_CHARS_UNAVAILABLE);
    EXPECT_STREQ(kvnErrorText(), "Some of the characters are unavailable in the target font");
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(dpTextGetFont(line->chars[i]), f1);
        EXPECT_NEAR(dpTextGetFontSize(line->chars[i]), 50, 1e-3);
    }
    EXPECT_EQ(info->changed, 1);
    EXPECT_EQ(dpReplaceInfoGetCount(info.get()), 0);
    kvnErrorClear();  // as expected
    // Without the char the font is taken.
    Sel abc = Range(line, 0, 2);
    info->fontSize = 0;
    ASSERT_EQ(dpTLSelectReplaceText(abc.get(), info.get()), 0) << kvnErrorText();
    EXPECT_EQ(dpTextGetFont(line->chars[0]), f2);
    EXPECT_EQ(dpTextGetFont(line->chars[3]), f1);
}

// A family without a face for some char's style: every other step is
// done (font switched where it could be, colour, spacing, the change
// listed) and the replace answers 15 at the end.
TEST_F(ReplaceTest, FamilyWithoutAFaceAnswers15AfterTheRest) {
    first_ = Chain({"ab", "cd"},
                   {embeddedFont("TestSans", 13), embeddedFont("TestSans-Bold", 13),
                    embeddedFont("Zadsolo", 13), dejaVuProgram()},
                   12, {1, 2}, 3);
    ASSERT_NE(first_, nullptr);
    DPTLine* second = first_->next;
    ASSERT_NE(second, nullptr);
    Sel both(dpTLCreateSelection(first_, first_->chars[0], second->chars[1]));
    ASSERT_NE(both, nullptr);
    DPColour green{};
    green.space = DP_CS_DEVICE_RGB;
    green.count = 3;
    green.comps[1] = 1;
    Info info = NewInfo(nullptr);
    info->fontFamily = "Zadsolo";
    info->fillColour = &green;
    kvnErrorClear();  // the replace's own error is looked at below
    EXPECT_EQ(dpTLSelectReplaceText(both.get(), info.get()), KVN_ERR_NOT_EXIST);
    EXPECT_STREQ(kvnErrorText(), "Font Family 'Zadsolo' not available");
    EXPECT_EQ(FontName(dpTextGetFont(first_->chars[0])), "Zadsolo");
    EXPECT_EQ(FontName(dpTextGetFont(second->chars[0])), "TestSans-Bold");  // stays
    EXPECT_EQ(dpVisObjAsText(second->chars[1])->fill->space, DP_CS_DEVICE_RGB);
    EXPECT_EQ(info->changed, 1);
    EXPECT_EQ(dpReplaceInfoGetCount(info.get()), 1);
    EXPECT_EQ(FontName(info->font), "Zadsolo");
    kvnErrorClear();  // as expected
}

// A style no face gives: 15 with the style's name.
TEST_F(ReplaceTest, StyleWithoutAFace) {
    first_ = Chain({"ab"}, {embeddedFont("Zadsolo", 11), dejaVuProgram()}, 12, {}, 1);
    ASSERT_NE(first_, nullptr);
    Sel ab = Range(first_, 0, 1);
    Info info = NewInfo(nullptr);
    info->fontStyle = 2;
    EXPECT_EQ(dpTLSelectReplaceText(ab.get(), info.get()), KVN_ERR_NOT_EXIST);
    EXPECT_STREQ(kvnErrorText(),
                 "Some of the characters are unavailable in the target font weight: Italic");
    kvnErrorClear();  // as expected
}

// ---------------------------------------------------------------------------
// The chain's last word, styled chars, the switches

// A selection ending on the chain's last char: the new text goes in after
// it and survives the delete.
TEST_F(ReplaceTest, LastWordOfTheChain) {
    DPTLine* line = Chain({"alpha beta"});
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(dpTLGetLast(line), line);
    Sel beta = Range(line, 6, 9);
    Info info = NewInfo(u"omega");
    info->align = 'L';
    ASSERT_EQ(dpTLSelectReplaceText(beta.get(), info.get()), 0) << kvnErrorText();
    EXPECT_EQ(Text(line), "alpha omega");
    EXPECT_EQ(SelText(beta.get()), "omega");
    // The whole chain.
    Sel all = Range(line, 0, line->count - 1);
    info->text = u"x";
    ASSERT_EQ(dpTLSelectReplaceText(all.get(), info.get()), 0) << kvnErrorText();
    EXPECT_EQ(Text(line), "x");
}

// A word that ends its line but not the chain: the position after it is the
// next line's start, but the new word stays in the word's own line (it would
// stand over the next line's first word).
TEST_F(ReplaceTest, LastWordOfALineStaysInItsLine) {
    DPTLine* line = Chain({"alpha beta", "gamma delta"});
    ASSERT_NE(line, nullptr);
    ASSERT_NE(line->next, nullptr);
    ASSERT_EQ(Text(line->next), "gamma delta");
    Sel beta = Range(line, 6, 9);
    Info info = NewInfo(u"omega");
    info->align = 'L';
    ASSERT_EQ(dpTLSelectReplaceText(beta.get(), info.get()), 0) << kvnErrorText();
    EXPECT_EQ(Text(line), "alpha omega");
    EXPECT_EQ(Text(line->next), "gamma delta");
    EXPECT_EQ(SelText(beta.get()), "omega");
}

// The switches a replace sets are as found afterwards, also after a
// failure; previous char, form-edit mode, replace flag, translate mode.
TEST_F(ReplaceTest, EngineSwitchesAsFound) {
    DPTLine* line = Chain({"alpha beta gamma"});
    ASSERT_NE(line, nullptr);
    const struct {
        const char* what;
        const char16_t* text;
        bool nullSelectionEnd;
    } cases[] = {{"a replace", u"zeta", false}, {"a failure", u"zeta", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dpSetPrevChar(7);
        dpSetFormEditMode(0);
        int oldReplace = dpSetReplaceFlag(1);
        dpSetTranslateMode(0);
        Sel sel = Range(line, 0, 4);
        if (c.nullSelectionEnd) sel->start = nullptr, sel->tline = nullptr;
        Info info = NewInfo(c.text);
        int rc = dpTLSelectReplaceText(sel.get(), info.get());
        if (c.nullSelectionEnd) {
            EXPECT_NE(rc, 0);
        }
        kvnErrorClear();  // a failure is expected in one case
        EXPECT_EQ(dpGetPrevChar(), 7);
        EXPECT_EQ(dpGetFormEditMode(), 0);
        EXPECT_EQ(dpGetReplaceFlag(), 1);
        EXPECT_EQ(dpGetTranslateMode(), 0);
        dpSetReplaceFlag(oldReplace);
    }
}

// Inserting a string: the number of chars inserted, coloured as asked (a
// stroke alone takes the fill's place; colour space 0 removes).
TEST_F(ReplaceTest, InsertStringCountsAndColours) {
    DPTLine* line = Chain({"ab"});
    ASSERT_NE(line, nullptr);
    DPColour blue{};
    blue.space = DP_CS_DEVICE_RGB;
    blue.count = 3;
    blue.comps[2] = 1;
    DPColour none{};
    EXPECT_EQ(dpTLInsertString(nullptr, 0, u"x", nullptr, nullptr, nullptr, 0), -1);
    EXPECT_EQ(dpTLInsertString(line, 1, u"xyz", nullptr, &blue, nullptr, 0), 3);
    EXPECT_EQ(Text(line), "axyzb");
    EXPECT_EQ(dpVisObjAsText(line->chars[2])->fill->space, DP_CS_DEVICE_RGB);
    EXPECT_EQ(dpVisObjHasStroke(line->chars[2]), 0);
    EXPECT_EQ(dpTLInsertString(line, 0, u"s", nullptr, nullptr, &blue, 0), 1);
    EXPECT_EQ(dpVisObjHasFill(line->chars[0]), 0);
    EXPECT_EQ(dpVisObjHasStroke(line->chars[0]), 1);
    EXPECT_EQ(dpTLInsertString(line, 0, u"n", nullptr, &none, nullptr, 14), 1);
    EXPECT_EQ(dpVisObjHasFill(line->chars[0]), 0);
    EXPECT_NEAR(dpTextGetFontSize(line->chars[0]), 14, 1e-3);
    EXPECT_EQ(Text(line), "nsaxyzb");
    EXPECT_EQ(dpGetFormEditMode(), 0);
}

// Styled chars: a paragraph break whose flags are 0x06 sets "Center";
// underline and superscript flags; one with 0x08 alone "Justify".
TEST_F(ReplaceTest, StyledCharsAndParagraphBreaks) {
    DPTLine* line = Chain({"alpha beta"});
    ASSERT_NE(line, nullptr);
    DPFont* f = dpTextGetFont(line->chars[0]);
    // The line ends its paragraph, whose Para dict new breaks copy.
    ASSERT_EQ(dpTLInsertString(line, line->count, u"\n", nullptr, nullptr, nullptr, 0), 1);
    DPVisObj* end = line->chars[line->count - 1];
    end->props.type = DP_DICT;
    end->props.u.dict = dpDictCreate(doc);
    DPReplaceChar chars[5] = {};
    const uint16_t codes[] = {'x', 'y', 10, 'z'};
    const uint16_t flags[] = {DP_RCHAR_UNDERLINE, DP_RCHAR_SUPERSCRIPT, 0x06, 0};
    for (int k = 0; k < 4; k++) {
        chars[k].code = codes[k];
        chars[k].flags = flags[k];
        chars[k].font = f;
        chars[k].size = 12;
        chars[k].fill.space = DP_CS_DEVICE_GRAY;
        chars[k].fill.count = 1;
    }
    EXPECT_EQ(dpTLReplaceTextAligned(line, 5, chars), 4);
    DPTextObj* x = dpVisObjAsText(line->chars[5]);
    EXPECT_EQ(dpDecorationGetType(static_cast<DPDecoration*>(x->decoration), 0), 1);
    EXPECT_GT(dpVisObjAsText(line->chars[6])->rise, 0);
    EXPECT_NEAR(dpTextGetFontSize(line->chars[6]), 12 * 0.625, 0.01);
    EXPECT_EQ(dpVisObjAsText(line->chars[8])->rise, 0);
    DPObj* props = dpVisObjGetPropsObj(line->chars[7]);
    ASSERT_NE(props, nullptr);
    ASSERT_EQ(props->type, DP_DICT);
    EXPECT_TRUE(dpObjIsName(dpDictRawValue(props->u.dict, "TextAlign"), "Center"));
    DPReplaceChar justify[2] = {};
    justify[0].code = 10;
    justify[0].flags = 0x08;
    EXPECT_EQ(dpTLReplaceTextAligned(line, 0, justify), 1);
    props = dpVisObjGetPropsObj(line->chars[0]);
    ASSERT_TRUE(props && props->type == DP_DICT);
    EXPECT_TRUE(dpObjIsName(dpDictRawValue(props->u.dict, "TextAlign"), "Justify"));
}

// ---------------------------------------------------------------------------
// The record: change list, mode names, modes from the chars

TEST_F(ReplaceTest, ChangeListEntries) {
    DPTLine* line = Chain({"ab"});
    ASSERT_NE(line, nullptr);
    Info info = NewInfo(nullptr);
    Sel ab = Range(line, 0, 1);
    EXPECT_EQ(dpReplaceInfoAddSelection(info.get(), ab.get()), 0);
    EXPECT_EQ(dpReplaceInfoAddObject(info.get(), nullptr, &info, 3, 7), 0);
    const std::string longName(200, 'k');
    EXPECT_EQ(dpReplaceInfoAddText(info.get(), longName.c_str()), 0);
    EXPECT_EQ(dpReplaceInfoAddSelection(info.get(), nullptr), 0);
    EXPECT_EQ(dpReplaceInfoAddSelection(nullptr, ab.get()), 0);
    ASSERT_EQ(dpReplaceInfoGetCount(info.get()), 3);
    EXPECT_EQ(dpReplaceInfoGetEntry(info.get(), 0)->selection.end, line->chars[1]);
    EXPECT_EQ(dpReplaceInfoGetEntry(info.get(), 1)->kind, DP_CHANGE_LINK);
    EXPECT_EQ(dpReplaceInfoGetEntry(info.get(), 1)->linkIndex, 7);
    EXPECT_EQ(dpReplaceInfoGetEntry(info.get(), 1)->pageIndex, 3);
    EXPECT_EQ(strlen(dpReplaceInfoGetEntry(info.get(), 2)->name), 103u);
    EXPECT_EQ(dpReplaceInfoGetEntry(info.get(), 3), nullptr);
    EXPECT_EQ(dpReplaceInfoGetEntry(info.get(), -1), nullptr);
    EXPECT_EQ(dpReplaceInfoGetCount(nullptr), 0);
    dpReplaceInfoClear(info.get());
    EXPECT_EQ(dpReplaceInfoGetCount(info.get()), 0);
}

TEST_F(ReplaceTest, ModeNames) {
    const struct {
        const char* name;
        int reflow, textCase, editType;
    } cases[] = {
        {"Line", 1, 0, 9},  {"Text", 0, 0, 9},  {"Para", 2, 0, 9},   {"Other", 2, 0, 9},
        {"Upper", 2, 1, 9}, {"Lower", 2, 2, 9}, {"Single", 2, 0, 0}, {"Multiple", 2, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DPName* n = dpNameCreate(c.name);
        EXPECT_EQ(dpReflowModeFromName(n), c.reflow);
        EXPECT_EQ(dpTextCaseFromName(n), c.textCase);
        EXPECT_EQ(dpEditTypeFromName(n, 9), c.editType);
    }
    EXPECT_EQ(dpReflowModeFromName(nullptr), 2);
    EXPECT_EQ(dpEditTypeFromName(nullptr, 4), 4);
}

// Modes from the chars' shared attributes; a value not shared, or chars
// without attribute dictionaries, change nothing.
TEST_F(ReplaceTest, ModesFromTheChars) {
    DPTLine* line = Chain({"abc"});
    ASSERT_NE(line, nullptr);
    Sel abc = Range(line, 0, 2);
    Info info = NewInfo(nullptr);
    info->align = 'L';
    dpReplaceInfoSetModes(abc.get(), info.get());
    EXPECT_EQ(info->reflowMode, 0);
    EXPECT_EQ(info->align, 'L');
    DPObj v;
    ASSERT_EQ(dpTLSelectSetAttr(abc.get(), "ReflowMode", dpObjSetName("Line", &v)), 0);
    ASSERT_EQ(dpTLSelectSetAttr(abc.get(), "Align", dpObjSetName("End", &v)), 0);
    dpReplaceInfoSetModes(abc.get(), info.get());
    EXPECT_EQ(info->reflowMode, 1);
    EXPECT_EQ(info->align, 'R');
    Sel c = Range(line, 2, 2);
    // The chars share one attribute dictionary: c gets its own first.
    DPTextObj* ct = dpVisObjAsText(line->chars[2]);
    ct->attribs = dpDictCopy(ct->attribs);
    ASSERT_NE(ct->attribs, nullptr);
    ASSERT_EQ(dpTLSelectSetAttr(c.get(), "ReflowMode", dpObjSetName("Text", &v)), 0);
    info->reflowMode = 2;
    dpReplaceInfoSetModes(abc.get(), info.get());
    EXPECT_EQ(info->reflowMode, 2);
}

// ---------------------------------------------------------------------------
// A paragraph by its Para id, fonts noted

TEST_F(ReplaceTest, EditParagraphByItsId) {
    DPTLine* line = Chain({"alpha beta", "gamma"}, {simpleFont()}, 12, {}, 0,
                          "/Para << /P1 << /TextAlign /Start /SpaceAfter 4 >> /P2 5 >>");
    ASSERT_NE(line, nullptr);
    DPObj* p1 = dpPageGetResource(page, "Para", "P1");
    ASSERT_TRUE(p1 && p1->type == DP_DICT);
    // The first line ends its paragraph with a break holding P1.
    ASSERT_EQ(dpTLInsertString(line, line->count, u"\n", nullptr, nullptr, nullptr, 0), 1);
    DPVisObj* brk = line->chars[line->count - 1];
    ASSERT_TRUE(dpTextIsParaBreak(brk));
    brk->props.type = DP_DICT;
    brk->props.u.dict = p1->u.dict;
    kvnErrorClear();  // each case starts clean
    const struct {
        const char* what;
        DPPage* page;
        const char* text;
        const char* id;
        int rc;
    } failures[] = {
        {"no text", page, nullptr, "P1", KVN_ERR_INVALID_ARG},
        {"no page", nullptr, "x", "P1", KVN_ERR_INVALID_ARG},
        {"no id", page, "x", nullptr, KVN_ERR_INVALID_ARG},
        {"unknown id", page, "x", "P9", KVN_ERR_MISSING_KEY},
        {"not a dictionary", page, "x", "P2", KVN_ERR_UNEXPECTED_FORMAT},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        EXPECT_EQ(dpPageEditParaText(f.page, f.text, f.id, 'C'), f.rc);
        kvnErrorClear();  // as expected
    }
    ASSERT_EQ(dpPageEditParaText(page, "new words", "P1", 'C'), 0) << kvnErrorText();
    DPTLine* start = dpTLGetFirst(line);
    EXPECT_NE(Text(start).find("new words"), std::string::npos) << Text(start);
    EXPECT_EQ(Text(start).find("alpha"), std::string::npos);
    // The same break ends the paragraph (its dictionary a local copy of
    // the shared one, with the other attributes).
    DPVisObj* breakChar = nullptr;
    DPDict* para = dpTLGetParaDict(start, &breakChar);
    ASSERT_NE(para, nullptr);
    EXPECT_EQ(breakChar, brk);
    EXPECT_TRUE(dpObjIsName(dpStyleGetObj(para, "TextAlign"), "Center"));
    EXPECT_NEAR(dpTLGetParaReal(start, "SpaceAfter"), 4, 1e-3);
    // gamma's paragraph is another.
    bool gamma = false;
    for (DPTLine* l = start; l; l = l->next)
        gamma = gamma || Text(l).find("gamma") != std::string::npos;
    EXPECT_TRUE(gamma);
}

TEST_F(ReplaceTest, EditParagraphWithoutGalleys) {
    ASSERT_EQ(Parse("", "/Para << /P1 << /TextAlign /Start >> >>"), 0);
    EXPECT_EQ(dpPageEditParaText(page, "x", "P1", 'L'), KVN_ERR_NOT_EXIST);
    EXPECT_STREQ(kvnErrorText(), "No Galleys on page");
    kvnErrorClear();  // as expected
}

// An installed font (OffDisc) is noted once under its entry's name; a name
// the document's fonts have already and a font without OffDisc are not.
TEST_F(ReplaceTest, OffDiscFontsNoted) {
    first_ = Chain({"ab", "cd"}, {simpleFont(), namedFont("Zadhere")}, 12, {1, 2});
    ASSERT_NE(first_, nullptr);
    DPFont* f = dpTextGetFont(first_->chars[0]);
    ASSERT_TRUE(f && f->dict);
    DPFontListEntry entry{};
    strcpy(entry.name, "Zadnew");
    EXPECT_EQ(dpDocNoteOffDiscFont(doc, f, &entry), 0);
    int32_t n = 0;
    dpDocGetRecentlyAddedFontNames(doc, &n);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(dpDictPutInt(f->dict, "OffDisc", 1), 0);
    EXPECT_EQ(dpDocNoteOffDiscFont(doc, f, &entry), 0);
    DPRecentFont** names = dpDocGetRecentlyAddedFontNames(doc, &n);
    ASSERT_EQ(n, 1);
    EXPECT_TRUE(names[0]->name[0] == u'Z' && names[0]->name[3] == u'n');
    strcpy(entry.name, "Zadhere");
    EXPECT_EQ(dpDocNoteOffDiscFont(doc, f, &entry), 0);
    dpDocGetRecentlyAddedFontNames(doc, &n);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(dpDocNoteOffDiscFont(nullptr, f, &entry), 0);
    EXPECT_EQ(dpDocNoteOffDiscFont(doc, nullptr, nullptr), 0);
}

// ---------------------------------------------------------------------------
// Large and damaged input

// 100,000 chars into one line: a result in bounded time.
TEST_F(ReplaceTest, HundredThousandCharsIntoOneLine) {
    DPTLine* line = Chain({"alpha beta gamma"});
    ASSERT_NE(line, nullptr);
    std::u16string big(100000, u'x');
    for (size_t k = 7; k < big.size(); k += 8) big[k] = u' ';
    Sel beta = Range(line, 6, 9);
    Info info = NewInfo(big.c_str());
    const auto start = std::chrono::steady_clock::now();
    int rc = dpTLSelectReplaceText(beta.get(), info.get());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 120);
    if (rc == 0) {
        EXPECT_EQ(beta->count, 100000);
        EXPECT_EQ(line->count, 16 - 4 + 100000);
    }
    kvnErrorClear();  // whatever an error said
}

// A selection over 5,000 lines replaced by one word, then reflowed.
TEST_F(ReplaceTest, SelectionOverFiveThousandLines) {
    std::vector<std::string> lines(5000, "word");
    DPTLine* first = Chain(lines, {embeddedFont("TestSans", 11), dejaVuProgram()}, 10, {}, 1);
    ASSERT_NE(first, nullptr);
    DPTLine* last = dpTLGetLast(first);
    Sel all(dpTLCreateSelection(first, first->chars[0], last->chars[last->count - 1]));
    ASSERT_NE(all, nullptr);
    Info info = NewInfo(u"one");
    info->reflowMode = 2;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dpTLSelectReplaceText(all.get(), info.get()), 0) << kvnErrorText();
    EXPECT_EQ(SelText(all.get()), "one");
    int chars = 0;
    for (DPTLine* l = first; l; l = l->next) chars += l->count;
    EXPECT_EQ(chars, 3);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 120);
}

// A font whose program is damaged as the target: an answer, no crash.
TEST_F(ReplaceTest, FontWithADamagedProgram) {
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
    first_ = Chain({"abc de", "fg"}, {simpleFont(), damaged, descriptor, program}, 12, {1, 2}, 2);
    ASSERT_NE(first_, nullptr);
    DPFont* broken = Font(2);
    ASSERT_NE(broken, nullptr);
    const auto start = std::chrono::steady_clock::now();
    Sel abc = Range(first_, 0, 2);
    Info info = NewInfo(u"xyz");
    info->font = broken;
    int rc = dpTLSelectReplaceText(abc.get(), info.get());
    EXPECT_TRUE(rc == 0 || rc == DP_ERR_CHARS_UNAVAILABLE) << rc;
    Sel de = Range(first_, 4, 5);
    Info attrs = NewInfo(nullptr);
    attrs->font = broken;
    rc = dpTLSelectReplaceText(de.get(), attrs.get());
    EXPECT_TRUE(rc == 0 || rc == DP_ERR_CHARS_UNAVAILABLE) << rc;
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30);
    kvnErrorClear();  // whatever the damaged program reported
}

}  // namespace
