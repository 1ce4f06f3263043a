// The line layout pass on test-made pages: lines split at breaks inside
// them, paragraphs laid out again (twice after a negative space after),
// vertical text left as it is, a run laid out as a paragraph of its own,
// chars given back after a failed layout, lines opened and closed up, and
// chars owned by their line's page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/tlinewords.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlgalley.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlreflow.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/dpd/text/galleyfittest.h"

namespace {

class ReflowTest : public GalleyFitTest {
protected:
    static void SetChars(DPTLine* line, const std::vector<DPVisObj*>& chars) {
        kvnBufferReset(line->charBuf);
        for (DPVisObj* c : chars) kvnBufferAddPtr(line->charBuf, c);
        line->chars = static_cast<DPVisObj**>(kvnBufferGetData(line->charBuf));
        line->count = int32_t(chars.size());
    }
    static std::vector<std::string> Texts(DPTLine* first) {
        std::vector<std::string> out;
        for (DPTLine* l = dpTLGetFirst(first); l; l = l->next) out.push_back(Text(l));
        return out;
    }
    static float FirstX(DPTLine* line) { return dpTextGetMatrix(line->chars[0])->e; }
    static float FirstY(DPTLine* line) { return dpTextGetMatrix(line->chars[0])->f; }
};

// Lines opened in the middle of a chain push the text after them down; the
// empty lines after a line are closed up by pulling the text after them up.
TEST_F(ReflowTest, TwoLinesOpenedThreeClosedUp) {
    Make({{{100, 700, "aa"}, {100, 686, "bb"}, {100, 672, "cc"}}});
    auto galleys = Galleys(pages[0]);
    ASSERT_EQ(galleys.size(), 1u);
    auto lines = Lines(galleys[0]);
    ASSERT_EQ(lines.size(), 3u);
    const float baseline[] = {lines[0]->baseline, lines[1]->baseline, lines[2]->baseline};
    ASSERT_EQ(dpTLOpenLines(lines[1], 2), 0);
    EXPECT_EQ(Texts(lines[0]), (std::vector<std::string>{"aa", "", "", "bb", "cc"}));
    DPTLine* bb = lines[2]->next;
    EXPECT_NEAR(FirstY(bb), bb->baseline, 0.01);
    // One more: three empty lines now follow "aa".
    ASSERT_EQ(dpTLOpenLines(lines[1], 1), 0);
    EXPECT_EQ(Texts(lines[0]), (std::vector<std::string>{"aa", "", "", "", "bb", "cc"}));
    ASSERT_EQ(dpTLCloseUpLines(lines[0]), 0);
    EXPECT_EQ(Texts(lines[0]), (std::vector<std::string>{"aa", "bb", "cc", "", "", ""}));
    EXPECT_NEAR(FirstY(lines[1]), baseline[1], 0.01);
    EXPECT_NEAR(FirstY(lines[2]), baseline[2], 0.01);
    EXPECT_NEAR(FirstX(lines[1]), 100, 0.01);
    EXPECT_TRUE(lines[0]->needsReflow);
}

// A paragraph that shrinks gives its spare lines up: the next paragraph
// moves up to the line right below it, one leading lower.
TEST_F(ReflowTest, ShrunkParagraphPullsTheNextOneUp) {
    for (int dropped : {1, 2}) {
        SCOPED_TRACE(dropped);
        Make({{{100, 700, "aa bb "},
               {100, 686, "cc dd "},
               {100, 672, "ee ff "},
               {100, 658, "gg hh "},
               {100, 644, "ii jj "}}});
        auto galleys = Galleys(pages.back());
        ASSERT_EQ(galleys.size(), 1u);
        auto lines = Lines(galleys[0]);
        ASSERT_EQ(lines.size(), 5u);
        EndPara(lines[2]);
        EndPara(lines[4]);
        // The first paragraph loses the words of its last `dropped` lines
        // (its break stays).
        for (int k = 3 - dropped; k < 3; k++) {
            DPTLine* l = lines[size_t(k)];
            std::vector<DPVisObj*> keep;
            for (int32_t i = 0; i < l->count; i++) {
                if (dpTextIsControl(l->chars[i], 10))
                    keep.push_back(l->chars[i]);
                else
                    dpVisObjUnlink(l->page, l->chars[i]);
            }
            SetChars(l, keep);
        }
        for (DPTLine* l : lines) l->needsReflow = 0;
        lines[0]->needsReflow = 1;
        ASSERT_EQ(dpTLReflowLines(lines[0], nullptr, nullptr), 0) << kvnErrorText();
        const auto texts = Texts(lines[0]);
        const std::string all = ::testing::PrintToString(texts);
        // The second paragraph starts on the line after the first one's end.
        DPTLine* gg = lines[0];
        while (gg && Text(gg).rfind("gg", 0) != 0) gg = gg->next;
        ASSERT_NE(gg, nullptr) << all;
        ASSERT_NE(gg->prev, nullptr) << all;
        EXPECT_TRUE(dpTLEndsWithParaBreak(gg->prev)) << all;
        for (DPTLine* l = lines[0]; l != gg; l = l->next) EXPECT_GT(l->count, 0) << all;
        EXPECT_EQ(gg->prev->count > 1, true) << all;  // not the break alone
        DPTLine* ii = gg;
        while (ii && Text(ii).find("ii") == std::string::npos) ii = ii->next;
        ASSERT_NE(ii, nullptr) << all;
        ASSERT_NE(ii, gg) << all;
        // One leading lower: as far as the next paragraph's own lines are.
        const float leading = gg->baseline - ii->baseline;
        EXPECT_NEAR(gg->prev->baseline - gg->baseline, leading, 0.5) << all;
        EXPECT_NEAR(FirstY(gg), gg->baseline, 0.01);
    }
}

// A break char inside a line ends it: the chars after it go to the start
// of the next line (made when there is none), on that line's baseline.
TEST_F(ReflowTest, MidLineBreakSplitsTheLine) {
    struct Case {
        const char* name;
        std::vector<Word> words;
        bool spare;
        std::vector<std::string> after;
    } cases[] = {
        {"next line holds text", {{100, 700, "aa bb"}, {100, 686, "cc"}}, false, {"aa", " bbcc"}},
        {"next line empty", {{100, 700, "aa bb"}}, true, {"aa", " bb"}},
        {"no next line", {{100, 700, "aa bb"}}, false, {"aa", " bb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make({c.words});
        auto lines = Lines(Galleys(pages.back())[0]);
        DPTLine* line = lines[0];
        if (c.spare) {
            ASSERT_EQ(dpTLInsertSpareAfter(line), 0);
        }
        ASSERT_GE(line->count, 4);
        DPVisObj* b = line->chars[line->count - 2];
        dpDocSetCaret(doc, b, 0);
        InsertControl(line, 2, 13);
        ASSERT_EQ(dpTLSplitAtBreak(line), 0);
        EXPECT_EQ(Texts(line), c.after);
        EXPECT_EQ(line->count, 3);
        EXPECT_TRUE(dpTextIsControl(line->chars[2], 13));
        DPTLine* next = line->next;
        ASSERT_NE(next, nullptr);
        EXPECT_NEAR(FirstY(next), next->baseline, 0.01);
        EXPECT_NEAR(FirstX(next), next->startX, 0.01);
        EXPECT_TRUE(next->changed && next->needsReflow);
        int atEnd = 0;
        EXPECT_EQ(dpDocGetCaret(doc, &atEnd), b);  // on the same char
        int32_t index = -1;
        EXPECT_EQ(dpTLFindChar(line, b, &index), next);
        // Nothing more to split.
        int32_t count = next->count;
        ASSERT_EQ(dpTLSplitAtBreak(line), 0);
        EXPECT_EQ(next->count, count);
    }
}

// Text set in a vertical font is not broken again, however narrow its
// galley: its line is only laid out where it stands.
TEST_F(ReflowTest, VerticalTextIsNotBrokenAgain) {
    extraObjects_[40] =
        "<< /Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding 42 0 R "
        "/DescendantFonts [41 0 R] >>";
    extraObjects_[42] = PdfBuild::stream(
        "/Type /CMap /CMapName /V /WMode 1 /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Identity) /Supplement 0 >>",
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /V def "
        "/WMode 1 def 1 begincodespacerange <0000> <FFFF> endcodespacerange 1 begincidrange "
        "<0000> <FFFF> 0 endcidrange endcmap CMapName currentdict /CMap defineresource pop end "
        "end");
    extraObjects_[41] =
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Helvetica /CIDSystemInfo << /Registry "
        "(Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 >>";
    Make({{{100, 700, "aaaa bbbb cccc"}}});
    DPObj* dict = Get(40);
    ASSERT_NE(dict, nullptr);
    DPFont* vertical = dpFontLoadFromDict(doc, dpObjAsDict(dict));
    ASSERT_NE(vertical, nullptr);
    ASSERT_EQ(dpFontGetWMode(vertical), 1);
    DPTextGroupObj* g = Galleys(pages[0])[0];
    DPTLine* line = g->firstLine;
    EndPara(line);
    for (int32_t i = 0; i < line->count - 1; i++) dpVisObjAsText(line->chars[i])->font = vertical;
    DPRect narrow = g->bbox;
    rectNormalise(&narrow);
    narrow.right = narrow.left + 20;
    ASSERT_EQ(dpGalleyMoveToQuad(g, &narrow), 0);
    std::vector<DPVisObj*> before(line->chars, line->chars + line->count);
    int32_t layouts = g->layoutCount;
    EXPECT_EQ(dpTLLayoutParaByAlign(line, nullptr, nullptr), line);
    EXPECT_EQ(g->layoutCount, layouts + 1);
    line->needsReflow = 1;
    ASSERT_EQ(dpTLReflowLines(line, nullptr, nullptr), 0) << kvnErrorText();
    EXPECT_EQ(std::vector<DPVisObj*>(line->chars, line->chars + line->count), before);
    EXPECT_EQ(line->next == nullptr || line->next->count == 0, true);
}

// Two paragraphs in one galley: the second is laid out once, or twice
// when the first has a negative space after.
TEST_F(ReflowTest, NegativeSpaceAfterLaysOutTwice) {
    for (float spaceAfter : {0.0f, -3.0f}) {
        SCOPED_TRACE(spaceAfter);
        Make({{{100, 700, "aa bb"}, {100, 686, "cc dd"}}});
        DPTextGroupObj* g = Galleys(pages.back())[0];
        auto lines = Lines(g);
        ASSERT_EQ(lines.size(), 2u);
        EndPara(lines[0]);
        EndPara(lines[1]);
        ASSERT_EQ(dpTLSetParaReal(lines[0], "SpaceAfter", spaceAfter), 0);
        for (DPTLine* l : lines) l->needsReflow = 0;
        lines[1]->needsReflow = 1;
        int32_t layouts = g->layoutCount;
        ASSERT_EQ(dpTLReflowLines(lines[0], nullptr, nullptr), 0) << kvnErrorText();
        EXPECT_EQ(g->layoutCount - layouts, spaceAfter < 0 ? 2 : 1);
        EXPECT_EQ(Text(lines[1]), "cc dd");
    }
}

// A one-line run under Justify is laid out from the start and then keeps
// Justify as its alignment.
TEST_F(ReflowTest, OneLineJustifyRunLaidOutFromTheStart) {
    Make({{{110, 700, "aa bb"}, {100, 686, "cc dd"}}});
    DPTextGroupObj* g = Galleys(pages[0])[0];
    auto lines = Lines(g);
    ASSERT_EQ(lines.size(), 2u);
    EndPara(lines[0]);
    EndPara(lines[1]);
    ASSERT_NE(dpTLGetParaAlign(lines[0]), 'F');
    const float width = lines[0]->box.right - FirstX(lines[0]);
    EXPECT_EQ(dpTLBreakPara(lines[0], lines[0], 'F', 0), 0) << kvnErrorText();
    EXPECT_EQ(dpTLGetParaAlign(lines[0]), 'F');
    EXPECT_EQ(dpStyleGetName(dpTLGetParaDict(lines[0], nullptr), "TextAlign"),
              std::string("Justify"));
    DPRect box;
    ASSERT_TRUE(dpGalleyGetUprightBox(g, &box));
    // Set from the start with its natural spacing, not spread.
    EXPECT_NEAR(FirstX(lines[0]), box.left, 0.5);
    EXPECT_NEAR(lines[0]->box.right - FirstX(lines[0]), width, 0.01);
    EXPECT_EQ(Text(lines[0]), "aa bb");
    EXPECT_EQ(Text(lines[1]), "cc dd");
    EXPECT_TRUE(dpTLEndsWithParaBreak(lines[0]));
}

// A run laid out as a paragraph of its own (after a replace) keeps its
// text on its lines while it can: a one-line run squeezes a word too long
// for it onto the line as far as list layout lets a line shrink (its
// letters to half their width, its blanks to 0.6); beyond that, and in a
// longer run whenever breaking scores better, words go to the next line.
// No char is lost and nothing runs past the galley's right edge.
TEST_F(ReflowTest, RunSqueezesWithinListLimitsThenBreaks) {
    const std::string longer = " " + std::string(15, 'x') + " " + std::string(15, 'y');
    struct Case {
        const char* name;
        std::string typed;  // after the first word's letters
        bool oneLine;       // the run is the first line alone, else all three
        bool squeezed;      // every char stays on the first line
    } cases[] = {
        {"one line, a word too long: squeezed", " xxxxx", true, true},
        {"one line, three times too long: broken", longer, true, false},
        {"three lines, three times too long: broken", longer, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
        Make({{{100, 700, "aaaa bbbb cccc dddd"},
               {100, 686, "eeee ffff gggg hhhh"},
               {100, 672, "iiii jjjj kkkk llll"}}});
        DPTextGroupObj* g = Galleys(pages[0])[0];
        auto lines = Lines(g);
        ASSERT_EQ(lines.size(), 3u);
        EndPara(lines[2]);
        DPObj name;
        ASSERT_EQ(dpTLSetParaAttr(lines[0], "TextAlign", dpObjSetName("Start", &name)), 0);
        for (size_t k = 0; k < c.typed.size(); k++)
            ASSERT_EQ(
                dpTLInsertChar(lines[0], int32_t(4 + k), c.typed[k], nullptr, nullptr, nullptr, 0),
                0)
                << kvnErrorText();
        // Typed blanks read as U+E001; letters are compared.
        auto letters = [](const std::string& s) {
            std::string out;
            for (char ch : s)
                if (ch != ' ') out += ch;
            return out;
        };
        const std::string typedFirst = letters(Text(lines[0]));
        ASSERT_EQ(typedFirst, letters("aaaa" + c.typed + " bbbb cccc dddd"));
        ASSERT_GE(dpTLRebreakPara(lines[0], c.oneLine ? lines[0] : lines[2], 0), 0)
            << kvnErrorText();

        std::string all;
        for (DPTLine* l = lines[0]; l; l = l->next) all += letters(Text(l));
        EXPECT_EQ(all, letters("aaaa" + c.typed +
                               " bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll"));
        EXPECT_EQ(letters(Text(lines[0])) == typedFirst, c.squeezed) << Text(lines[0]);
        DPRect box;
        ASSERT_TRUE(dpGalleyGetUprightBox(g, &box));
        // The simple font's letters are 6 points wide, its blanks 3.
        for (DPTLine* l = lines[0]; l; l = l->next) {
            if (!l->count) continue;
            float letterWidth = 0, blankWidth = 0;
            for (char ch : Text(l)) (ch == ' ' ? blankWidth : letterWidth) += ch == ' ' ? 3 : 6;
            const float width = l->box.right - FirstX(l);
            EXPECT_LE(l->box.right, box.right + 0.2f) << Text(l);
            EXPECT_GE(width, 0.5f * letterWidth + 0.6f * blankWidth - 6.0f) << Text(l);
        }
    }
}

// A layout that fails once the paragraph's lines were emptied gives every
// char back to its line, where it was.
TEST_F(ReflowTest, FailedLayoutGivesTheCharsBack) {
    Make({{{100, 700, "aa bb"}, {100, 686, "cc dd"}}});
    DPTextGroupObj* g = Galleys(pages[0])[0];
    auto lines = Lines(g);
    ASSERT_EQ(lines.size(), 2u);
    EndPara(lines[1]);
    struct Place {
        DPVisObj* obj;
        float x, y;
    };
    std::vector<std::vector<Place>> before;
    for (DPTLine* l : lines) {
        before.emplace_back();
        for (int32_t i = 0; i < l->count; i++)
            before.back().push_back(
                {l->chars[i], dpTextGetMatrix(l->chars[i])->e, dpTextGetMatrix(l->chars[i])->f});
    }
    // No room at all: a galley without width (a width below 1 is taken as
    // 50) and a start indent that puts every line's right edge at 0, so the
    // search finds no line.
    ASSERT_EQ(dpTLSetParaReal(lines[0], "StartIndent", -50), 0);
    for (DPTLine* l : lines) l->rightLimit = l->leftLimit;
    DPRect none = g->bbox;
    rectNormalise(&none);
    none.right = none.left;
    g->bbox = none;
    quadFromRect(&g->quad, &none);
    kvnErrorClear();
    EXPECT_EQ(dpTLLayoutParaByAlign(lines[0], nullptr, nullptr), nullptr);
    EXPECT_NE(kvnErrorCode(), 0);
    for (size_t k = 0; k < lines.size(); k++) {
        ASSERT_EQ(size_t(lines[k]->count), before[k].size());
        for (size_t i = 0; i < before[k].size(); i++) {
            EXPECT_EQ(lines[k]->chars[i], before[k][i].obj);
            EXPECT_NEAR(dpTextGetMatrix(lines[k]->chars[i])->e, before[k][i].x, 0.01);
            EXPECT_NEAR(dpTextGetMatrix(lines[k]->chars[i])->f, before[k][i].y, 0.01);
        }
    }
    kvnErrorClear();
}

// A chain whose text moved from page 1 to page 2: after the pass every
// char of page 2's lines is page 2's own, in page 2's galley, and the
// caret follows its char.
TEST_F(ReflowTest, PageTwoLinesOwnedByPageTwo) {
    Make({{{100, 700, "aa"}}, {{100, 700, "bb"}}});
    ASSERT_EQ(pages.size(), 2u);
    DPTextGroupObj* g1 = Galleys(pages[0])[0];
    DPTextGroupObj* g2 = Galleys(pages[1])[0];
    DPTLine* one = g1->firstLine;
    DPTLine* two = g2->firstLine;
    EndPara(two);
    // The text of page 1 moves to the start of page 2's line.
    std::vector<DPVisObj*> moved(one->chars, one->chars + one->count);
    for (DPVisObj* c : moved) {
        dpVisObjUnlink(pages[0], c);
        dpGroupAppendChild(g2, c);
    }
    std::vector<DPVisObj*> chars = moved;
    chars.insert(chars.end(), two->chars, two->chars + two->count);
    SetChars(two, chars);
    SetChars(one, {});
    dpTLLink(one, two);
    dpDocSetCaret(doc, moved[0], 0);
    for (DPTLine* l = one; l; l = l->next) l->needsReflow = 0;
    ASSERT_EQ(dpTLReflowLines(one, nullptr, nullptr), 0) << kvnErrorText();
    ASSERT_EQ(two->count, int32_t(chars.size()));
    for (int32_t i = 0; i < two->count; i++) {
        EXPECT_TRUE(kvnChainContains(pages[1]->objectArena, two->chars[i])) << i;
        EXPECT_TRUE(dpGroupContains(g2, two->chars[i])) << i;
    }
    EXPECT_NE(two->chars[0], moved[0]);
    int atEnd = 0;
    EXPECT_EQ(dpDocGetCaret(doc, &atEnd), two->chars[0]);
    EXPECT_EQ(Text(two), "aabb");
}

// A paragraph of 2,000 tabs without stops: the pass lays it out and every
// tab stays.
TEST_F(ReflowTest, ParagraphOfTwoThousandTabs) {
    Make({{{100, 700, "a"}}});
    DPTLine* line = Galleys(pages[0])[0]->firstLine;
    for (int i = 0; i < 2000; i++) AppendBreak(line, 9);
    EndPara(line);
    int32_t count = line->count;
    line->needsReflow = 1;
    EXPECT_EQ(dpTLReflowLines(line, nullptr, nullptr), 0) << kvnErrorText();
    int32_t total = 0;
    for (DPTLine* l = line; l; l = l->next) total += l->count;
    EXPECT_EQ(total, count);
    kvnErrorClear();
}

}  // namespace
