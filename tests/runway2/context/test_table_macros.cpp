// The table macros over a table made by hand on an analysed page: spans,
// indexes, counts, widths and right edges, the conditional texts, the SYLK
// style code, their scope errors, and COUNTER with a retried expansion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvntable.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnstyle.h"
#include "tests/runway2/analysis/analysetest.h"

namespace {

// Ten-point body text in two paragraphs, then a line of 14-point bold.
const char* const kPage =
    "BT /F1 10 Tf 72 700 Td (The body text opens on this line) Tj "
    "0 -12 Td (and goes on over a second line of text) Tj ET "
    "BT /F1 10 Tf 72 640 Td (A second paragraph of body text) Tj "
    "0 -12 Td (that ends on its second line.) Tj ET "
    "BT /F4 14 Tf 72 540 Td (Bold Heading) Tj ET";

class TableMacroTest : public StyledAnalyseTest {
protected:
    KVNPage* page = nullptr;
    TableItem* table = nullptr;
    TableRow* first = nullptr;
    TableRow* second = nullptr;
    TableCell* wide = nullptr;     // row 1: 100-400, 3 columns, 2 rows, empty
    TableCell* covered = nullptr;  // row 2: under the wide cell
    TableCell* plain = nullptr;    // row 2: 400-460, holds the bold heading

    void SetUp() override {
        StyledAnalyseTest::SetUp();
        ASSERT_NE(OpenDoc(Pages({kPage}, "/MediaBox [0 0 600 800]")), nullptr);
        ASSERT_EQ(kvnDocAnalysePages(doc, 0, 0, nullptr, 0), 0) << kvnErrorText();
        page = Page(0);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        kvnDocSetCurrentPage(doc, 0);
        ASSERT_EQ(styleSetFontBands(style, 7, 5), 0);
        Activate();

        table = pageAddTable(page, nullptr);
        ASSERT_NE(table, nullptr);
        table->item.box = DPRect{700, 50, 400, 460};
        table->hasBorder = 1;
        first = tableAddRow(table);
        second = tableAddRow(table);
        const DPRect wideBox{700, 100, 600, 400}, a{700, 200, 600, 300}, b{700, 300, 600, 400};
        wide = tableAddCell(first, 3, 2, &wideBox, 0, 0);
        tableAddCell(first, 1, 1, &a, 1, 0);
        tableAddCell(first, 1, 1, &b, 1, 0);
        const DPRect under{600, 100, 500, 400}, right{600, 400, 500, 460};
        covered = tableAddCell(second, 3, 1, &under, 0, 1);
        plain = tableAddCell(second, 1, 1, &right, 0, 0);
        ASSERT_NE(plain, nullptr);
        DItem* heading = BoldGalley();
        ASSERT_NE(heading, nullptr);
        ASSERT_EQ(tableCellAddItem(plain, heading), 0);
    }

    // The galley whose first word is the bold heading.
    DItem* BoldGalley() {
        for (int32_t i = 0; page->galleyInfo && i < page->galleyInfo->count; i++) {
            Galley* g = asGalley(page->galleyInfo->galleys[i]);
            if (g && g->paraCount > 0 && g->paras[0]->size > 12) return &g->item;
        }
        return nullptr;
    }

    // Makes the row and cell (1-based numbers) current as the table writer
    // does; 0 leaves none.
    void At(int32_t row, int32_t cell) {
        page->currentTable = &table->item;
        table->currentRow = row ? table->rowIndex[row - 1] : nullptr;
        table->currentRowNumber = row;
        if (!table->currentRow) return;
        table->currentRow->currentCell = cell ? table->currentRow->cellIndex[cell - 1] : nullptr;
        table->currentRow->currentCellNumber = cell;
    }

    struct Case {
        const char* text;
        const char* expected;
        const char* message;  // part of the error's text, for failures
    };
    void Cases(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            EXPECT_EQ(Run(c.text), c.expected);
            if (c.message) {
                EXPECT_NE(std::string(kvnErrorText()).find(c.message), std::string::npos)
                    << kvnErrorText();
            }
        }
    }

    // The expansion with the page current; "<error N>" on failure.
    std::string Run(const char* text) {
        kvnErrorClear();  // each expansion starts clean
        int length = 0;
        ichar* out = kvnPageExpandTemplateC(page, style, text, &length);
        std::string s = out ? Utf8(out) : "<error " + std::to_string(kvnErrorCode()) + ">";
        free(out);
        return s;
    }
};

TEST_F(TableMacroTest, InTheWideEmptyFirstCell) {
    At(1, 1);
    doc->defaultSizeStat = 10;
    Cases({
        {"[COLSPANCHAR |]", "|||", nullptr},
        {"[ROWSPAN] [COLSPAN] [ROWINDEX] [COLINDEX]", "2 3 1 1", nullptr},
        {"[NUMROWS] [NUMCOLS]", "2 3", nullptr},
        // (400 - 50 + 0.5) whole points, in twips and times a factor.
        {"[COLRIGHT] [COLRIGHT 2.5] [COLRIGHT -1]", "7000 875 -350", nullptr},
        // 300 wide less the two cells the span covers, in half body sizes.
        {"[CELLWIDTH]", "20", nullptr},
        {"[SYLKFORMAT]", "SM0", nullptr},
        // The macro gets a backslash and a bracket ("[[" is the engine's own
        // escape of the bracket).
        {"[ISEMPTYCELL '\\[[' full]", "[", nullptr},
        {"[ISEMPTYCELL a\\b full]", "ab", nullptr},
        {"[ISEMPTYCELL * full]", "", nullptr},
        {"[ISROWSPAN starts under]", "starts", nullptr},
        {"[ISROWSPAN * under]", "", nullptr},
        {"[ISTABBORDER ruled plain]", "ruled", nullptr},
        {"[ISINTABLE in out]", "in", nullptr},
        {"[ISINTABLE in]", "in", nullptr},
    });
}

TEST_F(TableMacroTest, InTheRowsBelow) {
    doc->defaultSizeStat = 10;
    At(2, 1);
    Cases({
        {"[ISROWSPAN starts under]", "under", nullptr},
        {"[ISROWSPAN starts]", "", nullptr},
        {"[ROWINDEX][COLINDEX]", "21", nullptr},
    });
    At(2, 2);
    Cases({
        // The first word is bold in the largest size: band 1.
        {"[SYLKFORMAT]", "SDM7", nullptr},
        {"[ISEMPTYCELL empty full]", "full", nullptr},
        {"[ISEMPTYCELL empty]", "", nullptr},
        {"[ISROWSPAN starts under]", "", nullptr},
        {"[COLSPANCHAR ab]", "ab", nullptr},
        {"[CELLWIDTH]", "12", nullptr},
    });
    table->hasBorder = 0;
    Cases({{"[ISTABBORDER ruled plain]", "plain", nullptr}});
}

TEST_F(TableMacroTest, ScopeAndArgumentErrors) {
    At(1, 1);
    Cases({
        {"[COLRIGHT x]", "<error 12>", "Invalid multiplier for COLRIGHT macro"},
        {"[COLRIGHT 1 2]", "<error 7>", "Too many arguments for COLRIGHT macro"},
        {"[COLSPANCHAR a b]", "<error 7>", "COLSPANCHAR"},
        {"[ISEMPTYCELL a b c]", "<error 7>", "ISEMPTYCELL"},
        {"[ISROWSPAN a b c]", "<error 7>", "ISROWSPAN"},
        {"[ISINTABLE a b c]", "<error 7>", "ISINTABLE"},
        {"[ROWSPAN 1]", "<error 7>", "Too many arguments for macro 'ROWSPAN'"},
        {"[ISEMPTYCELL]", "<error 10>", "Missing parameters from macro 'ISEMPTYCELL'"},
    });
    doc->defaultSizeStat = 0;
    Cases({{"[CELLWIDTH]", "<error 19>", "cellWidthGen"}});
    At(1, 0);
    Cases({
        {"[ROWINDEX]", "1", nullptr},
        {"[COLINDEX]", "<error 25>", "COLINDEX macro out of Scope, no active cell"},
        {"[COLRIGHT]", "<error 25>", "No table cell in scope"},
        {"[SYLKFORMAT]", "<error 25>", "SYLKFORMAT"},
    });
    At(0, 0);
    Cases({
        {"[ROWINDEX]", "<error 25>", "ROWINDEX macro out of Scope, no active row"},
        {"[COLRIGHT]", "<error 25>", "No table row in scope"},
        {"[NUMROWS]", "2", nullptr},
    });
    page->currentTable = nullptr;
    Cases({
        {"[NUMROWS]", "<error 25>", "No table in scope"},
        {"[ISINTABLE in out]", "out", nullptr},
        {"[ISINTABLE in]", "", nullptr},
        {"[ROWSPAN]", "<error 25>", "ROWSPAN macro out of scope, no active table"},
        {"[COLSPAN]", "<error 25>", "COLSPAN macro out of Scope, no active table"},
        {"[NUMCOLS]", "<error 25>", "NUMCOLS macro out of scope, no active table"},
        {"[ISTABBORDER a b]", "<error 25>", "ISTABBORDER"},
        {"[CELLWIDTH]", "<error 25>", "CELLWIDTH"},
    });
    kvnRunwaySetDoc(runway, nullptr);
    EXPECT_EQ(Expand("[ISINTABLE in out]"), "");
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_IN_SCOPE);
}

TEST_F(TableMacroTest, ATableOfThreeHundredColumnsCountsAndRepeatsPastTheFirstBuffer) {
    TableItem* big = pageAddTable(page, nullptr);
    TableRow* row = tableAddRow(big);
    for (int i = 0; i < 300; i++) ASSERT_NE(tableAddCell(row, 1, 1, nullptr, 0, 0), nullptr);
    TableRow* under = tableAddRow(big);
    ASSERT_NE(tableAddCell(under, 300, 1, nullptr, 0, 0), nullptr);
    page->currentTable = &big->item;
    big->currentRow = under;
    big->currentRowNumber = 2;
    under->currentCell = under->firstCell;
    under->currentCellNumber = 1;
    EXPECT_EQ(Run("[NUMCOLS]"), "300");
    // The count is remembered, and forgotten when a cell is added.
    ASSERT_NE(tableAddCell(row, 2, 1, nullptr, 0, 0), nullptr);
    EXPECT_EQ(Run("[NUMCOLS]"), "302");
    std::string cells;
    for (int i = 0; i < 300; i++) cells += "<td/>";
    EXPECT_EQ(Run("[COLSPANCHAR <td/>]"), cells);
}

TEST_F(TableMacroTest, CounterAddsSetsAndKeepsItsValueThroughARetriedExpansion) {
    Cases({
        {"[COUNTER set 5][COUNTER 2][COUNTER]", "7", nullptr},
        {"[COUNTER -10][COUNTER]", "-3", nullptr},
        {"[COUNTER x]", "<error 19>", "COUNT"},
        {"[COUNTER reset 5]", "<error 12>", "COUNT"},
        {"[COUNTER set 1 2]", "<error 7>", "Too many arguments for COUNTER macro"},
        {"[COUNTER set x]", "<error 19>", "COUNT"},
        {"[COUNTER set 2147483647][COUNTER 5][COUNTER]", "2147483647", nullptr},
    });
    // The first try runs out of room after the increment; the retry starts
    // from the counter the first try found.
    ASSERT_EQ(Run("[COUNTER set 0]"), "");
    const std::string out = Run("[COUNTER 1][REPEAT 3000 x][COUNTER]");
    EXPECT_EQ(out, std::string(3000, 'x') + "1");
    // Outside any document the counter still counts.
    kvnRunwaySetDoc(runway, nullptr);
    EXPECT_EQ(Expand("[COUNTER 1][COUNTER]"), "2");
    int32_t* value = counterMacroValue(runway);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 2);
}

}  // namespace
