// The indentation and margin macros over paragraphs made by hand: INDENT as
// repeated text (its maximum, hanging and drop-cap paragraphs, a line
// without a size), INDENTSIZE, MARGINSIZE against the galley or the page's
// text area with and without "Layout" and on pages of several columns, and
// their errors.
#include <gtest/gtest.h>

#include <string>

#include "global/core/kvnerror.h"
#include "global/geom/quad.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "tests/runway2/output/galleytest.h"

namespace {

class IndentMacroTest : public GalleyOutTest {
protected:
    // Paragraphs of the first page's galley (left edge 72, right 500):
    // `indented` 12 points, its first line 17 right of its second, lines
    // 72-300, 72-290, 75-280; `narrow` 10 points, both lines 272-500; `single`
    // one line 100-300. A side galley of two lines spans 30-560.
    Line* indented = nullptr;
    Line* narrow = nullptr;
    Line* single = nullptr;

    void SetUp() override {
        GalleyOutTest::SetUp();
        indented = At(MakeLine({"First"}, 0, 700, 0, 12), 89, 300);
        Line* second = At(MakeLine({"second"}, 0, 686, 0, 12), 72, 290);
        Line* third = At(MakeLine({"third"}, 0, 672, 0, 12), 75, 280);
        narrow = At(MakeLine({"narrow"}, 0, 650), 272, 500);
        Line* narrow2 = At(MakeLine({"column"}, 0, 638), 272, 500);
        single = At(MakeLine({"single"}, 0, 620), 100, 300);
        MakeGalley({{indented, second, third}, {narrow, narrow2}, {single}});
        MakeGalley(
            {{At(MakeLine({"side"}, 0, 400), 30, 560)}, {At(MakeLine({"note"}, 0, 388), 30, 560)}});
        kvnRunwaySetDoc(runway, doc);
        pages[0]->currentPara = indented;
    }
    void TearDown() override {
        kvnRunwaySetDoc(runway, nullptr);
        GalleyOutTest::TearDown();
    }

    // The line moved to span left to right.
    static Line* At(Line* line, float left, float right) {
        DPRect box;
        quadBounds(&box, &line->quad);
        box.left = left;
        box.right = right;
        quadFromRect(&line->quad, &box);
        return line;
    }

    struct Case {
        const char* name;
        Line** para;
        const char* text;
        const char* expanded;
        int rc;
    };
    void Check(const Case& c) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.text);
        pages[0]->currentPara = *c.para;
        kvnErrorClear();  // each expansion starts clean
        const std::string out = Expand(c.text);
        EXPECT_EQ(kvnErrorCode(), c.rc) << kvnErrorText();
        if (c.rc == 0) {
            EXPECT_EQ(out, c.expanded);
        }
    }
};

TEST_F(IndentMacroTest, IndentWritesOneCopyPerUnitUpToItsMaximum) {
    const Case cases[] = {
        // 17 / (12 x 0.7) = 2.02 units.
        {"two units", &indented, "[INDENT -]", "--", 0},
        {"no limit", &indented, "[INDENT - 0]", "--", 0},
        {"limited", &indented, "[INDENT - 1]", "-", 0},
        {"above the count", &indented, "[INDENT &nbsp; 5]", "&nbsp;&nbsp;", 0},
        {"one line", &single, "[INDENT -]", "", 0},
        {"bad maximum", &indented, "[INDENT x zero]", "", KVN_ERR_SYNTAX},
        {"bad maximum, no indent", &single, "[INDENT x zero]", "", KVN_ERR_SYNTAX},
        {"too many", &indented, "[INDENT x 1 2]", "", KVN_ERR_TOO_MANY_ARGS},
        {"size", &indented, "[INDENTSIZE]", "17", 0},
        {"size doubled", &indented, "[INDENTSIZE 2]", "34", 0},
        {"size halved", &narrow, "[INDENTSIZE 0.5]", "100", 0},
        {"bad multiplier", &indented, "[INDENTSIZE x]", "", KVN_ERR_SYNTAX},
        {"too many", &indented, "[INDENTSIZE 1 2]", "", KVN_ERR_TOO_MANY_ARGS},
    };
    for (const Case& c : cases) Check(c);

    // Four points are half a unit: nothing.
    At(indented, 76, 300);
    Check({"four points", &indented, "[INDENT -]", "", 0});
    // A hanging indent has no copies.
    At(indented, 60, 300);
    Check({"hanging", &indented, "[INDENT -]", "", 0});
    At(indented, 89, 300);
    // A first line without a size has no unit to count in.
    indented->size = 0;
    Check({"size 0", &indented, "[INDENT -]", "", 0});
    indented->size = 12;
    indented->flags |= KVN_LINE_DROP_CAP;
    Check({"drop cap", &indented, "[INDENT -]|[MARGINSIZE first]|[MARGINSIZE left]", "|0|0", 0});
}

TEST_F(IndentMacroTest, MarginsAgainstTheGalleyOrTheTextArea) {
    const Case oneColumn[] = {
        {"first", &indented, "[MARGINSIZE first]", "17", 0},
        {"first of one line", &single, "[MARGINSIZE first]", "0", 0},
        // Left against the text area (30), which the side galley widens.
        {"left", &indented, "[MARGINSIZE left]", "42", 0},
        {"left of one line", &single, "[MARGINSIZE left]", "70", 0},
        // 242 points stop at two inches.
        {"left capped", &narrow, "[MARGINSIZE left]", "144", 0},
        {"left capped, halved", &narrow, "[MARGINSIZE left 0.5]", "72", 0},
        {"right", &indented, "[MARGINSIZE right]", "60", 0},
        {"right doubled", &indented, "[MARGINSIZE right 2]", "120", 0},
        {"top", &indented, "[MARGINSIZE top]", "", KVN_ERR_INVALID_ARG},
        {"bad multiplier", &indented, "[MARGINSIZE left x]", "", KVN_ERR_SYNTAX},
        {"too many", &indented, "[MARGINSIZE left 1 2]", "", KVN_ERR_TOO_MANY_ARGS},
    };
    for (const Case& c : oneColumn) Check(c);

    Features(KVN_FEATURE_LAYOUT);
    const Case layout[] = {
        {"left", &indented, "[MARGINSIZE left]", "0", 0},
        {"left of one line", &single, "[MARGINSIZE left]", "28", 0},
        {"left not capped", &narrow, "[MARGINSIZE left]", "200", 0},
        {"right", &indented, "[MARGINSIZE right]", "60", 0},
    };
    for (const Case& c : layout) Check(c);

    pages[0]->columnState = 2;
    const Case columns[] = {
        {"left", &indented, "[MARGINSIZE left]", "0", 0},
        {"left", &narrow, "[MARGINSIZE left]", "200", 0},
        // The galley's right edge against the paragraph's widest line.
        {"right", &indented, "[MARGINSIZE right]", "200", 0},
        {"right", &narrow, "[MARGINSIZE right]", "0", 0},
    };
    for (const Case& c : columns) Check(c);
    Features(0);
    Check({"right without layout", &indented, "[MARGINSIZE right]", "0", 0});

    struct Kind {
        int32_t kind;
        float expected;
    } kinds[] = {{1, 17}, {2, 0}, {3, 0}, {0, 0}, {4, 0}};
    for (const Kind& k : kinds) EXPECT_FLOAT_EQ(paraMarginSize(indented, k.kind), k.expected);
    EXPECT_FLOAT_EQ(paraMarginSize(nullptr, 1), 0);
}

TEST_F(IndentMacroTest, AHangingFirstLineIsANegativeMargin) {
    At(indented, 60, 300);
    EXPECT_FLOAT_EQ(paraMarginSize(indented, 1), -12);
    Check({"first", &indented, "[MARGINSIZE first]", "0", 0});
    // Half up, truncated towards zero: -11.5 gives -11.
    Check({"size", &indented, "[INDENTSIZE]", "-11", 0});
}

TEST_F(IndentMacroTest, MacrosNeedAParagraphOfTheCurrentPage) {
    Line* none = nullptr;
    for (const char* text : {"[INDENT -]", "[INDENTSIZE]", "[INDENTSIZE 2]", "[MARGINSIZE left]"})
        Check({"no paragraph", &none, text, "", KVN_ERR_NOT_IN_SCOPE});
    kvnDocSetCurrentPage(doc, -1);
    Check({"no page", &indented, "[INDENT -]", "", KVN_ERR_NOT_IN_SCOPE});
    EXPECT_STREQ(kvnErrorText(), "INDENT macro out of scope, no active page");
    kvnRunwaySetDoc(runway, nullptr);
    Check({"no document", &indented, "[MARGINSIZE left]", "", KVN_ERR_NOT_IN_SCOPE});
    EXPECT_STREQ(kvnErrorText(), "MARGINSIZE macro out of scope, no active document");
}

}  // namespace
