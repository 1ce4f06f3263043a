// Article threads: a thread's run of items written through a style in bead
// order, its pictures and title, the THREAD macros, beads that leave their
// thread or loop, and "pdfbench export --thread" against pdftotext's text
// of the bead rectangles.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpthread.h"
#include "global/core/kvnerror.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvnthread.h"
#include "runway2/output/kvnoutput.h"
#include "tests/procrun.h"
#include "tests/runway2/analysis/analysetest.h"
#include "tests/runway2/document/threadtest.h"

namespace {

using threadtest::Bead;
using threadtest::Thread;

const std::string kBench = std::string(ZV_BIN_DIR) + "/pdfbench";

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The words of a column of the pages, in page order.
std::vector<std::string> ColumnWords(std::vector<std::pair<int, int>> beads) {
    std::vector<std::string> words;
    for (auto [page, column] : beads)
        for (int l = 0; l < threadtest::kLines; l++)
            for (int w = 0; w < threadtest::kWords; w++)
                words.push_back(threadtest::Word(page, column, l, w));
    return words;
}

class ThreadTest : public WithStyle<AnalyseTest> {
protected:
    void SetUp() override {
        WithStyle<AnalyseTest>::SetUp();
        ASSERT_EQ(
            kvnStyleSetSectionText(runway, style, KVN_SECTION_THREAD, "<T[THREAD_ID]>\n", "</T>\n"),
            0);
        ASSERT_EQ(kvnStyleSetSectionText(runway, style, KVN_SECTION_PARA, "", "\n"), 0);
    }

    // Thread `index` written through the style; its answer in *rc.
    std::string Output(int32_t index, int* rc) {
        return CaptureOutput([&] { return kvnDocOutputThread(doc, style, index); }, rc);
    }
};

TEST_F(ThreadTest, ThreadsAreWrittenInBeadOrder) {
    OpenDoc(threadtest::TwoThreads());
    ASSERT_EQ(kvnDocGetThreadCount(doc), 2);
    int rc = -1;
    std::string out = Output(0, &rc);
    ASSERT_EQ(rc, 0) << kvnErrorText();
    EXPECT_EQ(out.rfind("<T01>\n", 0), 0u) << out;
    EXPECT_NE(out.find("</T>\n"), std::string::npos);
    std::vector<std::string> words = Words(out);
    words.erase(words.begin());
    words.pop_back();
    EXPECT_EQ(words, ColumnWords({{0, 0}, {1, 0}, {2, 0}}));
    EXPECT_EQ(doc->currentThread, 0);
    EXPECT_EQ(runway->threadOutput, 0);
    EXPECT_EQ(runway->displayCount, 0);

    out = Output(1, &rc);
    ASSERT_EQ(rc, 0) << kvnErrorText();
    words = Words(out);
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(words.front(), "<T02>");
    words.erase(words.begin());
    words.pop_back();
    EXPECT_EQ(words, ColumnWords({{0, 1}, {1, 1}, {2, 1}}));
}

TEST_F(ThreadTest, BadIndexesAndTitles) {
    OpenDoc(threadtest::TwoThreads());
    int rc = 0;
    for (int32_t index : {2, 7, -1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(Output(index, &rc), "");
        EXPECT_EQ(rc, KVN_ERR_RANGE);
        EXPECT_STREQ(kvnErrorText(), "Doc has only 2 threads");
        ichar title[KVN_THREAD_TITLE_MAX + 1];
        EXPECT_EQ(kvnDocGetThreadTitle(doc, index, title), KVN_ERR_RANGE);
        int32_t count = -1;
        EXPECT_EQ(kvnDocGetThreadImages(doc, index, &count), nullptr);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_RANGE);
    }
    ichar title[KVN_THREAD_TITLE_MAX + 1];
    ASSERT_EQ(kvnDocGetThreadTitle(doc, 1, title), 0);
    EXPECT_EQ(Utf8(title), "Right story");
    // A thread without pictures: none, a count of 0, no error.
    int32_t count = -1;
    EXPECT_EQ(kvnDocGetThreadImages(doc, 0, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(kvnErrorCode(), 0);
    kvnRunwayClearDisplayList(runway);
    kvnDocReleasePages(doc);
}

TEST_F(ThreadTest, BeadWalksEndAtBadBeads) {
    struct Case {
        const char* name;
        std::vector<Thread> threads;
        std::vector<std::string> words;  // of thread 0
    };
    // Beads are objects 200, 201 ... in thread order.
    const Case cases[] = {
        // Left columns 1 -> 2 -> 3, whose N goes back to 2 (never to the
        // first bead): each page is written once and the walk ends.
        {"looping chain",
         {{{{0, 0}, {1, 0}, {2, 0, 201}}, ""}},
         ColumnWords({{0, 0}, {1, 0}, {2, 0}})},
        // Page 1's left bead leads to a bead on the same page whose V names
        // the other thread's first bead: its thread does not list it, so
        // the page ends with what it has and the thread with it.
        {"bead outside its thread",
         {{{{0, 0, 201}, {0, 1, -1, 202}, {1, 0}}, ""}, {{{2, 1}}, ""}},
         ColumnWords({{0, 0}})},
        // Two beads over the same column: its items are written once.
        {"written items left out", {{{{0, 0}, {0, 0}, {1, 0}}, ""}}, ColumnWords({{0, 0}, {1, 0}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenDoc(threadtest::Document(3, c.threads));
        int rc = -1;
        std::vector<std::string> words = Words(Output(0, &rc));
        ASSERT_EQ(rc, 0) << kvnErrorText();
        ASSERT_GE(words.size(), 2u);
        words.erase(words.begin());
        words.pop_back();
        EXPECT_EQ(words, c.words);
    }
}

TEST_F(ThreadTest, GatheringAPageStopsAtTheNextPage) {
    OpenDoc(threadtest::TwoThreads());
    KVNPage* page = Page(0);
    DPObj* thread = dpDocGetThread(doc->engineDoc, 0);
    DPDict* first = dpThreadGetFirstBead(thread);
    Galley* last = nullptr;
    kvnRunwayClearDisplayList(runway);
    runway->threadOutput = 1;  // as the writers have it
    DPDict* next = pageGatherThreadBeads(page, first, first, &last);
    ASSERT_NE(next, nullptr) << kvnErrorText();
    EXPECT_EQ(beadPageIndex(doc->engineDoc, next), 1);
    ASSERT_GT(runway->displayCount, 0);
    ASSERT_NE(last, nullptr);
    for (int32_t i = 0; i < runway->displayCount; i++) {
        const DItem* item = runway->displayItems[i];
        EXPECT_EQ(item->written, 1);
        EXPECT_TRUE(item->flags & KVN_DITEM_JOINED);
        EXPECT_LT(item->box.right, 300);  // the left column only
    }
    EXPECT_EQ(page->threadMode, 1);
    // The items written already are left out of a second gathering.
    const int32_t count = runway->displayCount;
    last = nullptr;
    EXPECT_NE(pageGatherThreadBeads(page, first, first, &last), nullptr);
    EXPECT_EQ(runway->displayCount, count);
    kvnRunwayClearDisplayList(runway);
    runway->threadOutput = 0;
}

TEST_F(ThreadTest, ThreadMacros) {
    OpenDoc(threadtest::TwoThreads());
    struct Case {
        const char* name;
        int32_t thread;  // the document's current thread
        const char* text;
        const char* out;
        int code;             // error left in the slot
        const char* message;  // its text, when given
    };
    const Case cases[] = {
        {"title", 0, "[THREAD]|[THREAD_TITLE]", "Left story|Left story", 0, nullptr},
        {"author", 0, "[THREAD_AUTHOR]", "Ann", 0, nullptr},
        {"missing Author", 1, "<[THREAD_AUTHOR]>", "<>", 0, nullptr},
        {"missing subject and keys", 0, "<[THREAD_SUBJECT][THREAD_KEY]>", "<>", 0, nullptr},
        {"id of the first thread", 0, "[THREAD_ID]", "01", 0, nullptr},
        {"id moved back below 1", 0, "[THREAD_ID -5]", "01", 0, nullptr},
        {"id moved on", 1, "[THREAD_ID 3]", "05", 0, nullptr},
        {"title outside a thread", -1, "<[THREAD_TITLE]>", "<>", KVN_ERR_RANGE,
         "Doc has only 2 threads"},
        {"title past the threads", 2, "<[THREAD]>", "<>", KVN_ERR_RANGE, "Doc has only 2 threads"},
        {"id outside a thread", -1, "<[THREAD_ID]>", "<", KVN_ERR_NOT_IN_SCOPE,
         "No Currently Active Thread!"},
        {"id with two arguments", 0, "<[THREAD_ID 1 2]>", "<", KVN_ERR_TOO_MANY_ARGS,
         "Too many arguments for THREAD_ID macro"},
        {"title with an argument", 0, "<[THREAD_TITLE x]>", "<", KVN_ERR_TOO_MANY_ARGS, nullptr},
        {"names are case-sensitive", 0, "<[Thread_ID]>", "<", KVN_ERR_UNKNOWN_MACRO, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvnErrorClear();  // each case starts clean
        kvnRunwaySetDoc(runway, doc);
        kvnDocSetCurrentThread(doc, c.thread);
        EXPECT_EQ(Expand(c.text), c.out);
        EXPECT_EQ(kvnErrorCode(), c.code) << kvnErrorText();
        if (c.message) {
            EXPECT_STREQ(kvnErrorText(), c.message);
        }
    }
    kvnRunwaySetDoc(runway, nullptr);
    kvnErrorClear();  // out of scope from here
    EXPECT_EQ(Expand("<[THREAD_ID]>"), "<");
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_IN_SCOPE);
    EXPECT_EQ(Expand("<[THREAD_TITLE]>"), "<");
    EXPECT_STREQ(kvnErrorText(), "THREAD_TITLE macro out of scope, no active document");
}

TEST_F(ThreadTest, PageAnalysisMeetsTheBeads) {
    OpenDoc(threadtest::TwoThreads());
    KVNPage* page = Page(1);
    ASSERT_EQ(kvnPageAnalyse(page), 0) << kvnErrorText();
    EXPECT_EQ(page->threadSeen, 1);
    EXPECT_EQ(page->threadMode, 0);
    char pending[4096];
    kvnPageGetPendingStages(page, pending, sizeof pending);
    EXPECT_EQ(std::string(pending).find("bead"), std::string::npos) << pending;
    // In thread mode each bead becomes a zone of kind 17.
    ASSERT_EQ(pageAddThreadZones(page), 0) << kvnErrorText();
    int zones = 0;
    for (const PageZone* z = page->candidateBoxes; z; z = z->next) zones += z->flags == 0x11;
    EXPECT_EQ(zones, 2);
}

class PdfbenchThreadTest : public RunwayTest {};

// Plain text through a style: a thread's paragraphs, one a line.
const char* const kTextStyle =
    "VANDU PREFS\nOWNER:Tester\nVERSION:1\n\n"
    "[THREAD]\nStart=;\nEnd=;\n[-- END --]\n"
    "[PARA]\nStart=;\nEnd=\\n;\n[-- END --]\n";

TEST_F(PdfbenchThreadTest, ExportThreadMatchesPdftotextOfTheBeads) {
    writeTextFile(at("threads.pdf"), threadtest::TwoThreads());
    writeTextFile(at("text.cfg"), kTextStyle);
    ProcResult ours = procRun({kBench, "export", at("threads.pdf"), "--style", at("text.cfg"),
                               "--thread", "0", "--out", at("t0.txt")});
    ASSERT_EQ(ours.status, 0) << ours.out << ours.err;
    // The reference: pdftotext's raw text of each bead's rectangle, in bead
    // order (its y counts from the top of the 800-point page).
    std::string reference;
    for (int page = 1; page <= 3; page++) {
        ProcResult peer =
            procRun({"pdftotext", "-raw", "-f", std::to_string(page), "-l", std::to_string(page),
                     "-x", "10", "-y", "40", "-W", "270", "-H", "360", at("threads.pdf"), "-"});
        ASSERT_EQ(peer.status, 0) << peer.err;
        reference += peer.out + "\n";
    }
    const std::vector<std::string> words = Words(readTextFile(at("t0.txt")));
    EXPECT_EQ(words, Words(reference));
    EXPECT_EQ(words, ColumnWords({{0, 0}, {1, 0}, {2, 0}}));
    for (const std::string& w : words) EXPECT_EQ(w[0], 'L') << w;

    writeTextFile(at("t2.txt"), "kept");
    ProcResult bad = procRun({kBench, "export", at("threads.pdf"), "--style", at("text.cfg"),
                              "--thread", "2", "--out", at("t2.txt")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("error=19 Doc has only 2 threads"), std::string::npos) << bad.out;
    EXPECT_EQ(readTextFile(at("t2.txt")), "kept");
}

}  // namespace
