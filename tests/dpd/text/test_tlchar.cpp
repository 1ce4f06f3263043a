// Chars made for text lines: control chars appended and inserted (paragraph
// and line breaks, the end char, the synthetic space), copies of template
// chars, chars made from nothing, and where new chars go in line and
// display list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/font/system/dpfallback.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptextdecor.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptlpara.h"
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
    // An empty chain has no char to copy.
    DPTLine* empty = Keep(dpTLAlloc(page));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(dpTLAppendChar(empty, 10), KVN_ERR_NO_SUCH_OBJECT);
    kvnErrorClear();  // as expected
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
    EXPECT_EQ(dpColourCompare(&dpVisObjAsText(end)->fill, dpGetInvisibleColour()), 0);
    // Given colours set the render mode.
    DPColour red = dpVisObjAsText(a)->fill;
    dpColourSetRed(&red);
    DPVisObj* both = dpTLCopyCharObject(line, a, -1, nullptr, &red, &red, 'b', 0);
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(dpTextGetRenderMode(both) & 0x0f, 2);
    DPVisObj* outline = dpTLCopyCharObject(line, a, -1, nullptr, nullptr, &red, 'b', 0);
    EXPECT_EQ(dpTextGetRenderMode(outline) & 0x0f, 1);
    EXPECT_EQ(dpTLCopyCharObject(line, nullptr, -1, nullptr, nullptr, nullptr, 'b', 0), nullptr);
    kvnErrorClear();  // no template was the case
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
    EXPECT_EQ(dpColourCompare(&t->fill, &t->stroke), 0);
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
    // One line "Ab" in an embedded DejaVu Sans (whose glyphs the engine
    // draws) with the given encoding.
    DPTLine* OneLine(const std::string& encoding) {
        std::string widths;
        for (int c = 32; c <= 255; c++) widths += "600 ";
        std::string font =
            "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 32 /LastChar 255 "
            "/Widths [" +
            widths + "] /Encoding " + encoding + " /FontDescriptor 11 0 R >>";
        std::string descriptor =
            "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [0 -200 1000 "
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
