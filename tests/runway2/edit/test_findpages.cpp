// The find service over pages: the quick page test, the page range, the
// order of galleys on a page, and fields found page by page. The page walk
// builds each page's text lines through begin-edit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/edit/kvnfind.h"
#include "tests/dpd/content/texttest.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/runway2/runwaytest.h"

namespace {

// Opens small PDF files written for each test and lets the find load the pages itself, as no text
// line is ever set on it. Pages writes and opens the document, and a test then creates its find on
// kdoc and loops on kvnFindNext. Tests that need text lines first call BeginEditMissing and skip
// themselves if it says so. The quick page test calls findPageMayMatch directly and needs no text
// lines. The fixture frees find and kdoc, while matches and held pages are released by the test
// that got them.
const ichar* U(const char16_t* s) { return reinterpret_cast<const ichar*>(s); }

class FindPagesTest : public RunwayTest {
protected:
    KVNDoc* kdoc = nullptr;
    FindObject* find = nullptr;

    // The find goes before the document it searches, and both go before the base class tears down,
    // since kdoc was opened on the base's runway.
    void TearDown() override {
        kvnFindFree(find);
        kvnDocFree(kdoc);
        RunwayTest::TearDown();
    }

    // A document of pages, each drawing its content with F1 (Helvetica).
    void Pages(const std::vector<std::string>& contents) {
        // Call this once a test, after the fixture is set up, because it assigns kdoc without
        // releasing an earlier one.
        PdfBuild b;
        std::string kids;
        for (size_t i = 0; i < contents.size(); i++) {
            // Objects 1 to 3 are the catalog, the page tree and the shared font. Page i takes
            // object 10 + 2i and its content the next number, so page 0 uses 10 and 11, and page 9
            // uses 28 and 29.
            const int page = 10 + int(i) * 2;
            kids += std::to_string(page) + " 0 R ";
            b.objects[page] =
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources "
                "<< /Font << /F1 3 0 R >> >> /Contents " +
                std::to_string(page + 1) + " 0 R >>";
            b.objects[page + 1] = PdfBuild::stream("", contents[i]);
        }
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " +
                       std::to_string(contents.size()) + " >>";
        b.objects[3] = simpleFont();
        const std::string path = at("pages.pdf");
        writeTextFile(path, b.classic());
        kdoc = kvnDocCreate(runway, path.c_str(), 0);
        ASSERT_NE(kdoc, nullptr) << kvnErrorText();
    }
    // Skips the test while begin-edit is not available.
    bool BeginEditMissing() {
        // Tries begin-edit on page 0, so the document must already be open. Only
        // KVN_ERR_NOT_AVAILABLE counts as missing: after another failure the test still runs and
        // can report it.
        KVNPage* page = kvnDocGetPage(kdoc, 0);
        const int rc = kvnPageBeginEdit(page, nullptr);
        kvnPageRelease(page);
        kvnErrorClear();  // the probe's answer is read, not kept
        return rc == KVN_ERR_NOT_AVAILABLE;
    }
    // Every call is a text object of its own with an absolute position, and the closing space lets
    // calls be joined into one content stream.
    static std::string Text(const char* words, int y) {
        return "BT /F1 12 Tf 72 " + std::to_string(y) + " Td (" + words + ") Tj ET ";
    }
};

// 0 means the page can be skipped, so it is allowed only when the pattern surely is not there. 1
// means no more than that the page must be searched: "zebra cat" is absent and still gives 1.
// Spaces in the page are ignored, which is why "quickbrown" counts as present.
TEST_F(FindPagesTest, QuickPageTest) {
    Pages({Text("the quick brown fox", 700)});
    struct Case {
        const char* name;
        const char16_t* pattern;
        int wild, regExp, field;
        int want;
    };
    const std::vector<Case> cases = {
        {"present, case folded", u"QUICK", 0, 0, 0, 1},
        {"present across a space", u"quickbrown", 0, 0, 0, 1},
        {"absent", u"zebra", 0, 0, 0, 0},
        {"pattern with a space searched", u"zebra cat", 0, 0, 0, 1},
        {"apostrophe searched", u"zebra's", 0, 0, 0, 1},
        {"quote searched", u"\"zebra", 0, 0, 0, 1},
        {"wildcards searched", u"zeb?a", 1, 0, 0, 1},
        {"regular expression searched", u"zebra", 0, 1, 0, 1},
        {"field mode searched", u"zebra", 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvnFindFree(find);
        find = kvnFindCreate(kdoc, U(c.pattern), 0, 0);
        ASSERT_NE(find, nullptr);
        find->wildcards = c.wild;
        kvnFindSetRegExp(find, c.regExp);
        kvnFindSetFieldMode(find, c.field);
        // Set by hand because kvnFindNext, which would load the page, is not called here.
        find->page = kvnDocGetPage(kdoc, 0);
        EXPECT_EQ(findPageMayMatch(find), c.want);
    }
}

TEST_F(FindPagesTest, RangeVisitsOnlyItsPages) {
    std::vector<std::string> pages;
    for (int i = 1; i <= 10; i++)
        pages.push_back(Text(("page " + std::to_string(i) + " word").c_str(), 700));
    Pages(pages);
    if (BeginEditMissing()) GTEST_SKIP() << "begin-edit is not available";
    find = kvnFindCreate(kdoc, U(u"word"), 0, 0);
    // Pages count from 0, so the range 1 to 1 is the second page, the one that reads "page 2
    // word".
    ASSERT_EQ(kvnFindSetPattern(find, U(u"word"), 1, 1), 0);
    int n = 0;
    while (DPTLSelection* m = kvnFindNext(find)) {
        EXPECT_EQ(dpTLGetPageNum(m->tline), 1);
        free(m);
        n++;
    }
    EXPECT_EQ(n, 1);
    EXPECT_EQ(kvnFindGetCount(find), 1);
    // The whole document: one match a page.
    kvnFindFree(find);
    find = kvnFindCreate(kdoc, U(u"word"), 0, 1);
    n = 0;
    while (DPTLSelection* m = kvnFindNext(find)) {
        // Before it is raised, n is the number of matches seen so far. With one match a page it
        // must equal the page number, which checks the order as well as the total.
        EXPECT_EQ(dpTLGetPageNum(m->tline), n);
        free(m);
        n++;
    }
    EXPECT_EQ(n, 10);
}

TEST_F(FindPagesTest, GalleysBackToFront) {
    // Two blocks 500 points apart give two galleys. "alpha" is painted first, so the find is
    // expected to return the match in "beta" first.
    Pages({Text("alpha word", 700) + Text("beta word", 200)});
    if (BeginEditMissing()) GTEST_SKIP() << "begin-edit is not available";
    // Held by the test: the find lets go of a page it has searched, and the
    // galleys are walked after it.
    KVNPage* held = kvnDocGetPage(kdoc, 0);
    ASSERT_NE(held, nullptr);
    // Runs on every way out, including an ASSERT that returns early, and before TearDown frees the
    // document.
    KVN_ON_EXIT { kvnPageRelease(held); };
    find = kvnFindCreate(kdoc, U(u"word"), 0, 0);
    std::vector<DPVisObj*> galleys;
    while (DPTLSelection* m = kvnFindNext(find)) {
        int32_t index = 0;
        DPTLine* line = nullptr;
        dpTLSelectGetStart(m, &line, &index);
        // The galley is looked up while the match is still allocated. The galley itself belongs to
        // the page, which the test holds.
        galleys.push_back(dpTLGetGalley(line));
        free(m);
    }
    ASSERT_EQ(galleys.size(), 2u);
    ASSERT_NE(galleys[0], galleys[1]);
    // The first match's galley comes later in paint order.
    bool secondSeenFirst = false;
    // Walks forward in paint order from the second match's galley. Reaching the first match's
    // galley proves it is painted later. The check above that the two differ matters, since
    // otherwise the first step would already succeed.
    for (DPVisObj* o = galleys[1]; o; o = dpVisObjWalkNext(o))
        if (o == galleys[0]) secondSeenFirst = true;
    EXPECT_TRUE(secondSeenFirst);
}

// The document has one page, so page 5 is out of range. The searches answer bad arguments with
// null, the setters with a non-zero code.
TEST_F(FindPagesTest, BadArgumentsFindNothing) {
    Pages({Text("word", 700)});
    EXPECT_EQ(kvnDocFindNextField(nullptr, 0, nullptr, nullptr, 1), nullptr);
    EXPECT_EQ(kvnDocFindNextField(kdoc, 5, nullptr, nullptr, 1), nullptr);
    EXPECT_EQ(kvnDocFindFieldByCallout(nullptr, kdoc, 0, nullptr, nullptr, 1), nullptr);
    EXPECT_NE(kvnFindSetPageRange(nullptr, 0, 0), 0);
    EXPECT_NE(kvnFindSetPattern(nullptr, nullptr, 0, 0), 0);
}

}  // namespace
