// Lines of an analysed page: spaces between words, overprints, ligature
// spaces, drop caps, lone spaces, jumps, scripts and footnote numbers,
// acceptance limits, paragraph-start reasons, list markers and the split of
// a line at a wide gap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "global/core/kvnscope.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvndraw.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/output/kvnoutput.h"
#include "tests/runway2/analysis/analysetest.h"

namespace {

// Builds small PDF pages from content streams and checks the text lines the analysis makes of
// them. Most tests open a document, run the whole analysis and compare the lines' text, flags and
// geometry. Others stop at the built word list and drive the line stage by hand, through Collected
// or by calling the line functions themselves. Lines are reached through the page's paragraphs, so
// a line still waiting in the open run does not show until that run is flushed.
class LinesTest : public AnalyseTest {
protected:
    // The page's lines in creation order after its analysis.
    std::vector<Line*> Analysed(uint32_t features = KVN_DOC_FEATURES_DEFAULT,
                                uint32_t xFeatures = KVN_DOC_XFEATURES_DEFAULT) {
        kvnDocSetFeatures(doc, features, xFeatures);
        KVNPage* page = Page(0);
        EXPECT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        return LinesOf(page);
    }

    static std::vector<Line*> LinesOf(KVNPage* page) {
        std::vector<ParaInfo*> paras;
        // The paragraph list runs from the newest to the oldest, so each one goes in at the front
        // to restore creation order; the lines inside a paragraph already run forwards. The cast
        // relies on a DItem standing at the start of ParaInfo.
        for (DItem* item = page->paras; item; item = item->next)
            paras.insert(paras.begin(), reinterpret_cast<ParaInfo*>(item));
        std::vector<Line*> lines;
        for (ParaInfo* p : paras)
            for (Line* l = p->lines; l; l = l->next) lines.push_back(l);
        return lines;
    }

    // Word lines of one page as texts, "|" for the word separator, "_" for
    // a found space, \uXXXX past ASCII.
    static std::string Text(const Line* line) {
        std::string out;
        for (int32_t i = 0; i < line->length; i++) {
            const ichar c = line->text[i];
            if (c == 0xE000)
                out += '|';
            else if (c == 0xE001)
                out += '_';
            else if (c < 0x80)
                out += char(c);
            else {
                char hex[12];
                snprintf(hex, sizeof hex, "\\u%04X", unsigned(c));
                out += hex;
            }
        }
        return out;
    }

    static std::vector<std::string> Texts(const std::vector<Line*>& lines) {
        std::vector<std::string> out;
        for (const Line* l : lines) out.push_back(Text(l));
        return out;
    }

    // Lines collected from the built word list, the last run closed as
    // the driver closes it.
    std::vector<Line*> Collected(KVNPage* page) {
        // The order matters: collecting leaves the last lines in an open run, the split moves out
        // what lies before a jump, and the flush turns the rest into a paragraph. Without the
        // flush LinesOf would miss them.
        EXPECT_EQ(pageCollectLines(page, 0), 0) << kvnErrorText();
        lineRunSplitAtJumps(page, 0);
        pageFlushPara(page);
        kvnErrorClear();  // stages not built yet leave their answer
        return LinesOf(page);
    }

    static int32_t Paras(KVNPage* page) {
        int32_t n = 0;
        for (DItem* item = page->paras; item; item = item->next) n++;
        return n;
    }
};

// Each call has its own BT and ET, so x and y are page positions and not offsets from the word
// before. The text goes into the PDF string as it is, which lets octal escapes through but leaves
// unbalanced parentheses to the caller. The function hides the Word record in this namespace,
// hence ::Word further down.
std::string Word(float x, float y, const std::string& text, int size = 10,
                 const std::string& font = "F1") {
    return "BT /" + font + " " + std::to_string(size) + " Tf " + std::to_string(x) + " " +
           std::to_string(y) + " Td (" + text + ") Tj ET\n";
}

// "ab" from x 50 ends at 61.12, and the second word starts there plus the gap. Against a threshold
// of 1.33 points, 1.5 gives a found space after the separator and 1.0 the separator alone.
TEST_F(LinesTest, GapsBecomeSpacesAtTheThreshold) {
    // "ab" in Helvetica 10 is 11.12 wide; the threshold is 10 / 7.5.
    struct Case {
        const char* name;
        float gap;
        const char* text;
        int spaceAfter;
    } cases[] = {
        {"1.5 points apart", 1.5f, "ab|_cd", 1},
        {"1 point apart", 1.0f, "ab|cd", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenDoc(Pages({Word(50, 200, "ab") + Word(61.12f + c.gap, 200, "cd")}));
        const std::vector<Line*> lines = Analysed();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(Text(lines[0]), c.text);
        ASSERT_EQ(lines[0]->wordCount, 2);
        // The found space is recorded on the word before the gap, the gap's width at the index of
        // the word after it.
        EXPECT_EQ(lines[0]->words[0]->spaceAfter, c.spaceAfter);
        EXPECT_NEAR(lines[0]->gaps[1], c.gap, 0.05);
        EXPECT_FLOAT_EQ(lines[0]->size, 10);
    }
}

// Here the words overlap. The ligature runs from 55.56 to 60.56, so a space beginning at 59 adds
// nothing to the text. The second bold letter lies half a point beside the first and is dropped
// even with overprint removal switched off. The accent begins at the e, near 55.6, and still stays
// a word of its own.
TEST_F(LinesTest, JoinsDropRepeatsAndLigatureSpaces) {
    struct Case {
        const char* name;
        std::string content;
        uint32_t features;
        std::vector<std::string> lines;
    } cases[] = {
        // \256 is the fi ligature in the standard encoding; the space of
        // " x" starts inside it.
        {"ligature space",
         Word(50, 200, "a\\256") + Word(59, 200, " x"),
         KVN_DOC_FEATURES_DEFAULT,
         {"a\\uFB01|x"}},
        {"bold letter drawn twice",
         Word(50, 200, "A", 40, "F4") + Word(50.5f, 200, "A", 40, "F4"),
         KVN_DOC_FEATURES_DEFAULT & ~KVN_FEATURE_REMOVE_OVERPRINT,
         {"A"}},
        {"accent over its letter",
         Word(50, 200, "ne") + Word(55.6f, 200, "\\302"),
         KVN_DOC_FEATURES_DEFAULT,
         {"ne|\\u00B4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenDoc(Pages({c.content}), c.features);
        EXPECT_EQ(Texts(Analysed(c.features)), c.lines);
    }
}

// The big T ends near x 74.4 and the small text starts at 76, its first baseline 30 points above
// the T's. With drop caps on, the T opens the line beside its top; with them off it keeps a line
// and a paragraph to itself, but the line after it still carries the drop cap flag.
TEST_F(LinesTest, DropCapsShareTheFirstLineOrStartTheirOwn) {
    const std::string content = Word(50, 170, "T", 40) + Word(76, 200, "he story") +
                                Word(76, 188, "goes on here") + Word(50, 160, "and on");
    OpenDoc(Pages({content}));
    std::vector<Line*> lines = Analysed(KVN_DOC_FEATURES_DEFAULT);
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(Text(lines[0]), "T|he story");
    EXPECT_TRUE(lines[0]->flags & KVN_LINE_DROP_CAP);
    DPRect box;
    quadBounds(&box, &lines[0]->quad);
    EXPECT_NEAR(box.left, 50, 0.5);
    EXPECT_NEAR(Page(0)->dropCapBox.left, 50, 0.5);

    OpenDoc(Pages({content}));
    lines = Analysed(KVN_DOC_FEATURES_DEFAULT & ~KVN_FEATURE_DROP_CAPS);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(Text(lines[0]), "T");
    EXPECT_EQ(Text(lines[1]), "he story");
    EXPECT_TRUE(lines[1]->flags & KVN_LINE_DROP_CAP);
    EXPECT_NE(lines[0]->paragraph, lines[1]->paragraph);
}

// A lone space between paragraphs leaves the content, unless the document
// keeps its content whole (text lines are built from it): the lines are the
// same either way.
TEST_F(LinesTest, ALoneSpaceBetweenParagraphsLeavesTheContent) {
    for (int keeps : {0, 1}) {
        SCOPED_TRACE(keeps);
        // The space is set in the embedded font, whose outlines say it is one.
        OpenDoc(
            Pages({Word(50, 200, "One.") + Word(50, 150, " ", 10, "F5") + Word(50, 100, "Two.")}));
        kvnDocSetKeepsContent(doc, keeps);
        KVNPage* page = Page(0);
        ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        EXPECT_EQ(Texts(LinesOf(page)), (std::vector<std::string>{"One.", "Two."}));
        int32_t texts = 0;
        // Counts the text objects left in the engine's own list: three when the content is kept,
        // otherwise two, since the lone space is gone.
        for (DPVisObj* o = dpPageGetVisListHead(page->enginePage); o; o = dpVisObjWalkNext(o))
            texts += o->kind == DP_VIS_TEXT;
        EXPECT_EQ(texts, keeps ? 3 : 2);
    }
}

// The second word begins 70 points right of the first one's start and about 57 past its end, over
// 50 by either measure. The split closes the run before the jump into a paragraph and leaves
// "right" as the head of the open run.
TEST_F(LinesTest, AJumpOfFiftyPointsSplitsTheRun) {
    OpenDoc(Pages({Word(50, 200, "left") + Word(120, 188, "right")}));
    KVNPage* page = BuiltPage();
    ASSERT_EQ(page->geometry.wordCount, 2u);
    ASSERT_NE(createNewLine(page, &page->geometry.words[0]), nullptr);
    ASSERT_NE(createNewLine(page, &page->geometry.words[1]), nullptr);
    ASSERT_EQ(lineChainLength(page->lineHead), 2);
    EXPECT_EQ(lineRunSplitAtJumps(page, 0), 0);
    kvnErrorClear();  // the galley stage is not built yet
    EXPECT_EQ(Paras(page), 1);
    ASSERT_NE(page->lineHead, nullptr);
    // 0x200 is the bit each paragraph's first line has in the flag lists below; 0x200000 comes
    // with a cut, as it does in the Split Lines rows.
    EXPECT_EQ(page->lineHead->flags, 0x200200u);
    EXPECT_EQ(page->lineHead->next, nullptr);
}

// Courier at 10 points sets 800 letters 4800 wide, so the page is made 5000 wide to hold them. The
// word's text stops at 699 characters.
TEST_F(LinesTest, LongTextsAndLinesStopAtTheirLimits) {
    std::string text(800, 'x');
    OpenDoc(Pages({"BT /F3 10 Tf 5 200 Td (" + text + ") Tj ET"}, "/MediaBox [0 0 5000 300]"));
    std::vector<Line*> lines = Analysed();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(istrlen(lines[0]->words[0]->text), 699);
    EXPECT_LE(lines[0]->length, 699);

    // 600 letters one after another on one baseline.
    std::string many;
    // A step of 6.2 leaves 0.64 points after each 5.56 wide letter, too little for a found space.
    // With separators between them, 350 letters already fill 699 characters, so the text limit is
    // met before the word limit and another line must take the rest.
    for (int i = 0; i < 600; i++) many += Word(5 + 6.2f * i, 200, "a");
    OpenDoc(Pages({many}, "/MediaBox [0 0 4000 300]"));
    lines = Analysed();
    int32_t words = 0;
    for (const Line* l : lines) {
        EXPECT_LE(l->wordCount, 500);
        EXPECT_LE(l->length, 699);
        words += l->wordCount;
    }
    EXPECT_EQ(words, 600);
}

// Growing keeps every word entry and character, stops at the limits and
// never shrinks; ASan sees every array's end.
TEST(LineRecords, ReserveKeepsTheContentAndStopsAtTheLimits) {
    Line* line = lineCreate();
    ASSERT_NE(line, nullptr);
    KVN_ON_EXIT { lineFree(line); };
    struct Case {
        const char* name;
        int32_t words, chars;
        int32_t wordRoom, textRoom;  // at least
    } cases[] = {
        {"within the record", 10, 50, 10, 51},
        {"words past the record", 40, 50, 40, 51},
        {"smaller asks keep the room", 1, 1, 40, 51},
        {"text past the record", 40, 300, 40, 301},
        {"past the limits", 900, 5000, KVN_LINE_MAX_WORDS, KVN_LINE_TEXT_SIZE},
    };
    // These carry over from case to case: what one case wrote is what the next looks for after its
    // reserve. In the last case, for example, 40 words and 300 characters must come through the
    // growth to the limits.
    int32_t filled = 0, length = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(lineReserve(line, c.words, c.chars), 0);
        EXPECT_GE(line->wordRoom, c.wordRoom);
        EXPECT_GE(line->textRoom, c.textRoom);
        EXPECT_LE(line->wordRoom, int32_t(KVN_LINE_MAX_WORDS));
        EXPECT_LE(line->textRoom, int32_t(KVN_LINE_TEXT_SIZE));
        for (int32_t i = 0; i < filled; i++) {
            EXPECT_EQ(line->words[i], reinterpret_cast<::Word*>(uintptr_t(i + 1) * 8));
            EXPECT_EQ(line->gaps[i], float(i));
            EXPECT_EQ(line->offsets[i], -float(i));
            EXPECT_EQ(line->styles[i], uint8_t(i & 0x60));
        }
        for (int32_t i = 0; i < length; i++) EXPECT_EQ(line->text[i], ichar('a' + i % 26));
        EXPECT_EQ(line->text[length], 0);
        for (filled = 0; filled < std::min(c.words, line->wordRoom); filled++) {
            line->words[filled] = reinterpret_cast<::Word*>(uintptr_t(filled + 1) * 8);
            line->gaps[filled] = float(filled);
            line->offsets[filled] = -float(filled);
            line->styles[filled] = uint8_t(filled & 0x60);
        }
        for (length = 0; length < std::min(c.chars, line->textRoom - 1); length++)
            line->text[length] = ichar('a' + length % 26);
        line->text[length] = 0;
    }
}

TEST_F(LinesTest, TheFinalAcceptanceTakesTheFourHundredAndNinetyNinthWord) {
    OpenDoc(Pages({Word(50, 200, "a") + Word(56, 200, "b")}));
    KVNPage* page = BuiltPage();
    ASSERT_EQ(page->geometry.wordCount, 2u);
    Line* line = createNewLine(page, &page->geometry.words[0]);
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(lineReserve(line, KVN_LINE_MAX_WORDS, 0), 0);
    struct Case {
        int32_t words;
        int accepted;
    } cases[] = {{498, 1}, {499, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        // One word repeated is enough, since the count is what is tested. With 498 words the next
        // one is the 499th and is taken; with 499 it is refused, without a break being asked for.
        for (int32_t i = 0; i < c.words; i++) line->words[i] = &page->geometry.words[0];
        line->wordCount = c.words;
        DPRect box;
        quadBounds(&box, &line->quad);
        int breakAsked = 0;
        EXPECT_EQ(lineAcceptsWord(line, &box, &page->geometry.words[1], &breakAsked), c.accepted);
        EXPECT_EQ(breakAsked, 0);
    }
    line->wordCount = 1;
    pageResetLines(page);
}

// Pairs of rows put one property of the second word on either side of a limit. Distances count
// from 71.67: 121.67 is 50 points on, five sizes of 10, and 141.67 is seven. The rotated words
// carry the sine of their angle in the matrix, 0.00087 for 0.05 degrees and 0.00349 for 0.2.
TEST_F(LinesTest, ScriptsAnglesAndDistancesDecideTheLine) {
    // "word" in Helvetica 10 ends at 71.67.
    struct Case {
        const char* name;
        std::string second;
        size_t lines;
        uint8_t style;
    } cases[] = {
        {"footnote number raised 40 percent at 70 percent", Word(72, 204, "1", 7), 1,
         KVN_WORD_SUPERSCRIPT},
        {"raised 80 percent", Word(72, 208, "1", 7), 2, 0},
        {"5 sizes away", Word(121.67f, 200, "far"), 1, 0},
        {"7 sizes away", Word(141.67f, 200, "far"), 2, 0},
        {"0.05 degrees", "BT /F1 10 Tf 0.9999996 0.00087 -0.00087 0.9999996 74 200 Tm (next) Tj ET",
         1, 0},
        {"0.2 degrees", "BT /F1 10 Tf 0.999994 0.00349 -0.00349 0.999994 74 200 Tm (next) Tj ET", 2,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenDoc(Pages({Word(50, 200, "word") + c.second}));
        KVNPage* page = Page(0);
        ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        EXPECT_EQ(LinesOf(page).size(), c.lines);
        ASSERT_EQ(page->geometry.wordCount, 2u);
        const ::Word& w = page->geometry.words[1];
        EXPECT_EQ(w.style, c.style);
        // A raised number that joins the line is also read as a footnote reference: the text "1"
        // gives reference 1, and the document counts one footnote.
        if (c.style == KVN_WORD_SUPERSCRIPT) {
            EXPECT_EQ(w.refNumber, 1);
            EXPECT_EQ(doc->footnoteCount, 1);
        }
    }
}

// The rule at x 70.5 runs from 150 to 250, across the baseline at 200. The gap between the words
// is at most about 42 points, under the five sizes that the distance rows above still join, so it
// is the rule that parts them.
TEST_F(LinesTest, AVerticalRuleKeepsColumnsApartUnlessALeaderCrossesIt) {
    struct Case {
        const char* name;
        const char* left;
        size_t lines;
    } cases[] = {
        {"two columns", "left", 2},
        {"a leader", "left...", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A stroked line between the two words, found by the drawing analysis.
        OpenDoc(
            Pages({Word(20, 200, c.left) + Word(75, 200, "right") + "70.5 150 m 70.5 250 l S"}));
        kvnDocSetUseZones(doc, 255);
        KVNPage* page = BuiltPage();
        // The drawing analysis has to come before the lines are collected, because it fills the
        // list of rules that keeps the columns apart.
        ASSERT_EQ(pageAnalyseDrawings(page), 0) << kvnErrorText();
        ASSERT_NE(page->rules, nullptr);
        EXPECT_EQ(Collected(page).size(), c.lines);
        EXPECT_EQ(page->rules != nullptr, c.lines == 2);
    }
}

TEST_F(LinesTest, ParagraphStartsCarryTheirReasons) {
    const uint32_t def = KVN_DOC_FEATURES_DEFAULT;
    const uint32_t listBreaks = KVN_DOC_XFEATURES_DEFAULT | KVN_XFEATURE_LIST_BREAKS;
    const uint32_t noListBreaks = KVN_DOC_XFEATURES_DEFAULT & ~KVN_XFEATURE_LIST_BREAKS;
    struct Case {
        const char* name;
        std::string content;
        uint32_t features, xFeatures;
        // Paragraph starts have 0x200, and further bits can tell why: 0x800 comes with the wide
        // spacing and 0x100 after the leader line. A line that goes on in its paragraph has 0.
        std::vector<uint32_t> flags;  // of each line
    } cases[] = {
        {"spacing 25 points at size 10 after lines 12 apart",
         Word(50, 200, "First line") + Word(50, 188, "and the") + Word(50, 176, "next one") +
             Word(50, 151, "Second"),
         def,
         noListBreaks,
         {0x200, 0, 0, 0xA00}},
        {"same baseline far right",
         Word(50, 200, "left") + Word(200, 200, "far"),
         def,
         noListBreaks,
         {0x200, 0x200}},
        {"a list item after a sentence",
         Word(50, 200, "It ends.") + Word(50, 188, "1. Item"),
         def,
         listBreaks,
         {0x200, 0x1001200}},  // the list pass marks the item a list line
        {"no list item without List Breaks",
         Word(50, 200, "It ends.") + Word(50, 188, "1. Item"),
         def,
         noListBreaks,
         {0x200, 0}},
        {"a bold heading before plain text",
         Word(50, 200, "Heading", 10, "F4") + Word(50, 188, "body text"),
         def,
         noListBreaks,
         {0x200, 0x200}},
        {"a leader line",
         Word(50, 200, "Chapter one.....") + Word(50, 188, "Next"),
         def,
         noListBreaks,
         {0x200, 0x300}},
        {"one paragraph",
         Word(50, 200, "text that") + Word(50, 188, "goes on"),
         def,
         noListBreaks,
         {0x200, 0}},
        {"shattered",
         Word(50, 200, "text that") + Word(50, 188, "goes on"),
         def | KVN_FEATURE_SHATTER,
         noListBreaks,
         {0x200, 0x200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenDoc(Pages({c.content}));
        std::vector<uint32_t> flags;
        for (const Line* l : Analysed(c.features, c.xFeatures)) flags.push_back(l->flags);
        EXPECT_EQ(flags, c.flags);
    }
}

// The rows give 1 for the bullet, 2 for numbers and for a dash before a capital, 4 for single
// letters and 8 for a roman number. The case of the next letter decides on a dash, so "- Item" is
// a marker and "- item" is not. "(a)" counts with list breaks on but not without.
TEST_F(LinesTest, ListMarkersAndLeadersAreRecognised) {
    struct Case {
        const char* text;
        int kind;
        int kindWithListBreaks;
    } cases[] = {
        {"1.", 2, 2},     {"12)", 2, 2},      {"iv)", 8, 8},          {"c)", 4, 4},
        {"e.g.", 0, 0},   {"(a)", 0, 4},      {"\xE2\x80\xA2", 1, 1}, {"- Item", 2, 2},
        {"- item", 0, 0}, {"3 Apples", 2, 2}, {"word", 0, 0},         {"100.", 0, 0},
    };
    OpenDoc(Pages({Word(50, 200, "x")}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ichar* text = utf8toistrAlloc(c.text);
        doc->xFeatures &= ~KVN_XFEATURE_LIST_BREAKS;
        EXPECT_EQ(listMarkerKind(doc, text, nullptr), c.kind);
        // listMarkerIfEnabled answers 0 for these texts while the feature is off, even where
        // listMarkerKind finds a marker; with it on the two agree.
        EXPECT_EQ(listMarkerIfEnabled(doc, text, nullptr), 0);
        doc->xFeatures |= KVN_XFEATURE_LIST_BREAKS;
        EXPECT_EQ(listMarkerKind(doc, text, nullptr), c.kindWithListBreaks);
        EXPECT_EQ(listMarkerIfEnabled(doc, text, nullptr), c.kindWithListBreaks);
        free(text);
    }
    // A leader takes four of the same character in a row. Spaces between them do not break the
    // run, but another character does: "a--_-" has four leader characters and "..x.." four dots,
    // and neither counts.
    struct Leader {
        const char* text;
        int leader;
    } leaders[] = {
        {"a....", 1}, {"a...", 0}, {"a. . . .", 1}, {"a--_-", 0}, {"____", 1}, {"..x..", 0},
    };
    for (const Leader& l : leaders) {
        SCOPED_TRACE(l.text);
        ichar* text = utf8toistrAlloc(l.text);
        EXPECT_EQ(textHasLeader(text), l.leader);
        free(text);
    }
}

// "aaaa" from 50 ends at 70, so a word at 100 leaves 30 points and one at 85 leaves 15, on either
// side of the threshold. "Label" ends near 93 and leaves about 157 points to the price, a little
// over five sizes, which still join into one line when Split Lines is off.
TEST_F(LinesTest, SplitLinesCutsAtAWideGap) {
    // Courier at 25/3 points sets characters 5 wide: the threshold is 4
    // average widths of the line, 16 points.
    const std::string size = "8.333333";
    auto courier = [&](float x, const char* t) {
        return "BT /F3 " + size + " Tf " + std::to_string(x) + " 200 Td (" + t + ") Tj ET\n";
    };
    // n words "aa" from x, 5 points apart, and the line they make.
    auto Words = [&](float x, int n) {
        // Each "aa" is 10 wide and the step is 15. Eighteen from x 20 end at 285 and the second
        // run starts at 315, which leaves the 30 points to cut at.
        std::string out;
        for (int i = 0; i < n; i++) out += courier(x + 15.0f * float(i), "aa");
        return out;
    };
    auto Run = [](int n) {
        std::string out = "aa";
        for (int i = 1; i < n; i++) out += "|_aa";
        return out;
    };
    struct Case {
        const char* name;
        std::string content;
        uint32_t features;
        std::vector<std::string> lines;
        std::vector<uint32_t> flags;
    } cases[] = {
        {"30 points apart",
         courier(50, "aaaa") + courier(100, "bbbb"),
         KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_SPLIT_LINES,
         {"aaaa", "bbbb"},
         {0x200, 0x200200}},
        {"15 points apart",
         courier(50, "aaaa") + courier(85, "bbbb"),
         KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_SPLIT_LINES,
         {"aaaa|_bbbb"},
         {0x200}},
        // Lines past the words a record holds itself: the cut moves 18.
        {"two runs of 18 words 30 points apart",
         Words(20, 18) + Words(315, 18),
         KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_SPLIT_LINES,
         {Run(18), Run(18)},
         {0x200, 0x200200}},
        {"label and price",
         Word(20, 200, "Label", 30) + Word(250, 200, "9.99", 30),
         KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_SPLIT_LINES,
         {"Label", "9.99"},
         {0x200, 0x1200200}},  // a number reads as a list marker to the list pass
        {"label and price without Split Lines",
         Word(20, 200, "Label", 30) + Word(250, 200, "9.99", 30),
         KVN_DOC_FEATURES_DEFAULT,
         {"Label|_9.99"},
         {0x200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenDoc(Pages({c.content}, "/MediaBox [0 0 600 300]"));
        const std::vector<Line*> lines = Analysed(c.features);
        EXPECT_EQ(Texts(lines), c.lines);
        std::vector<uint32_t> flags;
        for (const Line* l : lines) flags.push_back(l->flags);
        EXPECT_EQ(flags, c.flags);
        if (lines.size() == 2) {
            EXPECT_NE(lines[0]->paragraph, lines[1]->paragraph);
        }
    }
}

TEST_F(LinesTest, ChainQueriesAndBuiltText) {
    OpenDoc(Pages({Word(50, 200, "ab") + Word(62.62f, 200, "cd") + Word(50, 188, "ef")}));
    std::vector<Line*> lines = Analysed();
    ASSERT_EQ(lines.size(), 2u);
    Line* first = lines[0];
    ASSERT_EQ(first->next, lines[1]);
    EXPECT_EQ(lineChainLength(first), 2);
    EXPECT_EQ(lineChainCountChars(first), 7);  // "ab", gap space, "cd", "ef"
    EXPECT_EQ(lineChainCountWords(first), 3);
    DPRect box;
    lineChainGetBox(&box, first);
    EXPECT_NEAR(box.left, 50, 0.5);
    EXPECT_GT(box.top, 200);
    EXPECT_LT(box.bottom, 188);
    ichar* text = lineBuildText(first);
    ASSERT_NE(text, nullptr);
    // The built text writes a found space as a plain space before the separator. The first line
    // has a space after its last word too, while the last line of the chain ends with its
    // separator alone.
    const ichar want[] = {'a', 'b', ' ', 0xE000, 'c', 'd', ' ', 0xE000, 0};
    EXPECT_EQ(std::u16string(text), std::u16string(want));
    free(text);
    text = lineBuildText(lines[1]);
    const ichar last[] = {'e', 'f', 0xE000, 0};
    EXPECT_EQ(std::u16string(text), std::u16string(last));
    free(text);
    EXPECT_EQ(lineIsBlank(first), 0);
    EXPECT_EQ(compareFloatsDescending(2, 1), -1);
    EXPECT_EQ(compareFloatsDescending(1, 2), 1);
    EXPECT_EQ(compareFloatsDescending(1, 1), 0);
    // A separator and a space after the hyphen do not hide it, and a soft hyphen counts as well; a
    // hyphen with a letter after it does not.
    const ichar hyphenated[] = {'c', 'o', '-', 0xE000, ' ', 0};
    const ichar soft[] = {'c', 'o', 0xAD, 0};
    const ichar plain[] = {'c', 'o', '-', 'x', 0};
    EXPECT_EQ(lineEndsWithHyphen(runway, hyphenated, nullptr), 1);
    EXPECT_EQ(lineEndsWithHyphen(runway, soft, nullptr), 1);
    EXPECT_EQ(lineEndsWithHyphen(runway, plain, nullptr), 0);
    // Gives back a new string, which the caller frees: the separator goes, the hyphen and the
    // space stay.
    ichar* joined = convertWordBreak(hyphenated);
    const ichar dropped[] = {'c', 'o', '-', ' ', 0};
    EXPECT_EQ(std::u16string(joined), std::u16string(dropped));
    free(joined);
}

TEST_F(LinesTest, WordsWithoutAPlaceAreSkipped) {
    OpenDoc(Pages({Word(50, 200, "one") + Word(70, 200, "two") + Word(90, 200, "three")}));
    KVNPage* page = BuiltPage();
    ASSERT_EQ(page->geometry.wordCount, 3u);
    ::Word* words = page->geometry.words;
    const float nan = std::nanf("");
    // The damage is done between building the words and collecting them. The second word loses its
    // left position to NaN, for which ordinary comparisons are false; the third has corners pulled
    // together, p1 to the height of p0 and p3 to the x of p1.
    words[1].quad.p0.x = words[1].quad.p1.x = nan;
    words[1].box.left = nan;
    words[2].quad.p1.y = words[2].quad.p0.y;
    words[2].quad.p3.x = words[2].quad.p1.x;
    const std::vector<Line*> lines = Collected(page);
    EXPECT_EQ(Texts(lines), (std::vector<std::string>{"one"}));
}

// The mark comes second in the content but sits left of the text: at 6 points it ends near 48.3,
// short of 50, and it is raised by 4. It goes in front, and the line's text, styles and quad have
// to follow.
TEST_F(LinesTest, ASmallMarkBeforeALineIsItsPrefixSuperscript) {
    OpenDoc(Pages({Word(50, 200, "Word text") + Word(45, 204, "a", 6)}));
    std::vector<Line*> lines = Analysed();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Text(lines[0]), "a|Word text");
    EXPECT_EQ(lines[0]->styles[0], KVN_WORD_SUPERSCRIPT);
    EXPECT_EQ(lines[0]->wordCount, 2);
    DPRect box;
    quadBounds(&box, &lines[0]->quad);
    EXPECT_NEAR(box.left, 45, 0.5);

    // A line of 499 words takes no more.
    Line* line = lines[0];
    const int32_t length = line->length;
    // The count is set by hand, as the record really holds two words. lineInsertWord has to leave
    // the line as it is, and the count returns to 2 afterwards so that later steps see the true
    // number.
    line->wordCount = 499;
    lineInsertWord(line->words[0], line);
    EXPECT_EQ(line->wordCount, 499);
    EXPECT_EQ(line->length, length);
    line->wordCount = 2;
}

}  // namespace
