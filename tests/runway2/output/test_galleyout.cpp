// Galley text through a style: paragraphs, line breaks, hyphen joining at
// line ends, blank lines between galleys and chains that cross a page, over
// galleys and lines made by the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "global/core/kvnmem.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnoutputmap.h"
#include "global/text/ichar.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnpara.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnfontchange.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/runway2/output/galleytest.h"
#include "tests/runway2/runwaytest.h"
#include "tests/testutil.h"

namespace {

// One row of the galley table. The nesting of paras decides the layout: each inner list of strings
// becomes one line, each list of lines one paragraph, and the paragraphs together one galley.
struct GalleyCase {
    const char* name;
    // Feature bits passed to Features before the lines are made. A value of 0 asks for none of
    // them, which is how one text can be tried with and without joining.
    uint32_t features;
    std::vector<std::vector<std::vector<std::string>>> paras;  // paragraphs of lines of words
    const char* out;
};

// Each row is built into a galley of its own and written twice: the first write must give the
// expected text, the second nothing. The loop derives line positions and flags from the nesting
// alone, so a row needs only words.
TEST_F(GalleyOutTest, ParagraphsLineBreaksAndHyphensInOneGalley) {
    const uint32_t kDehyph = KVN_FEATURE_DEHYPHENATE;
    // Rows that share words differ in their features, so the difference in output belongs to the
    // feature. The lines "An exam-" and "ple" give "An exam-<nl/>ple" with 0, but "An example"
    // with kDehyph when another word follows or the paragraph changes: the join drops the hyphen
    // and also the break that would stand between the lines.
    const GalleyCase cases[] = {
        {"new line in a paragraph: a mapped newline",
         0,
         {{{"Hello", "world"}, {"again"}}, {{"Next"}}},
         "<g><p>Hello world<nl/>again</p><p>Next</p></g>"},
        {"with Line Breaks: the Forced Break",
         KVN_FEATURE_LINE_BREAKS,
         {{{"Hello", "world"}, {"again"}}},
         "<g><p>Hello world<br/>again</p></g>"},
        {"text through the output map", 0, {{{"A&B"}}}, "<g><p>A&amp;B</p></g>"},
        {"joined without the hyphen",
         kDehyph,
         {{{"An", "exam-"}, {"ple", "here"}}},
         "<g><p>An example here</p></g>"},
        {"a lone hyphen word joins too",
         kDehyph,
         {{{"An", "exam", "-"}, {"ple"}}},
         "<g><p>An example</p></g>"},
        {"the hyphen kept where the check says so, no break",
         kDehyph,
         {{{"A", "well-"}, {"known", "fact"}}},
         "<g><p>A well-known fact</p></g>"},
        {"without De-hyphenation both parts and the break",
         0,
         {{{"An", "exam-"}, {"ple"}}},
         "<g><p>An exam-<nl/>ple</p></g>"},
        {"a hyphen on the last line of the galley stays",
         kDehyph,
         {{{"An", "exam-"}}},
         "<g><p>An exam-</p></g>"},
        {"joined across a paragraph start: the paragraph goes on",
         kDehyph,
         {{{"An", "exam-"}}, {{"ple"}}},
         "<g><p>An example</p></g>"},
    };
    for (const GalleyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Features(c.features);
        std::vector<std::vector<Line*>> paras;
        // Declared outside the paragraph loop, so the lines keep going down the page from one
        // paragraph to the next. The first row has tops 700 and 688 in its first paragraph and 676
        // in its second.
        float top = 700;
        for (const auto& para : c.paras) {
            paras.emplace_back();
            for (size_t i = 0; i < para.size(); i++) {
                // Only the first line of a paragraph carries the start flag. A later line without
                // it continues the paragraph, and that is where a break or a hyphen join is
                // expected.
                paras.back().push_back(
                    MakeLine(para[i], i == 0 ? uint32_t(KVN_LINE_PARA_START) : 0u, top));
                top -= 12;
            }
        }
        Galley* g = MakeGalley(paras);
        // Every row starts without a current paragraph, so that no line of an earlier row counts
        // as the text before this galley.
        pages[0]->currentPara = nullptr;
        // Starts at a value that is not success, so the check for 0 passes only if the call has
        // stored its result.
        int rc = -1;
        EXPECT_EQ(Out(g, &rc), c.out);
        EXPECT_EQ(rc, 0) << kvnErrorText();
        EXPECT_EQ(g->item.written, 1);
        // The written mark set by the first call makes the second one give no text. Anything that
        // builds a galley for a new case therefore has to make a fresh one.
        EXPECT_EQ(Out(g, &rc), "") << "a galley is written once";
    }
}

TEST_F(GalleyOutTest, ChainAcrossAPageClosesAndOpensThePage) {
    Galley* a = MakeGalley({{MakeLine({"One"}, KVN_LINE_PARA_START, 700)}});
    // The trailing 1 puts both the line and its galley on the second page, which is what makes
    // this chain cross a page.
    Galley* b = MakeGalley({{MakeLine({"Two"}, KVN_LINE_PARA_START, 700, 1)}}, 1);
    a->chainNext = b;
    b->chainPrev = a;
    int rc = -1;
    // Writing the first galley alone writes the whole chain. Between the two galleys stand the end
    // of the old page and the start of the new one, after </g> and before <g>. The start of the
    // first page and the end of the second are not part of the chain's text.
    EXPECT_EQ(Out(a, &rc), "<g><p>One</p></g></pg><pg><g><p>Two</p></g>");
    EXPECT_EQ(rc, 0) << kvnErrorText();
    EXPECT_EQ(doc->currentPage, 1);
    EXPECT_EQ(b->item.written, 1);
    // The second galley went out with the chain, so asking for it by itself must not repeat it.
    EXPECT_EQ(Out(b, &rc), "");
}

// The hyphen at the end of the first galley can only be resolved by looking past a galley without
// lines to the word "ple". That look must not use up what it passes: the word still has to be
// written in its own galley, once.
TEST_F(GalleyOutTest, HyphenLookAheadAcrossAnEmptyGalleyLeavesTheChainToWrite) {
    Features(KVN_FEATURE_DEHYPHENATE);
    Galley* a = MakeGalley({{MakeLine({"An", "exam-"}, KVN_LINE_PARA_START, 700)}});
    Galley* empty = MakeGalley({});
    // Without lines there is nothing to take a position from, so the box is given by hand, as top,
    // left, bottom, right. It lies between the line at 700 and the one at 500.
    empty->item.box = DPRect{600, 72, 590, 300};
    Galley* c = MakeGalley({{MakeLine({"ple"}, 0, 500)}});
    a->chainNext = empty;
    empty->chainNext = c;
    int rc = -1;
    // The hyphen is gone and no <nl/> precedes "ple", so the join took effect across the empty
    // galley. The two parts stay in separate galleys, and the empty one adds no tags although it
    // ends up marked as written.
    EXPECT_EQ(Out(a, &rc), "<g><p>An exam</p></g><g><p>ple</p></g>");
    EXPECT_EQ(rc, 0) << kvnErrorText();
    EXPECT_EQ(empty->item.written, 1);
    EXPECT_EQ(c->item.written, 1);
}

TEST_F(GalleyOutTest, ChainOnOnePageWritesNoPageTexts) {
    Galley* a = MakeGalley({{MakeLine({"One"}, KVN_LINE_PARA_START, 700)}});
    Galley* b = MakeGalley({{MakeLine({"Two"}, 0, 700)}});
    // Moves the second galley beside the first, with its left edge at 320 and its top still at
    // 700, like the next column of a page.
    b->item.box = DPRect{700, 320, 690, 500};
    a->chainNext = b;
    int rc = -1;
    // A galley that continues the paragraph keeps it open across the columns.
    EXPECT_EQ(Out(a, &rc), "<g><p>One</p></g><g><p><nl/>Two</p></g>");
    EXPECT_EQ(rc, 0) << kvnErrorText();
}

// Both galleys carry the same entity and the second line has no start flag. With the feature one
// <g><p> pair encloses both texts; without it the tags close and open again between them. The
// break before "Two" is there either way.
TEST_F(GalleyOutTest, SpanGalleysKeepsTheParagraphOpenAcrossGalleysOfOneSpannedEntity) {
    ASSERT_EQ(kvnEntityLoad(runway, Prefs("[ENTITY:Spanned]\nStart =<s>;\nEnd =</s>;\n")), 0)
        << kvnErrorText();
    const int32_t spanned = kvnRunwayFindEntity(runway, "Spanned");
    ASSERT_GT(spanned, 0);
    struct Case {
        const char* name;
        uint32_t features;
        const char* out;
    } cases[] = {
        {"SpanGalleys", KVN_FEATURE_SPAN_GALLEYS, "<g><p>One<nl/>Two</p></g>"},
        {"without", 0, "<g><p>One</p></g><g><p><nl/>Two</p></g>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Features(c.features);
        // Made anew for each case, since the galleys of the case before are already marked as
        // written.
        Galley* a = MakeGalley({{MakeLine({"One"}, KVN_LINE_PARA_START, 700)}});
        Galley* b = MakeGalley({{MakeLine({"Two"}, 0, 600)}});
        a->item.entity = spanned;
        b->item.entity = spanned;
        a->chainNext = b;
        int rc = -1;
        EXPECT_EQ(Out(a, &rc), c.out);
        EXPECT_EQ(rc, 0) << kvnErrorText();
    }
}

TEST_F(GalleyOutTest, ParagraphStartSetsAndRestoresWhatItsMacrosRead) {
    ASSERT_EQ(kvnStyleSetSectionText(runway, style, KVN_SECTION_PARA, "<p w=[WIDTH]>", "</p>"), 0);
    Line* line = MakeLine({"Word"}, KVN_LINE_PARA_START, 700);
    // This area is 10 wide, from 10 to 20. The expected width of 228.00 therefore shows that the
    // start text is expanded with another area in place, and the checks below that this one is put
    // back afterwards.
    const DPRect area{500, 10, 400, 20};
    pages[0]->geometry.outputArea = area;
    pages[0]->currentPara = nullptr;
    // An arbitrary index, recognisable afterwards, to show that writing the start leaves the
    // style's font index as it was.
    style->curFontIndex = 7;
    int32_t pending = 0;
    int rc = -1;
    std::string out = CaptureOutput(
        [&] { return pageWriteParaStart(pages[0], style, 255, &pending, line); }, &rc);
    EXPECT_EQ(out, "<p w=228.00>");
    EXPECT_EQ(rc, 0) << kvnErrorText();
    // The start raises pending, which the paragraph end takes back to 0. A caller has to hand the
    // same variable to both.
    EXPECT_EQ(pending, 1);
    EXPECT_EQ(style->curFontIndex, 7);
    EXPECT_EQ(pages[0]->currentPara, nullptr);
    EXPECT_EQ(pages[0]->geometry.outputArea.top, area.top);
    EXPECT_EQ(pages[0]->geometry.outputArea.right, area.right);
}

// Quote turns span markup off and Spanned leaves it unset, and only Quote's tags appear between
// the paragraph's start and end. With section mode 0 the <p> and </p> disappear, while the
// entity's tags are still written.
TEST_F(GalleyOutTest, ParagraphMarkupOfEntitiesAndSwallowedSections) {
    ASSERT_EQ(kvnEntityLoad(runway, Prefs("[ENTITY:Quote]\nStart =<q>;\nEnd =</q>;\n"
                                          "Span Markup =0;\n"
                                          "[ENTITY:Spanned]\nStart =<s>;\nEnd =</s>;\n")),
              0)
        << kvnErrorText();
    const int32_t quote = kvnRunwayFindEntity(runway, "Quote");
    const int32_t spanned = kvnRunwayFindEntity(runway, "Spanned");
    ASSERT_GT(quote, 0);
    ASSERT_GT(spanned, 0);
    Line* line = MakeLine({"Word"}, KVN_LINE_PARA_START, 700);
    struct Case {
        const char* name;
        int32_t entity;
        int32_t sectionMode;
        const char* out;
    } cases[] = {
        {"entity markup inside the paragraph", quote, 1, "<p><q></q></p>"},
        {"no entity", 255, 1, "<p></p>"},
        {"span markup is written around the run, not here", spanned, 1, "<p></p>"},
        {"sections swallowed: the end is one space", quote, 0, "<q></q> "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvnStyleSetForceOutput(style, c.sectionMode);
        int32_t pending = 0;
        int rc = -1;
        std::string out = CaptureOutput(
            [&] {
                int r = pageWriteParaStart(pages[0], style, c.entity, &pending, line);
                EXPECT_EQ(pending, 1);
                // The start has already run and left its result in r, so the order of output is
                // fixed. Joining the two results with a bitwise or keeps a failure of either from
                // being lost.
                return r | pageWriteParaEnd(pages[0], style, c.entity, &pending);
            },
            &rc);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(rc, 0) << kvnErrorText();
        EXPECT_EQ(pending, 0);
    }
}

TEST_F(GalleyOutTest, ParagraphEndClosesTheOpenFontOnlyWhenItsResetAsks) {
    for (bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "RESET ON Paragraph" : "no reset");
        // The style is loaded again for each pass, so the bold markup stays the same and only the
        // reset setting changes.
        ASSERT_EQ(kvnStyleLoad(style, runway,
                               Prefs(std::string("[BOLD MARKUP]\nStart =<b>;\nEnd =</b>;\n"
                                                 "[RESET ON]\nParagraph =") +
                                     (reset ? "true" : "false") + ";\n")),
                  0)
            << kvnErrorText();
        // A bold run's markup is open.
        style->curFlags = KVN_STYLE_BOLD;
        // Stands for a paragraph whose start was already written, so that the end has something to
        // close.
        int32_t pending = 1;
        int rc = -1;
        std::string out =
            CaptureOutput([&] { return pageWriteParaEnd(pages[0], style, 255, &pending); }, &rc);
        EXPECT_EQ(rc, 0) << kvnErrorText();
        EXPECT_EQ(out, reset ? "</b></p>" : "</p>");
        // The flag has to agree with the text: cleared when </b> was written, still set when bold
        // stays open beyond the paragraph.
        EXPECT_EQ(style->curFlags, reset ? 0 : KVN_STYLE_BOLD);
        // Without a reset bold is still marked as open here, and it must not reach later use of
        // the style.
        styleResetFontState(style);
    }
}

TEST_F(GalleyOutTest, BlankLinesBetweenGalleys) {
    // Both features are needed for blank lines: the row with the galley feature alone expects none
    // at the same distance that gives one break here.
    const uint32_t kGaps = KVN_FEATURE_GALLEY_GAPS | KVN_FEATURE_PARA_GAPS;
    // Four lines of 10 points, 12 apart; the last one's bottom at 654.
    auto column = [&] {
        std::vector<Line*> para;
        for (int i = 0; i < 4; i++)
            para.push_back(
                MakeLine({"w"}, i == 0 ? uint32_t(KVN_LINE_PARA_START) : 0u, 700 - 12 * i));
        return MakeGalley({para});
    };
    struct Case {
        const char* name;
        uint32_t features;
        // With the column's bottom at 654, a top of 640 leaves 14 points and gives one break. A
        // top of 500 leaves 154, far more than three lines of 10 points, and is held at three.
        float nextTop;   // of the next galley's line, at x 72
        float nextLeft;  // 72 below, 320 beside
        uint32_t firstFlags;
        bool chained;
        const char* out;
    } cases[] = {
        {"a gap of one line under the last line", kGaps, 640, 72, KVN_LINE_PARA_START, false,
         "<br/>"},
        {"three at most", kGaps, 500, 72, KVN_LINE_PARA_START, false, "<br/><br/><br/>"},
        {"no gap features", KVN_FEATURE_GALLEY_GAPS, 640, 72, KVN_LINE_PARA_START, false, ""},
        {"a continued paragraph", kGaps, 640, 72, 0, false, ""},
        {"beside, not chained: one break", kGaps, 700, 320, KVN_LINE_PARA_START, false, "<br/>"},
        {"beside and chained: none", kGaps, 700, 320, KVN_LINE_PARA_START, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Features(c.features);
        Galley* above = column();
        Line* next = MakeLine({"x"}, c.firstFlags, c.nextTop);
        // Replaces the line's own position, so that it can stand below the column or beside it.
        // The box is 10 high and 100 wide.
        const DPRect box{c.nextTop, c.nextLeft, c.nextTop - 10, c.nextLeft + 100};
        quadFromRect(&next->quad, &box);
        Galley* g = MakeGalley({{next}});
        above->chainNext = c.chained ? g : nullptr;
        // Makes the column's last line the current paragraph. The second pass gives no previous
        // galley, and the position has to come from here.
        pages[0]->currentPara = lineChainLast(above->paras[0]);
        // The same gap is measured twice, once from the galley handed in and once from the current
        // paragraph. Both ways must give the same breaks.
        for (Galley* previous : {above, static_cast<Galley*>(nullptr)}) {
            int rc = -1;
            EXPECT_EQ(CaptureOutput([&] { return galleyWriteGapLines(g, previous, style); }, &rc),
                      c.out)
                << (previous ? "with the previous galley" : "from the current paragraph");
            EXPECT_EQ(rc, 0) << kvnErrorText();
        }
    }
}

// The join raises the joined event for the next word whatever the hyphen
// check answers: a next line that starts with a lone hyphen is no
// exception, so no line break stands between the two words.
TEST_F(GalleyOutTest, JoinRaisesTheJoinedEventEvenWhenTheNextWordIsAllHyphens) {
    Features(KVN_FEATURE_DEHYPHENATE);
    Galley* g = MakeGalley(
        {{MakeLine({"An", "exam-"}, KVN_LINE_PARA_START, 700), MakeLine({"-", "x"}, 0, 688)}});
    pages[0]->currentPara = nullptr;
    int rc = -1;
    // The first hyphen belongs to "exam-" and the second is the lone word of the next line. They
    // touch without <nl/> or a space, while the ordinary space before "x" remains.
    EXPECT_EQ(Out(g, &rc), "<g><p>An exam-- x</p></g>");
    EXPECT_EQ(rc, 0) << kvnErrorText();
}

// Blank lines a vertical (or, with 0x20/0x40, horizontal) gap stands for;
// coordinates from a file may be huge or no number at all.
TEST(GapLineCountTest, CountsLinesAndStaysDefinedForAnyCoordinates) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        DPRect a, b;  // top, left, bottom, right
        // The size the gap is measured against. The row with size 0 expects 0 lines, so there must
        // be no division by it.
        float size;
        uint32_t flags;
        // From bottom 690 to top 678 are 12 points, one line at size 10; to 654 they are 36, which
        // give three and not four. Huge but finite distances stop at 1000000, even where distance
        // over size, as in 3e38 over 0.001, is beyond the range of a float. Infinite or undefined
        // coordinates count as 0. Converting such values to an integer unchecked would be
        // undefined in C++.
        int wanted;
    } cases[] = {
        {"a line's height apart", {700, 0, 690, 100}, {678, 0, 668, 100}, 10, 0, 1},
        {"three lines", {700, 0, 690, 100}, {654, 0, 644, 100}, 10, 0, 3},
        {"no size", {700, 0, 690, 100}, {654, 0, 644, 100}, 0, 0, 0},
        {"a gap of 1e30 points",
         {3e38f, 0, 1e30f, 100},
         {-1e30f, 0, -2e30f, 100},
         1e-3f,
         0,
         1000000},
        {"infinite", {inf, 0, inf, 100}, {0, 0, -10, 100}, 10, 0, 0},
        {"not a number", {nan, 0, nan, 100}, {0, 0, -10, 100}, 10, 0, 0},
        {"far to the right", {10, 0, 0, 10}, {10, 3e38f, 0, 3e38f}, 1e-3f, 0x20, 1000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gapLineCount(nullptr, c.flags, &c.a, &c.b, c.size), c.wanted) << c.name;
}

}  // namespace
