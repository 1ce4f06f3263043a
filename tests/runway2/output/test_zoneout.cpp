// Zone output in reading order over galleys, tables and pictures made by the
// test: the order comparators, items moved into the gap between chained
// galleys, nested and written zones, areas-only output, a failing picture
// writer; a story of an analysed page through the "Story" pro forma; a
// paragraph's text, item boxes and the word-list comparators.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnnozzle.h"
#include "global/io/kvnoutputmap.h"
#include "global/text/ichar.h"
#include "global/xml/srep.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnhyphen.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnstory.h"
#include "runway2/analysis/kvntable.h"
#include "runway2/analysis/kvnzone.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnproforma.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpic.h"
#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/runway2/analysis/analysetest.h"
#include "tests/runway2/output/galleytest.h"

namespace {

// Width of a test column; the left column starts at 72.
constexpr float kColumnWidth = 228;

class ZoneOutTest : public GalleyOutTest {
protected:
    void SetUp() override {
        GalleyOutTest::SetUp();
        ASSERT_EQ(kvnStyleLoad(style, runway,
                               Prefs("[TABLE]\nStart =<t>;\nEnd =</t>;\n"
                                     "[PIC]\nStart =<pic/>;\n")),
                  0)
            << kvnErrorText();
        const DPRect page{842, 0, 0, 595};
        ASSERT_EQ(pageAddZoneFromBox(pages[0], &page, 0, 0), 0);
    }

    // A galley of one paragraph whose lines (one per word list, 12 points
    // apart) start at `top` and `left`.
    Galley* Column(const std::vector<std::vector<std::string>>& lineWords, float top,
                   float left = 72) {
        std::vector<Line*> para;
        for (const auto& words : lineWords) {
            Line* line = MakeLine(words, para.empty() ? uint32_t(KVN_LINE_PARA_START) : 0u, top);
            const DPRect box{top, left, top - 10, left + kColumnWidth};
            quadFromRect(&line->quad, &box);
            para.push_back(line);
            top -= 12;
        }
        return MakeGalley({para});
    }
    Galley* Column(const char* word, float top, float left = 72) {
        return Column({{word}}, top, left);
    }
    // An empty table item over the box, at the head of the page's tables.
    TableItem* Table(const DPRect& box) {
        TableItem* t = pageAddTable(pages[0], nullptr);
        EXPECT_NE(t, nullptr);
        t->item.box = box;
        t->item.entity = 255;
        return t;
    }
    // A picture item of 100 x 100 pixels over the box.
    PicItem* Picture(const DPRect& box, int32_t flags = 0) {
        auto* pic = reinterpret_cast<PicItem*>(dItemCreate(KVN_DITEM_PICTURE, pages[0]));
        EXPECT_NE(pic, nullptr);
        pic->item.box = pic->pageBox = pic->visibleBox = pic->clipBox = box;
        pic->item.entity = 255;
        pic->flags = flags;
        pic->pixelWidth = pic->pixelHeight = 100;
        pic->width = pic->height = 100;
        pic->item.next = pages[0]->pictures;
        pages[0]->pictures = &pic->item;
        return pic;
    }
    std::string Zone(int32_t zone, int* rc) {
        return CaptureOutput([&] { return kvnPageOutputZone(pages[0], zone, style, 0); }, rc);
    }
};

TEST_F(ZoneOutTest, ZoneEdgeCases) {
    struct Case {
        const char* name;
        uint32_t features;
        bool areasOnly;
        DPRect table;  // left 0 and right 0: none
        const char* out;
        bool chainKept;  // A still chained to B afterwards
    };
    // Left column: A (top 700) chained to B (top 500); right column: C (top
    // 690). Reading order alone gives A, C, table, B.
    const Case cases[] = {
        {"a table inside the gap goes between the chained galleys",
         0,
         false,
         {650, 80, 550, 290},
         "<pg><g><p>A</p></g><t></t><g><p>B</p></g><g><p>C</p></g></pg>",
         false},
        {"exactly 75 per cent inside the gap: reading order",
         0,
         false,
         {650, -4, 550, 300},
         "<pg><g><p>A</p></g><g><p>B</p></g><g><p>C</p></g><t></t></pg>",
         true},
        {"Article Sorting: sorted order, the chain whole",
         KVN_FEATURE_ARTICLE_SORTING,
         false,
         {650, 80, 550, 290},
         "<pg><g><p>A</p></g><g><p>B</p></g><g><p>C</p></g><t></t></pg>",
         true},
        {"areas only: no galley, the table still",
         0,
         true,
         {650, 80, 550, 290},
         "<pg><t></t></pg>",
         false},
        {"no table: the chain and the other column",
         0,
         false,
         {0, 0, 0, 0},
         "<pg><g><p>A</p></g><g><p>B</p></g><g><p>C</p></g></pg>",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvnPageResetAnalysis(pages[0], 0);
        const DPRect page{842, 0, 0, 595};
        ASSERT_EQ(pageAddZoneFromBox(pages[0], &page, 0, 0), 0);
        Features(c.features);
        kvnStyleSetAreasOnly(style, c.areasOnly);
        Galley* a = Column("A", 700);
        Galley* b = Column("B", 500);
        Column("C", 690, 320);
        a->chainNext = b;
        b->chainPrev = a;
        if (c.table.left != 0 || c.table.right != 0) Table(c.table);
        pages[0]->currentPara = nullptr;
        int rc = -1;
        EXPECT_EQ(Zone(0, &rc), c.out);
        EXPECT_EQ(rc, 0) << kvnErrorText();
        EXPECT_EQ(a->chainNext == b, c.chainKept);
        EXPECT_EQ(Zone(0, &rc), "") << "a zone is written once";
    }
    kvnStyleSetAreasOnly(style, 0);
}

TEST_F(ZoneOutTest, WrittenAndNestedZones) {
    Column("A", 700);
    Galley* inner = Column("Inner", 400);
    Column("B", 300);
    const DPRect box{420, 60, 380, 320};
    ASSERT_EQ(pageAddZoneFromBox(pages[0], &box, 5, 0), 0);
    inner->item.zone = 5;
    int rc = -1;
    // The nested zone's galley is written by writing that zone, in its place.
    EXPECT_EQ(Zone(0, &rc), "<pg><g><p>A</p></g><g><p>Inner</p></g><g><p>B</p></g></pg>");
    EXPECT_EQ(rc, 0) << kvnErrorText();
    EXPECT_EQ(pageFindZone(pages[0], 5)->written, 1);
    EXPECT_EQ(Zone(5, &rc), "");
    EXPECT_EQ(Zone(77, &rc), "") << "a zone that does not exist";
    EXPECT_EQ(rc, 0);

    // Every item written already: zone 0 writes its PAGE texts, another
    // zone nothing.
    kvnPageResetAnalysis(pages[0], 0);
    const DPRect page{842, 0, 0, 595};
    ASSERT_EQ(pageAddZoneFromBox(pages[0], &page, 0, 0), 0);
    ASSERT_EQ(pageAddZoneFromBox(pages[0], &box, 5, 0), 0);
    Column("Done", 700)->item.written = 1;
    Galley* done = Column("Done", 400);
    done->item.zone = 5;
    done->item.written = 1;
    EXPECT_EQ(Zone(5, &rc), "");
    EXPECT_EQ(Zone(0, &rc), "<pg></pg>");
    EXPECT_EQ(rc, 0) << kvnErrorText();
}

TEST_F(ZoneOutTest, DamagedChainsEndAndWriteEachGalleyOnce) {
    // A chain that loops back to its head, and one that reaches a galley of
    // another page.
    Galley* a = Column("A", 700);
    Galley* b = Column("B", 500);
    a->chainNext = b;
    b->chainPrev = a;
    b->chainNext = a;
    a->chainPrev = b;
    Galley* other = MakeGalley({{MakeLine({"Other"}, KVN_LINE_PARA_START, 700, 1)}}, 1);
    Galley* c = Column("C", 300);
    c->chainNext = other;
    other->chainPrev = c;
    int rc = -1;
    EXPECT_EQ(Zone(0, &rc), "<pg><g><p>A</p></g><g><p>B</p></g><g><p>C</p></g></pg>");
    EXPECT_EQ(rc, 0) << kvnErrorText();
    EXPECT_EQ(c->chainNext, nullptr) << "the page's order does not follow the link";
    EXPECT_EQ(other->item.written, 0) << "the other page's galley waits for its page";
}

TEST_F(ZoneOutTest, SideBySideGalleysAreWrittenLeftFirst) {
    // The right galley's top is 5 points higher, more than the tolerance
    // (its line height of 10 over 2.5), but the two overlap in height.
    Column({{"R1"}, {"R2"}, {"R3"}}, 705, 320);
    Column({{"L1"}, {"L2"}, {"L3"}}, 700);
    int rc = -1;
    EXPECT_EQ(Zone(0, &rc),
              "<pg><g><p>L1<nl/>L2<nl/>L3</p></g><g><p>R1<nl/>R2<nl/>R3</p></g></pg>");
    EXPECT_EQ(rc, 0) << kvnErrorText();
}

TEST_F(ZoneOutTest, PicturesInTheGapAndAFailingPictureWriter) {
    // A picture whose own box lies in the gap is written between the chained
    // galleys. Until the picture writer is there, its failure stops the zone
    // right where the picture stands.
    Galley* a = Column("A", 700);
    Galley* b = Column("B", 500);
    Column("C", 690, 320);
    a->chainNext = b;
    b->chainPrev = a;
    PicItem* pic = Picture({650, 80, 550, 290});
    int rc = -1;
    const std::string out = Zone(0, &rc);
    if (rc == 0) {
        EXPECT_EQ(out, "<pg><g><p>A</p></g><pic/><g><p>B</p></g><g><p>C</p></g></pg>");
    } else {
        EXPECT_EQ(out, "<pg><g><p>A</p></g>") << "nothing after the failing picture";
        EXPECT_EQ(rc, kvnErrorCode());
        EXPECT_EQ(b->item.written, 0);
    }
    EXPECT_EQ(pageFindZone(pages[0], 0)->written, 1);
    EXPECT_EQ(pic->item.written, 1);

    // Areas only: a picture of no story and not rendered from an area is
    // passed over.
    kvnPageResetAnalysis(pages[0], 0);
    const DPRect page{842, 0, 0, 595};
    ASSERT_EQ(pageAddZoneFromBox(pages[0], &page, 0, 0), 0);
    kvnStyleSetAreasOnly(style, 1);
    Column("Text", 700);
    PicItem* skipped = Picture({650, 80, 550, 290});
    EXPECT_EQ(Zone(0, &rc), "<pg></pg>");
    EXPECT_EQ(rc, 0) << kvnErrorText();
    EXPECT_EQ(skipped->item.written, 0);
    kvnStyleSetAreasOnly(style, 0);

    // A picture too small to write is passed over and stays unwritten, so
    // another writer may still take it.
    kvnPageResetAnalysis(pages[0], 0);
    ASSERT_EQ(pageAddZoneFromBox(pages[0], &page, 0, 0), 0);
    Column("Text", 700);
    PicItem* tiny = Picture({650, 80, 550, 290});
    tiny->pixelWidth = tiny->pixelHeight = 1;
    EXPECT_EQ(Zone(0, &rc), "<pg><g><p>Text</p></g></pg>");
    EXPECT_EQ(rc, 0) << kvnErrorText();
    EXPECT_EQ(tiny->item.written, 0);
}

// The order of two items by each comparator, both ways round.
struct PairCase {
    const char* name;
    uint32_t features;
    uint32_t kindA, kindB;  // galley, table or picture
    DPRect a, b;
    int expected;  // of compare(a, b); compare(b, a) is its negation
};

TEST_F(ZoneOutTest, ReadingOrderOfTwoItems) {
    const uint32_t G = KVN_DITEM_GALLEY, T = KVN_DITEM_TABLE, P = KVN_DITEM_PICTURE;
    const uint32_t kFull = KVN_FEATURE_FULL_PAGE_RENDER;
    // clang-format off
    const PairCase cases[] = {
        {"galleys: a top higher by more than the tolerance first, left edges aside",
         0, G, G, {700, 320, 690, 548}, {694, 72, 684, 300}, -1},
        {"galleys: tops within the tolerance, not side by side: left edge",
         0, G, G, {700, 320, 690, 548}, {697, 72, 600, 300}, 1},
        {"table and galley: tolerance 10, exactly 10 apart: left edge",
         0, T, G, {700, 320, 600, 548}, {690, 72, 680, 300}, 1},
        {"table and galley: more than 10 apart: the higher",
         0, T, G, {700, 320, 600, 548}, {689.5f, 72, 680, 300}, -1},
        {"two pictures side by side at one height: the left",
         0, P, P, {700, 320, 600, 548}, {700, 72, 600, 300}, 1},
        {"side by side, equal left edges: the higher top",
         0, P, P, {700, 72, 600, 300}, {705, 72, 610, 300}, 1},
        {"Full Page Render Zone: a picture before text above it",
         kFull, P, G, {300, 320, 200, 548}, {700, 72, 690, 300}, -1},
        {"Full Page Render Zone: two pictures by their places",
         kFull, P, P, {300, 72, 200, 300}, {700, 72, 600, 300}, 1},
        {"one box, two kinds: the kind decides",
         0, G, T, {700, 72, 600, 300}, {700, 72, 600, 300}, -1},
    };
    // clang-format on
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        Features(c.features);
        DItem* items[2];
        const uint32_t kinds[2] = {c.kindA, c.kindB};
        const DPRect boxes[2] = {c.a, c.b};
        for (int i = 0; i < 2; i++) {
            if (kinds[i] == KVN_DITEM_GALLEY) {
                Galley* g = Column("x", boxes[i].top, boxes[i].left);
                g->item.box = boxes[i];
                items[i] = &g->item;
            } else if (kinds[i] == KVN_DITEM_TABLE) {
                items[i] = &Table(boxes[i])->item;
            } else {
                items[i] = &Picture(boxes[i])->item;
            }
        }
        EXPECT_EQ(compareItemsReadingOrder(&items[0], &items[1]), c.expected);
        EXPECT_EQ(compareItemsReadingOrder(&items[1], &items[0]), -c.expected);
        EXPECT_EQ(compareItemsColumnOrder(&items[0], &items[1]), c.expected);
        EXPECT_EQ(compareItemsColumnOrder(&items[1], &items[0]), -c.expected);
    }
    Features(0);
}

TEST_F(ZoneOutTest, ColumnOrderTablesAndPositions) {
    Galley* right = Column("R", 700, 320);
    Galley* left = Column("L", 500);
    DItem* r = &right->item;
    DItem* l = &left->item;
    EXPECT_EQ(compareItemsColumnOrder(&r, &l), -1) << "no columns: the higher";
    right->column = 2;
    left->column = 1;
    EXPECT_EQ(compareItemsColumnOrder(&r, &l), 1) << "column 1 before column 2";
    EXPECT_EQ(compareItemsReadingOrder(&r, &l), -1) << "reading order has no columns";

    // A table stands for its first cell's first item: here the galley of
    // column 1, so it comes before column 2 although it lies lower.
    TableItem* table = Table({300, 72, 100, 548});
    TableRow* row = tableAddRow(table);
    ASSERT_NE(row, nullptr);
    TableCell* cell = tableAddCell(row, 1, 1, nullptr, 0, 0);
    ASSERT_NE(cell, nullptr);
    ASSERT_EQ(tableCellAddItem(cell, l), 0);
    DItem* t = &table->item;
    EXPECT_EQ(compareItemsColumnOrder(&t, &r), -1);
    EXPECT_EQ(compareItemsColumnOrder(&r, &t), 1);

    struct PositionCase {
        const char* name;
        DPRect a, b;
        int expected;
    };
    const PositionCase positions[] = {
        {"higher top first", {700, 72, 600, 300}, {690, 72, 680, 300}, -1},
        {"equal tops: the higher bottom", {700, 72, 600, 300}, {700, 72, 650, 300}, 1},
        {"a nested inside b: b's higher top decides", {690, 72, 680, 300}, {700, 72, 600, 300}, 1},
        {"equal tops and bottoms", {700, 72, 600, 300}, {700, 320, 600, 548}, 0},
    };
    for (const PositionCase& c : positions) {
        SCOPED_TRACE(c.name);
        DItem a{}, b{};
        a.box = c.a;
        b.box = c.b;
        DItem* pa = &a;
        DItem* pb = &b;
        EXPECT_EQ(compareItemsByPosition(&pa, &pb), c.expected);
        EXPECT_EQ(compareItemsByPosition(&pb, &pa), -c.expected);
    }
}

TEST_F(ZoneOutTest, ShuffledItemsSortToOneOrder) {
    // Two columns of galleys, a table and pictures, with tops in one
    // tolerance band, side by side and far apart.
    std::vector<DItem*> items = {
        &Column("a", 700)->item,
        &Column("b", 698, 320)->item,
        &Table({640, 72, 600, 300})->item,
        &Picture({645, 320, 560, 548})->item,
        &Column("c", 500)->item,
        &Column("d", 500, 320)->item,
        &Picture({300, 72, 200, 300})->item,
        &Picture({300, 320, 200, 548})->item,
        &Table({100, 72, 50, 548})->item,
    };
    for (uint32_t features : {0u, uint32_t(KVN_FEATURE_FULL_PAGE_RENDER)}) {
        Features(features);
        std::vector<DItem*> first = items;
        pageSortDisplayList(pages[0], first.data(), int32_t(first.size()));
        std::mt19937 random(features + 7);
        for (int round = 0; round < 200; round++) {
            std::vector<DItem*> shuffled = items;
            std::shuffle(shuffled.begin(), shuffled.end(), random);
            pageSortDisplayList(pages[0], shuffled.data(), int32_t(shuffled.size()));
            ASSERT_EQ(shuffled, first) << "round " << round;
        }
        if (features == 0) {
            std::vector<DItem*> expected = {items[0], items[1], items[2], items[3], items[4],
                                            items[5], items[6], items[7], items[8]};
            EXPECT_EQ(first, expected);
        } else {
            EXPECT_EQ(first[0]->kind, KVN_DITEM_PICTURE);
            EXPECT_EQ(first[1]->kind, KVN_DITEM_PICTURE);
            EXPECT_EQ(first[2]->kind, KVN_DITEM_PICTURE);
        }
    }
    Features(0);

    // Pictures staggered down a slope, each within the tolerance of the next
    // but not of the one after: the comparison goes in a circle, and still
    // every input order sorts to one.
    std::vector<DItem*> stairs;
    for (int i = 0; i < 12; i++) {
        const float top = 700 - 6.0f * float(i);
        const float left = 500 - 30.0f * float(i);
        stairs.push_back(&Picture({top, left, top - 2, left + 20})->item);
    }
    std::vector<DItem*> first = stairs;
    pageSortDisplayList(pages[0], first.data(), int32_t(first.size()));
    std::mt19937 random(11);
    for (int round = 0; round < 200; round++) {
        std::vector<DItem*> shuffled = stairs;
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        pageSortDisplayList(pages[0], shuffled.data(), int32_t(shuffled.size()));
        ASSERT_EQ(shuffled, first) << "stairs, round " << round;
    }
}

TEST_F(ZoneOutTest, ParagraphText) {
    // Two paragraphs in one galley: the first of two lines.
    Line* first = MakeLine({"Hello", "world"}, KVN_LINE_PARA_START, 700);
    Line* second = MakeLine({"again"}, 0, 688);
    Line* next = MakeLine({"Next"}, KVN_LINE_PARA_START, 676);
    Galley* g = MakeGalley({{first, second}, {next}});
    pages[0]->currentPara = nullptr;
    struct Case {
        const char* name;
        uint32_t secondFlags;
        const char* text;
    };
    const Case cases[] = {
        {"two lines, a space between them", 0, "<p>Hello world again</p>"},
        {"a forced break", KVN_LINE_BREAK, "<p>Hello world<br/>again</p>"},
        {"a line feed line", 0x2000, "<p>Hello world<nl/>again</p>"},
        {"a line feed and a forced break", 0x2000 | KVN_LINE_BREAK,
         "<p>Hello world<nl/><br/>again</p>"},
        {"a galley-id line ends the text", KVN_LINE_GALLEY_ID, "<p>Hello world</p>"},
        {"a paragraph start ends it", KVN_LINE_PARA_START, "<p>Hello world</p>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        second->flags = c.secondFlags;
        int length = -1;
        ichar* text = paraWriteToText(first, style, &length);
        ASSERT_NE(text, nullptr) << kvnErrorText();
        EXPECT_EQ(Utf8(text), c.text);
        EXPECT_EQ(length, istrlen(text));
        free(text);
    }
    EXPECT_EQ(g->item.written, 0) << "the galley stays to be written";
    int length = -1;
    EXPECT_EQ(paraWriteToText(nullptr, style, &length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST_F(ZoneOutTest, ItemBoxInRunwayOrder) {
    Galley* g = Column("x", 700);
    g->item.box = DPRect{700, 72, 600, 300};
    DPRect out{};
    dItemGetBox(&g->item, &out);
    EXPECT_EQ(out.top, 700);
    EXPECT_EQ(out.left, 600);
    EXPECT_EQ(out.bottom, 72);
    EXPECT_EQ(out.right, 300);
}

TEST(WordListCompare, StemAndPlainLookUps) {
    const char* entries[] = {"alpha", "connected", "zeta"};
    struct Case {
        const char* key;
        bool plain;  // found by compareWord
        bool stem;   // found by compareWordStem
    };
    const Case cases[] = {
        {"connect", false, true},     {"connected", true, true}, {"alpha", true, true},
        {"connecting", false, false}, {"omega", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(bsearch(c.key, entries, 3, sizeof(char*), compareWord) != nullptr, c.plain);
        EXPECT_EQ(bsearch(c.key, entries, 3, sizeof(char*), compareWordStem) != nullptr, c.stem);
    }
}

}  // namespace

namespace {

// A stand-in for the entity macro in a pro forma's Format: [PROBE] notes the
// runway display list and writes its galleys and tables through the style
// (pictures are only marked, their writer stands apart), giving their text
// as its expansion.
struct Probe {
    Runway* runway = nullptr;
    StyleObject* style = nullptr;
    std::vector<DItem*> order;
    int calls = 0;
};

int probeMatch(const ichar* name, void*) { return istrcmpc(name, "PROBE") == 0; }

int probeExpand(ichar** out, ichar* end, void* data) {
    auto* probe = static_cast<Probe*>(data);
    Runway* runway = probe->runway;
    probe->calls++;
    probe->order.assign(runway->displayItems, runway->displayItems + runway->displayCount);
    KVNNozzle* sink = kvnRunwayPushMemNozzle(runway);
    if (!sink) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int rc = 0;
    for (DItem* item : probe->order) {
        if (item->kind == KVN_DITEM_PICTURE)
            item->written = 1;
        else if (!rc)
            rc = dItemOutput(item, probe->style, 0);
    }
    int length = 0;
    ichar* text = kvnMemNozzleGetText(sink, &length);
    kvnRunwayPopNozzle(runway);
    for (int i = 0; text && i < length && *out < end; i++) *(*out)++ = text[i];
    free(text);
    return rc;
}

// The words of a text with its tags removed, in order.
std::vector<std::string> TagFreeWords(const std::string& text) {
    std::string plain;
    bool inTag = false;
    for (char c : text) {
        if (c == '<') inTag = true;
        if (!inTag) plain += c;
        if (c == '>') {
            inTag = false;
            plain += ' ';
        }
    }
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = plain.find_first_not_of(" \n\t\f\r", at)) != std::string::npos) {
        const size_t stop = plain.find_first_of(" \n\t\f\r", at);
        words.push_back(plain.substr(at, stop - at));
        at = stop;
    }
    return words;
}

class StoryOutTest : public StyledAnalyseTest {
protected:
    void SetUp() override {
        StyledAnalyseTest::SetUp();
        ASSERT_EQ(kvnStyleLoad(style, runway,
                               Prefs("[GALLEY]\nStart =<g>;\nEnd =</g>;\n"
                                     "[PARA]\nStart =<p>;\nEnd =</p>;\n"
                                     "[PAGE]\nStart =<pg>;\nEnd =</pg>;\n")),
                  0)
            << kvnErrorText();
    }
    // The first page analysed and its zone 0 written through the style.
    std::string AnalyseAndWrite(int* rc) {
        KVNPage* page = Page(0);
        if (!page) return "";
        *rc = kvnPageAnalyse(page);
        if (*rc) return "";
        galleysClearDone(page);
        return CaptureOutput([&] { return kvnPageOutputZone(page, 0, style, 0); }, rc);
    }
};

TEST_F(StoryOutTest, AnAnalysedStoryIsWrittenOnceThroughTheStoryProForma) {
    // A headline over two text columns, a byline, and a picture with a
    // one-line caption under the columns.
    std::string content =
        "BT /F4 24 Tf 50 740 Td (Big News Today) Tj ET\n"
        "BT /F1 10 Tf 50 712 Td (By A. Writer) Tj ET\n";
    for (float x : {50.0f, 320.0f}) {
        content += "BT /F2 10 Tf " + std::to_string(x) + " 690 Td 12 TL\n";
        for (int i = 0; i < 20; i++)
            content += "(the story goes on with words " + std::to_string(i) + ") '\n";
        content += "ET\n";
    }
    content += "q 200 0 0 120 50 300 cm BI /W 40 /H 24 /BPC 8 /CS /G ID\n" +
               std::string(40 * 24, '\x80') +
               "\nEI Q\n"
               "BT /F1 9 Tf 50 288 Td (Figure: the valley seen from above) Tj ET\n";
    const std::string bytes = Pages({content}, "/MediaBox [0 0 600 800]");
    OpenDoc(bytes, KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_ARTICLE_SORTING | KVN_FEATURE_CAPTIONS);
    Probe probe;
    probe.runway = runway;
    KVNMacroSet* set = CreatTarget(probeMatch, probeExpand, nullptr, &probe);
    ASSERT_NE(set, nullptr);
    set->freeData = 0;
    set->mapOutput = 0;
    ASSERT_EQ(srepRegister(runway->macros, set), 0);
    ASSERT_EQ(kvnProFormaLoad(runway, Prefs("[PROFORMA:Story]\nFormat =<story>[PROBE]</story>;\n")),
              0)
        << kvnErrorText();

    probe.style = style;

    int rc = -1;
    const std::string out = AnalyseAndWrite(&rc);
    KVNPage* page = Page(0);
    ASSERT_NE(page->pictures, nullptr);
    std::vector<Story*> live;
    for (int32_t i = 0; page->stories && i < page->storyCount; i++)
        if (!page->stories[i].discarded) live.push_back(&page->stories[i]);
    ASSERT_EQ(live.size(), 1u);
    const Story& story = *live[0];
    ASSERT_GE(story.headlineCount, 1);
    ASSERT_GE(story.galleyCount, 1);
    ASSERT_EQ(rc, 0) << kvnErrorText();
    EXPECT_EQ(story.written, 1);
    EXPECT_EQ(probe.calls, 1);
    size_t stories = 0;
    for (size_t at = out.find("<story>"); at != std::string::npos; at = out.find("<story>", at + 1))
        stories++;
    EXPECT_EQ(stories, 1u) << out;
    EXPECT_EQ(runway->displayCount, 0) << "the runway display list is emptied";

    // The groups: headlines, the head galley, pictures with their captions,
    // scheme galleys, break-outs, the byline.
    std::vector<DItem*> expected;
    for (int32_t i = 0; i < story.headlineCount; i++) expected.push_back(&story.headlines[i]->item);
    expected.push_back(&story.galleys[0]->item);
    // Each picture brings its caption galleys.
    GalleyInfo* info = page->galleyInfo;
    for (int32_t i = 0; i < story.pictureCount; i++) {
        expected.push_back(story.pictures[i]);
        for (int32_t k = 0; k < info->count; k++)
            if (Galley* g = asGalley(info->galleys[k]); g && g->picture == story.pictures[i])
                expected.push_back(&g->item);
    }
    for (int32_t i = 0; i < story.extraCount; i++) expected.push_back(&story.extras[i]->item);
    for (int32_t i = 0; i < story.breakOutCount; i++) expected.push_back(&story.breakOuts[i]->item);
    if (story.byline) expected.push_back(&story.byline->item);
    EXPECT_EQ(probe.order, expected);

    // Every word of the page once, as pdftotext -raw reads them.
    const ProcResult peer =
        checkers::onBytes(bytes, [](const std::string& path) { return pdfToText(path, {"-raw"}); });
    ASSERT_EQ(peer.status, 0) << peer.err;
    std::vector<std::string> ours = TagFreeWords(out), theirs = TagFreeWords(peer.out);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs) << out;
}

// The page of the test above with the headline over both text columns, a
// byline line and a captioned picture.
std::string StoryPage() {
    std::string content =
        "BT /F4 24 Tf 50 740 Td (Big News Today Across The Valley) Tj ET\n"
        "BT /F1 10 Tf 50 712 Td (By A. Writer) Tj ET\n";
    for (float x : {50.0f, 320.0f}) {
        content += "BT /F2 10 Tf " + std::to_string(x) + " 690 Td 12 TL\n";
        for (int i = 0; i < 20; i++)
            content += "(the story goes on with words " + std::to_string(i) + ") '\n";
        content += "ET\n";
    }
    return content + "q 200 0 0 120 50 300 cm BI /W 40 /H 24 /BPC 8 /CS /G ID\n" +
           std::string(40 * 24, '\x80') +
           "\nEI Q\n"
           "BT /F1 9 Tf 50 288 Td (Figure: the valley seen from above) Tj ET\n";
}

TEST_F(StoryOutTest, TheStoryProFormaWritesEachEntityOnceInItsMarkup) {
    const std::string bytes = Pages({StoryPage()}, "/MediaBox [0 0 600 800]");
    OpenDoc(bytes, KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_ARTICLE_SORTING | KVN_FEATURE_CAPTIONS);
    writeTextFile(at("byline.txt"), "By A. Writer:A. Writer\n");
    ASSERT_EQ(kvnRunwayLoadLut(runway, at("byline.txt").c_str(), "Byline"), 0) << kvnErrorText();
    ASSERT_EQ(kvnEntityLoad(runway, Prefs("[ENTITY:Headline]\nStart =<h>;\nEnd =</h>;\n"
                                          "Span Markup =0;\n"
                                          "[ENTITY:Byline]\nStart =<by>;\nEnd =</by>;\n"
                                          "Span Markup =0;\n"
                                          "[ENTITY:Text]\nStart =<t>;\nEnd =</t>;\n"
                                          "[ENTITY:Caption]\nStart =<cap>;\nEnd =</cap>;\n"
                                          "Span Markup =0;\n")),
              0)
        << kvnErrorText();
    ASSERT_EQ(kvnProFormaLoad(runway, Prefs("[PROFORMA:Story]\nFormat =<story n=\"[STORY_NUM]\" "
                                            "by=\"[BYLINE]\">[Headline*][Byline?][Text*]"
                                            "[Photo*][Caption*]</story>;\n")),
              0)
        << kvnErrorText();
    int rc = -1;
    const std::string out = AnalyseAndWrite(&rc);
    ASSERT_EQ(rc, 0) << kvnErrorText();
    SCOPED_TRACE(out);
    EXPECT_EQ(Occurrences(out, "<story n=\"01\" by=\"A. Writer\">"), 1u);
    // Each part once, inside its entity's markup, in the Format's order:
    // the story holds both columns (the second inside its box, under its
    // headline) and the caption of its picture.
    struct Part {
        const char* start;
        const char* end;
        const char* words;
    } parts[] = {
        {"<h>", "</h>", "Big News Today"},
        {"<by>", "</by>", "By A. Writer"},
        {"<t>", "</t>", "the story goes on with words 19"},
        {"<cap>", "</cap>", "Figure: the valley seen from above"},
    };
    const size_t storyEnd = out.find("</story>");
    EXPECT_EQ(Occurrences(out, "</story>"), 1u);
    size_t previous = 0;
    for (const Part& p : parts) {
        SCOPED_TRACE(p.start);
        EXPECT_EQ(Occurrences(out, p.start), 1u);
        const size_t start = out.find(p.start), words = out.find(p.words), end = out.find(p.end);
        EXPECT_LT(start, words);
        EXPECT_LT(words, end);
        EXPECT_GE(start, previous);
        EXPECT_LT(end, storyEnd);
        previous = end;
    }
    // Both columns in the one Text span.
    const size_t text = out.find("<t>"), textEnd = out.find("</t>");
    EXPECT_LT(text, out.find("the story goes on with words 19"));
    EXPECT_LT(out.rfind("the story goes on with words 19"), textEnd);
    EXPECT_EQ(Occurrences(out, "By A. Writer"), 1u);
    EXPECT_EQ(Occurrences(out, "Big News Today"), 1u);
    EXPECT_EQ(Occurrences(out, "the story goes on with words 19"), 2u);
    EXPECT_EQ(Occurrences(out, "Figure: the valley"), 1u);
}

}  // namespace

namespace {

TEST_F(StoryOutTest, NoSortingWritesInPaintOrder) {
    // The lower block is painted first.
    const std::string content =
        "BT /F2 10 Tf 50 300 Td (painted first down here) Tj ET\n"
        "BT /F2 10 Tf 50 700 Td (painted second up here) Tj ET\n";
    struct Case {
        const char* name;
        uint32_t features;
        const char* first;  // the words written first
    };
    const Case cases[] = {
        {"reading order: the higher block first", 0, "painted second"},
        {"No Sorting: paint order", KVN_FEATURE_NO_SORTING, "painted first"},
        {"No Sorting with XY Sorting: reading order",
         KVN_FEATURE_NO_SORTING | KVN_FEATURE_XY_SORTING, "painted second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenDoc(Pages({content}, "/MediaBox [0 0 600 800]"), KVN_DOC_FEATURES_DEFAULT | c.features);
        int rc = -1;
        const std::string out = AnalyseAndWrite(&rc);
        ASSERT_EQ(rc, 0) << kvnErrorText();
        const std::string other =
            std::string(c.first) == "painted first" ? "painted second" : "painted first";
        EXPECT_LT(out.find(c.first), out.find(other)) << out;
        EXPECT_NE(out.find("down here"), std::string::npos);
        EXPECT_NE(out.find("up here"), std::string::npos);
    }
}

}  // namespace
