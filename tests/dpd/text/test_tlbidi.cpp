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
#include "dpd/file/dpdoc.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/dpbidi.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptabs.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextcluster.h"
#include "dpd/text/dpreplace.h"
#include "dpd/text/dptlbidi.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptledit.h"
#include "dpd/text/dptlgalley.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlreflow.h"
#include "dpd/text/dptlselect.h"
#include "dpd/text/dptltab.h"
#include "global/core/kvnscope.h"
#include "tests/checkers.h"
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
        return LinesOf(Content(shown), embedded);
    }
    DPTLine* LinesOf(const std::string& content, bool embedded) {
        std::string font = HebrewFont();
        if (embedded) {
            font = embeddedFont("DejaVuSans", 12);
            font.replace(font.rfind(">>"), 2, "/ToUnicode 11 0 R >>");
        }
        std::vector<std::string> objects{font, HebrewToUnicode()};
        if (embedded) objects.push_back(dejaVuProgram());
        if (Parse(content, "/Font << /F1 10 0 R >>", objects)) return nullptr;
        int status = -1;
        DPTLine* first = tlwBuildPageLines(page, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(tlwEndChains(page), 0);
        if (first) {
            EXPECT_EQ(tlwChainParagraphs(first), 0);
        }
        return first;
    }
    // The lines holding chars of a page made as Lines makes it, in reading
    // order.
    std::vector<DPTLine*> ReadingLines(const std::vector<std::string>& shown) {
        std::vector<DPTLine*> lines;
        DPTLine* first = Lines(shown);
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(dpPageApplyBidi(page), 0);
        for (DPTLine* l = first; l; l = l->next)
            if (l->count) lines.push_back(l);
        return lines;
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

    // Every line with chars from `first` waits for display order and shows
    // its chars, sorted by where they stand, as `display` turns its reading
    // text round; none starts before the one left of it ends, every inked
    // char lies inside the galley. Answers the lines with chars.
    size_t StandInDisplayOrder(DPTLine* first, std::u16string (*display)(const std::u16string&));
    // Saved and opened again, its lines built and put in reading order, the
    // page reads `read`; the chain still reads it after the save, and the
    // file passes qpdf's check.
    void SavesAndReadsBack(DPTLine* first, const std::u16string& read);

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
    // Painted, a shaped char read as the code its first glyph is drawn with.
    std::u16string Drawn() {
        std::u16string out;
        for (DPVisObj* o : Objects()) {
            if (o->kind != DP_VIS_TEXT || dpTextIsBreak(o) || dpTextIsControl(o, 1)) continue;
            int u = dpTextGetUnichar(o);
            if (dpTextIsShaped(o))
                u = dpFontCodeToUnicode(dpTextGetFont(o),
                                        int(dpClusterGetCID(dpTextGetClusters(o))));
            out += char16_t(u == 0xE001 ? ' ' : u);
        }
        return out;
    }
    static std::vector<DPVisObj*> Chars(DPTLine* line) {
        return std::vector<DPVisObj*>(line->chars, line->chars + line->count);
    }
    // The text of the chain's lines from `first`, in reading order.
    static std::u16string ChainText(DPTLine* first) {
        std::u16string out;
        for (DPTLine* l = first; l; l = l->next) out += Text(l);
        return out;
    }
    static int32_t ChainCount(DPTLine* first) {
        int32_t n = 0;
        for (DPTLine* l = first; l; l = l->next) n += l->count;
        return n;
    }
    // The chain's chars (breaks and end chars left out) ordered by where
    // they stand, as text.
    static std::u16string Shown(DPTLine* first) {
        std::u16string out;
        for (DPTLine* l = first; l; l = l->next) {
            std::vector<DPVisObj*> v;
            for (DPVisObj* c : Chars(l))
                if (!dpTextIsBreak(c) && !dpTextIsControl(c, 1)) v.push_back(c);
            dpTextSortByPosition(v.data(), int32_t(v.size()));
            for (DPVisObj* c : v)
                out += char16_t(dpTextGetUnichar(c) == 0xE001 ? ' ' : dpTextGetUnichar(c));
        }
        return out;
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

// Lines made as begin-edit makes them (paragraphs found, run-on line ends
// put in) are still in the file's display order: a paragraph of Latin and
// Hebrew over two lines does not wait for display order and is put into
// reading order.
TEST_F(TLBidiTest, LinkedLinesOfAMixedParagraphGoIntoReadingOrder) {
    ASSERT_EQ(Parse(Content({std::string("abc ") + kShalomShown, "def ghi"}),
                    "/Font << /F1 10 0 R >>", {HebrewFont(), HebrewToUnicode()}),
              0);
    std::vector<DPPage*> pages;
    ASSERT_EQ(tlwBuildLinkedLines(doc, 0, &pages), 0) << kvnErrorText();
    KVN_ON_EXIT {
        for (DPPage* p : pages) dpPageFree(p);
    };
    ASSERT_EQ(pages.size(), 1u);
    DPTLine* first = dpGalleyGetTLine(page->galleys);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(first->next->next, nullptr);
    EXPECT_EQ(dpTLGetNextPara(first), nullptr);
    EXPECT_EQ(first->bidiState, 0);
    EXPECT_EQ(first->next->bidiState, 0);
    EXPECT_EQ(Text(first).substr(0, 8), u"abc " + std::u16string(kShalom.rbegin(), kShalom.rend()));

    EXPECT_EQ(dpPageApplyBidi(page), 0);
    EXPECT_EQ(Text(first).substr(0, 8), u"abc " + kShalom);
    EXPECT_EQ(first->bidiState, 1);
    EXPECT_EQ(Text(first->next).substr(0, 7), u"def ghi");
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
    // Shaped, the bracket keeps its reading code and draws its image.
    EXPECT_EQ(Drawn(), u"\u05E9\u05DC(\u05D5\u05DD");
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
             // A named vector, not a temporary: GCC 12 at -O2 misreads the
             // temporary's free as freeing an inner pointer.
             const std::vector<DPVisObj*> chars = Chars(line);
             for (DPVisObj* c : chars) {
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
// Editing in reading order

// "abc shalom def" read in order (chars 4 to 7 the Hebrew word), edited a
// char at a time: the edit marks the runs and makes the line wait for
// display order; the reflow lays the runs out (a second reflow finds the
// same places); written back the page paints the new display order. No
// char is lost on the way.
TEST_F(TLBidiTest, EditsMarkRunsAndReflowLaysThemOut) {
    struct Case {
        const char* name;
        int32_t insertAt;  // -1: a delete
        char16_t insert;
        int32_t deleteAt;
        std::u16string read, shown;
    } cases[] = {
        {"a Latin letter typed in the Hebrew word", 6, u'x', -1,
         u"abc \u05E9\u05DCx\u05D5\u05DD def ", u"abc \u05DC\u05E9x\u05DD\u05D5 def"},
        {"a Hebrew letter typed in the Latin word", 10, u'\u05D5', -1,
         u"abc \u05E9\u05DC\u05D5\u05DD d\u05D5ef ", u"abc \u05DD\u05D5\u05DC\u05E9 d\u05D5ef"},
        {"a Hebrew letter typed at the Hebrew word's end", 8, u'\u05E9', -1,
         u"abc \u05E9\u05DC\u05D5\u05DD\u05E9 def ", u"abc \u05E9\u05DD\u05D5\u05DC\u05E9 def"},
        {"a Hebrew letter deleted", -1, 0, 5, u"abc \u05E9\u05D5\u05DD def ",
         u"abc \u05DD\u05D5\u05E9 def"},
        {"a Latin letter deleted", -1, 0, 1, u"ac \u05E9\u05DC\u05D5\u05DD def ",
         u"ac \u05DD\u05D5\u05DC\u05E9 def"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPTLine* line = Lines({std::string("abc ") + kShalomShown + " def"}, true);
        ASSERT_NE(line, nullptr);
        ASSERT_EQ(dpPageApplyBidi(page), 0);
        ASSERT_EQ(Text(line), u"abc " + kShalom + u" def ");
        dpDocFixBidiClusters(doc);  // written once: edits must bring the wait back
        ASSERT_EQ(line->bidiState, 0);
        const int32_t count = ChainCount(line);
        if (c.insertAt >= 0) {
            ASSERT_EQ(dpTLInsertChar(line, c.insertAt, c.insert, nullptr, nullptr, nullptr, 0), 0)
                << kvnErrorText();
        } else {
            ASSERT_EQ(dpTLDeleteChar(line, c.deleteAt), 0) << kvnErrorText();
        }
        EXPECT_EQ(ChainText(line), c.read);
        EXPECT_EQ(ChainCount(line), count + (c.insertAt >= 0 ? 1 : -1));
        EXPECT_EQ(line->bidiState, 1);
        for (DPVisObj* ch : Chars(line)) {
            const int u = dpTextGetUnichar(ch);
            EXPECT_EQ(Dir(ch), u >= 0x05D0 && u <= 0x05EA ? 1 : 0) << std::hex << u;
        }

        ASSERT_EQ(dpTLReflow(line), 0) << kvnErrorText();
        EXPECT_EQ(ChainText(line), c.read);
        EXPECT_EQ(Shown(line), c.shown);
        std::vector<float> xs;
        for (DPTLine* l = line; l; l = l->next)
            for (DPVisObj* ch : Chars(l)) xs.push_back(X(ch));
        for (DPTLine* l = line; l; l = l->next) dpTLMarkForReflow(l);
        ASSERT_EQ(dpTLReflow(line), 0) << kvnErrorText();
        std::vector<float> again;
        for (DPTLine* l = line; l; l = l->next)
            for (DPVisObj* ch : Chars(l)) again.push_back(X(ch));
        ASSERT_EQ(again.size(), xs.size());
        for (size_t i = 0; i < xs.size(); i++) EXPECT_NEAR(again[i], xs[i], 0.01) << i;

        EXPECT_EQ(dpDocFixBidiClusters(doc), 0);
        EXPECT_EQ(Painted(), c.shown);
        EXPECT_EQ(ChainText(line), c.read);
    }
}

// With the option off the edits and the reflow leave run marks and the
// wait for display order alone, and keep blank ends.
TEST_F(TLBidiTest, EditsWithTheOptionOffLeaveBidiAlone) {
    dpSetDoBidi(0);
    DPTLine* line = Lines({std::string("abc ") + kShalomShown}, true);
    ASSERT_NE(line, nullptr);
    for (DPVisObj* ch : Chars(line)) dpVisObjAsText(ch)->runDirection = 1;
    ASSERT_EQ(dpTLDeleteChar(line, 0), 0);
    const std::vector<DPVisObj*> kept = Chars(line);
    ASSERT_EQ(dpTLInsertChar(line, 2, u'x', nullptr, nullptr, nullptr, 0), 0);
    for (int k = 0; k < 2; k++)
        ASSERT_EQ(dpTLInsertChar(line, line->count - 1, u' ', nullptr, nullptr, nullptr, 0), 0);
    const int32_t count = ChainCount(line);
    ASSERT_EQ(dpTLReflow(line), 0) << kvnErrorText();
    EXPECT_EQ(ChainCount(line), count);
    EXPECT_EQ(line->bidiState, 0);
    for (DPVisObj* ch : kept) EXPECT_EQ(Dir(ch), 1);
}

// The reflow trims the blank ends of right-to-left lines only: of the
// blanks typed after the last letter one stays.
TEST_F(TLBidiTest, ReflowTrimsBlankEndsOfRightToLeftLines) {
    struct Case {
        const char* name;
        std::string shown;
        int32_t kept;  // blanks left of the three typed
    } cases[] = {
        {"a Hebrew line", kShalomShown, 1},
        {"a Latin line", "abcd", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPTLine* line = Lines({c.shown}, true);
        ASSERT_NE(line, nullptr);
        ASSERT_EQ(dpPageApplyBidi(page), 0);
        const std::u16string read = ChainText(line);
        const int32_t count = ChainCount(line);
        ASSERT_TRUE(dpTLEndsWithParaBreak(line));
        for (int k = 0; k < 3; k++)
            ASSERT_EQ(dpTLInsertChar(line, line->count - 1, u' ', nullptr, nullptr, nullptr, 0), 0)
                << kvnErrorText();
        ASSERT_EQ(ChainCount(line), count + 3);
        ASSERT_EQ(dpTLReflow(line), 0) << kvnErrorText();
        EXPECT_EQ(ChainCount(line), count + c.kept);
        EXPECT_EQ(ChainText(line),
                  read.substr(0, read.size() - 1) + std::u16string(size_t(c.kept), u' ') + u" ");
    }
}

// Edited right to left and saved, the page is a sound file whose text
// reads in order.
TEST_F(TLBidiTest, EditedPageSavesSoundAndReadsInOrder) {
    DPTLine* line = Lines({std::string("abc ") + kShalomShown + " def"}, true);
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(dpPageApplyBidi(page), 0);
    ASSERT_EQ(dpTLDeleteChar(line, 5), 0);                                           // lamed
    ASSERT_EQ(dpTLInsertChar(line, 5, u'\u05DC', nullptr, nullptr, nullptr, 0), 0);  // back
    ASSERT_EQ(dpTLInsertChar(line, 1, u'x', nullptr, nullptr, nullptr, 0), 0);
    ASSERT_EQ(dpTLReflow(line), 0) << kvnErrorText();
    EXPECT_EQ(ChainText(line), u"axbc " + kShalom + u" def ");
    const std::string out = at("edited.pdf");
    ASSERT_EQ(tlwSaveEdited(doc, {page}, out.c_str()), 0) << kvnErrorText();
    ProcResult check = qpdfCheck(out);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // The line grew past its galley: "def" goes on the next line.
    ProcResult text = pdfToText(out);
    ASSERT_EQ(text.status, 0) << text.err;
    const size_t latin = text.out.find("axbc"),
                 hebrew = text.out.find("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"),
                 end = text.out.find("def");
    ASSERT_NE(latin, std::string::npos) << text.out;
    ASSERT_NE(hebrew, std::string::npos) << text.out;
    ASSERT_NE(end, std::string::npos) << text.out;
    EXPECT_LT(latin, hebrew) << text.out;
    EXPECT_LT(hebrew, end) << text.out;
}

// Brackets in a Hebrew run: the page shows each as its mirror image, the
// line reads it as typed. Saved, edited and saved again three times, the
// line keeps its reading codes after every save and every file draws and
// extracts the same brackets.
TEST_F(TLBidiTest, MirroredCharsKeepThroughSaveEditSaveCycles) {
    // Display order from the left: final mem, vav, "(", lamed, ")", shin.
    DPTLine* line = Lines({std::string("abc \\313\\312\\(\\311\\)\\310")}, true);
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(dpPageApplyBidi(page), 0);
    const std::u16string read = u"abc \u05E9(\u05DC)\u05D5\u05DD ";
    ASSERT_EQ(ChainText(line), read);
    // The brackets as their codes, in reading order.
    auto codes = [&] {
        std::string out;
        for (DPVisObj* c : Chars(line)) {
            const int code = dpVisObjAsText(c)->chars->chars[0].code;
            if (code == '(' || code == ')') out += char(code);
        }
        return out;
    };
    ASSERT_EQ(codes(), "()");
    std::string first;
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        const std::string out = at("cycle" + std::to_string(round) + ".pdf");
        ASSERT_EQ(tlwSaveEdited(doc, {page}, out.c_str()), 0) << kvnErrorText();
        EXPECT_EQ(ChainText(line), read);
        EXPECT_EQ(codes(), "()");
        ProcResult check = qpdfCheck(out);
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        ProcResult text = pdfToText(out);
        ASSERT_EQ(text.status, 0) << text.err;
        // The extractor turns the drawn order round without mirroring: the
        // brackets the page shows come out as drawn, ")" first.
        const size_t hebrew = text.out.find("\xD7\xA9)\xD7\x9C(\xD7\x95\xD7\x9D");
        EXPECT_NE(hebrew, std::string::npos) << text.out;
        if (round == 0) first = text.out;
        EXPECT_EQ(text.out, first);
        // An edit after the save: a letter typed and taken out again.
        ASSERT_EQ(dpTLInsertChar(line, 1, u'x', nullptr, nullptr, nullptr, 0), 0);
        ASSERT_EQ(dpTLReflow(line), 0) << kvnErrorText();
        ASSERT_EQ(dpTLDeleteChar(line, 1), 0);
        ASSERT_EQ(dpTLReflow(line), 0) << kvnErrorText();
        EXPECT_EQ(ChainText(line), read);
        EXPECT_EQ(codes(), "()");
    }
}

// ---------------------------------------------------------------------------
// The caret in display order

TEST_F(TLBidiTest, CaretStepsInDisplayOrder) {
    // Stepping right from the line's leftmost char (the paragraph break,
    // placed left of the text) passes its chars in the order they stand,
    // over the Hebrew run right to left in reading order. The line's chars
    // all stand one place right of their reading index, so past "f" the
    // step looks for the line before, of which there is none.
    DPTLine* line = Lines({std::string("abc ") + kShalomShown + " def"});
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(dpPageApplyBidi(page), 0);
    std::u16string walked;
    DPTLine* l = line;
    int32_t i = dpTLGetEndMostChar(line, 1);
    int moved = 1;
    for (int n = 0; n < 40 && moved && l == line; n++) {
        walked += dpTextIsBreak(l->chars[i]) ? u'|' : Text(l).at(size_t(i));
        moved = dpTLMoveCharPos(&l, &i, l, i, 0);
    }
    EXPECT_EQ(walked, u"|abc \u05DD\u05D5\u05DC\u05E9 def");
    EXPECT_EQ(moved, 0);
}

TEST_F(TLBidiTest, CaretStepsOverLineEnds) {
    // One right-to-left paragraph of four lines: shalom, lamed shin, "ab"
    // and "cd" with the paragraph break, which stands left of its line.
    // Chars by line and reading index; in a Hebrew line the first char
    // read stands right.
    struct Case {
        const char* name;
        int line, index, step;
        int wantLine, wantIndex;  // wantLine -1: no step
    } cases[] = {
        {"right inside a Hebrew line goes back in reading order", 0, 2, 1, 0, 1},
        {"left inside a Hebrew line goes on in reading order", 0, 1, -1, 0, 2},
        {"right of the first line's start: nothing before it", 0, 0, 1, -1, 0},
        {"right of the second line's start: the first line's left end", 1, 0, 1, 0, 3},
        {"left of a Hebrew line's end: the next line's right end", 0, 3, -1, 1, 0},
        {"right of a Latin line's end: the next line's start", 2, 1, 1, 3, 0},
        {"left of a Latin line's start: the line before's last char", 2, 0, -1, 1, 1},
        {"left of a letter: the break standing left of it", 3, 0, -1, 3, 2},
        {"left of the break of the chain's last line: nothing after it", 3, 2, -1, -1, 0},
    };
    std::vector<DPTLine*> lines = ReadingLines({kShalomShown, "\\310\\311", "ab", "cd"});
    ASSERT_EQ(lines.size(), 4u);
    ASSERT_EQ(Text(lines[0]), kShalom);
    ASSERT_EQ(Text(lines[1]), u"\u05DC\u05E9");
    ASSERT_EQ(Text(lines[3]), u"cd ");
    EXPECT_EQ(dpTLGetEndMostChar(lines[0], 1), 3);
    EXPECT_EQ(dpTLGetEndMostChar(lines[0], 0), 0);
    EXPECT_EQ(dpTLGetEndMostChar(lines[3], 1), 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPTLine* l = nullptr;
        int32_t i = -9;
        int moved = dpTLGotoAdjacentChar(&l, &i, lines[size_t(c.line)], c.index, c.step);
        if (c.wantLine < 0) {
            EXPECT_EQ(moved, 0);
            continue;
        }
        ASSERT_EQ(moved, 1);
        EXPECT_EQ(l, lines[size_t(c.wantLine)]);
        EXPECT_EQ(i, c.wantIndex);
    }
    // An empty line has no char to step from; with the option off there is
    // no display order to step in.
    DPTLine* empty = dpTLAlloc(page);
    ASSERT_NE(empty, nullptr);
    DPTLine* l = nullptr;
    int32_t i = 0;
    kvnErrorClear();
    EXPECT_EQ(dpTLGotoAdjacentChar(&l, &i, empty, 0, 1), 0);
    EXPECT_EQ(kvnErrorCode(), 19);
    EXPECT_STREQ(kvnErrorText(), "dpTLGetChar");
    dpTLChainFree(empty);
    dpSetDoBidi(0);
    EXPECT_EQ(dpTLGetNextVisualCharPos(&l, &i, lines[0], 0), 0);
    EXPECT_EQ(dpTLMoveCharPos(&l, &i, lines[0], 0, 0), 1);
    EXPECT_EQ(l, lines[0]);
    EXPECT_EQ(i, 1);
}

// Bullets that step round in display order (a Hebrew line's end goes back
// to the line before, whose end goes on to the Hebrew line) end the step
// instead of going round for ever.
TEST_F(TLBidiTest, CaretStepPastBulletsEnds) {
    std::vector<DPTLine*> lines = ReadingLines({"ab", kShalomShown});
    ASSERT_EQ(lines.size(), 2u);
    for (DPTLine* l : lines)
        for (DPVisObj* c : Chars(l)) dpVisObjAsText(c)->textFlags |= DP_TEXT_LIST_BULLET;
    DPTLine* l = nullptr;
    int32_t i = 0;
    EXPECT_EQ(dpTLMoveCharPos(&l, &i, lines[1], 0, 0), 0);
    // The first char on the way that is not a bullet is where the step stops.
    dpVisObjAsText(lines[0]->chars[1])->textFlags &= uint16_t(~DP_TEXT_LIST_BULLET);
    EXPECT_EQ(dpTLMoveCharPos(&l, &i, lines[1], 0, 0), 1);
    EXPECT_EQ(l, lines[0]);
    EXPECT_EQ(i, 1);
}

// ---------------------------------------------------------------------------
// Replacing text

// A replace in a right-to-left paragraph sets it from the right: Start
// becomes End and a start indent without an end indent moves to the end;
// a Latin paragraph (one Hebrew word in it or not), or the option off,
// keeps its settings.
TEST_F(TLBidiTest, ReplaceFlipsRightToLeftIndents) {
    struct Case {
        const char* name;
        std::string shown;
        bool bidi;
        const char16_t* with;
        int align;
        float start, end;
    } cases[] = {
        {"a Hebrew paragraph", kShalomShown, true, u"\u05D5\u05D5\u05D5", 'R', 0, 20},
        {"a Latin paragraph", "abcd", true, u"xyz", 'L', 20, 0},
        // Mixed text is set as its first strong char reads.
        {"a Latin paragraph gaining a Hebrew word", "abcd", true, u" \u05D5\u05D5 ", 'L', 20, 0},
        {"a Hebrew paragraph gaining a Latin word", kShalomShown, true, u" xy ", 'R', 0, 20},
        {"the option off", kShalomShown, false, u"\u05D5\u05D5\u05D5", 'L', 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dpSetDoBidi(c.bidi ? 1 : 0);
        DPTLine* line = Lines({c.shown}, true);
        ASSERT_NE(line, nullptr);
        ASSERT_EQ(dpPageApplyBidi(page), 0);
        DPObj name;
        ASSERT_EQ(dpTLSetParaAttr(line, "TextAlign", dpObjSetName("Start", &name)), 0);
        ASSERT_EQ(dpTLSetParaReal(line, "StartIndent", 20), 0);
        ASSERT_EQ(dpTLSetParaReal(line, "EndIndent", 0), 0);
        const std::u16string read = Text(line);
        DPTLSelection* sel = dpTLCreateSelection(line, line->chars[1], line->chars[2]);
        ASSERT_NE(sel, nullptr);
        DPReplaceInfo* info = dpReplaceInfoCreate();
        ASSERT_NE(info, nullptr);
        info->text = reinterpret_cast<const ichar*>(c.with);
        EXPECT_EQ(dpTLSelectReplaceText(sel, info), 0) << kvnErrorText();
        dpReplaceInfoFree(info);
        free(sel);
        EXPECT_EQ(ChainText(line), read.substr(0, 1) + c.with + read.substr(3));
        EXPECT_EQ(dpTLGetParaAlign(line), c.align);
        EXPECT_EQ(dpTLGetParaReal(line, "StartIndent"), c.start);
        EXPECT_EQ(dpTLGetParaReal(line, "EndIndent"), c.end);
    }
}

// ---------------------------------------------------------------------------
// A mixed paragraph broken again

bool IsHebrew(char16_t c) { return c >= 0x05D0 && c <= 0x05EA; }
bool IsStrong(char16_t c) { return IsHebrew(c) || (c >= u'a' && c <= u'z'); }

// Where the chars of a line of a paragraph that starts in Latin stand from
// the left, worked out from its reading text: a Hebrew letter, and a
// neutral between two Hebrew letters, runs right to left; a neutral at the
// line's end, next to a Latin letter or a tab, left to right. Each
// right-to-left stretch is turned round.
std::u16string DisplayOf(const std::u16string& read) {
    const size_t n = read.size();
    std::vector<bool> rtl(n);
    for (size_t i = 0; i < n; i++) {
        if (IsStrong(read[i])) {
            rtl[i] = IsHebrew(read[i]);
            continue;
        }
        size_t a = i, b = i;
        if (read[i] == u'\t') continue;
        while (a > 0 && !IsStrong(read[a - 1]) && read[a - 1] != u'\t') a--;
        while (b < n && !IsStrong(read[b]) && read[b] != u'\t') b++;
        rtl[i] = a > 0 && b < n && IsHebrew(read[a - 1]) && IsHebrew(read[b]);
    }
    std::u16string out = read;
    for (size_t i = 0; i < n;) {
        size_t j = i;
        while (j < n && rtl[j]) j++;
        std::reverse(out.begin() + long(i), out.begin() + long(j));
        i = j > i ? j : i + 1;
    }
    return out;
}

// The text with its blanks run together and its ends trimmed: where a
// line ends may move a blank, never a letter.
std::u16string Squeezed(const std::u16string& s) {
    std::u16string out;
    for (char16_t c : s) {
        if (c == u' ' && (out.empty() || out.back() == u' ')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == u' ') out.pop_back();
    if (!out.empty() && out.front() == u' ') out.erase(0, 1);
    return out;
}

size_t TLBidiTest::StandInDisplayOrder(DPTLine* first,
                                       std::u16string (*display)(const std::u16string&)) {
    DPRect galley = first->galley->bbox;
    rectNormalise(&galley);
    size_t withChars = 0;
    for (DPTLine* l = first; l; l = l->next) {
        if (!l->count) continue;
        withChars++;
        EXPECT_EQ(l->bidiState, 1);
        std::u16string lineRead;
        std::vector<DPVisObj*> shown;
        for (DPVisObj* ch : Chars(l)) {
            if (dpTextIsBreak(ch) || dpTextIsControl(ch, 1)) continue;
            const int u = dpTextGetUnichar(ch);
            lineRead += u == 9 ? u'\t' : u == 0xE001 || u < 32 ? u' ' : char16_t(u);
            shown.push_back(ch);
        }
        dpTextSortByPosition(shown.data(), int32_t(shown.size()));
        std::u16string seen;
        for (size_t k = 0; k < shown.size(); k++) {
            const int u = dpTextGetUnichar(shown[k]);
            seen += u == 9 ? u'\t' : u == 0xE001 || u < 32 ? u' ' : char16_t(u);
            if (k) {
                EXPECT_GE(X(shown[k]), EndX(shown[k - 1]) - 0.05f) << "char " << k;
            }
            if (u > 32 && u != 0xE001) {
                EXPECT_GE(X(shown[k]), galley.left - 0.05f);
                EXPECT_LE(EndX(shown[k]), galley.right + 0.05f);
            }
        }
        // Where a blank at a line's end stands is ICU's to say.
        EXPECT_EQ(Squeezed(seen), Squeezed(display(lineRead)));
    }
    return withChars;
}

void TLBidiTest::SavesAndReadsBack(DPTLine* first, const std::u16string& read) {
    const std::string out = at("relaid.pdf");
    ASSERT_EQ(tlwSaveEdited(doc, {page}, out.c_str()), 0) << kvnErrorText();
    EXPECT_EQ(Squeezed(ChainText(first)), Squeezed(read));
    ProcResult check = qpdfCheck(out);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    DPDOC* again = dpDocOpen(out.c_str(), nullptr, 0);
    ASSERT_NE(again, nullptr);
    std::vector<DPPage*> pages;
    EXPECT_EQ(tlwBuildDocLines(again, &pages, 0), 0) << kvnErrorText();
    DPTLine* back =
        !pages.empty() && pages[0]->galleys ? dpGalleyGetTLine(pages[0]->galleys) : nullptr;
    EXPECT_NE(back, nullptr);
    if (back) {
        const int hold = dpDocSetNoReflow(again, 1);
        tlwWrapWithSpaces(dpTLGetFirst(back));
        dpDocSetNoReflow(again, hold);
        EXPECT_EQ(dpPageApplyBidi(pages[0]), 0);
        EXPECT_EQ(Squeezed(ChainText(dpTLGetFirst(back))), Squeezed(read));
    }
    for (DPPage* p : pages) dpPageFree(p);
    dpDocFree(again);
}

// A paragraph of Latin lines holding Hebrew words, edited in its Hebrew
// runs and laid out again, broken alone (as a replace and an undo do) or
// reflowed: every line shows its chars in display order from the left,
// none over another, inside its galley; the text reads as edited; saved
// and read back, the page reads the same.
TEST_F(TLBidiTest, MixedParagraphBrokenAgainStandsInDisplayOrder) {
    // Shin, lamed, vav, final mem read in order; "abc shalom def" and
    // "ghi shalom jkl" shown, then "mno", one paragraph.
    // A Hebrew word of seven vav typed after the first, too long for the
    // line; three typed after the last line's word.
    const std::u16string vav7 = u"\u05D5\u05D5\u05D5\u05D5\u05D5\u05D5\u05D5 ";
    const std::u16string vav3 = u" \u05D5\u05D5\u05D5";
    enum Edit { None, Insert, Delete, Replace };
    enum Layout { Rebreak, Reflow };
    struct Case {
        const char* name;
        Edit edit;
        int line;    // the line edited
        int32_t at;  // where
        Layout layout;
        size_t lines;  // lines with chars after the layout, at least
    } cases[] = {
        {"broken again as it stands", None, 0, 0, Rebreak, 3},
        {"a Hebrew word typed after the last word, broken again", Insert, 2, 3, Rebreak, 3},
        {"a Hebrew word typed in a Hebrew run, reflowed", Insert, 0, 9, Reflow, 4},
        {"a Hebrew letter deleted, broken again", Delete, 1, 5, Rebreak, 3},
        // One for one: the new text takes the old one's room (a longer one
        // is fitted into it, as on a left-to-right line).
        {"a Hebrew letter replaced on its line, broken again", Replace, 1, 5, Rebreak, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPTLine* first = Lines({std::string("abc ") + kShalomShown + " def",
                                std::string("ghi ") + kShalomShown + " jkl", "mno"},
                               true);
        ASSERT_NE(first, nullptr);
        // Lines that run on end in a blank; made while the lines are
        // built, not an edit.
        const int held = dpDocSetNoReflow(doc, 1);
        tlwWrapWithSpaces(first);
        dpDocSetNoReflow(doc, held);
        ASSERT_EQ(dpPageApplyBidi(page), 0);
        // Set from the left, so that a line too long is broken, not
        // squeezed as a justified one may be.
        DPObj name;
        ASSERT_EQ(dpTLSetParaAttr(first, "TextAlign", dpObjSetName("Start", &name)), 0);
        std::vector<DPTLine*> lines;
        for (DPTLine* l = first; l; l = l->next)
            if (l->count) lines.push_back(l);
        ASSERT_EQ(lines.size(), 3u);
        ASSERT_FALSE(dpTLEndsPara(lines[0]));
        std::u16string read = ChainText(first);
        ASSERT_EQ(Squeezed(read), u"abc " + kShalom + u" def ghi " + kShalom + u" jkl mno");
        DPTLine* line = lines[size_t(c.line)];
        for (size_t i = 0; i < size_t(c.line); i++) ASSERT_EQ(Text(lines[i]).size(), 13u);
        const size_t offset = size_t(c.line) * 13 + size_t(c.at);
        switch (c.edit) {
        case None: break;
        case Insert: {
            const std::u16string& vav = c.line == 0 ? vav7 : vav3;
            for (size_t k = 0; k < vav.size(); k++)
                ASSERT_EQ(
                    dpTLInsertChar(line, c.at + int32_t(k), vav[k], nullptr, nullptr, nullptr, 0),
                    0)
                    << kvnErrorText();
            read.insert(offset, vav);
            break;
        }
        case Delete:
            ASSERT_EQ(dpTLDeleteChar(line, c.at), 0) << kvnErrorText();
            read.erase(offset, 1);
            break;
        case Replace: {
            DPTLSelection* sel = dpTLCreateSelection(line, line->chars[c.at], line->chars[c.at]);
            ASSERT_NE(sel, nullptr);
            DPReplaceInfo* info = dpReplaceInfoCreate();
            ASSERT_NE(info, nullptr);
            info->text = reinterpret_cast<const ichar*>(u"\u05D5");
            EXPECT_EQ(dpTLSelectReplaceText(sel, info), 0) << kvnErrorText();
            dpReplaceInfoFree(info);
            free(sel);
            read.replace(offset, 1, u"\u05D5");
            break;
        }
        }
        switch (c.layout) {
        case Rebreak: {
            DPTLine* last = line;
            while (last->next && !dpTLEndsPara(last)) last = last->next;
            ASSERT_GE(dpTLRebreakPara(first, last, 0), 0) << kvnErrorText();
            break;
        }
        case Reflow: ASSERT_EQ(dpTLReflow(first), 0) << kvnErrorText(); break;
        }
        EXPECT_EQ(Squeezed(ChainText(first)), Squeezed(read));

        EXPECT_GE(StandInDisplayOrder(first, DisplayOf), c.lines);
        SavesAndReadsBack(first, read);
    }
}

std::u16string Reversed(const std::u16string& read) { return {read.rbegin(), read.rend()}; }

// A tab a page's tab mark puts before the text drawn after it, in a
// paragraph that holds right-to-left text: put in reading order, the tab
// stands between the same two segments; laid out again with its line (as
// a replace does first), the line keeps to its galley and shows in display
// order, the tab as wide as its stop asks, and the page saves and reads
// back the same.
TEST_F(TLBidiTest, TabMarkInRightToLeftTextIsLaidOut) {
    // Display order from the left: shalom is final mem, vav, lamed, shin;
    // lamed vav (reads "lo") is vav, lamed.
    const std::string lo = "\\312\\311";
    const std::u16string kLo = u"\u05DC\u05D5";
    // Before the tab and after it, drawn at x 100 and 250.
    auto content = [](const std::string& before, const std::string& after) {
        return "BT /F1 12 Tf 1 0 0 1 100 700 Tm (" + before + ") Tj /Tab MP 1 0 0 1 250 700 Tm (" +
               after + ") Tj ET";
    };
    struct Case {
        const char* name;
        std::string content;
        std::u16string read;  // the tab read as a blank
        std::u16string (*display)(const std::u16string&);
    } cases[] = {
        {"a Hebrew paragraph",
         content(std::string(kShalomShown) + " " + lo, std::string(" ") + kShalomShown),
         kShalom + u"  " + kLo + u" " + kShalom, Reversed},
        {"a Hebrew word after a tab in Latin text",
         content("abc ", std::string(kShalomShown) + " def"), u"abc  " + kShalom + u" def",
         DisplayOf},
        {"a tab between two Hebrew words in Latin text",
         content(std::string("abc ") + kShalomShown + " ", lo + " def"),
         u"abc " + kShalom + u"  " + kLo + u" def", DisplayOf},
    };
    validStructure = true;
    // The lines as the content's marks join them: the page analysis would
    // read the 150-point tab gap as a column gap and make two lines.
    const int was = tlwSetFromAnalysis(0);
    KVN_ON_EXIT { tlwSetFromAnalysis(was); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPTLine* first = LinesOf(c.content, true);
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(dpPageApplyBidi(page), 0);
        // Not laid out yet: the tab is still to be made before the char
        // that reads after it.
        ASSERT_EQ(Squeezed(ChainText(first)), Squeezed(c.read));
        int32_t tabAt = -1;
        for (int32_t i = 0; i < first->count; i++)
            if (dpTextIsTab(first->chars[i])) {
                EXPECT_EQ(tabAt, -1);
                tabAt = i;
            }
        EXPECT_EQ(size_t(tabAt), c.read.find(u"  ") + 1);

        // Room for the text after the tab however it is ordered.
        DPRect box = first->galley->bbox;
        rectNormalise(&box);
        box.right = box.left + 300;
        ASSERT_EQ(dpGalleyMoveToQuad(first->galley, &box), 0) << kvnErrorText();
        DPDict* para = dpTLGetParaDict(first, nullptr);
        ASSERT_NE(para, nullptr);
        ASSERT_NE(dpParaAddTab(para, 'L', 150), nullptr);
        ASSERT_EQ(dpTLRelayout(page, first), 0) << kvnErrorText();
        int32_t tabs = 0;
        for (DPTLine* l = first; l; l = l->next) tabs += dpTLHasTab(l);
        EXPECT_EQ(tabs, 1);
        EXPECT_EQ(StandInDisplayOrder(first, c.display), 1u);
        EXPECT_EQ(Squeezed(ChainText(first)), Squeezed(c.read));
        // The tab leaves room: the letters on either side of it stand
        // further apart than a blank would put them.
        for (int32_t i = 0; i < first->count; i++) {
            if (!dpTextIsControl(first->chars[i], 9)) continue;
            int32_t b = i - 1;
            while (b > 0 && dpTextGetUnichar(first->chars[b]) == ' ') b--;
            if (b < 0 || i + 1 >= first->count) {
                ADD_FAILURE() << "a tab at an end of its line";
                continue;
            }
            DPVisObj* left = first->chars[b];
            DPVisObj* right = first->chars[i + 1];
            EXPECT_GT(std::max(X(right) - EndX(left), X(left) - EndX(right)), 20.0f);
        }
        SavesAndReadsBack(first, c.read);
    }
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
