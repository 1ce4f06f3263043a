// Galleys fitted to their text on test-made pages: alignment detection and
// table cells, overset lines, growing galleys and what they push, vertical
// alignment, moving and clipping galleys, lines moved on to the next galley
// and galleys split per paragraph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/tlinewords.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpgalleyxform.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlgalley.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "tests/checkers.h"
#include "tests/dpd/content/texttest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/dpd/text/galleyfittest.h"

namespace {

// Lone lines standing centred in a galley become centred paragraphs, and a
// galley of them a table cell without indents; a column of left-aligned
// lines, or a galley from a mark, is left alone.
TEST_F(GalleyFitTest, CentredLinesMakeATableCell) {
    Make({{{100, 700, "AAAAAAAAAA"}, {118, 686, "BBBB"}, {112, 672, "CCCCCC"}},
          {{100, 700, "AAAAAAAAAA"}, {100, 686, "BBBB"}, {100, 672, "CCCCCC"}},
          {{100, 700, "AAAAAAAAAA"}, {118, 686, "BBBB"}, {112, 672, "CCCCCC"}}});
    ASSERT_EQ(pages.size(), 3u);
    std::vector<std::vector<DPTLine*>> lines;
    for (DPPage* p : pages) {
        auto galleys = Galleys(p);
        ASSERT_EQ(galleys.size(), 1u);
        lines.push_back(Lines(galleys[0]));
        ASSERT_EQ(lines.back().size(), 3u);
        for (DPTLine* l : lines.back()) EndPara(l);
    }
    dpGalleyOf(lines[2][0]->galley)->existing = 1;
    for (DPPage* p : pages) {
        ASSERT_EQ(dpTLSetParaReal(dpGalleyOf(p->galleys)->firstLine, "StartIndent", 9), 0);
        ASSERT_EQ(dpPageDetectGalleyAlign(p), 0) << kvnErrorText();
    }
    EXPECT_EQ(Aligns(lines[0]), "CCC");
    EXPECT_NE(dpGalleyGetIntAttr(lines[0][0]->galley, "GalleyColumn", 0), 0);
    EXPECT_EQ(dpTLGetParaReal(lines[0][0], "StartIndent"), 0);
    // The full-width first line stands over a line starting where it does.
    EXPECT_EQ(Aligns(lines[1]), "LLL");
    EXPECT_EQ(dpGalleyGetIntAttr(lines[1][0]->galley, "GalleyColumn", 0), 0);
    EXPECT_EQ(dpTLGetParaReal(lines[1][0], "StartIndent"), 9);
    EXPECT_EQ(Aligns(lines[2]), "LLL");
}

// The galley's own alignment from its lines' edges: one centre and one left
// 'F', one centre and varied lefts 'C', varied centres 'L'; lines holding
// only a paragraph break are passed over.
TEST_F(GalleyFitTest, DetectsGalleyAlignment) {
    Make({{{100, 700, "AAAAAAAAAA"}, {100, 686, "BBBBBBBBBB"}},
          {{100, 700, "AAAAAAAAAA"}, {118, 686, "BBBB"}},
          {{100, 700, "AAAAAAAAAA"}, {100, 686, "BBBB"}},
          {{100, 700, "AAAA"}, {100, 686, "B"}, {100, 672, "C"}},
          {{100, 700, "AAAA"}}});
    ASSERT_EQ(pages.size(), 5u);
    std::string got;
    for (DPPage* p : pages) {
        auto galleys = Galleys(p);
        ASSERT_EQ(galleys.size(), 1u);
        if (p == pages[3]) {
            // Lines 2 and 3 become lone paragraph breaks.
            for (DPTLine* l : {galleys[0]->firstLine->next, galleys[0]->firstLine->next->next}) {
                if (!dpTLEndsWithParaBreak(l)) AppendBreak(l, 10);
                ASSERT_EQ(dpTLRemoveChar(l, 0), 0);
                ASSERT_EQ(l->count, 1);
            }
        }
        got += char(dpGalleyDetectAlign(galleys[0]));
    }
    EXPECT_EQ(got, "FCLCL");
    EXPECT_EQ(dpGalleyDetectAlign(nullptr), 'L');
}

}  // namespace

namespace {

class GalleyGrowTest : public OneGalleyTest {
protected:
    float Height() const { return g->bbox.top - g->bbox.bottom; }
    // The page's paths in paint order.
    std::vector<DPVisObj*> Paths() {
        std::vector<DPVisObj*> out;
        for (DPVisObj* o = pages[0]->listRoot.next; o; o = dpVisObjWalkNext(o))
            if (o->kind == DP_VIS_PATH) out.push_back(o);
        return out;
    }
};

// Who may grow: a galley alone in its chain with "CanGrow" (the engine's
// default without it), not one whose first line keeps its width, not under
// autofit; the minimum height "MinHeight", the largest integer without it,
// 4 without "CanGrow".
TEST_F(GalleyGrowTest, MayGrow) {
    MakeGalley();
    int32_t min = 0;
    const int engineDefault = dpGetGalleyCanGrow();
    EXPECT_EQ(dpGalleyCanGrow(g, &min), engineDefault ? 1 : 0);
    EXPECT_EQ(min, 4);
    dpDictPutBool(dict, "CanGrow", true);
    EXPECT_EQ(dpGalleyCanGrow(g, &min), 1);
    EXPECT_EQ(min, INT32_MAX);
    dpDictPutInt(dict, "MinHeight", 30);
    EXPECT_EQ(dpGalleyCanGrow(g, &min), 1);
    EXPECT_EQ(min, 30);
    dpDictPutBool(dict, "CanGrow", false);
    EXPECT_EQ(dpGalleyCanGrow(g, nullptr), 0);
    dpDictPutBool(dict, "CanGrow", true);
    g->firstLine->fitWidth = 1;
    EXPECT_EQ(dpGalleyCanGrow(g, nullptr), 0);
    g->firstLine->fitWidth = 0;
    g->vAlign = 'F';
    EXPECT_EQ(dpGalleyCanGrow(g, nullptr), 0);
    EXPECT_EQ(dpGalleyCanGrow(nullptr, &min), 0);
}

// A first growth records the height the galley had as "MinHeight"; the
// galley then takes its text's bottom, and a galley without "MoveObjects"
// moves nothing else and leaves the page as it was.
TEST_F(GalleyGrowTest, GrowsAloneWithoutMoveObjects) {
    MakeGalley("0 0 1 rg 100 300 200 50 re f 400 600 30 150 re f");
    dpDictPutBool(dict, "CanGrow", true);
    SetBottom(20);
    const float before = Height();
    auto paths = Paths();
    ASSERT_EQ(paths.size(), 2u);
    const DPRect below = paths[0]->bbox, level = paths[1]->bbox;
    DPRect crop;
    dpPageGetCropBox(pages[0], &crop);
    ASSERT_EQ(dpGalleyGrowToFit(g->firstLine), 0) << kvnErrorText();
    EXPECT_EQ(dpStyleGetInt(dict, "MinHeight"), int32_t(before));
    EXPECT_NEAR(g->bbox.bottom, textBottom, 1e-3);
    EXPECT_NEAR(g->quad.p0.y, textBottom, 1e-3);
    EXPECT_TRUE(rectEqual(&paths[0]->bbox, &below));
    EXPECT_TRUE(rectEqual(&paths[1]->bbox, &level));
    DPRect after;
    dpPageGetCropBox(pages[0], &after);
    EXPECT_TRUE(rectEqual(&after, &crop));
    // A galley kept to its minimum height does not shrink below it.
    SetBottom(-30);
    dpDictPutInt(dict, "MinHeight", 60);
    ASSERT_EQ(dpGalleyGrowToFit(g->firstLine), 0);
    EXPECT_NEAR(Height(), 60, 1e-3);
}

// "GrowthStep" 12 on a crop box 792 high: a growth of 5 becomes 12
// (792 + 12 = 67 x 12); one that leaves less than 0.005 of a step over a
// multiple is not rounded.
TEST_F(GalleyGrowTest, GrowthStepRounds) {
    MakeGalley();
    dpDictPutReal(dict, "GrowthStep", 12);
    const struct { float growth, expected; } cases[] = {{5, 12}, {12.04f, 12.04f}, {24, 24}};
    for (const auto& c : cases) {
        SetBottom(c.growth);
        const float old = g->bbox.bottom;
        ASSERT_EQ(dpGalleyGrowToFit(g->firstLine), 0) << kvnErrorText();
        EXPECT_NEAR(old - g->bbox.bottom, c.expected, 2e-3) << c.growth;
    }
}

// With "MoveObjects" true the object below moves down by the growth, the
// one level with the galley stretches down by it, and the page grows by it;
// the saved page passes qpdf and keeps all its text.
TEST_F(GalleyGrowTest, MoveObjectsPushesAndGrowsThePage) {
    MakeGalley("0 0 1 rg 100 300 200 50 re f 400 600 30 150 re f");
    dpDictPutBool(dict, "MoveObjects", true);
    dpDictPutReal(dict, "GrowthStep", 12);
    SetBottom(5);
    auto paths = Paths();
    ASSERT_EQ(paths.size(), 2u);
    const DPRect below = paths[0]->bbox, level = paths[1]->bbox;
    DPRect crop;
    dpPageGetCropBox(pages[0], &crop);
    const float old = g->bbox.bottom;
    ASSERT_EQ(dpGalleyGrowToFit(g->firstLine), 0) << kvnErrorText();
    const float growth = old - g->bbox.bottom;
    EXPECT_NEAR(growth, 12, 2e-3);
    EXPECT_NEAR(paths[0]->bbox.bottom, below.bottom - growth, 1e-3);
    EXPECT_NEAR(paths[0]->bbox.top, below.top - growth, 1e-3);
    EXPECT_NEAR(paths[0]->bbox.left, below.left, 1e-3);
    EXPECT_NEAR(paths[1]->bbox.top, level.top, 1e-3);
    EXPECT_NEAR(paths[1]->bbox.bottom, level.bottom - growth, 1e-3);
    DPRect after;
    dpPageGetCropBox(pages[0], &after);
    EXPECT_NEAR(after.top - after.bottom, crop.top - crop.bottom + growth, 1e-2);

    const std::string out = Saved("grown.pdf");
    ProcResult check = qpdfCheck(out);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    ProcResult text = pdfToText(out);
    EXPECT_EQ(text.status, 0) << text.err;
    for (const char* word : {"Alpha", "Beta", "Gamma"})
        EXPECT_NE(text.out.find(word), std::string::npos) << word << "\n" << text.out;
}

// Vertical alignment: the text's top goes to the box's top, then 'M' moves
// it down by half the room left and 'B' by all of it; text taller than its
// box is only top-aligned; 'T' does nothing.
TEST_F(GalleyGrowTest, VerticalAlignment) {
    MakeGalley();
    DPTLine* first = g->firstLine;
    DPRect text{};
    auto measure = [&] {
        text = first->box;
        for (DPTLine* l = first->next; l && l->galley == g; l = l->next)
            text.bottom = std::min(text.bottom, l->box.bottom);
    };
    measure();
    const float textHeight = text.top - text.bottom;
    const struct {
        int code;
        float boxHeight, down;
    } cases[] = {{'M', textHeight + 60, 30},
                 {'B', textHeight + 60, 60},
                 {'B', textHeight - 10, 0},
                 {'T', textHeight + 60, 0}};
    for (const auto& c : cases) {
        // The box's top 7 above the text's.
        measure();
        DPRect box{text.top + 7, g->bbox.left, text.top + 7 - c.boxHeight, g->bbox.right};
        DPQuad q;
        quadFromRect(&q, &box);
        dpGalleySetQuad(g, &q);
        dpGalleyApplyVAlign(g, c.code);
        measure();
        const float expectTop = c.code == 'T' ? box.top - 7 : box.top - c.down;
        EXPECT_NEAR(text.top, expectTop, 0.01) << char(c.code) << " " << c.boxHeight;
        EXPECT_NEAR(text.top - text.bottom, textHeight, 0.01);
    }
}

// The fit state against the galley's bottom: lines within a fifth of their
// height below it fit, lines further down are overset; counts, marks and
// the "Overset" key follow; a galley never laid out has no fit state.
TEST_F(GalleyGrowTest, OversetAndFitCounts) {
    MakeGalley();
    DPTLine* last = dpGalleyGetLastTLine(g);
    const float height = last->box.top - last->startY;
    int fitting = -1, overset = -1;
    SetBottom(0);
    EXPECT_EQ(dpGalleyGetFitCounts(g, &fitting, &overset), 0);
    EXPECT_EQ(fitting, 3);
    EXPECT_EQ(overset, 0);
    EXPECT_EQ(dpGalleyIsOverset(g), 0);
    int code = 0;
    float diff = 0;
    EXPECT_EQ(dpTLGetFitState(last, &code, &diff), 0);
    EXPECT_EQ(code, DP_TL_FIT_FITS);
    // Exactly a fifth below is not overset.
    SetBottom(height / 5 - 0.01f);
    EXPECT_EQ(dpTLGetFitState(last, &code, nullptr), 0);
    SetBottom(25);
    EXPECT_EQ(dpTLGetFitState(last, &code, &diff), 1);
    EXPECT_EQ(code, DP_TL_FIT_OVERSET);
    EXPECT_NEAR(diff, 25, 1e-3);
    EXPECT_EQ(dpGalleyGetFitCounts(g, &fitting, &overset), 0);
    EXPECT_EQ(fitting, 1);
    EXPECT_EQ(overset, 2);
    EXPECT_EQ(last->overset, 1);
    EXPECT_EQ(dpGalleyIsOverset(g), 1);
    EXPECT_EQ(dpTLChainUpdateOverset(g->firstLine), 1);
    DPObj* flag = dpDictRawValue(dict, "Overset");
    ASSERT_NE(flag, nullptr);
    EXPECT_TRUE(flag->type == DP_BOOL && flag->u.i);
    SetBottom(-40);
    EXPECT_EQ(dpTLGetFitState(last, &code, nullptr), 0);
    EXPECT_EQ(code, DP_TL_FIT_ROOM);
    EXPECT_EQ(dpTLChainUpdateOverset(g->firstLine), 1);
    EXPECT_FALSE(dpDictRawValue(dict, "Overset")->u.i);
    EXPECT_EQ(last->overset, 0);
    g->layoutCount = 0;
    code = 0;
    EXPECT_EQ(dpTLGetFitState(last, &code, nullptr), 0);
    EXPECT_EQ(code, 0);
}

// On the page: more than 10 % of the galley inside the crop box. Clipping
// cuts a galley running off the page to the crop box inset by 5.
TEST_F(GalleyGrowTest, OnPageAndClipped) {
    MakeGalley();
    EXPECT_EQ(dpGalleyIsOnPage(g), 1);
    const struct {
        DPRect box;
        int on;
    } cases[] = {{{700, 605, 600, 700}, 0}, {{700, 500, 600, 700}, 1}, {{700, 590, 600, 1590}, 0}};
    for (const auto& c : cases) {
        DPQuad q;
        quadFromRect(&q, &c.box);
        dpGalleySetQuad(g, &q);
        EXPECT_EQ(dpGalleyIsOnPage(g), c.on) << c.box.left << " " << c.box.right;
    }
    const int editable = dpGetGalleyBoxEditable();
    if (!editable) {
        EXPECT_EQ(dpGalleyClipToPage(g, pages[0]), 1);
        return;
    }
    DPRect wide{720, 90, 600, 700};
    DPQuad q;
    quadFromRect(&q, &wide);
    dpGalleySetQuad(g, &q);
    EXPECT_EQ(dpGalleyClipToPage(g, pages[0]), 1) << kvnErrorText();
    EXPECT_NEAR(g->bbox.right, 607, 1e-3);
    EXPECT_NEAR(g->bbox.left, 90, 1e-3);
    EXPECT_NEAR(g->bbox.top, 720, 1e-3);
    EXPECT_EQ(dpGalleyClipToPage(g, pages[0]), 0);
}

// Moving to a rectangle: the lines follow the top; a wider box moves the
// lines' limits and marks them for reflow.
TEST_F(GalleyGrowTest, MovesToARectangle) {
    MakeGalley();
    const float baseline = g->firstLine->baseline;
    const float right = g->firstLine->rightLimit;
    DPRect box = g->bbox;
    box.top -= 50, box.bottom -= 50, box.right += 40;
    for (DPTLine* l : Lines(g)) l->needsReflow = 0;
    ASSERT_EQ(dpGalleyMoveToQuad(g, &box), 0) << kvnErrorText();
    EXPECT_NEAR(g->firstLine->baseline, baseline - 50, 1e-3);
    EXPECT_NEAR(g->firstLine->rightLimit, right + 40, 1e-3);
    EXPECT_EQ(g->firstLine->needsReflow, 1);
    EXPECT_NEAR(g->bbox.top, box.top, 1e-3);
    EXPECT_NEAR(dpVisObjAsText(g->firstLine->chars[0])->textMatrix.f, 650, 1e-3);
}

// Whether the text holds "/ID n" with nothing more to the number.
bool HasId(const std::string& text, int32_t id) {
    const std::string key = "/ID " + std::to_string(id);
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
        if (at + key.size() >= text.size() || !isdigit(uint8_t(text[at + key.size()]))) return true;
    return false;
}

// Three paragraphs in one galley become three galleys, each bounded by its
// paragraph's first and last lines, chained in order with their text.
TEST_F(GalleyFitTest, SplitsPerParagraph) {
    Make({{{100, 700, "One"},
           {100, 686, "two"},
           {100, 672, "Three"},
           {100, 658, "Four"},
           {100, 644, "five"}}});
    auto galleys = Galleys(pages[0]);
    ASSERT_EQ(galleys.size(), 1u);
    auto lines = Lines(galleys[0]);
    ASSERT_EQ(lines.size(), 5u);
    EndPara(lines[1]);
    EndPara(lines[2]);
    const DPRect box = galleys[0]->bbox;
    ASSERT_EQ(dpTLChainSplitParas(lines[0]), 0) << kvnErrorText();
    galleys = Galleys(pages[0]);
    ASSERT_EQ(galleys.size(), 3u);
    const std::vector<std::vector<std::string>> expect{{"One", "two"}, {"Three"}, {"Four", "five"}};
    for (size_t i = 0; i < 3; i++) {
        auto in = Lines(galleys[i]);
        ASSERT_EQ(in.size(), expect[i].size()) << i;
        for (size_t k = 0; k < in.size(); k++) EXPECT_EQ(Text(in[k]), expect[i][k]);
        EXPECT_NEAR(galleys[i]->bbox.top, i == 0 ? box.top : in.front()->quad.p1.y, 1e-3);
        EXPECT_NEAR(galleys[i]->bbox.bottom, i == 2 ? box.bottom : in.back()->quad.p0.y, 1e-3);
        EXPECT_NEAR(galleys[i]->bbox.left, box.left, 1e-3);
        // Every char of the galley is its child.
        DPVisObj* child = galleys[i]->firstChild;
        for (DPTLine* l : in)
            for (int32_t c = 0; c < l->count; c++, child = child ? child->next : nullptr)
                ASSERT_EQ(child, l->chars[c]);
        EXPECT_EQ(child, nullptr);
    }
    EXPECT_NE(galleys[1]->galleyId, galleys[0]->galleyId);
    EXPECT_NE(galleys[2]->galleyId, galleys[1]->galleyId);
    EXPECT_EQ(dpTLChainCountGalleys(lines[0]), 3);
    // Once split, nothing more to split.
    ASSERT_EQ(dpTLChainSplitParas(lines[0]), 0);
    EXPECT_EQ(Galleys(pages[0]).size(), 3u);

    // Saved with the private marks, each galley writes its mark and the
    // text stays whole.
    pages[0]->listEdited = 1;
    dpPageSetModified(pages[0]);
    const std::string out = at("split.pdf");
    const int stylesWere = dpGetDocStylesActive();
    dpSetDocStylesActive(1);
    const int saved = dpDocSerialise(out.c_str(), doc, 0, 0, 0, 0, nullptr, 0);
    dpSetDocStylesActive(stylesWere);
    ASSERT_EQ(saved, 0) << kvnErrorText();
    ProcResult check = qpdfCheck(out);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    ProcResult text = pdfToText(out);
    for (const char* word : {"One", "two", "Three", "Four", "five"})
        EXPECT_NE(text.out.find(word), std::string::npos) << word << "\n" << text.out;
    const std::string qdf = at("split-qdf.pdf");
    ProcResult expanded = procRun({"qpdf", "--qdf", "--object-streams=disable", out, qdf});
    EXPECT_TRUE(expanded.status == 0 || expanded.status == 3) << expanded.err;
    const std::string written = readTextFile(qdf);
    std::vector<int32_t> ids;
    for (DPTextGroupObj* g : Galleys(pages[0])) ids.push_back(g->galleyId);
    for (int32_t id : ids) EXPECT_TRUE(HasId(written, id)) << id;
    // Opened again, the page has the same three galleys.
    for (DPPage* p : pages) dpPageFree(p);
    pages.clear();
    ASSERT_NE(Open(readTextFile(out), "again.pdf"), nullptr);
    doc->validStructure = 1;
    ASSERT_EQ(tlwBuildDocLines(doc, &pages, 0), 0);
    std::vector<int32_t> again;
    for (DPTextGroupObj* g : Galleys(pages[0])) again.push_back(g->galleyId);
    EXPECT_EQ(again, ids);
}

// Lines moved on: the text from the line to the galley's end goes to the
// start of the next galley of the chain, none lost and in order; a chain
// that does not go on is left alone. The saved page keeps every word.
TEST_F(GalleyFitTest, MovesLinesToTheNextGalley) {
    Make({{{100, 700, "Alpha"}, {100, 686, "Beta"}, {100, 672, "Gamma"}, {100, 400, "Delta"}}});
    auto galleys = Galleys(pages[0]);
    ASSERT_EQ(galleys.size(), 2u);
    DPTLine* aEnd = dpGalleyGetEndTLine(galleys[0]);
    // Chain the two galleys, the first ending its lines with a word gap.
    dpTLLink(aEnd, galleys[1]->firstLine);
    auto chainText = [&] {
        std::string out;
        for (DPTLine* l = galleys[0]->firstLine; l; l = l->next) out += Text(l) + "|";
        return out;
    };
    const std::string before = chainText();
    EXPECT_EQ(dpTLMoveLinesToNextGalley(galleys[1]->firstLine), 0);
    EXPECT_EQ(chainText(), before);
    DPTLine* beta = galleys[0]->firstLine->next;
    ASSERT_EQ(dpTLMoveLinesToNextGalley(beta), 0) << kvnErrorText();
    EXPECT_EQ(Text(galleys[0]->firstLine), "Alpha");
    EXPECT_EQ(beta->count, 0);
    auto letters = [](std::string t) {
        t.erase(std::remove_if(t.begin(), t.end(), [](char c) { return !isalpha(c); }), t.end());
        return t;
    };
    std::string all;
    for (DPTLine* l = galleys[0]->firstLine; l; l = l->next) all += Text(l);
    EXPECT_EQ(letters(all), "AlphaBetaGammaDelta");
    EXPECT_EQ(letters(Text(galleys[1]->firstLine)), "BetaGammaDelta");
    DPTLine* end = galleys[0]->firstLine;
    while (end->next) end = end->next;
    EXPECT_EQ(end->count, 0) << chainText();

    pages[0]->listEdited = 1;
    dpPageSetModified(pages[0]);
    const std::string out = at("moved.pdf");
    ASSERT_EQ(dpDocSerialise(out.c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
    ProcResult check = qpdfCheck(out);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // The moved text is not laid out again yet: every letter is there, in
    // whatever order the checker reads overlapping text.
    ProcResult text = pdfToText(out);
    std::string got = letters(text.out), want = "AlphaBetaGammaDelta";
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << text.out;
}

// Spare lines: the lines after the line to its galley's end leave the chain;
// the count of those with chars.
TEST_F(GalleyFitTest, SparesFollowingLines) {
    Make({{{100, 700, "Alpha"}, {100, 686, "Beta"}, {100, 672, "Gamma"}}});
    auto galleys = Galleys(pages[0]);
    ASSERT_EQ(galleys.size(), 1u);
    DPTLine* first = galleys[0]->firstLine;
    EXPECT_EQ(dpTLSpareFollowingLines(first), 2);
    EXPECT_EQ(first->next, nullptr);
    EXPECT_GE(galleys[0]->spareCount, 2);
    EXPECT_EQ(dpTLSpareFollowingLines(first), 0);
    EXPECT_EQ(dpTLSpareFollowingLines(nullptr), 0);
}

}  // namespace

namespace {

// In a chain of two galleys the first may grow and the last may not; in a
// chain of three none may.
TEST_F(GalleyFitTest, ChainsLimitGrowth) {
    Make({{{100, 700, "One"}, {100, 400, "Two"}, {100, 100, "Three"}}});
    auto galleys = Galleys(pages[0]);
    ASSERT_EQ(galleys.size(), 3u);
    for (DPTextGroupObj* g : galleys) {
        g->firstLine->fitWidth = 0;
        dpDictPutBool(dpGalleyGetDict(g), "CanGrow", true);
    }
    dpTLLink(dpGalleyGetEndTLine(galleys[0]), galleys[1]->firstLine);
    EXPECT_EQ(dpGalleyCanGrow(galleys[0], nullptr), 1);
    EXPECT_EQ(dpGalleyCanGrow(galleys[1], nullptr), 0);
    dpTLLink(dpGalleyGetEndTLine(galleys[1]), galleys[2]->firstLine);
    for (DPTextGroupObj* g : galleys) EXPECT_EQ(dpGalleyCanGrow(g, nullptr), 0);
}

// A new box through the galley's own frame: a lower bottom only marks the
// lines for reflow, the lines lose their fit-width mark and the galley its
// column; nothing while galley boxes may not be edited.
TEST_F(GalleyGrowTest, SetsTheBox) {
    MakeGalley();
    dpDictPutInt(dict, "GalleyColumn", 77);
    g->firstLine->fitWidth = 1;
    for (DPTLine* l : Lines(g)) l->needsReflow = 0;
    const float baseline = g->firstLine->baseline;
    DPRect box = g->bbox;
    box.bottom -= 100;
    if (!dpGetGalleyBoxEditable()) {
        EXPECT_EQ(dpGalleySetBBox(g, &box), 1);
        return;
    }
    ASSERT_EQ(dpGalleySetBBox(g, &box), 0) << kvnErrorText();
    EXPECT_NEAR(g->bbox.bottom, box.bottom, 1e-3);
    EXPECT_NEAR(g->firstLine->baseline, baseline, 1e-3);
    EXPECT_EQ(g->firstLine->needsReflow, 1);
    EXPECT_EQ(g->firstLine->fitWidth, 0);
    EXPECT_EQ(dpStyleGetInt(dict, "GalleyColumn"), 0);
}

// A transformed galley takes its new place, may no longer grow and has its
// lines marked for the reflow it asks for.
TEST_F(GalleyGrowTest, TransformsForReflow) {
    MakeGalley();
    dpDictPutBool(dict, "CanGrow", true);
    const DPRect box = g->bbox;
    for (DPTLine* l : Lines(g)) l->needsReflow = 0;
    const DPMatrix down{1, 0, 0, 1, 0, -100};
    dpGalleyTransformAndReflow(g, &down);
    EXPECT_NEAR(g->bbox.top, box.top - 100, 1e-3);
    EXPECT_NEAR(g->quad.p0.y, box.bottom - 100, 1e-3);
    DPObj* grow = dpDictRawValue(dict, "CanGrow");
    ASSERT_NE(grow, nullptr);
    EXPECT_EQ(grow->u.i, 0);
    EXPECT_EQ(dpStyleGetInt(dict, "MinHeight"), 4);
    for (DPTLine* l : Lines(g)) EXPECT_EQ(l->needsReflow, 1);
    EXPECT_EQ(dpGalleyTransformAndReflow(nullptr, &down), 0);
}

}  // namespace
