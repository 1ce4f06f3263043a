// Gridded text of analysed pages: which lines a region takes, rows and
// columns, the character width remembered per document, the fallback
// measures and grids of pages with tiny text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "global/io/kvnoutputmap.h"
#include "runway2/analysis/kvngridded.h"
#include "runway2/output/kvnstyle.h"
#include "tests/runway2/analysis/analysetest.h"

namespace {

// A line of Courier text (6 units a character at size 10) at x, y.
std::string Courier(float x, float y, const std::string& text, float size = 10) {
    char buf[160];
    snprintf(buf, sizeof buf, "BT /F3 %.3f Tf %.3f %.3f Td (", size, x, y);
    return buf + text + ") Tj ET\n";
}

// The same, turned by five degrees: its baseline is not level.
std::string Turned(float x, float y, const std::string& text) {
    char buf[160];
    snprintf(buf, sizeof buf, "BT /F3 10 Tf 0.99619 0.08716 -0.08716 0.99619 %.3f %.3f Tm (", x, y);
    return buf + text + ") Tj ET\n";
}

// The output's lines (a final newline ends the last one).
std::vector<std::string> Rows(const std::string& text) {
    std::vector<std::string> rows;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        rows.push_back(text.substr(at, nl - at));
    if (at < text.size()) rows.push_back(text.substr(at));
    return rows;
}

// The rows that hold more than spaces.
std::vector<std::string> Inked(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& r : Rows(text))
        if (r.find_first_not_of(' ') != std::string::npos) out.push_back(r);
    return out;
}

class GriddedTest : public StyledAnalyseTest {
protected:
    // The gridded text of a page of the current document (region in the
    // runway's {top, bottom, left, right} order, or none).
    std::string Grid(int32_t index, const DPRect* region = nullptr) {
        int length = -1;
        ichar* text = griddedTextOutput(Page(index), style, region, &length);
        EXPECT_NE(text, nullptr) << kvnErrorText();
        std::string out = Utf8(text);
        free(text);
        return out;
    }
};

TEST_F(GriddedTest, RegionTakesOnlyLinesMostlyInsideIt) {
    OpenDoc(Pages({Courier(50, 200, "Hello world") + Courier(50, 100, "Second line")}));
    KVNPage* page = Page(0);
    ASSERT_EQ(kvnPageEnsureAnalysed(page), 0) << kvnErrorText();
    // DPRect regions: {top, left, bottom, right}.
    struct Case {
        const char* name;
        DPRect region;
        const char* wanted;  // the inked rows, joined by '|'
    };
    const Case cases[] = {
        {"no line at all", {290, 200, 250, 290}, ""},
        {"half of the first line", {215, 50, 195, 83}, ""},
        {"all of the first line", {215, 40, 195, 200}, "Hello world"},
        // 85 percent inside: its column, left of the region, is the row's first.
        {"line starting left of the region", {215, 60, 195, 300}, "Hello world"},
        {"both lines", {300, 0, 0, 300}, "Hello world|Second line"},
    };
    for (const Case& c : cases) {
        int rc = -1;
        const std::string out =
            CaptureOutput([&] { return assignElementsToLines(page, style, &c.region, 0); }, &rc);
        EXPECT_EQ(rc, 0) << c.name << ": " << kvnErrorText();
        std::string inked;
        for (const std::string& r : Inked(out)) {
            const size_t first = r.find_first_not_of(' ');
            inked += (inked.empty() ? "" : "|") + r.substr(first);
        }
        EXPECT_EQ(inked, c.wanted) << c.name;
        if (std::string(c.wanted).empty()) {
            EXPECT_EQ(out, "") << c.name;
        }
    }
}

// Courier at size 10: 6 units a character on a 300-unit page, so 50
// columns and cell = floor(x * 51 / 300).
TEST_F(GriddedTest, LinesAtOneHeightShareARow) {
    OpenDoc(Pages({Courier(30, 250, "Left text") + Courier(170, 250, "Right text")}));
    const std::vector<std::string> rows = Inked(Grid(0));
    ASSERT_EQ(rows.size(), 1u) << Grid(0);
    // Cell 5 and cell 28: "Left text" covers 5 to 13, spaces fill 14 to 27.
    EXPECT_EQ(rows[0], "     Left text              Right text");
    EXPECT_NEAR(griddedRememberedWidth(doc), 6.0f, 0.01f);
}

TEST_F(GriddedTest, LeftsWithinHalfACharacterShareAColumn) {
    // floor(57 * 51 / 300) = 9 and floor(59 * 51 / 300) = 10 as they stand.
    OpenDoc(Pages(
        {Courier(57, 250, "First") + Courier(59, 150, "Second") + Courier(150, 50, "Third")}));
    const std::vector<std::string> rows = Inked(Grid(0));
    ASSERT_EQ(rows.size(), 3u);
    const size_t a = rows[0].find_first_not_of(' '), b = rows[1].find_first_not_of(' ');
    EXPECT_EQ(a, b) << rows[0] << "\n" << rows[1];
    EXPECT_TRUE(a == 9 || a == 10) << a;
    EXPECT_EQ(rows[2].find_first_not_of(' '), 25u);  // 150 * 51 / 300
}

TEST_F(GriddedTest, WidthChangesAgainstTheRememberedWidth) {
    struct Case {
        float second;  // font size of the second page; the first is 10
        bool kept;     // the first page's width stays
    };
    const Case cases[] = {
        {11.5f, true},   // 15 percent wider
        {8.5f, true},    // 15 percent narrower
        {7.5f, false},   // 25 percent narrower
        {13.0f, false},  // 30 percent wider
    };
    for (const Case& c : cases) {
        OpenDoc(Pages(
            {Courier(20, 250, "Hello world") + Courier(150, 150, "abc"),
             Courier(20, 250, "Hello world", c.second) + Courier(150, 150, "abc", c.second)}));
        Grid(0);
        EXPECT_NEAR(griddedRememberedWidth(doc), 6.0f, 0.01f) << c.second;
        const std::vector<std::string> rows = Inked(Grid(1));
        const float own = 0.6f * c.second;
        const float width = c.kept ? 6.0f : own;
        EXPECT_NEAR(griddedRememberedWidth(doc), c.kept ? 6.0f : own, 0.01f) << c.second;
        // The second line's cell follows the width used.
        const int columns = int(300 / width);
        ASSERT_EQ(rows.size(), 2u) << c.second;
        EXPECT_EQ(rows[1].find("abc"), size_t(150 * (columns + 1) / 300)) << c.second;
    }
}

TEST_F(GriddedTest, LinesNeverInTheBaseFontGetTheFallbackMeasures) {
    // Turned lines have no level baseline: width 6, rows 12 units.
    OpenDoc(Pages({Turned(60, 200, "Hello") + Turned(60, 134, "world")}));
    const std::string out = Grid(0);
    const std::vector<std::string> rows = Rows(out);
    std::vector<size_t> inked;
    for (size_t i = 0; i < rows.size(); i++)
        if (rows[i].find_first_not_of(' ') != std::string::npos) inked.push_back(i);
    ASSERT_EQ(inked.size(), 2u) << out;
    // Centres 66 apart: the first row's line, then (66 - 12) / 12 = 4 blank ones.
    EXPECT_EQ(inked[1] - inked[0], 5u) << out;
    // Left near 59 of a 300-unit region: floor(59 * 51 / 300) = 10.
    EXPECT_EQ(rows[inked[0]].find_first_not_of(' '), 10u) << out;
    EXPECT_EQ(griddedRememberedWidth(doc), 0.0f);
}

TEST_F(GriddedTest, BlankedEndsStayInTheGridOnly) {
    OpenDoc(Pages({Courier(50, 200, "  Hello  ") + Courier(50, 100, "world")}));
    const std::vector<std::string> rows = Inked(Grid(0));
    ASSERT_EQ(rows.size(), 2u);
    // The blanked spaces write nothing: the text keeps the column of its
    // box, which starts with them.
    EXPECT_EQ(rows[0], "        Hello") << rows[0];
    // The page's lines read as the analysis left them.
    int spaces = 0;
    for (DItem* item = Page(0)->paras; item; item = item->next) {
        for (Line* line = reinterpret_cast<ParaInfo*>(item)->lines; line; line = line->next) {
            for (int32_t i = 0; i < line->length; i++) {
                EXPECT_NE(line->text[i], 0xEFFA);
                spaces += line->text[i] == ' ' || line->text[i] == 0xE001;
            }
        }
    }
    EXPECT_GT(spaces, 0);
}

TEST_F(GriddedTest, EachDocumentGetsItsOwnWidth) {
    const std::string first = Pages({Courier(20, 250, "Hello world") + Courier(150, 150, "abc")});
    const std::string second =
        Pages({Courier(20, 250, "Hello world", 11) + Courier(150, 150, "abc", 11)});
    OpenDoc(first);
    Grid(0);
    EXPECT_NEAR(griddedRememberedWidth(doc), 6.0f, 0.01f);
    // Another document while the first is still open.
    writeTextFile(at("second.pdf"), second);
    KVNDoc* other = kvnDocCreate(runway, at("second.pdf").c_str(), KVN_DOC_FEATURES_DEFAULT);
    ASSERT_NE(other, nullptr) << kvnErrorText();
    KVNPage* page = kvnDocGetPage(other, 0);
    ichar* text = griddedTextOutput(page, style, nullptr, nullptr);
    EXPECT_NE(text, nullptr) << kvnErrorText();
    free(text);
    EXPECT_NEAR(griddedRememberedWidth(other), 6.6f, 0.01f);
    EXPECT_EQ(griddedRememberedWidth(doc), 0.0f);
    kvnPageRelease(page);
    // Freed, the document leaves nothing a new one at its address could take.
    const KVNDoc* gone = other;
    kvnDocFree(other);
    EXPECT_EQ(griddedRememberedWidth(gone), 0.0f);
}

TEST_F(GriddedTest, TinyTextOnAHugePageMakesABoundedGrid) {
    const std::string box = "/MediaBox [0 0 14400 14400]";
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"tiny text in the middle", Courier(7000, 7000, std::string(60, 'x'), 0.01f)},
        {"tiny text across the page",
         "BT /F3 0.01 Tf 72 Tc 0 7000 Td (" + std::string(200, 'x') + ") Tj ET\n"},
    };
    for (const Case& c : cases) {
        OpenDoc(Pages({c.content}, box));
        const std::string out = Grid(0);
        const std::vector<std::string> rows = Rows(out);
        EXPECT_LE(rows.size(), size_t(KVN_GRID_MAX_COLUMNS) + 2) << c.name;
        for (const std::string& r : rows) EXPECT_LE(r.size(), size_t(KVN_GRID_MAX_COLUMNS) + 700);
    }
}

// The word map applies to a line's first and last words in the grid as it
// does elsewhere: blanking a line's end spaces must not hide its words from
// the map.
TEST_F(GriddedTest, WordMapReachesWordsBesideBlankedEnds) {
    writeTextFile(at("wordmap.txt"), "colour:color\n");
    ASSERT_EQ(kvnRunwayLoadLut(runway, at("wordmap.txt").c_str(), "WordMap"), 0) << kvnErrorText();
    struct Case {
        const char* name;
        std::string line;
    };
    const Case cases[] = {
        {"no end spaces", "colour"},
        {"leading spaces", "  colour"},
        {"trailing spaces", "colour  "},
        {"both", "  colour  "},
    };
    for (const Case& c : cases) {
        OpenDoc(Pages({Courier(50, 200, c.line) + Courier(50, 100, "shape")}));
        const std::string out = Grid(0);
        EXPECT_NE(out.find("color"), std::string::npos) << c.name << ":\n" << out;
        EXPECT_EQ(out.find("colour"), std::string::npos) << c.name << ":\n" << out;
    }
}

// A page box wider than a float holds: the grid of its lines is still made
// (capped), not a cell array sized from an infinite width.
TEST_F(GriddedTest, PageBoxWiderThanAFloatHoldsStillMakesAGrid) {
    OpenDoc(Pages({Courier(50, 200, "Hello world") + Courier(50, 100, "Second line")},
                  "/MediaBox [-3e38 -3e38 3e38 3e38]"));
    const std::string out = Grid(0);
    EXPECT_NE(out.find("Hello world"), std::string::npos) << out;
    EXPECT_NE(out.find("Second line"), std::string::npos) << out;
}

}  // namespace
