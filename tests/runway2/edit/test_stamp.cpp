// Header and footer stamping: which pages get a stamp form, how many form
// files a block writes, the Bates number across pages and files, blocks of
// 101 pages saved and reopened, the font refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dpd/doc/dpcollection.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpheader.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "runway2/document/kvndoc.h"
#include "runway2/edit/kvnstamp.h"
#include "runway2/edit/kvntokcheck.h"
#include "tests/checkers.h"
#include "tests/dpd/doc/portfoliobuild.h"
#include "tests/runway2/analysis/analysetest.h"

namespace {

// Stamps small generated PDFs and judges the result by page resources, extracted text, word boxes
// and qpdf. SetUp points the engine at the fonts in the source tree, File writes a source document
// and Info fills a stamp record. The tests then call addHeaderFooterToDoc on a document they
// opened, or kvnAddHeaderFooter on paths. The record is input and output at once: its batesNumber
// comes back moved on, so a test that needs numbering from 1 builds a new record. The fonts must
// be set before a stamp is made.
class StampTest : public AnalyseTest {
protected:
    // Info puts the address of this colour into the record's fill, so it must outlive the records;
    // as a fixture member it lasts as long as the test.
    DPColour black{};

    void SetUp() override {
        AnalyseTest::SetUp();
        dpSetFontCachePath(at("fontcache").c_str());
        const char* paths[] = {ZV_SOURCE_DIR "/resources/fonts"};
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no stamp is tried
        // without the font folder.
        ASSERT_EQ(dpSetSystemFontPath(paths, 1), 0);
        // One grey component, left at the zero of its initialiser, is black in DeviceGray.
        black.space = DP_CS_DEVICE_GRAY;
        black.count = 1;
    }
    // A file of `pages` pages, each with a line of text.
    std::string File(const char* name, int pages) {
        const std::string path = at(name);
        // The pages share one content string. Its word "Body" lets a test see that page text
        // outlives the stamping, and the 600 by 800 box is what the alignment test calculates
        // with.
        writeTextFile(path, Pages(std::vector<std::string>(size_t(pages),
                                                           "BT /F1 12 Tf 72 700 Td (Body) Tj ET"),
                                  "/MediaBox [0 0 600 800]"));
        return path;
    }
    // Fields not set here stay zero. For firstPage, endPage and parity that means no limit, so a
    // record used as it comes stamps the whole document. The caller ends its use with
    // dpHeaderInfoFree.
    DPHeaderInfo Info(const char16_t* text) {
        DPHeaderInfo h{};
        const std::u16string t(text);
        // The text needs its own heap block, since the local string is gone when the record is
        // returned. The extra element holds the closing zero, which c_str supplies to the copy.
        h.text = static_cast<ichar*>(malloc((t.size() + 1) * sizeof(ichar)));
        memcpy(h.text, t.c_str(), (t.size() + 1) * sizeof(ichar));
        h.position = DP_HEADER_BOTTOM_RIGHT;
        h.size = 10;
        h.fill = &black;
        h.batesDigits = 6;
        h.batesNumber = 1;
        h.pageNumBase = 1;
        return h;
    }
    // The pages whose resources draw their stamp form.
    static std::set<int> Stamped(DPDOC* engine, int pages) {
        std::set<int> out;
        for (int n = 0; n < pages; n++) {
            DPPage* page = dpDocGetPage(engine, n);
            // A page that cannot be loaded is left out of the set, so it shows up as a difference
            // from the expected pages.
            if (!page) continue;
            DPDict* res = page->resources;
            DPDict* xo = res ? dpObjAsDict(dpDocDictValue(engine, res, "XObject")) : nullptr;
            // The form's resource name ends in the page index counted from 0: the third page is
            // looked up as VanduFormH-2.
            const std::string name = "VanduFormH-" + std::to_string(n);
            if (xo && dpDictRawValue(xo, name.c_str())) out.insert(n);
            // The resource dictionaries are reached through the page, so it is released after the
            // look-up.
            dpPageFree(page);
        }
        return out;
    }
};

TEST_F(StampTest, PagesFormFilesAndBates) {
    const struct {
        const char* name;
        const char16_t* text;
        // The range counts from 0 and leaves out its end: 2, 3 stamps index 2 alone, while 0, 0
        // stamps the whole document. Parity goes by page numbers counted from 1, so parity 1 picks
        // pages 2 and 4, which are indices 1 and 3.
        int32_t first, end, parity;
        std::set<int> stamped;
        // Text that is the same on the stamped pages shares one form file; a recognised token
        // makes the text differ, so there is a file for each stamped page. That is why [BATES]
        // gives 2 files with parity 1 but 3 with parity 2.
        int32_t files;
    } cases[] = {
        {"no token: one form file for the block", u"CONFIDENTIAL", 0, 0, 0, {0, 1, 2, 3, 4}, 1},
        {"[PAGENUM]: one form file per page", u"[PAGENUM]", 0, 0, 0, {0, 1, 2, 3, 4}, 5},
        {"parity 1: even page numbers", u"[BATES]", 0, 0, 1, {1, 3}, 2},
        {"parity 2: odd page numbers", u"[BATES]", 0, 0, 2, {0, 2, 4}, 3},
        {"a range of one page", u"[BATES]", 2, 3, 0, {2}, 1},
        {"a token in lower case is plain text", u"[pagenum]", 0, 0, 0, {0, 1, 2, 3, 4}, 1},
        {"extra characters in the brackets", u"[PAGENUM ]", 0, 0, 0, {0, 1, 2, 3, 4}, 1},
    };
    for (const auto& c : cases) {
        kvnErrorClear();  // each case starts clean
        // The file is written anew for each case, so stamps from the case before cannot be
        // counted.
        const std::string path = File("five.pdf", 5);
        DPHeaderInfo info = Info(c.text);
        info.firstPage = c.first;
        info.endPage = c.end;
        info.parity = c.parity;
        HFTarget target{};
        target.doc = kvnDocCreate(runway, path.c_str(), 0);
        ASSERT_NE(target.doc, nullptr) << c.name;
        target.engine = kvnDocGetEngineDoc(target.doc);
        // The start value of -1 is no possible count, so a call that leaves it unwritten fails the
        // comparison.
        int32_t count = -1;
        char** files = addHeaderFooterToDoc(runway, &target, &info, 1, &count, nullptr, nullptr);
        ASSERT_NE(files, nullptr) << c.name << ": " << kvnErrorText();
        EXPECT_EQ(count, c.files) << c.name;
        // The scratch page is still the last one.
        EXPECT_EQ(target.engine->pageCount, 6) << c.name;
        // Five pages are examined, not pageCount, to leave the scratch page out of the set.
        EXPECT_EQ(Stamped(target.engine, 5), c.stamped) << c.name;
        // The number moves on by one for each stamped page, whether or not the text shows it:
        // CONFIDENTIAL on five pages leaves 6, and [BATES] on the two pages of parity 1 leaves 3.
        EXPECT_EQ(info.batesNumber, 1 + int64_t(c.stamped.size())) << c.name;
        hfFreeFileList(files, count);
        // The engine document belongs to target.doc and goes with it, so it gets no call of its
        // own. The target file is removed after the document is closed.
        kvnDocFree(target.doc);
        if (target.path[0]) remove(target.path);
        dpHeaderInfoFree(&info);
    }
}

// The user pointer is the test's int counter; the document passed in is not looked at.
void countDocs(DPDOC*, void* user) { ++*static_cast<int*>(user); }

TEST_F(StampTest, TwoFilesNumberOnAndBlocksOf101Pages) {
    const std::string a = File("a.pdf", 3), b = File("b.pdf", 3);
    std::filesystem::create_directories(at("out"));
    DPHeaderInfo info = Info(u"[DOCNUM]/[DOCCOUNT] [BATES]");
    // With 0 digits the number is written without leading zeros, which the expected texts such as
    // "1/2 1" rely on.
    info.batesDigits = 0;
    const char* paths[] = {a.c_str(), b.c_str()};
    ASSERT_EQ(kvnAddHeaderFooter(runway, &info, 1, paths, 2, at("out").c_str(), nullptr, nullptr),
              0)
        << kvnErrorText();
    // Both files draw on the one record: it starts at 1 and three pages in each file take 1 to 6,
    // so 7 is the next free number.
    EXPECT_EQ(info.batesNumber, 7);
    const struct {
        std::string file;
        std::vector<std::string> pages;
    } want[] = {{at("out/a.pdf"), {"1/2 1", "1/2 2", "1/2 3"}},
                {at("out/b.pdf"), {"2/2 4", "2/2 5", "2/2 6"}}};
    for (const auto& w : want) {
        for (size_t n = 0; n < w.pages.size(); n++) {
            const std::string page = std::to_string(n + 1);
            // Reading one page at a time ties a text to its page; a search through the whole file
            // would accept the right texts in the wrong order.
            ProcResult text = pdfToText(w.file, {"-f", page, "-l", page});
            // The skip ends the test at once, so the part with 250 pages runs only where pdftotext
            // can be started.
            if (text.status < 0) GTEST_SKIP() << "pdftotext is not installed";
            EXPECT_NE(text.out.find(w.pages[n]), std::string::npos) << w.file << " " << page;
        }
    }

    // 250 pages: blocks of 101, 101 and 48, saved and reopened twice.
    const std::string big = File("big.pdf", 250);
    DPHeaderInfo pages = Info(u"[PAGENUM]");
    int opened = 0;
    const char* one[] = {big.c_str()};
    ASSERT_EQ(kvnAddHeaderFooter(runway, &pages, 1, one, 1, at("big-out.pdf").c_str(), countDocs,
                                 &opened),
              0)
        << kvnErrorText();
    // Opened, reopened twice, and before the save.
    EXPECT_EQ(opened, 4);
    // The last page lies in the third block, as its 48th page. Finding 250 there shows that the
    // page number runs on over the reopened blocks instead of starting again.
    ProcResult last = pdfToText(at("big-out.pdf"), {"-f", "250", "-l", "250"});
    EXPECT_NE(last.out.find("250"), std::string::npos);
    EXPECT_EQ(qpdfCheck(at("big-out.pdf")).status, 0);
    dpHeaderInfoFree(&pages);
    dpHeaderInfoFree(&info);
}

TEST_F(StampTest, AFontThatIsMissingFailsTheFileAndTheSourceStays) {
    const std::string a = File("a.pdf", 2);
    DPHeaderInfo info = Info(u"x");
    snprintf(info.fontName, sizeof info.fontName, "%s", "NoSuchFace");
    const char* paths[] = {a.c_str()};
    // The output path is the source path, the case in which a failed run could damage the input.
    EXPECT_EQ(kvnAddHeaderFooter(runway, &info, 1, paths, 1, a.c_str(), nullptr, nullptr),
              KVN_ERR_NOT_AVAILABLE);
    EXPECT_NE(std::string(kvnErrorText()).find("Font NoSuchFace not available"), std::string::npos)
        << kvnErrorText();
    EXPECT_EQ(qpdfCheck(a).status, 0);
    // The page text "Body" contains no x, so an x found here could come only from the stamp.
    EXPECT_EQ(pdfToText(a).out.find("x"), std::string::npos);
    dpHeaderInfoFree(&info);
}

// Each stamp stands where its position says, its pieces (text and a field)
// on one line: left at the left margin, centred on the page, right at the
// right margin.
TEST_F(StampTest, StampsAreAlignedByTheirPosition) {
    const std::string a = File("a.pdf", 1);
    const struct {
        int32_t position;
        // The token divides the text into three pieces: words before and after, and the page
        // number between them. The outer words have unique names so that their boxes can be told
        // apart.
        const char16_t* text;
    } stamps[] = {{DP_HEADER_TOP_LEFT, u"L1 [PAGENUM] L2"},
                  {DP_HEADER_TOP_CENTRE, u"M1 [PAGENUM] M2"},
                  {DP_HEADER_BOTTOM_RIGHT, u"R1 [PAGENUM] R2"}};
    DPHeaderInfo infos[3];
    for (int i = 0; i < 3; i++) {
        infos[i] = Info(stamps[i].text);
        infos[i].position = stamps[i].position;
        infos[i].leftMargin = infos[i].rightMargin = 30;
        infos[i].topMargin = infos[i].bottomMargin = 20;
    }
    const char* paths[] = {a.c_str()};
    ASSERT_EQ(
        kvnAddHeaderFooter(runway, infos, 3, paths, 1, at("out.pdf").c_str(), nullptr, nullptr), 0)
        << kvnErrorText();
    for (DPHeaderInfo& info : infos) dpHeaderInfoFree(&info);
    // With -bbox pdftotext writes one element per word with its four edges, which the loop below
    // reads.
    ProcResult text = pdfToText(at("out.pdf"), {"-bbox"});
    if (text.status < 0) GTEST_SKIP() << "pdftotext is not installed";
    struct Box {
        double left, top, right;
    };
    std::map<std::string, Box> words;
    // Inside this loop "at" is a text offset and hides the fixture's at(). Searching on from at +
    // 1 moves past the element just read.
    for (size_t at = text.out.find("<word "); at != std::string::npos;
         at = text.out.find("<word ", at + 1)) {
        Box b{};
        double bottom = 0;
        char name[64] = "";
        // A word counts only if the four edges and the name were read. The name is cut at 63
        // characters to leave room for the closing zero. The page number "1" appears three times
        // and overwrites itself in the map, which does no harm as it is not looked up.
        if (sscanf(text.out.c_str() + at,
                   "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">%63[^<]", &b.left,
                   &b.top, &b.right, &bottom, name) == 5)
            words[name] = b;
    }
    // The names must be checked first: the [] of a map below would quietly add a box of zeros for
    // a missing word.
    for (const char* w : {"L1", "L2", "M1", "M2", "R1", "R2"})
        ASSERT_TRUE(words.count(w)) << w << " in\n" << text.out;
    for (const char* line : {"L", "M", "R"}) {
        const Box& first = words[std::string(line) + "1"];
        const Box& second = words[std::string(line) + "2"];
        EXPECT_NEAR(first.top, second.top, 0.5) << line;
        EXPECT_GT(second.left, first.right + 5) << line;  // the page number between
    }
    // The page is 600 by 800; pdftotext's y runs down from the top.
    EXPECT_NEAR(words["L1"].left, 30, 1);
    // Centring applies to the line as a whole, so the middle is taken between the left edge of the
    // first piece and the right edge of the last: half of 600 is 300.
    EXPECT_NEAR((words["M1"].left + words["M2"].right) / 2, 300, 1);
    // The right edge is the page width less the right margin: 600 - 30 = 570.
    EXPECT_NEAR(words["R2"].right, 570, 1);
    EXPECT_LT(words["L1"].top, 60);
    // The bottom margin of 20 puts the stamp near y 780 when measured from the top, so a word of
    // size 10 begins well below 740.
    EXPECT_GT(words["R1"].top, 740);
}

// A portfolio is stamped member by member: every PDF member carries the
// stamp, numbered on across members; a member that is no PDF stays as it
// was and still counts as a document.
TEST_F(StampTest, PortfolioMembersAreStampedOneByOne) {
    const std::string member =
        Pages({"BT /F1 12 Tf 72 700 Td (Body) Tj ET", "BT /F1 12 Tf 72 700 Td (Body) Tj ET"},
              "/MediaBox [0 0 600 800]");
    // The length is given because the data starts with zero bytes, at which a plain C string would
    // end: 4 + 22 = 26 bytes. The literal is split since the f after \x18 would otherwise be read
    // as a further hex digit.
    const std::string film(
        "\0\0\0\x18"
        "ftypM4V fake film data",
        26);
    dpSetBuiltInFontsDir(ZV_SOURCE_DIR "/resources/fonts");  // the stand-in for the film
    writeTextFile(at("folio.pdf"),
                  portfolioPdf({{"a.pdf", member}, {"b.pdf", member}, {"c.m4v", film}}, "", false));
    DPHeaderInfo info = Info(u"[DOCNUM]/[DOCCOUNT] [BATES]");
    info.batesDigits = 0;
    const std::string source = at("folio.pdf");
    const char* paths[] = {source.c_str()};
    ASSERT_EQ(
        kvnAddHeaderFooter(runway, &info, 1, paths, 1, at("out.pdf").c_str(), nullptr, nullptr), 0)
        << kvnErrorText();
    dpHeaderInfoFree(&info);
    EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0);
    DPDOC* out = dpDocOpen(at("out.pdf").c_str(), nullptr, 0);
    ASSERT_NE(out, nullptr) << kvnErrorText();
    ASSERT_EQ(out->collectionCount, 3);
    // The film makes the document count 3 although it gets no stamp. The Bates number runs on from
    // a.pdf, whose two pages take 1 and 2, so b.pdf begins with 3.
    const struct {
        const char* name;
        std::vector<std::string> pages;
    } want[] = {{"a.pdf", {"1/3 1", "1/3 2"}}, {"b.pdf", {"2/3 3", "2/3 4"}}};
    for (const auto& w : want) {
        // Members are found by name, so the test does not depend on their order in the saved
        // portfolio.
        const DPCollectionEntry* entry = nullptr;
        for (int32_t i = 0; i < out->collectionCount; i++)
            if (strcmp(out->collection[i].name, w.name) == 0) entry = &out->collection[i];
        ASSERT_NE(entry, nullptr) << w.name;
        for (size_t n = 0; n < w.pages.size(); n++) {
            const std::string page = std::to_string(n + 1);
            ProcResult text = pdfToText(entry->pdfPath, {"-f", page, "-l", page});
            if (text.status < 0) GTEST_SKIP() << "pdftotext is not installed";
            EXPECT_NE(text.out.find(w.pages[n]), std::string::npos) << w.name << " " << page;
            // The member's own page text must still be there beside the stamp.
            EXPECT_NE(text.out.find("Body"), std::string::npos) << w.name << " " << page;
        }
    }
    for (int32_t i = 0; i < out->collectionCount; i++) {
        if (strcmp(out->collection[i].name, "c.m4v") == 0) {
            // Comparing the whole content, zero bytes included, shows that the film was carried
            // over unchanged.
            EXPECT_EQ(readTextFile(out->collection[i].filePath), film);
        }
    }
    dpDocFree(out);
}

}  // namespace
