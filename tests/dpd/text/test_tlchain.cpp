// Paragraphs of lines taken from a page: leading measured between lines,
// paragraph breaks where the leading or the indentation changes, the
// alignment tests and their decision, indents, and bad input.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/tlinewords.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlchain.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "tests/dpd/content/texttest.h"

namespace {

// One shown line: its start, baseline, text, size (0: 12, below 0: 0) and
// word spacing.
struct Shown {
    float x;
    float y;
    std::string text;
    float size = 0;
    float wordSpacing = 0;
};

std::string Content(const std::vector<Shown>& lines) {
    std::string c = "BT";
    for (const Shown& s : lines) {
        float size = s.size > 0 ? s.size : s.size < 0 ? 0 : 12;
        c += " /F1 " + std::to_string(size) + " Tf " + std::to_string(s.wordSpacing) + " Tw 1 0 0 1 " +
             std::to_string(s.x) + " " + std::to_string(s.y) + " Tm (" + s.text + ") Tj";
    }
    return c + " ET";
}

// Lines at x 100 whose baselines step down by the given amounts, each
// showing a different length of text (ragged on the right).
std::vector<Shown> Stepped(const std::vector<float>& steps, const std::vector<float>& xs = {}) {
    static const char* texts[] = {"Alpha beta gamma delta", "Epsilon zeta", "Eta theta iota kappa lambda",
                                  "Mu nu xi", "Omicron pi rho sigma", "Tau upsilon"};
    std::vector<Shown> out;
    float y = 700;
    for (size_t i = 0; i <= steps.size(); i++) {
        out.push_back({i < xs.size() ? xs[i] : 100, y, texts[i % 6]});
        if (i < steps.size()) y -= steps[i];
    }
    return out;
}

class TLChainTest : public ContentPageTest {
protected:
    // The page's lines as the inspection tools make them, chains ended.
    DPTLine* Lines(const std::vector<Shown>& shown) {
        if (Parse(Content(shown), "/Font << /F1 10 0 R >>", {simpleFont()}) != 0) return nullptr;
        int status = -1;
        DPTLine* first = tlwBuildPageLines(page, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(tlwEndChains(page), 0);
        return first;
    }
    // The same with the paragraph pass run over the first chain.
    DPTLine* Paras(const std::vector<Shown>& shown) {
        DPTLine* first = Lines(shown);
        if (first) {
            EXPECT_EQ(tlwChainParagraphs(first), 0);
        }
        return first;
    }
    // Every line of the page, galley by galley in the order they were made.
    std::vector<DPTLine*> All() {
        std::vector<DPTLine*> out;
        std::vector<DPVisObj*> galleys;
        for (DPVisObj* g = page->galleys; g; g = dpGalleyOf(g)->nextGalley) galleys.insert(galleys.begin(), g);
        for (DPVisObj* g : galleys)
            for (DPTLine* l = dpGalleyGetTLine(g); l && l->galley == g; l = l->next) out.push_back(l);
        return out;
    }
    // Lines per paragraph of the chain.
    static std::vector<int> Sizes(DPTLine* first) {
        std::vector<int> out;
        for (DPTLine* p = first; p; p = dpTLGetNextPara(p)) out.push_back(dpTLGetParaNumLines(p));
        return out;
    }
    static std::string Mode(DPTLine* line) {
        const char* m = dpStyleGetName(dpTLGetParaDict(line, nullptr), "LeadingMode");
        return m ? m : "-";
    }
    static int SetAlign(DPTLine* line, int code) {
        DPObj v;
        return dpTLSetParaAttr(line, "TextAlign", dpObjSetName(dpStyleAlignToName(code), &v));
    }
};

// ---------------------------------------------------------------------------
// Leading

TEST_F(TLChainTest, MeasuredLeading) {
    struct Case {
        float distance;
        const char* mode;
        float leading;
    } cases[] = {
        {14.4f, "Auto", 1.2f},  {21.6f, "Auto", 1.8f}, {28.8f, "Auto", 2.4f},
        {18, "Exactly", 18},    {13, "Exactly", 13},   {1.5f, "Auto", 1.2f},  // closer than 2: factor 1
        {-14.4f, "Auto", 1.2f},                                               // upward counts as close
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        // The second line starts left of the first, so that it is a line
        // of its own however close it stands (in a galley of its own when
        // the builder does not keep them together).
        ASSERT_NE(Lines({{100, 700, "Alpha beta"}, {90, 700 - c.distance, "Gamma"}}), nullptr);
        std::vector<DPTLine*> lines = All();
        ASSERT_EQ(lines.size(), 2u);
        DPTLine* first = lines[0];
        DPTLine* second = lines[1];
        const char* mode = nullptr;
        float leading = dpTLMeasureLeading(first, second, &mode);
        ASSERT_NE(mode, nullptr);
        EXPECT_STREQ(mode, c.mode);
        EXPECT_NEAR(leading, c.leading, 1e-3);
    }
}

TEST_F(TLChainTest, LeadingBreaks) {
    struct Case {
        const char* name;
        std::vector<float> steps;
        std::vector<int> sizes;
    } cases[] = {
        {"even", {14.4f, 14.4f, 14.4f}, {4}},
        {"below 6 %", {15, 15, 15.8f, 15.8f}, {5}},
        {"above 6 %", {15, 15, 16.5f, 16.5f}, {3, 2}},
        // The first measure only sets the leading: the change after it
        // breaks after the first line, as the rest keeps the new leading.
        {"first line apart", {20, 15, 15, 15}, {1, 4}},
        {"first measure never breaks", {20, 20, 20}, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPTLine* first = Lines(Stepped(c.steps));
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(dpTLComputeLeadingParaBreaks(first), 0);
        EXPECT_EQ(Sizes(first), c.sizes);
    }
    // Each paragraph holds the leading measured in it.
    DPTLine* first = Lines(Stepped({13, 13, 18, 18}));
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(dpTLComputeLeadingParaBreaks(first), 0);
    ASSERT_EQ(Sizes(first), (std::vector<int>{3, 2}));
    EXPECT_EQ(Mode(first), "Exactly");
    EXPECT_NEAR(dpTLGetParaReal(first, "Leading"), 13, 1e-3);
    DPTLine* second = dpTLGetNextPara(first);
    EXPECT_EQ(Mode(second), "Exactly");
    EXPECT_NEAR(dpTLGetParaReal(second, "Leading"), 18, 1e-3);
}

TEST_F(TLChainTest, IndentBreaks) {
    struct Case {
        float third;  // start of the third and fourth lines
        std::vector<int> sizes;
    } cases[] = {{101, {4}}, {101.5f, {2, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.third);
        DPTLine* first = Paras(Stepped({14.4f, 14.4f, 14.4f}, {100, 100, c.third, c.third}));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(Sizes(first), c.sizes);
        EXPECT_EQ(dpTLGetParaAlign(first), 'L');
    }
}

TEST_F(TLChainTest, BlankLines) {
    DPTLine* first = Lines(Stepped({14.4f, 14.4f}));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next, nullptr);
    // An empty line after the first: the first line gets a line break.
    DPTLine* blank = dpTLAlloc(page);
    ASSERT_NE(blank, nullptr);
    DPTLine* second = first->next;
    blank->galley = first->galley;
    dpTLLink(first, blank);
    dpTLLink(blank, second);
    ASSERT_EQ(dpTLBreakBeforeBlankLines(first), 0);
    EXPECT_TRUE(dpTLEndsWithLineBreak(first));
    EXPECT_FALSE(dpTLEndsWithBreak(blank));
    EXPECT_FALSE(dpTLEndsWithLineBreak(second));
}

// ---------------------------------------------------------------------------
// Alignment

TEST_F(TLChainTest, Alignment) {
    // Courier-like widths: 6 points a char at 12, the space 3.
    struct Case {
        const char* name;
        std::vector<Shown> lines;
        int align;
    } cases[] = {
        {"ragged right", Stepped({14.4f, 14.4f, 14.4f}), 'L'},
        {"right edges only",
         {{249, 700, "aaaa bbbb"}, {195, 685.6f, "aaaa bbbb cccc dddd"}, {288, 671.2f, "aa"}},
         'R'},
        {"centred",
         {{200, 700, "aaaa bbbb cccc"}, {227, 685.6f, "aaaa"}, {213.5f, 671.2f, "aaaa bbbb"}},
         'C'},
        // Both edges shared, spaces widened evenly.
        {"even gaps",
         {{100, 700, "aaaa bbbb cccc", 0, 12}, {100, 685.6f, "aaaa bbbb cccc", 0, 12}},
         'F'},
        // The same edges, but the second line's gaps are 3 and 24.
        {"uneven gaps",
         {{100, 700, "aaaa bbbb cccc", 0, 12}, {100, 685.6f, "aaaa bbbb"}, {178, 685.6f, "cccc"}},
         'L'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPTLine* first = Paras(c.lines);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(Sizes(first).size(), 1u);
        EXPECT_EQ(dpTLGetParaAlign(first), c.align) << char(dpTLGetParaAlign(first));
    }
}

TEST_F(TLChainTest, ListParagraphIsNeverCentred) {
    DPTLine* first =
        Lines({{200, 700, "aaaa bbbb cccc"}, {227, 685.6f, "aaaa"}, {213.5f, 671.2f, "aaaa bbbb"}});
    ASSERT_NE(first, nullptr);
    float t = dpTLGetIndentTolerance(first);
    EXPECT_NEAR(t, 3, 1e-3);
    EXPECT_TRUE(dpTLParaIsCentred(first, t));
    ASSERT_EQ(dpTLSetParaReal(first, "ListLevel", 1), 0);
    EXPECT_FALSE(dpTLParaIsCentred(first, t));
    ASSERT_EQ(dpTLDetectParaAlign(first), 0);
    EXPECT_NE(dpTLGetParaAlign(first), 'C');
}

TEST_F(TLChainTest, Measurements) {
    DPTLine* first = Lines({{118, 700, "aaaa bbbb"}, {100, 685.6f, "aaaa bbbb cccc"}});
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next, nullptr);
    EXPECT_NEAR(dpTLGetStartOffset(first), 18, 1e-3);
    EXPECT_NEAR(dpTLGetEndOffset(first), 118 + 51 - (100 + 78), 1e-3);
    // The last line has no next line.
    EXPECT_EQ(dpTLGetStartOffset(first->next), 0);
    EXPECT_EQ(dpTLGetEndOffset(first->next), 0);
    EXPECT_NEAR(dpTLGetIndentTolerance(nullptr), 0.25f, 1e-6);
    EXPECT_EQ(dpTLDetectDropCap(first), 0);
}

// ---------------------------------------------------------------------------
// Indents

TEST_F(TLChainTest, FirstLineIndent) {
    struct Case {
        const char* name;
        std::vector<float> xs;
        float indent;
        float start;
    } cases[] = {
        {"first line indented", {118, 100, 100, 100}, 18, 0},
        {"second line indented like the first", {118, 118, 100, 100}, 0, 0},
        {"hanging", {100, 118, 118, 118}, -18, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPTLine* first = Lines(Stepped({14.4f, 14.4f, 14.4f}, c.xs));
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(SetAlign(first, 'L'), 0);
        ASSERT_EQ(dpTLLayoutParaLines(first), 0);
        EXPECT_NEAR(dpTLGetParaReal(first, "TextIndent"), c.indent, 1e-3);
        EXPECT_NEAR(dpTLGetParaReal(first, "StartIndent"), c.start, 1e-3);
    }
}

TEST_F(TLChainTest, SpaceAfter) {
    // Two paragraphs 14.4 apart within, 24 between: the first gets the
    // extra 9.6 as its space after, and the last takes that value too.
    DPTLine* first = Paras({{100, 700, "Alpha beta gamma"},
                            {100, 685.6f, "Delta"},
                            {118, 661.6f, "Epsilon zeta eta"},
                            {100, 647.2f, "Theta"}});
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(Sizes(first), (std::vector<int>{2, 2}));
    EXPECT_NEAR(dpTLGetParaReal(first, "SpaceAfter"), 9.6f, 0.02);
    EXPECT_NEAR(dpTLGetParaReal(dpTLGetNextPara(first), "SpaceAfter"), 9.6f, 0.02);
}

// ---------------------------------------------------------------------------
// Bad input

TEST_F(TLChainTest, ManyOneCharLines) {
    // A galley of 10,000 lines of one char at an even step, and a chain of
    // 3,000 whose steps cycle so that nearly every line breaks a paragraph.
    struct Case {
        int lines;
        std::vector<float> steps;
        bool several;
    } cases[] = {{10000, {1.5f}, false}, {3000, {3, 3, 5, 9, 9, 2}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        std::vector<Shown> shown;
        float y = 790;
        for (int i = 0; i < c.lines; i++) {
            shown.push_back({100, y, "a", 6});
            y -= c.steps[size_t(i) % c.steps.size()];
        }
        auto start = std::chrono::steady_clock::now();
        DPTLine* first = Paras(shown);
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(dpPageInferParaAlign(page), 0);
        ASSERT_EQ(dpGalleyCheckCentredParas(first), 0);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 10);
        int lines = 0;
        for (DPTLine* l = first; l; l = l->next) lines++;
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(Sizes(first).size() > 1, c.several);
    }
}

TEST_F(TLChainTest, OverlappingAndUpwardLines) {
    // Lines on one baseline that overlap, and lines that climb: each is a
    // galley of its own to the builder, so they are chained by hand.
    DPTLine* first = Lines({{100, 700, "Alpha beta"},
                            {90, 700, "Gamma delta"},
                            {80, 715, "Epsilon"},
                            {70, 740, "Zeta eta"}});
    ASSERT_NE(first, nullptr);
    std::vector<DPTLine*> lines;
    for (DPVisObj* g = page->galleys; g; g = dpGalleyOf(g)->nextGalley) lines.insert(lines.begin(), dpGalleyGetTLine(g));
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        lines[i + 1]->galley = lines[0]->galley;
        dpTLLink(lines[i], lines[i + 1]);
    }
    EXPECT_EQ(tlwChainParagraphs(lines[0]), 0);
    for (DPTLine* p = lines[0]; p; p = dpTLGetNextPara(p)) {
        int a = dpTLGetParaAlign(p);
        EXPECT_TRUE(a && strchr("LCRF", a)) << a;
        EXPECT_TRUE(std::isfinite(dpTLGetParaReal(p, "TextIndent")));
        EXPECT_TRUE(std::isfinite(dpTLGetParaReal(p, "SpaceAfter")));
    }
}

TEST_F(TLChainTest, ZeroAndNaNSizes) {
    for (float bad : {0.0f, NAN}) {
        SCOPED_TRACE(bad);
        DPTLine* first = Lines(Stepped({14.4f, 14.4f, 20, 14.4f}));
        ASSERT_NE(first, nullptr);
        for (DPTLine* l = first; l; l = l->next)
            for (int32_t i = 0; i < l->count; i++) {
                DPTextObj* t = dpVisObjAsText(l->chars[i]);
                t->fontSize = bad;
                t->textSize = bad;
            }
        EXPECT_EQ(tlwChainParagraphs(first), 0);
        EXPECT_EQ(dpPageInferParaAlign(page), 0);
        for (DPTLine* p = first; p; p = dpTLGetNextPara(p)) {
            int a = dpTLGetParaAlign(p);
            EXPECT_TRUE(a && strchr("LCRF", a)) << a;
        }
    }
    // A page whose text is shown at size 0.
    EXPECT_NE(Paras({{100, 700, "Alpha", -1}, {100, 690, "Beta", -1}, {90, 680, "Gamma", -1}}), nullptr);
}

// Chains ended on one page share the made-up style of their commonest font
// and size, one style per size, however often each is asked for.
TEST_F(TLChainTest, EndedChainsShareTheirSizesStyle) {
    std::vector<Shown> shown;
    for (int i = 0; i < 6; i++)
        shown.push_back({i < 3 ? 80.0f : 340.0f, 700.0f - 250 * float(i % 3), "Galley line",
                         i % 2 ? 12.0f : 10.0f});
    ASSERT_NE(Lines(shown), nullptr);
    std::map<float, DPDict*> bySize;
    int galleys = 0;
    for (DPVisObj* g = page->galleys; g; g = dpGalleyOf(g)->nextGalley) {
        float size = 0;
        ASSERT_NE(dpGalleyGetMostCommonFont(g, &size), nullptr);
        DPDict* para = dpTLGetParaDict(dpGalleyGetLastTLine(g), nullptr);
        ASSERT_NE(para, nullptr);
        EXPECT_NEAR(dpStyleGetReal(para, "FontSize"), size, 5e-4);
        auto [at, first] = bySize.emplace(size, para);
        if (!first) {
            EXPECT_EQ(at->second, para) << "size " << size;
        }
        galleys++;
    }
    EXPECT_GE(galleys, 3);
    ASSERT_EQ(bySize.size(), 2u);
    EXPECT_NE(bySize.begin()->second, bySize.rbegin()->second);
}

}  // namespace
