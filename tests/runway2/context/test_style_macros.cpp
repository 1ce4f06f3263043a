// The style-sheet macros over an analysed page: INFOTABLE over the six
// tables, the index macros, the IGIS macros, LEADING, the paragraph
// statistics that tell paragraph styles apart, and their errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/xml/srep.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnpara.h"
#include "runway2/context/kvninfotable.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvncss.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"
#include "tests/runway2/analysis/analysetest.h"

namespace {

// Two paragraphs of three 10-point lines 12 points apart, then a line of
// 14-point bold on its own.
const char* const kThreeParas =
    "BT /F1 10 Tf 72 700 Td (The first paragraph opens on this line) Tj "
    "0 -12 Td (and goes on over a second line of text) Tj "
    "0 -12 Td (to end on the third line.) Tj ET "
    "BT /F1 10 Tf 72 620 Td (The second paragraph opens on this line) Tj "
    "0 -12 Td (and goes on over a second line of text) Tj "
    "0 -12 Td (to end on the third line too.) Tj ET "
    "BT /F4 14 Tf 72 540 Td (A Heading) Tj ET";

class StyleMacroTest : public StyledAnalyseTest {
protected:
    KVNPage* page = nullptr;

    void SetUp() override {
        StyledAnalyseTest::SetUp();
        ASSERT_NE(OpenDoc(Pages({kThreeParas}, "/MediaBox [0 0 600 800]")), nullptr);
        ASSERT_EQ(kvnDocAnalysePages(doc, 0, 0, nullptr, 0), 0) << kvnErrorText();
        page = Page(0);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        kvnDocSetCurrentPage(doc, 0);
        Activate();
    }

    // The page's paragraphs' first lines in the order they were made.
    std::vector<Line*> Paras() {
        std::vector<Line*> out;
        for (DItem* item = page->paras; item; item = item->next)
            out.insert(out.begin(), reinterpret_cast<ParaInfo*>(item)->lines);
        return out;
    }

    void SetDef(ichar* CSSStyle::*slot, const char* text) {
        free(style->css->*slot);
        style->css->*slot = text ? utf8toistrAlloc(text) : nullptr;
    }

    // The expansion with the page current, and the error code in *rc.
    std::string Run(const char* text, int* rc = nullptr) {
        kvnErrorClear();  // each expansion starts clean
        int length = 0;
        ichar* out = kvnPageExpandTemplateC(page, style, text, &length);
        if (rc) *rc = out ? 0 : kvnErrorCode();
        std::string s = out ? Utf8(out) : "<error>";
        free(out);
        return s;
    }
};

TEST_F(StyleMacroTest, TheFixtureHasThreeParagraphs) {
    const std::vector<Line*> paras = Paras();
    ASSERT_EQ(paras.size(), 3u);
    int32_t steps = 0;
    EXPECT_NEAR(paraGetLeading(paras[0], 0, &steps), 12, 0.01);
    EXPECT_NEAR(paraGetLeading(paras[1], 0, &steps), 12, 0.01);
    EXPECT_EQ(paras[2]->next, nullptr);
}

TEST_F(StyleMacroTest, LeadingInEachUnit) {
    const std::vector<Line*> paras = Paras();
    ASSERT_EQ(paras.size(), 3u);
    struct Case {
        int para;
        const char* text;
        const char* expanded;
    } cases[] = {
        {0, "[LEADING]", "12.0"},      {0, "[LEADING tw]", "240"},   {0, "[LEADING in]", "0.17"},
        {0, "[LEADING 1.5]", "18.00"}, {0, "[LEADING rtf]", "-240"}, {0, "[LEADING cm]", "0.42"},
        {0, "[LEADING mm]", "4.23"},   {0, "[LEADING per]", "120"},  {0, "[LEADING em]", "1.20"},
        {2, "[LEADING rtf]", "1"},     {2, "[LEADING em]", "1.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        page->currentPara = paras[size_t(c.para)];
        int rc = -1;
        EXPECT_EQ(Run(c.text, &rc), c.expanded);
        EXPECT_EQ(rc, 0) << kvnErrorText();
    }
    struct Bad {
        Line* para;
        const char* text;
        int code;
    } bad[] = {
        {paras[0], "[LEADING x]", KVN_ERR_SYNTAX},
        {paras[0], "[LEADING in cm]", KVN_ERR_TOO_MANY_ARGS},
        {nullptr, "[LEADING]", KVN_ERR_NOT_IN_SCOPE},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.text);
        page->currentPara = b.para;
        int rc = 0;
        Run(b.text, &rc);
        EXPECT_EQ(rc, b.code);
    }
}

TEST_F(StyleMacroTest, EqualParaDefTextsShareOneRow) {
    const std::vector<Line*> paras = Paras();
    ASSERT_EQ(paras.size(), 3u);
    // The index is no part of the comparison: the first two paragraphs
    // differ only in it.
    SetDef(&CSSStyle::paraDef, "p.s[IINDEX] {[LEADING]}");
    EXPECT_EQ(Run("[INFOTABLE ParaDef]"), "p.s0 {12.0}\np.s2 {17.0}\n");
    ASSERT_EQ(page->paraStatCount, 3);
    std::vector<int32_t> styleIds;
    for (ParaStat* s = page->paraStats; s; s = s->next) styleIds.push_back(s->styleId);
    EXPECT_EQ(styleIds, (std::vector<int32_t>{0, 0, 2}));
    // Each entry keeps its paragraph's margins and spacing.
    for (ParaStat* s = page->paraStats; s; s = s->next) {
        SCOPED_TRACE(s->id);
        EXPECT_EQ(s->para, paras[size_t(s->id)]);
        EXPECT_EQ(s->leftMargin, paraMarginSize(s->para, 2));
        EXPECT_EQ(s->rightMargin, paraMarginSize(s->para, 3));
        EXPECT_EQ(s->firstMargin, paraMarginSize(s->para, 1));
        EXPECT_EQ(s->page, 0);
    }
    EXPECT_NEAR(page->paraStats->leading, 12, 0.01);
    EXPECT_NEAR(page->paraStats->leadingPercent, 120, 0.1);
    // PARAINDEX names the row each paragraph's text refers to.
    for (size_t i = 0; i < paras.size(); i++) {
        page->currentPara = paras[i];
        EXPECT_EQ(Run("[PARAINDEX]"), i == 2 ? "2" : "0") << i;
    }
    // A paragraph's later line finds its paragraph's entry.
    page->currentPara = paras[1]->next;
    EXPECT_EQ(Run("[PARAINDEX]"), "0");
}

TEST_F(StyleMacroTest, EmptyRowsOfPageAndDocumentTables) {
    ASSERT_GT(doc->fontStatCount, 1);
    ASSERT_GT(page->galleyInfo->count, 0);
    // A page table adds nothing for a row that expands to nothing; a
    // document table still ends each row with a line feed.
    SetDef(&CSSStyle::galleyDef, "");
    EXPECT_EQ(Run("<[INFOTABLE GalleyDef]>"), "<>");
    SetDef(&CSSStyle::fontDef, "");
    EXPECT_EQ(Run("<[INFOTABLE FontDef]>"),
              "<" + std::string(size_t(doc->fontStatCount), '\n') + ">");
    // A table whose row template is missing is one of empty rows too.
    SetDef(&CSSStyle::pictureDef, nullptr);
    EXPECT_EQ(Run("<[INFOTABLE PictureDef]>"), "<>");
}

TEST_F(StyleMacroTest, RowsMakeTheirEntryCurrent) {
    // Fonts: FONTINDEX and FONTBASEINDEX print the row; after the table
    // they print -1 until a row or a text run makes a font current.
    SetDef(&CSSStyle::fontDef, "[IINDEX]=[FONTINDEX]=[FONTBASEINDEX]=[FONTINDEX 10]");
    std::string expected;
    for (int32_t i = 0; i < doc->fontStatCount; i++) {
        const std::string n = std::to_string(i);
        expected += n + "=" + n + "=" + n + "=" + std::to_string(i + 10) + "\n";
    }
    style->curFontIndex = 3;
    EXPECT_EQ(Run("[INFOTABLE FontDef]|[FONTINDEX]|[FONTBASEINDEX]|[GENSETINDEX]"),
              expected + "|-1|-1|-1");
    // Colours: the row's colour is the style's current colour.
    ASSERT_EQ(doc->colourCount, 1);
    SetDef(&CSSStyle::colorDef, ".c[IINDEX 1] [IINDEX]");
    EXPECT_EQ(Run("[INFOTABLE ColorDef]"), ".c1 0\n");
    // Galleys: each row's box is its galley's, so GALLEYINDEX finds it.
    SetDef(&CSSStyle::galleyDef, "[GALLEYINDEX]/[IINDEX]");
    std::string galleys;
    for (int32_t i = 0; i < page->galleyInfo->count; i++)
        galleys += std::to_string(i) + "/" + std::to_string(i) + "\n";
    EXPECT_EQ(Run("[INFOTABLE GalleyDef]"), galleys);
    // The page's current paragraph and box are as the text around had them.
    Line* para = Paras()[0];
    page->currentPara = para;
    const DPRect area{1, 2, 3, 4};
    page->geometry.outputArea = area;
    Run("[INFOTABLE ParaDef][INFOTABLE GalleyDef]");
    EXPECT_EQ(page->currentPara, para);
    EXPECT_EQ(page->geometry.outputArea.left, area.left);
}

TEST_F(StyleMacroTest, GalleyIndexOffsets) {
    const int32_t count = page->galleyInfo->count;
    ASSERT_GE(count, 1);
    page->geometry.outputArea = page->galleyInfo->galleys[0]->box;
    struct Case {
        std::string text;
        std::string expanded;
    } cases[] = {
        {"[GALLEYINDEX]", "0"},
        {"[GALLEYINDEX 1]", "1"},
        {"[GALLEYINDEX " + std::to_string(count) + "]", std::to_string(count)},
        {"[GALLEYINDEX " + std::to_string(count + 1) + "]", "0"},  // past the list
        {"[GALLEYINDEX -1]", "0"},
        {"[GALLEYINDEX 0.5]", "0"},
        {"[GALLEYINDEX nan]", "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.text.c_str()), c.expanded) << c.text;
    struct Bad {
        const char* text;
        int code;
    } bad[] = {
        {"[GALLEYINDEX x]", KVN_ERR_SYNTAX},
        {"[GALLEYINDEX 1 2]", KVN_ERR_TOO_MANY_ARGS},
    };
    for (const Bad& b : bad) {
        int rc = 0;
        Run(b.text, &rc);
        EXPECT_EQ(rc, b.code) << b.text;
    }
    // A box that is no galley's.
    page->geometry.outputArea = DPRect{1, 2, 3, 4};
    int rc = 0;
    Run("[GALLEYINDEX]", &rc);
    EXPECT_EQ(rc, KVN_ERR_NOT_EXIST);
}

TEST_F(StyleMacroTest, IgisChooseByTheRowsGeneralSetting) {
    // Two settings: a plain one in colour 0 and a bold one in red.
    const GenSet sets[] = {{0, 0, 0}, {1, 0xFF0000, 1}};
    for (const GenSet& set : sets) {
        ASSERT_EQ(kvnBufferAddData(doc->genSets, &set, sizeof set), 0);
        doc->genSetData = kvnBufferGetData(doc->genSets);
        doc->genSetCount++;
    }
    SetDef(&CSSStyle::genSetDef,
           "[GENSETINDEX]:[IGISBOLD * plain][IGISBOLD ,b][IGISBASECOL ,base][IGISITALIC i]"
           "[FONTINDEX]");
    EXPECT_EQ(Run("[INFOTABLE GenSetDef]"), "0:plain,base0\n1:,b1\n");
    // Outside INFOTABLE the IGIS macros have no setting.
    int rc = 0;
    Run("[IGISBOLD x]", &rc);
    EXPECT_EQ(rc, KVN_ERR_NOT_IN_SCOPE);
    SetDef(&CSSStyle::genSetDef, "[IGISBOLD a b c]");
    Run("[INFOTABLE GenSetDef]", &rc);
    EXPECT_EQ(rc, KVN_ERR_PARSE);
}

TEST_F(StyleMacroTest, FailuresAndWhatFollowsThem) {
    const std::vector<Line*> paras = Paras();
    ASSERT_EQ(paras.size(), 3u);
    SetDef(&CSSStyle::paraDef, "[LEADING]");
    SetDef(&CSSStyle::fontDef, "[NOSUCHMACRO]");
    struct Bad {
        const char* text;
        int code;
        const char* message;  // part of the recorded message
    } bad[] = {
        {"[INFOTABLE Nope]", KVN_ERR_INVALID_ARG, "INFOTABLE"},
        {"[INFOTABLE FontDef ColorDef]", KVN_ERR_TOO_MANY_ARGS, "INFOTABLE"},
        {"[INFOTABLE FontDef]", KVN_ERR_PARSE, "INFOTABLE expansion failed: "},
        {"[IINDEX 1 2]", KVN_ERR_TOO_MANY_ARGS, "IINDEX"},
        {"[FONTINDEX 1 2]", KVN_ERR_TOO_MANY_ARGS, "FONTINDEX"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.text);
        int rc = 0;
        Run(b.text, &rc);
        EXPECT_EQ(rc, b.code);
        EXPECT_NE(std::string(kvnErrorText()).find(b.message), std::string::npos) << kvnErrorText();
        // The text after a failed INFOTABLE works: PARAINDEX builds the
        // list, and the IGIS macros are out of scope again.
        page->currentPara = paras[1];
        int after = -1;
        EXPECT_EQ(Run("[PARAINDEX]", &after), "0");
        EXPECT_EQ(after, 0) << kvnErrorText();
        Run("[IGISBOLD x]", &after);
        EXPECT_EQ(after, KVN_ERR_NOT_IN_SCOPE);
    }
    // A page table's failing row names the row.
    SetDef(&CSSStyle::galleyDef, "[NOSUCHMACRO]");
    int rc = 0;
    Run("[INFOTABLE GalleyDef]", &rc);
    EXPECT_EQ(rc, KVN_ERR_PARSE);
    EXPECT_NE(std::string(kvnErrorText()).find("row 0 of"), std::string::npos) << kvnErrorText();
}

TEST_F(StyleMacroTest, HostileRowTemplatesEndCleanly) {
    // A row that calls INFOTABLE again would expand without end: it fails.
    SetDef(&CSSStyle::fontDef, "[INFOTABLE FontDef]");
    int rc = 0;
    Run("[INFOTABLE FontDef]", &rc);
    EXPECT_NE(rc, 0);
    // Offsets at the integer's ends add without overflow.
    SetDef(&CSSStyle::fontDef, "[IINDEX 9223372036854775807] [FONTINDEX -9223372036854775808];");
    rc = -1;
    const std::string rows = Run("[INFOTABLE FontDef]", &rc);
    EXPECT_EQ(rc, 0) << kvnErrorText();
    EXPECT_NE(rows.find("2147483647 "), std::string::npos) << rows;
}

TEST_F(StyleMacroTest, ParaIndexNeverBuildsTheListInsideARow) {
    const std::vector<Line*> paras = Paras();
    ASSERT_EQ(paras.size(), 3u);
    SetDef(&CSSStyle::paraDef, "[LEADING]");
    // A galley row would have its paragraph and box moved by the build.
    SetDef(&CSSStyle::galleyDef, "[PARAINDEX]");
    int rc = 0;
    Run("[INFOTABLE GalleyDef]", &rc);
    EXPECT_EQ(rc, KVN_ERR_PARSE);
    EXPECT_NE(std::string(kvnErrorText()).find("PARAINDEX must not be called"), std::string::npos)
        << kvnErrorText();
    EXPECT_EQ(page->paraStats, nullptr);
    // The text that follows builds it.
    page->currentPara = paras[2];
    EXPECT_EQ(Run("[PARAINDEX]", &rc), "2");
    EXPECT_EQ(rc, 0) << kvnErrorText();
    // Inside ParaDef rows the list is there: PARAINDEX is the row's style id.
    SetDef(&CSSStyle::paraDef, "[PARAINDEX]:[IINDEX]");
    paraStatListFree(page);
    EXPECT_EQ(Run("[INFOTABLE ParaDef]"), "0:0\n");  // all three alike while compared
}

TEST_F(StyleMacroTest, AParaDefThatFailsKeepsNoList) {
    const std::vector<Line*> paras = Paras();
    ASSERT_EQ(paras.size(), 3u);
    page->currentPara = paras[2];
    SetDef(&CSSStyle::paraDef, "[NOSUCHMACRO]");
    int rc = 0;
    Run("[PARAINDEX]", &rc);
    EXPECT_EQ(rc, KVN_ERR_CREATE_FAILED);
    EXPECT_EQ(page->paraStats, nullptr);
    Run("[INFOTABLE ParaDef]", &rc);
    EXPECT_EQ(rc, KVN_ERR_UNKNOWN_MACRO);
    EXPECT_EQ(page->paraStats, nullptr);
    // The next call builds it afresh, and a paragraph keeps its row.
    SetDef(&CSSStyle::paraDef, "[LEADING]");
    EXPECT_EQ(Run("[PARAINDEX]", &rc), "2");
    EXPECT_EQ(page->currentPara, paras[2]);
}

TEST_F(StyleMacroTest, ScopeErrors) {
    int rc = 0;
    // No active style.
    kvnErrorClear();  // the expansion below starts clean
    ichar text[] = {'[', 'I', 'N', 'F', 'O', 'T', 'A', 'B', 'L', 'E',
                    ' ', 'F', 'o', 'n', 't', 'D', 'e', 'f', ']', 0};
    kvnRunwaySetStyle(runway, nullptr);
    kvnRunwaySetDoc(runway, doc);
    ichar* out = kvnDocExpandTemplate(doc, nullptr, text, nullptr);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_IN_SCOPE);
    free(out);
    // No current page: the page tables and page macros are out of scope;
    // the document tables still write.
    kvnRunwaySetStyle(runway, style);
    doc->currentPage = -1;
    for (const char* macro :
         {"[INFOTABLE ParaDef]", "[INFOTABLE GalleyDef]", "[INFOTABLE PictureDef]", "[PARAINDEX]",
          "[GALLEYINDEX]", "[GALLEYINDEX 1]", "[IMAGEINDEX]", "[LEADING]"}) {
        kvnErrorClear();  // each expansion starts clean
        ichar* source = utf8toistrAlloc(macro);
        ichar* expanded = kvnDocExpandTemplate(doc, nullptr, source, nullptr);
        EXPECT_EQ(expanded, nullptr) << macro;
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_IN_SCOPE) << macro << ": " << kvnErrorText();
        free(expanded);
        free(source);
    }
    // A page with no picture current.
    Run("[IMAGEINDEX]", &rc);
    EXPECT_EQ(rc, KVN_ERR_NOT_EXIST);
}

TEST_F(StyleMacroTest, SetsAndTheirFlagsInOrder) {
    // Each name with whether its set owns its data, in registration order
    // (the IGIS names share one set, so do FONTINDEX and FONTBASEINDEX);
    // no set maps its text.
    const std::vector<std::pair<const char*, int32_t>> names = {
        {"INFOTABLE", 0},     {"GALLEYINDEX", 0}, {"IMAGEINDEX", 0},  {"PARAINDEX", 0},
        {"IGISBOLD", 1},      {"IGISSUBSCR", 1},  {"GENSETINDEX", 0}, {"FONTINDEX", 1},
        {"FONTBASEINDEX", 1}, {"IINDEX", 0},      {"LEADING", 0}};
    std::vector<int> positions;
    for (const auto& [name, owns] : names) {
        positions.push_back(SetIndexOf(name));
        ASSERT_GE(positions.back(), 0) << name;
        const KVNMacroSet* set = runway->macros->sets[positions.back()];
        EXPECT_EQ(set->mapOutput, 0) << name;
        EXPECT_EQ(set->freeData, owns) << name;
    }
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(positions[4], positions[5]);
    EXPECT_EQ(positions[7], positions[8]);
    // The family stands between HTTP_SAFE and the position macros.
    EXPECT_LT(SetIndexOf("HTTP_SAFE"), positions.front());
    EXPECT_GT(SetIndexOf("POSX"), positions.back());
}

}  // namespace
