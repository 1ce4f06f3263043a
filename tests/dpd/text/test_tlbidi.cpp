// Right-to-left text on text lines: a page drawing Hebrew in display order
// turned into reading order and back, the layout steps of editing, and bad
// input (long mixed paragraphs, lone bidi controls, ICU failing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bench/tlinewords.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpbidi.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextcluster.h"
#include "dpd/text/dptlbidi.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "tests/dpd/content/texttest.h"

namespace {

// Codes 0xC8 to 0xCB show shin, lamed, vav and final mem; 0xCC a lone
// right-to-left override, 0xCD a pop directional isolate; the rest ASCII.
std::string HebrewFont() {
    std::string f = simpleFont(250, 500, {}, 32, 255);
    f.replace(f.rfind(">>"), 2, "/ToUnicode 11 0 R >>");
    return f;
}
std::string HebrewToUnicode() {
    return PdfBuild::stream("",
                            "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                            "1 begincodespacerange <00> <FF> endcodespacerange\n"
                            "1 beginbfrange <20> <7E> <0020> endbfrange\n"
                            "6 beginbfchar <C8> <05E9> <C9> <05DC> <CA> <05D5> <CB> <05DD> "
                            "<CC> <202E> <CD> <2069> endbfchar\n"
                            "endcmap CMapName currentdict /CMap defineresource pop end end");
}

// Shown texts: one line each, 14 points apart from y 700.
std::string Content(const std::vector<std::string>& lines) {
    std::string c = "BT /F1 12 Tf";
    float y = 700;
    for (const std::string& s : lines) {
        c += " 1 0 0 1 100 " + std::to_string(y) + " Tm (" + s + ") Tj";
        y -= 14;
    }
    return c + " ET";
}

// Display order: final mem, vav, lamed, shin from the left (reads shalom).
const char* kShalomShown = "\\313\\312\\311\\310";
// Reading order laid out left to right.
const char* kShalomRead = "\\310\\311\\312\\313";
const std::u16string kShalom = u"\u05E9\u05DC\u05D5\u05DD";

class TLBidiTest : public ContentPageTest {
protected:
    void SetUp() override {
        ContentPageTest::SetUp();
        dpSetDoBidi(1);
    }
    void TearDown() override {
        dpTLBidiInjectFailure(0);
        dpSetDoBidi(0);
        ContentPageTest::TearDown();
    }
    // The page's lines as begin-edit makes them, paragraphs ended; with
    // `embedded` the font holds DejaVu Sans (so that codes of characters
    // it draws can be found).
    DPTLine* Lines(const std::vector<std::string>& shown, bool embedded = false) {
        std::string font = HebrewFont();
        if (embedded) {
            font = embeddedFont("DejaVuSans", 12);
            font.replace(font.rfind(">>"), 2, "/ToUnicode 11 0 R >>");
        }
        std::vector<std::string> objects{font, HebrewToUnicode()};
        if (embedded) objects.push_back(dejaVuProgram());
        if (Parse(Content(shown), "/Font << /F1 10 0 R >>", objects)) return nullptr;
        int status = -1;
        DPTLine* first = tlwBuildPageLines(page, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(tlwEndChains(page), 0);
        if (first) {
            EXPECT_EQ(tlwChainParagraphs(first), 0);
        }
        return first;
    }
    static std::u16string Text(DPTLine* line) {
        ichar* s = dpTLGetStr(line, 0, line->count);
        std::u16string out = s ? s : u"";
        free(s);
        for (char16_t& c : out)
            if (c < 32 || c == 0xE001) c = ' ';
        return out;
    }
    static float X(DPVisObj* c) { return dpVisObjAsText(c)->chars->chars[0].x0; }
    static float EndX(DPVisObj* c) { return dpVisObjAsText(c)->chars->chars[0].x1; }
    static int Dir(DPVisObj* c) { return dpVisObjAsText(c)->runDirection; }

public:
    DPPage* Page() { return page; }
    // The text objects of the display list in paint order, as text.
    std::u16string Painted() {
        std::u16string out;
        for (DPVisObj* o : Objects())
            if (o->kind == DP_VIS_TEXT && !dpTextIsBreak(o) && !dpTextIsControl(o, 1))
                out += char16_t(dpTextGetUnichar(o) == 0xE001 ? ' ' : dpTextGetUnichar(o));
        return out;
    }
    static std::vector<DPVisObj*> Chars(DPTLine* line) {
        return std::vector<DPVisObj*>(line->chars, line->chars + line->count);
    }
};

// ---------------------------------------------------------------------------
// Display order to reading order and back

TEST_F(TLBidiTest, OptionOffChangesNothing) {
    dpSetDoBidi(0);
    DPTLine* line = Lines({std::string("abc ") + kShalomShown});
    ASSERT_NE(line, nullptr);
    auto before = Chars(line);
    EXPECT_EQ(dpBidiIsLTR(u"\u05E9"), 1);
    EXPECT_EQ(dpBidiGetParaLevel(u"\u05E9"), 0);
    EXPECT_EQ(dpPageApplyBidi(page), 0);
    EXPECT_EQ(dpPageBidiApplied(page), 0);
    EXPECT_EQ(Chars(line), before);
    EXPECT_EQ(dpTLGetBidiLevel(line), 0);
    EXPECT_EQ(dpTLChainHasRTL(line), 0);
    EXPECT_EQ(dpPageFixBidiClusters(page), 0);
    EXPECT_EQ(Chars(line), before);
}

TEST_F(TLBidiTest, MixedLineReadsInOrderAndGoesBack) {
    DPTLine* line = Lines({std::string("abc ") + kShalomShown});
    ASSERT_NE(line, nullptr);
    const std::u16string painted = Painted();
    EXPECT_EQ(Text(line), u"abc " + std::u16string(kShalom.rbegin(), kShalom.rend()) + u" ");
    std::vector<float> xs;
    for (DPVisObj* c : Chars(line)) xs.push_back(X(c));
    std::sort(xs.begin(), xs.end());

    EXPECT_EQ(dpPageApplyBidi(page), 0);
    EXPECT_EQ(dpPageBidiApplied(page), 1);
    EXPECT_EQ(Text(line), u"abc " + kShalom + u" ");
    EXPECT_EQ(dpTLGetBidiLevel(line), 2);
    EXPECT_EQ(line->bidiState, 1);
    EXPECT_EQ(dpTLChainHasRTL(line), 1);
    std::string dirs;
    for (DPVisObj* c : Chars(line)) dirs += char('0' + Dir(c));
    EXPECT_EQ(dirs.substr(0, 8), "00001111");
    // Nothing moved on the page: the chars only changed their order.
    std::vector<float> after;
    for (DPVisObj* c : Chars(line))
        if (!dpTextIsBreak(c)) after.push_back(X(c));
    std::sort(after.begin(), after.end());
    EXPECT_EQ(std::vector<float>(xs.begin(), xs.begin() + long(after.size())), after);
    // A second application finds the lines in reading order already.
    dpTLChainApplyBidi(line);
    EXPECT_EQ(Text(line), u"abc " + kShalom + u" ");

    EXPECT_EQ(dpDocFixBidiClusters(doc), 0);
    EXPECT_EQ(line->bidiState, 0);
    EXPECT_EQ(dpPageBidiApplied(page), 0);
    EXPECT_EQ(Painted(), painted);
}

TEST_F(TLBidiTest, LatinParagraphUntouched) {
    DPTLine* line = Lines({"Hello world"});
    ASSERT_NE(line, nullptr);
    auto before = Chars(line);
    const std::u16string painted = Painted();
    dpTLChainApplyBidi(line);
    EXPECT_EQ(Chars(line), before);
    EXPECT_EQ(line->bidiState, 0);
    line->bidiState = 1;  // as if edited in reading order
    dpBidiTLineToVisual(line);
    EXPECT_EQ(Painted(), painted);
    EXPECT_EQ(Chars(line), before);
}

TEST_F(TLBidiTest, MirroredCharsTakeTheirImageAndGoBack) {
    DPTLine* line = Lines({std::string("\\310\\311\\(\\312\\313")}, true);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(dpPageApplyBidi(page), 0);
    // Shown "(" inside right-to-left text reads as ")".
    EXPECT_EQ(Text(line).substr(0, 5), u"\u05DD\u05D5)\u05DC\u05E9");
    EXPECT_EQ(dpPageFixBidiClusters(page), 0);
    EXPECT_EQ(Painted(), u"\u05E9\u05DC(\u05D5\u05DD");
}

// ---------------------------------------------------------------------------
// The steps one by one

TEST_F(TLBidiTest, EdgeCases) {
    struct Case {
        const char* name;
        std::vector<std::string> shown;
        void (*check)(TLBidiTest* t, std::vector<DPTLine*> lines);
    };
    const Case cases[] = {
        {"a space read first ends the right-to-left line",
         {std::string(kShalomShown) + " ", "\\311\\310"},
         [](TLBidiTest*, std::vector<DPTLine*> l) {
             dpTLChainApplyBidi(l[0]);
             ASSERT_GE(l[0]->count, 2);
             EXPECT_EQ(dpTextGetUnichar(l[0]->chars[l[0]->count - 1]) == ' ' ||
                           dpTextGetUnichar(l[0]->chars[l[0]->count - 1]) == 0xE001,
                       true);
             EXPECT_EQ(dpTextGetUnichar(l[0]->chars[0]), 0x05E9);
         }},
        {"the paragraph break stands 1.5 widths left of the line",
         {kShalomShown},
         [](TLBidiTest*, std::vector<DPTLine*> l) {
             DPTLine* line = l[0];
             dpTLChainApplyBidi(line);
             ASSERT_TRUE(dpTLEndsWithParaBreak(line));
             DPVisObj* brk = line->chars[line->count - 1];
             int32_t first = dpTLGetVisualFirstChar(line);
             EXPECT_EQ(dpTextGetUnichar(line->chars[first]), 0x05DD);
             float width = std::fabs(brk->bbox.right - brk->bbox.left);
             ASSERT_GT(width, 0);
             EXPECT_NEAR(X(brk), X(line->chars[first]) - 1.5f * width, 0.01);
         }},
        {"a Hebrew run is reversed inside its extent, the English stays",
         {std::string("abc ") + kShalomRead + " def"},
         [](TLBidiTest*, std::vector<DPTLine*> l) {
             DPTLine* line = l[0];
             dpTLChainMarkRTLRuns(line);
             std::vector<float> x0, x1;
             for (DPVisObj* c : Chars(line)) x0.push_back(X(c)), x1.push_back(EndX(c));
             ASSERT_EQ(Dir(line->chars[4]), 1);
             ASSERT_EQ(Dir(line->chars[3]), 0);
             dpTLLayoutBidiRuns(line, 0);
             const float left = x0[4], right = x1[7];
             for (int32_t i = 0; i < line->count; i++) {
                 SCOPED_TRACE(i);
                 if (i >= 4 && i <= 7)
                     EXPECT_NEAR(X(line->chars[i]), left + right - x1[size_t(i)], 0.01);
                 else
                     EXPECT_EQ(X(line->chars[i]), x0[size_t(i)]);
             }
             EXPECT_LT(X(line->chars[7]), X(line->chars[4]));
         }},
        {"right-to-left indents and alignment swap",
         {kShalomShown},
         [](TLBidiTest*, std::vector<DPTLine*> l) {
             DPTLine* line = l[0];
             DPObj start;
             ASSERT_EQ(dpTLSetParaAttr(line, "TextAlign", dpObjSetName("Start", &start)), 0);
             ASSERT_EQ(dpTLSetParaReal(line, "StartIndent", 20), 0);
             ASSERT_EQ(dpTLSetParaReal(line, "EndIndent", 0), 0);
             EXPECT_EQ(dpTLFlipBidiIndents(line), 0);
             EXPECT_EQ(dpTLGetParaAlign(line), 'R');
             EXPECT_EQ(dpTLGetParaReal(line, "StartIndent"), 0);
             EXPECT_EQ(dpTLGetParaReal(line, "EndIndent"), 20);
             ASSERT_EQ(dpTLSetParaAttr(line, "TextAlign", dpObjSetName("Justify", &start)), 0);
             ASSERT_EQ(dpTLSetParaReal(line, "StartIndent", 7), 0);
             EXPECT_EQ(dpTLFlipBidiIndents(line), 0);
             EXPECT_EQ(dpTLGetParaAlign(line), 'f');
             EXPECT_EQ(dpTLGetParaReal(line, "StartIndent"), 7);
             EXPECT_EQ(dpTLGetParaReal(line, "EndIndent"), 20);
         }},
        {"a Latin paragraph keeps its indents",
         {"Hello"},
         [](TLBidiTest*, std::vector<DPTLine*> l) {
             ASSERT_EQ(dpTLSetParaReal(l[0], "StartIndent", 20), 0);
             EXPECT_EQ(dpTLFlipBidiIndents(l[0]), 0);
             EXPECT_EQ(dpTLGetParaReal(l[0], "StartIndent"), 20);
             EXPECT_EQ(dpTLGetParaAlign(l[0]), 'L');
         }},
        {"a combining mark goes before its base",
         {kShalomShown},
         [](TLBidiTest* t, std::vector<DPTLine*> l) {
             DPTLine* line = l[0];
             dpTLChainApplyBidi(line);
             // In display order: final mem, vav, lamed, shin; lamed made a
             // mark drawn over vav and painted right after it.
             DPVisObj *vav = nullptr, *lamed = nullptr;
             for (DPVisObj* c : Chars(line)) {
                 if (dpTextGetUnichar(c) == 0x05D5) vav = c;
                 if (dpTextGetUnichar(c) == 0x05DC) lamed = c;
             }
             ASSERT_TRUE(vav && lamed);
             ASSERT_EQ(dpTextAddClusterGlyph(vav, 0, 3, 0, 0, 0, 500, 0), 0);
             ASSERT_EQ(dpTextAddClusterGlyph(lamed, 0, 4, 0, -300, 0, 0, 0), 0);
             dpPageNumberVisObjects(t->Page());
             ASSERT_EQ(dpVisObjGetOrdinal(lamed), dpVisObjGetOrdinal(vav) + 1);
             dpBidiTLineToVisual(line);
             EXPECT_EQ(t->Painted(), u"\u05DD\u05DC\u05D5\u05E9");
             dpTextFreeClusters(vav);
             dpTextFreeClusters(lamed);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPTLine* first = Lines(c.shown);
        ASSERT_NE(first, nullptr);
        std::vector<DPTLine*> lines;
        for (DPTLine* l = first; l; l = l->next)
            if (l->count) lines.push_back(l);
        c.check(this, lines);
    }
}

TEST_F(TLBidiTest, SortByPosition) {
    DPTLine* line = Lines({"ab"});
    ASSERT_NE(line, nullptr);
    DPVisObj* a = line->chars[0];
    DPVisObj* b = dpTextCopy(a, page);
    DPVisObj* mark = dpTextCopy(a, page);
    dpVisObjAsText(mark)->font = doc->editFont ? doc->editFont : dpDocCreateEditControlFont(doc);
    dpVisObjAsText(mark)->chars->chars[0].code = 0x200E;
    ASSERT_EQ(dpTextGetUnichar(mark), 0x200E);
    dpVisObjSetOrdinal(a, 1);
    dpVisObjSetOrdinal(b, 2);
    dpVisObjSetOrdinal(mark, 0);
    DPVisObj* later = line->chars[1];
    std::vector<DPVisObj*> v = {later, a, b, mark};
    dpTextSortByPosition(v.data(), int32_t(v.size()));
    // Equal x: the mark first, then the later painted object.
    EXPECT_EQ(v, (std::vector<DPVisObj*>{mark, b, a, later}));
}

TEST_F(TLBidiTest, LayoutUnderTheParagraphDirection) {
    // Laid out left to right in reading order, a right-to-left paragraph's
    // runs are mirrored into the line's extent.
    DPTLine* line = Lines({kShalomRead});
    ASSERT_NE(line, nullptr);
    dpTLChainMarkRTLRuns(line);
    const float left = X(line->chars[0]), right = EndX(line->chars[3]);
    std::vector<float> x1;
    for (int32_t i = 0; i < 4; i++) x1.push_back(EndX(line->chars[i]));
    dpTLSetBidiLevelFromText(line);
    for (int32_t i = 0; i < 4; i++)
        EXPECT_NEAR(X(line->chars[i]), left + right - x1[size_t(i)], 0.01);
}

// ---------------------------------------------------------------------------
// Bad input

TEST_F(TLBidiTest, BadInputNeverLosesChars) {
    std::string longLine;
    for (int i = 0; longLine.size() < 10000 * 3; i++)
        longLine += i % 2 ? std::string(kShalomShown) + " " : "word ";
    struct Case {
        const char* name;
        std::vector<std::string> shown;
        int fail;  // the bidi object that fails, 0 none
        bool reorders;
    } cases[] = {
        {"a long mixed paragraph", {longLine}, 0, true},
        {"lone bidi controls", {std::string("\\314ab") + kShalomShown + "\\315"}, 0, true},
        {"the paragraph object fails", {std::string("abc ") + kShalomShown}, 1, false},
        {"the line object fails", {std::string("abc ") + kShalomShown}, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPTLine* line = Lines(c.shown);
        ASSERT_NE(line, nullptr);
        auto before = Chars(line);
        dpTLBidiInjectFailure(c.fail);
        dpTLChainApplyBidi(line);
        dpTLBidiInjectFailure(0);
        auto after = Chars(line);
        EXPECT_EQ(after.size(), before.size());
        auto sortedBefore = before, sortedAfter = after;
        std::sort(sortedBefore.begin(), sortedBefore.end());
        std::sort(sortedAfter.begin(), sortedAfter.end());
        EXPECT_EQ(sortedAfter, sortedBefore);
        EXPECT_EQ(after != before, c.reorders);
        EXPECT_EQ(dpPageFixBidiClusters(page), 0);
        EXPECT_EQ(Chars(line).size(), before.size());
    }
}

}  // namespace
