// Column rules and table cells on test-made pages: left edges shared by
// stacked text, white gaps running down through lines, the guards (pages
// laid out by the engine, complexity, the time valve, geometry that is not
// a number), the rule array, the rules made by a parse with column
// detection on, corpus pages, and stacks of centred galleys made table
// cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptlgalley.h"
#include "dpd/text/dptltables.h"
#include "dpd/text/dptline.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/content/texttest.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/dpd/text/galleyfittest.h"

namespace {

using Rule = std::array<float, 4>;  // x0 y0 x1 y1

// Pages of words (F1 at 12 points, chars 6 wide, blanks 3), parsed; the
// pages are freed as the galley tests free theirs.
class TablesTest : public GalleyFitTest {
protected:
    // One page showing the words after `before` (raw content); the document
    // trusts its private structure when asked.
    DPPage* Page(const std::vector<Word>& words, const std::string& before = "",
                 bool trusted = false) {
        std::string content = before + " BT /F1 12 Tf";
        for (const Word& w : words)
            content += " 1 0 0 1 " + std::to_string(w.x) + " " + std::to_string(w.y) + " Tm (" +
                       w.text + ") Tj";
        content += " ET";
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 10 0 "
            "R >> "
            ">> /Contents 4 0 R >>";
        b.objects[4] = PdfBuild::stream("", content);
        b.objects[10] = simpleFont();
        if (!Open(b.classic("/Root 1 0 R"), "page" + std::to_string(docs.size()) + ".pdf"))
            return nullptr;
        doc->validStructure = trusted ? 1 : 0;
        DPPage* page = dpDocGetPage(doc, 0);
        if (!page) return nullptr;
        pages.push_back(page);
        return dpPageParse(page) == 0 ? page : nullptr;
    }
    // The rules of the page, deleted ones left out.
    static std::vector<Rule> Rules(DPPage* page) {
        int32_t count = 0;
        DPPoint* p = dpPageGetTableArray(page, &count);
        std::vector<Rule> out;
        for (int32_t i = 0; i + 1 < count; i += 2)
            if (p[i].x != DP_TABLE_ENTRY_DELETED && p[i + 1].x != DP_TABLE_ENTRY_DELETED)
                out.push_back({p[i].x, p[i].y, p[i + 1].x, p[i + 1].y});
        return out;
    }
    // Lines of text from y down by the step.
    static std::vector<Word> Stack(float x, float y, float step,
                                   const std::vector<std::string>& texts) {
        std::vector<Word> out;
        for (const std::string& t : texts) out.push_back({x, y, t}), y -= step;
        return out;
    }
    // Two columns: n lines of 25 chars (150 wide) at x 100, the same at
    // 250 + gutter, 14 apart from y 700.
    static std::vector<Word> Columns(int n, float gutter) {
        std::vector<Word> out;
        const std::string line(25, 'A');
        for (int i = 0; i < n; i++) {
            out.push_back({100, 700.0f - 14 * i, line});
            out.push_back({250 + gutter, 700.0f - 14 * i, line});
        }
        return out;
    }
};

// A stack of numbers on one left edge: five make one rule from the top left
// of the first to the start of the last; four make none, nor five with a
// line crossing the edge between two of them.
TEST_F(TablesTest, LeftEdgeRules) {
    struct Case {
        const char* name;
        std::vector<Word> words;
        size_t rules;
    };
    std::vector<Word> crossed = Stack(100, 700, 14, {"12", "345", "6", "78", "9"});
    crossed.push_back({60, 665, "AAAAAAAAAAAAAA"});
    const Case cases[] = {
        {"five", Stack(100, 700, 14, {"12", "345", "6", "78", "9"}), 1},
        {"four", Stack(100, 700, 14, {"12", "345", "6", "78"}), 0},
        {"crossed", crossed, 0},
        {"blank lines between", Stack(100, 700, 14, {"1", " ", "2", "3", "4", "5"}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPPage* page = Page(c.words);
        ASSERT_NE(page, nullptr) << kvnErrorText();
        ASSERT_EQ(dpPageComputeTables(page), 0);
        std::vector<Rule> rules = Rules(page);
        ASSERT_EQ(rules.size(), c.rules);
        if (!c.rules) continue;
        DPVisObj* first = nullptr;
        for (DPVisObj* o = page->listRoot.next; o && !first; o = dpVisObjWalkNext(o))
            if (dpVisObjAsText(o)) first = o;
        ASSERT_NE(first, nullptr);
        EXPECT_FLOAT_EQ(rules[0][0], first->quad.p1.x);
        EXPECT_FLOAT_EQ(rules[0][1], first->quad.p1.y);
        EXPECT_NEAR(rules[0][2], 100, 0.01);
        EXPECT_NEAR(rules[0][3], c.words.back().y, 0.01);
    }
}

// A gutter between two columns: through 6 lines one rule down its middle,
// through 3 none; lines more than 72 apart do not merge their gaps.
TEST_F(TablesTest, GapRules) {
    struct Case {
        const char* name;
        std::vector<Word> words;
        size_t rules;
    };
    auto pairs = [](float second) {
        const std::string line(25, 'A');
        std::vector<Word> out;
        for (float y : {700.0f, 686.0f, second, second - 14})
            out.push_back({100, y, line}), out.push_back({270, y, line});
        return out;
    };
    const Case cases[] = {
        {"six lines", Columns(6, 20), 1},
        {"three lines", Columns(3, 20), 0},
        {"two and two, 40 apart", pairs(640), 1},
        {"two and two, 90 apart", pairs(586), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPPage* page = Page(c.words);
        ASSERT_NE(page, nullptr) << kvnErrorText();
        ASSERT_EQ(dpPageFindTextGaps(page), 0);
        std::vector<Rule> rules = Rules(page);
        ASSERT_EQ(rules.size(), c.rules);
        if (!c.rules) continue;
        // Up the middle of the gutter, from the last line's bottom to the
        // first line's top.
        EXPECT_NEAR(rules[0][0], 260, 0.01);
        EXPECT_NEAR(rules[0][2], 260, 0.01);
        EXPECT_LE(rules[0][1], c.words.back().y);
        EXPECT_GT(rules[0][3], 700);
    }
}

// Text in the merged gap keeps the gaps apart: a heading across both
// columns between two three-line blocks.
TEST_F(TablesTest, TextAcrossTheGutterStopsAMerge) {
    for (bool heading : {false, true}) {
        SCOPED_TRACE(heading);
        std::vector<Word> words = Columns(3, 20);
        for (Word& w : Columns(3, 20)) words.push_back({w.x, w.y - 60, w.text});
        if (heading) words.push_back({200, 655, "AAAAAAAAAAAAAAAAAAAA"});
        DPPage* page = Page(words);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(dpPageFindTextGaps(page), 0);
        EXPECT_EQ(Rules(page).size(), heading ? 0u : 1u);
    }
}

// A page laid out by the engine (its structure marks read on a trusted
// structure) gets no rules; the same content untrusted does.
TEST_F(TablesTest, EnginePagesKeepTheirColumns) {
    const std::string mark = "/VanduObject << /Type /Galley /ID 7 >> DP";
    std::vector<Word> words = Columns(6, 20);
    for (bool trusted : {true, false}) {
        SCOPED_TRACE(trusted);
        DPPage* page = Page(words, mark, trusted);
        ASSERT_NE(page, nullptr) << kvnErrorText();
        EXPECT_EQ(dpPageHasStructureMarks(page), trusted ? 1 : 0);
        ASSERT_EQ(dpPageComputeTables(page), 0);
        ASSERT_EQ(dpPageFindTextGaps(page), 0);
        EXPECT_EQ(Rules(page).empty(), trusted);
    }
}

// The array: none without rules; a cleared point reads deleted; an index
// outside it changes nothing.
TEST_F(TablesTest, ClearsEntries) {
    DPPage* page = Page(Columns(6, 20));
    ASSERT_NE(page, nullptr);
    int32_t count = -1;
    EXPECT_EQ(dpPageGetTableArray(page, &count), nullptr);
    EXPECT_EQ(count, 0);
    dpPageClearTableEntry(page, 0);
    ASSERT_EQ(dpPageFindTextGaps(page), 0);
    DPPoint* p = dpPageGetTableArray(page, &count);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(count, 2);
    const DPPoint kept[2] = {p[0], p[1]};
    for (int32_t index : {count, -1, 1000}) {
        dpPageClearTableEntry(page, index);
        EXPECT_EQ(p[0].x, kept[0].x);
        EXPECT_EQ(p[1].y, kept[1].y);
    }
    dpPageClearTableEntry(page, 1);
    EXPECT_EQ(p[0].x, kept[0].x);
    EXPECT_EQ(p[1].x, DP_TABLE_ENTRY_DELETED);
    EXPECT_EQ(p[1].y, DP_TABLE_ENTRY_DELETED);
    EXPECT_TRUE(Rules(page).empty());
    dpPageClearTableEntry(nullptr, 0);
    EXPECT_EQ(dpPageGetTableArray(nullptr, &count), nullptr);
}

// A parse with column detection on finds both kinds of rule; a parse again
// finds them afresh, as does a detector that has to parse the page first;
// with detection off there are none.
TEST_F(TablesTest, ParseWithColumnsFindsRules) {
    std::vector<Word> words = Columns(6, 20);
    dpSetDoColumns(1);
    DPPage* page = Page(words);
    ASSERT_NE(page, nullptr);
    std::vector<Rule> rules = Rules(page);
    // The left edges of both columns and the gutter.
    ASSERT_EQ(rules.size(), 3u);
    std::vector<float> xs;
    for (const Rule& r : rules) xs.push_back(std::round(r[0]));
    std::sort(xs.begin(), xs.end());
    EXPECT_EQ(xs, (std::vector<float>{100, 260, 270}));
    dpPageUnparse(page);
    ASSERT_EQ(dpPageParse(page), 0);
    EXPECT_EQ(Rules(page).size(), 3u);
    // A detector asked first parses the page, which looks for both.
    dpPageUnparse(page);
    ASSERT_EQ(dpPageFindTextGaps(page), 0);
    EXPECT_EQ(Rules(page).size(), 3u);
    dpSetDoColumns(0);
    dpPageUnparse(page);
    ASSERT_EQ(dpPageParse(page), 0);
    EXPECT_TRUE(Rules(page).empty());
}

// 20,000 text objects: above the complexity limit nothing is looked at;
// below it, with the time valve closed, both passes stop with no rules,
// while the left-edge pass given its time finds the two stacks.
TEST_F(TablesTest, ManyObjectsStayBounded) {
    std::vector<Word> words;
    for (int i = 0; i < 10000; i++)
        words.push_back({100, 700.0f - 14 * i, "AAAAAAAAAA"}),
            words.push_back({200, 700.0f - 14 * i, "AAAAAAAAAA"});
    DPPage* page = Page(words);
    ASSERT_NE(page, nullptr);
    const int limit = dpGetComplexityLimit();
    dpSetComplexityLimit(10000);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dpPageComputeTables(page), 0);
    EXPECT_EQ(dpPageFindTextGaps(page), 0);
    EXPECT_TRUE(Rules(page).empty());
    dpSetComplexityLimit(limit);
    EXPECT_EQ(dpPageFindTextGapsWithin(page, -1), 0);
    EXPECT_EQ(dpPageComputeTablesWithin(page, -1), 0);
    EXPECT_TRUE(Rules(page).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(dpPageComputeTables(page), 0);
    EXPECT_FALSE(Rules(page).empty());
}

// Text under 1,000 nested clips that all hold the page (not rectangles, so
// that the parse keeps them): each clip narrows
// the spans once, the gutter still gets its rule, in bounded time.
TEST_F(TablesTest, DeeplyClippedText) {
    std::string clips;
    for (int i = 0; i < 1000; i++) clips += " 10 10 m 602 10 l 602 782 l 306 790 l 10 782 l h W n";
    DPPage* page = Page(Columns(6, 20), "q" + clips);
    ASSERT_NE(page, nullptr) << kvnErrorText();
    int depth = 0;
    for (DPVisObj* o = page->listRoot.next; o && !depth; o = dpVisObjWalkNext(o))
        if (dpVisObjAsText(o))
            for (DPVisObj* g = dpVisObjGetParent(o); g; g = dpVisObjGetParent(g)) depth++;
    EXPECT_GE(depth, 100);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(dpPageFindTextGaps(page), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_EQ(Rules(page).size(), 1u);
    EXPECT_NEAR(Rules(page)[0][0], 260, 0.01);
}

// Quads and starts that are not numbers: no crash, no rule made of them.
TEST_F(TablesTest, NotANumberGeometry) {
    std::vector<Word> words = Columns(6, 20);
    DPPage* page = Page(words);
    ASSERT_NE(page, nullptr);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    int n = 0;
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o)) {
        DPTextObj* t = dpVisObjAsText(o);
        if (!t || n++ % 3) continue;
        t->quad.p1.x = nan;
        t->bbox.top = nan;
        t->chars->chars[0].x0 = nan;
    }
    ASSERT_EQ(dpPageComputeTables(page), 0);
    ASSERT_EQ(dpPageFindTextGaps(page), 0);
    for (const Rule& r : Rules(page))
        for (float v : r) EXPECT_TRUE(std::isfinite(v));
}

// Three one-line galleys stacked on one centre, 40, 60 and 50 wide: with
// column detection on, the page's galley alignment makes them all table
// cells and widens the narrow two to 60 about their centres; off, none.
// The lines stand 100 points apart, beyond the distance at which centred
// lines join one galley.
TEST_F(GalleyFitTest, CentredGalleysBecomeTableCells) {
    for (int columns : {1, 0}) {
        SCOPED_TRACE(columns);
        for (DPPage* p : pages) dpPageFree(p);
        pages.clear();
        Make({{{285, 700, "AAAAA"}, {285, 600, "AAAAA"}, {285, 500, "AAAAA"}}});
        ASSERT_EQ(pages.size(), 1u);
        std::vector<DPTextGroupObj*> galleys = Galleys(pages[0]);
        ASSERT_EQ(galleys.size(), 3u);
        const float widths[] = {40, 60, 50};
        for (DPTextGroupObj* g : galleys) {
            DPTLine* line = g->firstLine;
            ASSERT_NE(line, nullptr);
            float width = widths[line->baseline > 690 ? 0 : line->baseline > 550 ? 1 : 2];
            DPRect box = g->bbox;
            rectNormalise(&box);
            box.left = 300 - width / 2, box.right = 300 + width / 2;
            DPQuad q;
            quadFromRect(&q, &box);
            dpGalleySetQuad(g, &q);
        }
        dpSetDoColumns(columns);
        ASSERT_EQ(dpPageDetectGalleyAlign(pages[0]), 0) << kvnErrorText();
        for (DPTextGroupObj* g : galleys) {
            EXPECT_EQ(dpGalleyGetIntAttr(g, "GalleyColumn", 0) != 0, columns == 1);
            DPRect box = g->bbox;
            rectNormalise(&box);
            EXPECT_NEAR((box.left + box.right) / 2, 300, 0.01);
            if (columns) {
                EXPECT_NEAR(box.right - box.left, 60, 0.01);
            }
        }
    }
}

// Galleys on one left edge but not one centre are left-aligned text, not
// cells; a single galley makes no column.
TEST_F(GalleyFitTest, LeftAlignedGalleysAreNoCells) {
    Make({{{100, 700, "AAAAAAAAAA"}, {100, 660, "AAAA"}, {100, 620, "AAAAAAA"}},
          {{100, 700, "AAAA"}}});
    ASSERT_EQ(pages.size(), 2u);
    dpSetDoColumns(1);
    for (DPPage* p : pages) {
        ASSERT_EQ(dpPageComputeTableCells(p), 0);
        for (DPTextGroupObj* g : Galleys(p)) EXPECT_EQ(dpGalleyGetIntAttr(g, "GalleyColumn", 0), 0);
    }
}

// The corpus: both pages of the two-column sample get a rule of at least 40
// points inside their gutter; the one-column letter gets none across its
// text.
TEST_F(DocFileTest, CorpusColumnRules) {
    struct Case {
        const char* file;
        float left, right;  // no rule's x may lie between them / one must
        bool wanted;
    };
    const Case cases[] = {
        {"multicolumn.pdf", 300.65f, 310.6f, true},
        {"002-trivial-libre-office-writer.pdf", 60, 530, false},
    };
    dpSetDoColumns(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        DPDOC* d = dpDocOpen((std::string(ZV_CORPUS_DIR) + "/" + c.file).c_str(), nullptr, 0);
        ASSERT_NE(d, nullptr);
        docs.push_back(d);
        for (int32_t i = 0; i < d->pageCount && i < 2; i++) {
            DPPage* page = dpDocGetPage(d, i);
            ASSERT_NE(page, nullptr);
            ASSERT_EQ(dpPageParse(page), 0);
            int32_t count = 0;
            DPPoint* p = dpPageGetTableArray(page, &count);
            bool inside = false, found = false;
            for (int32_t k = 0; k + 1 < count; k += 2) {
                const bool in = p[k].x > c.left && p[k].x < c.right && p[k + 1].x > c.left &&
                                p[k + 1].x < c.right;
                inside = inside || in;
                if (in && std::fabs(p[k + 1].y - p[k].y) >= 40) found = true;
            }
            if (c.wanted)
                EXPECT_TRUE(found) << "page " << i + 1;
            else
                EXPECT_FALSE(inside) << "page " << i + 1;
            dpPageFree(page);
        }
    }
}

}  // namespace
