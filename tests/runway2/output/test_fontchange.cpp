// Font-change markup: the ends and starts written between runs of text when
// style flags, font band, colour, class, entity, footnote or link change,
// over words of small documents taken through the analysis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/text/dptext.h"
#include "global/io/kvnnozzle.h"
#include "global/io/kvnoutputmap.h"
#include "global/xml/srep.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnlinks.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnfontchange.h"
#include "runway2/output/kvnstyle.h"
#include "tests/runway2/analysis/analysetest.h"
#include "tests/testutil.h"

namespace {

// Markup table entries by their section names.
enum {
    kBold = 0,
    kItalic = 1,
    kSuper = 5,
    kHighlight = 7,
    kColour = 8,
    kColourId = 9,
    kClassSpan = 11,
    kFootnoteRef = 12,
};

class FontChangeTest : public WithStyle<AnalyseTest> {
protected:
    KVNPage* page = nullptr;

    void Markup(int entry, const char* start, const char* end, int nesting = 0) {
        ASSERT_EQ(kvnMarkupSetC(&style->markup[entry], start, end, nesting), 0);
    }
    static void SetText(ichar** slot, const char* text) {
        free(*slot);
        *slot = utf8toistrAlloc(text);
    }
    // Font band n (from 1) of the style.
    void Band(int n, const char* start, const char* end, int nesting = 0) {
        StyleBand& band = style->fontBands->bands[n - 1];
        SetText(&band.start, start);
        SetText(&band.end, end);
        band.nesting = nesting;
    }
    void SetLink(const char* start, const char* end, int nesting) {
        StyleLinkMarkup& pair = style->links[KVN_LINK_SRC];
        SetText(&pair.start, start);
        SetText(&pair.end, end);
        pair.nesting = nesting;
    }

    // Splits the word's text object at the middle of its box.
    void SplitInTwo(Word* word) {
        const float middle = (word->box.left + word->box.right) / 2;
        const DPRect right{300, middle, 0, 300};
        ASSERT_EQ(dpTextSplitAtRegion(page->enginePage, word->textObject, &right), 0);
    }

    // One page of the given content analysed as far as its word list.
    void Build(const std::string& content, uint32_t features = KVN_DOC_FEATURES_DEFAULT) {
        OpenDoc(Pages({content}), features);
        ASSERT_NE(doc, nullptr);
        page = BuiltPage();
        ASSERT_NE(page, nullptr);
        kvnDocSetCurrentPage(doc, 0);
    }

    // The page's word whose text is `text`.
    Word* W(const char* text) {
        for (uint64_t i = 0; page && i < page->geometry.wordCount; i++) {
            if (Text(page->geometry.words[i]) == text) return &page->geometry.words[i];
        }
        ADD_FAILURE() << "no word " << text;
        return nullptr;
    }

    // Each word's markup slot before its text, as a writer puts them.
    std::string Run(Word* word, int32_t extraFlags = 0) {
        if (!word) return "<no word>";
        ichar** slots = styleWriteRunMarkup(doc, style, word, extraFlags);
        EXPECT_NE(slots, nullptr) << kvnErrorText();
        if (!slots) return "<failed>";
        std::string out = slots[0] ? Utf8(slots[0]) : "";
        for (int i = 1; i < KVN_RUN_MARKUP_SLOTS; i++) EXPECT_EQ(slots[i], nullptr);
        styleFreeRunMarkup(doc);
        return out + Text(*word);
    }

    // The runs one after the other.
    std::string Runs(const std::vector<Word*>& words) {
        std::string out;
        for (Word* w : words) out += Run(w);
        return out;
    }

    // The closing call: what is open ends.
    std::string Close(int expected = 0) {
        int rc = -1;
        std::string out = CaptureOutput(
            [&] { return styleWriteFontChange(doc, style, 0, -1, 0, nullptr, 0, 255, 0); }, &rc);
        EXPECT_EQ(rc, expected) << kvnErrorText();
        return out;
    }
};

// Regular, bold and red text in Helvetica and Helvetica-Bold at 10 points.
const char* const kThreeWords =
    "BT /F1 10 Tf 50 200 Td (Regular) Tj ET BT /F4 10 Tf 50 180 Td (Bold) Tj ET "
    "BT /F1 10 Tf 50 160 Td (again) Tj ET BT /F4 10 Tf 50 140 Td (More) Tj ET "
    "BT 1 0 0 rg /F4 10 Tf 50 120 Td (Red) Tj ET BT 0 0 1 rg /F4 10 Tf 50 100 Td (Blue) Tj ET "
    "BT 0 0 1 rg /F1 10 Tf 50 80 Td (plain) Tj ET";

TEST_F(FontChangeTest, RunsOpenAndCloseNestedMarkup) {
    struct Markups {
        int entry;
        const char* start;
        const char* end;
        int nesting;
    };
    struct Case {
        const char* name;
        std::vector<Markups> markups;
        std::vector<const char*> words;
        const char* out;
        const char* closing;
    } cases[] = {
        {"regular, bold, regular",
         {{kBold, "<b>", "</b>", 0}},
         {"Regular", "Bold", "again"},
         "Regular<b>Bold</b>again",
         ""},
        {"bold stays open across runs and the closing call ends it",
         {{kBold, "<b>", "</b>", 0}},
         {"Bold", "More"},
         "<b>BoldMore",
         "</b>"},
        {"bold inside colour: a colour change ends bold first and starts it last",
         {{kBold, "<b>", "</b>", 5}, {kColour, "<c>", "</c>", 1}, {kColourId, "<i>", "</i>", 1}},
         {"Red", "Blue", "plain"},
         "<i><c><b>Red</b></c></i><i><c><b>Blue</b>plain",
         "</c></i>"},
        {"bold around colour stays open through the colour change",
         {{kBold, "<b>", "</b>", 1}, {kColour, "<c>", "</c>", 5}},
         {"Red", "Blue"},
         "<b><c>Red</c><c>Blue",
         "</c></b>"},
        {"a colour first seen after bold opens inside it, a deeper bold reopens",
         {{kBold, "<b>", "</b>", 5}, {kColour, "<c>", "</c>", 1}},
         {"More", "Red"},
         "<b>More</b><c><b>Red",
         "</b></c>"},
        {"equal levels: what opened later ends first, what opened before stays",
         {{kBold, "<b>", "</b>", 0}, {kColour, "<c>", "</c>", 0}},
         {"Regular", "Red", "Blue", "plain"},
         "Regular<b><c>Red</c><c>Blue</c></b><c>plain",
         "</c>"},
    };
    Build(kThreeWords);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvnStyleFree(style);
        style = kvnStyleCreate(runway);
        ASSERT_NE(style, nullptr);
        kvnStyleSetOutputMap(style, map);
        for (const Markups& m : c.markups) Markup(m.entry, m.start, m.end, m.nesting);
        std::vector<Word*> words;
        for (const char* w : c.words) words.push_back(W(w));
        EXPECT_EQ(Runs(words), c.out);
        EXPECT_EQ(Close(), c.closing);
        EXPECT_EQ(Close(), "");  // nothing is left open
    }
}

TEST_F(FontChangeTest, HighlightEndingClosesWhatOpenedInsideIt) {
    // The highlight ends while bold goes on: bold, opened inside it (deeper,
    // or at the same level and later), ends first and starts again.
    struct Case {
        int boldNesting;
        const char* out;
    } cases[] = {
        {5, "<h>Regular<b>Bold</b></h><b>More"},
        {0, "<h>Regular<b>Bold</b></h><b>More"},
    };
    Build(kThreeWords);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.boldNesting);
        styleResetFontState(style);
        Markup(kHighlight, "<h>", "</h>", 0);
        Markup(kBold, "<b>", "</b>", c.boldNesting);
        runway->highlightState = 4;
        std::string out = Runs({W("Regular"), W("Bold")});
        runway->highlightState = 0;
        out += Run(W("More"));
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(Close(), "</b>");
    }
}

TEST_F(FontChangeTest, FontBandsBySize) {
    // Body text at 10, a heading at 20, small print at 6.
    Build(
        "BT /F1 20 Tf 50 250 Td (Head) Tj ET "
        "BT /F1 10 Tf 50 200 Td (Body text of the page is the longest) Tj ET "
        "BT /F1 10.4 Tf 50 180 Td (near) Tj ET BT /F1 6 Tf 50 160 Td (small) Tj ET");
    ASSERT_FLOAT_EQ(doc->defaultSizeStat, 10);
    ASSERT_FLOAT_EQ(doc->largestSize, 20);
    ASSERT_FLOAT_EQ(doc->smallestSize, 6);
    ASSERT_EQ(styleSetFontBands(style, 3, 2), 0);
    Band(1, "<1>", "</1>");
    Band(2, "<2>", "</2>");
    Band(3, "<3>", "</3>");
    std::string out = Runs({W("Head"), W("near"), W("small")});
    EXPECT_EQ(out, "<1>Head</1><2>near</2><3>small");
    EXPECT_EQ(Close(), "</3>");

    struct Case {
        float size;
        int32_t band;
    } cases[] = {
        {10, 2}, {10.5f, 2}, {9.5f, 2}, {20, 1},     {1e30f, 1}, {16, 1},       {14, 2},
        {6, 3},  {7, 3},     {9, 2},    {-1e30f, 3}, {NAN, 2},   {INFINITY, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(styleFontBandForSize(doc, style, c.size), c.band);
    }
    // Five bands, the normal third: two steps above the body, three below.
    ASSERT_EQ(styleSetFontBands(style, 5, 3), 0);
    const Case five[] = {{20, 1}, {15, 2}, {12, 3}, {10, 3}, {9, 3}, {8, 4}, {7, 5}, {6, 5}};
    for (const Case& c : five) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(styleFontBandForSize(doc, style, c.size), c.band);
    }
    // One size in the whole document: every size is normal or at its end.
    doc->smallestSize = doc->largestSize = doc->defaultSizeStat;
    EXPECT_EQ(styleFontBandForSize(doc, style, 10), 3);
    EXPECT_EQ(styleFontBandForSize(doc, style, 30), 3);
    EXPECT_EQ(styleFontBandForSize(doc, style, 2), 5);
}

TEST_F(FontChangeTest, APieceOutsideTheStatisticsGetsNoMarkupAndLeavesTheState) {
    Build(kThreeWords);
    Markup(kBold, "<b>", "</b>");
    Markup(kColour, "<c>", "</c>");
    EXPECT_EQ(Run(W("Red")), "<b><c>Red");
    // Helvetica-Bold is taken out of the statistics.
    const char* boldName = W("Bold")->statName;
    ASSERT_STREQ(boldName, "Helvetica-Bold");
    const int32_t stat = fontStatsFind(doc, boldName, 10);
    ASSERT_GE(stat, 0);
    strcpy(doc->fontStats[stat]->name, "Elsewhere");
    doc->fontStats[stat]->font = nullptr;
    const StyleObject before = *style;
    EXPECT_EQ(Run(W("Blue")), "Blue");
    EXPECT_EQ(style->curFlags, before.curFlags);
    EXPECT_EQ(style->curColour, before.curColour);
    EXPECT_EQ(style->curFontIndex, before.curFontIndex);
    EXPECT_EQ(style->curBand, before.curBand);
    EXPECT_EQ(Close(), "</c></b>");
}

TEST_F(FontChangeTest, CropWhiteKeepsNearWhiteTextVisible) {
    const char* content = "BT 0.9 0.95 1 rg /F1 10 Tf 50 100 Td (pale) Tj ET";
    Build(content, KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_CROP_WHITE);
    Markup(kColour, "<c>", "</c>");
    EXPECT_EQ(Run(W("pale")), "<c>pale");
    EXPECT_EQ(style->curColour, 0xBFBFBF);
    styleResetFontState(style);
    Build(content, KVN_DOC_FEATURES_DEFAULT & ~KVN_FEATURE_CROP_WHITE);
    EXPECT_EQ(Run(W("pale")), "<c>pale");
    EXPECT_EQ(style->curColour, 0xE6F2FF);
}

TEST_F(FontChangeTest, ClassMarkupWritesOnlyClassScriptsAndBands) {
    // Regular, Bold and again are three classes' runs (the last two of one
    // class); the superscript run has no class. A font change ends and
    // starts the band again.
    struct Case {
        const char* name;
        uint32_t features;
        const char* out;
    } cases[] = {
        {"class markup", KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_CLASS_MARKUP,
         "<1><s>Regular</s></1><1><s>Bold</s></1><1><s>again</s><sup>again"},
        {"style markup", KVN_DOC_FEATURES_DEFAULT & ~KVN_FEATURE_CLASS_MARKUP,
         "<1>Regular</1><1><b>Bold</b></1><1>again<sup>again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build(kThreeWords, c.features);
        styleResetFontState(style);
        Markup(kBold, "<b>", "</b>", 2);
        Markup(kClassSpan, "<s>", "</s>", 1);
        Markup(kSuper, "<sup>", "</sup>", 3);
        Band(1, "<1>", "</1>");
        std::string out = Runs({W("Regular"), W("Bold"), W("again")});
        out += Run(W("again"), KVN_STYLE_SUPERSCRIPT);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(Close(), "</sup></1>");
    }
}

TEST_F(FontChangeTest, TheClosingCallEndsEverythingDeepestFirst) {
    Build(kThreeWords);
    const int32_t quote = kvnEntityCreate(runway, "Quote");
    ASSERT_GE(quote, 0);
    ASSERT_EQ(kvnEntitySetMarkup(runway, quote, "<q>", "", "</q>", 1), 0);
    const int32_t note = footnoteTextAdd(doc, u"a note");
    ASSERT_EQ(note, 1);
    Markup(kBold, "<b>", "</b>", 5);
    Markup(kColour, "<c>", "</c>", 3);
    Markup(kColourId, "<id>", "</id>", 3);
    Markup(kFootnoteRef, "<fn>", "</fn>", 4);
    Band(1, "<1>", "</1>", 6);
    Word red = *W("Red");
    red.entity = uint8_t(quote);
    red.refNumber = int16_t(note);
    EXPECT_EQ(Run(&red), "<q><id><c><fn><b><1>Red");
    // A link source held open ends at its level.
    SetLink("<a>", "</a>", 2);
    HyperSrc source{};
    source.kind = KVN_LINK_KIND_PAGE;
    source.number = 7;
    style->curLink = &source;
    EXPECT_EQ(Close(), "</1></b></fn></c></id></a></q>");
    // Its end text reads the values of the link it closes.
    EXPECT_EQ(doc->currentTargetNumber, 7);
    EXPECT_EQ(style->curFlags, 0);
    EXPECT_EQ(style->curBand, 0);
    EXPECT_EQ(style->curColour, 0);
    EXPECT_EQ(style->curFontIndex, -1);
    EXPECT_EQ(style->curEntity, KVN_ENTITY_NONE);
    EXPECT_EQ(style->footnoteRef, 0);
    EXPECT_EQ(style->curLink, nullptr);
    EXPECT_EQ(Close(), "");

    // The footnote being defined is no reference to itself; a number without
    // a footnote text is none either.
    style->footnoteId = note;
    EXPECT_EQ(Run(&red), "<q><id><c><b><1>Red");
    style->footnoteId = 0;
    red.refNumber = 7;
    EXPECT_EQ(Run(&red), "Red");
    EXPECT_EQ(Close(), "</1></b></c></id></q>");
}

TEST_F(FontChangeTest, WithFontSpansOffNeitherStartsNorEndsAreWritten) {
    Build(kThreeWords);
    const int32_t quote = kvnEntityCreate(runway, "Quote");
    ASSERT_EQ(kvnEntitySetMarkup(runway, quote, "<q>", "", "</q>", 0), 0);
    Markup(kBold, "<b>", "</b>");
    style->fontSpanMode = 0;
    Word quoted = *W("Bold");
    quoted.entity = uint8_t(quote);
    EXPECT_EQ(Runs({W("Regular"), &quoted, W("again"), &quoted}), "RegularBoldagainBold");
    // The state goes on being kept.
    EXPECT_EQ(style->curFlags & KVN_STYLE_BOLD, KVN_STYLE_BOLD);
    EXPECT_EQ(style->curEntity, quote);
    EXPECT_EQ(Close(), "");
    // Spans on again: what opened while they were off has no end to write.
    EXPECT_EQ(Run(&quoted), "Bold");
    kvnStyleSetFontSpans(style, 1);
    EXPECT_EQ(Run(W("again")), "again");
    EXPECT_EQ(Run(&quoted), "<q><b>Bold");
    EXPECT_EQ(Close(), "</b></q>");
}

TEST_F(FontChangeTest, ANewStyleHasNoEntityOpen) {
    Build(kThreeWords);
    const int32_t text = kvnEntityGetId(runway, "Text");
    ASSERT_EQ(text, 0);
    ASSERT_EQ(kvnEntitySetMarkup(runway, text, "<p>", "", "</p>", 0), 0);
    EXPECT_EQ(style->curEntity, KVN_ENTITY_NONE);
    EXPECT_EQ(Close(), "");
    Word body = *W("Regular");
    body.entity = uint8_t(text);
    EXPECT_EQ(Run(&body), "<p>Regular");
    EXPECT_EQ(Close(), "</p>");
}

TEST_F(FontChangeTest, EachPieceOfASplitRunHasItsOwnSlot) {
    Build(kThreeWords);
    Markup(kBold, "<b>", "</b>");
    Markup(kSuper, "<sup>", "</sup>", 1);
    Word* bold = W("Bold");
    ASSERT_NE(bold, nullptr);
    ASSERT_NO_FATAL_FAILURE(SplitInTwo(bold));
    int32_t offsets[4];
    ASSERT_EQ(dpTextGetSplitOffsets(bold->textObject, offsets, 4), 2);
    // The pieces share their font: the first opens, the second needs nothing.
    ichar** slots = styleWriteRunMarkup(doc, style, bold, KVN_STYLE_SUPERSCRIPT);
    ASSERT_NE(slots, nullptr) << kvnErrorText();
    EXPECT_EQ(Utf8(slots[0]), "<b><sup>");
    EXPECT_EQ(slots[1], nullptr);
    styleFreeRunMarkup(doc);
    EXPECT_EQ(Runs({W("again")}), "</sup></b>again");
}

TEST_F(FontChangeTest, FreeingASplitRunsSlotsClearsEveryOneForTheNextRun) {
    // Bold deeper than 100 closes and reopens before every piece, so both
    // slots of the split run hold text; freeing must reach the second too.
    Build(kThreeWords);
    Markup(kBold, "<b>", "</b>", 101);
    Word* bold = W("Bold");
    ASSERT_NE(bold, nullptr);
    ASSERT_NO_FATAL_FAILURE(SplitInTwo(bold));
    ichar** slots = styleWriteRunMarkup(doc, style, bold, 0);
    ASSERT_NE(slots, nullptr) << kvnErrorText();
    EXPECT_EQ(Utf8(slots[0]), "<b>");
    EXPECT_EQ(Utf8(slots[1]), "</b><b>");
    styleFreeRunMarkup(doc);
    for (ichar* slot : doc->runMarkup) EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(Runs({W("again")}), "</b>again");
}

TEST_F(FontChangeTest, AFailedWriteLeavesNoSlotsAndTheNozzlesAsTheyWere) {
    Build(kThreeWords);
    const int32_t top = runway->nozzleTop;
    // A start that cannot be written: no slots, the state of the ends kept.
    Markup(kBold, "<b>[NOSUCHMACRO]", "</b>");
    ichar** slots = styleWriteRunMarkup(doc, style, W("Bold"), 0);
    EXPECT_EQ(slots, nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_UNKNOWN_MACRO) << kvnErrorText();
    for (ichar* slot : doc->runMarkup) EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(runway->nozzleTop, top);
    EXPECT_EQ(style->curFlags & KVN_STYLE_BOLD, 0);
    // The font the starts were expanded with stays current.
    EXPECT_NE(style->curFontIndex, -1);
    // An end that cannot be written: the state stays as it was.
    Markup(kBold, "<b>", "</b>[NOSUCHMACRO]");
    EXPECT_EQ(Run(W("Bold")), "<b>Bold");
    EXPECT_EQ(styleWriteRunMarkup(doc, style, W("again"), 0), nullptr);
    EXPECT_EQ(runway->nozzleTop, top);
    EXPECT_EQ(style->curFlags & KVN_STYLE_BOLD, KVN_STYLE_BOLD);
    EXPECT_EQ(Close(KVN_ERR_UNKNOWN_MACRO), "");
    // Without a style or a run nothing is written and nothing is answered.
    EXPECT_EQ(styleWriteRunMarkup(doc, nullptr, W("again"), 0), nullptr);
    EXPECT_EQ(styleWriteRunMarkup(doc, style, nullptr, 0), nullptr);
    EXPECT_EQ(styleWriteFontChange(nullptr, style, 0, -1, 0, nullptr, 0, 255, 0),
              KVN_ERR_INVALID_ARG);
}

TEST_F(FontChangeTest, BoldAndItalicWordsOfACorpusPageAreMarkedAndTheTagsNest) {
    OpenDoc(readTextFile(std::string(ZV_CORPUS_DIR) + "/google-doc-document.pdf"));
    ASSERT_NE(doc, nullptr);
    page = BuiltPage();
    ASSERT_NE(page, nullptr);
    kvnDocSetCurrentPage(doc, 0);
    Markup(kBold, "<b>", "</b>", 1);
    Markup(kItalic, "<i>", "</i>", 2);
    Markup(kColour, "<c>", "</c>", 0);
    // The page's text in word-list order, with the tags open at each of its
    // characters; every end must close the last tag opened.
    std::string plain;
    std::vector<std::string> tagsAt;
    std::vector<std::string> open;
    bool nested = true;
    auto follow = [&](const std::string& markup) {
        for (size_t at = markup.find('<'); at != std::string::npos; at = markup.find('<', at + 1)) {
            const std::string tag = markup.substr(at + 1, markup.find('>', at) - at - 1);
            if (tag[0] != '/') {
                open.push_back(tag);
            } else if (open.empty() || open.back() != tag.substr(1)) {
                nested = false;
            } else {
                open.pop_back();
            }
        }
    };
    for (uint64_t i = 0; i < page->geometry.wordCount; i++) {
        Word* w = &page->geometry.words[i];
        if (!w->textObject) continue;
        ichar** slots = styleWriteRunMarkup(doc, style, w, 0);
        ASSERT_NE(slots, nullptr) << kvnErrorText();
        follow(slots[0] ? Utf8(slots[0]) : "");
        styleFreeRunMarkup(doc);
        std::string tags;
        for (const std::string& t : open) tags += "<" + t + ">";
        for (char ch : Text(*w)) {
            plain += ch;
            tagsAt.push_back(tags);
        }
    }
    follow(Close());
    EXPECT_TRUE(nested);
    EXPECT_TRUE(open.empty());
    // Each character of the text carries exactly these tags.
    struct Case {
        const char* text;
        const char* tags;
    } cases[] = {
        {"Germany", "<b>"}, {"Indonesia", "<b>"}, {"right", "<i>"},
        {"Beautiful", ""},  {"Jakarta", ""},      {"Population", "<b>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const size_t at = plain.find(c.text);
        ASSERT_NE(at, std::string::npos) << plain;
        for (size_t k = at; k < at + strlen(c.text); k++) EXPECT_EQ(tagsAt[k], c.tags) << k - at;
    }
}

TEST_F(FontChangeTest, TagsNestOverCorpusPagesWhateverTheLevels) {
    // Every markup of the table and three bands, at one level or at mixed
    // levels; each end must close the last tag opened, and nothing stays
    // open after the closing call.
    const char* const files[] = {"multicolumn.pdf", "pdflatex-4-pages.pdf", "libre-office-link.pdf",
                                 "GeoTopo-komprimiert.pdf"};
    const int entries[] = {kBold, kItalic, 2, 3, 4, kSuper, 6, kHighlight, kColourId, kColour};
    for (bool mixed : {false, true}) {
        for (const char* file : files) {
            SCOPED_TRACE(std::string(file) + (mixed ? " mixed levels" : " one level"));
            OpenDoc(readTextFile(std::string(ZV_CORPUS_DIR) + "/" + file));
            ASSERT_NE(doc, nullptr);
            kvnStyleFree(style);
            style = kvnStyleCreate(runway);
            ASSERT_NE(style, nullptr);
            kvnStyleSetOutputMap(style, map);
            ASSERT_EQ(styleSetFontBands(style, 3, 2), 0);
            int n = 0;
            for (int e : entries) {
                const std::string tag = "m" + std::to_string(e);
                Markup(e, ("<" + tag + ">").c_str(), ("</" + tag + ">").c_str(),
                       mixed ? (n++ * 7) % 5 : 0);
            }
            for (int b = 1; b <= 3; b++) {
                const std::string tag = "band" + std::to_string(b);
                Band(b, ("<" + tag + ">").c_str(), ("</" + tag + ">").c_str(), mixed ? b % 3 : 0);
            }
            std::vector<std::string> open;
            int ends = 0;
            bool nested = true;
            auto follow = [&](const std::string& markup) {
                for (size_t at = markup.find('<'); at != std::string::npos;
                     at = markup.find('<', at + 1)) {
                    const std::string tag = markup.substr(at + 1, markup.find('>', at) - at - 1);
                    if (tag[0] != '/') {
                        open.push_back(tag);
                        continue;
                    }
                    ends++;
                    if (open.empty() || open.back() != tag.substr(1)) nested = false;
                    if (!open.empty()) open.pop_back();
                }
            };
            const int32_t pages = std::min<int32_t>(int32_t(doc->pageCount), 3);
            for (int32_t p = 0; p < pages && nested; p++) {
                page = BuiltPage(p);
                ASSERT_NE(page, nullptr);
                kvnDocSetCurrentPage(doc, p);
                for (uint64_t i = 0; i < page->geometry.wordCount; i++) {
                    Word* w = &page->geometry.words[i];
                    if (!w->textObject) continue;
                    ichar** slots = styleWriteRunMarkup(doc, style, w, w->style);
                    ASSERT_NE(slots, nullptr) << kvnErrorText();
                    for (int k = 0; k < KVN_RUN_MARKUP_SLOTS; k++)
                        if (slots[k]) follow(Utf8(slots[k]));
                    styleFreeRunMarkup(doc);
                }
            }
            follow(Close());
            EXPECT_TRUE(nested);
            EXPECT_TRUE(open.empty());
            EXPECT_GT(ends, 0);
        }
    }
}

// Each end closes the tag opened last; and nothing stays open at the end.
bool WellNested(const std::string& markup) {
    std::vector<std::string> open;
    for (size_t at = markup.find('<'); at != std::string::npos; at = markup.find('<', at + 1)) {
        const std::string tag = markup.substr(at + 1, markup.find('>', at) - at - 1);
        if (tag[0] != '/') {
            open.push_back(tag);
        } else if (open.empty() || open.back() != tag.substr(1)) {
            return false;
        } else {
            open.pop_back();
        }
    }
    return open.empty();
}

TEST_F(FontChangeTest, EqualLevelMarkupOpenedBeforeBoldStaysAroundIt) {
    // Regular, Bold, Regular in one family: the first change writes BOLD's
    // start, the second its end. SANS SERIF, at the same level and open
    // since the first run, encloses bold and has no reason to end.
    Build(kThreeWords);
    Markup(kBold, "<b>", "</b>", 0);
    Markup(4, "<s>", "</s>", 0);  // SANS SERIF MARKUP
    EXPECT_EQ(Runs({W("Regular"), W("Bold"), W("again")}), "<s>Regular<b>Bold</b>again");
    EXPECT_EQ(Close(), "</s>");
}

TEST_F(FontChangeTest, ColourPairAtTwoLevelsStaysNestedWhenTheCutSplitsIt) {
    // COLOUR_ID outside bold, COLOUR inside it; a superscript between them
    // cuts the colour, which closes as a pair: bold, open between the two,
    // must not be left crossing COLOUR_ID's end.
    Build(kThreeWords);
    Markup(kColourId, "<id>", "</id>", 1);
    Markup(kBold, "<b>", "</b>", 2);
    Markup(kSuper, "<sup>", "</sup>", 3);
    Markup(kColour, "<c>", "</c>", 5);
    std::string out = Run(W("Red"));
    out += Run(W("Red"), KVN_STYLE_SUPERSCRIPT);
    out += Run(W("Red"));
    out += Close();
    EXPECT_TRUE(WellNested(out)) << out;
}

// [CURSTATE]: the active style's current colour and font index, as macros
// that read the font state in start texts see them.
int curStateMatch(const ichar* name, void*) { return istrcmpc(name, "CURSTATE") == 0; }
int curStateExpand(ichar** out, ichar* end, void* data) {
    const StyleObject* style = kvnRunwayGetStyle(static_cast<Runway*>(data));
    char text[40];
    snprintf(text, sizeof text, "%06x/%d", style ? unsigned(style->curColour) : 0u,
             style ? int(style->curFontIndex) : -2);
    for (const char* p = text; *p; p++) {
        if (*out >= end) return KVN_ERR_BUFFER_TOO_SMALL;
        *(*out)++ = ichar(*p);
    }
    return 0;
}

TEST_F(FontChangeTest, StartTextsReadTheStateTheyOpen) {
    // A COLOUR start such as <span style="color:#[COLOUR]"> must see the
    // colour it opens, and a band start the font it opens.
    Build(kThreeWords);
    KVNMacroSet* set = CreatTarget(curStateMatch, curStateExpand, nullptr, runway);
    ASSERT_NE(set, nullptr);
    set->freeData = 0;
    set->mapOutput = 0;
    ASSERT_EQ(srepRegister(runway->macros, set), 0);
    Markup(kColour, "<c [CURSTATE]>", "</c>");
    ASSERT_EQ(styleSetFontBands(style, 1, 1), 0);
    Band(1, "<f [CURSTATE]>", "</f>");
    const std::string out = Run(W("Red"));
    char state[40];
    snprintf(state, sizeof state, "%06x/%d", unsigned(style->curColour), int(style->curFontIndex));
    ASSERT_EQ(std::string(state).substr(0, 6), "ff0000");
    EXPECT_EQ(out, std::string("<f ") + state + "><c " + state + ">Red");
}

TEST_F(FontChangeTest, MarkupOnWhileOnKeepsAnOpenEntityBalanced) {
    // [MARKUP on] with spans already on, inside a quote: the quote's start
    // is not written a second time with a single end after it.
    Build(kThreeWords);
    const int32_t quote = kvnEntityCreate(runway, "Quote");
    ASSERT_EQ(kvnEntitySetMarkup(runway, quote, "<q>", "", "</q>", 0), 0);
    Word quoted = *W("Bold");
    quoted.entity = uint8_t(quote);
    std::string out = Run(&quoted);
    kvnStyleSetFontSpans(style, 1);  // what [MARKUP on] does
    out += Run(&quoted);
    out += Close();
    EXPECT_TRUE(WellNested(out)) << out;
}

}  // namespace
