// The page analysis driver: what a pass leaves on the page, re-analysis,
// the bound on passes, right-to-left passes, hard input and the corpus.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dpd/page/dppagelist.h"
#include "global/io/kvnlog.h"
#include "runway2/analysis/kvnzone.h"
#include "tests/runway2/analysis/analysetest.h"

namespace {

// Asks for another pass whenever the analysis reports progress (five times a
// pass for a page of up to 100 words).
struct RerunProbe {
    KVNPage* page = nullptr;
    int reports = 0;
    std::vector<std::string> messages;
};
int askForRerun(void* user) {
    auto* probe = static_cast<RerunProbe*>(user);
    probe->reports++;
    if (probe->page) probe->page->rerun = 1;
    return 0;
}
void keepMessage(void* user, int, const char* text) {
    static_cast<RerunProbe*>(user)->messages.push_back(text);
}

class AnalyseDriverTest : public AnalyseTest {
protected:
    // The page analysed with the probe hearing the runway's progress.
    int AnalyseReporting(KVNPage* page, RerunProbe& probe) {
        KVNProgress* progress = kvnProgressCreate(100);
        kvnProgressSetCallbacks(progress, keepMessage, nullptr, askForRerun, nullptr, &probe);
        kvnRunwaySetProgress(runway, progress);
        const int rc = kvnPageAnalyse(page);
        kvnRunwaySetProgress(runway, nullptr);
        kvnProgressFree(progress);
        return rc;
    }

    std::string Pending(KVNPage* page) {
        char names[4096];
        kvnPageGetPendingStages(page, names, sizeof names);
        return names;
    }
};

TEST_F(AnalyseDriverTest, APageWithoutTextEndsAnalysed) {
    OpenDoc(Pages({"0 0 1 rg 10 10 50 50 re f"}));
    KVNPage* page = Page(0);
    EXPECT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    EXPECT_EQ(page->analysed, 1);
    EXPECT_EQ(page->geometry.wordCount, 0u);
    EXPECT_EQ(page->paras, nullptr);
    EXPECT_EQ(kvnDocGetPageStat(doc, 0), 1);
    EXPECT_EQ(kvnErrorCode(), 0);
    // The drawn box is a zone ("Boxes" is on) in front of the page zone; the
    // line stage and the drawings run.
    ASSERT_NE(page->geometry.zones, nullptr);
    EXPECT_GT(page->geometry.zones->id, 0);
    EXPECT_EQ(page->geometry.zones->flags, 1u);
    EXPECT_EQ(page->geometry.zones->box.left, 10);
    EXPECT_EQ(page->geometry.zones->box.top, 60);
    ASSERT_NE(page->geometry.zones->next, nullptr);
    EXPECT_EQ(page->geometry.zones->next->id, 0);
    EXPECT_EQ(page->geometry.zones->next->next, nullptr);
    EXPECT_EQ(Pending(page).find("pageCollectLines"), std::string::npos);
    EXPECT_EQ(Pending(page).find("pageAnalyseDrawings"), std::string::npos);
    EXPECT_EQ(Pending(page).find("galleyAddFromPara"), std::string::npos);
    EXPECT_EQ(page->geometry.analysedEditCount, dpPageGetEditCount(page->enginePage));
}

TEST_F(AnalyseDriverTest, ASecondCallRebuildsNothingAndAnEditStartsAnew) {
    OpenDoc(Pages({"BT /F1 10 Tf 50 200 Td (one) Tj ET BT /F1 10 Tf 80 200 Td (two) Tj ET"}));
    KVNPage* page = Page(0);
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    ASSERT_EQ(page->geometry.wordCount, 2u);
    Word* words = page->geometry.words;
    words[0].marked = 7;
    EXPECT_EQ(kvnPageAnalyse(page), 0);
    EXPECT_EQ(page->geometry.words, words);
    EXPECT_EQ(page->geometry.words[0].marked, 7);
    EXPECT_EQ(kvnPageEnsureAnalysed(page), 0);
    EXPECT_EQ(page->geometry.words[0].marked, 7);

    dpPageSetModified(page->enginePage);
    EXPECT_TRUE(pageIsStale(page));
    EXPECT_EQ(kvnPageEnsureAnalysed(page), 0) << kvnErrorText();
    EXPECT_EQ(page->analysed, 1);
    EXPECT_FALSE(pageIsStale(page));
    ASSERT_EQ(page->geometry.wordCount, 2u);
    EXPECT_EQ(page->geometry.words[0].marked, 0);
}

TEST_F(AnalyseDriverTest, ForcedRerunsStopAfterTenPasses) {
    OpenDoc(Pages({"BT /F1 10 Tf 50 200 Td (one) Tj ET"}));
    KVNPage* page = Page(0);
    ASSERT_EQ(kvnDocScanPageFonts(doc, 0), 0);
    RerunProbe probe;
    probe.page = page;
    EXPECT_EQ(AnalyseReporting(page, probe), 0) << kvnErrorText();
    // Five progress steps a pass (two of the driver, the table boxes' share
    // on a page without any, one of the line builder per 100 words, the
    // picture scan's cancel query after each page object), besides the
    // message that opens the analysis.
    EXPECT_EQ(probe.messages, std::vector<std::string>{"Analysing page 1"});
    EXPECT_EQ(probe.reports - int(probe.messages.size()), 5 * 10);
    EXPECT_EQ(page->analysed, 1);
    EXPECT_EQ(page->rerun, 0);
    EXPECT_EQ(page->geometry.wordCount, 1u);
}

TEST_F(AnalyseDriverTest, RightToLeftPagesRunTheirPassesInOrder) {
    struct Case {
        const char* name;
        uint8_t threadMode;
        int reports;
        std::vector<std::string> messages;
    } cases[] = {
        {"outside thread mode",
         0,
         3 * 5,
         {"Analysing page 1", "Re-ordering words", "Re-sorting columns", "Adjusting Latin words"}},
        {"in thread mode",
         1,
         2 * 5,
         {"Analysing page 1", "Re-ordering words", "Adjusting Latin words"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenDoc(Pages({"BT /F1 10 Tf 50 200 Td (one) Tj ET"}),
                KVN_DOC_FEATURES_DEFAULT | KVN_FEATURE_HEBREW);
        KVNPage* page = Page(0);
        page->threadMode = c.threadMode;
        RerunProbe probe;
        EXPECT_EQ(AnalyseReporting(page, probe), 0) << kvnErrorText();
        // Besides the messages, the scan asks once per word before the passes.
        EXPECT_EQ(probe.reports - int(probe.messages.size()) - 1, c.reports);
        EXPECT_EQ(probe.messages, c.messages);
        EXPECT_EQ(page->geometry.frame->map, pageFlipQuadX);
        for (const char* stage : {"pageReorderWords", "pageResortColumns", "pageAdjustLatinWords"})
            EXPECT_EQ(Pending(page).find(stage), std::string::npos) << stage;
    }
}

TEST_F(AnalyseDriverTest, ZoneBoxesFollowThePageZone) {
    const DPRect first{250, 10, 150, 140}, second{140, 150, 20, 290};
    ASSERT_EQ(kvnRunwayAddAnnotItem(runway, "Vandu Zone Box", "1", &first), 0);
    ASSERT_EQ(kvnRunwayAddAnnotItem(runway, "Vandu Zone Box", "1", &second), 0);
    OpenDoc(Pages({"BT /F1 10 Tf 50 200 Td (one) Tj ET"}));
    KVNPage* page = Page(0);
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    std::vector<std::pair<int32_t, uint32_t>> zones;
    for (PageZone* z = page->geometry.zones; z; z = z->next) zones.push_back({z->id, z->flags});
    // Newest first; every zone made counts, so the first box takes 2.
    EXPECT_EQ(zones, (std::vector<std::pair<int32_t, uint32_t>>{{3, 0x28}, {2, 0x28}, {0, 0}}));
}

TEST_F(AnalyseDriverTest, AFailedFontScanEndsWithItsError) {
    OpenDoc(Pages({"BT /F1 10 Tf 50 200 Td (one) Tj ET"}));
    KVNPage* page = Page(0);
    KVNProgress* progress = kvnProgressCreate(100);
    kvnProgressSetCallbacks(
        progress, nullptr, nullptr, [](void*) { return 1; }, nullptr, nullptr);
    kvnRunwaySetProgress(runway, progress);
    EXPECT_EQ(kvnPageAnalyse(page), KVN_ERR_CANCEL);
    kvnRunwaySetProgress(runway, nullptr);
    kvnProgressFree(progress);
    EXPECT_EQ(page->analysed, 0);
    kvnErrorClear();  // the cancel was the point
}

// Text at the edges of what numbers can say: huge and degenerate matrices,
// size 0, many one-character objects and many copies of one word.
TEST_F(AnalyseDriverTest, HardInputAnalysesWithoutFault) {
    const char* contents[] = {
        "1e38 0 0 1e38 0 0 cm BT /F1 10 Tf 1 1 Td (A) Tj ET",
        "1e38 0 0 1e38 0 0 cm 1e38 0 0 1e38 0 0 cm BT /F1 10 Tf (B) Tj ET",
        "BT /F1 0 Tf 50 50 Td (zero) Tj ET",
        "0 0 0 0 0 0 cm BT /F1 10 Tf (flat) Tj ET",
        "BT /F1 1e38 Tf 50 50 Td (big) Tj ET",
        "BT /F1 10 Tf 3 Tr 50 50 Td (invisible) Tj ET",
    };
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        OpenDoc(Pages({content}));
        KVNPage* page = Page(0);
        EXPECT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
        kvnErrorClear();  // each content starts clean
    }
    std::string copies, singles;
    for (int i = 0; i < 2000; i++) copies += "BT /F1 10 Tf 50 50 Td (same) Tj ET\n";
    for (int i = 0; i < 2000; i++)
        singles += "BT /F1 10 Tf " + std::to_string(10 + i % 40 * 6) + " " +
                   std::to_string(10 + i / 40 * 5) + " Td (x) Tj ET\n";
    OpenDoc(Pages({copies, singles}));
    KVNPage* page = Page(0);
    EXPECT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    EXPECT_EQ(Texts(page), std::vector<std::string>{"same"});
    page = Page(1);
    EXPECT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    EXPECT_EQ(page->geometry.wordCount, 2000u);
}

// Every page of every corpus file analyses.
TEST_F(AnalyseDriverTest, EveryCorpusPageAnalyses) {
    int pages = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ZV_CORPUS_DIR)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".pdf" || name.find("password") != std::string::npos)
            continue;
        SCOPED_TRACE(name);
        kvnDocFree(doc);
        doc = kvnDocCreate(runway, entry.path().c_str(), 0);
        ASSERT_NE(doc, nullptr) << kvnErrorText();
        const int32_t count = int32_t(kvnDocGetPageCount(doc));
        ASSERT_EQ(kvnDocAnalysePages(doc, 0, count - 1, nullptr, 0), 0) << kvnErrorText();
        for (int32_t i = 0; i < count; i++) {
            KVNPage* page = kvnDocGetPage(doc, i);
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(kvnPageAnalyse(page), 0) << "page " << i + 1 << ": " << kvnErrorText();
            kvnPageRelease(page);
            kvnErrorClear();  // each page starts clean
            pages++;
        }
    }
    EXPECT_GT(pages, 100);
}

}  // namespace
