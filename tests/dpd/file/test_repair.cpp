// Damaged-file recovery: which lines define objects, which definition of a
// number wins, stream data, a table that outgrows the trailer's Size, and
// the per-document state the recovery leaves.
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpxref.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"
#include "tests/testutil.h"

namespace {

class RepairTest : public DocFileTest {
protected:
    // Opens the file and runs the recovery on it.
    void OpenAndRepair(const std::string& bytes) {
        ASSERT_NE(Open(bytes), nullptr) << kvnErrorText();
        ASSERT_EQ(doc->noRepair, 0);
        EXPECT_EQ(dpXRefRepair(doc, doc->xref), 0);
    }
    // The integer under /V of the object, or -1.
    int Value(uint32_t number, uint32_t generation = 0) {
        DPObj* v = Get(number, generation);
        DPObj* n = v && v->type == DP_DICT ? dpDictGet(v->u.dict, "V", DP_INT) : nullptr;
        return n ? n->u.i : -1;
    }
    bool InUse(uint32_t number) {
        DPXRefEntry* e = dpXRefFindEntry(doc, number);
        return e && e->inUse;
    }
};

PdfBuild base() { return onePage(); }

// The text pdftotext reads on each of the first `pages` pages, blanks at
// either end left out.
std::vector<std::string> pageTexts(const std::string& path, int pages) {
    std::vector<std::string> texts;
    for (int i = 1; i <= pages; i++) {
        std::string text = pdfToText(path, {"-f", std::to_string(i), "-l", std::to_string(i)}).out;
        size_t first = text.find_first_not_of(" \n\f"), last = text.find_last_not_of(" \n\f");
        texts.push_back(first == std::string::npos ? "" : text.substr(first, last - first + 1));
    }
    return texts;
}

// qpdf's page count of the file, or -1.
int qpdfPages(const std::string& path) {
    ProcResult r = procRun({"qpdf", "--show-npages", path});
    return r.status == 0 || r.status == 3 ? atoi(r.out.c_str()) : -1;
}

// Objects 1 to 5: a catalogue, a page tree and one page whose content
// stream (4) writes the text with the font (5).
const char* const kPageText = "Nothing lost here";
PdfBuild textPage() {
    PdfBuild b = onePage();
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] "
        "/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>";
    b.objects[4] =
        PdfBuild::stream("", std::string("BT /F1 24 Tf 20 200 Td (") + kPageText + ") Tj ET");
    b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    return b;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST_F(RepairTest, ObjectDefinitionLines) {
    PdfBuild b = base();
    b.objects[4] = "<< /V 4 >>\nendobj\n12 0 obj<</V 12>>endobj\n13 0 endobj\n0000000016 00000 n\n"
                   "14\t0 obj\n<< /V 14 >>\n15  0  obj << /V 15 >>\nendobj\n16 0 obj";
    OpenAndRepair(b.classic());
    EXPECT_EQ(Value(12), 12);
    EXPECT_EQ(Value(15), 15);
    EXPECT_FALSE(InUse(13));
    EXPECT_FALSE(InUse(14));
    EXPECT_FALSE(InUse(16 * 1000));
    EXPECT_EQ(doc->classicOutput, 1);
    // The recovery runs once per document.
    doc->noRepair = 1;
    EXPECT_EQ(dpXRefRepair(doc, doc->xref), 0);
}

TEST_F(RepairTest, WhichDefinitionWins) {
    PdfBuild b = base();
    // 5: defined twice, the later wins; 6: a later lower generation loses.
    b.objects[4] = "<< /V 1 >>\nendobj\n6 1 obj << /V 61 >>";
    b.objects[5] = "<< /V 50 >>";
    b.objects[7] = "<< /V 7 >>\nendobj\n5 0 obj << /V 51 >>\nendobj\n6 0 obj << /V 60 >>";
    ASSERT_NE(Open(b.classic()), nullptr);
    // A copy loaded from the place the table gave is read again afterwards.
    EXPECT_EQ(Value(5), 50);
    EXPECT_EQ(dpXRefRepair(doc, doc->xref), 0);
    EXPECT_EQ(Value(5), 51);
    EXPECT_EQ(Value(6, 1), 61);
    EXPECT_EQ(Value(6, 0), -1);
    EXPECT_EQ(Value(4), 1);
}

TEST_F(RepairTest, StreamDataAreNoDefinitions) {
    PdfBuild b = base();
    b.objects[4] = PdfBuild::stream("", "9 0 obj\n<< /V 9 >>\nendobj\n");
    b.objects[5] = "<< /V 5 >>";
    OpenAndRepair(b.classic());
    EXPECT_FALSE(InUse(9));
    EXPECT_EQ(Value(5), 5);
}

TEST_F(RepairTest, TableOutgrowsTheTrailerSize) {
    PdfBuild b = base();
    std::string extra;
    for (int n = 10; n < 700; n++) extra += std::to_string(n) + " 0 obj << /V " + std::to_string(n) + " >>\nendobj\n";
    b.objects[4] = "<< /V 4 >>\nendobj\n" + extra + "8 0 obj null";
    std::string pdf = b.table(b.body(), "/Root 1 0 R");
    // The trailer claims one object only.
    size_t size = pdf.find("/Size ");
    pdf.replace(size, pdf.find(' ', size + 6) - size, "/Size 1");
    OpenAndRepair(pdf);
    EXPECT_EQ(Value(10), 10);
    EXPECT_EQ(Value(699), 699);
    EXPECT_EQ(kvnErrorCode(), 0);
}

TEST_F(RepairTest, DamagedTableOpensThroughRecovery) {
    PdfBuild b = base();
    b.objects[4] = "<< /V 4 >>";
    std::string body = b.body();
    // Every offset of the table points one object too far.
    auto good = b.offsets;
    for (int n = 1; n <= 4; n++) b.offsets[n] = good[n % 4 + 1];
    ASSERT_NE(Open("junk\n" + b.table(body, "/Root 1 0 R")), nullptr) << kvnErrorText();
    EXPECT_EQ(doc->noRepair, 1);
    EXPECT_EQ(doc->headerOffset, 0);
    EXPECT_EQ(doc->pageCount, 1);
    EXPECT_EQ(Value(4), 4);
}

}  // namespace

namespace {

// Damaged files that used to lose a page or its text in silence: each opens,
// its pages parse, and the saved file has the pages and the text that the
// other readers find in the input (qpdf's page count where pdftotext reads
// no text), passes qpdf and opens again with the same pages.
TEST_F(RepairTest, DamagedFilesKeepTheirPagesAndText) {
    struct Case {
        const char* name;
        std::string pdf;
        bool pdftotextReads;  // else the text is the page's own
    };
    std::vector<Case> cases;
    {
        // The Length is right: the stream is its Length bytes. (Each change
        // keeps the file's length, so the table stays right.)
        PdfBuild b = textPage();
        std::string pdf = b.classic();
        cases.push_back({"endstream misspelt, then endobj",
                         replaced(pdf, "\nendstream\n", "\nendsteam \n"), true});
        cases.push_back({"endstream misspelt, then the next object",
                         replaced(pdf, "\nendstream\nendobj\n", "\nENDSTRAEM\n      \n"), true});
        cases.push_back({"endstream missing, then endobj",
                         replaced(pdf, "\nendstream\n", "\n          \n"), true});
    }
    {
        // The innermost node lists itself; the page names it as its parent.
        PdfBuild b = textPage();
        b.objects[2] = "<< /Type /Pages /Kids [6 0 R] /Count 1 >>";
        b.objects[6] = "<< /Type /Pages /Parent 2 0 R /Kids [6 0 R] /Count 1 >>";
        b.objects[3] = replaced(b.objects[3], "/Parent 2 0 R", "/Parent 6 0 R");
        cases.push_back({"a page tree node that lists itself", b.classic(), false});
    }
    {
        // Object stream 7 lists itself first, at the font's offset; the
        // cross-reference indexes count the objects only.
        PdfBuild b = textPage();
        const std::string font = b.objects[5], page = b.objects[3];
        b.objects.erase(3);
        b.objects.erase(5);
        const std::string offset = std::to_string(font.size() + 1);
        b.objects[7] = PdfBuild::objectStream("7 0 5 0 3 " + offset + " ", font + " " + page);
        cases.push_back({"an object stream that lists itself first",
                         b.xrefStream({{5, {7, 0}}, {3, {7, 1}}}), false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvnErrorClear();  // each case starts clean
        ASSERT_NE(Open(c.pdf), nullptr) << kvnErrorText();
        const std::string input = at("doc.pdf");
        ASSERT_EQ(qpdfPages(input), 1);
        if (c.pdftotextReads) {
            EXPECT_EQ(pageTexts(input, 1), std::vector<std::string>{kPageText});
        }
        ASSERT_EQ(doc->pageCount, 1);
        for (int32_t i = 0; i < doc->pageCount; i++) {
            DPPage* page = dpDocGetPage(doc, i);
            ASSERT_NE(page, nullptr) << kvnErrorText();
            EXPECT_EQ(dpPageParse(page), 0) << kvnErrorText();
            dpPageFree(page);
        }
        ASSERT_EQ(dpDocSerialise(at("out.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0)
            << kvnErrorText();
        ProcResult check = qpdfCheck(at("out.pdf"));
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_EQ(qpdfPages(at("out.pdf")), 1);
        EXPECT_EQ(pageTexts(at("out.pdf"), 1), std::vector<std::string>{kPageText});
        DPDOC* again = dpDocOpen(at("out.pdf").c_str(), nullptr, 0);
        ASSERT_NE(again, nullptr) << kvnErrorText();
        docs.push_back(again);
        EXPECT_EQ(again->pageCount, 1);
    }
}

// A page's content stream without endstream runs to the end of the file and
// holds the only definitions of objects the page names. The recovery finds
// them in the file; the page's parse, which meets them in its data, defines
// nothing from the page's own memory: after the page is parsed and freed,
// the save writes them whole (under ASan: no read of freed memory).
TEST_F(RepairTest, DefinitionsInsideAPageStreamOutliveThePage) {
    const std::string page =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /Resources << /Font "
        "<< /F1 5 0 R >> /ExtGState << /G 6 0 R >> >> >>";
    // No stream among them: its endstream would end the page's stream.
    const std::string definitions[] = {
        "5 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n",
        "6 0 obj\n<< /Type /ExtGState /CA 1 /Note (kept with the document) >>\nendobj\n",
    };
    for (int first = 0; first < 2; first++) {
        SCOPED_TRACE(first);
        std::string pdf =
            "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
            "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n3 0 obj\n" +
            page + "\nendobj\n4 0 obj\n<< /Length 9999 >>\nstream\nBT /F1 24 Tf 20 200 Td (" +
            kPageText + ") Tj ET\n";
        // Each definition in turn comes first in the stream's data.
        for (int k = 0; k < 2; k++) pdf += definitions[(first + k) % 2];
        ASSERT_NE(Open(pdf), nullptr) << kvnErrorText();
        ASSERT_EQ(doc->pageCount, 1);
        DPPage* parsed = dpDocGetPage(doc, 0);
        ASSERT_NE(parsed, nullptr) << kvnErrorText();
        dpPageParse(parsed);
        dpPageFree(parsed);
        kvnErrorTolerate("the page's data run on over the objects after it");
        ASSERT_EQ(dpDocSerialise(at("out.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0)
            << kvnErrorText();
        ProcResult check = qpdfCheck(at("out.pdf"));
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_EQ(pageTexts(at("out.pdf"), 1), std::vector<std::string>{kPageText});
        DPDOC* again = dpDocOpen(at("out.pdf").c_str(), nullptr, 0);
        ASSERT_NE(again, nullptr) << kvnErrorText();
        docs.push_back(again);
        // The value under the keys, one dictionary inside the other.
        auto find = [](DPDict* d, std::initializer_list<const char*> keys, uint8_t type) -> DPObj* {
            DPObj* v = nullptr;
            for (const char* key : keys) {
                if (!d) return nullptr;
                v = dpDictGet(d, key, key == *(keys.end() - 1) ? type : uint8_t(DP_DICT));
                d = v && v->type == DP_DICT ? v->u.dict : nullptr;
            }
            return v;
        };
        DPDict* saved = dpDocGetPageDict(again, 0);
        uint64_t length = 0;
        const char* note = dpObjGetString(
            find(saved, {"Resources", "ExtGState", "G", "Note"}, DP_STRING), &length);
        EXPECT_EQ(std::string(note ? note : "", length), "kept with the document");
    }
}

}  // namespace
