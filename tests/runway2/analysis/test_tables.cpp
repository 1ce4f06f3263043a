// Tables: the table model (tagged cells, filling, column widths, output
// through a style), table detection from table boxes (table words, row
// bands, ruling lines, row separators, the ignore-rules flag) and the gap
// density that finds columns in white space.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/annot/dpannot.h"
#include "dpd/page/dppage.h"
#include "global/io/kvnnozzle.h"
#include "global/io/kvnoutputmap.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvntabanalyse.h"
#include "runway2/analysis/kvntable.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvnannot.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"
#include "tests/runway2/analysis/analysetest.h"
#include "tests/runway2/analysis/linetest.h"

namespace {

// A text at a point in 10-point Courier (6 points a character).
std::string Show(float x, float y, const std::string& text) {
    return "BT /F3 10 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text +
           ") Tj ET\n";
}

// A stroked line.
std::string Rule(float x0, float y0, float x1, float y1) {
    return std::to_string(x0) + " " + std::to_string(y0) + " m " + std::to_string(x1) + " " +
           std::to_string(y1) + " l S\n";
}

// Rows of two words, one at x 50 and one at x 200, from y 500 down, 20
// apart.
std::string TwoColumns(int rows) {
    std::string out;
    for (int i = 0; i < rows; i++) {
        out += Show(50, 500 - 20 * i, "left" + std::to_string(i));
        out += Show(200, 500 - 20 * i, "right" + std::to_string(i));
    }
    return out;
}

class TableTest : public AnalyseTest {
protected:
    std::vector<DItem*> fakes;

    void TearDown() override {
        AnalyseTest::TearDown();
        for (DItem* item : fakes) free(item);
    }

    // A page of a one-page document made from the content.
    KVNPage* PageOf(const std::string& content,
                    const std::string& keys = "/MediaBox [0 0 600 800]") {
        if (!OpenDoc(Pages({content}, keys))) return nullptr;
        return Page(0);
    }

    // A table box over the page's first page, put into the document's items.
    void AddTableBox(const DPRect& box) {
        AnnotItem* item = annotItemCreate("Vandu Table Box", "1", &box, 0, "box");
        ASSERT_NE(item, nullptr) << kvnErrorText();
        doc->annotItems = annotItemPrepend(doc->annotItems, item);
    }

    // An item of no kind with a box, freed with the test.
    DItem* Fake(const DPRect& box) {
        auto* item = static_cast<DItem*>(calloc(1, sizeof(DItem)));
        item->kind = KVN_DITEM_NONE;
        item->box = box;
        fakes.push_back(item);
        return item;
    }

    static std::vector<TableCell*> Cells(TableRow* row) {
        std::vector<TableCell*> out;
        for (TableCell* c = row ? row->firstCell : nullptr; c; c = c->next) out.push_back(c);
        return out;
    }

    static std::vector<TableRow*> Rows(TableItem* table) {
        std::vector<TableRow*> out;
        for (TableRow* r = table ? table->firstRow : nullptr; r; r = r->next) out.push_back(r);
        return out;
    }
};

// ---------------------------------------------------------------------------
// The model

TEST_F(TableTest, TaggedCellUnderARowSpanGetsOneCoveredCellBeforeIt) {
    KVNPage* page = PageOf(Show(50, 700, "x"));
    ASSERT_NE(page, nullptr);
    struct Case {
        const char* name;
        int32_t firstColSpan, firstRowSpan;
    } cases[] = {{"two rows", 1, 2}, {"two rows and two columns", 2, 2}};
    for (const Case& c : cases) {
        TableItem* table = pageAddTable(page, nullptr);
        ASSERT_NE(table, nullptr);
        TableRow* one = tableAddRow(table);
        ASSERT_NE(tableAddTaggedCell(table, one, c.firstColSpan, c.firstRowSpan), nullptr);
        ASSERT_NE(tableAddTaggedCell(table, one, 1, 1), nullptr);
        TableRow* two = tableAddRow(table);
        TableCell* cell = tableAddTaggedCell(table, two, 1, 1);
        ASSERT_NE(cell, nullptr);
        const std::vector<TableCell*> cells = Cells(two);
        ASSERT_EQ(cells.size(), 2u) << c.name;
        EXPECT_TRUE(cells[0]->coveredByRowSpan) << c.name;
        EXPECT_EQ(cells[0]->rowSpan, 1) << c.name;
        EXPECT_EQ(cells[0]->colSpan, 1) << c.name;
        EXPECT_EQ(cells[1], cell) << c.name;
        EXPECT_FALSE(cell->coveredByRowSpan || cell->coveredByColSpan) << c.name;
        // The second cell of row two lies under the one-row cell: none added.
        TableCell* next = tableAddTaggedCell(table, two, 1, 1);
        EXPECT_EQ(Cells(two).size(), 3u) << c.name;
        EXPECT_FALSE(next->coveredByRowSpan) << c.name;
    }
    EXPECT_EQ(pageCountTables(page), 2);
}

TEST_F(TableTest, EmptyTableBoxTakesTheUnionOfItsRowsAndLeavesCellsAlone) {
    KVNPage* page = PageOf(Show(50, 700, "x"));
    ASSERT_NE(page, nullptr);
    TableItem* table = pageAddTable(page, nullptr);
    TableRow* one = tableAddRow(table);
    const DPRect a{100, 10, 80, 60};
    TableCell* first = tableAddCell(one, 1, 1, &a, 0, 0);
    ASSERT_EQ(tableCellAddItem(first, Fake(a)), 0);
    TableRow* two = tableAddRow(table);
    TableCell* boxless = tableAddCell(two, 1, 1, nullptr, 0, 0);
    ASSERT_EQ(tableCellAddItem(boxless, Fake({70, 20, 50, 90})), 0);
    TableCell* empty = tableAddCell(two, 1, 1, nullptr, 0, 0);
    standardiseColWidths(table);
    // The cell without a box takes its items' box; the rows their cells'.
    EXPECT_EQ(boxless->box.left, 20);
    EXPECT_EQ(boxless->box.right, 90);
    EXPECT_EQ(table->item.box.top, 100);
    EXPECT_EQ(table->item.box.left, 10);
    EXPECT_EQ(table->item.box.bottom, 50);
    EXPECT_EQ(table->item.box.right, 90);
    // No filler for the short first row, no widths.
    EXPECT_EQ(Cells(one).size(), 1u);
    EXPECT_EQ(first->box.right, 60);
    EXPECT_EQ(empty->box.right, 0);
    EXPECT_TRUE(first->items[0]->flags & KVN_DITEM_IN_CELL);
}

TEST_F(TableTest, ColumnWidthsFillTheTableAndShortRowsArePadded) {
    KVNPage* page = PageOf(Show(50, 700, "x"));
    ASSERT_NE(page, nullptr);
    TableItem* table = pageAddTable(page, nullptr);
    table->item.box = DPRect{100, 0, 0, 200};
    TableRow* one = tableAddRow(table);
    const DPRect a{100, 0, 50, 100}, b{100, 100, 50, 140};
    TableCell* left = tableAddCell(one, 1, 1, &a, 0, 0);
    TableCell* right = tableAddCell(one, 1, 1, &b, 0, 0);
    TableRow* two = tableAddRow(table);
    const DPRect c{50, 0, 0, 90};
    tableAddCell(two, 1, 1, &c, 0, 0);
    standardiseColWidths(table);
    // 100 and 40 in 200: (200 - 140) / 2 more each.
    EXPECT_EQ(left->box.left, 0);
    EXPECT_EQ(left->box.right, 130);
    EXPECT_EQ(right->box.left, 130);
    EXPECT_EQ(right->box.right, 200);
    const std::vector<TableCell*> padded = Cells(two);
    ASSERT_EQ(padded.size(), 2u);
    EXPECT_TRUE(padded[1]->coveredByRowSpan);
    EXPECT_EQ(padded[0]->box.right, 130);
    EXPECT_EQ(tableCountColumns(table), 2);
    // A span of 0 reads as 1 and a span past the last column counts no width.
    TableItem* odd = pageAddTable(page, nullptr);
    odd->item.box = DPRect{100, 0, 0, 100};
    TableRow* row = tableAddRow(odd);
    const DPRect d{100, 0, 0, 50};
    tableAddCell(row, 0, 1, &d, 0, 0);
    tableAddCell(row, 5, 1, &d, 0, 0);
    standardiseColWidths(odd);
    EXPECT_EQ(tableCountColumns(odd), 6);
    for (TableCell* cell : Cells(row)) EXPECT_LE(cell->box.right, 100);
}

// A page whose text is a tagged table of two rows: "a" and "b" in row one,
// "c" in row two; the table's Layout box is 40..440 by 580..720. `spans`
// are the Table attributes of the first cell ("" for none).
std::string TaggedTable(const std::string& spans) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /StructParents 0"
        " /Resources << /Font << /F3 5 0 R >> >> >>";
    std::string content;
    const struct {
        float x, y;
        const char* text;
    } words[] = {{50, 700, "a"}, {250, 700, "b"}, {50, 600, "c"}};
    for (int i = 0; i < 3; i++)
        content += "/TD <</MCID " + std::to_string(i) + ">> BDC " +
                   Show(words[i].x, words[i].y, words[i].text) + "EMC\n";
    b.objects[4] = PdfBuild::stream("", content);
    b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";
    b.objects[10] =
        "<< /Type /StructTreeRoot /K 11 0 R /ParentTree << /Nums [0 [14 0 R 15 0 R 16 0 R]] >> >>";
    b.objects[11] =
        "<< /Type /StructElem /S /Table /P 10 0 R /K [12 0 R 13 0 R]"
        " /A << /O /Layout /BBox [40 580 440 720] >> >>";
    b.objects[12] = "<< /Type /StructElem /S /TR /P 11 0 R /K [14 0 R 15 0 R] >>";
    b.objects[13] = "<< /Type /StructElem /S /TR /P 11 0 R /K [16 0 R] >>";
    const std::string first = spans.empty() ? "" : " /A << /O /Table " + spans + " >>";
    b.objects[14] = "<< /Type /StructElem /S /TD /P 12 0 R /Pg 3 0 R /K 0" + first + " >>";
    b.objects[15] = "<< /Type /StructElem /S /TD /P 12 0 R /Pg 3 0 R /K 1 >>";
    b.objects[16] = "<< /Type /StructElem /S /TD /P 13 0 R /Pg 3 0 R /K 2 >>";
    return b.classic("/Root 1 0 R");
}

TEST_F(TableTest, TaggedTablesAreCompletedByThePageAnalysisHostileSpansIncluded) {
    struct Case {
        const char* name;
        const char* spans;
        int32_t counted;  // tableCountColumns
        int32_t columns;  // positions after filling
    } cases[] = {
        {"plain", "", 2, 2},
        {"two columns wide", "/ColSpan 2", 3, 3},
        // Spans are held to the widest grid, and so is the filling.
        {"hostile", "/ColSpan 2147483647 /RowSpan 1000000000", KVN_TABLE_MAX_SPAN + 1,
         KVN_TABLE_MAX_SPAN},
        {"hostile real", "/ColSpan 1e30 /RowSpan -1e30", KVN_TABLE_MAX_SPAN + 1,
         KVN_TABLE_MAX_SPAN},
    };
    for (const Case& c : cases) {
        ASSERT_NE(
            OpenDoc(TaggedTable(c.spans), KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_TAG_ENTITIES),
            nullptr);
        KVNPage* page = Page(0);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(kvnPageAnalyse(page), 0) << c.name << ": " << kvnErrorText();
        ASSERT_EQ(pageCountTables(page), 1) << c.name;
        TableItem* table = asTable(page->tables);
        EXPECT_EQ(table->item.box.left, 40) << c.name;
        EXPECT_EQ(table->item.box.right, 440) << c.name;
        const std::vector<TableRow*> rows = Rows(table);
        ASSERT_EQ(rows.size(), 2u) << c.name;
        EXPECT_EQ(tableCountColumns(table), c.counted) << c.name;
        // Row two is filled to the column count (after the covered cell a
        // first cell spanning both rows leaves).
        const std::vector<TableCell*> one = Cells(rows[0]), two = Cells(rows[1]);
        ASSERT_EQ(one.size(), 2u) << c.name;
        EXPECT_EQ(int32_t(two.size()), c.columns) << c.name;
        EXPECT_TRUE(two.back()->coveredByRowSpan) << c.name;
        // The columns fill the table's width edge to edge, in order.
        for (TableRow* row : rows) {
            const std::vector<TableCell*> cells = Cells(row);
            EXPECT_EQ(cells.front()->box.left, 40) << c.name;
            EXPECT_EQ(cells.back()->box.right, 440) << c.name;
            for (size_t i = 0; i + 1 < cells.size(); i++)
                EXPECT_EQ(cells[i]->box.right, cells[i + 1]->box.left) << c.name;
        }
        // Without items every column gets an equal share of the width.
        EXPECT_EQ(one[0]->box.right,
                  40 + (c.columns == 2 ? 200 : 400 / c.columns * (c.columns - 1)))
            << c.name;
    }
}

class TableOutputTest : public TableTest {
protected:
    StyleObject* style = nullptr;
    KVNOutputMap* map = nullptr;

    void TearDown() override {
        kvnStyleFree(style);
        kvnOutputMapFree(map);
        TableTest::TearDown();
    }

    void MakeStyle(const char* cell = "<C>") {
        style = kvnStyleCreate(runway);
        ASSERT_NE(style, nullptr);
        map = kvnOutputMapCreate();
        ASSERT_NE(map, nullptr);
        kvnStyleSetOutputMap(style, map);
        ASSERT_EQ(kvnStyleSetSectionText(runway, style, KVN_SECTION_TABLE, "<T>", "</T>"), 0);
        ASSERT_EQ(kvnStyleSetSectionText(runway, style, KVN_SECTION_ROW, "<R>", "</R>"), 0);
        ASSERT_EQ(kvnStyleSetSectionText(runway, style, KVN_SECTION_CELL, cell, "</C>"), 0);
    }

    // The table written through the style into memory; the text.
    std::string Write(TableItem* table, int* rc) {
        KVNNozzle* sink = kvnMemNozzleCreate(1);
        EXPECT_EQ(kvnRunwayPushNozzle(runway, sink), 0);
        *rc = dItemOutput(&table->item, style, 1);
        int length = 0;
        ichar* text = kvnMemNozzleGetText(sink, &length);
        std::string out;
        for (int i = 0; text && i < length; i++) out += char(text[i]);
        free(text);
        kvnRunwayPopNozzle(runway);
        return out;
    }
};

TEST_F(TableOutputTest, StartAndEndTextsComeInTableRowCellOrderAroundANestedTable) {
    KVNPage* page = PageOf(Show(50, 700, "x"));
    ASSERT_NE(page, nullptr);
    MakeStyle();
    TableItem* inner = pageAddTable(page, nullptr);
    tableAddCell(tableAddRow(inner), 1, 1, nullptr, 0, 0);
    TableItem* outer = pageAddTable(page, nullptr);
    TableRow* one = tableAddRow(outer);
    tableAddCell(one, 1, 1, nullptr, 0, 0);
    tableAddCell(one, 1, 1, nullptr, 0, 0);
    TableRow* two = tableAddRow(outer);
    TableCell* holder = tableAddCell(two, 1, 1, nullptr, 0, 0);
    ASSERT_EQ(tableCellAddItem(holder, &inner->item), 0);
    tableAddCell(two, 1, 1, nullptr, 1, 0);
    int rc = -1;
    EXPECT_EQ(Write(outer, &rc),
              "<T><R><C></C><C></C></R><R><C><T><R><C></C></R></T></C><C></C></R></T>");
    EXPECT_EQ(rc, 0) << kvnErrorText();
    EXPECT_EQ(outer->item.written, 1);
    EXPECT_EQ(inner->item.written, 1);
    EXPECT_EQ(page->currentTable, nullptr);
    // Written once: nothing more, as a table or as a nested item.
    EXPECT_EQ(Write(outer, &rc), "");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(tableOutput(inner, style, 1), 0);
    // With "Column Span" on, the cell covered by a column span is skipped.
    dItemListsClearDone(&page->tables, 1);
    style->columnSpan = 1;
    EXPECT_EQ(Write(outer, &rc), "<T><R><C></C><C></C></R><R><C><T><R><C></C></R></T></C></R></T>");
}

TEST_F(TableOutputTest, TheCellsParagraphIsThatOfItsFirstItemInReadingOrder) {
    KVNPage* page = PageOf(Show(50, 700, "x"));
    ASSERT_NE(page, nullptr);
    MakeStyle();
    // Two galleys one above the other, put into the cell lower one first.
    struct Fixture {
        Galley galley;
        TestLine line;
    };
    std::vector<Fixture> made(2);
    const float tops[] = {100, 200};
    TableItem* table = pageAddTable(page, nullptr);
    TableCell* cell = tableAddCell(tableAddRow(table), 1, 1, nullptr, 0, 0);
    for (size_t i = 0; i < made.size(); i++) {
        Galley& g = made[i].galley;
        memset(static_cast<void*>(&made[i].galley), 0, sizeof(Galley));
        made[i].line = MakeTestLine();
        ASSERT_NE(made[i].line, nullptr);
        g.item.kind = KVN_DITEM_GALLEY;
        g.item.page = page;
        g.item.box = DPRect{tops[i], 10, tops[i] - 50, 90};
        g.paraCount = 1;
        g.paras[0] = made[i].line.get();
        ASSERT_EQ(tableCellAddItem(cell, &g.item), 0);
        // Written already: the galley writer, which walks their lines and
        // moves the current paragraph along, leaves them alone.
        g.item.written = 1;
    }
    int rc = 0;
    Write(table, &rc);
    EXPECT_EQ(rc, 0) << kvnErrorText();
    EXPECT_EQ(page->currentPara, made[1].line.get());
    EXPECT_TRUE(made[1].line->flags & KVN_LINE_TABLE_CELL);
    EXPECT_FALSE(made[0].line->flags & KVN_LINE_TABLE_CELL);
    kvnErrorClear();
}

// Building a tagged table and laying it out grow with its cells: rows four
// times as long take well under sixteen times as long.
// Rows of thousands of cells (a table box cut into a fine grid) are built
// and filled through the rows' cell indexes: short rows come out padded to
// the widest, and the cells under a row span stay covered.
TEST_F(TableTest, LongRowsAreFilledToTheWidest) {
    KVNPage* page = PageOf(Show(50, 700, "x"));
    ASSERT_NE(page, nullptr);
    const int perRow = 8000;
    TableItem* table = pageAddTable(page, nullptr);
    table->item.box = DPRect{700, 0, 100, 500};
    for (int r = 0; r < 10; r++) {
        TableRow* row = tableAddRow(table);
        ASSERT_NE(row, nullptr);
        // Every other row is short, so filling has work to do.
        for (int c = 0; c < (r % 2 ? perRow / 2 : perRow); c++)
            ASSERT_NE(tableAddTaggedCell(table, row, 1, r == 0 && c % 3 == 0 ? 2 : 1), nullptr)
                << kvnErrorText();
    }
    standardiseColWidths(table);
    ASSERT_EQ(tableGetRowCount(table), 10);
    const int32_t columns = tableCountColumns(table);
    EXPECT_GE(columns, perRow);
    int rowNumber = 0;
    for (TableRow* row = table->firstRow; row; row = row->next, rowNumber++) {
        int cells = 0, covered = 0;
        for (TableCell* c = row->firstCell; c; c = c->next) {
            cells++;
            covered += c->coveredByRowSpan && c->rowSpan == 1 && rowNumber == 1;
        }
        EXPECT_EQ(cells, row->cellCount) << rowNumber;
        // Filling pads a short row up to the widest grid a table keeps.
        EXPECT_GE(row->cellCount, std::min<int32_t>(columns, KVN_TABLE_MAX_SPAN)) << rowNumber;
        // The second row is covered under every spanning cell it reaches.
        if (rowNumber == 1) {
            EXPECT_EQ(covered, perRow / 2 / 2);
        }
    }
}

TEST_F(TableOutputTest, PaddedCellsAreSkippedWithRowSpanAndHebrewWritesTheLastCellFirst) {
    KVNPage* page = PageOf(Show(50, 700, "x"));
    ASSERT_NE(page, nullptr);
    // Each cell tells its place by its left edge.
    MakeStyle("<C[POSX]>");
    TableItem* table = pageAddTable(page, nullptr);
    table->item.box = DPRect{100, 0, 0, 300};
    TableRow* row = tableAddRow(table);
    for (int i = 0; i < 3; i++) {
        const DPRect box{100, float(100 * i), 50, float(100 * i + 100)};
        tableAddCell(row, 1, 1, &box, 0, 0);
    }
    TableRow* shortRow = tableAddRow(table);
    const DPRect box{50, 0, 0, 100};
    tableAddCell(shortRow, 1, 1, &box, 0, 0);
    standardiseColWidths(table);
    ASSERT_EQ(Cells(shortRow).size(), 3u);
    style->rowSpan = 1;
    int rc = -1;
    const std::string plain = Write(table, &rc);
    EXPECT_EQ(rc, 0) << kvnErrorText();
    EXPECT_EQ(plain, "<T><R><C0.00></C><C100.00></C><C200.00></C></R><R><C0.00></C></R></T>");
    doc->features |= KVN_FEATURE_HEBREW;
    table->item.written = 0;
    EXPECT_EQ(Write(table, &rc),
              "<T><R><C200.00></C><C100.00></C><C0.00></C></R><R><C0.00></C></R></T>");
    // The first cell was written last, as number 3.
    EXPECT_EQ(row->currentCell, row->firstCell);
    EXPECT_EQ(row->currentCellNumber, 3);
}

// ---------------------------------------------------------------------------
// Detection

TEST_F(TableTest, BoxWithoutWordsMakesNoGridAndNoError) {
    KVNPage* page = PageOf(Show(50, 700, "outside"));
    ASSERT_NE(page, nullptr);
    AddTableBox({400, 50, 300, 300});
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    EXPECT_EQ(page->tabInfo, nullptr);
    EXPECT_EQ(pageAnalyseTables(page, 0, 0), 0);
    EXPECT_EQ(pageCountTables(page), 0);
}

TEST_F(TableTest, WordsHalfInsideAreLeftOutAndMostlyInsideTaken) {
    struct Case {
        float inside;  // share of the word's width inside the box
        bool taken;
    } cases[] = {{0.5f, false}, {0.61f, true}};
    for (const Case& c : cases) {
        KVNPage* page = PageOf(Show(100, 500, "ABCDEFGHIJ"));
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(kvnDocScanPageFonts(doc, 0), 0);
        docComputeFontStats(doc);
        ASSERT_EQ(pageBuildWordList(page, 0), 0);
        ASSERT_EQ(page->geometry.wordCount, 1u);
        const DPRect w = page->geometry.words[0].box;
        const float left = w.right - c.inside * (w.right - w.left);
        AddTableBox({w.top + 20, left, w.bottom - 20, w.right + 100});
        ASSERT_EQ(pageAnalyseTableBoxes(page, 0), 0) << kvnErrorText();
        EXPECT_EQ(page->tabInfo != nullptr, c.taken) << c.inside;
    }
}

TEST_F(TableTest, TheTwoHundredFiftySeventhBandIsNeverMade) {
    const DPRect box{10000, 0, 0, 1000};
    TableInfo* info = tableInfoCreate(nullptr, &box);
    ASSERT_NE(info, nullptr);
    const int n = 300;
    info->words = static_cast<TableWord*>(calloc(n, sizeof(TableWord)));
    info->wordCount = n;
    for (int i = 0; i < n; i++) {
        const float top = 9000 - 20.0f * i;
        info->words[i].box = DPRect{top, 10, top - 10, 50};
        info->words[i].chars = 4;
    }
    tableInfoSetWords(info);
    EXPECT_EQ(info->bandCount, KVN_TAB_MAX_BANDS);
    int bandZero = 0;
    for (int i = 0; i < n; i++) bandZero += info->words[i].band == 0;
    EXPECT_EQ(bandZero, 1 + n - KVN_TAB_MAX_BANDS);
    EXPECT_EQ(info->meanCharWidth, 10);
    EXPECT_EQ(info->smallestHeight, 10);
    tableInfoFree(info);
}

TEST_F(TableTest, StrokesThreeApartAreOneRuleFiveApartTwo) {
    struct Case {
        float apart;
        int32_t groups;
    } cases[] = {{3, 1}, {4.9f, 1}, {5, 2}};
    for (const Case& c : cases) {
        TableInfo* info = tableInfoCreate(nullptr, nullptr);
        addLineToTabInfo(info->vertical, &info->verticalCount, 100 + c.apart, 0, 10);
        addLineToTabInfo(info->vertical, &info->verticalCount, 100, 20, 30);
        tableInfoSortVertical(info);
        EXPECT_EQ(info->verticalCount, c.groups) << c.apart;
        EXPECT_EQ(info->vertical[0]->position, 100) << c.apart;
        int spans = 0;
        for (RuleSpan* s = info->vertical[0]->spans; s; s = s->next) spans++;
        EXPECT_EQ(spans, c.groups == 1 ? 2 : 1) << c.apart;
        tableInfoFree(info);
    }
    // The group list stops at its capacity.
    TableInfo* info = tableInfoCreate(nullptr, nullptr);
    for (int i = 0; i < KVN_TAB_MAX_GROUPS + 10; i++)
        addLineToTabInfo(info->horizontal, &info->horizontalCount, float(i * 10), 0, 1);
    EXPECT_EQ(info->horizontalCount, KVN_TAB_MAX_GROUPS);
    tableInfoFree(info);
}

// The grid of the page's only table box.
const PageTabInfo* Grid(KVNPage* page) { return page ? page->tabInfo : nullptr; }
const PageTabCell& At(const PageTabInfo* g, int r, int c) { return g->cells[r * g->columns + c]; }

TEST_F(TableTest, HalfHeightVerticalRuleSplitsOnlyTheRowsItCrosses) {
    // Four rows of two columns; a rule between the columns down to the
    // middle of the table, and a rule at the table's right edge.
    std::string content = TwoColumns(4);
    content += Rule(150, 512, 150, 472) + Rule(280, 512, 280, 432);
    KVNPage* page = PageOf(content);
    ASSERT_NE(page, nullptr);
    AddTableBox({520, 40, 420, 290});
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    const PageTabInfo* g = Grid(page);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->rows, 4);
    EXPECT_TRUE(g->bordered);
    ASSERT_GE(g->columns, 2);
    for (int r = 0; r < 4; r++) {
        const PageTabCell& first = At(g, r, 0);
        EXPECT_FALSE(first.covered) << r;
        if (r < 2) {
            EXPECT_EQ(first.colSpan, 1) << r;
            EXPECT_NEAR(first.box.right, 150, 0.5) << r;
        } else {
            EXPECT_EQ(first.colSpan, g->columns) << r;
        }
    }
    // The table made from it: rows 1 and 2 two cells, rows 3 and 4 one.
    ASSERT_EQ(pageAnalyseTables(page, 0, 0), 0);
    TableItem* table = asTable(page->tables);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->hasBorder, 1);
    int r = 0;
    for (TableRow* row : Rows(table)) {
        int real = 0;
        for (TableCell* cell : Cells(row))
            real += !(cell->coveredByColSpan || cell->coveredByRowSpan);
        EXPECT_EQ(real, r < 2 ? 2 : 1) << r;
        r++;
    }
}

TEST_F(TableTest, HorizontalRulesOnlyAddRowSeparatorsWhenBandsOutnumberThreePerRule) {
    struct Case {
        int rows;
        bool separated;
    } cases[] = {{7, true}, {6, false}};
    for (const Case& c : cases) {
        // Rules below the first row and above the last.
        std::string content = TwoColumns(c.rows);
        const float below = 500 - 20 * 0.5f - 2, above = 500 - 20 * (c.rows - 1.5f) - 2;
        content += Rule(45, below, 260, below) + Rule(45, above, 260, above);
        KVNPage* page = PageOf(content);
        ASSERT_NE(page, nullptr);
        AddTableBox({520, 40, 500 - 20.0f * c.rows, 290});
        ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        const PageTabInfo* g = Grid(page);
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(g->rows, c.rows);
        EXPECT_EQ(g->columns, 2) << c.rows;
        // The second row reaches the rule above the last without separators.
        EXPECT_EQ(At(g, 1, 0).rowSpan, c.separated ? 1 : c.rows - 2) << c.rows;
    }
}

TEST_F(TableTest, IgnoreRulesFlagCutsARuledTableByGaps) {
    std::string content = TwoColumns(3);
    for (float y : {512.0f, 492.0f, 472.0f, 452.0f}) content += Rule(45, y, 260, y);
    for (float x : {45.0f, 150.0f, 260.0f}) content += Rule(x, 512, x, 452);
    for (int flags : {0, 1}) {
        const std::string annot =
            "/Annots [<< /Type /Annot /Subtype /Link /Rect [40 450 290 520] /A << /S "
            "/Vandu#20Table#20Box /Flags " +
            std::to_string(flags) + " >> >>] /MediaBox [0 0 600 800]";
        KVNPage* page = PageOf(content, annot);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        ASSERT_EQ(pageAnalyseTables(page, 0, 0), 0);
        TableItem* table = asTable(page->tables);
        ASSERT_NE(table, nullptr) << flags;
        EXPECT_EQ(table->hasBorder, flags ? 0 : 1);
        EXPECT_EQ(tableGetRowCount(table), 3);
        EXPECT_EQ(tableCountColumns(table), 2) << flags;
        EXPECT_NE(tableGetSourceAnnot(table), nullptr);
        // Asking again makes no second table.
        ASSERT_EQ(pageAnalyseTables(page, 0, 0), 0);
        EXPECT_EQ(pageCountTables(page), 1);
    }
}

TEST_F(TableTest, ConfiguredTableBoxGetsALinkAnnotationAndCellsHoldTheirGalleys) {
    std::string content = TwoColumns(3);
    KVNPage* page = PageOf(content);
    ASSERT_NE(page, nullptr);
    AddTableBox({520, 40, 440, 290});
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    AnnotItem* item = doc->annotItems;
    ASSERT_NE(item->annot, nullptr);
    char* iid = dpAnnotGetIID(item->annot);
    ASSERT_NE(iid, nullptr);
    EXPECT_STREQ(iid, "box");
    free(iid);
    ASSERT_EQ(pageAnalyseTables(page, 0, 0), 0);
    TableItem* table = asTable(page->tables);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->hasBorder, 0);
    EXPECT_EQ(tableGetSourceAnnot(table), item->annot);
    EXPECT_EQ(tableGetRowCount(table), 3);
    EXPECT_EQ(tableCountColumns(table), 2);
    for (TableRow* row : Rows(table)) {
        for (TableCell* cell : Cells(row)) {
            ASSERT_EQ(cell->itemCount, 1);
            EXPECT_EQ(cell->items[0]->kind, KVN_DITEM_GALLEY);
        }
    }
    EXPECT_EQ(tableFirstGalley(table), table->firstRow->firstCell->items[0]);
}

TEST_F(TableTest, APageWithoutGalleysMakesItsTablesPastAFailureLeftBefore) {
    KVNPage* page = PageOf("");
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    ASSERT_EQ(page->galleyInfo ? page->galleyInfo->count : 0, 0);
    PageTabInfo* grid = nullptr;
    const DPRect box{500, 40, 400, 300};
    ASSERT_EQ(tabInfoCreate(&grid, 1, 1, &box), 0);
    grid->cells[0].colSpan = grid->cells[0].rowSpan = 1;
    grid->cells[0].box = box;
    grid->next = page->tabInfo;
    page->tabInfo = grid;
    // As the gap density leaves its refusal recorded.
    KVN_ERROR(KVN_ERR_NO_MEMORY, "Gap Density array in table analyse");
    EXPECT_EQ(pageAnalyseTables(page, 0, 0), 0) << kvnErrorText();
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_EQ(pageCountTables(page), 1);
}

TEST_F(TableTest, ATableBoxOnTheLastPageGivenAsHashGetsItsLink) {
    ASSERT_NE(
        OpenDoc(Pages({Show(50, 700, "one"), Show(50, 700, "two")}, "/MediaBox [0 0 600 800]")),
        nullptr);
    const DPRect box{720, 40, 680, 300};
    AnnotItem* item = annotItemCreate("Vandu Table Box", "#", &box, 0, "last");
    ASSERT_NE(item, nullptr) << kvnErrorText();
    doc->annotItems = annotItemPrepend(doc->annotItems, item);
    ASSERT_EQ(annotItemWriteLink(doc, item), 0) << kvnErrorText();
    EXPECT_EQ(item->page, 1);
    ASSERT_NE(item->annot, nullptr);
    DPPage* last = dpDocGetPage(doc->engineDoc, 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(dpPageGetAnnotCount(last), 1);
    EXPECT_GE(dpPageFindAnnot(last, item->annot), 0);
    dpPageFree(last);
}

// ---------------------------------------------------------------------------
// Gap density

class TableGapTest : public TableTest {
protected:
    TableInfo* info = nullptr;

    void TearDown() override {
        tableInfoFree(info);
        TableTest::TearDown();
    }

    // Rows of words, each row a list of {left, right} in points, 10 points a
    // character; rows 20 apart from y 500 down.
    void Make(const std::vector<std::vector<std::pair<float, float>>>& rows) {
        info = tableInfoCreate(nullptr, nullptr);
        std::vector<TableWord> words;
        for (size_t r = 0; r < rows.size(); r++) {
            const float top = 500 - 20.0f * r;
            for (auto [l, rt] : rows[r])
                words.push_back(
                    TableWord{nullptr, DPRect{top, l, top - 10, rt}, int32_t((rt - l) / 10), 0, 0});
        }
        info->words = static_cast<TableWord*>(calloc(words.size(), sizeof(TableWord)));
        memcpy(info->words, words.data(), words.size() * sizeof(TableWord));
        info->wordCount = int32_t(words.size());
        tableInfoSetWords(info);
    }
};

std::vector<std::vector<std::pair<float, float>>> Channel(int rows, int crossed) {
    std::vector<std::vector<std::pair<float, float>>> out;
    for (int i = 0; i < rows; i++) {
        if (i < crossed)
            out.push_back({{10, 130}});
        else
            out.push_back({{10, 50}, {90, 130}});
    }
    return out;
}

TEST_F(TableGapTest, TenTwoColumnRowsGiveOneGapAtTheChannel) {
    Make(Channel(10, 0));
    int error = -1;
    EXPECT_EQ(processTableGaps(&error, info, nullptr, 0, 0), 1);
    EXPECT_EQ(error, 0);
    ASSERT_EQ(info->verticalCount, 1);
    // Twelve slots of 10: the channel's last empty slot starts at 80.
    EXPECT_FLOAT_EQ(info->vertical[0]->position, 80);
    EXPECT_EQ(info->vertical[0]->spans->from, 310);
    EXPECT_EQ(info->vertical[0]->spans->to, 500);
    EXPECT_EQ(info->horizontalCount, 0);
}

TEST_F(TableGapTest, AChannelCrossedInOneRowOfNineStaysAGapInFourItDoesNot) {
    for (int crossed : {1, 4}) {
        tableInfoFree(info);
        Make(Channel(9, crossed));
        int error = -1;
        EXPECT_EQ(processTableGaps(&error, info, nullptr, 0, 0), crossed == 1 ? 1 : 0) << crossed;
        EXPECT_EQ(info->verticalCount, crossed == 1 ? 1 : 0) << crossed;
    }
}

TEST_F(TableGapTest, AValleyOpenToTheRightEdgeIsNoGap) {
    // The counts fall from the left and stay low to the right edge.
    Make({{{10, 130}}, {{10, 50}}, {{10, 50}}, {{10, 50}}, {{10, 50}}, {{10, 50}}});
    int error = -1;
    EXPECT_EQ(processTableGaps(&error, info, nullptr, 0, 0), 0);
    EXPECT_EQ(info->verticalCount, 0);
}

TEST_F(TableGapTest, ThreeBandsGiveTwoRowSeparatorsHalfwayBetween) {
    Make(Channel(3, 0));
    int error = -1;
    ASSERT_EQ(processTableGaps(&error, info, nullptr, 1, 0), 1);
    ASSERT_EQ(info->horizontalCount, 2);
    // Bands are the words' centres plus and minus half the smallest height.
    EXPECT_FLOAT_EQ(info->horizontal[0]->position, (490 + 480) / 2.0f);
    EXPECT_FLOAT_EQ(info->horizontal[1]->position, (470 + 460) / 2.0f);
    EXPECT_EQ(info->horizontal[0]->spans->from, 10);
    EXPECT_EQ(info->horizontal[0]->spans->to, 130);
}

TEST_F(TableGapTest, RegionsTooNarrowOrTooWideAreRefusedAndRecorded) {
    Make(Channel(3, 0));
    // A region narrower than half a character.
    info->meanCharWidth = 300;
    int error = -1;
    EXPECT_EQ(processTableGaps(&error, info, nullptr, 0, 0), 0);
    EXPECT_EQ(error, KVN_ERR_NO_MEMORY);
    EXPECT_STREQ(kvnErrorText(), "Gap Density array in table analyse");
    kvnErrorClear();
    // Over a million slots: refused the same way.
    info->meanCharWidth = 0.0001f;
    EXPECT_EQ(processTableGaps(&error, info, nullptr, 0, 0), 0);
    EXPECT_EQ(error, KVN_ERR_NO_MEMORY);
    kvnErrorClear();
}

// ---------------------------------------------------------------------------
// Bad input: bounded by the test's time limit, no fault.

TEST_F(TableTest, HostileTableBoxesEndInBoundedTime) {
    // 10,200 words in 300 rows, 5,000 ruling segments, a box 10^7 wide,
    // and a spacing factor of 1000.
    std::string content;
    for (int r = 0; r < 300; r++)
        for (int c = 0; c < 34; c++)
            content += "BT /F3 4 Tf " + std::to_string(10 + 17 * c) + " " +
                       std::to_string(3000 - 9 * r) + " Td (w" + std::to_string(c) + ") Tj ET\n";
    for (int i = 0; i < 2500; i++) {
        content += Rule(10 + 0.23f * i, 300, 10 + 0.23f * i, 3010);
        content += Rule(5, 300 + 1.1f * i, 600, 300 + 1.1f * i);
    }
    KVNPage* page = PageOf(content, "/MediaBox [0 0 620 3020]");
    ASSERT_NE(page, nullptr);
    runway->limits[KVN_LIMIT_TABLE_SPACING] = 1000;
    AddTableBox({3020, -5e6f, 0, 5e6f});
    EXPECT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    kvnErrorClear();
    EXPECT_EQ(pageAnalyseTables(page, 0, 0), 0) << kvnErrorText();
    ASSERT_NE(page->tabInfo, nullptr);
    EXPECT_LE(page->tabInfo->rows, KVN_TAB_MAX_BANDS);
    EXPECT_LE(page->tabInfo->columns, KVN_TAB_MAX_GROUPS + 1);
}

}  // namespace
