// The writer: value syntax, the classic table's free chain, saving opened
// documents (CleanUp, pages left out of the tree, null annotations, the
// Creator, resource pages, settings restored), a failed save that leaves
// the target as it was, and the targets a save may not or must not replace.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpsecurity.h"
#include "dpd/file/dpxref.h"
#include "dpd/filter/dpfilefeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpfont.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dprespage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dptext.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnlog.h"
#include "tests/checkers.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

using SerialiseValueTest = DpTest;

std::string Text(DPDOC* doc, const DPObj& v) {
    uint64_t n = 0;
    char* t = szObjToBuffer(doc, &v, 0, &n);
    std::string s = t ? std::string(t, n) : "(failed)";
    free(t);
    return s;
}

TEST_F(SerialiseValueTest, ValuesAsText) {
    DPDict* indirect = dpDictCreate(&doc);
    dpDictSetId(indirect, dpObjIdMake(9, 0));
    DPObj hidden{};
    hidden.type = DP_OPERATOR;
    DPDict* d = dpDictCreate(&doc);
    Put(d, "Shown", Int(1));
    Put(d, "Hidden", hidden);
    DPArray* a = dpArrayCreate(&doc, 0);
    for (DPObj v : {hidden, Dict(indirect), Name("N")}) dpArrayAppend(a, &v);

    struct Case {
        DPObj value;
        const char* text;
    } cases[] = {
        {Name("A B#"), "/A#20B#23"},
        {Str("a(b)\n"), "(a\\(b\\)\\012)"},
        {Str("\x01\xab", 1), "<01ab>"},
        {Real(612.0f), "612"},
        {Real(0.25f), "0.25"},
        {Real(-0.0f), "0"},
        {Real(-0.0000001f), "0"},
        {Real(841.89f), "841.89"},
        {Int(-7), "-7"},
        {Bool(0), "false"},
        {Of(DP_NULL), "null"},
        {Dict(d), "<</Shown 1>>"},
        {Arr(a), "[null 9 0 R /N]"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(&doc, c.value), c.text);

    char name[SZ_NAME_SIZE];
    std::string controls(255, '\x01');
    EXPECT_EQ(strlen(szFormatName(controls.c_str(), name, sizeof name)), 1u + 3 * 255);
}

// An indirect dictionary asked for by itself is written with its entries;
// as an element it stays a reference.
TEST_F(SerialiseValueTest, IndirectDictionaryAsText) {
    DPDict* indirect = dpDictCreate(&doc);
    dpDictSetId(indirect, dpObjIdMake(9, 0));
    Put(indirect, "Kind", Name("K"));
    EXPECT_EQ(Text(&doc, Dict(indirect)), "<</Kind /K>>");
    uint64_t n = 0;
    DPObj v = Dict(indirect);
    char* t = szObjToBuffer(&doc, &v, SZ_TEXT_AS_ELEMENT, &n);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t, n), "9 0 R");
    free(t);
}

TEST_F(SerialiseValueTest, OwnerPasswordsAreRandom) {
    char a[SZ_OWNER_PASSWORD_SIZE], b[SZ_OWNER_PASSWORD_SIZE];
    szMakeOwnerPassword(a);
    szMakeOwnerPassword(b);
    EXPECT_EQ(strlen(a), size_t(SZ_OWNER_PASSWORD_SIZE - 1));
    EXPECT_TRUE(std::all_of(a, a + strlen(a), [](char c) { return isalnum(static_cast<unsigned char>(c)); }));
    EXPECT_STRNE(a, b);
}

// Swapping the font names twice restores them.
TEST_F(SerialiseValueTest, FontNamesSwapBack) {
    DPDict* descriptor = dpDictCreate(&doc);
    Put(descriptor, "FontName", Name("Old"));
    DPDict* font = dpDictCreate(&doc);
    Put(font, "BaseFont", Name("Old"));
    Put(font, "FontDescriptor", Dict(descriptor));
    doc.pendingRenames = kvnBufferCreateX();
    DPFontRename entry{font, "New"};
    kvnBufferAddData(doc.pendingRenames, &entry, sizeof entry);
    doc.pendingRenameCount = 1;
    auto names = [&] {
        return Dump(dpDictGet(font, "BaseFont", DP_NAME)) + " " + Dump(dpDictGet(descriptor, "FontName", DP_NAME));
    };
    ASSERT_EQ(szSwapFontNames(&doc), 0);
    EXPECT_EQ(names(), "/New /New");
    ASSERT_EQ(szSwapFontNames(&doc), 0);
    EXPECT_EQ(names(), "/Old /Old");
    kvnBufferFree(doc.pendingRenames);
    doc.pendingRenames = nullptr;
}

// Objects 1, 2 and 5 written: the table covers 0 to 5, the numbers between
// form the free chain 0 -> 3 -> 4 -> 0, and every line is 20 bytes.
TEST_F(SerialiseValueTest, ClassicTableChainsFreeNumbers) {
    std::string path = at("out.pdf");
    ASSERT_EQ(dpXRefCreate(&doc), 0);
    for (int i = 1; i <= 5; i++) ASSERT_NE(dpXRefNewObjId(&doc), 0u);
    ASSERT_EQ(dpXRefDeleteObj(&doc, dpObjIdMake(3, 0)), 0);
    ASSERT_EQ(dpXRefDeleteObj(&doc, dpObjIdMake(4, 0)), 0);
    for (uint32_t n : {1u, 2u, 5u}) {
        DPObj v = Int(int32_t(n) * 10);
        ASSERT_EQ(dpDocSetObj(&doc, n, 0, &v), 0);
    }
    SerialisationInfo* sz = szCreate(path.c_str(), &doc);
    ASSERT_NE(sz, nullptr);
    for (uint32_t n : {1u, 2u, 5u}) EXPECT_EQ(szWriteObject(sz, dpObjIdMake(n, 0)), 0);
    ASSERT_EQ(szFinish(sz, 0), 0);
    std::string file = readTextFile(path);

    size_t at = file.find("xref\n0 6\n");
    ASSERT_NE(at, std::string::npos);
    std::vector<std::string> lines;
    for (size_t p = at + 9; lines.size() < 6; p += 20) lines.push_back(file.substr(p, 20));
    auto offset = [&file](int n) {
        char text[24];
        snprintf(text, sizeof text, "%010zu 00000 n \n", file.find(std::to_string(n) + " 0 obj"));
        return std::string(text);
    };
    EXPECT_EQ(lines[0], "0000000003 65535 f \n");
    EXPECT_EQ(lines[1], offset(1));
    EXPECT_EQ(lines[2], offset(2));
    EXPECT_EQ(lines[3], "0000000004 00001 f \n");
    EXPECT_EQ(lines[4], "0000000000 00001 f \n");
    EXPECT_EQ(lines[5], offset(5));
    EXPECT_EQ(file.substr(at + 9 + 6 * 20, 8), "trailer\n");
    EXPECT_NE(file.find("5 0 obj\n50\nendobj\n"), std::string::npos);
}

class SaveTest : public DocFileTest {
protected:
    void SetUp() override {
        DocFileTest::SetUp();
        dpSetAppName("zv");
    }
    // Opens the bytes, saves them to out.pdf and answers the saved bytes
    // ("" when the save fails).
    std::string Save(const std::string& bytes, int xrefStream = 1) {
        if (!Open(bytes)) return "";
        int old = dpSetPDF14Compat(xrefStream ? 0 : 1);
        int rc = dpDocSerialise(at("out.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0);
        dpSetPDF14Compat(old);
        return rc == 0 ? readTextFile(at("out.pdf")) : "";
    }
    // The files of the test directory.
    std::vector<std::string> Files() {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// A page whose edits are written before the save lets its record go with
// its last use, and the save makes of it what it makes of a page it writes
// itself: the edit kept, the paragraph styles of written content kept, the
// page in the change log, no mark of its own left in the file; its
// resources are tidied as an edited page's.
TEST_F(SaveTest, EditsWrittenBeforeTheSaveAreSavedAlike) {
    struct Saved {
        std::string text, qdf;
    };
    std::vector<Saved> saved;
    for (bool early : {false, true}) {
        SCOPED_TRACE(early ? "written before the save" : "written by the save");
        PdfBuild b = onePage();
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
            " /Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> >>";
        b.objects[4] = PdfBuild::stream(
            "", "BT /F1 12 Tf 10 10 Td (kept) Tj ET BT /F2 12 Tf 10 50 Td (dropped) Tj ET");
        b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
        b.objects[6] = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";
        ASSERT_NE(Open(b.classic(), early ? "early.pdf" : "late.pdf"), nullptr) << kvnErrorText();
        DPPage* page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(dpPageParse(page), 0) << kvnErrorText();
        std::vector<DPVisObj*> courier;
        for (DPVisObj* o = page->listRoot.next; o; o = o->next)
            if (o->kind == DP_VIS_TEXT && dpTextGetFont(o) &&
                dpTextGetFont(o)->dict == Get(6)->u.dict)
                courier.push_back(o);
        ASSERT_FALSE(courier.empty());
        for (DPVisObj* o : courier) dpPageRemoveVisual(page, o);
        ASSERT_EQ(dpPageIsContentEdited(page), 1);
        if (early) {
            int written = 0;
            ASSERT_EQ(dpPageWriteEdits(page, &written), 0) << kvnErrorText();
            EXPECT_EQ(written, 1);
            EXPECT_EQ(dpPageIsContentEdited(page), 0);
            EXPECT_EQ(dpPageDictHasEditsWritten(page->pageDict), 1);
        }
        dpPageFree(page);
        // An edited page stays loaded until the save; a written one goes.
        EXPECT_EQ(dpDocGetLoadedPage(doc, 0) == nullptr, early);
        kvnErrorClear();  // the look-up of a page not loaded records it
        ASSERT_EQ(dpDocSerialise(at("out.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0)
            << kvnErrorText();
        EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0);
        ProcResult qdf = procRun(
            {"qpdf", "--qdf", "--object-streams=disable", "--static-id", at("out.pdf"), "-"});
        ASSERT_EQ(qdf.status, 0) << qdf.err;
        saved.push_back({pdfToText(at("out.pdf")).out, qdf.out});
        EXPECT_NE(saved.back().text.find("kept"), std::string::npos);
        EXPECT_EQ(saved.back().text.find("dropped"), std::string::npos);
        // The tidying reads the written page: its stored content no longer
        // names the font (a page the save writes itself is tidied before
        // its content is made, by the names of its old streams).
        if (early) {
            EXPECT_EQ(qdf.out.find("/F2"), std::string::npos);
            EXPECT_EQ(qdf.out.find("Courier"), std::string::npos);
        }
        EXPECT_NE(qdf.out.find("/Para"), std::string::npos);
        EXPECT_NE(qdf.out.find("/Pages (1)"), std::string::npos);
        EXPECT_EQ(qdf.out.find("KVNEditsWritten"), std::string::npos);
        page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(dpPageDictHasEditsWritten(page->pageDict), 0);
        dpPageFree(page);
    }
    EXPECT_EQ(saved[0].text, saved[1].text);
}

// Pages left for the save to write: unedited, with form fields, or in
// PDF/A mode.
TEST_F(SaveTest, EditsLeftForTheSave) {
    struct Case {
        const char* what;
        bool edit;
        const char* pageExtra;
        bool pdfa;
    };
    const Case cases[] = {
        {"not edited", false, "", false},
        {"form fields", true, "/FIDArray [1]", false},
        {"PDF/A mode", true, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfBuild b = onePage();
        b.objects[3] = std::string(
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] "
                           "/Contents 4 0 R /Resources << >> ") +
                       c.pageExtra + " >>";
        b.objects[4] = PdfBuild::stream("", "0 0 10 10 re f 20 20 10 10 re f");
        ASSERT_NE(Open(b.classic()), nullptr) << kvnErrorText();
        DPPage* page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(dpPageParse(page), 0) << kvnErrorText();
        if (c.edit) dpPageRemoveVisual(page, page->listRoot.next);
        const int pdfa = dpGetPDFAMode();
        dpSetPDFAMode(c.pdfa ? 1 : 0);
        int written = -1;
        EXPECT_EQ(dpPageWriteEdits(page, &written), 0);
        dpSetPDFAMode(pdfa);
        EXPECT_EQ(written, 0);
        EXPECT_EQ(dpPageIsContentEdited(page), c.edit ? 1 : 0);
        EXPECT_EQ(dpPageDictHasEditsWritten(page->pageDict), 0);
        page->editCount = 0;
        dpPageFree(page);
    }
}

// The catalogue entries CleanUp names stay out of the file with what only
// they reach, and come back into the document afterwards.
// A cross-reference stream is an object of the file: /Size counts it and it
// has an entry of its own at the offset startxref names.
TEST_F(SaveTest, CrossReferenceStreamCountsItself) {
    PdfBuild b = onePage();
    std::string out = Save(b.classic(), 1);
    ASSERT_FALSE(out.empty());
    size_t sx = out.rfind("startxref\n");
    ASSERT_NE(sx, std::string::npos);
    const std::string start = out.substr(sx + 10, out.find('\n', sx + 10) - sx - 10);
    const size_t offset = std::stoul(start);
    const int number = std::stoi(out.substr(offset));
    ASSERT_EQ(out.compare(offset, std::to_string(number).size() + 6, std::to_string(number) + " 0 obj"), 0);
    ASSERT_NE(out.find("/Type /XRef", offset), std::string::npos);
    const size_t sizeAt = out.find("/Size ", offset);
    ASSERT_NE(sizeAt, std::string::npos);
    EXPECT_EQ(std::stoi(out.substr(sizeAt + 6)), number + 1);
    ProcResult xref = procRun({"qpdf", "--show-xref", at("out.pdf")});
    ASSERT_EQ(xref.status, 0) << xref.err;
    EXPECT_NE(xref.out.find(std::to_string(number) + "/0: uncompressed; offset = " + start), std::string::npos)
        << xref.out;
    EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0);
}

TEST_F(SaveTest, CleanUpEntriesHiddenForTheSave) {
    PdfBuild b = onePage();
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /CleanUp << /Foo 1 >> /Foo 4 0 R >>";
    b.objects[4] = "<< /Secret (hidden) /Deeper 5 0 R >>";
    b.objects[5] = "<< /AlsoSecret 1 >>";
    std::string out = Save(b.classic());
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.find("Secret"), std::string::npos);
    EXPECT_EQ(out.find("/Foo"), std::string::npos);
    EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0);
    DPObj* foo = dpDictGet(doc->catalogue, "Foo", DP_REF);
    ASSERT_NE(foo, nullptr);
    EXPECT_EQ(foo->u.id, dpObjIdMake(4, 0));
    DPObj* cleanUp = dpDictGet(doc->catalogue, "CleanUp", DP_DICT);
    ASSERT_NE(cleanUp, nullptr);
    EXPECT_EQ(dpDictGet(cleanUp->u.dict, "Foo", DP_INT)->u.i, 1);
}

// A page taken out of the page tree but still named by an outline item is
// not written, and the reference to it becomes null.
TEST_F(SaveTest, PageOutsideTheTreeLeftOut) {
    PdfBuild b = onePage();
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>";
    b.objects[4] = "<< /First 5 0 R /Last 5 0 R /Count 1 >>";
    b.objects[5] = "<< /Title (x) /Parent 4 0 R /Dest [6 0 R /Fit] >>";
    b.objects[6] = "<< /Type /Page /Parent 2 0 R /Orphan true /Contents 7 0 R >>";
    b.objects[7] = PdfBuild::stream("", "only the orphan draws this");
    std::string out = Save(b.classic());
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.find("Orphan"), std::string::npos);
    EXPECT_EQ(out.find("only the orphan"), std::string::npos);
    EXPECT_NE(out.find("/Dest [null /Fit]"), std::string::npos);
    EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0);
}

TEST_F(SaveTest, AnnotsOfNullsRemoved) {
    PdfBuild b = onePage();
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /Annots [null null] >>";
    std::string out = Save(b.classic());
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.find("/Annots"), std::string::npos);
}

// Creator gains the application's name once; a UTF-16 Creator gains it as
// UTF-16.
TEST_F(SaveTest, CreatorNamesTheApplication) {
    struct Case {
        std::string creator;  // the Info entry, "" for none
        std::string written;
    } cases[] = {
        {"", "/Creator (\\(zv\\))"},
        {"/Creator (Word(zv))", "/Creator (Word\\(zv\\))"},
        {"/Creator (Word)", "/Creator (Word\\(zv\\))"},
        {"/Creator <FEFF0041>", "/Creator (\\376\\377\\000A\\000\\(\\000z\\000v\\000\\))"},
    };
    for (const Case& c : cases) {
        PdfBuild b = onePage();
        b.objects[4] = "<< " + c.creator + " >>";
        std::string out = Save(b.classic("/Root 1 0 R /Info 4 0 R"));
        EXPECT_NE(out.find(c.written), std::string::npos) << c.creator;
        EXPECT_NE(out.find("/KVNAppName (zv)"), std::string::npos);
    }
}

// Resource pages never reach the file, nor do the private keys naming them.
TEST_F(SaveTest, ResourcePagesLeftOut) {
    PdfBuild b = onePage();
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /Tarvo << /ResourcePage 4 0 R >> >>";
    b.objects[4] = "<< /Type /Page /Marker (resource page) /Contents 5 0 R >>";
    b.objects[5] = PdfBuild::stream("", "resource page content");
    ASSERT_NE(Open(b.classic()), nullptr);
    EXPECT_EQ(doc->resourcePageCount, 1);
    EXPECT_EQ(dpDocIsResPageDict(doc, doc->resourcePages[0]->pageDict), 1);
    ASSERT_EQ(dpDocSerialise(at("out.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0);
    std::string out = readTextFile(at("out.pdf"));
    EXPECT_EQ(out.find("resource page"), std::string::npos);
    EXPECT_EQ(out.find("ResourcePage"), std::string::npos);
    EXPECT_EQ(doc->resourcePageCount, 0);
}

// A file of n empty pages: more than 500 make the save skip its optimisations.
PdfBuild blankPages(int n) {
    PdfBuild b;
    std::string kids;
    for (int i = 0; i < n; i++) {
        b.objects[3 + i] = "<< /Type /Page /Parent 2 0 R >>";
        kids += std::to_string(3 + i) + " 0 R ";
    }
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>";
    return b;
}

// Above 500 pages the save does without the optimisations, and puts the
// settings back afterwards.
TEST_F(SaveTest, LargeDocumentSettingsRestored) {
    PdfBuild b = blankPages(501);
    ASSERT_EQ(dpGetOptimiseSave(), 1);
    std::string out = Save(b.classic());
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(dpGetOptimiseSave(), 1);
    EXPECT_EQ(dpGetTidyResources(), 1);
    EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0);
}

// A save cancelled while its pages are processed puts back what it changed:
// the settings, the font names it exchanged, the document's repair switch;
// the target is not written.
TEST_F(SaveTest, CancelledSavePutsEverythingBack) {
    PdfBuild b = blankPages(501);
    ASSERT_NE(Open(b.classic()), nullptr);
    DPDict* font = dpDictCreate(doc);
    ASSERT_EQ(dpDictPutNameStr(font, "BaseFont", "Old"), 0);
    doc->pendingRenames = kvnBufferCreateX();
    DPFontRename entry{font, "New"};
    kvnBufferAddData(doc->pendingRenames, &entry, sizeof entry);
    doc->pendingRenameCount = 1;
    KVNProgress* progress = kvnProgressCreate(100);
    ASSERT_NE(progress, nullptr);
    progress->cancelled = 1;
    struct Restore {
        KVNProgress *saved, *mine;
        int formAppearance;
        ~Restore() {
            dpSetProgress(saved);
            kvnProgressFree(mine);
            dpSetFormAppearanceMode(formAppearance);
        }
    } restore{dpGetProgress(), progress, dpGetFormAppearanceMode()};
    dpSetProgress(progress);
    dpSetFormAppearanceMode(3);
    int32_t noRepair = doc->noRepair;
    ASSERT_EQ(dpGetOptimiseSave(), 1);
    ASSERT_EQ(dpGetTidyResources(), 1);

    EXPECT_EQ(dpDocSerialise(at("out.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), KVN_ERR_CANCEL);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_CANCEL);
    EXPECT_EQ(dpGetOptimiseSave(), 1);
    EXPECT_EQ(dpGetTidyResources(), 1);
    EXPECT_EQ(dpGetFormAppearanceMode(), 3);
    EXPECT_EQ(doc->noRepair, noRepair);
    DPObj* name = dpDictGet(font, "BaseFont", DP_NAME);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name->u.name->text, "Old");
    EXPECT_EQ(Files(), std::vector<std::string>{"doc.pdf"});
}

// A save that cannot write an object fails, leaves the old target as it was
// and no file of its own behind.
TEST_F(SaveTest, FailedSaveKeepsTarget) {
    PdfBuild b = onePage();
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>";
    // Content too long to be read with its object: its data stay in the file.
    std::string content;
    while (content.size() <= DP_FILE_FEED_PRELOAD_MOST) content += "0 0 m 10 10 l S\n";
    b.objects[4] = PdfBuild::stream("", content);
    ASSERT_NE(Open(b.classic()), nullptr);
    for (uint32_t n = 1; n <= 4; n++) ASSERT_NE(Get(n), nullptr);
    const std::string old = "%PDF-1.4 the old target\n";
    writeTextFile(at("out.pdf"), old);
    // The stream's data are read from the input, which is gone now.
    ASSERT_EQ(unlink(at("doc.pdf").c_str()), 0);
    EXPECT_NE(dpDocSerialise(at("out.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(readTextFile(at("out.pdf")), old);
    EXPECT_EQ(Files(), std::vector<std::string>{"out.pdf"});
}

// Both section forms reopen with the same pages and stream data.
TEST_F(SaveTest, SavedFileReopens) {
    PdfBuild b = onePage();
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /Rotate 90 /MediaBox [0 0 200 300] /Contents 4 0 R >>";
    b.objects[4] = PdfBuild::stream("", "0 0 m 10 10 l S");
    for (int xref : {0, 1}) {
        std::string out = Save(b.classic(), xref);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.find("/Type /XRef") != std::string::npos, xref == 1);
        EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0);
        DPDOC* again = dpDocOpen(at("out.pdf").c_str(), nullptr, 0);
        ASSERT_NE(again, nullptr);
        docs.push_back(again);
        EXPECT_EQ(again->pageCount, 1);
        DPObj* contents = dpDocGetObj(again, dpObjIdMake(4, 0));
        ASSERT_NE(contents, nullptr);
        uint64_t n = 0;
        uint8_t* data = dpStreamReadAll(contents->u.stream, &n);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), n), "0 0 m 10 10 l S");
        free(data);
    }
}

// Saved encrypted with a cross-reference stream, the file opens again with
// the user password, and every stream and string reads as before.
TEST_F(SaveTest, EncryptedSaveReopens) {
    const std::string binary("\x00\xff\x10 binary \x01", 12);
    PdfBuild b = onePage();
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /XObject << /Im0 5 0 R >> >> >>";
    b.objects[4] = PdfBuild::stream("", "0 0 m 10 10 l S");
    b.objects[5] = PdfBuild::stream("/Subtype /Image /Width 3 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8",
                                    binary);
    b.objects[6] = "<< /Title (Secret title) >>";
    b.objects[7] = PdfBuild::stream("", "");
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /Empty 7 0 R >>";
    const std::string source = b.classic("/Root 1 0 R /Info 6 0 R");
    const std::u16string user = u"user", owner = u"owner";
    for (int type : {DP_ENCRYPT_RC4_128, DP_ENCRYPT_AES_128, DP_ENCRYPT_AES_256}) {
        ASSERT_NE(Open(source), nullptr);
        dpDocSetUserPassword(doc, user.data(), user.size(), 1);
        dpDocSetOwnerPassword(doc, owner.data(), owner.size(), 1);
        dpDocSetEncryptionType(doc, type);
        ASSERT_EQ(dpDocSerialise(at("out.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
        std::string out = readTextFile(at("out.pdf"));
        EXPECT_NE(out.find("/XRef"), std::string::npos);
        EXPECT_EQ(out.find("Secret title"), std::string::npos);
        EXPECT_EQ(out.find("10 10 l"), std::string::npos);
        // AES: an empty stream is an initialisation vector and one block of padding.
        bool aes = type != DP_ENCRYPT_RC4_128;
        EXPECT_EQ(out.find("7 0 obj\n<</Length 32>>") != std::string::npos, aes) << type;
        EXPECT_EQ(qpdfCheck(at("out.pdf"), {"--password=user"}).status, 0) << type;

        DPDOC* again = dpDocOpen(at("out.pdf").c_str(), user.data(), user.size());
        ASSERT_NE(again, nullptr) << kvnErrorText();
        docs.push_back(again);
        auto data = [again](uint32_t n) {
            DPObj* v = dpDocGetObj(again, dpObjIdMake(n, 0));
            if (!v || v->type != DP_STREAM || dpStreamReset(v->u.stream)) return std::string("(none)");
            std::string bytes;
            char chunk[256];
            for (int64_t got; (got = dpStreamRead(v->u.stream, chunk, sizeof chunk)) > 0;) bytes.append(chunk, size_t(got));
            return bytes;
        };
        EXPECT_EQ(data(4), "0 0 m 10 10 l S") << type;
        EXPECT_EQ(data(5), binary) << type;
        EXPECT_EQ(data(7), "") << type;
        DPObj* title = dpDictGet(dpObjGetDict(dpDocGetObj(again, dpObjIdMake(6, 0))), "Title", DP_STRING);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(title->u.str->bytes), title->u.str->length), "Secret title");
    }
}

// An encrypted file saved without encryption: no Encrypt entry, and the
// same text.
TEST_F(SaveTest, EncryptionRemoved) {
    std::string source = std::string(ZV_CORPUS_DIR) + "/libreoffice-writer-password.pdf";
    const std::u16string password = u"openpassword";
    doc = dpDocOpen(source.c_str(), password.data(), password.size());
    ASSERT_NE(doc, nullptr) << kvnErrorText();
    docs.push_back(doc);
    dpDocSetEncryptionType(doc, DP_ENCRYPT_NONE);
    ASSERT_EQ(dpDocSerialise(at("out.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
    EXPECT_EQ(readTextFile(at("out.pdf")).find("/Encrypt"), std::string::npos);
    EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0);
    DPDOC* again = dpDocOpen(at("out.pdf").c_str(), nullptr, 0);
    ASSERT_NE(again, nullptr) << kvnErrorText();
    docs.push_back(again);
    EXPECT_EQ(again->pageCount, 1);
}

// A document made in memory is written with a classic table and opens again.
TEST_F(SaveTest, NewDocumentSaved) {
    doc = dpDocNew();
    ASSERT_NE(doc, nullptr);
    docs.push_back(doc);
    ASSERT_EQ(dpDocSerialise(at("out.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
    std::string out = readTextFile(at("out.pdf"));
    EXPECT_EQ(out.substr(0, 9), "%PDF-1.5\n");
    EXPECT_NE(out.find("\nxref\n0 "), std::string::npos);
    EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0);
    DPDOC* again = dpDocOpen(at("out.pdf").c_str(), nullptr, 0);
    ASSERT_NE(again, nullptr) << kvnErrorText();
    docs.push_back(again);
    EXPECT_EQ(again->pageCount, 0);
}

// A target the saving user may not write is refused with 22, as a copy to it
// would be, though the directory would allow the rename; the old file and the
// directory stay as they were. Root writes any file, so the save runs as an
// unprivileged user in a child process.
TEST_F(SaveTest, TargetWithoutWritePermissionRefused) {
    ASSERT_NE(Open(onePage().classic()), nullptr);
    const std::string old = "%PDF-1.4 the old target\n";
    writeTextFile(at("out.pdf"), old);
    ASSERT_EQ(chmod(at("out.pdf").c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const uid_t nobody = 65534;
        bool dropped = setgroups(0, nullptr) == 0 && setresgid(nobody, nobody, nobody) == 0 &&
                       setresuid(nobody, nobody, nobody) == 0;
        if (geteuid() == 0 && !dropped) _exit(100);
        _exit(dpDocSerialise(at("out.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0));
    }
    EXPECT_EQ(procWait(pid), KVN_ERR_WRITE_FAILED);
    EXPECT_EQ(readTextFile(at("out.pdf")), old);
    EXPECT_EQ(Files(), (std::vector<std::string>{"doc.pdf", "out.pdf"}));
}

// A target that is a symbolic link (relative, through another link, to an
// existing file or to none yet) stays a link; the file it finally names gets
// the saved document, and no temporary file is left beside either.
TEST_F(SaveTest, SymbolicLinkWrittenThrough) {
    ASSERT_NE(Open(onePage().classic()), nullptr);
    namespace fs = std::filesystem;
    fs::create_directory(at("links"));
    fs::create_directory(at("real"));
    writeTextFile(at("real/old.pdf"), "old content");
    for (const char* name : {"old.pdf", "new.pdf"}) {
        SCOPED_TRACE(name);
        // links/NAME -> ../hop-NAME -> real/NAME: each relative to its link's folder.
        const std::string hop = std::string("hop-") + name;
        ASSERT_EQ(symlink((std::string("real/") + name).c_str(), at(hop).c_str()), 0);
        const std::string link = at("links/") + name;
        ASSERT_EQ(symlink(("../" + hop).c_str(), link.c_str()), 0);
        ASSERT_EQ(dpDocSerialise(link.c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), "../" + hop);
        EXPECT_TRUE(fs::is_symlink(at(hop)));
        const std::string target = at("real/") + name;
        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_EQ(readTextFile(target).substr(0, 5), "%PDF-");
        EXPECT_EQ(qpdfCheck(target).status, 0);
    }
    auto names = [](const std::string& folder) {
        std::vector<std::string> found;
        for (auto& e : fs::directory_iterator(folder)) found.push_back(e.path().filename());
        std::sort(found.begin(), found.end());
        return found;
    };
    const std::vector<std::string> expected{"new.pdf", "old.pdf"};
    EXPECT_EQ(names(at("links")), expected);
    EXPECT_EQ(names(at("real")), expected);
}

// A font that no Type 3 glyph procedure of the page draws text in is not
// used by them: the procedures are parsed, not taken as drawing every font.
TEST_F(SaveTest, GlyphProceduresWithoutTextDrawNoFont) {
    PdfBuild b = onePage();
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R"
                   " /Resources << /Font << /T3 5 0 R /F1 7 0 R >> >> >>";
    b.objects[4] = PdfBuild::stream("", "0 0 m 10 10 l S");
    b.objects[5] = "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0]"
                   " /CharProcs << /a 6 0 R >> /Encoding << /Differences [97 /a] >>"
                   " /FirstChar 97 /LastChar 97 /Widths [1] >>";
    b.objects[6] = PdfBuild::stream("", "1 0 0 0 1 1 d1 0 0 1 1 re f");
    b.objects[7] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    ASSERT_NE(Open(b.classic()), nullptr);
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr) << kvnErrorText();
    ASSERT_EQ(dpPageParse(page), 0) << kvnErrorText();
    DPObj* font = Get(7);
    ASSERT_NE(font, nullptr);
    // The page's own drawn objects: something else.
    DPObj* other = Get(5);
    if (!page->drawnObjects) page->drawnObjects = kvnBufferCreateX();
    ASSERT_EQ(kvnBufferAddPtr(page->drawnObjects, other->u.dict), 0);
    EXPECT_EQ(dpPageIsObjectUsed(page, font->u.dict), 0);
    EXPECT_EQ(dpPageIsObjectUsed(page, other->u.dict), 1);
    dpPageFree(page);
}

}  // namespace
