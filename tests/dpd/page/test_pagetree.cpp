// The page map and the /Pages tree: counting and finding pages, inserting,
// appending and deleting pages, flattening the tree and rebuilding it when
// the document is saved.
#include <set>
#include <string>
#include <vector>

#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpxref.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "tests/checkers.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// n pages (objects 3 ...) under /Pages 2; page i's text is extra[i] when
// given.
std::string pagesFile(int n, std::map<int, std::string> extra = {}, std::map<int, std::string> more = {}) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    std::string kids;
    for (int i = 0; i < n; i++) {
        kids += std::to_string(3 + i) + " 0 R ";
        b.objects[3 + i] = "<< /Type /Page /Parent 2 0 R " + extra[i] + " >>";
    }
    b.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>";
    for (auto& [num, text] : more) b.objects[num] = text;
    return b.classic();
}

class PageTreeTest : public DocFileTest {
protected:
    std::vector<uint32_t> Order(DPDOC* d) {
        std::vector<uint32_t> numbers;
        for (int32_t i = 0; i < d->pageCount; i++) numbers.push_back(dpObjIdNumber(d->pageObjIds[i]));
        return numbers;
    }
    static int32_t Count(DPDOC* d) {
        DPObj* pages = dpDictGet(d->catalogue, "Pages", DP_DICT);
        DPObj* count = pages ? dpDictGet(pages->u.dict, "Count", DP_INT) : nullptr;
        return count ? count->u.i : -1;
    }
    static std::vector<float> Box(DPDict* dict, const char* key) {
        std::vector<float> out;
        DPObj* a = dpDictGet(dict, key, DP_ARRAY);
        for (int32_t i = 0; a && i < a->u.array->count; i++) {
            DPObj* v = dpArrayGetObj(a->u.array, i);
            out.push_back(v->type == DP_INT ? float(v->u.i) : v->u.r);
        }
        return out;
    }
    // Saves the document to out.pdf and opens the result.
    DPDOC* SaveAndReopen(DPDOC* d) {
        if (dpDocSerialise(at("out.pdf").c_str(), d, 0, 0, 0, 0, nullptr, 0) != 0) return nullptr;
        DPDOC* again = dpDocOpen(at("out.pdf").c_str(), nullptr, 0);
        if (again) docs.push_back(again);
        return again;
    }
};

// Appends, an insert and a delete in a new document change the page map in
// order and /Count with it; the saved file lists the pages in that order.
TEST_F(PageTreeTest, NewDocumentEditsFollowThePageMap) {
    doc = dpDocNew();
    ASSERT_NE(doc, nullptr);
    docs.push_back(doc);
    for (float width : {100.0f, 200.0f, 300.0f}) ASSERT_EQ(dpDocAppendNewPages(doc, 1, width, 50), 0);
    ASSERT_EQ(doc->pageCount, 3);
    EXPECT_EQ(Count(doc), 3);
    std::vector<uint32_t> appended = Order(doc);
    for (int i = 0; i < 3; i++) EXPECT_EQ(doc->pages[i]->pageNum, i);

    // Before page 2: the new page takes index 2 and the old page 2 moves on.
    ASSERT_EQ(dpDocInsertNewPage(doc, 2, 1, 0, 400, 50), 0);
    ASSERT_EQ(doc->pageCount, 4);
    uint32_t inserted = doc->pageObjIds[2] ? dpObjIdNumber(doc->pageObjIds[2]) : 0;
    EXPECT_EQ(Order(doc), (std::vector<uint32_t>{appended[0], appended[1], inserted, appended[2]}));
    EXPECT_EQ(doc->pages[3]->pageNum, 3);
    EXPECT_EQ(Count(doc), 4);

    ASSERT_EQ(dpDocDeletePage(doc, 0), 0);
    EXPECT_EQ(Order(doc), (std::vector<uint32_t>{appended[1], inserted, appended[2]}));
    EXPECT_EQ(Count(doc), 3);
    for (int i = 0; i < 3; i++) EXPECT_EQ(doc->pages[i]->pageNum, i);
    EXPECT_EQ(doc->pageTreeChanged, 1);
    EXPECT_EQ(dpDocIsModified(doc), 1);

    DPDOC* again = SaveAndReopen(doc);
    ASSERT_NE(again, nullptr) << kvnErrorText();
    EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0);
    EXPECT_EQ(doc->pageTreeChanged, 0);
    ASSERT_EQ(again->pageCount, 3);
    std::vector<float> widths;
    for (int32_t i = 0; i < 3; i++) widths.push_back(Box(dpDocGetPageDict(again, i), "MediaBox")[2]);
    EXPECT_EQ(widths, (std::vector<float>{200, 400, 300}));
}

// Insert positions and modes, boxes from sizes or from the template page,
// and the template's rotation.
TEST_F(PageTreeTest, InsertedPagesTakeTheirPlaceBoxesAndRotation) {
    const std::string source = pagesFile(3, {{0, "/MediaBox [0 0 612 792] /Rotate 90"}});
    enum Mode { After = 0, Before = 1 };
    struct Case {
        int32_t position;
        Mode mode;
        float width;
        int32_t newIndex;
        std::vector<float> media;
    } cases[] = {
        {2, After, 595, 3, {0, 0, 595, 842}},
        {2, Before, 595, 2, {0, 0, 595, 842}},
        {0, Before, -1, 0, {0, 0, 612, 792}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Open(source));
        DPPage* old2 = dpDocGetPage(doc, 2);
        ASSERT_NE(old2, nullptr);
        ASSERT_EQ(dpDocInsertNewPage(doc, c.position, c.mode, 0, c.width, 842), 0) << c.position;
        ASSERT_EQ(doc->pageCount, 4);
        EXPECT_EQ(old2->pageNum, c.newIndex <= 2 ? 3 : 2);
        DPPage* page = doc->pages[c.newIndex];
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->pageNum, c.newIndex);
        EXPECT_EQ(dpDocGetPageDict(doc, c.newIndex), page->pageDict);
        EXPECT_EQ(Box(page->pageDict, "MediaBox"), c.media);
        EXPECT_EQ(Box(page->pageDict, "CropBox"), c.media);
        EXPECT_EQ(dpPageGetRotate(page), 90);
        EXPECT_EQ(page->parsed, 1);
        EXPECT_EQ(Count(doc), 4);
        dpPageFree(old2);
    }
    ASSERT_TRUE(Open(source));
    EXPECT_EQ(dpDocInsertNewPage(doc, 3, 0, 0, 10, 10), KVN_ERR_RANGE);
    EXPECT_STREQ(kvnErrorText(), "Invalid page number to insert new page");
    EXPECT_EQ(doc->pageCount, 3);
}

// Deleting renumbers the later pages; the page's object leaves the file,
// the content stream another page shares stays.
TEST_F(PageTreeTest, DeletedPagesLeaveTheMapAndTheFile) {
    ASSERT_TRUE(Open(pagesFile(6, {{0, "/Contents 20 0 R"}, {1, "/Contents 20 0 R"}},
                               {{20, PdfBuild::stream("", "0 0 m 9 9 l S")}})));
    DPPage* fifth = dpDocGetPage(doc, 5);
    ASSERT_NE(fifth, nullptr);
    EXPECT_EQ(dpDocDeletePage(doc, -1), 0);
    EXPECT_EQ(doc->pageCount, 6);
    EXPECT_EQ(dpDocDeletePage(doc, 6), KVN_ERR_RANGE);
    EXPECT_STREQ(kvnErrorText(), "Bad pagenumber");

    ASSERT_EQ(dpDocDeletePage(doc, 0), 0);
    EXPECT_EQ(fifth->pageNum, 4);
    EXPECT_EQ(doc->pages[4], fifth);
    EXPECT_EQ(Order(doc), (std::vector<uint32_t>{4, 5, 6, 7, 8}));
    EXPECT_EQ(Count(doc), 5);
    EXPECT_EQ(dpXRefGetState(doc, dpObjIdMake(3, 0)), 1);  // free
    dpPageFree(fifth);

    DPDOC* again = SaveAndReopen(doc);
    ASSERT_NE(again, nullptr) << kvnErrorText();
    EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0);
    EXPECT_EQ(again->pageCount, 5);
    DPObj* contents = dpDictGet(dpDocGetPageDict(again, 0), "Contents", DP_STREAM);
    EXPECT_NE(contents, nullptr);

    ASSERT_TRUE(Open(pagesFile(1)));
    ASSERT_EQ(dpDocDeletePage(doc, 0), 0);
    EXPECT_EQ(doc->pageCount, 0);
    EXPECT_EQ(Count(doc), 0);
}

// A two-level tree: every page gets the root as /Parent and what it
// inherited; the intermediate nodes are deleted, the root only on request.
TEST_F(PageTreeTest, FlatteningCopiesInheritedAttributesDown) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [10 0 R 11 0 R] /Count 3 /Resources << /ProcSet [/PDF] >> >>";
    b.objects[10] = "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 100 200] >>";
    b.objects[11] = "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 1 /MediaBox [0 0 300 400] /Rotate 90 >>";
    b.objects[3] = "<< /Type /Page /Parent 10 0 R /MediaBox [0 0 50 60] >>";
    b.objects[4] = "<< /Type /Page /Parent 10 0 R >>";
    b.objects[5] = "<< /Type /Page /Parent 11 0 R >>";
    const std::string source = b.classic();
    for (int deleteRoot : {0, 1}) {
        ASSERT_TRUE(Open(source));
        ASSERT_EQ(dpDocFlattenPageTree(doc, deleteRoot), 0) << kvnErrorText();
        const std::vector<float> media[] = {{0, 0, 50, 60}, {0, 0, 100, 200}, {0, 0, 300, 400}};
        for (int32_t i = 0; i < 3; i++) {
            DPDict* page = dpDocGetPageDict(doc, i);
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(dpDictGet(page, "Parent", DP_REF)->u.id, dpObjIdMake(2, 0));
            EXPECT_EQ(Box(page, "MediaBox"), media[i]) << i;
            EXPECT_NE(dpDictGet(page, "Resources", DP_DICT), nullptr);
        }
        EXPECT_EQ(dpDictGet(dpDocGetPageDict(doc, 2), "Rotate", DP_INT)->u.i, 90);
        EXPECT_EQ(dpDictGet(dpDocGetPageDict(doc, 0), "Rotate", DP_INT), nullptr);
        EXPECT_EQ(dpXRefGetState(doc, dpObjIdMake(10, 0)), 1);
        EXPECT_EQ(dpXRefGetState(doc, dpObjIdMake(11, 0)), 1);
        EXPECT_EQ(dpXRefGetState(doc, dpObjIdMake(2, 0)), deleteRoot ? 1 : 0);
    }
    // The save rebuilds one flat /Pages from the page map.
    ASSERT_TRUE(Open(source));
    doc->pageTreeChanged = 1;
    DPDOC* again = SaveAndReopen(doc);
    ASSERT_NE(again, nullptr) << kvnErrorText();
    EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0);
    DPDict* pages = dpDictGet(again->catalogue, "Pages", DP_DICT)->u.dict;
    EXPECT_EQ(dpArrayLen(dpDictGet(pages, "Kids", DP_ARRAY)->u.array), 3);
    EXPECT_EQ(Order(again), (std::vector<uint32_t>{3, 4, 5}));
    EXPECT_EQ(Box(dpDocGetPageDict(again, 1), "MediaBox"), (std::vector<float>{0, 0, 100, 200}));
}

// Look-ups by object number, dictionary and galley id, and the tree walk.
TEST_F(PageTreeTest, PagesAreFound) {
    ASSERT_TRUE(Open(pagesFile(3, {{1, "/GIDArray [5 7]"}})));
    EXPECT_EQ(dpDocGetNumPages(doc), 3);
    EXPECT_EQ(dpDocFindPageByObjNum(doc, 4), 1);
    EXPECT_EQ(dpDocFindPageByObjNum(doc, 2), -1);
    EXPECT_EQ(dpDocGetPageObjNum(doc, 2), 5u);
    EXPECT_EQ(dpDocGetPageObjNum(doc, 3), 0u);
    EXPECT_EQ(dpDocFindPageOfGalley(doc, 7), 1);
    EXPECT_EQ(dpDocFindPageOfGalley(doc, 6), -1);
    EXPECT_EQ(dpDocGetPageNumFromDict(doc, dpDocGetPageDict(doc, 2)), 2);
    EXPECT_EQ(dpDocGetPageNumFromDict(doc, doc->catalogue), -1);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_EXIST);
    EXPECT_EQ(dpDocIsRefInPageTree(doc, 4), 1);
    EXPECT_EQ(dpDocIsRefInPageTree(doc, 1), 0);
    EXPECT_EQ(kvnErrorCode(), 0);
    DPPage* page = dpDocGetPageByObjNum(doc, 5);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->pageNum, 2);
    dpPageFree(page);
    EXPECT_EQ(dpDocGetPageByObjNum(doc, 1), nullptr);
    ASSERT_EQ(dpDocAssignPageOids(doc), 0);
    for (int32_t i = 0; i < 3; i++) EXPECT_NE(dpDictGet(dpDocGetPageDict(doc, i), "KVOID", DP_STRING), nullptr);
}

// Without a page map the count comes from the tree; an unusable tree
// records why it counts 0.
TEST_F(PageTreeTest, CountFromTheTree) {
    ASSERT_TRUE(Open(pagesFile(3)));
    DPObjId* map = doc->pageObjIds;
    doc->pageObjIds = nullptr;
    DPDict* pages = dpDictGet(doc->catalogue, "Pages", DP_DICT)->u.dict;
    DPObj v;
    dpDictPut(pages, dpNameCreate("Count"), dpObjSetInt(-3, &v));
    kvnErrorClear();
    EXPECT_EQ(dpDocGetNumPages(doc), 0);
    EXPECT_NE(kvnErrorCode(), 0);
    dpDictPut(pages, dpNameCreate("Count"), dpObjSetInt(3, &v));
    // The catalogue lost /Pages: the file's /Pages dictionary is found again.
    dpDictRemove(doc->catalogue, dpNameCreate("Pages"));
    kvnErrorClear();
    EXPECT_EQ(dpDocGetNumPages(doc), 3);
    EXPECT_NE(dpDictGet(doc->catalogue, "Pages", DP_REF), nullptr);
    // /Pages that is itself a page.
    dpDictPut(doc->catalogue, dpNameCreate("Pages"), dpObjSetRef(dpObjIdMake(3, 0), &v));
    EXPECT_EQ(dpDocGetNumPages(doc), 1);
    doc->pageObjIds = map;
}

// The number of pages pdfinfo reads in the file; -1 when it refuses it.
int pdfinfoPages(const std::string& path) {
    ProcResult r = pdfInfo(path);
    size_t at = r.out.find("\nPages:");
    if (r.status != 0 || at == std::string::npos) return -1;
    return std::stoi(r.out.substr(at + 7));
}

// A page of the given width under the parent.
std::string pageOf(int width, int parent = 2) {
    return "<< /Type /Page /Parent " + std::to_string(parent) + " 0 R /MediaBox [0 0 " +
           std::to_string(width) + " 100] >>";
}

// Page trees as files write them: every listing of a page is a page, as
// pdfinfo counts it; the save writes the page map's tree, one page object
// per page, with a /Count that is its number of pages.
TEST_F(PageTreeTest, PageTreeShapesOpenAndSaveAsTheirPages) {
    const std::string catalogue = "<< /Type /Catalog /Pages 2 0 R >>";
    PdfBuild deep;
    deep.objects[1] = catalogue;
    const int levels = 200;
    for (int i = 0; i < levels; i++) {
        std::string parent = i ? "/Parent " + std::to_string(1 + i) + " 0 R " : "";
        deep.objects[2 + i] =
            "<< /Type /Pages " + parent + "/Kids [" + std::to_string(3 + i) + " 0 R] /Count 1 >>";
    }
    deep.objects[2 + levels] = pageOf(200, 1 + levels);

    struct Case {
        const char* name;
        std::map<int, std::string> objects;  // or none: `deep`
        bool pdfinfoRefuses;                 // else our page count is pdfinfo's
        std::vector<float> widths;           // of the pages in order
    } cases[] = {
        {"pages written inside /Kids",
         {{1, catalogue},
          {2,
           "<< /Type /Pages /Kids [<< /Type /Page /MediaBox [0 0 100 100] >> 3 0 R "
           "<< /Type /Page /MediaBox [0 0 300 100] >>] /Count 3 >>"},
          {3, pageOf(200)}},
         false,
         {100, 200, 300}},
        {"a page listed twice",
         {{1, catalogue},
          {2, "<< /Type /Pages /Kids [3 0 R 3 0 R 4 0 R] /Count 3 >>"},
          {3, pageOf(300)},
          {4, pageOf(400)}},
         false,
         {300, 300, 400}},
        {"200 levels", {}, false, {200}},
        // pdfinfo finds no page tree.
        {"a catalogue without /Pages",
         {{1, "<< /Type /Catalog >>"}, {3, pageOf(300)}, {4, pageOf(400)}},
         true,
         {300, 400}},
        // pdfinfo will not believe a /Count beyond the objects of the file.
        {"/Count too large",
         {{1, catalogue},
          {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 1000000000 >>"},
          {3, pageOf(300)},
          {4, pageOf(400)}},
         true,
         {300, 400}},
        // The page is outside the tree: the file's page objects are the pages.
        {"the innermost node lists itself",
         {{1, catalogue},
          {2, "<< /Type /Pages /Kids [5 0 R] /Count 1 >>"},
          {5, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 1 >>"},
          {3, pageOf(300, 5)}},
         false,
         {300}},
        {"a /Kids cycle",
         {{1, catalogue},
          {2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>"},
          {3, pageOf(300)},
          {5, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 2 0 R] /Count 1 >>"},
          {4, pageOf(400, 5)}},
         false,
         {300, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuild b = deep;
        if (!c.objects.empty()) b.objects = c.objects;
        ASSERT_TRUE(Open(b.classic())) << kvnErrorText();
        const int32_t count = int32_t(c.widths.size());
        EXPECT_EQ(doc->pageCount, count);
        EXPECT_EQ(pdfinfoPages(at("doc.pdf")), c.pdfinfoRefuses ? -1 : count);

        DPDOC* again = SaveAndReopen(doc);
        ASSERT_NE(again, nullptr) << kvnErrorText();
        EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0) << qpdfCheck(at("out.pdf")).out;
        EXPECT_EQ(pdfinfoPages(at("out.pdf")), count);
        EXPECT_EQ(Count(again), count);
        ASSERT_EQ(again->pageCount, count);
        std::vector<float> widths;
        for (int32_t i = 0; i < count; i++)
            widths.push_back(Box(dpDocGetPageDict(again, i), "MediaBox")[2]);
        EXPECT_EQ(widths, c.widths);
        std::vector<uint32_t> order = Order(again);
        EXPECT_EQ(std::set<uint32_t>(order.begin(), order.end()).size(), order.size())
            << "one object per page";
    }
}

// The deepest tree a walk follows opens and saves; one level more is
// refused with the reason.
TEST_F(PageTreeTest, TreeDepthHasALimit) {
    for (int levels : {DP_PAGE_TREE_MAX_DEPTH, DP_PAGE_TREE_MAX_DEPTH + 1}) {
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        for (int i = 0; i < levels; i++) {
            std::string parent = i ? "/Parent " + std::to_string(1 + i) + " 0 R " : "";
            b.objects[2 + i] = "<< /Type /Pages " + parent + "/Kids [" + std::to_string(3 + i) +
                               " 0 R] /Count 1 /MediaBox [0 0 300 100] >>";
        }
        b.objects[2 + levels] = "<< /Type /Page /Parent " + std::to_string(1 + levels) + " 0 R >>";
        if (levels > DP_PAGE_TREE_MAX_DEPTH) {
            EXPECT_FALSE(Open(b.classic()));
            EXPECT_EQ(kvnErrorCode(), KVN_ERR_LIMIT);
            continue;
        }
        ASSERT_TRUE(Open(b.classic())) << kvnErrorText();
        ASSERT_EQ(doc->pageCount, 1);
        DPPage* page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr);
        DPRect media;
        EXPECT_EQ(dpPageGetMediaBox(page, &media)->right, 300);  // from the root
        dpPageFree(page);
        DPDOC* again = SaveAndReopen(doc);
        ASSERT_NE(again, nullptr) << kvnErrorText();
        EXPECT_EQ(again->pageCount, 1);
        EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0);
    }
}

}  // namespace

// A page already carrying the walk's stamp from an earlier walk is not a
// page listed twice: it keeps its object and no copy is made.
TEST_F(PageTreeTest, AStampFromAnEarlierWalkIsNoRepeat) {
    ASSERT_TRUE(Open(pagesFile(2)));
    const int changed = doc->pageTreeChanged;
    const int32_t stamp = 1000;
    auto collect = [](DPDOC*, DPObj* node, void* user) {
        static_cast<std::vector<DPObjId>*>(user)->push_back(node->u.id);
        return 0;
    };
    for (int walk = 0; walk < 2; walk++) {
        SCOPED_TRACE(walk);
        DPObj page;
        dpObjSetRef(dpObjIdMake(3, 0), &page);
        std::vector<DPObjId> met;
        ASSERT_EQ(dpPageTreeWalk(doc, &page, nullptr, collect, stamp, &met), 0) << kvnErrorText();
        EXPECT_EQ(met, std::vector<DPObjId>{dpObjIdMake(3, 0)});
    }
    EXPECT_EQ(doc->pageTreeChanged, changed);
    EXPECT_EQ(Order(doc), (std::vector<uint32_t>{3, 4}));
}

// The walk's mark on a page costs the page dictionary no entry: after the
// page map is built the pages hold only their own keys, while /Pages keeps
// the stamp the next walk counts on.
TEST_F(PageTreeTest, PagesAreMarkedWithoutAnEntry) {
    ASSERT_TRUE(Open(pagesFile(2)));
    for (int32_t i = 0; i < doc->pageCount; i++) {
        DPDict* page = dpDocGetPageDict(doc, i);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(dpDictRawValue(page, "Visited"), nullptr);
        EXPECT_EQ(dpDictCount(page), 2);  // /Type and /Parent
    }
    DPObj* root = dpDictGet(doc->catalogue, "Pages", DP_DICT);
    ASSERT_NE(root, nullptr);
    DPObj* stamp = dpDictRawValue(root->u.dict, "Visited");
    ASSERT_NE(stamp, nullptr);
    EXPECT_EQ(stamp->type, DP_OPERATOR);
    EXPECT_EQ(stamp->u.i, 0);
}

// A /Kids of thousands of pages grows the document's operand stack while it
// is read; the opening gives the large stack back, and every page is found.
TEST_F(PageTreeTest, OpeningGivesBackTheStackALargeKidsGrew) {
    ASSERT_TRUE(Open(pagesFile(3000)));
    EXPECT_EQ(doc->pageCount, 3000);
    EXPECT_EQ(doc->parseContext->opCapacity, DP_OPSTACK_START);
    EXPECT_EQ(dpObjIdNumber(doc->pageObjIds[2999]), 3002u);
    EXPECT_NE(dpDocGetPageDict(doc, 2999), nullptr);
}

// A page listed twice under one node is a repeat whatever the stamp, also
// the one stamp whose mark reads as none, and also after a walk with that
// stamp has marked the page: the second listing becomes a page of its own.
TEST_F(PageTreeTest, APageListedTwiceIsARepeatForEveryStamp) {
    const std::string twice = "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>";
    ASSERT_TRUE(Open(pagesFile(2, {}, {{5, twice}, {6, twice}})));
    auto collect = [](DPDOC*, DPObj* node, void* user) {
        static_cast<std::vector<DPObjId>*>(user)->push_back(node->u.id);
        return 0;
    };
    const struct {
        int32_t stamp;
        uint32_t node;
    } walks[] = {{-1, 5}, {7, 6}};
    for (const auto& w : walks) {
        SCOPED_TRACE(w.stamp);
        doc->pageTreeChanged = 0;
        DPObj node;
        dpObjSetRef(dpObjIdMake(w.node, 0), &node);
        std::vector<DPObjId> met;
        ASSERT_EQ(dpPageTreeWalk(doc, &node, nullptr, collect, w.stamp, &met), 0) << kvnErrorText();
        ASSERT_EQ(met.size(), 2u);
        EXPECT_EQ(met[0], dpObjIdMake(3, 0));
        EXPECT_NE(met[1], met[0]);
        EXPECT_EQ(doc->pageTreeChanged, 1);
    }
    // A page listed once is itself in every walk, also in two walks with the
    // same stamp one after the other (through two nodes: a node carrying the
    // stamp is not entered again).
    const std::string once = "<< /Type /Pages /Kids [4 0 R] /Count 1 >>";
    ASSERT_TRUE(Open(pagesFile(2, {}, {{5, once}, {6, once}})));
    for (uint32_t number : {5u, 6u}) {
        SCOPED_TRACE(number);
        doc->pageTreeChanged = 0;
        DPObj node;
        dpObjSetRef(dpObjIdMake(number, 0), &node);
        std::vector<DPObjId> met;
        ASSERT_EQ(dpPageTreeWalk(doc, &node, nullptr, collect, 7, &met), 0) << kvnErrorText();
        EXPECT_EQ(met, std::vector<DPObjId>{dpObjIdMake(4, 0)});
        EXPECT_EQ(doc->pageTreeChanged, 0);
    }
}

// A page dictionary is read with room for exactly what loading the page
// adds (its /Resources when it has none, and KVNValidStructure while the
// document's structure is not trusted): loading neither moves its entries
// nor leaves a slot unused.
TEST_F(PageTreeTest, APageIsReadWithRoomForWhatLoadingAdds) {
    const struct {
        const char* name;
        std::string extra;
    } cases[] = {{"own resources", "/Resources << >> /MediaBox [0 0 100 100]"},
                 {"no resources", "/MediaBox [0 0 100 100]"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Open(pagesFile(1, {{0, c.extra}})));
        DPDict* dict = dpDocGetPageDict(doc, 0);
        ASSERT_NE(dict, nullptr);
        const DPDictEntry* entries = dict->entries;
        DPPage* page = dpDocGetPage(doc, 0);
        ASSERT_NE(page, nullptr) << kvnErrorText();
        EXPECT_NE(dpDictRawValue(dict, "Resources"), nullptr);
        EXPECT_EQ(dict->entries, entries);
        EXPECT_EQ(dpDictCount(dict), dict->capacity - (doc->validStructure ? 1 : 0));
        dpPageFree(page);
    }
}

// An inherited attribute is found in an ancestor that only the climb loads,
// under a key that no dictionary held before that ancestor was read.
TEST_F(PageTreeTest, AnAttributeIsFoundInAnAncestorTheClimbLoads) {
    const std::string own =
        "/Parent 9 0 R /MediaBox [0 0 100 100] /CropBox [0 0 100 100] /BleedBox [0 0 100 100] "
        "/TrimBox [0 0 100 100] /Rotate 0 /Resources << >>";
    ASSERT_TRUE(Open(pagesFile(1, {{0, own}}, {{9, "<< /ZvKeptOnlyHere 7 >>"}})));
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr) << kvnErrorText();
    ASSERT_EQ(dpNameFind("ZvKeptOnlyHere"), nullptr) << "the ancestor is read by the climb";
    DPObj* v = dpPageGetInheritedAttr(page, "ZvKeptOnlyHere");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, DP_INT);
    EXPECT_EQ(v->u.i, 7);
    EXPECT_EQ(dpPageGetInheritedAttr(page, "ZvHeldNowhere"), nullptr);
    dpPageFree(page);
}
