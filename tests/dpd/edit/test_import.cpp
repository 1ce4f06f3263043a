// Pages between documents: page import, blank pages, the flip, the fit
// matrix, inserting page ranges of other files, joining and extracting.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/assemble/dppagefiles.h"
#include "dpd/edit/dpimport.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/font/cmap/dppdfdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnlog.h"
#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// n pages, each with /Tag (prefix + index) and a line drawn; the fonts given
// to every page.
PdfBuild tagged(int n, const std::string& prefix, const std::string& version = "1.7",
                const std::string& pageExtra = "") {
    // Objects 1 to 5 are shared and the pages start at 10, so page i is object 10 + i. Tests
    // replace single entries by these numbers before building the file, for example objects[3] for
    // the content and objects[11] for the second page.
    PdfBuild b;
    b.header = "%PDF-" + version + "\n";
    std::string kids;
    for (int i = 0; i < n; i++) kids += std::to_string(10 + i) + " 0 R ";
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) +
                   " /MediaBox [0 0 600 800] >>";
    // All pages point at this one stream, so a test that replaces object 3 changes the drawing of
    // every page at once.
    b.objects[3] = PdfBuild::stream("", "0 0 m 10 10 l S");
    b.objects[4] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // No page refers to object 5. It is there for the extra font test, which offers it under the
    // name F1 that the pages already use for object 4.
    b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";
    for (int i = 0; i < n; i++)
        b.objects[10 + i] = "<< /Type /Page /Parent 2 0 R /Tag (" + prefix + std::to_string(i) +
                            ") /Contents 3 0 R /Resources << /Font << /F1 4 0 R >> >> " +
                            pageExtra + " >>";
    return b;
}

// True for whatever stat can reach, a directory included. The tests use it mainly to show that a
// refused or cancelled run left nothing at its output path.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A copied page keeps its /Tag, so comparing tag strings shows both which pages are in a document
// and their order. Sources and targets use different prefixes, as in "t0 t1 s1 s2 s3 t2".
class ImportTest : public DocFileTest {
protected:
    // The /Tag of each page of the map, joined by blanks.
    static std::string Tags(DPDOC* d) {
        // Goes through the page map and the object table rather than through loaded pages. A page
        // without a string tag gives "?", so it still takes its place in the result and the
        // comparison fails visibly.
        std::string out;
        for (int32_t i = 0; i < d->pageCount; i++) {
            DPDict* page = dpObjAsDict(dpDocGetObj(d, d->pageObjIds[i]));
            DPObj* tag = page ? dpDictValue(page, "Tag") : nullptr;
            if (!out.empty()) out += ' ';
            out += tag && tag->type == DP_STRING
                       ? std::string(reinterpret_cast<char*>(tag->u.str->bytes),
                                     size_t(tag->u.str->length))
                       : "?";
        }
        return out;
    }
};

TEST_F(ImportTest, FitMatrixByCase) {
    struct Case {
        const char* what;
        // The members of a rectangle come in the order top, left, bottom, right: {320, 10, 20,
        // 310} runs from x 10 to 310 and from y 20 to 320, which makes it 300 x 300.
        DPRect source, cell;
        int fit;
        int keepSize;
        // Scales and offsets of the expected matrix. Filling takes the larger scale, 300 / 600 =
        // 0.5, so the 800 high page becomes 400 and hangs over by 50 at each end: f = 20 - 50 =
        // -30. Without scaling the tops meet: f = 320 - 800 = -480.
        float a, d, e, f;
        // The call may rewrite the fit type in the request. With keepSize set, 2 turns into 44; in
        // the other rows it stays as given.
        int fitAfter;
    } cases[] = {
        // 600 x 800 into a 300 x 300 cell at (10, 20): 0.375, 37.5 from the cell's left edge.
        {"fit, centred", {800, 0, 0, 600}, {320, 10, 20, 310}, 2, 0, 0.375f, 0.375f, 47.5f, 20, 2},
        {"fill, overflow centred",
         {800, 0, 0, 600},
         {320, 10, 20, 310},
         1,
         0,
         0.5f,
         0.5f,
         10,
         -30,
         1},
        {"stretch", {800, 0, 0, 600}, {320, 10, 20, 310}, 3, 0, 0.5f, 0.375f, 10, 20, 3},
        {"no scaling: top-left corners meet",
         {800, 0, 0, 600},
         {320, 10, 20, 310},
         0,
         0,
         1,
         1,
         10,
         -480,
         0},
        {"keep size: centred unscaled",
         {100, 0, 0, 100},
         {300, 0, 0, 300},
         2,
         1,
         1,
         1,
         100,
         100,
         44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DPPlaceInfo request{};
        // The fit goes in twice, in the request and as an argument. With keepSize the 100 x 100
        // source stays unscaled in the 300 x 300 cell, which leaves (300 - 100) / 2 = 100 on each
        // side.
        request.keepSize = c.keepSize;
        request.fitType = uint8_t(c.fit);
        DPRect cell = c.cell;
        float m[6];
        ASSERT_EQ(dpPageComputeFitMatrix(m, nullptr, &cell, &c.source, c.fit, &request), 0);
        EXPECT_FLOAT_EQ(m[0], c.a);
        EXPECT_FLOAT_EQ(m[3], c.d);
        EXPECT_FLOAT_EQ(m[4], c.e);
        EXPECT_FLOAT_EQ(m[5], c.f);
        // The two shear entries are exactly 0, so none of these fits turns or slants the page.
        EXPECT_EQ(m[1], 0);
        EXPECT_EQ(m[2], 0);
        EXPECT_EQ(request.fitType, c.fitAfter);
    }
    // A source without width or height gives no scale to compute and is refused. A missing cell is
    // accepted even with that same empty source, and the matrix then has scale 1.
    DPRect empty{0, 0, 0, 0}, cell{300, 0, 0, 300};
    float m[6];
    EXPECT_EQ(dpPageComputeFitMatrix(m, nullptr, &cell, &empty, 2, nullptr), KVN_ERR_INVALID_ARG);
    EXPECT_EQ(dpPageComputeFitMatrix(m, nullptr, nullptr, &empty, 2, nullptr), 0);
    EXPECT_EQ(m[0], 1);
}

TEST_F(ImportTest, ImportedPageStandsAloneAndRaisesTheVersion) {
    DPDOC* target = Open(tagged(1, "t", "1.4").classic(), "target.pdf");
    DPDOC* src = Open(tagged(2, "s", "1.7").classic(), "src.pdf");
    ASSERT_TRUE(target && src);
    // The source page is the second one, index 1, as the importedFrom check below shows.
    DPPage* page = dpDocImportPage(target, src, 1, 1, 0);
    ASSERT_NE(page, nullptr) << kvnErrorText();
    EXPECT_EQ(page->doc, target);
    // importedFrom holds the page's object id in the source document, which is not its id in the
    // target.
    EXPECT_EQ(page->importedFrom, src->pageObjIds[1]);
    // The target began as 1.4. It takes over the higher version of the source, since the imported
    // page may need what that version allows.
    EXPECT_FLOAT_EQ(target->version, 1.7f);
    // The inherited MediaBox is the page's own now.
    EXPECT_NE(dpDictRawValue(page->pageDict, "MediaBox"), nullptr);
    EXPECT_FLOAT_EQ(page->mediaBox.right, 600);
    // The page was imported but never put into the target's page map. The caller still has to
    // release the record it got.
    dpPageFree(page);

    // Without a size given, a blank page is US Letter, 612 x 792 points, in both its boxes.
    DPPage* blank = dpPageCreateBlank(target);
    ASSERT_NE(blank, nullptr);
    EXPECT_TRUE(dpObjIsName(dpDictRawValue(blank->pageDict, "Type"), "Page"));
    // The raw lookup does not follow references, so it can tell that Resources is an object of its
    // own and not a dictionary written inside the page.
    EXPECT_EQ(dpDictRawValue(blank->pageDict, "Resources")->type, DP_REF);
    EXPECT_FLOAT_EQ(blank->mediaBox.top, 792);
    EXPECT_FLOAT_EQ(blank->cropBox.right, 612);
    dpPageFree(blank);
}

TEST_F(ImportTest, FlipMirrorsAboutTheMediaBoxOrLeavesThePage) {
    PdfBuild b = tagged(1, "t");
    // With no content there is nothing to transform, so this half of the test looks at the boxes
    // alone.
    b.objects[3] = PdfBuild::stream("", "");
    b.objects[10] = "<< /Type /Page /Parent 2 0 R /Contents 3 0 R /CropBox [10 20 110 220] >>";
    DPDOC* d = Open(b.classic(), "empty.pdf");
    ASSERT_NE(d, nullptr);
    DPPage* page = dpDocGetPage(d, 0);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(dpPageFlipHorizontal(page), 0) << kvnErrorText();
    // Mirrored in the inherited MediaBox, which is 600 wide, x becomes 600 - x. The edges swap
    // roles: the old right edge 110 gives the new left 490, and the old left edge 10 gives the new
    // right 590.
    EXPECT_FLOAT_EQ(page->cropBox.left, 490);
    EXPECT_FLOAT_EQ(page->cropBox.right, 590);
    dpPageFree(page);
    // A path that cannot be transformed (a bad segment code): the page stays
    // as it was.
    DPDOC* drawn = Open(tagged(1, "t").classic(), "drawn.pdf");
    DPPage* p2 = dpDocGetPage(drawn, 0);
    ASSERT_NE(p2, nullptr);
    int status = 0;
    dpPageGetFirstVisual(p2, &status);
    DPVisObj* object = dpVisObjCreate(p2->objectArena, DP_VIS_PATH, nullptr);
    ASSERT_NE(object, nullptr);
    const float xy[2] = {1, 2};
    // One point with segment code 5, which the flip cannot transform.
    dpVisObjAsPath(object)->segs = dpPathSegCreate(p2->objectArena, 5, xy, 2);
    // Placed behind the line that the page's own content draws, so the page holds a good object as
    // well as the bad one when the flip fails.
    dpVisListInsertAfter(p2, p2->listTail, object);
    DPRect before = p2->cropBox;
    EXPECT_EQ(dpPageFlipHorizontal(p2), KVN_ERR_NO_SUCH_OBJECT);
    EXPECT_EQ(p2->cropBox.left, before.left);
    EXPECT_EQ(p2->cropBox.right, before.right);
    // The coordinate still has its first value, so the refused flip changed neither the crop box
    // nor this path.
    EXPECT_FLOAT_EQ(dpVisObjAsPath(object)->segs->coords[0], 1);
    dpPageFree(p2);
}

// Source pages first..last (1-based) after or before a target page.
TEST_F(ImportTest, InsertPositionsAndRanges) {
    struct Case {
        const char* what;
        // Zero-based index of a target page. With before set to 0 the new pages go behind it:
        // position 1 of t0 t1 t2 puts them between t1 and t2.
        int32_t position;
        int before;
        // Both ends count from 0 and are included: 1 to 3 brings in s1, s2 and s3. A pair of -1
        // stands for the whole source.
        int32_t first, last;
        int rc;
        const char* tags;
        // Index in the target of the first page that came in: behind position 1 that is 2, before
        // position 0 it is 0. The variable is set to -1 ahead of each call, so -1 after a refusal
        // means it was left alone.
        int32_t firstOut;
    } cases[] = {
        {"pages 2-4 of 10 after position 1 of 3", 1, 0, 1, 3, 0, "t0 t1 s1 s2 s3 t2", 2},
        {"before the first page", 0, 1, 0, 0, 0, "s0 t0 t1 t2", 0},
        {"after the last page", 2, 0, 9, 9, 0, "t0 t1 t2 s9", 3},
        {"all pages", 0, 1, -1, -1, 0, "s0 s1 s2 s3 s4 s5 s6 s7 s8 s9 t0 t1 t2", 0},
        {"range past the source", 1, 0, 8, 10, KVN_ERR_RANGE, "t0 t1 t2", -1},
        {"reversed range", 1, 0, 4, 2, KVN_ERR_RANGE, "t0 t1 t2", -1},
        {"position past the target", 3, 0, 0, 0, KVN_ERR_RANGE, "t0 t1 t2", -1},
        {"negative position", -1, 1, 0, 0, KVN_ERR_RANGE, "t0 t1 t2", -1},
    };
    writeTextFile(at("ten.pdf"), tagged(10, "s").classic());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DPDOC* target = Open(tagged(3, "t").classic(), std::string("t") + c.what[0] + ".pdf");
        ASSERT_NE(target, nullptr);
        int32_t firstOut = -1;
        EXPECT_EQ(dpDocInsertPagesFromFile(target, at("ten.pdf").c_str(), c.position, c.before,
                                           &firstOut, c.first, c.last, 0, nullptr, 0),
                  c.rc)
            << kvnErrorText();
        EXPECT_EQ(Tags(target), c.tags);
        EXPECT_EQ(firstOut, c.firstOut);
        // A refused row ends here. The tags above have already shown that the target kept its
        // three pages.
        if (c.rc) continue;
        // Tags on the target alone would only prove the page map in memory. Saving, checking with
        // qpdf and opening the result again proves that the page tree in the file has the same
        // order.
        ASSERT_EQ(dpDocSerialise(at("ins.pdf").c_str(), target, 0, 0, 0, 0, nullptr, 0), 0)
            << kvnErrorText();
        ProcResult check = qpdfCheck(at("ins.pdf"));
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        DPDOC* again = Open(readTextFile(at("ins.pdf")), "again.pdf");
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(Tags(again), c.tags);
    }
}

TEST_F(ImportTest, TextFileAsSourceLeavesTheTargetAlone) {
    DPDOC* target = Open(tagged(3, "t").classic(), "target.pdf");
    ASSERT_NE(target, nullptr);
    writeTextFile(at("notes.txt"), "just some text\nand more\n");
    // Keeps the address of the page map, so that the check below can tell that the array itself
    // was not replaced, beyond its contents being equal.
    DPObjId* ids = target->pageObjIds;
    EXPECT_EQ(dpDocInsertPagesFromFile(target, at("notes.txt").c_str(), 0, 0, nullptr, -1, -1, 0,
                                       nullptr, 0),
              KVN_ERR_UNEXPECTED_FORMAT);
    EXPECT_EQ(target->pageCount, 3);
    EXPECT_EQ(target->pageObjIds, ids);
    EXPECT_EQ(Tags(target), "t0 t1 t2");
}

TEST_F(ImportTest, CancelledJoinWritesNoFile) {
    writeTextFile(at("a.pdf"), tagged(2, "a").classic());
    writeTextFile(at("b.pdf"), tagged(2, "b").classic());
    const char* paths[] = {nullptr, nullptr};
    std::string a = at("a.pdf"), b = at("b.pdf"), out = at("joined.pdf");
    // The array only borrows the characters of a and b, so both strings must live unchanged until
    // the last join is done.
    paths[0] = a.c_str(), paths[1] = b.c_str();
    // The same two files are first joined without a progress object. The failure further down can
    // then come only from the cancel request.
    ASSERT_EQ(dpDocMergeFiles(paths, 2, out.c_str(), nullptr, 0), 0) << kvnErrorText();
    DPDOC* joined = Open(readTextFile(out), "j.pdf");
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(Tags(joined), "a0 a1 b0 b1");
    EXPECT_EQ(qpdfCheck(out).status, 0);

    KVNProgress* progress = kvnProgressCreate(100);
    // This callback answers 1 whenever it is asked, which makes the join stop with the cancel
    // error.
    kvnProgressSetCallbacks(
        progress, nullptr, nullptr, [](void*) { return 1; }, nullptr, nullptr);
    dpSetProgress(progress);
    std::string cancelled = at("cancelled.pdf");
    EXPECT_EQ(dpDocMergeFiles(paths, 2, cancelled.c_str(), nullptr, 0), KVN_ERR_CANCEL);
    EXPECT_STREQ(kvnErrorText(), "Join cancelled");
    // The progress object is installed for the library and not for one document. It has to be
    // taken out before it is freed, or later calls would reach freed memory.
    dpSetProgress(nullptr);
    kvnProgressFree(progress);
    EXPECT_FALSE(exists(cancelled));
}

// A join keeps no record of the pages it imported: the page records alive
// when each page's import starts are as many as at the first, however many
// pages came in before.
TEST_F(ImportTest, JoinHoldsNoRecordOfImportedPages) {
    writeTextFile(at("a.pdf"), tagged(2, "a").classic());
    writeTextFile(at("b.pdf"), tagged(300, "b").classic());
    std::string a = at("a.pdf"), b = at("b.pdf"), out = at("joined.pdf");
    const char* paths[] = {a.c_str(), b.c_str()};
    // Filled from the message callback: the count of live page records at the first import, and
    // the highest count seen at any import.
    struct Watch {
        int imports = 0;
        int64_t first = 0, most = 0;
    } watch;
    KVNProgress* progress = kvnProgressCreate(100);
    kvnProgressSetCallbacks(
        progress,
        [](void* user, int level, const char* text) {
            // Lets through only the level 2 messages that start with "importing page", whose 14
            // characters are compared. Each of them marks the start of one page's import.
            if (level != 2 || strncmp(text, "importing page", 14) != 0) return;
            auto* w = static_cast<Watch*>(user);
            int64_t alive = dpPageRecordsAlive();
            // The old value of the counter is tested, so first is set by the first message only
            // and later ones can raise nothing but most.
            if (w->imports++ == 0) w->first = alive;
            w->most = std::max(w->most, alive);
        },
        nullptr, nullptr, nullptr, &watch);
    dpSetProgress(progress);
    int rc = dpDocMergeFiles(paths, 2, out.c_str(), nullptr, 0);
    // Uninstalled and freed before rc is asserted, because a failing ASSERT leaves the test at
    // once and would leave the progress object installed.
    dpSetProgress(nullptr);
    kvnProgressFree(progress);
    ASSERT_EQ(rc, 0) << kvnErrorText();
    // Guards the next check: if no message had matched, first and most would both be 0 and compare
    // equal. The count is 300 and not 302, so the two pages of the first file are not imported one
    // by one.
    EXPECT_EQ(watch.imports, 300);
    // Equal values mean that the number of records never rose above its level at the first import.
    // One record kept per page would have ended 299 higher.
    EXPECT_EQ(watch.most, watch.first);
    DPDOC* joined = Open(readTextFile(out), "j.pdf");
    ASSERT_NE(joined, nullptr);
    std::string tags = "a0 a1";
    for (int i = 0; i < 300; i++) tags += " b" + std::to_string(i);
    EXPECT_EQ(Tags(joined), tags);
    ProcResult check = qpdfCheck(out);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST_F(ImportTest, ExtraFontWithATakenNameIsStoredUnderANewName) {
    DPDOC* src = Open(tagged(2, "s").classic(), "src.pdf");
    ASSERT_NE(src, nullptr);
    DPDict* extra = dpDictCreate(src);
    // F1 now names object 5 here, while in the page's own resources F1 names object 4. The two
    // fonts clash in name only.
    ASSERT_EQ(dpDictPutRef(extra, "F1", dpObjIdMake(5, 0)), 0);
    std::string out = at("out.pdf");
    // Index 1 and a count of 1 take the second page, hence the single tag s1 in the copy.
    ASSERT_EQ(dpDocExtractPages(src, out.c_str(), 1, 1, 0, 0, nullptr, extra, 0), 0)
        << kvnErrorText();
    DPDOC* copy = Open(readTextFile(out), "copy.pdf");
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->pageCount, 1);
    EXPECT_EQ(Tags(copy), "s1");
    DPDict* page = dpObjAsDict(dpDocGetObj(copy, copy->pageObjIds[0]));
    DPDict* fonts = dpDictValueDict(dpDictValueDict(page, "Resources"), "Font");
    ASSERT_NE(fonts, nullptr);
    EXPECT_NE(dpDictRawValue(fonts, "F1"), nullptr);
    EXPECT_NE(dpDictRawValue(fonts, "font1"), nullptr);
    // A count of exactly 2 shows that neither font replaced the other and that nothing else was
    // added.
    EXPECT_EQ(dpDictCount(fonts), 2);
    // The source page has its own fonts back.
    DPDict* srcFonts = dpDictValueDict(
        dpDictValueDict(dpObjAsDict(dpDocGetObj(src, src->pageObjIds[1])), "Resources"), "Font");
    EXPECT_EQ(dpDictCount(srcFonts), 1);
    EXPECT_EQ(src->pageCount, 2);
}

TEST_F(ImportTest, ExtractionFailures) {
    DPDOC* src = Open(tagged(2, "s").classic(), "src.pdf");
    ASSERT_NE(src, nullptr);
    std::string out = at("out.pdf");
    struct Case {
        const char* what;
        // Unlike the insert call, this one takes a zero-based first page and a count. First 1 with
        // count 2 asks for indexes 1 and 2, and a document of two pages ends at index 1.
        int32_t first, count;
        int rc;
        const char* message;
    } cases[] = {
        {"first page past the end", 2, 1, KVN_ERR_RANGE, "Document only has 2 pages\n"},
        {"range past the end", 1, 2, KVN_ERR_RANGE, "Document only has 2 pages\n"},
        {"no pages", 0, 0, KVN_ERR_TYPE_CHECK, "dpDocExtractPages"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dpDocExtractPages(src, out.c_str(), c.first, c.count, 0, 0, nullptr, nullptr, 0),
                  c.rc);
        EXPECT_STREQ(kvnErrorText(), c.message);
        // Holds only while these refusals run before the extraction below, which writes to the
        // same path.
        EXPECT_FALSE(exists(out));
    }
    // An edited page is copied with its edits, written from its objects.
    DPPage* page = dpDocGetPage(src, 0);
    ASSERT_NE(page, nullptr);
    // Marks the page as edited without changing it. The page stays loaded during the extraction,
    // so the copy is made while the mark is set.
    dpPageSetModified(page);
    EXPECT_EQ(dpDocExtractPages(src, out.c_str(), 0, 2, 0, 0, nullptr, nullptr, 0), 0)
        << kvnErrorText();
    EXPECT_TRUE(exists(out));
    EXPECT_EQ(qpdfCheck(out).status, 0);
    // The edit mark is taken off by hand, so the page is released as an unedited one.
    page->editCount = 0;
    dpPageFree(page);
    // An edited page holding text is written with its text.
    PdfBuild withText = tagged(2, "t");
    // Replaces the content shared by both pages, so the edited page 0 and the untouched page 1
    // each show the text x.
    withText.objects[3] = PdfBuild::stream("", "BT /F1 12 Tf 10 10 Td (x) Tj ET");
    DPDOC* textDoc = Open(withText.classic(), "text.pdf");
    ASSERT_NE(textDoc, nullptr);
    page = dpDocGetPage(textDoc, 0);
    ASSERT_NE(page, nullptr);
    dpPageSetModified(page);
    std::string out2 = at("out2.pdf");
    EXPECT_EQ(dpDocExtractPages(textDoc, out2.c_str(), 0, 2, 0, 0, nullptr, nullptr, 0), 0)
        << kvnErrorText();
    EXPECT_EQ(qpdfCheck(out2).status, 0);
    // A file can be well formed and still have lost its text, so the text is extracted too. One x
    // anywhere in the output is enough.
    EXPECT_NE(pdfToText(out2).out.find('x'), std::string::npos);
    page->editCount = 0;
    dpPageFree(page);
}

TEST_F(ImportTest, PlacingImportsOnceAndCentresTheRectangle) {
    DPDOC* target = Open(tagged(1, "t").classic(), "target.pdf");
    ASSERT_NE(target, nullptr);
    PdfBuild src = tagged(2, "s");
    // Object 11 is the second page, index 1. The replacement has a 100 x 50 crop box and an
    // address entry for the placement to report back.
    src.objects[11] =
        "<< /Type /Page /Parent 2 0 R /Tag (s1) /CropBox [0 0 100 50] /StampURL (http://x) >>";
    writeTextFile(at("art.pdf"), src.classic());
    std::string path = at("art.pdf");
    // Top 500, left 100, bottom 300, right 400, so the centre is at (250, 400).
    DPRect rect{500, 100, 300, 400};
    DPPlaceInfo r{};
    r.target = target;
    r.sourcePath = path.c_str();
    r.sourcePage = 1;
    // The request points at the local rectangle, and the call writes its result back into it. From
    // the centre, half the crop box goes each way: 250 - 50 = 200 for the left edge and 400 + 25 =
    // 425 for the top.
    r.targetRect = &rect;
    r.mode = 1;
    EXPECT_EQ(dpPagePlacePDF(&r, 0), 0) << kvnErrorText();
    EXPECT_FLOAT_EQ(r.sourceCropBox.right, 100);
    EXPECT_EQ(std::u16string(r.text), u"http://x");
    // Centred on the rectangle with the crop box's size.
    EXPECT_FLOAT_EQ(rect.left, 200);
    EXPECT_FLOAT_EQ(rect.right, 300);
    EXPECT_FLOAT_EQ(rect.top, 425);
    EXPECT_FLOAT_EQ(rect.bottom, 375);
    // The same request again, now with the rectangle the first call left behind.
    EXPECT_EQ(dpPagePlacePDF(&r, 0), 0) << kvnErrorText();
    int sources = 0;
    for (DPDocNode* n = target->sourceDocs; n; n = n->next) sources++;
    // Two placements from one path leave one source entry on the target, so the second call found
    // the document that the first had added.
    EXPECT_EQ(sources, 1);
    // Placing brings the page in as material for another page and does not add it to the target's
    // page map.
    EXPECT_EQ(target->pageCount, 1);
}

TEST_F(ImportTest, DictionaryByUniqueId) {
    DPDOC* d = Open(tagged(1, "t").classic(), "d.pdf");
    ASSERT_NE(d, nullptr);
    DPDict* mine = dpDictCreateIndirect(d);
    ASSERT_EQ(dpXRefSetUID(d, dpDictGetId(mine), "U1"), 0);
    EXPECT_EQ(dpDocGetDictByUid(d, "U1"), mine);
    EXPECT_EQ(dpDocGetDictByUid(d, "none"), nullptr);
    // An unknown id is no error: the result is null and the error code stays 0. The code is what
    // separates this from an id whose object has the wrong type.
    EXPECT_EQ(kvnErrorCode(), 0);
    EXPECT_EQ(dpDocGetDictByUid(d, ""), nullptr);
    // A zeroed object is neither dictionary nor stream. Its id is found, but the lookup answers
    // null and sets the mismatch error.
    DPObj n{};
    DPObjId id = 0;
    ASSERT_NE(dpDocAddObj(d, &n, &id), nullptr);
    ASSERT_EQ(dpXRefSetUID(d, id, "U2"), 0);
    EXPECT_EQ(dpDocGetDictByUid(d, "U2"), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_MISMATCH);
    EXPECT_STREQ(kvnErrorText(), "Non dict/stream found for uid: U2");
}

TEST_F(ImportTest, PDFDocEncodingToUnicode) {
    struct Case {
        // A std::string, so that the UTF-16 row can hold a zero byte by giving its length of 4.
        // The first row is split in two literals because "\x80A" would be read as one long hex
        // escape.
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"\x80"
         "A",
         u"\u2022A"},
        {std::string("\xFE\xFF\x00\x41", 4), u"A"},
        {"\x9F", u"\u009F"},
        {"\x1F", u"~"},
        {"\xA0", u"\u20AC"},
        {"", u""},
    };
    for (const Case& c : cases) {
        ichar* text =
            dpICharFromPDFDoc(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        // Holds for the empty input as well, which gives an allocated empty string and not null.
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::u16string(text), c.text);
        // The converted text belongs to the caller and is released with free.
        free(text);
    }
    EXPECT_EQ(dpPDFDocFromUnicode(0x20AC), 160);
    // The result -1 does not mean that the character has no code: A is its own code in
    // PDFDocEncoding. The caller has to deal with such characters before or after asking.
    EXPECT_EQ(dpPDFDocFromUnicode(u'A'), -1);
    EXPECT_EQ(dpPDFDocFromUnicode(u'~'), 31);
}

}  // namespace
