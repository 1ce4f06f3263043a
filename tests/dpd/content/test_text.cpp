// Text state and show operators: Text objects, TJ merging, synthetic word
// breaks, widths and the text matrices, on test-made pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dpd/content/dppaint.h"
#include "dpd/content/dptextops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/edit/dpselect.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontwidths.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/text/dptext.h"
#include "tests/checkers.h"
#include "tests/dpd/content/texttest.h"

namespace {

constexpr int kBreak = DP_TEXT_WORD_BREAK;

class TextTest : public ContentPageTest {
protected:
    // Parses BT ... ET with font F1 (the given font dictionary) current.
    int Show(const std::string& body, const std::string& font = simpleFont()) {
        return Parse("BT /F1 12 Tf 100 700 Td " + body + " ET", "/Font << /F1 10 0 R >>", {font});
    }
    std::vector<std::vector<int>> AllCodes() {
        std::vector<std::vector<int>> out;
        for (DPTextObj* t : Texts()) out.push_back(Codes(t));
        return out;
    }
};

using CodeLists = std::vector<std::vector<int>>;

// How strings become objects: TJ merging, trailing spaces, synthetic word
// breaks and where they are not made.
TEST_F(TextTest, StringsBecomeObjects) {
    struct Case {
        const char* name;
        std::string body;
        std::string font;
        CodeLists codes;
    };
    const Case cases[] = {
        {"a small TJ gap joins", "[(Hel) -20 (lo)] TJ", simpleFont(), {{'H', 'e', 'l', 'l', 'o'}}},
        {"a wide TJ gap splits",
         "[(Hel) -300 (lo)] TJ",
         simpleFont(),
         {{'H', 'e', 'l'}, {'l', 'o'}}},
        {"a kern after one letter splits", "[(A) 50 (B)] TJ", simpleFont(), {{'A'}, {'B'}}},
        {"a taken-back space is dropped", "[(a ) 150 (b)] TJ", simpleFont(150), {{'a', 'b'}}},
        // The break mark splits the object once the page is parsed.
        {"wide spacing adds a break", "/F1 10 Tf 20 Tc (ab) Tj", simpleFont(278), {{'a'}, {'b'}}},
        {"none beside a space", "/F1 10 Tf 20 Tc (a b) Tj", simpleFont(278), {{'a', ' ', 'b'}}},
        {"none for the double quote", "/F1 10 Tf 0 20 (ab) \"", simpleFont(278), {{'a', 'b'}}},
        {"none in render mode 3", "/F1 10 Tf 3 Tr 20 Tc (ab) Tj", simpleFont(278), {{'a', 'b'}}},
        {"Tj, ' and \" each add one",
         "14 TL (a) Tj (b) ' 1 2 (c) \"",
         simpleFont(),
         {{'a'}, {'b'}, {'c'}}},
        {"a zero matrix shows no TJ", "0 0 0 1 0 0 Tm [(x)] TJ (y) Tj", simpleFont(), {{'y'}}},
        {"empty strings show nothing", "() Tj [()] TJ", simpleFont(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Show(c.body, c.font), 0);
        EXPECT_EQ(AllCodes(), c.codes);
    }
    // The break is skip-marked: layout passes over it.
    ASSERT_EQ(Show("/F1 10 Tf 20 Tc (ab) Tj", simpleFont(278)), 0);
    Run("BT 20 Tc 100 600 Td (ab) Tj ET");
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 3u);
    ASSERT_EQ(Codes(texts[2]), (std::vector<int>{'a', kBreak, 'b'}));
    EXPECT_TRUE(dpTextCharIsSkipped(&texts[2]->chars->chars[1]));
}

// Characters are placed along the baseline by width, spacing and scale.
TEST_F(TextTest, CharacterPositions) {
    ASSERT_EQ(Show("1 Tc 2 Tw 50 Tz (a b) Tj (c) Tj"), 0);
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 2u);
    const CharString* cs = texts[0]->chars;
    // a: 500 units at 12 pt, half width: 3; then Tc 1 at half scale.
    EXPECT_FLOAT_EQ(cs->chars[0].x0, 100);
    EXPECT_FLOAT_EQ(cs->chars[0].x1, 103);
    EXPECT_FLOAT_EQ(cs->chars[1].x0, 103.5f);
    EXPECT_FLOAT_EQ(cs->chars[2].x0, 103.5f + 1.5f + 1.5f);  // space 250, Tc + Tw
    EXPECT_FLOAT_EQ(cs->chars[0].y0, 700);
    // The next string continues where this one ended.
    EXPECT_FLOAT_EQ(texts[1]->chars->chars[0].x0, 106.5f + 3 + 0.5f);
    EXPECT_FLOAT_EQ(texts[0]->textSize, 12);
    EXPECT_FLOAT_EQ(texts[0]->hScale, 50);
    EXPECT_FLOAT_EQ(texts[0]->wordSpacing, 2);
    // The quad spans descent to top over the advance without the last spacing.
    EXPECT_FLOAT_EQ(texts[0]->bbox.bottom, 700 - 2.4f);
    EXPECT_FLOAT_EQ(texts[0]->bbox.top, 712);
}

// A two-byte font ignores word spacing, also for code 32; a no-break space
// without a width measures as the space.
TEST_F(TextTest, WidthRules) {
    const std::string cid =
        "<< /Type /Font /Subtype /Type0 /BaseFont /TestCID /Encoding /Identity-H "
        "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /TestCID "
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 "
        "/FontDescriptor << /Type /FontDescriptor /FontName /TestCID /Flags 32 /FontBBox [0 -200 "
        "1000 800] "
        "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >> >>] >>";
    ASSERT_EQ(Show("/F1 10 Tf 5 Tw <004100200042> Tj 0 Tw 0 -20 Td <004100200042> Tj", cid), 0);
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(Codes(texts[0]), (std::vector<int>{0x41, 0x20, 0x42}));
    EXPECT_FLOAT_EQ(texts[0]->wordSpacing, 0);
    for (int i = 1; i < 3; i++)
        EXPECT_FLOAT_EQ(texts[0]->chars->chars[i].x0, texts[1]->chars->chars[i].x0) << i;

    // Code 160 reads as U+00A0 through its ToUnicode map and has no width.
    const std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def "
        "1 begincodespacerange <00> <FF> endcodespacerange 2 beginbfchar <20> <0020> <A0> <00A0> "
        "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
    std::string nbspFont = simpleFont(250, 500, {{160, 0}}, 32, 160);
    nbspFont.insert(nbspFont.size() - 2, " /ToUnicode 11 0 R");
    ASSERT_EQ(Parse("BT /F1 10 Tf <A0> Tj ET", "/Font << /F1 10 0 R >>",
                    {nbspFont, PdfBuild::stream("", cmap)}),
              0);
    ASSERT_EQ(Texts().size(), 1u);
    const CharStringEntry& nbsp = Texts()[0]->chars->chars[0];
    EXPECT_FLOAT_EQ(nbsp.x1 - nbsp.x0, 2.5f);
    EXPECT_FLOAT_EQ(dpFontCharWidth(Texts()[0]->font, 160, nullptr), 250);
    // A code without a width takes the missing width.
    EXPECT_FLOAT_EQ(dpFontCharWidth(Texts()[0]->font, 20, nullptr), 333);
}

// The text state operators on the parsed page, run strictly.
TEST_F(TextTest, StateOperators) {
    ASSERT_EQ(Show("(a) Tj"), 0);
    DPVGState* gs = &page->gstate;
    struct Case {
        const char* content;
        float scale;
        int leftOnStack;
    };
    const Case tz[] = {
        {"80 -50 Tz", 80, 0}, {"-20 -50 Tz", -50, 0}, {"-50 Tz", -50, 0}, {"(s) -50 Tz", -50, 1}};
    for (const Case& c : tz) {
        SCOPED_TRACE(c.content);
        page->parseContext->opTop = -1;
        EXPECT_EQ(Run(c.content), 0);
        EXPECT_FLOAT_EQ(gs->horizScale, c.scale);
        EXPECT_EQ(dpParseContextOpCount(page->parseContext), c.leftOnStack);
    }
    page->parseContext->opTop = -1;
    ASSERT_EQ(Run("100 Tz BT 12 TL T* T*"), 0);
    EXPECT_FLOAT_EQ(gs->textLineMatrix.f, -24);
    ASSERT_EQ(Run("BT 0 -14 TD T*"), 0);
    EXPECT_FLOAT_EQ(gs->textLineMatrix.f, -28);
    ASSERT_EQ(Run("/F1 0 Tf"), 0);
    EXPECT_FLOAT_EQ(gs->fontSize, 1);
    EXPECT_NE(gs->font, nullptr);
    ASSERT_EQ(Run("/F1 12 Tf 5 Ts"), 0);
    EXPECT_FLOAT_EQ(gs->textRenderMatrix.f - gs->textMatrix.f - gs->ctm.f, 5);
    // d0 and d1 take their operands and nothing else.
    ASSERT_EQ(Run("(keep) 1 2 d0 1 2 3 4 5 6 d1"), 0);
    EXPECT_EQ(dpParseContextOpCount(page->parseContext), 1);

    EXPECT_EQ(Run("3 12 Tf"), KVN_ERR_TYPE_CHECK);
    EXPECT_STREQ(kvnErrorText(), "Tf requires a name");
    EXPECT_EQ(Run("1.5 Tr"), KVN_ERR_TYPE_CHECK);
    EXPECT_STREQ(kvnErrorText(), "Tr requires an integer");
    EXPECT_EQ(Run("(x) Tc"), KVN_ERR_TYPE_CHECK);
    EXPECT_EQ(Run("[1] Tj"), KVN_ERR_TYPE_CHECK);
    EXPECT_STREQ(kvnErrorText(), "Tj requires a string");
    EXPECT_EQ(Run("(x) TJ"), KVN_ERR_TYPE_CHECK);
}

// A Td beyond the range marks the page and still moves; Tr 7 counts clip
// text and opens a clip group; Tr 3 counts nothing.
TEST_F(TextTest, PageMarksAndClipText) {
    ASSERT_EQ(Show("40000 0 Td (a) Tj"), 0);
    EXPECT_EQ(page->textOutOfRange, 1);
    EXPECT_FLOAT_EQ(Texts()[0]->chars->chars[0].x0, 40100);
    ASSERT_EQ(Show("(a) Tj"), 0);
    EXPECT_EQ(page->textOutOfRange, 0);

    ASSERT_EQ(Parse("q BT /F1 12 Tf 7 Tr (a) Tj 3 Tr (b) Tj 7 Tr (c) Tj ET 0 0 5 5 re f Q",
                    "/Font << /F1 10 0 R >>", {simpleFont()}),
              0);
    EXPECT_EQ(page->textClipCount, 2);
    EXPECT_EQ(Kinds(), "GTTTP");
    auto texts = Texts();
    EXPECT_EQ(texts[0]->clipTextCount, 1);
    EXPECT_EQ(texts[2]->clipTextCount, 2);
    EXPECT_EQ(dpTextRenderModeToPaintOp(7), DP_PAINT_CLIP);
    EXPECT_EQ(dpTextRenderModeToPaintOp(9), DP_PAINT_FILL);
}

// Objects take the colours, layer state and a copy of Trm; at a tiny page
// scale the size comes from the font box.
TEST_F(TextTest, ObjectState) {
    ASSERT_EQ(Parse("1 0 0 rg 0 0 1 RG 2 w BT /F1 12 Tf 10 20 Td (a) Tj ET "
                    "0.0001 0 0 0.0001 0 0 cm BT /F1 10 Tf (b) Tj ET",
                    "/Font << /F1 10 0 R >>", {simpleFont()}),
              0);
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0]->fill->space, DP_CS_DEVICE_RGB);
    EXPECT_FLOAT_EQ(texts[0]->fill->comps[0], 1);
    EXPECT_FLOAT_EQ(texts[0]->stroke->comps[2], 1);
    EXPECT_FLOAT_EQ(texts[0]->lineWidth, 2);
    EXPECT_FLOAT_EQ(texts[0]->textMatrix.a, 12);
    EXPECT_FLOAT_EQ(texts[0]->textMatrix.e, 10);
    EXPECT_FLOAT_EQ(texts[0]->textMatrix.f, 20);
    // One text unit is 0.001 here; the box height (1000 units) gives 1.
    EXPECT_NEAR(texts[1]->textSize, 1.0f, 1e-4);
}

// Texts shown in one colour share its records; a text given a colour takes
// a record of its own and leaves the others as they were, and copies off
// the page own theirs.
TEST_F(TextTest, SharedColoursChangeForOneTextAlone) {
    ASSERT_EQ(Parse("BT /F1 12 Tf 1 0 0 rg (a) Tj 50 0 Td (b) Tj 50 0 Td 0 0 1 rg (c) Tj ET "
                    "q 1 0 0 rg BT /F1 12 Tf 0 100 Td (d) Tj ET Q",
                    "/Font << /F1 10 0 R >>", {simpleFont()}),
              0);
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 4u);
    DPTextObj *a = texts[0], *b = texts[1], *c = texts[2], *d = texts[3];
    EXPECT_EQ(a->fill, b->fill);
    EXPECT_EQ(a->stroke, c->stroke) << "the stroke did not change";
    EXPECT_NE(a->fill, c->fill);
    EXPECT_FLOAT_EQ(c->fill->comps[2], 1);
    EXPECT_NE(d->fill, c->fill);
    EXPECT_EQ(dpColourCompare(d->fill, a->fill), 0) << "red again after blue";

    DPColour green{};
    dpColourSetRGB(&green, 0x00ff00);
    ASSERT_EQ(dpVisObjApplyFillColour(page, a, &green, 0, 0), 0);
    EXPECT_NE(a->fill, b->fill);
    EXPECT_FLOAT_EQ(a->fill->comps[1], 1);
    EXPECT_FLOAT_EQ(b->fill->comps[0], 1) << "the text that shared the record stays red";
    EXPECT_FLOAT_EQ(b->fill->comps[1], 0);
    dpVisObjRemoveStroke(b);
    EXPECT_EQ(b->stroke->defaultMark, -1);
    EXPECT_NE(c->stroke->defaultMark, -1);

    // A copy in the page's arena shares; a heap copy owns its records and
    // changes alone; freeing it frees them.
    DPVisObj* same = dpVisObjCopy(page, page->objectArena, c, 0);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(dpVisObjAsText(same)->fill, c->fill);
    DPVisObj* heap = dpVisObjCopy(page, nullptr, c, 0);
    ASSERT_NE(heap, nullptr);
    DPTextObj* h = dpVisObjAsText(heap);
    EXPECT_NE(h->fill, c->fill);
    EXPECT_EQ(dpColourCompare(h->fill, c->fill), 0);
    ASSERT_EQ(dpVisObjApplyFillColour(page, heap, &green, 0, 0), 0);
    EXPECT_FLOAT_EQ(h->fill->comps[1], 1);
    EXPECT_FLOAT_EQ(c->fill->comps[2], 1);
    EXPECT_FLOAT_EQ(c->fill->comps[1], 0);
    // Back into the page: the records move into its arena.
    DPVisObj* back = dpVisObjCopy(page, page->objectArena, heap, 0);
    ASSERT_NE(back, nullptr);
    dpVisObjFreeCopy(heap, 1);
    EXPECT_FLOAT_EQ(dpVisObjAsText(back)->fill->comps[1], 1);
    EXPECT_NE(kvnChainContains(page->objectArena, dpVisObjAsText(back)->fill), 0);
}

// The word boxes pdftotext -bbox gives for a file, keyed by the word, in
// page space (y upwards on the 800-high test page).
std::map<std::string, DPRect> PopplerWords(const std::string& path) {
    std::map<std::string, DPRect> words;
    ProcResult r = pdfToText(path, {"-bbox"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        char text[64] = {};
        if (sscanf(line.c_str(), " <word xMin=\"%f\" yMin=\"%f\" xMax=\"%f\" yMax=\"%f\">%63[^<]",
                   &x0, &y0, &x1, &y1, text) != 5)
            continue;
        DPRect box{};
        box.left = x0;
        box.top = 800 - y0;
        box.right = x1;
        box.bottom = 800 - y1;
        words[text] = box;
    }
    return words;
}

// A cm inside BT moves what follows it as the PDF reader does: the text
// position in text space stays, the new CTM maps it; a later Td starts from
// the line matrix under the new CTM. Every box agrees with pdftotext's.
TEST_F(TextTest, CmInsideTextAgreesWithPdftotext) {
    const char* cases[] = {
        "BT /F1 20 Tf 100 500 Td (AB) Tj 1 0 0 1 50 -100 cm (CD) Tj ET",
        "BT /F1 20 Tf 100 500 Td (AB) Tj 0.5 0 0 0.5 30 40 cm (CD) Tj 0 -40 Td (EF) Tj ET",
        "BT /F1 20 Tf 100 500 Td [(AB) -500 (CD)] TJ 0 1 -1 0 700 0 cm (EF) Tj ET",
        "BT /F1 10 Tf 100 500 Td 2 Ts (AB) Tj 2 0 0 2 -100 -300 cm (CD) Tj 0 -30 Td (EF) Tj ET",
    };
    // The box tops are the em here and the ascent there: an ascent of one em
    // makes them agree.
    std::string font = simpleFont();
    for (auto [from, to] : {std::pair<std::string, std::string>{"/Ascent 800", "/Ascent 1000"},
                            {"1000 800]", "1000 1000]"}})
        font.replace(font.find(from), from.size(), to);
    for (const char* content : cases) {
        SCOPED_TRACE(content);
        ASSERT_EQ(Parse(content, "/Font << /F1 10 0 R >>", {font}), 0);
        std::map<std::string, DPRect> words = PopplerWords(at("doc.pdf"));
        auto texts = Texts();
        ASSERT_EQ(texts.size(), words.size());
        for (DPTextObj* t : texts) {
            std::string text;
            for (int c : Codes(t)) text += char(c);
            ASSERT_TRUE(words.count(text)) << text;
            const DPRect& want = words[text];
            const DPRect& got = t->bbox;
            EXPECT_NEAR(got.left, want.left, 0.05) << text;
            EXPECT_NEAR(got.right, want.right, 0.05) << text;
            EXPECT_NEAR(got.bottom, want.bottom, 0.05) << text;
            EXPECT_NEAR(got.top, want.top, 0.05) << text;
        }
    }
}

// Tf records the resource name it chose the font by in the font record.
TEST_F(TextTest, TfRecordsTheResourceName) {
    ASSERT_EQ(Parse("BT /F1 12 Tf (a) Tj /F2 10 Tf (b) Tj /F1 9 Tf ET",
                    "/Font << /F1 10 0 R /F2 11 0 R >>", {simpleFont(), simpleFont(300)}),
              0);
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 2u);
    ASSERT_NE(texts[0]->font, texts[1]->font);
    ASSERT_NE(texts[0]->font->resourceName, nullptr);
    EXPECT_STREQ(texts[0]->font->resourceName->text, "F1");
    ASSERT_NE(texts[1]->font->resourceName, nullptr);
    EXPECT_STREQ(texts[1]->font->resourceName->text, "F2");
    EXPECT_STREQ(page->gstate.font->resourceName->text, "F1");  // the last Tf
}

// Positions recomputed for a stored object, and the glyph object.
TEST_F(TextTest, RecomputeAndGlyphObject) {
    ASSERT_EQ(Show("(ab) Tj"), 0);
    DPTextObj* t = Texts()[0];
    CharString* cs = t->chars;
    float x1 = cs->chars[1].x1;
    cs->chars[0].x0 = cs->chars[1].x1 = 0;
    DPMatrix m = t->textMatrix;
    dpTextComputeCharPositions(t, &m);
    EXPECT_FLOAT_EQ(cs->chars[0].x0, 100);
    EXPECT_FLOAT_EQ(cs->chars[1].x1, x1);
    EXPECT_FLOAT_EQ(m.e, 112);

    DPRect box{10, 0, 0, 10};
    DPVisObj* g = dpTextCreateGlyphObject(page->objectArena, t->font, 1, &box, cs, 20);
    DPTextObj* gt = dpVisObjAsText(g);
    ASSERT_NE(gt, nullptr);
    EXPECT_FLOAT_EQ(gt->textMatrix.d, -20);
    EXPECT_FLOAT_EQ(gt->fontSize, 20);
    EXPECT_EQ(gt->fill->space, DP_CS_DEVICE_RGB);
    EXPECT_EQ(g->next, nullptr);
    EXPECT_EQ(dpTextCreateGlyphObject(page->objectArena, t->font, 0, nullptr, cs, 20), nullptr);
    EXPECT_EQ(dpTextGetMarkBit(g), 0);
}

}  // namespace
