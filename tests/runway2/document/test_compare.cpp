// Documents compared: visually (renders compared, the comparison document
// saved only when something differs) and by their paragraphs' text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnlog.h"
#include "runway2/document/kvncompare.h"
#include "runway2/document/kvndoc.h"
#include "runway2/pictures/kvnmagick.h"
#include "tests/checkers.h"
#include "tests/runway2/analysis/analysetest.h"

namespace {

// Text of the page: each line a paragraph of its own, far apart, in F5
// (embedded, so renders draw it).
std::string linesContent(const std::vector<std::string>& lines, const std::string& colour = "0 g") {
    // Each line goes into the PDF string as it stands, so its brackets must balance. The colour is
    // a content operator: "0 g" is black, "1 0 0 rg" red.
    std::string body;
    // Lines start at 250 and step down by 60, so five fit above the bottom edge, the last at 10.
    float y = 250;
    for (const std::string& l : lines) {
        body += "BT " + colour + " /F5 12 Tf 20 " + std::to_string(y) + " Td (" + l + ") Tj ET\n";
        y -= 60;
    }
    return body;
}

// Holds two documents in one runway, A in the base fixture's doc and B in other, and the
// comparison that points to both. Tests call Open, set the mode and options, then run
// kvnComparePDFs.
class CompareTest : public AnalyseTest {
protected:
    KVNDoc* other = nullptr;
    KVNCompare c{};

    // Document A from the pages' contents, document B likewise.
    void Open(const std::vector<std::string>& a, const std::vector<std::string>& b) {
        // The comparison refers to both documents, so it is released before either of them.
        kvnCompareFree(&c);
        kvnDocFree(other);
        writeTextFile(at("b.pdf"), Pages(b));
        other = kvnDocCreate(runway, at("b.pdf").c_str(), KVN_DOC_FEATURES_DEFAULT);
        ASSERT_NE(other, nullptr) << kvnErrorText();
        ASSERT_NE(OpenDoc(Pages(a)), nullptr);
        // A fresh record clears the results and options of an earlier run. Its mode of 0 is the
        // visual comparison, so text tests set the mode after Open.
        c = KVNCompare{};
        c.runway = runway;
        c.docA = doc;
        c.docB = other;
    }
    void TearDown() override {
        kvnCompareFree(&c);
        kvnDocFree(other);
        AnalyseTest::TearDown();
    }

    // A copy of a comparison record that can be compared by value. runPairs is flat, two numbers a
    // run, start and length: {4, 3} covers "dog" in "The dog sat".
    struct Record {
        std::string text;
        int runs;
        int whole;
        std::vector<int32_t> runPairs;
    };
    std::vector<Record> Records() {
        std::vector<Record> out;
        for (int32_t i = 0; i < kvnCompareRecordCount(&c); i++) {
            const KVNCompareRecord* r = kvnCompareGetRecord(&c, i);
            out.push_back({Utf8(r->text), r->runCount, r->whole,
                           std::vector<int32_t>(r->runs, r->runs + 2 * r->runCount)});
        }
        return out;
    }
};

TEST_F(CompareTest, IdenticalDocumentsDifferNowhereAndSaveNothing) {
    const std::vector<std::string> pages = {linesContent({"One page"}), linesContent({"Two"})};
    Open(pages, pages);
    c.outputPath = "diff.pdf";
    // Remembered because the comparison may change the document's features while it runs; they
    // must be as before at the end.
    const uint32_t features = doc->features;
    ASSERT_EQ(kvnComparePDFs(&c), 0) << kvnErrorText();
    ASSERT_EQ(c.pageCount, 2);
    EXPECT_EQ(c.pageDiffs[0], 0);
    EXPECT_EQ(c.pageDiffs[1], 0);
    EXPECT_EQ(c.average, 0);
    EXPECT_FALSE(std::filesystem::exists(at("diff.pdf")));
    EXPECT_EQ(doc->features, features);  // put back
}

TEST_F(CompareTest, ExtraPagesCountWholeAndTheComparisonDocumentHoldsTheDifferences) {
    const std::string same = linesContent({"Same"});
    // A black square of 80 by 80 units on a page of 300 by 300, which is about 7 percent of its
    // area.
    const std::string boxed = same + "0 g 100 100 80 80 re f\n";
    Open({same, same, same}, {same, boxed, same, same, same});
    c.outputPath = "diff.pdf";
    // option1 reaches a setting outside the comparison record, so its value before is kept to
    // check that the run restores it.
    const int switch1 = dpGetStyleCompareOption();
    c.option1 = 1;
    ASSERT_EQ(kvnComparePDFs(&c), 0) << kvnErrorText();
    EXPECT_EQ(dpGetStyleCompareOption(), switch1);
    // The longer document sets the number of pages; the two that only B has count as 100 each.
    ASSERT_EQ(c.pageCount, 5);
    EXPECT_EQ(c.pageDiffs[0], 0);
    EXPECT_GT(c.pageDiffs[1], 0);
    // Well above the square's share of about 7, yet low enough to tell it from a page counted
    // whole.
    EXPECT_LT(c.pageDiffs[1], 20);
    EXPECT_EQ(c.pageDiffs[2], 0);
    EXPECT_EQ(c.pageDiffs[3], 100);
    EXPECT_EQ(c.pageDiffs[4], 100);
    // The mean is taken over all five pages, the equal ones included: a difference of 7 on the
    // second page would give 207 / 5 = 41.4.
    EXPECT_NEAR(c.average, (c.pageDiffs[1] + 200) / 5, 1e-4);
    ASSERT_TRUE(std::filesystem::exists(at("diff.pdf")));
    EXPECT_EQ(qpdfCheck(at("diff.pdf")).status, 0);
    const ProcResult info = pdfInfo(at("diff.pdf"));
    const size_t pages = info.out.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << info.out;
    // Skips the six characters of "Pages:"; atoi passes over the blanks before the number.
    EXPECT_EQ(atoi(info.out.c_str() + pages + 6), 5) << info.out;
    // Rendered at 144 dpi: the difference page is the page's own size.
    EXPECT_NE(info.out.find("300 x 300 pts"), std::string::npos) << info.out;
    // One opaque difference image per page both documents have, at the
    // render's size, and no soft masks.
    const ProcResult images = procRun({"pdfimages", "-list", at("diff.pdf")});
    ASSERT_EQ(images.status, 0) << images.err;
    size_t shown = 0, masks = 0;
    std::vector<std::string> colours;
    std::istringstream lines(images.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string page, num, type, width, height, colour, components, bits;
        fields >> page >> num >> type >> width >> height >> colour >> components >> bits;
        // Each match adds 1. The heading lines of the listing have neither word in the type column
        // and so are not counted.
        shown += type == "image";
        masks += type == "smask";
        if (type == "image") colours.push_back(colour + " " + components + " " + bits);
    }
    EXPECT_EQ(shown, 3u) << images.out;
    // Grey where the pages agree (no highlight), colour where they differ.
    EXPECT_EQ(colours, (std::vector<std::string>{"gray 1 8", "rgb 3 8", "gray 1 8"})) << images.out;
    EXPECT_EQ(masks, 0u) << images.out;
    // 300 points at 144 dpi are 600 pixels; the three blanks are the column spacing of the
    // listing.
    EXPECT_NE(images.out.find("600   600"), std::string::npos) << images.out;
}

TEST_F(CompareTest, ModesOtherThanVisualAndTextAreRefused) {
    Open({linesContent({"a"})}, {linesContent({"a"})});
    c.mode = 2;
    EXPECT_EQ(kvnComparePDFs(&c), KVN_ERR_INVALID_ARG);
}

TEST_F(CompareTest, CancelStopsAfterThePage) {
    Open({linesContent({"a"}), linesContent({"b"})}, {linesContent({"a"}), linesContent({"b"})});
    KVNProgress* progress = kvnProgressCreate(100);
    // The callback that answers 1 asks for the stop; the others are not needed and stay null.
    kvnProgressSetCallbacks(
        progress, nullptr, nullptr, [](void*) { return 1; }, nullptr, nullptr);
    kvnRunwaySetProgress(runway, progress);
    c.outputPath = "diff.pdf";
    EXPECT_EQ(kvnComparePDFs(&c), KVN_ERR_CANCEL);
    EXPECT_FALSE(std::filesystem::exists(at("diff.pdf")));
    // The runway is still in use by the teardown, so it has to let go of the progress object
    // before that is freed.
    kvnRunwaySetProgress(runway, nullptr);
    kvnProgressFree(progress);
}

TEST_F(CompareTest, TextRecordsNameTheParagraphsThatDiffer) {
    // A changed word gives a run, and so does a change of colour unless textOnly is set. "Word"
    // against "Words" has no differing character in the common part, so the record is marked whole
    // without runs.
    struct Case {
        const char* name;
        std::string a, b;
        uint8_t textOnly;
        std::vector<Record> records;
    } cases[] = {
        {"a changed word: one record, one run",
         linesContent({"The cat sat"}),
         linesContent({"The dog sat"}),
         0,
         {{"The dog sat", 1, 0, {4, 3}}}},
        {"a paragraph only in B: whole, no runs",
         linesContent({"First"}),
         linesContent({"First", "Second"}),
         0,
         {{"Second", 0, 1, {}}}},
        {"colour only: a record",
         linesContent({"Red"}),
         linesContent({"Red"}, "1 0 0 rg"),
         0,
         {{"Red", 1, 0, {0, 3}}}},
        {"colour only, text only: none",
         linesContent({"Red"}),
         linesContent({"Red"}, "1 0 0 rg"),
         1,
         {}},
        {"lengths differ over equal characters: flagged",
         linesContent({"Word"}),
         linesContent({"Words"}),
         0,
         {{"Words", 0, 1, {}}}},
        {"equal paragraphs: none", linesContent({"Same text"}), linesContent({"Same text"}), 0, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Open({k.a}, {k.b});
        c.mode = KVN_COMPARE_TEXT;
        c.textOnly = k.textOnly;
        ASSERT_EQ(kvnComparePDFs(&c), 0) << kvnErrorText();
        const std::vector<Record> got = Records();
        // An assertion that ends the test, since the loop below indexes both lists with the same
        // i.
        ASSERT_EQ(got.size(), k.records.size());
        for (size_t i = 0; i < got.size(); i++) {
            // Just the beginning is compared, as long as the expected text, so whatever the record
            // holds after it does not matter.
            EXPECT_EQ(got[i].text.substr(0, k.records[i].text.size()), k.records[i].text);
            EXPECT_EQ(got[i].runs, k.records[i].runs);
            EXPECT_EQ(got[i].whole, k.records[i].whole);
            EXPECT_EQ(got[i].runPairs, k.records[i].runPairs);
        }
        for (int32_t i = 0; i < kvnCompareRecordCount(&c); i++)
            EXPECT_EQ(kvnCompareGetRecord(&c, i)->pageIndex, 0);
    }
}

}  // namespace
