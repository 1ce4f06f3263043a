// Font statistics of a document: statistics by name and size, line
// spacings, body size and heading classes, the page scan, footnote texts,
// colours, and the style flags and colour of text runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dpd/text/dptext.h"
#include "global/io/kvnlog.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnfontchange.h"
#include "tests/runway2/analysis/analysetest.h"

namespace {

// Most tests feed statistics in by hand through Use and then read them from the document, often
// after docComputeFontStats has worked out sizes and classes. The others open pages with text and
// check what a scan or the built words yield. kvnDocResetFontStats empties the statistics wherever
// exact counts or indexes matter.
class FontStatsTest : public AnalyseTest {
protected:
    // The base set-up runs first because OpenDoc relies on it. A fatal failure here makes gtest
    // skip the test body, so the tests can use doc without checking it.
    void SetUp() override {
        AnalyseTest::SetUp();
        OpenDoc(Pages({"BT /F1 10 Tf 50 100 Td (x) Tj ET"}));
        ASSERT_NE(doc, nullptr);
    }

    // Counts `chars` characters of a word without a text object (each use
    // counts one character) in the statistics.
    void Use(const char* name, float size, int chars = 1) {
        // Zero-initialised, so the word has no text object and its size is the only thing filled
        // in.
        Word w{};
        w.size = size;
        for (int i = 0; i < chars; i++) fontStatsAddUse(doc, &w, 0, name);
        // Marks the computed results as stale, so that the next docComputeFontStats takes the new
        // uses into account.
        doc->statsDirty = 1;
    }

    // Reads the stored class directly. A missing statistic fails the test and gives -1, whereas
    // fontStatsGetClass quietly returns 0 for one.
    int16_t ClassOf(const char* name, float size) {
        const int32_t i = fontStatsFind(doc, name, size);
        EXPECT_GE(i, 0) << name << " " << size;
        return i >= 0 ? doc->fontStats[i]->fontClass : -1;
    }
};

// Sizes of one font name less than 0.2 apart are counted together: 10.19 joins 10, 10.3 starts a
// new statistic. Different names never share one.
TEST_F(FontStatsTest, SizesWithinAFifthShareAStatistic) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, float>> uses;
        int32_t stats;
    } cases[] = {
        {"10 and 10.1", {{"Times", 10}, {"Times", 10.1f}}, 1},
        {"10 and 10.19", {{"Times", 10}, {"Times", 10.19f}}, 1},
        {"10 and 10.3", {{"Times", 10}, {"Times", 10.3f}}, 2},
        {"two names", {{"Times", 10}, {"Arial", 10}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvnDocResetFontStats(doc);
        for (auto& [name, size] : c.uses) Use(name, size);
        EXPECT_EQ(doc->fontStatCount, c.stats);
    }
    kvnDocResetFontStats(doc);
    Use("Times", 10, 3);
    Use("Times", 10.1f, 2);
    // Three uses at 10 and two at 10.1 make five in one entry.
    EXPECT_EQ(doc->fontStats[0]->count, 5u);
    EXPECT_EQ(fontStatsFind(doc, "Times", 10.15f), 0);
    // 10.25 is only 0.15 from the second size used but 0.25 from the first. Finding nothing shows
    // that the entry keeps the size it was created with.
    EXPECT_EQ(fontStatsFind(doc, "Times", 10.25f), -1);
}

TEST_F(FontStatsTest, The2000thStatisticIsIgnored) {
    kvnDocResetFontStats(doc);
    // The sizes are a whole point apart, so each of the 2000 uses asks for an entry of its own.
    for (int i = 0; i < 2000; i++) Use("Times", 1.0f + float(i));
    EXPECT_EQ(doc->fontStatCount, 1999);
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_EQ(fontStatsFind(doc, "Times", 2000.0f), -1);
    // The use that found no room is still counted in the total, and no error is raised for it.
    EXPECT_EQ(doc->fontUses, 2000u);
}

// A gap is stored as its ratio to the font size, rounded to a tenth: 12.4 at size 10 gives 1.2.
// The largest ratio wins if it is common enough beside the most frequent one. Eight against ten is
// enough for 1.6, while two against three is not enough for 1.8 and one against three not enough
// for 1.6.
TEST_F(FontStatsTest, LineSpacingsResolveToTheLargestCommonRatio) {
    struct Case {
        const char* name;
        std::vector<float> steps;  // at size 10
        float ratio;
    } cases[] = {
        {"one step of 12.4", {12.4f}, 1.2f},
        {"12, 12, 12, 18, 18", {12, 12, 12, 18, 18}, 1.2f},
        {"18, 18, 18, 12, 12, 12", {18, 18, 18, 12, 12, 12}, 1.8f},
        {"3.4 is out of range", {34}, 1.2f},
        {"15 ten times, 16 eight times",
         {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16},
         1.6f},
        {"15 three times, 16 once", {15, 15, 15, 16}, 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new document for each case, so that gaps added for the case before do not count.
        OpenDoc(Pages({"BT /F1 10 Tf 50 100 Td (x) Tj ET"}));
        Use("Times", 10);
        for (float step : c.steps) fontStatsAddGap(doc, 10, step);
        docComputeFontStats(doc);
        // Asked for at 10.1 to show that the lookup allows the same small size difference as the
        // statistics do.
        EXPECT_FLOAT_EQ(fontStatsLeadingFor(doc, 10.1f), c.ratio);
    }
    // No gap was added at size 12, so there is no entry and the document's default spacing is
    // returned.
    EXPECT_EQ(fontStatsLeadingIndex(doc, 12), -1);
    EXPECT_FLOAT_EQ(fontStatsLeadingFor(doc, 12), doc->defaultSpacing);
}

// Body has by far the most characters, so its size 10 becomes the reference. The larger fonts get
// classes 1, 2, 3 from the largest down; the body and anything smaller get 0.
TEST_F(FontStatsTest, HeadingClassesGoToLargerFontsAboveTheBody) {
    kvnDocResetFontStats(doc);
    Use("Body", 10, 1000);
    Use("Head", 18, 10);
    Use("Sub", 14, 20);
    Use("Note", 8, 50);
    Use("Huge", 40, 2);
    EXPECT_EQ(docComputeFontStats(doc), 0);
    EXPECT_FLOAT_EQ(doc->defaultSizeStat, 10);
    EXPECT_FLOAT_EQ(doc->smallestSize, 8);
    EXPECT_FLOAT_EQ(doc->largestSize, 30);  // capped at three times the body
    EXPECT_EQ(ClassOf("Huge", 40), 1);
    EXPECT_EQ(ClassOf("Head", 18), 2);
    EXPECT_EQ(ClassOf("Sub", 14), 3);
    EXPECT_EQ(ClassOf("Body", 10), 0);
    EXPECT_EQ(ClassOf("Note", 8), 0);
    // The public lookup agrees with the stored class, and an unknown font counts as no heading.
    EXPECT_EQ(fontStatsGetClass(doc, "Sub", 14), 3);
    EXPECT_EQ(fontStatsGetClass(doc, "Missing", 14), 0);

    // Body text found in the 18-point font takes the class from it and from
    // every font after it.
    doc->fontStats[fontStatsFind(doc, "Head", 18)]->bodyUsed = 1;
    // The flag was written straight into the statistic, so the results have to be marked stale by
    // hand or the next call would keep the old classes.
    doc->statsDirty = 1;
    docComputeFontStats(doc);
    EXPECT_EQ(ClassOf("Huge", 40), 1);
    EXPECT_EQ(ClassOf("Head", 18), 0);
    EXPECT_EQ(ClassOf("Sub", 14), 0);
}

// Covers the cases where size alone does not decide: equal sizes, a bold font at the body size,
// and sizes less than a point apart.
TEST_F(FontStatsTest, OneSizeGivesNoClassAndCountOrdersSizesWithinAPoint) {
    kvnDocResetFontStats(doc);
    Use("Only", 11, 30);
    Use("Other", 11, 5);
    docComputeFontStats(doc);
    EXPECT_FLOAT_EQ(doc->defaultSizeStat, 11);
    EXPECT_EQ(ClassOf("Only", 11), 0);
    EXPECT_EQ(ClassOf("Other", 11), 0);
    // A bold font at the body size is weighted as a heading.
    Use("Only-Bold", 11, 5);
    docComputeFontStats(doc);
    EXPECT_EQ(ClassOf("Only-Bold", 11), 1);

    // Within a point the larger count comes first, whatever the weight.
    kvnDocResetFontStats(doc);
    // Plain at 14.5 and Bold at 14 are half a point apart, so their counts, 50 against 5, decide
    // and Plain comes first although Bold is bold.
    Use("Body", 10, 1000);
    Use("Bold", 14, 5);
    // Index 1 is the font just added, as the reset emptied the list and Body took index 0.
    doc->fontStats[1]->bold = 1;
    Use("Plain", 14.5f, 50);
    docComputeFontStats(doc);
    EXPECT_EQ(ClassOf("Plain", 14.5f), 1);
    EXPECT_EQ(ClassOf("Bold", 14), 2);
}

// Runs the real scan over two pages and checks counts, body size, heading class, line spacing and
// font family together.
TEST_F(FontStatsTest, ScanCountsEachPageOnceUnderItsBaseName) {
    PdfBuild b;
    OpenDoc(
        Pages({"BT /F1 10 Tf 50 200 Td (one two) Tj 0 -12 Td (three) Tj 0 -12 Td (four) Tj "
               "ET BT /F4 20 Tf 50 250 Td (Title) Tj ET",
               "BT /F1 10 Tf 50 200 Td (five) Tj ET"}));
    EXPECT_EQ(kvnDocAnalysePages(doc, 0, 1, nullptr, 0), 0) << kvnErrorText();
    EXPECT_EQ(kvnDocGetPageStat(doc, 0), 1);
    EXPECT_EQ(kvnDocGetPageStat(doc, 1), 1);
    ASSERT_EQ(doc->fontStatCount, 2);
    EXPECT_STREQ(doc->fontStats[0]->name, "Helvetica");
    // One term for each string: "one two" counts its space and gives 7, then "three", "four" and
    // "five" from the second page, 20 in all.
    EXPECT_EQ(doc->fontStats[0]->count, 7u + 5 + 4 + 4);
    EXPECT_STREQ(doc->fontStats[1]->name, "Helvetica-Bold");
    EXPECT_EQ(doc->fontStats[1]->bold, 1);
    EXPECT_FLOAT_EQ(doc->defaultSizeStat, 10);
    EXPECT_EQ(ClassOf("Helvetica-Bold", 20), 1);
    // The lines on the first page are 12 apart at size 10, which gives the ratio 1.2.
    EXPECT_FLOAT_EQ(fontStatsLeadingFor(doc, 10), 1.2f);
    EXPECT_GE(docFindFontFamily(doc, "Helvetica"), 0);
    EXPECT_EQ(doc->families[docFindFontFamily(doc, "Helvetica")].familyClass, KVN_FAMILY_SANS);
    // Scanning again counts nothing.
    const uint64_t total = doc->totalChars;
    // The page is already marked as scanned, so the call succeeds and adds nothing. Counting it
    // twice would distort the choice of the body size.
    EXPECT_EQ(kvnDocScanPageFonts(doc, 0), 0);
    EXPECT_EQ(doc->totalChars, total);
}

// A subset font's name starts with six letters and a plus sign. With these removed, subsets of one
// font share a statistic and a font pattern can match the plain name.
TEST_F(FontStatsTest, SubsetPrefixesAreNotPartOfTheName) {
    PdfBuild b;
    // The page is built object by object because it needs its own BaseFont; the index is the PDF
    // object number used in the references.
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
        " /Resources << /Font << /F1 5 0 R >> >> >>";
    b.objects[4] = PdfBuild::stream("", "BT /F1 10 Tf 20 100 Td (abc) Tj ET");
    b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Times-Roman >>";
    OpenDoc(b.classic());
    KVNPage* page = BuiltPage();
    ASSERT_EQ(page->geometry.wordCount, 1u);
    EXPECT_STREQ(page->geometry.words[0].statName, "Times-Roman");
    // This compares pointers, not text: the lookup must hand out the statistic's own name string.
    EXPECT_EQ(fontStatsGetName(doc, page->geometry.words[0].font), doc->fontStats[0]->name);
    EXPECT_EQ(kvnDocFindFontByName(doc, "Times-Roman"), page->geometry.words[0].font);
}

// A nonzero result asks the running operation to stop, so the scan is cancelled at its first
// check.
int cancelAlways(void*) { return 1; }

TEST_F(FontStatsTest, ACancelledScanGives31AndMarksThePageScanned) {
    KVNProgress* progress = kvnProgressCreate(100);
    kvnProgressSetCallbacks(progress, nullptr, nullptr, cancelAlways, nullptr, nullptr);
    kvnRunwaySetProgress(runway, progress);
    EXPECT_EQ(kvnDocScanPageFonts(doc, 0), KVN_ERR_CANCEL);
    // A cancelled page still counts as scanned, though nothing from it has entered the statistics.
    EXPECT_EQ(kvnDocGetPageStat(doc, 0), 1);
    EXPECT_EQ(doc->fontStatCount, 0);
    // Detached before it is freed, as the runway outlives the progress object.
    kvnRunwaySetProgress(runway, nullptr);
    kvnProgressFree(progress);
    kvnErrorClear();  // the cancel was the point
}

// Equal texts share one number, counted from 1, and trailing white space is ignored, so "note one"
// with spaces or a tab after it is still number 1. 0 means not found or not added.
TEST_F(FontStatsTest, FootnoteTextsAreNumberedUpTo999) {
    EXPECT_EQ(footnoteTextAdd(doc, u"note one  "), 1);
    EXPECT_EQ(footnoteTextAdd(doc, u"note one"), 1);
    EXPECT_EQ(footnoteTextFind(doc, u"note one\t"), 1);
    // Indexed by the footnote's number, so slot 1 belongs to the first text. It stands at 1 even
    // after the text was added twice.
    EXPECT_EQ(doc->footnoteUses[1], 1);
    EXPECT_EQ(footnoteTextFind(doc, u"note two"), 0);
    // Makes 998 different texts: the letter repeats after 26 steps, and the run of x grows by one
    // each time. For example, 2 gives "cx" and 28 gives "cxx".
    for (int i = 2; i <= 999; i++) {
        const std::u16string text = u"note " + std::u16string(1, char16_t('a' + i % 26)) +
                                    std::u16string(size_t(i / 26 + 1), u'x');
        ASSERT_EQ(footnoteTextAdd(doc, text.c_str()), i);
    }
    EXPECT_EQ(doc->footnoteCount, 999);
    EXPECT_EQ(kvnErrorCode(), 0);
    // The table is full at 999, so a new text is refused with 0 and a limit error. A text already
    // in it still gets its number, as the last check shows.
    EXPECT_EQ(footnoteTextAdd(doc, u"one too many"), 0);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_LIMIT);
    EXPECT_STREQ(kvnErrorText(), "Too many footnotes in document (1000)");
    kvnErrorClear();  // the refusal was the point
    EXPECT_EQ(footnoteTextAdd(doc, u"note one"), 1);
}

// A colour is stored once, at the index of its first use, and later uses do not move it.
TEST_F(FontStatsTest, ColoursAreKeptInOrderOfFirstUse) {
    const int32_t before = doc->colourCount;
    docAddColour(doc, 0x123456);
    docAddColour(doc, 0x123456);
    EXPECT_EQ(doc->colourCount, before + 1);
    EXPECT_EQ(docFindColourIndex(doc, 0x123456), before);
    // Offers 400 new colours, but the table stops at 255 entries. A colour that is not in it is
    // reported as -1.
    for (uint32_t c = 0; c < 400; c++) docAddColour(doc, 0x800000 + c);
    EXPECT_EQ(doc->colourCount, 255);
    EXPECT_EQ(docFindColourIndex(doc, 0xABCDEF), -1);
}

// First asks the single tests with no font object, leaving the descriptor flags and the name to
// decide, then checks the combined flags of real words.
TEST_F(FontStatsTest, StyleFlagsOfFonts) {
    struct Case {
        const char* name;
        uint32_t descriptor;
        int serif, mono;
    } cases[] = {
        {"Times-Roman", 2, 1, 0}, {"DejaVuSerif", 0, 1, 0}, {"DejaVuSansSerif", 0, 0, 0},
        {"Courier", 1, 0, 1},     {"NotoSans", 0, 0, 0},    {"serif-and-sans", 2, 1, 0},
    };
    // In a PDF font descriptor, value 1 means fixed pitch and 2 means serif. With no flag set the
    // name decides: "DejaVuSerif" is serif, but "DejaVuSansSerif" is not, although it contains the
    // word. With flag 2 set, "serif-and-sans" is serif despite its "sans".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fontIsSerif(nullptr, c.descriptor, c.name), c.serif);
        EXPECT_EQ(fontIsMonospace(nullptr, c.descriptor, c.name), c.mono);
    }
    EXPECT_EQ(fontUsesGlyphNames(nullptr, "Symbol"), -1);

    OpenDoc(
        Pages({"BT /F4 10 Tf 50 200 Td (bold) Tj ET BT /F3 10 Tf 50 180 Td (mono) Tj ET "
               "BT /F2 10 Tf 50 160 Td (serif) Tj ET BT /F1 10 Tf 50 140 Td (sans) Tj ET"}));
    KVNPage* page = BuiltPage();
    // One word for each font, in drawing order, so flags 0 to 3 below are bold, monospaced, serif
    // and sans.
    ASSERT_EQ(page->geometry.wordCount, 4u);
    std::vector<int32_t> flags;
    for (uint64_t i = 0; i < 4; i++) {
        const Word& w = page->geometry.words[i];
        flags.push_back(fontStyleFlags(w.font, w.statName, runway));
    }
    // The mask covers only the bits in question, so the bold font may carry others. The last word
    // is compared whole and must be sans serif and nothing more.
    EXPECT_EQ(flags[0] & (KVN_STYLE_BOLD | KVN_STYLE_ITALIC), KVN_STYLE_BOLD);
    EXPECT_TRUE(flags[1] & KVN_STYLE_MONOSPACED);
    EXPECT_EQ(flags[2] & (KVN_STYLE_SERIF | KVN_STYLE_SANS_SERIF | KVN_STYLE_MONOSPACED),
              KVN_STYLE_SERIF);
    EXPECT_EQ(flags[3], KVN_STYLE_SANS_SERIF);
    // The highlight comes from the state of the runway, not from the font. It is set back to 0
    // afterwards so that it does not mark later text.
    runway->highlightState = 1;
    EXPECT_TRUE(fontStyleFlags(page->geometry.words[3].font, "Helvetica", runway) &
                KVN_STYLE_HIGHLIGHT);
    runway->highlightState = 0;
}

// Components are scaled to 255 and rounded, so 0.5 gives 80 in hex and 0.9 gives E6; values above
// 1 are held at FF. With cropWhite set, white and near-white become the grey BFBFBF so that the
// text stays visible on white paper. One darker component, 0.5 in the table, is enough to keep the
// colour as it is.
TEST_F(FontStatsTest, TextColoursAsRGB) {
    struct Case {
        const char* name;
        const char* colour;
        int cropWhite;
        int32_t rgb;
    } cases[] = {
        {"gray", "0.5 g", 0, 0x808080},
        {"rgb", "1 0.5 0 rg", 0, 0xFF8000},
        {"cmyk black", "0 0 0 1 k", 0, 0x000000},
        {"white", "1 g", 0, 0xFFFFFF},
        {"white cropped", "1 g", 1, 0xBFBFBF},
        {"near-white rgb cropped", "0.9 0.8 0.95 rg", 1, 0xBFBFBF},
        {"rgb with one dark component", "0.9 0.5 0.95 rg", 1, 0xE680F2},
        {"stroked text", "1 0 0 RG 1 Tr", 0, 0xFF0000},
        {"components out of range", "2 0.5 300 rg", 0, 0xFF80FF},
        {"gray out of range", "300 g", 0, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The colour operators stand before the Tj, so they apply to the one word shown. In the
        // stroked case "1 Tr" selects outline text, and the colour must then come from RG, the
        // stroke colour, instead of the fill.
        OpenDoc(Pages({std::string("BT ") + c.colour + " /F1 10 Tf 50 100 Td (x) Tj ET"}));
        KVNPage* page = BuiltPage();
        ASSERT_EQ(page->geometry.wordCount, 1u);
        EXPECT_EQ(pageTextColour(page, page->geometry.words[0].textObject, c.cropWhite), c.rgb);
    }
}

}  // namespace
