// The runway document and page: creation over files and handed-over
// documents, page holds, frames, feature words, font-name comparisons and
// template expansion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagetree.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnprefs.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvnannot.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpicstyle.h"
#include "tests/runway2/runwaytest.h"

namespace {

// Checks a wrapped document from the outside: what its calls return, which fields of the wrap
// change, and what stays in the error slot. The tests share the fixture's doc, which Open replaces
// and TearDown frees, so a test that frees it itself must set it to null. A successful create does
// not reset the error slot, so several tests clear it first. Page numbers run from 0 in the calls,
// but from 1 in the tests' own messages and in the page ranges of annotation items.
std::string Corpus(const std::string& name) { return std::string(ZV_CORPUS_DIR) + "/" + name; }

// The page counts of the corpus README's table.
std::map<std::string, int> CorpusPageCounts() {
    // A README that cannot be opened gives an empty map rather than a failure here; the size check
    // in the corpus test catches it.
    std::ifstream readme(Corpus("README.md"));
    std::map<std::string, int> expected;
    for (std::string line; std::getline(readme, line);) {
        std::vector<std::string> cells;
        // Cells are cut between bars, counting on one blank at each side. In "| a.pdf | x | 4 |"
        // start is 1 and the next bar 8, so substr(2, 5) gives "a.pdf"; start then moves to 9,
        // just past that bar.
        for (size_t start = 1, bar; (bar = line.find('|', start)) != std::string::npos;
             start = bar + 1)
            cells.push_back(line.substr(start + 1, bar - start - 2));
        // Keeps table rows whose third cell is digits alone. That drops prose, the heading row and
        // the dashes under it, and keeps std::stoi from throwing on a cell that is no number.
        if (line.rfind("| ", 0) != 0 || cells.size() < 3 || cells[2].empty() ||
            cells[2].find_first_not_of("0123456789") != std::string::npos)
            continue;
        // One row may name several files, as in "a.pdf, b.pdf", and they share its count. For the
        // last name comma is npos, and substr cuts the oversized length at the end of the cell.
        for (size_t start = 0; start < cells[0].size();) {
            size_t comma = cells[0].find(", ", start);
            expected[cells[0].substr(start, comma - start)] = std::stoi(cells[2]);
            start = comma == std::string::npos ? cells[0].size() : comma + 2;
        }
    }
    return expected;
}

// The document the tests hand over in place of the server.
DPDOC* handedOver = nullptr;
// Reports a waiting document whatever handedOver holds, so the hooks are installed after
// handedOver is set.
int HandOverPending() { return 1; }
DPDOC* HandOverGet(void*) { return handedOver; }

// Adds one document slot to the runway fixture; a second document, as in the hand-over test, is
// kept and freed by the test itself.
class KvnDocTest : public RunwayTest {
protected:
    KVNDoc* doc = nullptr;

    void TearDown() override {
        // The document was made on the runway, so it is freed before the base class tears down.
        kvnDocFree(doc);
        // The hooks are set without naming a runway. Left in place, they could answer a later test
        // that creates without a path and expects a failure.
        kvnDocSetServerHooks(nullptr);
        RunwayTest::TearDown();
    }

    // Frees the previous document first, so it can be called in a loop or twice in a test.
    // Pointers to the old document or its pages are dead afterwards. A failure is noted with
    // EXPECT, since ASSERT cannot be used in a function that returns a value; callers wrap the
    // call in ASSERT_NE.
    KVNDoc* Open(const std::string& name, uint32_t features = 0) {
        kvnDocFree(doc);
        doc = kvnDocCreate(runway, Corpus(name).c_str(), features);
        EXPECT_NE(doc, nullptr) << kvnErrorText();
        return doc;
    }
};

TEST_F(KvnDocTest, EveryCorpusFileWrapsWithItsPageCount) {
    std::map<std::string, int> expected = CorpusPageCounts();
    // Without this, a README that parsed to nothing would let the loop below pass with no file
    // checked.
    ASSERT_GT(expected.size(), 20u);
    for (auto& [name, pages] : expected) {
        // No password is given to the create, so files named for one are left out.
        if (name.find("password") != std::string::npos) continue;
        SCOPED_TRACE(name);
        kvnErrorClear();  // each file starts clean
        ASSERT_NE(Open(name), nullptr);
        EXPECT_EQ(kvnErrorCode(), 0) << kvnErrorText();
        ASSERT_EQ(kvnDocGetPageCount(doc), uint32_t(pages));
        // Features were passed as 0, which takes the default word that kvnDocDefaultFeatures
        // returns. A value other than 0 is stored as given, as the 0x20 in the hand-over test
        // shows.
        EXPECT_EQ(doc->features, 0x740401u);
        EXPECT_EQ(doc->xFeatures, 7u);
        EXPECT_EQ(doc->currentPage, -1);
        // A document opened from a path belongs to the wrap and is closed with it; a handed-over
        // one has 0 here.
        EXPECT_EQ(doc->ownsEngineDoc, 1u);
        EXPECT_STREQ(kvnDocGetPath(doc), Corpus(name).c_str());
        for (int32_t i = 0; i < pages; i++) {
            KVNPage* page = kvnDocGetPage(doc, i);
            ASSERT_NE(page, nullptr) << "page " << i + 1 << ": " << kvnErrorText();
            EXPECT_EQ(kvnPageGetNumber(page), i);
            EXPECT_NE(kvnPageGetEnginePage(page), nullptr);
            // Gives back the single hold, which frees the page and empties its place in the map.
            kvnPageRelease(page);
            EXPECT_FALSE(kvnDocHasPage(doc, i));
        }
        EXPECT_EQ(kvnErrorCode(), 0) << kvnErrorText();
    }
}

TEST_F(KvnDocTest, ATextFileFailsWithTheOpensError) {
    std::string path = at("notes.txt");
    writeTextFile(path, "Just some words, no PDF here.\n");
    DPDOC* engine = dpDocOpen(path.c_str(), nullptr, 0);
    ASSERT_EQ(engine, nullptr);
    // Copied into a string because the slot is cleared before the comparison.
    std::string openMessage = kvnErrorText();
    kvnErrorClear();  // the wrap must record the same failure itself
    EXPECT_EQ(kvnDocCreate(runway, path.c_str(), 0), nullptr);
    EXPECT_EQ(kvnErrorCode(), 14);
    EXPECT_EQ(kvnErrorText(), openMessage);
}

TEST_F(KvnDocTest, CreatingWithoutAPathAdoptsTheHandedOverDocument) {
    // Nothing handed over: null with an error recorded.
    kvnErrorClear();  // the failure must be recorded by the create
    EXPECT_EQ(kvnDocCreate(runway, nullptr, 0), nullptr);
    EXPECT_NE(kvnErrorCode(), 0);

    handedOver = dpDocOpen(Corpus("pdflatex-4-pages.pdf").c_str(), nullptr, 0);
    ASSERT_NE(handedOver, nullptr);
    KVNServerDocHooks hooks{HandOverPending, HandOverGet};
    // Set only now, so that the create above found nothing to adopt.
    kvnDocSetServerHooks(&hooks);
    doc = kvnDocCreateFromCurrent(runway, nullptr, 0x20);
    ASSERT_NE(doc, nullptr) << kvnErrorText();
    EXPECT_EQ(kvnDocGetEngineDoc(doc), handedOver);
    EXPECT_EQ(doc->ownsEngineDoc, 0u);
    EXPECT_STREQ(kvnDocGetPath(doc), "");
    EXPECT_EQ(doc->features, 0x20u);
    KVNPage* page = kvnDocGetPage(doc, 3);
    ASSERT_NE(page, nullptr);
    kvnPageRelease(page);
    kvnDocFree(doc);
    // Keeps TearDown from freeing the wrap a second time.
    doc = nullptr;
    // Still open: its pages load after the wrap is gone.
    EXPECT_EQ(dpDocGetNumPages(handedOver), 4);
    DPPage* engine = dpDocGetPage(handedOver, 2);
    EXPECT_NE(engine, nullptr);
    dpPageFree(engine);

    // A wrap over a path given up with Keep leaves its engine document open.
    KVNDoc* own = kvnDocCreate(runway, Corpus("minimal-document.pdf").c_str(), 0);
    ASSERT_NE(own, nullptr);
    DPDOC* kept = kvnDocGetEngineDoc(own);
    // Frees the wrap alone, so ownership of kept passes to the test, which frees it below.
    kvnDocFreeKeepEngineDoc(own);
    EXPECT_EQ(dpDocGetNumPages(kept), 1);
    dpDocFree(kept);
    // The adopting wrap never owned this document, so the test closes it, after the wrap is gone.
    dpDocFree(handedOver);
    handedOver = nullptr;
}

TEST_F(KvnDocTest, CreatingAndFreeingLeaveTheErrorSlot) {
    KVN_ERROR(KVN_ERR_SYNTAX, "an earlier failure");
    // This feature bit makes the create add an image box for each page, so that extra work is
    // covered by the check on the error slot too.
    ASSERT_NE(Open("pdflatex-4-pages.pdf", 0x04000000), nullptr);
    KVNPage* page = kvnDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    kvnPageRelease(page);
    kvnDocFree(doc);
    doc = nullptr;
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_SYNTAX);
    EXPECT_STREQ(kvnErrorText(), "an earlier failure");
}

TEST_F(KvnDocTest, PageHolds) {
    ASSERT_NE(Open("pdflatex-4-pages.pdf"), nullptr);
    kvnErrorClear();  // the holds below record nothing
    KVNPage* first = kvnDocGetPage(doc, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(doc->currentPage, 1);
    // Moves the current page away, so the next get would show if it changed it.
    kvnDocSetCurrentPage(doc, 3);
    KVNPage* second = kvnDocGetPage(doc, 1);
    EXPECT_EQ(second, first);
    EXPECT_EQ(kvnPageGetRefCount(first), 2);
    EXPECT_EQ(doc->currentPage, 3);  // only the get that made the page sets it
    // Page 1 is made current again so that its last release can be seen to reset currentPage to
    // -1.
    kvnDocSetCurrentPage(doc, 1);
    kvnPageRelease(second);
    EXPECT_TRUE(kvnDocHasPage(doc, 1));
    EXPECT_EQ(kvnPageGetRefCount(first), 1);
    kvnPageRelease(first);
    EXPECT_FALSE(kvnDocHasPage(doc, 1));
    EXPECT_EQ(doc->pageMap[1], nullptr);
    EXPECT_EQ(doc->currentPage, -1);

    // Unretain never frees, and a release from 0 does not either.
    KVNPage* page = kvnDocGetPage(doc, 2);
    // The count goes from 1 to 0 but the page stays in the map, unlike a release from 1.
    kvnPageUnretain(page);
    EXPECT_EQ(kvnPageGetRefCount(page), 0);
    EXPECT_TRUE(kvnDocHasPage(doc, 2));
    kvnPageRelease(page);
    EXPECT_TRUE(kvnDocHasPage(doc, 2));
    EXPECT_EQ(kvnErrorCode(), 0) << kvnErrorText();

    // Four pages are numbered 0 to 3, so 4 is the first number refused; the message repeats it as
    // passed.
    EXPECT_EQ(kvnDocGetPage(doc, 4), nullptr);
    EXPECT_EQ(kvnErrorCode(), 19);
    EXPECT_STREQ(kvnErrorText(), "Invalid page number - 4");

    // Held three times: destroying the document frees it once (the page
    // left without holds above is freed too); ASan reports a second free.
    for (int i = 0; i < 3; i++) ASSERT_NE(kvnDocGetPage(doc, 0), nullptr);
    EXPECT_EQ(kvnPageGetRefCount(doc->pageMap[0]), 3);
    kvnErrorClear();  // destruction records nothing
    kvnDocFree(doc);
    doc = nullptr;
    EXPECT_EQ(kvnErrorCode(), 0) << kvnErrorText();
}

TEST_F(KvnDocTest, FramesFollowRotation) {
    ASSERT_NE(Open("habibi-rotated.pdf"), nullptr);
    const int turns[] = {1, 2, 3, 0};  // /Rotate 90, 180, 270, none
    for (int32_t i = 0; i < 4; i++) {
        KVNPage* page = kvnDocGetPage(doc, i);
        ASSERT_NE(page, nullptr);
        QuadSpace* frame = kvnPageGetTransform(page);
        EXPECT_EQ(kvnPageGetRotation(page), turns[i]) << "page " << i + 1;
        // An odd number of quarter turns lays the page on its side, so 595.28 by 841.89 becomes
        // 841.89 by 595.28. The media box checked below stays unturned.
        const bool sideways = turns[i] & 1;
        EXPECT_NEAR(frame->width, sideways ? 841.89 : 595.28, 0.01);
        EXPECT_NEAR(frame->height, sideways ? 595.28 : 841.89, 0.01);
        DPRect crop{}, media{};
        kvnPageGetBoxes(page, &crop, &media);
        // {top, bottom, left, right}: the media box as the file has it.
        EXPECT_NEAR(media.top, 841.89, 0.01);
        EXPECT_NEAR(media.left, 0, 0.01);
        EXPECT_NEAR(media.right, 595.28, 0.01);
        kvnPageRelease(page);
    }

    // Given in degrees, kept in quarter turns: 180 becomes 2. It replaces the page's own rotation
    // and is not added to it: the first page, turned by 1 itself, reports 2 and not 3. The pages
    // were released above, so the gets below make them anew.
    EXPECT_EQ(kvnDocSetRotation(doc, 180), 0);
    for (int32_t i = 0; i < 4; i++) {
        KVNPage* page = kvnDocGetPage(doc, i);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(kvnPageGetRotation(page), 2) << "page " << i + 1;
        kvnPageRelease(page);
    }
    // A refused angle leaves the rotation set before, still 2.
    EXPECT_EQ(kvnDocSetRotation(doc, 45), 19);
    EXPECT_STREQ(kvnErrorText(), "Angle must be 0,90,180 or 270");
    EXPECT_EQ(doc->rotation, 2);
    EXPECT_EQ(kvnDocSetRotation(doc, 0), 0);
    EXPECT_EQ(doc->rotation, 0);
    KVNPage* page = kvnDocGetPage(doc, 0);
    EXPECT_EQ(kvnPageGetRotation(page), 1);  // 0 leaves the page's own rotation
    kvnPageRelease(page);
}

TEST_F(KvnDocTest, FeatureKeys) {
    EXPECT_EQ(kvnDocDefaultFeatures(), 0x740401u);
    EXPECT_EQ(kvnDocDefaultXFeatures(), 7u);
    // Each case starts from the word in start and reads its lines over it. In the last one Layout
    // adds 0x2000 to 0x740401, giving 0x742401, and the bits of keys that are absent stay.
    struct Case {
        const char* name;
        std::string lines;
        uint32_t start;
        uint32_t expected;
    } cases[] = {
        {"ignore text sets both bits", "Ignore Text =true;\n", 0, 0x80000100},
        {"ignore text false clears render text", "Render Text =true;\nIgnore Text =false;\n",
         0x80000100, 0},
        {"a number above 0 after blanks sets", "Captions = \t2;\n", 0, 0x10},
        {"0 clears", "De-hyphenation =0;\n", 0x1, 0},
        {"yes clears", "De-hyphenation =yes;\n", 0x1, 0},
        {"TRUE in any case sets", "Hebrew =TRUE;\n", 0, 0x8000000},
        {"a missing key keeps", "Layout =1;\n", 0x740401, 0x742401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t word = c.start;
        // The word is both input and output, so it must hold its starting value before the call.
        kvnPrefsReadDocFeatures(Prefs("[DOCUMENT FEATURES]\n" + c.lines), &word);
        EXPECT_EQ(word, c.expected);
    }
    uint32_t extra = 7;
    kvnPrefsReadDocXFeatures(Prefs("[DOCUMENT XFEATURES]\nItalic Skew =false;\n"), &extra);
    // Italic Skew is bit 2 of this word: 7 without it is 5.
    EXPECT_EQ(extra, 5u);
    kvnPrefsReadDocXFeatures(nullptr, nullptr);  // nothing to store into
}

TEST_F(KvnDocTest, FullPageRenderFeatureGivesAnImageBoxPerPage) {
    ASSERT_NE(Open("pdflatex-4-pages.pdf", 0x04000000), nullptr);
    EXPECT_EQ(kvnErrorCode(), 0) << kvnErrorText();
    for (int32_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        DPRect box{};
        AnnotItem* item = annotItemFind(doc->annotItems, "Vandu Image Box", i, 4, &box, nullptr);
        ASSERT_NE(item, nullptr);
        EXPECT_GT(box.top, box.bottom);
        // The search goes on from the item after the one found; a hit would mean two boxes on the
        // page.
        EXPECT_EQ(annotItemFind(annotItemNext(item), "Vandu Image Box", i, 4, nullptr, nullptr),
                  nullptr);
    }
    // Without the feature a document without private boxes has none.
    ASSERT_NE(Open("pdflatex-4-pages.pdf"), nullptr);
    EXPECT_EQ(annotItemFind(doc->annotItems, nullptr, 0, 4, nullptr, nullptr), nullptr);
}

TEST_F(KvnDocTest, FontNameComparisons) {
    // A return of 1 means the names match once style words are set aside, with case ignored.
    EXPECT_EQ(compareFontNamesNoStyle("Times-BoldItalic", "times-italic"), 1);
    EXPECT_EQ(compareFontNamesNoStyle("Times-Roman", "Times-Bold"), 1);
    EXPECT_EQ(compareFontNamesNoStyle("Times-Roman", "Helvetica"), 0);
    // The result runs the other way from the comparison above: 0 means equal, as with strcmp.
    EXPECT_EQ(compareFontNamesNoSlant("Roman Sans", "roman sans"), 0);
    // An ending "-Roman" is ignored, but " Roman" after a blank counts as part of the name, and so
    // does "-Bold".
    EXPECT_EQ(compareFontNamesNoSlant("Foo-Roman", "foo"), 0);
    EXPECT_NE(compareFontNamesNoSlant("Foo Roman", "foo"), 0);
    EXPECT_NE(compareFontNamesNoSlant("Foo-Bold", "foo"), 0);
}

TEST_F(KvnDocTest, AnalysingAPageRangeChecksIt) {
    ASSERT_NE(Open("pdflatex-4-pages.pdf"), nullptr);
    // The end of the range is itself a page to analyse, so with four pages 3 is the highest
    // allowed.
    EXPECT_EQ(kvnDocAnalysePages(doc, 0, 4, nullptr, 0), 19);
    EXPECT_STREQ(kvnErrorText(), "Invalid page range - 0, 4");
    // Both pages exist here; the range is refused because it runs backwards.
    EXPECT_EQ(kvnDocAnalysePages(doc, 2, 1, nullptr, 0), 19);
    EXPECT_STREQ(kvnErrorText(), "Invalid page range - 2, 1");
}

TEST_F(KvnDocTest, ExpandingTemplates) {
    ASSERT_NE(Open("minimal-document.pdf"), nullptr);
    // Turns the result into a std::string and frees both buffers, which belong to the caller.
    // "<null>" keeps a null result apart from an empty text.
    auto expand = [&](const char* text, int* length) {
        ichar* out = kvnDocExpandTemplateC(doc, nullptr, text, length);
        char* bytes = out ? istrtocAlloc(out) : nullptr;
        std::string s = bytes ? bytes : "<null>";
        free(bytes);
        free(out);
        return s;
    };
    // Starts at -1 so that a length that was never written shows.
    int length = -1;
    EXPECT_EQ(expand("Plain text, no macros.", &length), "Plain text, no macros.");
    EXPECT_EQ(length, 22);
    // Expanding makes the document the runway's current one, but makes no page current.
    EXPECT_EQ(kvnRunwayGetDoc(runway), doc);
    EXPECT_EQ(doc->currentPage, -1);

    char year[8];
    time_t now = time(nullptr);
    strftime(year, sizeof year, "%Y", localtime(&now));
    EXPECT_EQ(expand("Made in [TODAY %Y].", &length), std::string("Made in ") + year + ".");

    // One unknown macro fails the whole template: no partial text comes back and the length is set
    // to 0.
    EXPECT_EQ(expand("Hello [NOSUCHMACRO] there", &length), "<null>");
    EXPECT_EQ(length, 0);
    EXPECT_EQ(kvnErrorCode(), 9);
    std::string message = kvnErrorText();
    EXPECT_EQ(message.rfind("Macro ", 0), 0u) << message;
    EXPECT_NE(message.find("NOSUCHMACRO"), std::string::npos) << message;
    EXPECT_NE(message.find(" in Hello [NOSUCHMACRO] there"), std::string::npos) << message;

    // A buffer too small is retried larger and gives the text once.
    kvnRunwaySetLimit(runway, KVN_LIMIT_MIN_BUFF_SIZE, 256);
    // At 5000 characters the text is far over the 256 set above; an exact match shows that nothing
    // from a failed attempt is left in the result.
    std::string longText(5000, 'x');
    EXPECT_EQ(expand(longText.c_str(), &length), longText);
    EXPECT_EQ(length, 5000);

    // A null template gives null without counting as an error. The code 9 from the unknown macro
    // is gone although the test did not clear it, so a later expansion has reset the slot.
    EXPECT_EQ(kvnDocExpandTemplateC(doc, nullptr, nullptr, &length), nullptr);
    EXPECT_EQ(kvnErrorCode(), 0);
}

}  // namespace

namespace {

TEST_F(KvnDocTest, TagNamesBecomeEntitiesWithWellFormedMarkup) {
    // Letters, digits and the signs : _ . - are kept, and each other character here becomes one
    // "-". So a<b>&"c' turns into a-b---c-, with three dashes for the run >&".
    struct Case {
        const char* tag;
        const char* name;
    } cases[] = {
        {"Table Head", "Table-Head"},
        {"a<b>&\"c'", "a-b---c-"},
        {"H1", "H1"},
        {"x:y_z.w-v", "x:y_z.w-v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        int32_t id = kvnEntityFromTag(runway, c.tag);
        ASSERT_GE(id, 7);
        EXPECT_STREQ(kvnEntityGetName(runway, id), c.name);
        const ichar* start = nullptr;
        const ichar* end = nullptr;
        ASSERT_EQ(kvnEntityGetMarkup(runway, id, &start, &end), 0);
        char* s = istrtocAlloc(start);
        char* e = istrtocAlloc(end);
        EXPECT_EQ(std::string(s), "<" + std::string(c.name) + ">\n");
        EXPECT_EQ(std::string(e), "</" + std::string(c.name) + ">\n");
        // Just the converted copies are freed; start and end are not the test's to free.
        free(s);
        free(e);
    }
    // A tag of 120 characters is cut to a name of 89.
    EXPECT_EQ(
        strlen(kvnEntityGetName(runway, kvnEntityFromTag(runway, std::string(120, 'T').c_str()))),
        89u);
    // A document without structure tags adds none.
    ASSERT_NE(Open("pdflatex-4-pages.pdf"), nullptr);
    // Counted after the open, so that only entities added by the load below could change it.
    int32_t count = kvnRunwayGetEntityCount(runway);
    EXPECT_EQ(kvnDocLoadTagEntities(doc), 0);
    EXPECT_EQ(kvnRunwayGetEntityCount(runway), count);
}

TEST_F(KvnDocTest, FontStatisticsOrderAndReset) {
    // Size 18 is more than a point from the rest and comes first. 10, 10.2 and 10.5 lie within a
    // point of one another, so 900 characters beat 500, and the tie at 500 goes to 10.5.
    FontStat big{}, body{}, bodyLarger{}, common{};
    big.size = 18;
    big.count = 10;
    body.size = 10;
    body.count = 500;
    bodyLarger.size = 10.5f;
    bodyLarger.count = 500;
    common.size = 10.2f;
    common.count = 900;
    std::vector<FontStat*> stats = {&body, &big, &bodyLarger, &common};
    // The elements are pointers, so the comparison receives pointers to FontStat pointers.
    qsort(stats.data(), stats.size(), sizeof(FontStat*), compareFontStats);
    // Larger sizes first when more than a point apart; else more characters
    // first; equal counts, the larger size first.
    EXPECT_EQ(stats, (std::vector<FontStat*>{&big, &common, &bodyLarger, &body}));

    ASSERT_NE(Open("pdflatex-4-pages.pdf"), nullptr);
    kvnDocSetPageStat(doc, 2, 0x101);
    // The value stored for the page does not keep the whole number: 0x101 reads back as 1, while
    // lastPageStat holds it in full.
    EXPECT_EQ(kvnDocGetPageStat(doc, 2), 1);
    EXPECT_EQ(doc->lastPageStat, 0x101);
    // Asking for a page past the end gives 0.
    EXPECT_EQ(kvnDocGetPageStat(doc, 9), 0);
    doc->fontStatCount = 3;
    doc->totalChars = 1234;
    kvnDocResetFontStats(doc);
    EXPECT_EQ(doc->fontStatCount, 0);
    EXPECT_EQ(doc->totalChars, 0u);
    EXPECT_EQ(kvnDocGetPageStat(doc, 2), 0);
}

TEST_F(KvnDocTest, TableBoxesOfAPage) {
    // The fields are filled in the order top, left, bottom, right: 700, 50, 100, 550.
    DPRect box{700, 50, 100, 550};
    // Items go onto the runway before the document is opened. The ranges count from 1, so "2-3"
    // means indexes 1 and 2, and "3" means index 2.
    ASSERT_EQ(kvnRunwayAddAnnotItem(runway, "Vandu Table Box", "2-3", &box), 0);
    ASSERT_EQ(kvnRunwayAddAnnotItem(runway, "Vandu Table Box", "3", &box), 0);
    ASSERT_EQ(kvnRunwayAddAnnotItem(runway, "Vandu Zone Box", "1-#", &box), 0);
    ASSERT_NE(Open("pdflatex-4-pages.pdf"), nullptr);
    // Index 1 has one table box and index 2 has both. The zone box has another name and adds
    // nothing, or index 0 would not be 0.
    const int32_t expected[] = {0, 1, 2, 0};
    for (int32_t i = 0; i < 4; i++) {
        KVNPage* page = kvnDocGetPage(doc, i);
        EXPECT_EQ(pageFindTableBoxes(page), expected[i]) << "page " << i + 1;
        kvnPageRelease(page);
    }
}

TEST_F(KvnDocTest, OutputCallsRestoreWhatTheySwitch) {
    ASSERT_NE(Open("pdflatex-4-pages.pdf", 0x740401), nullptr);
    EXPECT_EQ(kvnDocGetThreadCount(doc), 0);
    EXPECT_EQ(kvnDocOutputProForma(doc, 1, nullptr), 19);
    EXPECT_STREQ(kvnErrorText(), "ProForma id out of range");
    EXPECT_EQ(kvnDocOutputProForma(doc, 0, nullptr), 0);  // nothing to write

    // Without a style the bookmark output fails and takes back its nozzle.
    int length = -1;
    EXPECT_EQ(kvnDocBookmarksToText(doc, nullptr, &length, 0), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_INVALID_ARG);
    // The stack of nozzles is empty again, so a failed call does not catch later output.
    EXPECT_EQ(runway->nozzleTop, -1);
    EXPECT_EQ(kvnDocCountBookmarks(doc), 0);  // the file has no outline

    KVNPage* page = kvnDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    // Zeroed, so the style is null for the first render, which must fail.
    KVNRenderBlock block{};
    block.page = page;
    block.path = "page.png";
    // Without a picture style nothing says how to write the image.
    EXPECT_EQ(kvnPageRender(&block), KVN_ERR_MISSING_ARGS);
    EXPECT_EQ(doc->features, 0x740401u);  // Illustrations switched back off
    EXPECT_EQ(doc->currentPage, 0);
    StyleObject* style = kvnStyleCreate(runway);
    PicStyle* pictures = kvnPicStyleCreate();
    kvnPicStyleSetFormat(pictures, KVN_PIC_PNG);
    kvnStyleSetPicStyle(style, pictures);
    block.style = style;
    // Drops the error of the failed render, so that the message below can only come from the next
    // one.
    kvnErrorClear();
    EXPECT_EQ(kvnPageRender(&block), 0) << kvnErrorText();
    // A PNG file starts with the byte 0x89 followed by the letters PNG, so the check skips the
    // first byte.
    EXPECT_EQ(readTextFile("page.png").substr(1, 3), "PNG");
    EXPECT_EQ(doc->features, 0x740401u);
    // The style does not own the picture style set on it, so both are freed, the style first while
    // what it points to still exists.
    kvnStyleFree(style);
    kvnPicStyleFree(pictures);

    // The document's form of this call accepts null as its second argument; the page's form
    // refuses it.
    EXPECT_EQ(kvnPageExpandTemplateC(page, nullptr, "text", &length), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_INVALID_ARG);
    kvnPageRelease(page);

    // Releasing the held pages empties the map.
    kvnDocGetPage(doc, 1);
    kvnDocGetPage(doc, 3);
    // Gives back the holds of the two gets above, whose pointers were not kept.
    kvnDocReleasePages(doc);
    for (int32_t i = 0; i < 4; i++) EXPECT_FALSE(kvnDocHasPage(doc, i));
}

}  // namespace
