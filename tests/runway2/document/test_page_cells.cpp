// A page as one table of cells: the grid over its galleys (overlaps taken
// apart, empty cells filling the gaps, row spans), the tab table's row
// bands, and hostile pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/io/kvnnozzle.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvngalley.h"
#include "runway2/analysis/kvntable.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"
#include "tests/runway2/analysis/analysetest.h"

namespace {

class PageCellsTest : public StyledAnalyseTest {
protected:
    KVNPage* page = nullptr;

    // An analysed empty 600 x 800 page (with more page keys when given);
    // galleys are added by hand.
    void EmptyPage(uint32_t features = KVN_DOC_FEATURES_DEFAULT, const std::string& keys = "") {
        ASSERT_NE(OpenDoc(Pages({""}, "/MediaBox [0 0 600 800]" + keys), features), nullptr);
        page = Page(0);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        if (!page->galleyInfo) {
            ASSERT_EQ(ginfoCreate(page), 0);
        }
    }

    // A galley without paragraphs over the box (PDF space: top, left,
    // bottom, right).
    Galley* Add(DPRect box) {
        return AddBoxGalley<int>(page, box, {}, [](DPRect, int) { return nullptr; });
    }

    static int HeldItems(const TableItem* table) {
        int held = 0;
        for (const TableRow* row = table->firstRow; row; row = row->next)
            for (const TableCell* c = row->firstCell; c; c = c->next) held += c->itemCount;
        return held;
    }

    TableItem* OnlyTable() {
        EXPECT_EQ(pageCountTables(page), 1);
        return asTable(page->tables);
    }

    // The table as rows separated by " / ", each cell as "left-right" (or
    // "left-right^top-bottom" with `heights`), its spans when more than
    // one ("x2" columns, "v2" rows) and "#" when it holds an item.
    static std::string Describe(const TableItem* table, bool heights = false) {
        std::string out;
        for (const TableRow* row = table ? table->firstRow : nullptr; row; row = row->next) {
            if (!out.empty()) out += " / ";
            std::string cells;
            for (const TableCell* c = row->firstCell; c; c = c->next) {
                if (!cells.empty()) cells += " ";
                auto n = [](float v) { return std::to_string(int(v)); };
                cells += n(c->box.left) + "-" + n(c->box.right);
                if (heights) cells += "^" + n(c->box.top) + "-" + n(c->box.bottom);
                if (c->colSpan > 1) cells += "x" + std::to_string(c->colSpan);
                if (c->rowSpan > 1) cells += "v" + std::to_string(c->rowSpan);
                if (c->itemCount > 0) cells += "#";
            }
            out += cells;
        }
        return out;
    }
};

TEST_F(PageCellsTest, GridCases) {
    struct Case {
        const char* name;
        std::vector<DPRect> galleys;
        const char* table;
    };
    const Case cases[] = {
        {"two side-by-side galleys filling the page: one row of two cells",
         {{800, 0, 400, 300}, {800, 300, 400, 600}},
         "0-300 300-600 / 0-300# 300-600#"},
        {"a 4-unit overlap meets in its middle",
         {{800, 0, 400, 304}, {800, 300, 400, 600}},
         "0-302 302-600 / 0-302# 302-600#"},
        {"margins and the gutter become empty cells, the top band one wide cell",
         {{700, 72, 400, 290}, {700, 310, 400, 530}},
         "0-72 72-290 290-310 310-530 / 0-530x4 / 0-72 72-290# 290-310 310-530#"},
        {"a tall galley beside two short ones spans their rows",
         {{800, 0, 400, 300}, {800, 300, 600, 600}, {600, 300, 400, 600}},
         "0-300 300-600 / 0-300v2# 300-600# / 300-600#"},
        {"a box reaching into a taller one across it gives back that edge alone",
         {{800, 0, 400, 300}, {700, 290, 600, 600}},
         "0-290 290-600 / 0-290v3# 290-600 / 290-600# / 290-600"},
        {"a box inside another: the holder gives way on the axis of smaller overlap",
         {{800, 0, 400, 600}, {780, 20, 760, 100}},
         "0-20 20-100 100-600 / 0-600x3 / 0-20 20-100# 100-600 / 0-600x3#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmptyPage();
        std::vector<Galley*> made;
        for (const DPRect& box : c.galleys) made.push_back(Add(box));
        ASSERT_EQ(kvnPageGetTableCells(page, 0), 0) << kvnErrorText();
        TableItem* table = OnlyTable();
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(Describe(table), c.table);
        // Every galley sits in exactly one cell, and a second build adds no
        // table: the galleys are taken.
        for (Galley* g : made) EXPECT_NE(g->tableCell, nullptr);
        EXPECT_EQ(kvnPageGetTableCells(page, 0), 0);
        EXPECT_EQ(pageCountTables(page), 1);
    }
}

TEST_F(PageCellsTest, CellBoxesArePdfSpaceAgainstTheCropBoxAndTheFirstRowHasNoHeight) {
    ASSERT_NE(OpenDoc(Pages({""}, "/MediaBox [0 0 600 800] /CropBox [100 50 500 750]")), nullptr);
    page = Page(0);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    if (!page->galleyInfo) {
        ASSERT_EQ(ginfoCreate(page), 0);
    }
    // 20.7 units below the crop top and 10.6 right of its left edge: whole
    // units, truncated.
    Add(DPRect{729.3f, 110.6f, 600, 300});
    ASSERT_EQ(kvnPageGetTableCells(page, 0), 0) << kvnErrorText();
    EXPECT_EQ(Describe(OnlyTable(), true),
              "100-110^750-750 110-300^750-750 / 100-300^750-730x2 / "
              "100-110^730-600 110-300^730-600#");
}

TEST_F(PageCellsTest, NoGalleysNoTable) {
    EmptyPage();
    kvnErrorClear();  // the build must not fail on an empty slot
    EXPECT_EQ(kvnPageGetTableCells(page, 1), 0) << kvnErrorText();
    EXPECT_EQ(pageCountTables(page), 0);
    EmptyPage(KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_TAB_TABLE);
    EXPECT_EQ(kvnPageGetTableCells(page, 0), 0);
    EXPECT_EQ(pageCountTables(page), 0);
}

TEST_F(PageCellsTest, TabTableBandsRowsOfCentresWithinHalfALineAndEmptyRowsForTheGap) {
    EmptyPage(KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_TAB_TABLE);
    // Line height 20 (the first galley's): centres 700, 695 and 690 fall in
    // one band; a galley centred at 500 is 8 whole lines below it.
    Add(DPRect{710, 50, 690, 200});
    Add(DPRect{705, 250, 685, 400});
    Add(DPRect{700, 450, 680, 590});
    Add(DPRect{510, 250, 490, 400});
    ASSERT_EQ(kvnPageGetTableCells(page, 0), 0) << kvnErrorText();
    TableItem* table = OnlyTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(Describe(table), "50-200# 250-400# 450-590# /  /  /  /  /  /  /  /  / 0-0 250-400#");
}

TEST_F(PageCellsTest, HostilePagesEndWithTheirItemsPlacedOnce) {
    // 600 galleys: a grid of 20 x 30, then 600 stacked ones for the tab
    // table, whose bands stop at 256.
    EmptyPage();
    std::vector<Galley*> made;
    for (int r = 0; r < 30; r++)
        for (int c = 0; c < 20; c++)
            made.push_back(
                Add(DPRect{790.0f - 26 * r, 5.0f + 29 * c, 770.0f - 26 * r, 30.0f + 29 * c}));
    ASSERT_EQ(kvnPageGetTableCells(page, 0), 0) << kvnErrorText();
    TableItem* table = OnlyTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(HeldItems(table), 600);
    EXPECT_EQ(tableCountColumns(table), 40);

    EmptyPage(KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_TAB_TABLE);
    for (int i = 0; i < 600; i++) Add(DPRect{795.0f - 1.3f * i, 10, 794.5f - 1.3f * i, 100});
    ASSERT_EQ(kvnPageGetTableCells(page, 0), 0) << kvnErrorText();
    table = OnlyTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(HeldItems(table), 600);
    EXPECT_LE(table->rowCount, 2 * KVN_TAB_TABLE_MAX_BANDS);

    // Nested boxes all inside one another still come apart, and so do
    // more boxes lying over one another than the overlaps ordered first.
    EmptyPage();
    for (int i = 0; i < 50; i++)
        Add(DPRect{790.0f - i * 7, 10.0f + i * 5, 10.0f + i * 7, 590.0f - i * 5});
    ASSERT_EQ(kvnPageGetTableCells(page, 0), 0) << kvnErrorText();
    EXPECT_EQ(pageCountTables(page), 1);
    EmptyPage();
    for (int i = 0; i < 1500; i++)
        Add(DPRect{790.0f - i * 0.25f, 10.0f + i * 0.25f, 300.0f - i * 0.25f, 400.0f + i * 0.25f});
    ASSERT_EQ(kvnPageGetTableCells(page, 0), 0) << kvnErrorText();
    table = OnlyTable();
    ASSERT_NE(table, nullptr);
    EXPECT_LE(HeldItems(table), 1500);
}

// Two text columns written through TABLE, ROW and CELL texts: every word
// once, inside the cells, in the row and column macros' places.
TEST_F(PageCellsTest, AnAnalysedPageIsWrittenAsOneTableWithEachWordOnce) {
    std::string content;
    for (int i = 0; i < 6; i++) {
        content += "BT /F1 10 Tf 72 " + std::to_string(700 - 12 * i) + " Td (left" +
                   std::to_string(i) + " words here) Tj ET ";
        content += "BT /F1 10 Tf 340 " + std::to_string(700 - 12 * i) + " Td (right" +
                   std::to_string(i) + " words here) Tj ET ";
    }
    ASSERT_NE(OpenDoc(Pages({content}, "/MediaBox [0 0 600 800]")), nullptr);
    ASSERT_EQ(kvnDocAnalysePages(doc, 0, 0, nullptr, 0), 0) << kvnErrorText();
    page = Page(0);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    ASSERT_EQ(kvnPageGetTableCells(page, 0), 0) << kvnErrorText();
    ASSERT_EQ(kvnStyleSetSectionText(runway, style, KVN_SECTION_TABLE,
                                     "<table rows=\"[NUMROWS]\" cols=\"[NUMCOLS]\">", "</table>"),
              0);
    ASSERT_EQ(kvnStyleSetSectionText(runway, style, KVN_SECTION_ROW, "<tr>", "</tr>"), 0);
    ASSERT_EQ(kvnStyleSetSectionText(runway, style, KVN_SECTION_CELL,
                                     "<td r=\"[ROWINDEX]\" c=\"[COLINDEX]\">", "</td>"),
              0);
    int length = 0;
    ichar* text = kvnPageOutputToText(page, 0, style, &length);
    ASSERT_NE(text, nullptr) << kvnErrorText();
    const std::string out = Utf8(text);
    free(text);
    EXPECT_EQ(out.rfind("<table rows=", 0), 0u) << out;
    for (int i = 0; i < 6; i++) {
        for (const char* side : {"left", "right"}) {
            const std::string word = side + std::to_string(i);
            const size_t at = out.find(word);
            ASSERT_NE(at, std::string::npos) << word << " in " << out;
            EXPECT_EQ(out.find(word, at + 1), std::string::npos) << word << " twice: " << out;
            EXPECT_LT(out.rfind("<td r=", at), at);
            EXPECT_GT(out.find("</td>", at), at);
        }
    }
    // Each column's lines in their order.
    for (const char* side : {"left", "right"})
        for (int i = 0; i < 5; i++)
            EXPECT_LT(out.find(side + std::to_string(i)), out.find(side + std::to_string(i + 1)));
}

}  // namespace
