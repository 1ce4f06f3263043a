// Chars made for text lines: control chars appended and inserted (paragraph
// and line breaks, the end char, the synthetic space), copies of template
// chars, chars made from nothing, and where new chars go in line and
// display list.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/dpcolourarray.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/font/system/dpfallback.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptextdecor.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptledit.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/dpd/text/paratest.h"
#include "tests/testutil.h"

namespace {

class TLCharTest : public ParaChainTest {
protected:
    static std::vector<int> LineCodes(DPTLine* line) {
        std::vector<int> out;
        for (int32_t i = 0; i < line->count; i++) out.push_back(dpTextGetCharCode(line->chars[i]));
        return out;
    }
    // One line "Ab" in an embedded DejaVu Sans (whose glyphs the engine
    // draws) with the given encoding, under the given name.
    DPTLine* OneLine(const std::string& encoding, const std::string& name = "DejaVuSans") {
        std::string widths;
        for (int c = 32; c <= 255; c++) widths += "600 ";
        std::string font = "<< /Type /Font /Subtype /TrueType /BaseFont /" + name +
                           " /FirstChar 32 /LastChar 255 "
                           "/Widths [" +
                           widths + "] /Encoding " + encoding + " /FontDescriptor 11 0 R >>";
        std::string descriptor =
            "<< /Type /FontDescriptor /FontName /" + name +
            " /Flags 32 /FontBBox [0 -200 1000 "
            "800] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 "
            "/FontFile2 12 0 R >>";
        std::string program =
            PdfBuild::stream("", readTextFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
        EXPECT_EQ(Parse("BT /F1 10 Tf 100 700 Td (Ab) Tj ET", "/Font << /F1 10 0 R >>",
                        {font, descriptor, program}),
                  0);
        auto texts = Texts();
        if (texts.empty()) return nullptr;
        DPVisObj* word = texts[0];
        return Keep(dpTLCreate(page, &word, 1, nullptr));
    }
    static DPDict* PropsDict(DPVisObj* c) { return dpObjAsDict(&c->props); }
    static int UnicodeOf(DPVisObj* c) {
        CharString* u = dpTextGetUnicodeCharString(c);
        int v = u && u->count ? u->chars[0].code : -1;
        free(u);
        return v;
    }
};

TEST_F(TLCharTest, AppendingBreaksAndEnds) {
    auto lines = Chain({"", ""});
    ASSERT_EQ(lines.size(), 2u);
    DPTLine* line = lines[0];
    DPDict* para = DocDict("<< /Type /Para /FontSize 10 /TextAlign /Center >>");
    ASSERT_NE(para, nullptr);
    // A line ending in a line break: a paragraph break takes its place.
    Append(line, Control(line->chars[0], 13));
    Append(lines[1], Control(lines[1]->chars[0], 10));
    SetPara(lines[1], para);
    int32_t count = line->count;
    ASSERT_EQ(dpTLAppendChar(line, 10), 0);
    EXPECT_EQ(line->count, count);
    EXPECT_EQ(LineCodes(line).back(), 10);
    DPDict* carried = PropsDict(line->chars[count - 1]);
    ASSERT_NE(carried, nullptr);
    EXPECT_NE(carried, para);  // a local copy
    EXPECT_EQ(dpStyleGetName(carried, "TextAlign"), std::string("Center"));
    // A line break appended goes before the paragraph break.
    ASSERT_EQ(dpTLAppendChar(line, 13), 0);
    std::vector<int> codes = LineCodes(line);
    ASSERT_EQ(codes.size(), size_t(count + 1));
    EXPECT_EQ(codes[size_t(count - 1)], 13);
    EXPECT_EQ(codes[size_t(count)], 10);
    EXPECT_TRUE(dpTextIsControl(line->chars[count - 1], 13));
    // The end char replaces the trailing control char too.
    ASSERT_EQ(dpTLAppendChar(line, 1), 0);
    EXPECT_EQ(LineCodes(line).back(), 1);
    EXPECT_EQ(line->count, count + 1);
}

TEST_F(TLCharTest, ThreeParagraphBreaksInARow) {
    auto lines = Chain({"", ""});
    ASSERT_EQ(lines.size(), 2u);
    DPTLine* line = lines[0];
    int32_t count = line->count;
    lines[1]->needsReflow = 0;
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(dpTLInsertChar(line, line->count, 10, nullptr, nullptr, nullptr, 0), 0);
    std::vector<int> codes = LineCodes(line);
    ASSERT_EQ(codes.size(), size_t(count + 3));
    for (int i = 0; i < 3; i++) {
        DPVisObj* c = line->chars[count + i];
        EXPECT_TRUE(dpTextIsControl(c, 10));
        EXPECT_EQ(dpTextGetFont(c), doc->editFont);
        // Each starts where the one before it ends, in line and list.
        EXPECT_EQ(c->prev, line->chars[count + i - 1]);
        EXPECT_GE(dpTextGetMatrix(c)->e, dpTextGetMatrix(line->chars[count + i - 1])->e);
    }
    EXPECT_EQ(lines[1]->needsReflow, 1);  // the next line is reflowed
    EXPECT_EQ(line->changed, 1);
}

TEST_F(TLCharTest, InsertsAtTheStartAndRefusesWhatItCannotMake) {
    auto lines = Chain({""});
    ASSERT_EQ(lines.size(), 1u);
    DPTLine* line = lines[0];
    DPVisObj* first = line->chars[0];
    int32_t count = line->count;
    ASSERT_EQ(dpTLInsertChar(line, 0, DP_TEXT_SYNTHETIC_SPACE, nullptr, nullptr, nullptr, 12), 0);
    ASSERT_EQ(line->count, count + 1);
    DPVisObj* space = line->chars[0];
    EXPECT_EQ(dpTextGetCharCode(space), DP_TEXT_SYNTHETIC_SPACE);
    EXPECT_FLOAT_EQ(dpTextGetMatrix(space)->e, line->startX);
    EXPECT_EQ(space->next, first);  // in front of the old first char
    EXPECT_FLOAT_EQ(dpVisObjAsText(space)->vanduFontSize, dpVisObjAsText(space)->fontSize);
    // Nothing happens for a negative index.
    EXPECT_EQ(dpTLInsertChar(line, -1, 10, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(line->count, count + 1);
    // An empty chain has no char to copy: without colours the insert is
    // refused and nothing changes.
    DPTLine* empty = Keep(dpTLAlloc(page));
    ASSERT_NE(empty, nullptr);
    for (int u : {10, int('x'), int(' '), int(DP_TEXT_SYNTHETIC_SPACE)}) {
        SCOPED_TRACE(u);
        EXPECT_EQ(dpTLInsertChar(empty, 0, u, nullptr, nullptr, nullptr, 12), KVN_ERR_RANGE);
        EXPECT_STREQ(kvnErrorText(), "dpTLInsertChar");
        EXPECT_EQ(empty->count, 0);
        kvnErrorClear();  // as expected
    }
    EXPECT_EQ(dpTLAppendChar(empty, 10), KVN_ERR_RANGE);
    kvnErrorClear();  // as expected
    // With colours a char is made from nothing at the line's origin, in
    // the font asked for.
    empty->startX = 40, empty->startY = 300;
    DPColour red = *dpVisObjAsText(first)->fill;
    dpColourSetRed(&red);
    DPFont* font = dpTextGetFont(line->chars[1]);
    ASSERT_EQ(dpTLInsertChar(empty, 0, 'x', font, &red, nullptr, 12), 0) << kvnErrorText();
    ASSERT_EQ(empty->count, 1);
    DPTextObj* made = dpVisObjAsText(empty->chars[0]);
    EXPECT_EQ(made->font, font);
    EXPECT_EQ(dpTextGetCharCode(empty->chars[0]), 'x');
    EXPECT_EQ(dpColourCompare(made->fill, &red), 0);
    EXPECT_FLOAT_EQ(made->textMatrix.e, 40);
    EXPECT_FLOAT_EQ(made->textMatrix.f, 300);
    EXPECT_FLOAT_EQ(made->fontSize, 12);
}

TEST_F(TLCharTest, CopiesOfTemplates) {
    auto lines = Chain({""});
    ASSERT_EQ(lines.size(), 1u);
    DPTLine* line = lines[0];
    DPVisObj* a = line->chars[0];
    dpVisObjAsText(a)->attribs = DocDict("<< /FID 3 >>");
    doc->caret = a;
    DPVisObj* copy = dpTLCreateCharObject(line, a, -1, nullptr, nullptr, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, a);
    EXPECT_EQ(dpTextGetCharCode(copy), dpTextGetCharCode(a));
    EXPECT_EQ(doc->caret, copy);  // the caret moves to the copy
    ASSERT_NE(dpVisObjAsText(copy)->attribs, nullptr);
    EXPECT_NE(dpVisObjAsText(copy)->attribs, dpVisObjAsText(a)->attribs);
    EXPECT_EQ(dpStyleGetInt(dpVisObjAsText(copy)->attribs, "FID"), 3);
    // A control char made from a text char: edit-control font, invisible.
    DPVisObj* end = dpTLCreateCharObject(line, a, 1, nullptr, nullptr, nullptr);
    ASSERT_NE(end, nullptr);
    EXPECT_TRUE(dpTextIsControl(end, 1));
    EXPECT_EQ(dpColourCompare(dpVisObjAsText(end)->fill, dpGetInvisibleColour()), 0);
    // Given colours set the render mode.
    DPColour red = *dpVisObjAsText(a)->fill;
    dpColourSetRed(&red);
    DPVisObj* both = dpTLCopyCharObject(line, a, -1, nullptr, &red, &red, 'b', 0);
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(dpTextGetRenderMode(both) & 0x0f, 2);
    DPVisObj* outline = dpTLCopyCharObject(line, a, -1, nullptr, nullptr, &red, 'b', 0);
    EXPECT_EQ(dpTextGetRenderMode(outline) & 0x0f, 1);
    EXPECT_EQ(dpTLCopyCharObject(line, nullptr, -1, nullptr, nullptr, nullptr, 'b', 0), nullptr);
    kvnErrorClear();  // no template was the case
}

// A char made in a text font from a control template, or in the control
// font from a text template, has no colour of its own to keep: it takes the
// paragraph style's fill swatch, else black. A copy within one kind of font
// keeps its template's colour, and a given fill wins.
TEST_F(TLCharTest, CopiesAcrossTheControlFontTakeTheParagraphFill) {
    auto lines = Chain({"P"});
    ASSERT_EQ(lines.size(), 1u);
    DPTLine* line = lines[0];
    DPVisObj* a = line->chars[0];
    DPVisObj* brk = line->chars[line->count - 1];
    ASSERT_TRUE(dpTextIsControl(brk, 10));
    DPFont* textFont = dpVisObjAsText(a)->font;
    DPColour green{}, blue{}, red{}, black{};
    dpColourSetRGB(&green, 0x00ff00);
    dpColourSetRGB(&blue, 0x0000ff);
    dpColourSetRed(&red);
    dpColourSetBlack(&black);
    ASSERT_EQ(dpTextSetFill(dpVisObjAsText(a), &green), 0);
    ASSERT_EQ(dpTextSetFill(dpVisObjAsText(brk), &blue), 0);
    ASSERT_EQ(dpDocAddSwatch(doc, &red, 0), 0);
    int32_t redIndex = dpDocFindSwatch(doc, &red, 0);
    ASSERT_GT(redIndex, 0);
    DPDict* parent = DocDict("<< /FSwatch " + std::to_string(redIndex) + " >>");
    ASSERT_NE(parent, nullptr);

    enum Template { text, control };
    struct Case {
        const char* what;
        std::string para;  // "parent": a style whose Parent names the swatch
        Template from;
        int32_t u;
        const DPColour* fill;
        const DPColour* expected;
    } cases[] = {
        {"text char from a control template, no swatch", "<< >>", control, 'x', nullptr, &black},
        {"text char from a control template", "<< /FSwatch " + std::to_string(redIndex) + " >>",
         control, 'x', nullptr, &red},
        {"the swatch through the style's parent", "parent", control, 'x', nullptr, &red},
        {"a swatch the catalogue lacks", "<< /FSwatch 99 >>", control, 'x', nullptr, &black},
        {"synthetic space from a text template", "<< >>", text, 0xE001, nullptr, &black},
        {"synthetic space from a text template, swatch",
         "<< /FSwatch " + std::to_string(redIndex) + " >>", text, 0xE001, nullptr, &red},
        {"text char from a text template", "<< /FSwatch " + std::to_string(redIndex) + " >>", text,
         'x', nullptr, &green},
        {"a given fill", "<< /FSwatch " + std::to_string(redIndex) + " >>", control, 'x', &blue,
         &blue},
    };
    for (const Case& c : cases) {
        DPDict* para = c.para == "parent" ? DocDict("<< >>") : DocDict(c.para);
        ASSERT_NE(para, nullptr) << c.what;
        if (c.para == "parent") {
            DPObj v{};
            v.type = DP_DICT;
            v.u.dict = parent;
            ASSERT_EQ(dpDictPutValue(para, "Parent", &v), 0);
        }
        SetPara(line, para);
        DPVisObj* tmpl = c.from == text ? a : brk;
        DPVisObj* made = dpTLCopyCharObject(line, tmpl, c.u, c.u == 0xE001 ? nullptr : textFont,
                                            c.fill, nullptr, c.u == 0xE001 ? 32 : 'x', 0);
        ASSERT_NE(made, nullptr) << c.what;
        EXPECT_EQ(dpColourCompare(dpVisObjAsText(made)->fill, c.expected), 0) << c.what;
    }
}

TEST_F(TLCharTest, CharsMadeFromNothing) {
    ASSERT_EQ(Parse("BT /F1 10 Tf (A) Tj ET", "/Font << /F1 10 0 R >>", {simpleFont()}), 0);
    DPFont* font = Texts()[0]->font;
    DPDict* para = DocDict("<< /Type /Para /SpaceAfter 4 >>");
    DPVisObj* brk = dpPageNewCharObject(page, 10, para, font, 14, 50, 60);
    ASSERT_NE(brk, nullptr);
    EXPECT_TRUE(dpTextIsControl(brk, 10));
    DPDict* carried = PropsDict(brk);
    ASSERT_NE(carried, nullptr);
    EXPECT_NE(carried, para);
    EXPECT_FLOAT_EQ(dpStyleGetReal(carried, "SpaceAfter"), 4);
    DPVisObj* letter = dpPageNewCharObject(page, 'A', para, font, 14, 50, 60);
    ASSERT_NE(letter, nullptr);
    DPTextObj* t = dpVisObjAsText(letter);
    EXPECT_EQ(t->font, font);
    EXPECT_EQ(t->props.type, DP_NULL);
    EXPECT_EQ(t->chars->chars[0].code, 'A');
    EXPECT_FLOAT_EQ(t->textMatrix.a, 14);
    EXPECT_FLOAT_EQ(t->textMatrix.e, 50);
    EXPECT_FLOAT_EQ(t->textMatrix.f, 60);
    EXPECT_FLOAT_EQ(t->hScale, 100);
    EXPECT_EQ(dpColourCompare(t->fill, t->stroke), 0);
}

// Ordinary chars keep the font of the char beside them when it shows them;
// a char it lacks comes from a fall-back font, else keeps its Unicode value.
TEST_F(TLCharTest, TextCharsTakeTheirNeighboursFont) {
    auto lines = Chain({""});
    ASSERT_EQ(lines.size(), 1u);
    DPTLine* line = lines[0];
    DPFont* font = dpTextGetFont(line->chars[0]);
    ASSERT_NE(font, nullptr);
    int32_t count = line->count;
    ASSERT_EQ(dpTLInsertChar(line, count, 'x', nullptr, nullptr, nullptr, 0), 0);
    ASSERT_EQ(line->count, count + 1);
    DPVisObj* x = line->chars[count];
    EXPECT_EQ(dpTextGetFont(x), font);
    EXPECT_EQ(dpTextGetCharCode(x), 'x');
    EXPECT_EQ(UnicodeOf(x), 'x');
    EXPECT_GT(dpTextGetMatrix(x)->e, dpTextGetMatrix(line->chars[count - 1])->e);
    EXPECT_EQ(x->prev, line->chars[count - 1]);  // beside its neighbour in the list too

    // U+0416 is not in the font's encoding.
    const int zhe = 0x0416;
    DPFont* fallback = dpFontFindFallbackFont(doc, font, zhe);
    kvnErrorClear();  // the environment decides whether there is one
    int missingBefore = dpGetMissingCharCount();
    ASSERT_EQ(dpTLInsertChar(line, 0, zhe, nullptr, nullptr, nullptr, 0), 0) << kvnErrorText();
    DPVisObj* made = line->chars[0];
    if (fallback) {
        EXPECT_NE(dpTextGetFont(made), font);
        EXPECT_EQ(UnicodeOf(made), zhe);
    } else {
        EXPECT_EQ(dpTextGetFont(made), font);
        EXPECT_EQ(dpTextGetCharCode(made), zhe);
        EXPECT_NE(dpVisObjAsText(made)->textFlags & DP_TEXT_IS_UNICODE, 0);
        EXPECT_EQ(dpGetMissingCharCount(), missingBefore + 1);
    }
    EXPECT_FLOAT_EQ(dpTextGetMatrix(made)->e, line->startX);
    dpSetMissingCharCount(missingBefore);

    // The ligature fi, not in the font: its letters when no font has it.
    const int fi = 0xFB01;
    DPFont* fiFont = dpFontFindFallbackFont(doc, font, fi);
    kvnErrorClear();  // as above
    int32_t before = line->count;
    ASSERT_EQ(dpTLInsertChar(line, line->count, fi, nullptr, nullptr, nullptr, 0), 0);
    if (fiFont) {
        ASSERT_EQ(line->count, before + 1);
        EXPECT_EQ(UnicodeOf(line->chars[before]), fi);
    } else {
        ASSERT_EQ(line->count, before + 2);
        EXPECT_EQ(UnicodeOf(line->chars[before]), 'f');
        EXPECT_EQ(UnicodeOf(line->chars[before + 1]), 'i');
        EXPECT_EQ(dpTextGetFont(line->chars[before + 1]), font);
    }
}

// With the replace flag, straight quotes become typographic ones: opening
// after white space, closing after a letter.
TEST_F(TLCharTest, StraightQuotesTurnTypographic) {
    auto lines = Chain({""});
    ASSERT_EQ(lines.size(), 1u);
    DPTLine* line = lines[0];
    int was = dpSetReplaceFlag(1);
    uint16_t prevWas = dpGetPrevChar();
    dpSetPrevChar(0);  // the char before the insertion point decides
    struct Case {
        int typed;
        bool atStart;  // after nothing (a blank) or after the last letter
        int want;
    } cases[] = {
        {'"', true, 0x201C}, {'"', false, 0x201D}, {'\'', true, 0x2018}, {'\'', false, 0x2019}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        int32_t at = c.atStart ? 0 : line->count;
        ASSERT_EQ(dpTLInsertChar(line, at, c.typed, nullptr, nullptr, nullptr, 0), 0);
        EXPECT_EQ(UnicodeOf(line->chars[at]), c.want);
        // The quote goes again, so the next case sees the same line.
        ASSERT_EQ(dpTLRemoveChar(line, at), 0);
    }
    dpSetReplaceFlag(0);
    ASSERT_EQ(dpTLInsertChar(line, 0, '"', nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(UnicodeOf(line->chars[0]), '"');
    dpSetReplaceFlag(was);
    dpSetPrevChar(prevWas);
}

// A decorated char in a galley: scaling the galley scales the decoration's
// widths and offsets (vertically) and extensions (horizontally); automatic
// values follow the font size by themselves.
TEST_F(TLCharTest, DecorationScalesWithItsGalley) {
    auto lines = Chain({""});
    ASSERT_EQ(lines.size(), 1u);
    DPTextGroupObj* galley = Galley(lines, 0, 1, 3);
    ASSERT_NE(galley, nullptr);
    DPTextObj* t = dpVisObjAsText(lines[0]->chars[0]);
    DPDecoration* d = dpDecorationCreate(page->objectArena);
    ASSERT_NE(d, nullptr);
    DPDecorationEntry& under = d->entry[0];
    under.type = 1;
    under.autoWidth = under.autoOffset = 0;
    under.width = 1, under.offset = -2, under.leftExtension = 1, under.rightExtension = 2;
    DPDecorationEntry& strike = d->entry[1];
    strike.type = 1;
    strike.autoWidth = strike.autoOffset = 1;
    strike.width = 5, strike.offset = 5;
    t->decoration = d;
    int was = dpSetReflowOnTransform(1);
    const DPMatrix scale{2, 0, 0, -3, 0, 0};  // a flip scales by its size
    EXPECT_EQ(dpVisObjTransform(page, galley, &scale, 2), 0) << kvnErrorText();
    dpSetReflowOnTransform(was);
    EXPECT_FLOAT_EQ(under.width, 3);
    EXPECT_FLOAT_EQ(under.offset, -6);
    EXPECT_FLOAT_EQ(under.leftExtension, 2);
    EXPECT_FLOAT_EQ(under.rightExtension, 4);
    EXPECT_FLOAT_EQ(strike.width, 5);  // automatic: unchanged
    EXPECT_FLOAT_EQ(strike.offset, 5);
    dpDecorationScale(nullptr, &scale);  // nothing to do
}

}  // namespace

// A line broken inside a word gets a hyphen: '-' when the font at the
// line's end draws it, else U+00AD; with neither, the caller may change
// something and have the test made again (three times at most), then a
// fall-back font is tried, and error 15 ends it.
class TLHyphenTest : public TLCharTest {
protected:
    static int Calls(DPFont*, int flag, void* user) {
        auto* calls = static_cast<std::vector<int>*>(user);
        calls->push_back(flag);
        return calls->size() < 100;  // "changed" every time
    }
    static int NoChange(DPFont*, int flag, void* user) {
        static_cast<std::vector<int>*>(user)->push_back(flag);
        return 0;
    }
};

TEST_F(TLHyphenTest, DashBeforeSoftHyphenInTheLinesFont) {
    struct Case {
        const char* encoding;
        int expect;
    } cases[] = {
        {"/WinAnsiEncoding", '-'},
        {"<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [45 /a 173 /uni00AD] >>",
         0xAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        DPTLine* line = OneLine(c.encoding);
        ASSERT_NE(line, nullptr);
        DPFont* font = dpTextGetFont(line->chars[0]);
        std::vector<int> calls;
        ASSERT_EQ(dpTLAppendHyphen(line, Calls, &calls), 0) << kvnErrorText();
        EXPECT_TRUE(calls.empty());  // the font had one: no need to ask
        ASSERT_EQ(line->count, 3);
        EXPECT_EQ(UnicodeOf(line->chars[2]), c.expect);
        EXPECT_EQ(dpTextGetFont(line->chars[2]), font);
        EXPECT_GT(dpTextGetMatrix(line->chars[2])->e, dpTextGetMatrix(line->chars[1])->e);
    }
}

TEST_F(TLHyphenTest, NoHyphenInTheFontAsksTheCallerAtMostThreeTimes) {
    const std::string none =
        "<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [45 /a 173 /a] >>";
    for (auto proc : {&TLHyphenTest::Calls, &TLHyphenTest::NoChange}) {
        DPTLine* line = OneLine(none);
        ASSERT_NE(line, nullptr);
        DPFont* font = dpTextGetFont(line->chars[0]);
        DPFont* soft = dpFontFindFallbackFont(doc, font, 0xAD);
        DPFont* dash = dpFontFindFallbackFont(doc, font, '-');
        kvnErrorClear();  // the environment decides whether there is one
        std::vector<int> calls;
        int rc = dpTLAppendHyphen(line, proc, &calls);
        EXPECT_EQ(calls, std::vector<int>(proc == &TLHyphenTest::Calls ? 3 : 1, 0));
        if (soft || dash) {
            ASSERT_EQ(rc, 0) << kvnErrorText();
            ASSERT_EQ(line->count, 3);
            EXPECT_EQ(dpTextGetFont(line->chars[2]), soft ? soft : dash);
            EXPECT_EQ(UnicodeOf(line->chars[2]), soft ? 0xAD : '-');
        } else {
            EXPECT_EQ(rc, 15);
            EXPECT_STREQ(kvnErrorText(), "No Hyphen character in font");
            EXPECT_EQ(line->count, 2);
        }
        kvnErrorClear();
    }
}

namespace {

// Straight quotes under the replace flag look at the char before the
// insertion point (on the line before at a line's start; the register
// when it is set); right-to-left text keeps them straight.
TEST_F(TLCharTest, QuotesFollowTheCharBeforeThem) {
    int was = dpSetReplaceFlag(1);
    uint16_t prevWas = dpGetPrevChar();
    struct Case {
        const char* name;
        int typed;
        int line;      // where the quote goes: line 0 or 1 of the chain
        int at;        // index, -1 for the line's end
        int before;    // a char inserted just before it first, or 0
        uint16_t reg;  // the previous-character register
        bool rtl;      // a right-to-left char in the chain
        int want;
    } cases[] = {
        {"after a space", '"', 0, -1, ' ', 0, false, 0x201C},
        {"after a synthetic space", '"', 0, -1, DP_TEXT_SYNTHETIC_SPACE, 0, false, 0x201C},
        {"after a letter", '"', 0, -1, 0, 0, false, 0x201D},
        {"at the chain's start", '"', 0, 0, 0, 0, false, 0x201C},
        {"line start after a letter", '"', 1, 0, 0, 0, false, 0x201D},
        {"register says a letter", '"', 0, 0, 0, 'x', false, 0x201D},
        {"register says a blank", '"', 0, -1, 0, ' ', false, 0x201C},
        {"apostrophe after a space", '\'', 0, -1, ' ', 0, false, 0x2018},
        {"apostrophe after a letter", '\'', 0, -1, 0, 0, false, 0x2019},
        {"right to left", '"', 0, -1, ' ', 0, true, '"'},
        {"right to left, apostrophe", '\'', 0, -1, 0, 0, true, '\''},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lines = Chain({"", ""});
        ASSERT_EQ(lines.size(), 2u);
        if (c.rtl) dpVisObjAsText(lines[1]->chars[1])->runDirection = 1;
        DPTLine* line = lines[size_t(c.line)];
        dpSetPrevChar(0);
        if (c.before) {
            ASSERT_EQ(dpTLInsertChar(line, line->count, c.before, nullptr, nullptr, nullptr, 0), 0);
        }
        dpSetPrevChar(c.reg);
        int32_t at = c.at < 0 ? line->count : c.at;
        ASSERT_EQ(dpTLInsertChar(line, at, c.typed, nullptr, nullptr, nullptr, 0), 0);
        EXPECT_EQ(UnicodeOf(line->chars[at]), c.want);
    }
    dpSetReplaceFlag(was);
    dpSetPrevChar(prevWas);
}

// What becomes of chars the line's font lacks when no fall-back font has
// them either: a ligature is spelt out in the font, anything else keeps
// its Unicode value, flagged, and raises the missing-characters flag.
TEST_F(TLCharTest, CharsNoFontShows) {
    DPTLine* line = OneLine("/WinAnsiEncoding", "TestDejaVu");
    ASSERT_NE(line, nullptr);
    DPFont* font = dpTextGetFont(line->chars[0]);
    const int privateUse = 0xE0FF;
    for (int u : {0xFB01, 0xFB02, privateUse})
        ASSERT_EQ(dpFontFindFallbackFont(doc, font, u), nullptr) << "a fall-back font has " << u;
    kvnErrorClear();  // the searches found nothing, as the cases need
    const int countWas = dpGetMissingCharCount();
    struct Case {
        int u;
        std::vector<int> letters;  // the Unicode values inserted; one: itself
    } cases[] = {{0xFB01, {'f', 'i'}}, {0xFB02, {'f', 'l'}}, {privateUse, {privateUse}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.u);
        dpSetCharsMissing(0);
        int32_t at = 1;  // between 'A' and 'b'
        int32_t before = line->count;
        ASSERT_EQ(dpTLInsertChar(line, at, c.u, nullptr, nullptr, nullptr, 0), 0) << kvnErrorText();
        ASSERT_EQ(line->count, before + int32_t(c.letters.size()));
        for (size_t k = 0; k < c.letters.size(); k++) {
            DPVisObj* made = line->chars[at + int32_t(k)];
            EXPECT_EQ(UnicodeOf(made), c.letters[k]);
            EXPECT_EQ(dpTextGetFont(made), font);
        }
        DPVisObj* made = line->chars[at];
        bool spelt = c.letters.size() > 1;
        EXPECT_EQ(dpVisObjAsText(made)->textFlags & DP_TEXT_IS_UNICODE ? 1 : 0, spelt ? 0 : 1);
        EXPECT_EQ(dpAllCharsAvailable(), spelt ? 1 : 0);
        if (!spelt) {
            EXPECT_EQ(dpTextGetCharCode(made), c.u);
        }
        for (size_t k = 0; k < c.letters.size(); k++) ASSERT_EQ(dpTLRemoveChar(line, at), 0);
    }
    EXPECT_EQ(dpGetMissingCharCount(), countWas + 1);
    dpSetMissingCharCount(countWas);
    dpSetCharsMissing(0);
}

// Typographic quotes typed into a line in a WinAnsi TrueType font go in
// under the font's own codes (0x93 and 0x92), not as Unicode values.
TEST_F(TLCharTest, TypographicQuotesTakeWinAnsiCodes) {
    int was = dpSetReplaceFlag(1);
    uint16_t prevWas = dpGetPrevChar();
    dpSetPrevChar(0);
    dpSetCharsMissing(0);
    DPTLine* line = OneLine("/WinAnsiEncoding", "TestDejaVu");
    ASSERT_NE(line, nullptr);
    DPFont* font = dpTextGetFont(line->chars[0]);
    for (int u : {' ', '"', 'x', '\''})
        ASSERT_EQ(dpTLInsertChar(line, line->count, u, nullptr, nullptr, nullptr, 0), 0)
            << kvnErrorText();
    ASSERT_EQ(line->count, 6);
    struct Case {
        int index, code, u;
    } cases[] = {{3, 0x93, 0x201C}, {5, 0x92, 0x2019}};
    for (const Case& c : cases) {
        DPVisObj* q = line->chars[c.index];
        EXPECT_EQ(dpTextGetFont(q), font) << c.index;
        EXPECT_EQ(dpTextIsUnicode(q), 0) << c.index;
        EXPECT_EQ(dpTextGetCharCode(q), c.code) << c.index;
        EXPECT_EQ(UnicodeOf(q), c.u) << c.index;
    }
    EXPECT_EQ(dpAllCharsAvailable(), 1);
    dpSetPrevChar(prevWas);
    dpSetReplaceFlag(was);
}

// A char inserted at index 0 of an empty line of a chain starts at the
// line's origin, in the font of the text before it.
TEST_F(TLCharTest, IndexZeroOfAnEmptyLineIsItsOrigin) {
    auto lines = Chain({""});
    ASSERT_EQ(lines.size(), 1u);
    DPTLine* empty = Keep(dpTLAlloc(page));
    ASSERT_NE(empty, nullptr);
    dpTLLink(lines[0], empty);
    empty->startX = 100, empty->startY = 650;
    ASSERT_EQ(dpTLInsertChar(empty, 0, 'x', nullptr, nullptr, nullptr, 0), 0) << kvnErrorText();
    ASSERT_EQ(empty->count, 1);
    DPTextObj* t = dpVisObjAsText(empty->chars[0]);
    EXPECT_FLOAT_EQ(t->textMatrix.e, 100);
    EXPECT_FLOAT_EQ(t->textMatrix.f, 650);
    EXPECT_NEAR(t->chars->chars[0].x0, 100, 1e-3);
    EXPECT_NEAR(t->chars->chars[0].y0, 650, 1e-3);
    EXPECT_EQ(t->font, dpTextGetFont(lines[0]->chars[1]));
    // In the display list after the line before.
    EXPECT_EQ(empty->chars[0]->prev, lines[0]->chars[lines[0]->count - 1]);
}

// Deleting: the chain's last paragraph break stays; a break with text
// after it goes; the index at the count does nothing, beyond it fails.
TEST_F(TLCharTest, DeletingParagraphEnds) {
    struct Case {
        const char* name;
        std::vector<std::string> ends;
        int line, index;  // index -1: the line's last char, -2: its count
        int rc;
        int removed;
    } cases[] = {
        {"the chain's last break", {"", "P"}, 1, -1, 0, 0},
        {"the chain's end char", {"", "E"}, 1, -1, 0, 0},
        {"a break before later text", {"P", ""}, 0, -1, 0, 1},
        {"a break before empty lines only", {"P", "", ""}, 0, -1, 0, 0},
        {"at the count", {"P"}, 0, -2, 0, 0},
        {"beyond the count", {"P"}, 0, 5, KVN_ERR_RANGE, 0},
        {"negative", {"P"}, 0, -5, 0, 0},
        {"a letter", {"P"}, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lines = Chain(c.ends);
        ASSERT_EQ(lines.size(), c.ends.size());
        if (std::string(c.name) == "a break before empty lines only")
            for (size_t k = 1; k < lines.size(); k++) lines[k]->count = 0;
        DPTLine* line = lines[size_t(c.line)];
        int32_t index = c.index == -1 ? line->count - 1 : c.index == -2 ? line->count : c.index;
        int32_t before = line->count;
        EXPECT_EQ(dpTLDeleteChar(line, index), c.rc);
        if (c.rc) {
            EXPECT_STREQ(kvnErrorText(), "dpTLDeleteChar");
        }
        kvnErrorClear();
        EXPECT_EQ(line->count, before - c.removed);
    }
}

// The synthetic space before a word: before a trailing break, keeping the
// attributes only when the word goes on with the same ones.
TEST_F(TLCharTest, AddWordPutsASyntheticSpaceBeforeTheWord) {
    struct Case {
        const char* name;
        std::string ends;
        const char* lineAttribs;  // the line's chars' TextAttribs
        const char* wordAttribs;  // the word's; none: no word
        bool keeps;
    } cases[] = {
        {"same attributes", "", "<< /FID 3 >>", "<< /FID 3 >>", true},
        {"other attributes", "", "<< /FID 3 >>", "<< /FID 4 >>", false},
        {"no word", "", "<< /FID 3 >>", nullptr, false},
        {"before a paragraph break", "P", "<< /FID 3 >>", "<< /FID 3 >>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lines = Chain({c.ends});
        ASSERT_EQ(lines.size(), 1u);
        DPTLine* line = lines[0];
        for (int32_t i = 0; i < 2; i++)
            dpVisObjAsText(line->chars[i])->attribs = DocDict(c.lineAttribs);
        DPVisObj* word = nullptr;
        if (c.wordAttribs) {
            word = dpTextCopy(line->chars[0], page);
            dpVisObjAsText(word)->attribs = DocDict(c.wordAttribs);
        }
        int32_t before = line->count;
        ASSERT_EQ(dpTLAddWord(line, word), 0) << kvnErrorText();
        ASSERT_EQ(line->count, before + 1);
        DPVisObj* gap = line->chars[2];
        EXPECT_TRUE(dpTextIsControl(gap, DP_TEXT_SYNTHETIC_SPACE));
        EXPECT_EQ(dpVisObjAsText(gap)->attribs != nullptr, c.keeps);
        if (!c.ends.empty()) {
            EXPECT_TRUE(dpTextIsControl(line->chars[line->count - 1], 10));
        }
    }
}

// Whether a text can be set at a position: chars drawn by the font pass,
// as do blanks, control chars and ligatures whose letters the font draws;
// the first char that can be set in no font is reported.
TEST_F(TLCharTest, CheckCharsAvailable) {
    DPTLine* line = OneLine("/WinAnsiEncoding", "TestDejaVu");
    ASSERT_NE(line, nullptr);
    DPFont* font = dpTextGetFont(line->chars[0]);
    ASSERT_EQ(dpFontFindFallbackFont(doc, font, 0x0416), nullptr);
    ASSERT_EQ(dpFontFindFallbackFont(doc, font, 0xE0FF), nullptr);
    kvnErrorClear();  // as the cases need
    struct Case {
        std::u16string text;
        int want;
        int32_t missing;
    } cases[] = {
        {u"Abc xyz", 1, 0},       {u"\u0001\u000a\ue001 ", 1, 0},
        {u"\ufb01x", 1, 0},       {u"A\u0416b\ue0ff", 0, 0x0416},
        {u"ab\ue0ff", 0, 0xE0FF}, {u"", 1, 0},
    };
    for (const Case& c : cases) {
        int32_t missing = -1;
        EXPECT_EQ(dpTLCheckCharsAvailable(line, 1, c.text.c_str(), nullptr, &missing), c.want);
        EXPECT_EQ(missing, c.missing);
        EXPECT_EQ(dpTLCheckCharsAvailable(line, 1, c.text.c_str(), font, nullptr), c.want);
    }
    // No font anywhere: nothing can be set.
    EXPECT_EQ(dpTLCheckCharsAvailable(line, -1, u"A", nullptr, nullptr), 0);
}

// The style at a position: the text after it up to the paragraph's end,
// else back through the paragraph to the nearest char that is no blank.
TEST_F(TLCharTest, StyleCharsOfPositions) {
    auto lines = Chain({"", "P", ""});
    ASSERT_EQ(lines.size(), 3u);
    DPTLine* a = lines[0];
    DPTLine* b = lines[1];
    // Line a: A b ' '; the blank is a real space of the font.
    ASSERT_EQ(dpTLInsertChar(a, 2, ' ', nullptr, nullptr, nullptr, 0), 0);
    DPVisObj* blank = a->chars[2];
    DPVisObj* lender = nullptr;
    EXPECT_EQ(dpTLGetStyleChar(a, 0, nullptr), a->chars[0]);
    EXPECT_EQ(dpTLGetStyleChar(a, 1, nullptr), a->chars[1]);
    // Forward through the chain: past the blank to the next line.
    EXPECT_EQ(dpTLGetStyleChar(a, 2, &lender), b->chars[0]);
    EXPECT_EQ(lender, blank);
    // At the line's end with a space out: back over the blank to 'b'.
    EXPECT_EQ(dpTLGetStyleChar(a, a->count, &lender), a->chars[1]);
    EXPECT_EQ(lender, blank);
    // Before the paragraph break: nothing ahead in the paragraph.
    EXPECT_EQ(dpTLGetStyleChar(b, 2, nullptr), nullptr);
    // After the break (the next paragraph's start) with a space out:
    // nothing of the paragraph lies before.
    EXPECT_EQ(dpTLGetStyleChar(b, b->count, &lender), nullptr);
    EXPECT_EQ(lender, nullptr);
    // At a line's start: the char after.
    EXPECT_EQ(dpTLGetStyleChar(lines[2], 0, &lender), lines[2]->chars[0]);
    // A list bullet ahead is passed over.
    dpVisObjAsText(lines[2]->chars[0])->textFlags |= DP_TEXT_LIST_BULLET;
    EXPECT_EQ(dpTLGetStyleChar(lines[2], 0, nullptr), lines[2]->chars[1]);
}

// The font for inserted text: the char before the position, or after a
// selection's last char; a paragraph's start takes the paragraph style's.
TEST_F(TLCharTest, InsertFontOfPositionsAndSelections) {
    auto lines = Chain({"P", ""}, 12);
    ASSERT_EQ(lines.size(), 2u);
    DPFont* font = dpTextGetFont(lines[0]->chars[0]);
    float size = -1;
    EXPECT_EQ(dpTLGetInsertFont(lines[0], 1, nullptr, &size), font);
    EXPECT_FLOAT_EQ(size, 12);
    EXPECT_EQ(dpTLGetInsertFont(lines[0], -1, nullptr, &size), nullptr);
    EXPECT_FLOAT_EQ(size, 0);
    // A selection's end decides, not the position.
    DPTLSelection* sel = dpTLCreateSelectionAt(lines[1], 0, lines[1], 1);
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(dpTLGetInsertFont(lines[0], 0, sel, &size), font);
    EXPECT_FLOAT_EQ(size, 12);
    sel->end = dpTextCopy(lines[0]->chars[0], page);  // in no line of the chain
    EXPECT_EQ(dpTLGetInsertFont(lines[0], 1, sel, &size), nullptr);
    free(sel);
}

// A Symbol-encoded font gives the code of the glyph its encoding names for
// the char; a space the font lacks is the synthetic space.
TEST_F(TLCharTest, FontCodesOfSymbolFonts) {
    ASSERT_EQ(Parse("BT /F1 10 Tf (a) Tj ET", "/Font << /F1 10 0 R >>",
                    {"<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>"}),
              0);
    DPFont* symbol = Texts()[0]->font;
    ASSERT_NE(symbol, nullptr);
    struct Case {
        int32_t u;
        int32_t code;
    } cases[] = {{0x03B1, 0x61}, {0x2200, 0x22}, {0x2211, 0xE5}, {'A', -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.u);
        EXPECT_EQ(dpTLFontCodeForChar(symbol, c.u), c.code);
        if (c.code < 0) {
            EXPECT_STREQ(kvnErrorText(), "No such character in font");
        }
        kvnErrorClear();
    }
}

// Typing at a line's end costs the same for each char, however long the
// line: 10,000 chars take about ten times as long as 1,000.
TEST_F(TLCharTest, TenThousandCharsIntoOneLine) {
    auto run = [this](int n) {
        auto lines = Chain({"P"});
        DPTLine* line = lines.at(0);
        auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < n; k++) {
            int32_t at = line->count - 1;  // before the paragraph break
            EXPECT_EQ(dpTLInsertChar(line, at, "abc de"[k % 6], nullptr, nullptr, nullptr, 0), 0);
        }
        double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(line->count, n + 3);
        EXPECT_TRUE(dpTextIsControl(line->chars[line->count - 1], 10));
        return took;
    };
    run(200);  // warm-up
    double small = run(1000), large = run(10000);
    EXPECT_LT(large, small * 40) << small << " s for 1,000, " << large << " s for 10,000";
}

}  // namespace
