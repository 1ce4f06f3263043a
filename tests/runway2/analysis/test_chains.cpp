// Galley chains: relations between galleys, the link tests, the column
// analysis, galleys on a vertical line, merging, split paragraphs across a
// gap band, order boxes, many galleys in bounded time without a cycle, and
// the reading order of corpus pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvngalley.h"
#include "runway2/analysis/kvngalley2.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/analysis/kvnzone.h"
#include "runway2/document/kvnannot.h"
#include "tests/procrun.h"
#include "tests/runway2/analysis/analysetest.h"
#include "tests/runway2/analysis/linetest.h"

namespace {

// A box from its left, bottom, right and top.
DPRect Box(float x0, float y0, float x1, float y1) { return DPRect{y1, x0, y0, x1}; }

std::string Word(float x, float y, const std::string& text) {
    return "BT /F1 10 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text +
           ") Tj ET\n";
}

// The galleys of the page in reading order: each chain head followed by
// its chain; a walk longer than the page's galleys stops.
std::vector<const Galley*> Order(const KVNPage* page) {
    std::vector<const Galley*> out;
    const GalleyInfo* info = page->galleyInfo;
    for (int32_t h = 0; info && h < info->chainHeadCount; h++) {
        int32_t steps = 0;
        for (const Galley* g = asGalley(info->chainHeads[h]); g && steps < info->count;
             g = g->chainNext, steps++)
            out.push_back(g);
    }
    return out;
}

std::vector<int32_t> Columns(const std::vector<const Galley*>& galleys) {
    std::vector<int32_t> out;
    for (const Galley* g : galleys) out.push_back(g->column);
    return out;
}

class GalleyChainsTest : public AnalyseTest {
protected:
    // An empty 600 x 800 page with its (empty) galley information.
    KVNPage* Empty(uint32_t features = KVN_DOC_FEATURES_DEFAULT) {
        return EmptyGalleyPage(features);
    }

    // A line of n words "w" over the box; the words have no text object and
    // no font.
    Line* MakeLine(DPRect box, int32_t words = 3) {
        lines.push_back(MakeTestLine());
        Line* l = lines.back().get();
        for (int32_t i = 0; i < words; i++) {
            if (i) l->text[l->length++] = ' ';
            l->text[l->length++] = 'w';
            l->words[i] = &blank;
        }
        quadFromRect(&l->quad, &box);
        l->wordCount = words;
        l->size = l->currentSize = 10;
        return l;
    }

    // A galley of the page over the box with paragraphs of one line each,
    // holding the words given per paragraph.
    Galley* AddGalley(KVNPage* page, DPRect box, std::vector<int32_t> words = {3}) {
        return AddBoxGalley(page, box, words,
                            [this](DPRect line, int32_t n) { return MakeLine(line, n); });
    }

    // A "Vandu Order Box" item on page 1 of the document.
    void AddOrderBox(const DPRect& box, int32_t value) {
        AnnotItem* item = annotItemCreate("Vandu Order Box", "1", &box, value, "");
        ASSERT_NE(item, nullptr) << kvnErrorText();
        doc->annotItems = annotItemPrepend(doc->annotItems, item);
    }

    std::vector<TestLine> lines;
    ::Word blank{};
};

TEST_F(GalleyChainsTest, RelationsOfTwoBoxes) {
    KVNPage* page = Empty();
    Galley* a = AddGalley(page, Box(0, 0, 100, 100));
    struct Case {
        DPRect b;
        int code;
    } cases[] = {
        {Box(100.6f, 30, 200, 130), 4},   // 70 percent beside on the right
        {Box(100.6f, 60, 200, 160), 5},   // 40 percent, B's top higher
        {Box(100.6f, -60, 200, 40), 6},   // 40 percent, B reaching lower
        {Box(100.3f, 60, 200, 160), 8},   // less than half a point apart: neither
        {Box(-100, 30, -0.5f, 130), 8},   // 70 percent beside on the left
        {Box(10, 120, 90, 200), 1},       // above
        {Box(10, -100, 90, -20), 2},      // below
        {Box(150, 150, 250, 250), 5},     // apart, up and to the right
        {Box(-200, -200, -100, -100), 10},  // apart, down and to the left
        {Box(50, 50, 150, 150), 16},      // overlapping
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.b.left + c.b.bottom);
        Galley* b = AddGalley(page, c.b);
        EXPECT_EQ(galleyRelation(a, b), c.code);
    }
}

TEST_F(GalleyChainsTest, EqualColumnNumbersLinkBeforeAnyGeometry) {
    KVNPage* page = Empty();
    Galley* a = AddGalley(page, Box(10, 600, 100, 700));
    Galley* b = AddGalley(page, Box(500, 10, 590, 60));  // far off, to the right and below
    struct Case {
        int32_t columnA, columnB;
        int linked;
    } cases[] = {{3, 3, 1}, {0, 0, 0}, {3, 4, 0}};
    for (const Case& c : cases) {
        a->column = c.columnA;
        b->column = c.columnB;
        EXPECT_EQ(galleysCanLink(a, b, 0), c.linked) << c.columnA << " " << c.columnB;
    }
    // Only the first tests come before the column numbers: B may not start
    // above A.
    a->column = b->column = 3;
    EXPECT_EQ(galleysCanLink(b, a, 0), 0);
}

// Two galleys one above the other link unless a protected zone other than
// their own stands across the line between them.
TEST_F(GalleyChainsTest, AProtectedZoneBetweenTwoGalleysKeepsThemApart) {
    struct Case {
        const char* name;
        DPRect zone;
        uint32_t flags;
        int32_t galleyZone;
        int linked;
    } cases[] = {
        {"no zone", Box(0, 0, 0, 0), 0, 0, 1},
        {"their own zone box", Box(5, 400, 300, 750), 0x28, 3, 1},
        {"a protected zone between", Box(50, 560, 150, 590), 0x28, 0, 0},
        {"an unprotected zone between", Box(50, 560, 150, 590), 0x8, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVNPage* page = Empty();
        const DPRect whole = Box(0, 0, 600, 800);
        ASSERT_EQ(pageAddZoneFromBox(page, &whole, 0, 0), 0);
        if (c.flags) {
            ASSERT_EQ(pageAddZoneFromBox(page, &c.zone, 3, c.flags), 0);
        }
        Galley* a = AddGalley(page, Box(10, 600, 200, 700));
        Galley* b = AddGalley(page, Box(10, 450, 200, 550));
        a->item.zone = b->item.zone = c.galleyZone;
        EXPECT_EQ(galleysCanLink(a, b, 0), c.linked);
    }
}

TEST_F(GalleyChainsTest, ColumnGroupsAndVerticalLines) {
    struct Case {
        int32_t left, right;  // words of the left and right column
        int single;
        uint8_t state;
    } cases[] = {{90, 10, 0, 2}, {91, 9, 1, 1}, {100, 0, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        KVNPage* page = Empty();
        Galley* top = AddGalley(page, Box(10, 600, 290, 700), {c.left / 2});
        Galley* low = AddGalley(page, Box(10, 400, 290, 500), {c.left - c.left / 2});
        Galley* right = AddGalley(page, Box(310, 610, 590, 700), {c.right});
        low->item.zone = 7;
        EXPECT_EQ(pageIsSingleColumn(page), c.single);
        EXPECT_EQ(page->columnState, c.state);
        int32_t n = 0;
        Galley** line = galleysOnVerticalLine(page, 7, 150, &n);
        ASSERT_NE(line, nullptr);
        const std::vector<Galley*> found(line, line + n);
        free(line);
        if (c.single) {
            // Every galley of the page, highest first, whatever the line.
            EXPECT_EQ(found, (std::vector<Galley*>{right, top, low}));
        } else {
            EXPECT_EQ(found, std::vector<Galley*>{low});
        }
    }
}

TEST_F(GalleyChainsTest, ColumnSortingNumbersColumnsFromTheLeft) {
    KVNPage* page = Empty(KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_COLUMN_SORTING);
    Galley* right = AddGalley(page, Box(310, 600, 590, 700), {50});
    Galley* left = AddGalley(page, Box(10, 600, 290, 700), {50});
    Galley* below = AddGalley(page, Box(20, 400, 280, 500), {50});
    EXPECT_EQ(pageColumnAnalysis(page), 0);
    EXPECT_EQ(page->columnState, 2);
    EXPECT_EQ(Columns({left, below, right}), (std::vector<int32_t>{1, 1, 2}));
}

TEST_F(GalleyChainsTest, MergingStopsAtOneHundredAndFiftyParagraphs) {
    struct Case {
        int32_t first, second;
        int result;
        int32_t count;
    } cases[] = {{100, 50, 1, 2}, {100, 49, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        KVNPage* page = Empty();
        AddGalley(page, Box(10, 400, 290, 700), std::vector<int32_t>(size_t(c.first), 1));
        AddGalley(page, Box(10, 100, 290, 390), std::vector<int32_t>(size_t(c.second), 1));
        EXPECT_EQ(galleysMerge(page, 0), c.result);
        EXPECT_EQ(page->galleyInfo->count, c.count);
        EXPECT_EQ(asGalley(page->galleyInfo->galleys[0])->paraCount,
                  c.count == 1 ? c.first + c.second : c.first);
    }
}

// A column broken by a gap: the lower part continues the paragraph only
// when something stands in the gap.
TEST_F(GalleyChainsTest, AGapBandWithAPictureJoinsTheParagraph) {
    std::string content;
    const char* text[] = {"The first part of the paragraph runs on", "down the column and",
                          "then breaks off at the", "continues after the gap in",
                          "the same font and size", "until the end."};
    for (int i = 0; i < 3; i++) content += Word(50, 700 - 12 * float(i), text[i]);
    for (int i = 3; i < 6; i++) content += Word(50, 500 - 12 * float(i - 3), text[i]);
    for (bool picture : {false, true}) {
        SCOPED_TRACE(picture);
        OpenDoc(Pages({content}, "/MediaBox [0 0 600 800]"));
        KVNPage* page = Page(0);
        ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        ASSERT_EQ(page->galleyInfo->count, 2);
        Galley* a = asGalley(page->galleyInfo->galleys[0]);
        Galley* b = asGalley(page->galleyInfo->galleys[1]);
        a->chainNext = b;
        b->chainPrev = a;
        ASSERT_EQ(identifyGalleyChains(page), 0);
        Line* first = b->paras[0];
        first->flags |= KVN_LINE_PARA_START;
        const uint32_t before = first->flags;
        DItem* pic = nullptr;
        if (picture) {
            pic = dItemCreate(KVN_DITEM_PICTURE, page);
            ASSERT_NE(pic, nullptr);
            pic->box = Box(50, a->item.box.bottom - 150, 250, a->item.box.bottom - 10);
            page->pictures = pic;
        }
        doc->features |= KVN_FEATURE_SPAN_GALLEYS;
        EXPECT_EQ(pageJoinChainParas(page), 0);
        if (picture) {
            EXPECT_EQ(first->flags & KVN_LINE_PARA_START, 0u) << std::hex << first->flags;
        } else {
            EXPECT_EQ(first->flags, before);
        }
        page->pictures = nullptr;
        free(pic);
    }
}

// A paragraph running on over a page break: a lower-case continuation
// loses its paragraph start; a new sentence after a full stop keeps it.
TEST_F(GalleyChainsTest, AParagraphRunsOnOverAPageBreak) {
    struct Case {
        const char* last;
        const char* next;
        bool starts;
    } cases[] = {{"ends here without a stop and", "continues on the next page", false},
                 {"ends here with a full stop.", "New sentences start anew", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next);
        OpenDoc(Pages({Word(50, 124, "The paragraph at the foot of the page") +
                           Word(50, 112, "runs down to the bottom and") + Word(50, 100, c.last),
                       Word(50, 700, c.next) + Word(50, 688, "and goes on for a while here.")},
                      "/MediaBox [0 0 600 800]"));
        KVNPage* first = Page(0);
        KVNPage* second = Page(1);
        ASSERT_EQ(kvnPageAnalyse(first), 0) << kvnErrorText();
        ASSERT_EQ(kvnPageAnalyse(second), 0) << kvnErrorText();
        ASSERT_GE(first->galleyInfo->count, 1);
        ASSERT_GE(second->galleyInfo->count, 1);
        Galley* a = asGalley(first->galleyInfo->galleys[first->galleyInfo->count - 1]);
        Galley* b = asGalley(second->galleyInfo->galleys[0]);
        b->paras[0]->flags |= KVN_LINE_PARA_START;
        EXPECT_EQ(galleyJoinParaAcrossPages(a, b), 0);
        EXPECT_EQ((b->paras[0]->flags & KVN_LINE_PARA_START) != 0, c.starts)
            << std::hex << b->paras[0]->flags;
    }
}

TEST_F(GalleyChainsTest, OrderBoxesSetColumnNumbers) {
    KVNPage* page = Empty();
    Galley* in = AddGalley(page, Box(310, 600, 590, 700));
    Galley* edge = AddGalley(page, Box(299.95f, 400, 590, 500));  // 0.05 out: still inside
    Galley* out = AddGalley(page, Box(10, 600, 290, 700));
    Galley* kept = AddGalley(page, Box(310, 100, 590, 200));
    AddOrderBox(Box(300, 90, 595, 210), -1);  // keeps the number
    AddOrderBox(Box(300, 300, 595, 750), 4);
    kept->column = 2;
    EXPECT_EQ(pageApplyOrderBoxes(page), 0);
    EXPECT_EQ(Columns({in, edge, out, kept}), (std::vector<int32_t>{5, 5, 0, 2}));
}

// Galleys in a grid under order boxes nesting each other and giving whole
// rows one column number: the passes grow no faster than the square of the
// galleys and leave no cycle.
TEST_F(GalleyChainsTest, ManyGalleysUnderNestedOrderBoxesStayBoundedWithoutCycles) {
    auto run = [&](int32_t n) {
        KVNPage* page = Empty();
        const int32_t perRow = 20;
        for (int32_t i = 0; i < n; i++) {
            const float x = 10 + float(i % perRow) * 29, y = 790 - float(i / perRow) * 0.35f;
            AddGalley(page, Box(x, y - 2, x + 28, y), {4});
        }
        for (int32_t k = 0; k < 50; k++) {
            const float inset = float(k) * 0.2f;
            AddOrderBox(Box(inset, inset, 600 - inset, 800 - inset), k % 3);
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(pageApplyOrderBoxes(page), 0);
        EXPECT_EQ(galleysChainAdjacent(page), 0);
        EXPECT_EQ(galleysLinkByColumns(page), 0);
        EXPECT_EQ(identifyGalleyChains(page), 0);
        EXPECT_EQ(pageLinkSideChains(page), 0);
        EXPECT_EQ(identifyGalleyChains(page), 0);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const GalleyInfo* info = page->galleyInfo;
        for (int32_t i = 0; i < info->count; i++)
            EXPECT_EQ(galleyChainHasCycle(asGalley(info->galleys[i])), 0) << i;
        const std::vector<const Galley*> order = Order(page);
        EXPECT_EQ(std::set<const Galley*>(order.begin(), order.end()).size(), order.size());
        return seconds;
    };
    const double small = run(500), large = run(2000);
    // Four times the galleys: sixteen times the square; a cube would be 64.
    EXPECT_LT(large, 40 * small + 0.05) << small << " s for 500, " << large << " s for 2,000";
}

// With Layout on, each gap of more than a line asks for the vertical line
// through the upper galley: one column of lines set apart grows with the
// square of its galleys, not their cube. The two sizes take turns, best of
// three each, so that the machine's load falls on both.
TEST_F(GalleyChainsTest, LayoutLinkingOfManySpacedLinesStaysBelowTheCube) {
    const uint32_t layout = 0x742401;
    auto run = [&](int32_t n) {
        std::string content;
        for (int32_t i = 0; i < n; i++)
            content += "BT /F1 1 Tf 100 " + std::to_string(795 - 3 * i) + " Td (line" +
                       std::to_string(i) + " text) Tj ET\n";
        OpenDoc(Pages({content}, "/MediaBox [0 0 600 800]"), layout);
        KVNPage* page = Page(0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(kvnPageAnalyse(page), 0);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(page->galleyInfo ? page->galleyInfo->count : 0, n / 2);
        return seconds;
    };
    double small = 1e9, large = 1e9;
    for (int k = 0; k < 3; k++) {
        small = std::min(small, run(100));
        large = std::min(large, run(260));
    }
    // 2.6 times the galleys: 6.8 times the square, 17.6 times the cube.
    EXPECT_LT(large, 11 * small + 0.05) << small << " s for 100, " << large << " s for 260";
}

TEST_F(GalleyChainsTest, ACycleIsFoundWhereverTheWalkStarts) {
    KVNPage* page = Empty();
    Galley* a = AddGalley(page, Box(10, 600, 100, 700));
    Galley* b = AddGalley(page, Box(10, 400, 100, 500));
    Galley* c = AddGalley(page, Box(10, 200, 100, 300));
    a->chainNext = b;
    b->chainNext = c;
    EXPECT_EQ(galleyChainHasCycle(a), 0);
    c->chainNext = b;  // a loop behind a: a walk from a never ends on its own
    EXPECT_EQ(galleyChainHasCycle(a), 1);
    EXPECT_EQ(galleyChainHasCycle(b), 1);
    EXPECT_EQ(identifyGalleyChains(page), 0);
    EXPECT_EQ(Order(page).size(), 3u);
}

// Corpus pages: the order names every galley once; on the two-column pages
// the left column is read before the right one.
TEST_F(GalleyChainsTest, CorpusPagesReadColumnByColumn) {
    OpenDoc(readTextFile(std::string(ZV_CORPUS_DIR) + "/multicolumn.pdf"));
    for (int32_t n : {0, 1}) {
        SCOPED_TRACE(n + 1);
        KVNPage* page = Page(n);
        ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        const std::vector<const Galley*> order = Order(page);
        EXPECT_EQ(std::set<const Galley*>(order.begin(), order.end()).size(),
                  size_t(page->galleyInfo->count));
        EXPECT_EQ(order.size(), size_t(page->galleyInfo->count));
        bool rightSeen = false;
        for (const Galley* g : order) {
            for (int32_t j = 0; j < g->paraCount; j++) {
                for (const Line* l = g->paras[j]; l; l = l->next) {
                    DPRect box;
                    quadBounds(&box, &l->quad);
                    if (box.left > 305) rightSeen = true;
                    if (box.right < 305) {
                        EXPECT_FALSE(rightSeen) << "a left line after the right column";
                    }
                }
            }
        }
    }
}

// An order box over the right column of a two-column page numbers its
// galleys; pdfbench prints the numbers, the links and the order.
TEST_F(GalleyChainsTest, AnOrderBoxOverTheRightColumnNumbersItsGalleys) {
    OpenDoc(readTextFile(std::string(ZV_CORPUS_DIR) + "/multicolumn.pdf"));
    KVNPage* page = Page(0);
    const DPRect crop = page->geometry.cropBox;
    AddOrderBox(Box(309, crop.bottom, crop.right, crop.top), 4);
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    int right = 0;
    for (int32_t i = 0; i < page->galleyInfo->count; i++) {
        const Galley* g = asGalley(page->galleyInfo->galleys[i]);
        SCOPED_TRACE(i);
        if (g->item.box.left >= 309) {
            EXPECT_EQ(g->column, 5);
            right++;
        } else {
            EXPECT_EQ(g->column, 0);
        }
    }
    EXPECT_GT(right, 0);

    ProcResult out = procRun({std::string(ZV_BIN_DIR) + "/pdfbench", "analyse",
                              std::string(ZV_CORPUS_DIR) + "/multicolumn.pdf", "1", "2"});
    ASSERT_EQ(out.status, 0) << out.err;
    std::map<int, std::vector<std::string>> galleys;  // per page, the g records
    int pageNo = 0;
    size_t orders = 0;
    for (size_t at = 0; at < out.out.size();) {
        const size_t end = out.out.find('\n', at);
        const std::string line = out.out.substr(at, end - at);
        at = end == std::string::npos ? out.out.size() : end + 1;
        if (line.rfind("page ", 0) == 0) pageNo++;
        if (line.rfind("g ", 0) == 0) {
            galleys[pageNo].push_back(line);
            EXPECT_NE(line.find(" col="), std::string::npos) << line;
            EXPECT_NE(line.find(" prev="), std::string::npos) << line;
            EXPECT_NE(line.find(" next="), std::string::npos) << line;
        }
        if (line.rfind("order", 0) == 0) {
            orders++;
            std::multiset<int> named;
            std::istringstream words(line.substr(5));
            for (int i; words >> i;) named.insert(i);
            std::multiset<int> all;
            for (size_t i = 0; i < galleys[pageNo].size(); i++) all.insert(int(i));
            EXPECT_EQ(named, all) << line;
        }
    }
    EXPECT_EQ(orders, 2u) << out.out;
}

}  // namespace
