// Portfolios opened: members written to temporary files named from a fixed
// table, sorted, the initial member selected; failures leave no files.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dpd/doc/dpcollection.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"
#include "tests/checkers.h"
#include "tests/dpd/doc/portfoliobuild.h"

namespace fs = std::filesystem;

namespace {

// Opens portfolios built in memory and compares the entries in doc->collection with the files
// found in the temporary folder. Tests that count files take ourTempFiles() before opening and
// compare afterwards, so files that were there already do no harm.
class CollectionTest : public DocFileTest {
protected:
    void SetUp() override {
        DocFileTest::SetUp();
        // This folder holds media.pdf, the placeholder that the tests expect behind members that
        // are not PDFs.
        dpSetBuiltInFontsDir(ZV_SOURCE_DIR "/resources/fonts");
        char dir[KVN_PATH_SIZE];
        ASSERT_EQ(kvnTempDir(dir), 0);
        tempDir = dir;
    }
    // This process's files in the temporary folder.
    std::set<std::string> ourTempFiles() const {
        std::set<std::string> out;
        // The process id in the name keeps files of other running processes out of the result.
        std::string prefix = "vandu" + std::to_string(getpid());
        for (const auto& e : fs::directory_iterator(tempDir))
            if (e.path().filename().string().rfind(prefix, 0) == 0) out.insert(e.path().string());
        return out;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (int32_t i = 0; i < doc->collectionCount; i++) out.push_back(doc->collection[i].name);
        return out;
    }
    std::string tempDir;
};

using Strings = std::vector<std::string>;

}  // namespace

TEST_F(CollectionTest, MembersSortedBySizeDescendingWithTheirBytes) {
    SamplePortfolio sample;
    ASSERT_NE(Open(sample.pdf()), nullptr) << kvnErrorText();
    ASSERT_EQ(doc->collectionCount, 4);
    EXPECT_EQ(dpDocHasCollectionFiles(doc), 1);
    EXPECT_EQ(Names(), (Strings{"A.pdf", "b.pdf", "report.pdf", "clip.m4v"}));
    // The index refers to the sorted list, so 2 is report.pdf.
    EXPECT_EQ(doc->collectionSelected, 2);
    const std::string placeholder = readTextFile(ZV_SOURCE_DIR "/resources/fonts/media.pdf");
    // An empty placeholder would make the comparison below prove very little.
    ASSERT_FALSE(placeholder.empty());
    struct Row {
        int kind, isPDF;
        std::string bytes, extension;
    } rows[] = {{1, 1, sample.a, ".pdf"}, {1, 1, sample.b, ".pdf"}, {1, 1, sample.report, ".pdf"},
                {3, 0, sample.clip, ".m4v"}};
    for (int i = 0; i < 4; i++) {
        const DPCollectionEntry& e = doc->collection[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.kind, rows[i].kind);
        EXPECT_EQ(e.isPDF, rows[i].isPDF);
        // A PDF member has its own bytes at pdfPath. For any other member they are at filePath,
        // and pdfPath leads to a copy of the placeholder, so there is a PDF to open in both cases.
        const char* own = e.isPDF ? e.pdfPath : e.filePath;
        EXPECT_EQ(readTextFile(own), rows[i].bytes);
        EXPECT_EQ(fs::path(own).extension(), rows[i].extension);
        EXPECT_EQ(fs::path(own).parent_path(), fs::path(tempDir));
        if (!e.isPDF) {
            EXPECT_EQ(readTextFile(e.pdfPath), placeholder);
        }
        EXPECT_NE(e.fileSpec, nullptr);
        EXPECT_NE(e.collectionItem, nullptr);
        // The sort has been applied by now, and the entry no longer points to its sort
        // specification, unlike the file specification and collection item.
        EXPECT_EQ(e.sortSpec, nullptr);
    }
}

TEST_F(CollectionTest, WithoutSortNamesOrderIgnoringCase) {
    // "<x>q.nb" has four characters after its ">": the key is its name.
    std::vector<PortfolioMember> members = {
        {"<x>q.nb", "n"}, {"A.pdf", memberPdf(1)}, {"C.pdf", memberPdf(2)}, {"b.pdf", memberPdf(3)}};
    ASSERT_NE(Open(portfolioPdf(members, "", false)), nullptr) << kvnErrorText();
    // "<" comes before the letters in ASCII. With case counted, "C.pdf" would come before "b.pdf",
    // so this order shows that case is ignored.
    EXPECT_EQ(Names(), (Strings{"<x>q.nb", "A.pdf", "b.pdf", "C.pdf"}));
    EXPECT_EQ(doc->collection[0].kind, 4);
    // The extension .nb is not carried over to the temporary file, which gets .bin instead.
    EXPECT_EQ(fs::path(doc->collection[0].filePath).extension(), ".bin");
    // With no initial member named, the selection is -1.
    EXPECT_EQ(doc->collectionSelected, -1);
}

TEST_F(CollectionTest, KeysNeverReachPaths) {
    std::vector<PortfolioMember> members = {
        {"../../escape.pdf", memberPdf(1)},
        {"dir/sub/../x.pdf", memberPdf(2)},
        {"<f>../../../up.m4v", "film"},
        {"movie.averyveryverylongextensionthatgoesonandonandonandonandonandon", "data"},
        {"noextension", "raw"},
    };
    std::set<std::string> before = ourTempFiles();
    ASSERT_NE(Open(portfolioPdf(members, "", false)), nullptr) << kvnErrorText();
    ASSERT_EQ(doc->collectionCount, 5);
    // The set counts each path once. The two members with PDF bytes give one file each and the
    // other three give their own file and a placeholder, so 2 + 3 * 2 = 8.
    std::set<std::string> made;
    for (int32_t i = 0; i < doc->collectionCount; i++) {
        const DPCollectionEntry& e = doc->collection[i];
        for (const char* p : {e.pdfPath, e.filePath}) {
            // An empty path means that the entry has no such file, so there is nothing to check.
            if (!*p) continue;
            SCOPED_TRACE(p);
            EXPECT_EQ(fs::path(p).parent_path(), fs::path(tempDir));
            // parent_path() works on the text and does not resolve "..", so the dots are looked
            // for separately.
            EXPECT_EQ(std::string(p).find(".."), std::string::npos);
            EXPECT_TRUE(fs::is_regular_file(p));
            made.insert(p);
        }
    }
    EXPECT_EQ(made.size(), 8u);  // three PDFs, two files and a placeholder for each
    std::set<std::string> after = ourTempFiles();
    // Taking away the files named by the entries must leave what was there before. Anything more
    // would be a temporary file that no entry knows about.
    for (const std::string& p : made) after.erase(p);
    EXPECT_EQ(after, before);
    EXPECT_FALSE(fs::exists(fs::path(dir).parent_path().parent_path() / "escape.pdf"));
    // The names themselves are kept: they are only shown.
    Strings names = Names();
    EXPECT_NE(std::find(names.begin(), names.end(), "../../escape.pdf"), names.end());
    // The key was "<f>../../../up.m4v", and its "<f>" is gone from the name. In "<x>q.nb" of the
    // test above the prefix stays, because just four characters follow it.
    EXPECT_NE(std::find(names.begin(), names.end(), "../../../up.m4v"), names.end());
}

TEST_F(CollectionTest, AMemberThatCannotBeReadEndsTheOpenAndLeavesNoFiles) {
    SamplePortfolio sample;
    // Each row swaps one piece of the sample's text and so damages one thing: the file reference
    // now leads to object 106, the file specification itself and no stream; the key becomes a
    // name; or the kids lead back to object 10.
    struct Row {
        const char* what;
        std::string from, to;
        const char* message;
    } rows[] = {
        {"stream that is a dictionary", "/EF << /F 107 0 R >>", "/EF << /F 106 0 R >>",
         "Unexpected embedded file type"},
        {"key that is no string", "(clip.m4v) 106 0 R", "/clip.m4vx 106 0 R",
         "Unexpected array type in embedded files array"},
        {"a loop of kids", "/Kids [11 0 R 12 0 R]", "/Kids [11 0 R 10 0 R]", "Incorrect format for names tree"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string pdf = sample.pdf();
        size_t at = pdf.find(r.from);
        // Stops here if the sample no longer contains the text, since replace() would throw on
        // npos.
        ASSERT_NE(at, std::string::npos);
        // The same length keeps the cross-reference offsets right.
        ASSERT_EQ(r.from.size(), r.to.size());
        pdf.replace(at, r.from.size(), r.to);
        std::set<std::string> before = ourTempFiles();
        EXPECT_EQ(Open(pdf), nullptr);
        EXPECT_STREQ(kvnErrorText(), r.message);
        // Members read before the damaged one may already have been written out, so a failed open
        // has to remove those files itself.
        EXPECT_EQ(ourTempFiles(), before);
    }
}

TEST_F(CollectionTest, ManyMembersLeaveNoFileOnceFreed) {
    std::vector<PortfolioMember> members;
    for (int i = 0; i < 200; i++) {
        char key[32];
        // Padding to three digits makes name order equal number order, so entry 199 is m199.pdf.
        // Without it "m10.pdf" would come before "m2.pdf".
        snprintf(key, sizeof key, "m%03d.pdf", i);
        members.push_back({key, memberPdf(i)});
    }
    std::set<std::string> before = ourTempFiles();
    writeTextFile(at("many.pdf"), portfolioPdf(members, "", true));
    // Opened directly, not through the fixture's Open, so that the test can free the portfolio
    // itself and then look at the folder.
    DPDOC* portfolio = dpDocOpen(at("many.pdf").c_str(), nullptr, 0);
    ASSERT_NE(portfolio, nullptr) << kvnErrorText();
    ASSERT_EQ(portfolio->collectionCount, 200);
    EXPECT_STREQ(portfolio->collection[199].name, "m199.pdf");
    // A member opened as a document goes with its portfolio.
    portfolio->collection[7].doc = dpDocOpen(portfolio->collection[7].pdfPath, nullptr, 0);
    ASSERT_NE(portfolio->collection[7].doc, nullptr);
    // Storing the document in the entry is enough for the member to find its portfolio. From then
    // on the portfolio also owns it, so the test does not free it.
    EXPECT_EQ(dpDocGetCollectionParent(portfolio->collection[7].doc), portfolio);
    EXPECT_EQ(dpDocGetCollectionParent(portfolio), nullptr);
    // All members are PDFs and need one file each, and opening one of them adds no further file.
    EXPECT_EQ(ourTempFiles().size(), before.size() + 200);
    dpDocFree(portfolio);
    EXPECT_EQ(ourTempFiles(), before);
}

TEST_F(CollectionTest, SortFieldsOfEveryTypeAndDirection) {
    // Three members whose /CI holds a string, a name and a number each.
    auto members = [](const char* a, const char* b, const char* c) {
        return std::vector<PortfolioMember>{{"one.pdf", memberPdf(1), false, a},
                                            {"two.pdf", memberPdf(2), false, b},
                                            {"three.pdf", memberPdf(3), false, c}};
    };
    // The fields are the row's title, the members, the inside of /Sort and the expected names.
    // Numbers compare by value, so descending order is 10, 2, 1, where text order would put "2"
    // before "10". Without /A the order is ascending. In the two-field row /K ties for the first
    // two members and /N descending puts 3 before 1. Where a member lacks the field, it is
    // compared by name: "two.pdf" comes after both others, which are ordered by 1 and 3.
    struct Row {
        const char* what;
        std::vector<PortfolioMember> members;
        const char* sort;
        Strings order;
    } rows[] = {
        {"integers descending",
         members("/N 2", "/N 10", "/N 1"),
         "/S /N /A false",
         {"two.pdf", "one.pdf", "three.pdf"}},
        {"integers and reals",
         members("/N 2.5", "/N 10", "/N 1"),
         "/S /N",
         {"three.pdf", "one.pdf", "two.pdf"}},
        {"strings descending",
         members("/T (b)", "/T (c)", "/T (a)"),
         "/S /T /A false",
         {"two.pdf", "one.pdf", "three.pdf"}},
        {"names ascending",
         members("/K /b", "/K /c", "/K /a"),
         "/S /K /A true",
         {"three.pdf", "one.pdf", "two.pdf"}},
        {"second field breaks a tie",
         members("/K /a /N 1", "/K /a /N 3", "/K /b /N 2"),
         "/S [/K /N] /A [true false]",
         {"two.pdf", "one.pdf", "three.pdf"}},
        {"a field one lacks falls to the names",
         members("/N 3", "", "/N 1"),
         "/S /N",
         {"three.pdf", "one.pdf", "two.pdf"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Opens a new document for each row, and doc then stands for the latest one.
        ASSERT_NE(Open(portfolioPdf(r.members, std::string("/Sort << ") + r.sort + " >>", false)),
                  nullptr)
            << kvnErrorText();
        EXPECT_EQ(Names(), r.order);
    }
}

TEST_F(CollectionTest, SavedPortfolioReembedsOpenedMembersOnly) {
    SamplePortfolio sample;
    ASSERT_NE(Open(sample.pdf()), nullptr) << kvnErrorText();
    // b.pdf opened and given a page of its own; A.pdf left closed.
    DPCollectionEntry& b = doc->collection[1];
    ASSERT_STREQ(b.name, "b.pdf");
    // Setting doc on the entry is what marks the member as opened. Its page is added in memory
    // only, so the file at b.pdfPath does not show it.
    b.doc = dpDocOpen(b.pdfPath, nullptr, 0);
    ASSERT_NE(b.doc, nullptr);
    ASSERT_EQ(dpDocAppendNewPages(b.doc, 1, 100.0f, 100.0f), 0);
    // Saving the member saves its portfolio, to the path given.
    ASSERT_EQ(dpDocSerialise(at("out.pdf").c_str(), b.doc, 0, 0, 0, 0, nullptr, 0), 0)
        << kvnErrorText();
    ProcResult check = qpdfCheck(at("out.pdf"));
    EXPECT_EQ(check.status, 0) << check.out;

    DPDOC* saved = dpDocOpen(at("out.pdf").c_str(), nullptr, 0);
    ASSERT_NE(saved, nullptr) << kvnErrorText();
    // The fixture's list takes over the document and frees it at the end of the test.
    docs.push_back(saved);
    ASSERT_EQ(saved->collectionCount, 4);
    // The members left closed come back byte for byte, whether or not they are PDFs.
    EXPECT_EQ(readTextFile(saved->collection[0].pdfPath), sample.a);
    EXPECT_EQ(readTextFile(saved->collection[2].pdfPath), sample.report);
    EXPECT_EQ(readTextFile(saved->collection[3].filePath), sample.clip);
    DPDOC* member = dpDocOpen(saved->collection[1].pdfPath, nullptr, 0);
    ASSERT_NE(member, nullptr);
    // One page from memberPdf and the one appended above.
    EXPECT_EQ(member->pageCount, 2);
    // This document was not stored in the entry, so the portfolio does not own it and the test has
    // to free it.
    dpDocFree(member);
}

TEST_F(CollectionTest, HeaderFooterModeReembedsEveryMemberPdfFromItsPath) {
    SamplePortfolio sample;
    ASSERT_NE(Open(sample.pdf()), nullptr) << kvnErrorText();
    // What the stamping wrote over the members' files.
    const std::string stamped = memberPdf(77);
    // The first three entries are the PDFs in sorted order. The fourth, clip.m4v, keeps its bytes.
    // No member is opened, so in a normal save the new bytes on disk would be passed over.
    for (int32_t i = 0; i < 3; i++) writeTextFile(doc->collection[i].pdfPath, stamped);
    dpSetHeaderFooterMode(1);
    int rc = dpDocSerialise(at("out.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0);
    // The mode is set for the whole process, so it is switched off before the result is asserted.
    // A failed ASSERT would otherwise leave it on for later tests.
    dpSetHeaderFooterMode(0);
    ASSERT_EQ(rc, 0) << kvnErrorText();
    // The members' own files are left as they were.
    EXPECT_EQ(readTextFile(doc->collection[0].pdfPath), stamped);
    DPDOC* saved = dpDocOpen(at("out.pdf").c_str(), nullptr, 0);
    ASSERT_NE(saved, nullptr) << kvnErrorText();
    docs.push_back(saved);
    ASSERT_EQ(saved->collectionCount, 4);
    for (int32_t i = 0; i < 4; i++) {
        const DPCollectionEntry& e = saved->collection[i];
        SCOPED_TRACE(e.name);
        // For the clip, pdfPath is the placeholder, so its bytes are compared through filePath.
        EXPECT_EQ(readTextFile(e.isPDF ? e.pdfPath : e.filePath), e.isPDF ? stamped : sample.clip);
    }
}

TEST_F(CollectionTest, APortfolioWithoutEmbeddedFilesIsNotSaved) {
    SamplePortfolio sample;
    ASSERT_NE(Open(sample.pdf()), nullptr) << kvnErrorText();
    // The entries read at opening remain, but the save looks for the name tree in the catalogue
    // and stops with an error before a file appears at the target path.
    dpDictRemoveKey(doc->catalogue, "Names");
    EXPECT_EQ(dpDocSerialise(at("out.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0),
              KVN_ERR_NO_SUCH_OBJECT);
    EXPECT_STREQ(kvnErrorText(), "No 'EmbeddedFiles' name tree");
    EXPECT_FALSE(fs::exists(at("out.pdf")));
}
