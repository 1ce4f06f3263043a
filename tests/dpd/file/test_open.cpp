// Opening documents: the header, classic tables, object streams, hybrid
// files, Prev chains, the catalogue, the page map and page records, freeing,
// and every sample file of the shared corpus.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpsecurity.h"
#include "dpd/file/dpxref.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/write/dpserialise.h"
#include "global/io/kvnfile.h"
#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/testutil.h"

namespace {

// A three-page document whose second page has a MediaBox of its own.
PdfBuild threePages() {
    // Object numbers are fixed on purpose, since the tests replace or remove entries by number: 3,
    // 4 and 5 are the pages with index 0, 1 and 2, and 6 is the content stream they share. The
    // first and third pages have no box of their own and rely on the 612 by 792 one in object 2,
    // so a box of 300 by 400 identifies the second page.
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>";
    b.objects[4] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 6 0 R >>";
    b.objects[5] = "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>";
    b.objects[6] = PdfBuild::stream("", "0 0 m 10 10 l S");
    return b;
}

// The same document as a hybrid file: pages 2 and 3 live in an object
// stream that only the XRefStm stream lists; the table marks them free.
std::string hybrid() {
    PdfBuild b = threePages();
    std::string page2 = b.objects[4], page3 = b.objects[5];
    b.objects.erase(4);
    b.objects.erase(5);
    // An object stream starts with pairs of object number and offset, the offsets counted from
    // First. Object 4 is at 0, and object 5 follows it after one separating space, hence the size
    // plus 1. First is the length of this index, so the index must be complete before the stream
    // dictionary is written.
    std::string index = "4 0 5 " + std::to_string(page2.size() + 1) + "\n";
    b.objects[7] = PdfBuild::stream("/Type /ObjStm /N 2 /First " + std::to_string(index.size()),
                                    index + page2 + " " + page3);
    // The offsets used below are read after body() has laid out the objects. Object 8, the
    // cross-reference stream, is not among them: it is appended by hand, and its position is the
    // length of the text so far.
    std::string out = b.body();
    // Entries 4 to 8: two in the object stream, then 6, 7 and 8 at offsets.
    size_t xrefStm = out.size();
    // Writes the low bytes of a value with the highest first, as cross-reference streams require:
    // 258 in width 4 becomes 00 00 01 02.
    auto field = [](std::string& s, uint64_t v, int width) {
        for (int i = width - 1; i >= 0; i--) s += char((v >> (8 * i)) & 0xFF);
    };
    std::string data;
    // Type 2 entries: the second field is the number of the containing object stream, 7, and the
    // third is the index within it, so object 4 has index 0 and object 5 index 1.
    for (int k : {0, 1}) {
        field(data, 2, 1);
        field(data, 7, 4);
        field(data, uint64_t(k), 2);
    }
    // Type 1 entries hold a file offset and generation 0. The order must be 6, 7, 8, because the
    // entries carry no object number and get it from their place in the Index range.
    for (size_t off : {b.offsets[6], b.offsets[7], xrefStm}) {
        field(data, 1, 1);
        field(data, off, 4);
        field(data, 0, 2);
    }
    // The widths in W must match the calls to field: 1 + 4 + 2 bytes for each entry, so the five
    // entries from object 4 on take 35 bytes.
    out += "8 0 obj\n" + PdfBuild::stream("/Type /XRef /Size 9 /W [1 4 2] /Index [4 5]", data) +
           "\nendobj\n";
    size_t table = out.size();
    out += "xref\n0 9\n0000000000 65535 f \n";
    // Objects 7 and 8 are marked free as well as 4 and 5, so a reader that passes over XRefStm
    // sees just objects 1, 2, 3 and 6.
    for (int n = 1; n <= 8; n++)
        out += n == 4 || n == 5 || n == 7 || n == 8 ? PdfBuild::entry(0, 'f', 65535)
                                                    : PdfBuild::entry(b.offsets[n], 'n');
    // startxref names the classic table, not the stream; the stream is reached through the
    // trailer's XRefStm entry alone.
    out += "trailer\n<< /Size 9 /Root 1 0 R /XRefStm " + std::to_string(xrefStm) +
           " >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
    return out;
}

// Adds to DocFileTest a helper that turns a page's box into text, so a test can compare the whole
// box with one string.
class OpenTest : public DocFileTest {
protected:
    // The numbers of the page's own MediaBox array, or "none".
    static std::string MediaBox(DPPage* page) {
        // A null page also gives "none", so a page that failed to load shows up as a mismatch of
        // strings and not as a crash.
        DPObj* v = page ? dpDictGet(page->pageDict, "MediaBox", DP_ARRAY) : nullptr;
        if (!v) return "none";
        std::string out;
        for (int32_t i = 0; i < dpArrayLen(v->u.array); i++) {
            DPObj* e = dpArrayGetObj(v->u.array, i);
            // An element that is not an integer is written as -1: [0 0 300.5 400] would read "0 0
            // -1 400".
            out += (i ? " " : "") + std::to_string(e && e->type == DP_INT ? e->u.i : -1);
        }
        return out;
    }
};

// The same three pages are read through each kind of cross-reference data, with a good or a
// misleading startxref, and must give the same page count and the same box for the second page.
TEST_F(OpenTest, EveryLayoutOfTheSameDocument) {
    std::string classic = threePages().classic();
    std::string objectStreams = Qpdf(classic, {"--object-streams=generate"});
    ASSERT_FALSE(objectStreams.empty());
    ASSERT_EQ(objectStreams.find("trailer"), std::string::npos);  // cross-reference stream only
    std::string hybridFile = hybrid();
    // The hybrid file is assembled by hand, so qpdf checks it first; a failure in the loop below
    // then points to the reader and not to the sample.
    ASSERT_EQ(qpdfCheckBytes(hybridFile).status, 0);
    // The flag tells whether a cross-reference stream must have been read. It is true for the
    // hybrid file too, whose startxref leads to a classic table, because pages 2 and 3 can be
    // found through the stream alone. The startxref values 0 and 7 point at no cross-reference
    // section, so the data has to be found another way.
    struct Case {
        const char* name;
        std::string bytes;
        bool xrefStream;
    } cases[] = {
        {"classic", classic, false},
        {"object streams", objectStreams, true},
        {"hybrid", hybridFile, true},
        {"classic, startxref zeroed", withStartXRef(classic, "0"), false},
        {"object streams, startxref zeroed", withStartXRef(objectStreams, "0"), true},
        {"classic, startxref wrong", withStartXRef(classic, "7"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPDOC* doc = Open(c.bytes);
        ASSERT_NE(doc, nullptr) << kvnErrorText();
        EXPECT_EQ(doc->pageCount, 3);
        EXPECT_EQ(doc->xrefStreamRead, c.xrefStream ? 1 : 0);
        DPPage* page = dpDocGetPage(doc, 1);
        ASSERT_NE(page, nullptr) << kvnErrorText();
        EXPECT_EQ(MediaBox(page), "0 0 300 400");
        dpPageFree(page);
    }
}

// Installing a record with no hook set keeps the page and text work that
// start-up installed: the pages load, and are freed with the document.
TEST_F(OpenTest, HooksLeftUnsetStayInstalled) {
    // Value initialisation makes each hook in the record null.
    DPDocHooks none{};
    dpDocSetHooks(&none);
    DPDOC* doc = Open(threePages().classic());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->pageCount, 3);
    EXPECT_NE(dpDocGetPage(doc, 1), nullptr);
}

TEST_F(OpenTest, HybridFileDropsXRefStmAndKeepsClassicEntries) {
    DPDOC* doc = Open(hybrid());
    ASSERT_NE(doc, nullptr) << kvnErrorText();
    // The stream's entries are merged into the open document, and the trailer held in memory no
    // longer names the stream.
    EXPECT_EQ(dpDictGetEntry(dpDocGetTrailer(doc), dpNameCreate("XRefStm")), nullptr);
    // The table calls object 4 free while the stream puts it in object stream 7; a compressed
    // entry here shows that the stream's answer was used. Object 3 is listed in the table alone
    // and stays an ordinary entry.
    EXPECT_TRUE(dpXRefIsCompressed(doc, dpObjIdMake(4, 0)));
    EXPECT_FALSE(dpXRefIsCompressed(doc, dpObjIdMake(3, 0)));
}

TEST_F(OpenTest, PrevChainThatComesBackOnItselfEnds) {
    PdfBuild b = threePages();
    std::string out = b.body();
    size_t a = out.size();
    std::string sectionA = "xref\n0 7\n" + PdfBuild::entry(0, 'f', 65535);
    for (int n = 1; n <= 6; n++) sectionA += PdfBuild::entry(b.offsets[n], 'n');
    // The placeholder is ten characters wide, as is the zero-padded number that replaces it.
    // Section A therefore keeps its length, and the position of section B worked out from that
    // length stays right.
    sectionA += "trailer\n<< /Size 7 /Root 1 0 R /Prev XXXXXXXXXX >>\n";
    size_t bAt = a + sectionA.size();
    char prev[16];
    snprintf(prev, sizeof prev, "%010zu", bAt);
    sectionA.replace(sectionA.find("XXXXXXXXXX"), 10, prev);
    // Section B points back to A, so the chain runs A, B, A. It lists object 1 at the same offset
    // as A does, which means the order of merging cannot change the result.
    std::string sectionB = "xref\n1 1\n" + PdfBuild::entry(b.offsets[1], 'n') +
                           "trailer\n<< /Size 7 /Root 1 0 R /Prev " + std::to_string(a) + " >>\n";
    out += sectionA + sectionB + "startxref\n" + std::to_string(a) + "\n%%EOF\n";
    DPDOC* doc = Open(out);
    ASSERT_NE(doc, nullptr) << kvnErrorText();
    EXPECT_EQ(doc->pageCount, 3);
    // The recorded start is the section startxref names, not the last one visited in the chain.
    EXPECT_EQ(doc->startXRef, a);
}

// With startxref pointing past the end, the trailer is found by scanning the
// file in chunks of 1 MiB; a keyword split between two chunks is still
// found, so no recovery is needed.
TEST_F(OpenTest, TrailerSplitBetweenScanChunksIsFound) {
    PdfBuild b = threePages();
    std::string out = b.body();
    std::string table = "xref\n0 7\n" + PdfBuild::entry(0, 'f', 65535);
    for (int n = 1; n <= 6; n++) table += PdfBuild::entry(b.offsets[n], 'n');
    // Comment lines up to `end`.
    auto padTo = [&out](size_t end) {
        while (out.size() < end) {
            // Lines are at most 80 bytes with their line end. When one byte is left it must be a
            // bare newline, because a comment needs two bytes and line - 2 would wrap around.
            size_t line = std::min<size_t>(end - out.size(), 80);
            out += line == 1 ? std::string("\n") : "%" + std::string(line - 2, 'x') + "\n";
        }
    };
    const size_t kChunk = size_t(1) << 20;
    // The padding leaves room for the table, so that the table ends, and the keyword begins, 3
    // bytes before the 1 MiB mark: "tra" falls in the first chunk and "iler" in the second.
    padTo(kChunk - 3 - table.size());
    out += table + "trailer\n<< /Size 7 /Root 1 0 R >>\n";
    padTo(out.size() + 2000);  // out of reach of the look at the file's last 1,024 bytes
    // The file is little more than 1 MiB long, so this offset lies far beyond its end.
    out += "startxref\n99999999\n%%EOF\n";
    // Guards the layout: if the table or the padding changed length, the keyword would no longer
    // straddle the boundary and the test would prove nothing.
    ASSERT_EQ(out.find("trailer"), kChunk - 3);
    DPDOC* doc = Open(out);
    ASSERT_NE(doc, nullptr) << kvnErrorText();
    EXPECT_EQ(doc->noRepair, 0);
    EXPECT_EQ(doc->pageCount, 3);
    DPPage* page = dpDocGetPage(doc, 1);
    EXPECT_EQ(MediaBox(page), "0 0 300 400");
    dpPageFree(page);
}

TEST_F(OpenTest, IncrementalUpdateKeepsTheNewestDefinition) {
    PdfBuild b = threePages();
    std::string first = b.classic();
    // The 10 skips "startxref" and its newline; stoul then stops at the end of the number.
    size_t firstXref = std::stoul(first.substr(first.rfind("startxref\n") + 10));
    size_t page2 = first.size();
    std::string update = "4 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 60] >>\nendobj\n";
    // The update is appended, so its object starts at the old file length and its table follows
    // directly after the object. Both positions count from the start of the whole file.
    size_t at = first.size() + update.size();
    // The new section lists object 4 alone; the other objects are reached through Prev. Object 4
    // is now in both sections, with a box of 300 by 400 in the old one and 50 by 60 in the new.
    update += "xref\n4 1\n" + PdfBuild::entry(page2, 'n') +
              "trailer\n<< /Size 7 /Root 1 0 R /Prev " + std::to_string(firstXref) +
              " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    DPDOC* doc = Open(first + update);
    ASSERT_NE(doc, nullptr) << kvnErrorText();
    DPPage* page = dpDocGetPage(doc, 1);
    EXPECT_EQ(MediaBox(page), "0 0 50 60");
    dpPageFree(page);
}

TEST_F(OpenTest, DirectInfoBecomesAnObject) {
    DPDOC* doc = Open(threePages().classic("/Root 1 0 R /Info << /Title (T) >>"));
    ASSERT_NE(doc, nullptr) << kvnErrorText();
    // Opening leaves the direct dictionary as it is. The first request for the identifier makes
    // the object, and a second request must return the same identifier and not make another
    // object.
    EXPECT_EQ(doc->xref->infoId, 0u);
    DPObjId id = dpDocGetInfoId(doc);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(dpDocGetInfoId(doc), id);
    DPObj* info = dpDocGetObj(doc, id);
    ASSERT_TRUE(info && info->type == DP_DICT);
    EXPECT_NE(dpDictGet(info->u.dict, "Title", DP_STRING), nullptr);
}

TEST_F(OpenTest, HeaderAfterAJunkLine) {
    // The table and startxref were written before the junk line was put in front, so each offset
    // is 11 less than the position in the file: nine characters plus CR and LF.
    DPDOC* doc = Open("junk line\r\n" + threePages().classic());
    ASSERT_NE(doc, nullptr) << kvnErrorText();
    EXPECT_FLOAT_EQ(doc->version, 1.7f);
    EXPECT_EQ(doc->headerOffset, 11);
    EXPECT_EQ(doc->pageCount, 3);
}

TEST_F(OpenTest, NotAPdf) {
    std::string text;
    for (int i = 0; i < 60; i++) text += "line " + std::to_string(i) + " of a text file\n";
    // A text of 1,370 bytes and an empty file must fail with the same code, and with a message
    // that gives the full path.
    for (const std::string& bytes : {text, std::string()}) {
        EXPECT_EQ(Open(bytes, "notes.txt"), nullptr);
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_UNEXPECTED_FORMAT);
        EXPECT_EQ(std::string(kvnErrorText()), "Not a PDF document - '" + at("notes.txt") + "'");
    }
    EXPECT_EQ(dpDocOpen(at("missing.pdf").c_str(), nullptr, 0), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_OPEN_FAILED);
    // The call before left an error code behind. A test opening of a file that is no PDF answers 0
    // and leaves no error, so the code must be back to 0.
    EXPECT_EQ(dpDocTestOpen(at("notes.txt").c_str(), nullptr, 0), 0);
    EXPECT_EQ(kvnErrorCode(), 0);
}

TEST_F(OpenTest, CatalogueProblems) {
    // Root leads to an object that exists but is an array, which is a type error and not a missing
    // catalogue. The space at the end of the message is part of what is compared.
    PdfBuild array = threePages();
    array.objects[1] = "[/Type /Catalog]";
    EXPECT_EQ(Open(array.classic()), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_TYPE_CHECK);
    EXPECT_STREQ(kvnErrorText(), "Catalogue ");

    // No Root anywhere: the recovery finds no catalogue either.
    PdfBuild noRoot = threePages();
    // Without its Type, object 1 cannot be recognised as a catalogue by a search through the
    // objects.
    noRoot.objects[1] = "<< /Pages 2 0 R >>";
    EXPECT_EQ(Open(noRoot.classic("")), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_SYNTAX);
    EXPECT_STREQ(kvnErrorText(), "/Root missing from Catalogue");

    // A trailer without Root, but a catalogue among the objects.
    DPDOC* doc = Open(threePages().classic(""));
    ASSERT_NE(doc, nullptr) << kvnErrorText();
    EXPECT_EQ(doc->pageCount, 3);
    // The cross-reference data was rebuilt to find the catalogue; this flag is one of the two
    // signs of a rebuild that the corpus test looks at.
    EXPECT_EQ(doc->classicOutput, 1);
}

TEST_F(OpenTest, PageTreeLeavesAreThePages) {
    // The expected count comes from walking Kids, whatever Count says. A kid that leads back to
    // object 2 adds nothing, so 3, 2, 4, 5, 2 gives three pages. Object 99 does not exist and
    // object 6 is a content stream, so neither counts. In the last case the root is itself a page,
    // and objects 3 to 5 are no longer reachable.
    struct Case {
        const char* name;
        const char* pages;
        int count;
    } cases[] = {
        {"count too small", "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 1 >>", 3},
        {"count too large", "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 10 >>", 3},
        {"kid back to the root",
         "<< /Type /Pages /Kids [3 0 R 2 0 R 4 0 R 5 0 R 2 0 R] /Count 3 >>", 3},
        {"missing and null kids", "<< /Type /Pages /Kids [3 0 R 99 0 R null 4 0 R 5 0 R 6 0 R] >>",
         3},
        {"Pages is a page", "<< /Type /Page /MediaBox [0 0 1 1] >>", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuild b = threePages();
        b.objects[2] = c.pages;
        DPDOC* doc = Open(b.classic());
        ASSERT_NE(doc, nullptr) << kvnErrorText();
        EXPECT_EQ(doc->pageCount, c.count);
    }
}

TEST_F(OpenTest, GettingPages) {
    DPDOC* doc = Open(threePages().classic());
    ASSERT_NE(doc, nullptr);
    // These are the values just outside the range 0 to 2. Messages count pages from 1, so -1 is
    // reported as 0 and 3 as 4.
    for (int32_t bad : {-1, 3}) {
        EXPECT_EQ(dpDocGetPage(doc, bad), nullptr);
        EXPECT_EQ(kvnErrorCode(), KVN_ERR_RANGE);
        EXPECT_EQ(std::string(kvnErrorText()),
                  "dpDocGetPage: pageNum (" + std::to_string(bad + 1) + ")");
    }
    // Asking for a loaded page does not load it, so this fails although page index 0 is valid.
    EXPECT_EQ(dpDocGetLoadedPage(doc, 0), nullptr);
    EXPECT_STREQ(kvnErrorText(), "Page 1 is not alive");

    // Get, get, free, free: the second free destroys an unedited page.
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    // A second get returns the same record and raises its use count, so each get needs a free of
    // its own.
    EXPECT_EQ(dpDocGetPage(doc, 0), page);
    EXPECT_EQ(dpPageGetUseCount(page), 2);
    dpPageFree(page);
    EXPECT_EQ(doc->pages[0], page);
    EXPECT_EQ(dpPageGetUseCount(page), 1);
    dpPageFree(page);
    EXPECT_EQ(doc->pages[0], nullptr);

    // An edited page stays loaded, held by the document.
    page = dpDocGetPage(doc, 2);
    ASSERT_NE(page, nullptr);
    // Set by hand to stand for an edit; the two frees below match no more than one get.
    page->editCount = 1;
    dpPageFree(page);
    dpPageFree(page);
    EXPECT_EQ(doc->pages[2], page);
    // The count stays at 1 after the last free: that is the document's own hold on the edited
    // page.
    EXPECT_EQ(dpPageGetUseCount(page), 1);
    EXPECT_EQ(dpPageGetPageNum(page), 2);
}

TEST_F(OpenTest, PageWithoutDictionaryLeavesTheMapAlone) {
    DPDOC* doc = Open(threePages().classic());
    ASSERT_NE(doc, nullptr);
    // Points the map entry at an object that exists but is no page dictionary, so the lookup
    // succeeds and the page still cannot be built.
    doc->pageObjIds[1] = dpObjIdMake(6, 0);  // the content stream
    EXPECT_EQ(dpDocGetPage(doc, 1), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NO_SUCH_OBJECT);
    EXPECT_STREQ(kvnErrorText(), "Page 2");
    // The failed load must neither drop the entry nor shift the later ones: the count stays 3 and
    // index 2 still loads.
    EXPECT_EQ(doc->pageCount, 3);
    DPPage* page = dpDocGetPage(doc, 2);
    EXPECT_NE(page, nullptr);
    dpPageFree(page);
}

TEST_F(OpenTest, PageOwnsItsResources) {
    PdfBuild b = threePages();
    b.objects[2] =
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /Resources << /Font << /F1 7 0 R >> >> "
        ">>";
    // This page has resources of its own, so the Font entry of object 2 does not come into them.
    // Of its two entries, ProcSet is the one that must remain after loading.
    b.objects[4] = "<< /Type /Page /Parent 2 0 R /Resources << /tmpResMap 1 /ProcSet [/PDF] >> >>";
    b.objects[7] = "<< /Type /Font >>";
    DPDOC* doc = Open(b.classic());
    ASSERT_NE(doc, nullptr);
    DPPage* first = dpDocGetPage(doc, 0);
    DPPage* second = dpDocGetPage(doc, 1);
    ASSERT_TRUE(first && second);
    // The first page has no Resources in the file. Loading gives its dictionary an entry taken
    // from the parent, and the record's resources pointer must refer to that same dictionary, not
    // to a separate one.
    DPDict* own = dpDictGet(first->pageDict, "Resources", DP_DICT)->u.dict;
    EXPECT_EQ(first->resources, own);
    EXPECT_NE(dpDictGet(own, "Font", DP_DICT), nullptr);
    EXPECT_EQ(dpDictCount(second->resources), 1);  // tmpResMap removed
    // Pages of a document whose structure is not trusted say so.
    EXPECT_EQ(dpPageHasValidStructure(first), 0);
    dpPageFree(first);
    dpPageFree(second);
}

TEST_F(OpenTest, OpenLogAndSerialNumbers) {
    std::string log = at("open.log");
    // The path lives in the global record, so it must be set before the first opening that is to
    // be logged.
    snprintf(dpGetGlobal()->openLogPath, sizeof dpGetGlobal()->openLogPath, "%s", log.c_str());
    std::string pdf = threePages().classic();
    DPDOC* a = Open(pdf, "A.PDF");
    ASSERT_NE(a, nullptr);
    // The whole log is compared: it holds the path with nothing after it, and the upper-case
    // extension still counts as a PDF name.
    EXPECT_EQ(readTextFile(log), at("A.PDF"));
    DPDOC* b = Open(pdf, "plain");
    ASSERT_NE(b, nullptr);
    // The second file has the same bytes but no extension, and the log still names the first.
    EXPECT_EQ(readTextFile(log), at("A.PDF"));
    // Serial numbers rise by one with each opening, and two documents with identical bytes still
    // get different identifiers.
    EXPECT_EQ(b->serial, a->serial + 1);
    EXPECT_STRNE(a->docId, b->docId);
    EXPECT_EQ(strlen(a->docId), 19u);
}

TEST_F(OpenTest, OnlyARecordedAutosaveCompanionIsDeleted) {
    std::string pdf = threePages().classic();
    // The two passes differ in one call: the companion file exists in both, but is recorded just
    // in the second.
    for (bool recorded : {false, true}) {
        SCOPED_TRACE(recorded);
        writeTextFile(at("report.pdf"), pdf);
        // Opened directly and not through the fixture, because the test must free the document
        // itself to see what that does to the companion.
        DPDOC* doc = dpDocOpen(at("report.pdf").c_str(), nullptr, 0);
        ASSERT_NE(doc, nullptr);
        char companion[512];
        ASSERT_EQ(dpDocAutosavePath(doc->path, companion, sizeof companion), 0);
        EXPECT_NE(strstr(companion, "report(autosave).pdf"), nullptr);
        writeTextFile(companion, "autosave");
        if (recorded) dpDocRecordAutosave(companion);
        dpDocFree(doc);
        EXPECT_EQ(kvnFileExists(companion), recorded ? 0 : 1);
        // The first pass leaves the companion behind, so it is removed here to let the next one
        // start without it.
        kvnDeleteFile(companion);
    }
}

// Every sample file opens with the page count the corpus README gives; the
// encrypted sample is left out here.
TEST_F(OpenTest, CorpusSamples) {
    std::string dir = ZV_CORPUS_DIR;
    std::ifstream readme(dir + "/README.md");
    ASSERT_TRUE(readme.good());
    std::map<std::string, int> expected;
    // Table rows: | file[, file] | producer | pages | notes |
    for (std::string line; std::getline(readme, line);) {
        std::vector<std::string> cells;
        // Cuts the row at its bars and drops one space on each side. In "| a.pdf | X | 3 | n |"
        // the first cell starts at 1 and its bar is at 8, so five characters from position 2 are
        // taken: "a.pdf".
        for (size_t start = 1, bar; (bar = line.find('|', start)) != std::string::npos;
             start = bar + 1)
            cells.push_back(line.substr(start + 1, bar - start - 2));
        // Requiring digits alone in the third cell drops the heading, the dashed rule and rows of
        // other tables, and keeps stoi from throwing on text.
        if (line.rfind("| ", 0) != 0 || cells.size() < 3 || cells[2].empty() ||
            cells[2].find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Splits a cell that names several files; each gets the row's page count. When no comma is
        // left, the length passed to substr is larger than the rest, which takes the text to its
        // end.
        for (size_t start = 0; start < cells[0].size();) {
            size_t comma = cells[0].find(", ", start);
            expected[cells[0].substr(start, comma - start)] = std::stoi(cells[2]);
            start = comma == std::string::npos ? cells[0].size() : comma + 2;
        }
    }
    // If the layout of the README changed, the parser could find no rows and the loop below would
    // pass without opening a file.
    ASSERT_GT(expected.size(), 20u);
    for (auto& [name, pages] : expected) {
        if (name.find("password") != std::string::npos) continue;
        SCOPED_TRACE(name);
        DPDOC* doc = dpDocOpen((dir + "/" + name).c_str(), nullptr, 0);
        ASSERT_NE(doc, nullptr) << kvnErrorText();
        EXPECT_EQ(doc->pageCount, pages);
        // Only the damaged sample needs its cross-reference data rebuilt.
        EXPECT_EQ(doc->noRepair != 0 && doc->classicOutput != 0, name == "unreadablemetadata.pdf");
        std::vector<DPRect> media;
        for (int32_t i = 0; i < doc->pageCount; i++) {
            DPPage* page = dpDocGetPage(doc, i);
            ASSERT_NE(page, nullptr) << "page " << i + 1 << ": " << kvnErrorText();
            // The box is kept by value, since the page record may be destroyed by the free that
            // follows.
            media.push_back(page->mediaBox);
            dpPageFree(page);
        }
        // The damaged sample lost its last page's dictionary with the page
        // tree: a blank page of the first page's size keeps its place.
        if (name == "unreadablemetadata.pdf") {
            EXPECT_EQ(media.back().right, media.front().right);
            EXPECT_EQ(media.back().top, media.front().top);
        }
        // Freed in each pass, so the corpus is not held open all at once.
        dpDocFree(doc);
    }
}

}  // namespace

namespace {

// The first `from` replaced by `to`, with the offsets of the classic table
// after it and the startxref that names it moved to match.
std::string editKeepingOffsets(std::string pdf, const std::string& from, const std::string& to) {
    // On failure the function returns a short text in brackets instead of a PDF. A case built from
    // it then fails to open under its own name.
    size_t at = pdf.find(from);
    if (at == std::string::npos) return "(no " + from + ")";
    pdf.replace(at, from.size(), to);
    // Signed, because the replacement may be shorter. Changing "/P -4 " to "/P 4294967292 " grows
    // the file from 6 to 14 characters there, a shift of 8.
    long long delta = static_cast<long long>(to.size()) - static_cast<long long>(from.size());
    // The search starts at the edit, so the edit must lie before the table. It also runs after the
    // replacement, so the position found is already the moved one.
    size_t table = pdf.find("\nxref\n", at);
    if (table == std::string::npos) return "(no table)";
    int first = 0, count = 0;
    size_t line = table + 6;
    // Reads the header of the first subsection; the entries of that one alone are adjusted.
    if (sscanf(pdf.c_str() + line, "%d %d", &first, &count) != 2) return "(no subsection)";
    line = pdf.find('\n', line) + 1;
    // Classic entries are exactly 20 bytes: ten digits of offset, a space, five of generation, a
    // space, then the type letter at byte 17.
    for (int i = 0; i < count; i++, line += 20) {
        unsigned long long offset = strtoull(pdf.c_str() + line, nullptr, 10);
        // The object that contains the edit starts before it and keeps its offset; objects after
        // it move. Just the ten offset digits are replaced, so the generation stays.
        if (pdf[line + 17] == 'n' && offset > at)
            pdf.replace(line, 10, PdfBuild::entry(offset + delta, 'n').substr(0, 10));
    }
    // The match began with the newline before the keyword, hence the 1 added to reach "xref"
    // itself.
    return withStartXRef(pdf, std::to_string(table + 1));
}

// The page count pdfinfo gives, -1 when it does not open the file.
int pdfInfoPages(const std::string& path, const std::string& password) {
    ProcResult r = pdfInfo(path, password.empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{"-upw", password});
    // The leading newline ties the match to the start of a line. The 7 skips the newline and
    // "Pages:", and atoi passes over the spaces before the number.
    size_t at = r.out.find("\nPages:");
    return r.status == 0 && at != std::string::npos ? atoi(r.out.c_str() + at + 7) : -1;
}

}  // namespace

// Files with a fault that other readers pass over open with the pages they
// count; a protected file opened without a password says that one is needed.
TEST_F(OpenTest, FilesOtherReadersOpen) {
    const std::string plain = threePages().classic();
    auto qpdfEncrypted = [&](std::vector<std::string> how) {
        // The order is fixed by qpdf: user password, owner password, key length, further options,
        // then "--" to close the group. The empty user password lets the file open without one,
        // and the weak-crypto option is needed for RC4.
        std::vector<std::string> options{"--allow-weak-crypto", "--encrypt", "", "owner-pw"};
        options.insert(options.end(), how.begin(), how.end());
        options.push_back("--");
        return Qpdf(plain, options);
    };
    // RC4 keyed with an empty identifier by our writer; the ID entry is then
    // blanked out, which moves no byte.
    auto rc4WithoutId = [&]() {
        PdfBuild b = threePages();
        DPDOC* source = Open(b.classic("/Root 1 0 R /ID [<> <>]"), "source.pdf");
        if (!source) return std::string("(source does not open)");
        // The 8 is the length of the password in UTF-16 units.
        dpDocSetOwnerPassword(source, u"owner-pw", 8, 1);
        dpDocSetEncryptionType(source, DP_ENCRYPT_RC4_128);
        // A result other than 0 means the save failed. The texts returned in this function take
        // the place of the file's bytes, so the case fails visibly.
        if (dpDocSerialise(at("rc4.pdf").c_str(), source, 0, 0, 0, 0, nullptr, 0))
            return std::string("(not saved)");
        std::string out = readTextFile(at("rc4.pdf"));
        size_t id = out.rfind("/ID");
        // Passes a missing ID on as a missing end, so that one test below covers both.
        size_t end = id == std::string::npos ? id : out.find(']', id);
        if (end == std::string::npos) return std::string("(no ID written)");
        return out.replace(id, end + 1 - id, end + 1 - id, ' ');
    };
    PdfBuild xrefStream = threePages();
    std::string streamed = xrefStream.body();
    {
        std::string data;
        // Writes 7 bytes to match W [1 4 2]: type, offset with the highest byte first, and
        // generation in two bytes.
        auto entry = [&data](int type, size_t field, int generation) {
            data += char(type);
            for (int i = 3; i >= 0; i--) data += char((field >> (8 * i)) & 0xFF);
            data += char(generation >> 8);
            data += char(generation & 0xFF);
        };
        entry(0, 0, 65535);
        for (int n = 1; n <= 6; n++) entry(1, xrefStream.offsets[n], 0);
        // The stream lists itself as object 7. Its offset must be taken before it is appended,
        // while the text still ends where it will begin. With no Index entry, the eight entries
        // count from object 0.
        entry(1, streamed.size(), 0);
        size_t at = streamed.size();
        streamed +=
            "7 0 obj\n" +
            PdfBuild::stream("/Type /XRef /Size 8 /W [1 4 2] /Root 1 0 R /Filter null", data) +
            "\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    }
    PdfBuild badCatalogue = threePages();
    // A complete reference is followed by a stray "0 R". The reader has to get past it and still
    // find Pages, which comes later in the same dictionary.
    badCatalogue.objects[1] = "<< /Type /Catalog /X 1 0 R 0 R /Pages 2 0 R >>";
    PdfBuild noHeader = threePages();
    noHeader.header = "";

    // The unsigned cases write the permission value -4 as 4294967292, which is 2 to the power 32
    // less 4: the same 32 bits. A case with no refusal message must open.
    struct Case {
        const char* name;
        std::string bytes;
        std::string password;
        const char* refused = nullptr;  // the message when the opening must fail
    } cases[] = {
        {"AES-256 with P unsigned",
         editKeepingOffsets(qpdfEncrypted({"256"}), "/P -4 ", "/P 4294967292 "), ""},
        {"RC4 with P unsigned",
         editKeepingOffsets(qpdfEncrypted({"128", "--use-aes=n"}), "/P -4 ", "/P 4294967292 "), ""},
        {"RC4 without ID", rc4WithoutId(), ""},
        {"cross-reference stream with a null filter", streamed, ""},
        {"catalogue with a malformed value", badCatalogue.classic(), ""},
        {"no header", noHeader.classic(), ""},
        {"protected, no password given",
         Qpdf(plain, {"--encrypt", "user-pw", "owner-pw", "256", "--"}), "",
         "The document is protected: a password is needed to open it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = at("case.pdf");
        writeTextFile(path, c.bytes);
        // Widens character by character, which is right for ASCII passwords such as these.
        std::u16string password(c.password.begin(), c.password.end());
        DPDOC* d = dpDocOpen(path.c_str(), password.data(), password.size());
        if (c.refused) {
            EXPECT_EQ(d, nullptr);
            EXPECT_EQ(kvnErrorCode(), KVN_ERR_MISMATCH);
            EXPECT_STREQ(kvnErrorText(), c.refused);
            // Matters when the opening succeeded against expectation: the document is not in docs
            // at this point and would otherwise leak.
            dpDocFree(d);
            continue;
        }
        ASSERT_NE(d, nullptr) << kvnErrorText();
        // From here on the fixture's list holds the document, so a failing check below does not
        // lose it.
        docs.push_back(d);
        int expected = pdfInfoPages(path, c.password);
        // Checks the sample as well as the reader: if pdfinfo could not open the file it would
        // give -1, and the comparison below would have no sound reference.
        EXPECT_EQ(expected, 3);
        EXPECT_EQ(d->pageCount, expected);
    }
}
