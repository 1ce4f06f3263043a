// Pages between documents on the sample files of other producers: a file
// inserted with its bookmarks, page ranges extracted from every file, and
// outlines read as qpdf reads them.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/assemble/dppagefiles.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpbookmark.h"
#include "dpd/edit/dpimport.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"
#include "tests/checkers.h"
#include "tests/dpd/minijson.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// Runs page insertion, page extraction and outline reading on the sample files in this directory
// and compares the results with what outside command line tools report. Sources are opened from
// here, while results are written to paths from at(), so the samples stay unchanged. Expected text
// and outlines are read from the source files at run time instead of being stored.
const std::string kCorpus = ZV_CORPUS_DIR;
// The tests compare names with this one to decide when a password goes to the engine and to the
// tools.
const std::string kEncrypted = "libreoffice-writer-password.pdf";
const std::u16string kPassword = u"openpassword";

// Directory order is not defined, so the names are sorted to keep runs comparable. A directory
// that cannot be opened gives an empty list, not an error.
std::vector<std::string> corpusFiles() {
    std::vector<std::string> files;
    if (DIR* d = opendir(kCorpus.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".pdf") files.push_back(name);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Walks the outline in document order, parent before children, with two spaces of indent per
// level, the form in which jsonOutlineLines is expected to give its lines. The guard is one budget
// shared by all levels through the reference, so an outline that loops back on itself still ends.
void engineLines(DPObj item, int depth, std::vector<std::string>& out, int& guard) {
    for (; item.type != DP_NULL && guard-- > 0; item = dpBookmarkGetNext(&item)) {
        ichar* title = dpBookmarkGetiTitle(&item);
        char* text = title ? istrtoUTF8Alloc(title) : nullptr;
        // An item without a title still adds a line, so the number and order of the items stay
        // comparable.
        out.push_back(std::string(size_t(depth) * 2, ' ') + (text ? text : ""));
        free(text);
        free(title);
        engineLines(dpBookmarkGetFirst(&item), depth + 1, out, guard);
    }
}

// Pages are counted from 1 and last is included, unlike the engine's page indexes, which start at
// 0. The extra options carry the password where one is needed.
std::string pageText(const std::string& path, int first, int last,
                     const std::vector<std::string>& extra = {}) {
    std::vector<std::string> options{"-f", std::to_string(first), "-l", std::to_string(last)};
    options.insert(options.end(), extra.begin(), extra.end());
    return pdfToText(path, options).out;
}

class PagesCorpusTest : public DocFileTest {
protected:
    // Returns null when the file does not open, and only opened documents are added to docs. The
    // password's length is passed in UTF-16 units, 12 for the encrypted sample; other files get
    // length 0.
    DPDOC* OpenCorpus(const std::string& name) {
        std::u16string pw = name == kEncrypted ? kPassword : u"";
        DPDOC* d = dpDocOpen((kCorpus + "/" + name).c_str(), pw.data(), pw.size());
        if (d) docs.push_back(d);
        return d;
    }
};

TEST_F(PagesCorpusTest, OutlinedFileInsertedAfterTheFirstPage) {
    DPDOC* target = OpenCorpus("multicolumn.pdf");
    ASSERT_NE(target, nullptr);
    std::string source = kCorpus + "/pdflatex-outline.pdf";
    // Starts at a value that is no page index, so a call that never sets it fails the check below.
    int32_t firstOut = -1;
    ASSERT_EQ(
        dpDocInsertPagesFromFile(target, source.c_str(), 0, 0, &firstOut, -1, -1, 0, nullptr, 0), 0)
        << kvnErrorText();
    // Indexes start at 0, so 1 is the second page, directly behind the target's first.
    EXPECT_EQ(firstOut, 1);
    std::string out = at("inserted.pdf");
    ASSERT_EQ(dpDocSerialise(out.c_str(), target, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
    ProcResult check = qpdfCheck(out);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // Each page's text is its source page's.
    struct From {
        std::string file;
        int page;
    } order[] = {{"multicolumn.pdf", 1},      {"pdflatex-outline.pdf", 1},
                 {"pdflatex-outline.pdf", 2}, {"pdflatex-outline.pdf", 3},
                 {"pdflatex-outline.pdf", 4}, {"multicolumn.pdf", 2},
                 {"multicolumn.pdf", 3}};
    // The 7 pages are the target's 3 and the 4 inserted ones. The spaces belong to the tool's
    // column layout and must match exactly.
    EXPECT_NE(pdfInfo(out).out.find("Pages:           7"), std::string::npos);
    for (int i = 0; i < 7; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pageText(out, i + 1, i + 1),
                  pageText(kCorpus + "/" + order[i].file, order[i].page, order[i].page));
    }
    Json outlines = Json::parse(qpdfJson(out, {"--json-key=outlines"}).out)["outlines"];
    ASSERT_FALSE(outlines.items.empty());
    // The inserted bookmarks are expected under one new item at the end of the top level. Its kids
    // are listed from depth 0, so their indents match those of the source's own top level.
    const Json& group = outlines.items.back();
    EXPECT_EQ(group["title"].s, "Bookmarks from pdflatex-outline.pdf");
    std::vector<std::string> mine, theirs;
    jsonOutlineLines(group["kids"], 0, mine);
    jsonOutlineLines(Json::parse(qpdfJson(source, {"--json-key=outlines"}).out)["outlines"], 0,
                     theirs);
    // The fixed count keeps two empty lists from passing as equal.
    EXPECT_EQ(mine.size(), 9u);
    EXPECT_EQ(mine, theirs);
}

// Pages 2-3 (page 1 of shorter files) of every sample file.
TEST_F(PagesCorpusTest, PageRangesOfEveryFileExtract) {
    std::vector<std::string> files = corpusFiles();
    ASSERT_FALSE(files.empty());
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        DPDOC* src = OpenCorpus(name);
        ASSERT_NE(src, nullptr) << kvnErrorText();
        // The first page is an index from 0: a file of three or more pages gives first 1 and count
        // 2, a file of two pages gives first 0 and count 1.
        int32_t first = src->pageCount >= 3 ? 1 : 0, count = src->pageCount >= 3 ? 2 : 1;
        std::string out = at("x-" + name);
        // A PDF/A source is extracted as PDF/A, with the output intent's
        // profile from beside the program.
        dpSetBuiltInFontsDir(ZV_SOURCE_DIR "/resources/fonts");
        int rc = dpDocExtractPages(src, out.c_str(), first, count, 0, 0, nullptr, nullptr, 0);
        // Only this one file with this one error is excused; other failures go on to the assertion
        // below.
        if (name == "crazyones-pdfa.pdf" && rc && strstr(kvnErrorText(), "dpDocAddPDFAMetaData")) {
            // Without the XMP packet no PDF/A file is written: a clean
            // failure, no file.
            EXPECT_EQ(rc, KVN_ERR_NOT_AVAILABLE);
            struct stat st;
            EXPECT_NE(stat(out.c_str(), &st), 0);
            continue;
        }
        ASSERT_EQ(rc, 0) << kvnErrorText();
        std::vector<std::string> pw;
        // The extracted file is opened with the source's password, as extraction is expected to
        // keep the encryption. The two tools spell the option differently, hence two lists.
        if (name == kEncrypted) pw = {"--password=openpassword"};
        ProcResult check = qpdfCheck(out, pw);
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        std::vector<std::string> upw;
        if (name == kEncrypted) upw = {"-upw", "openpassword"};
        // (A file the text tool cannot read at all is only checked by qpdf.)
        std::string was = pageText(kCorpus + "/" + name, first + 1, first + count, upw);
        if (!was.empty()) {
            EXPECT_EQ(pageText(out, 1, count, upw), was);
        }
        if (name == kEncrypted) {
            Json enc = Json::parse(
                qpdfJson(out, {"--json-key=encrypt", "--password=openpassword"}).out)["encrypt"];
            Json was = Json::parse(
                qpdfJson(kCorpus + "/" + name, {"--json-key=encrypt", "--password=openpassword"})
                    .out)["encrypt"];
            EXPECT_TRUE(enc["encrypted"].b);
            // The revision, permissions and key length are compared with the source's, so the copy
            // may not change what the source allowed.
            EXPECT_EQ(enc["parameters"]["R"].n, was["parameters"]["R"].n);
            EXPECT_EQ(enc["parameters"]["P"].n, was["parameters"]["P"].n);
            EXPECT_EQ(enc["parameters"]["bits"].n, was["parameters"]["bits"].n);
            // Shows that the password matched as the user password, not only as the owner's.
            EXPECT_EQ(enc["userpasswordmatched"].b, true);
        }
    }
}

TEST_F(PagesCorpusTest, OutlinesReadAsQpdfReadsThem) {
    for (const std::string& name : corpusFiles()) {
        SCOPED_TRACE(name);
        DPDOC* d = OpenCorpus(name);
        ASSERT_NE(d, nullptr) << kvnErrorText();
        std::vector<std::string> mine;
        DPObj root = dpDocGetOutlines(d);
        // The budget is renewed for each file, so a long outline does not shorten the next one's.
        int guard = 100000;
        // The root itself has no line; its first child starts at depth 0. A file without outlines
        // leaves the list empty, and the tool must then list none either.
        if (root.type != DP_NULL) engineLines(dpBookmarkGetFirst(&root), 0, mine, guard);
        std::vector<std::string> options{"--json-key=outlines"};
        if (name == kEncrypted) options.push_back("--password=openpassword");
        std::vector<std::string> theirs;
        jsonOutlineLines(Json::parse(qpdfJson(kCorpus + "/" + name, options).out)["outlines"], 0,
                         theirs);
        EXPECT_EQ(mine, theirs);
    }
}

}  // namespace
