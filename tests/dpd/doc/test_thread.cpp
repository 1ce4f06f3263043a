// Article threads: threads of the catalogue, first beads, information texts,
// bead chains, pages and positions, and chains that loop, break or run long.
#include <map>
#include <memory>
#include <string>

#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpthread.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/doc/threadbuild.h"

namespace {

// Three pages (objects 3, 4, 5) and the catalogue's extra entries.
std::string threadFile(const std::string& catalogueExtra, const std::map<int, std::string>& more) {
    // The given objects are stored after the pages and replace any with the same number, so the
    // tests number theirs from 10, above the pages 3 to 5.
    return threadPdf(3, catalogueExtra, more);
}

std::string bead(int next, int prev, const std::string& extra = "") {
    return threadBead(next, prev, extra);
}

class ThreadTest : public DocFileTest {
protected:
    DPDict* Dict(int n) { return dpObjAsDict(dpDocGetObj(doc, dpObjIdMake(uint32_t(n), 0))); }
    // The page number (from 0) of the bead's page; -1 with the error kept.
    int32_t PageOf(int n) {
        // The page is released before returning, so callers get only its number. On failure the
        // error stays set for them to read, which is why they clear it before calling.
        DPPage* page = dpBeadGetPage(doc, Dict(n));
        int32_t num = page ? dpPageGetPageNum(page) : -1;
        dpPageFree(page);
        return num;
    }
    std::string Info(DPObj* thread, const char* key, int32_t max, int32_t* length) {
        ichar out[2049];
        // A marker for the failure case: a first unit turned to 0 means the call emptied the
        // buffer, and an unchanged one means it returned without touching it.
        out[0] = 'x';
        *length = dpThreadGetiInfo(thread, key, out, max);
        if (*length < 0) return out[0] == 0 ? "(none, emptied)" : "(none)";
        // The terminator is set here from the returned length, so max may be at most 2048 for this
        // write to stay inside the array.
        out[*length] = 0;
        std::unique_ptr<char, decltype(&free)> utf8(istrtoUTF8Alloc(out), &free);
        return utf8 ? utf8.get() : "(no text)";
    }
};

TEST_F(ThreadTest, FirstBeadsPagesIndexesAndThreadNumbers) {
    // Thread 10: beads 11 -> 12 -> 13 -> 11, only 13 with a page, the first
    // without Type. Thread 20: a first bead typed /Annot. Thread 30: beads
    // 31 -> 32 -> 33 -> 31 on pages 1, 2, 3.
    ASSERT_TRUE(Open(threadFile("/Threads [10 0 R 20 0 R 30 0 R]",
                                {{10, "<< /Type /Thread /F 11 0 R >>"},
                                 {11, bead(12, 13, "/T 10 0 R")},
                                 {12, bead(13, 11, "/Type /Bead")},
                                 {13, bead(11, 12, "/Type /Bead /P 5 0 R")},
                                 {20, "<< /Type /Thread /F 21 0 R >>"},
                                 {21, bead(21, 21, "/Type /Annot /T 20 0 R /P 3 0 R")},
                                 {30, "<< /F 31 0 R >>"},
                                 {31, bead(32, 33, "/Type /Bead /T 30 0 R /P 3 0 R")},
                                 {32, bead(33, 31, "/Type /Bead /P 4 0 R")},
                                 {33, bead(31, 32, "/Type /Bead /P 5 0 R")}})));
    ASSERT_EQ(dpDocGetThreadCount(doc), 3);
    // Thread numbers count from 0 in the order of the Threads array, so 0, 1 and 2 are the objects
    // 10, 20 and 30.
    EXPECT_EQ(dpThreadGetFirstBead(dpDocGetThread(doc, 0)), Dict(11)) << "no Type is accepted";
    EXPECT_EQ(dpThreadGetFirstBead(dpDocGetThread(doc, 1)), nullptr) << "/Annot is refused";
    EXPECT_EQ(dpThreadGetFirstBead(dpDocGetThread(doc, 2)), Dict(31));

    // Bead 11 has no P, nor has 12, so the search follows N to 13, whose P is object 5, page 2.
    // The indexes count from the thread's first bead: 33 comes after 31 and 32 and gets 2.
    struct Case {
        const char* what;
        int bead;
        int32_t page, index;
    } cases[] = {
        {"P only on the third bead", 11, 2, 0},
        {"the second bead finds it ahead too", 12, 2, 1},
        {"first bead", 31, 0, 0},
        {"second bead", 32, 1, 1},
        {"third bead", 33, 2, 2},
    };
    for (const Case& c : cases) {
        kvnErrorClear();
        EXPECT_EQ(PageOf(c.bead), c.page) << c.what << ": " << kvnErrorText();
        EXPECT_EQ(dpBeadGetIndex(Dict(c.bead)), c.index) << c.what << ": " << kvnErrorText();
    }
    // The chain is a ring: the bead after the last one is the first again, not null.
    EXPECT_EQ(dpBeadGetNext(Dict(33)), Dict(31));
    EXPECT_EQ(dpBeadGetNext(Dict(11)), Dict(12));

    // With three threads, 3 is the first number past the end. Numbers outside the array on either
    // side give the same error.
    for (int32_t n : {3, -1}) {
        kvnErrorClear();
        EXPECT_EQ(dpDocGetThread(doc, n), nullptr) << n;
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_RANGE) << n;
        EXPECT_STREQ(kvnErrorText(), "Array index out of bounds");
    }
}

TEST_F(ThreadTest, NoThreadsArrayAnswersNothingWithoutAnError) {
    for (const char* extra : {"", "/Threads 7"}) {
        // The two documents get different names, d0.pdf and d1.pdf, since the first is still open
        // when the second is written.
        ASSERT_TRUE(Open(threadFile(extra, {}), std::string("d") + (*extra ? "1" : "0") + ".pdf"));
        kvnErrorClear();
        EXPECT_EQ(dpDocGetThreadCount(doc), 0) << extra;
        EXPECT_EQ(dpDocGetThread(doc, 0), nullptr) << extra;
        // A missing array, or an entry that is no array, counts as having no threads. Even asking
        // for thread 0 then sets no error, unlike a number outside an existing array.
        EXPECT_EQ(kvnErrorCode(), 0) << extra;
    }
    EXPECT_EQ(dpDocGetThread(nullptr, 0), nullptr);
    EXPECT_EQ(dpThreadGetFirstBead(nullptr), nullptr);
    EXPECT_EQ(dpBeadGetNext(nullptr), nullptr);
    EXPECT_EQ(dpBeadGetPage(doc, nullptr), nullptr);
    // Null in place of a bead gives -1 here, since 0 is the valid index of a first bead.
    EXPECT_EQ(dpBeadGetIndex(nullptr), -1);
}

TEST_F(ThreadTest, InformationTexts) {
    std::string longTitle(2000, 'a');
    ASSERT_TRUE(Open(threadFile(
        "/Threads [10 0 R 20 0 R 30 0 R]",
        {{10, "<< /F 11 0 R /I << /Title (Plain) /Subject <FEFF00480069> /Author 12 >> >>"},
         {11, bead(11, 11, "/T 10 0 R /P 3 0 R")},
         {20, "<< /F 11 0 R >>"},
         {30, "<< /I 40 0 R >>"},
         {40, "<< /Title (" + longTitle + ") >>"}})));
    DPObj* thread = dpDocGetThread(doc, 0);
    int32_t n = 0;
    // The limit counts characters of text, so "Plain" with 3 becomes "Pla". The Subject is UTF-16
    // with a byte order mark, and its six bytes give two characters. An Author that is a number
    // and an absent Keywords both give an empty text of length 0, not a failure.
    struct Case {
        const char* key;
        int32_t max;
        std::string text;
        int32_t length;
    } cases[] = {
        {"Title", 100, "Plain", 5}, {"Title", 3, "Pla", 3},   {"Subject", 100, "Hi", 2},
        {"Author", 100, "", 0},     {"Keywords", 100, "", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Info(thread, c.key, c.max, &n), c.text) << c.key << " " << c.max;
        EXPECT_EQ(n, c.length) << c.key << " " << c.max;
    }
    // The copy is cut at the work buffer's 1,024 bytes.
    EXPECT_EQ(Info(dpDocGetThread(doc, 2), "Title", 2047, &n), std::string(1024, 'a'));
    EXPECT_EQ(Info(dpDocGetThread(doc, 1), "Title", 100, &n), "(none, emptied)") << "no I";
    EXPECT_EQ(n, -1);
    EXPECT_EQ(Info(nullptr, "Title", 100, &n), "(none)");
    EXPECT_EQ(Info(thread, nullptr, 100, &n), "(none)");
    EXPECT_EQ(Info(thread, "Title", 0, &n), "(none)");
}

TEST_F(ThreadTest, BrokenChainsEndWithTheirAnswers) {
    // 10: 11 -> 12 -> 13 -> 12 (a loop not through the start), no pages.
    // 20: 21 -> 22 -> 21, no pages. 30: 31 without P and N.
    // 40: 41 on an object that is no page. 50: 51 -> 52 -> 51 with 53
    // pointing back at 51 but not on the chain; 54 -> 55 -> 54 back along V
    // without T. 60: 61 -> 62 -> 63 -> 62 with 64 back at 61.
    ASSERT_TRUE(Open(threadFile("/Threads [10 0 R 20 0 R 30 0 R 40 0 R 50 0 R 60 0 R]",
                                {{10, "<< /F 11 0 R >>"},
                                 {11, bead(12, 0, "/T 10 0 R")},
                                 {12, bead(13, 11)},
                                 {13, bead(12, 12)},
                                 {20, "<< /F 21 0 R >>"},
                                 {21, bead(22, 22, "/T 20 0 R")},
                                 {22, bead(21, 21)},
                                 {30, "<< /F 31 0 R >>"},
                                 {31, bead(0, 0, "/T 30 0 R")},
                                 {40, "<< /F 41 0 R >>"},
                                 {41, bead(41, 41, "/T 40 0 R /P 40 0 R")},
                                 {50, "<< /F 51 0 R >>"},
                                 {51, bead(52, 52, "/T 50 0 R /P 3 0 R")},
                                 {52, bead(51, 51, "/P 4 0 R")},
                                 {53, bead(51, 51, "/P 5 0 R")},
                                 {54, bead(55, 55, "/P 5 0 R")},
                                 {55, bead(54, 54, "/P 5 0 R")},
                                 {60, "<< /F 61 0 R >>"},
                                 {61, bead(62, 63, "/T 60 0 R /P 3 0 R")},
                                 {62, bead(63, 61, "/P 3 0 R")},
                                 {63, bead(62, 62, "/P 3 0 R")},
                                 {64, bead(61, 61, "/P 3 0 R")}})));
    // Bead 11 leads to a loop that comes back to 12 and not to 11, so comparing with the starting
    // bead alone would not end the search. Bead 31 has no next bead, which is reported as the
    // missing N. The P of bead 41 names object 40, its own thread.
    struct PageCase {
        const char* what;
        int bead;
        int code;
        const char* message;
    } pages[] = {
        {"a loop not through the start", 11, KVN_ERR_MISSING_KEY, "No Page reference in article"},
        {"a loop through the start", 21, KVN_ERR_MISSING_KEY, "No Page reference in article"},
        {"no P and no N", 31, KVN_ERR_MISSING_KEY, "/N Missing from dictionary"},
        {"P names no page", 41, KVN_ERR_NOT_AVAILABLE, "Page ref missing from document"},
    };
    for (const PageCase& c : pages) {
        kvnErrorClear();
        EXPECT_EQ(PageOf(c.bead), -1) << c.what;
        EXPECT_EQ(kvnErrorCode(), c.code) << c.what;
        EXPECT_STREQ(kvnErrorText(), c.message) << c.what;
    }
    // Bead 53 points back at 51, which names thread 50, but the chain 51, 52, 51 does not contain
    // it. For 64 the chain from 61 runs into the loop of 62 and 63. Bead 63 is in that loop and is
    // still found at 2, before the chain repeats.
    struct IndexCase {
        const char* what;
        int bead;
        int32_t index;
        int code;
    } indexes[] = {
        {"a bead the chain never meets", 53, -1, KVN_ERR_NOT_AVAILABLE},
        {"back along V without T", 54, -1, 0},
        {"forward loop not through the first bead", 64, -1, KVN_ERR_NOT_AVAILABLE},
        {"a bead of that loop", 63, 2, 0},
        {"the loop's first bead", 61, 0, 0},
    };
    for (const IndexCase& c : indexes) {
        kvnErrorClear();
        EXPECT_EQ(dpBeadGetIndex(Dict(c.bead)), c.index) << c.what;
        // A code of 0 in the table means that the error is not checked for that row, not that none
        // is expected.
        if (c.code) {
            EXPECT_EQ(kvnErrorCode(), c.code) << c.what;
        }
    }
    // Cleared and asked again because the rows above left other states behind; the text must
    // belong to bead 53.
    kvnErrorClear();
    EXPECT_EQ(dpBeadGetIndex(Dict(53)), -1);
    EXPECT_STREQ(kvnErrorText(), "Bead not part of thread");
    // A next bead typed as something else is no bead; neither is a missing one.
    EXPECT_EQ(dpBeadGetNext(Dict(31)), nullptr);
}

TEST_F(ThreadTest, AnAnnotationIsNoNextBead) {
    ASSERT_TRUE(
        Open(threadFile("/Threads [10 0 R]", {{10, "<< /F 11 0 R >>"},
                                              {11, bead(12, 12, "/T 10 0 R /P 3 0 R")},
                                              {12, bead(11, 11, "/Type /Annot /P 4 0 R")}})));
    EXPECT_EQ(dpBeadGetNext(Dict(11)), nullptr);
    // Only the bead being moved to is checked for its type: starting from the annotation itself
    // still gives 11, which has no Type.
    EXPECT_EQ(dpBeadGetNext(Dict(12)), Dict(11));
}

// The loop joins at the second bead, so a walk has to remember more than its start. Comparing each
// bead with all those before it would take about 200 million comparisons for 20,000 beads.
TEST_F(ThreadTest, LongChainsAreWalkedOnce) {
    // 20,000 beads without pages, the last pointing back at the second.
    constexpr int kBeads = 20000;
    std::map<int, std::string> objects{{10, "<< /F 11 0 R >>"}};
    for (int i = 0; i < kBeads; i++) {
        int n = 11 + i;
        // The beads are the objects 11 to 20010, and the last one's N is 12. Only the first has T,
        // and it has no V.
        int next = i + 1 < kBeads ? n + 1 : 12;
        objects[n] = bead(next, i ? n - 1 : 0, i ? "" : "/T 10 0 R");
    }
    ASSERT_TRUE(Open(threadFile("/Threads [10 0 R]", objects)));
    EXPECT_EQ(PageOf(11), -1);
    EXPECT_STREQ(kvnErrorText(), "No Page reference in article");
    // Object 20010 is the last bead, at index 19,999, so the whole chain has to be counted before
    // it is met.
    EXPECT_EQ(dpBeadGetIndex(Dict(10 + kBeads)), kBeads - 1);
}

}  // namespace
