// New blank documents and appending pages to a page map.
#include <string>
#include <vector>

#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpinfo.h"
#include "dpd/file/dpxref.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// Adds one document made by dpDocNew to those the base fixture opens. The tests fill its page map
// with records from NewPage.
class DocNewTest : public DocFileTest {
protected:
    void TearDown() override {
        // In tests that make no new document this is still null, and dpDocFree is called with
        // null.
        dpDocFree(fresh);
        DocFileTest::TearDown();
    }
    // A page record over a new indirect page dictionary of the document.
    DPPage* NewPage(DPDOC* d) {
        DPPage* page = dpPageAlloc(d);
        // The dictionary has to be indirect: the page map stores object ids, and dpDocAppendPage
        // refuses a page whose dictionary has none.
        if (page) page->pageDict = dpDictCreateIndirect(d);
        return page;
    }
    static std::string Text(DPDict* dict, const char* key) {
        DPObj* v = dpDictGet(dict, key, DP_STRING);
        return v ? std::string(reinterpret_cast<char*>(v->u.str->bytes), v->u.str->length) : "(none)";
    }
    DPDOC* fresh = nullptr;
};

TEST_F(DocNewTest, BlankDocumentHasCatalogueEmptyPageTreeAndInfo) {
    fresh = dpDocNew();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->fileStream, nullptr);
    EXPECT_STREQ(fresh->path, "");
    EXPECT_EQ(fresh->version, 0.0f);
    EXPECT_EQ(fresh->pageCount, 0);
    // Room for 100 pages is set aside at once, so the map first has to grow at the 101st page.
    EXPECT_EQ(fresh->pageCapacity, 100);
    EXPECT_EQ(fresh->validStructure, 1);
    EXPECT_EQ(dpDocGetPermissions(fresh), 0xfffc);
    EXPECT_EQ(dpDocAllowsTextCopy(fresh), 1);

    DPDict* catalogue = dpDocGetCatalog(fresh);
    ASSERT_NE(catalogue, nullptr);
    EXPECT_EQ(dpDictGetId(catalogue), dpDocGetRootId(fresh));
    EXPECT_EQ(dpObjGetName(dpDictGet(catalogue, "Type", DP_NAME)), dpNameFind("Catalog"));
    // Asking for DP_REF gives the reference as stored, while asking the same key for DP_DICT
    // follows it. Both are needed to compare the two ids.
    DPObj* pagesRef = dpDictGet(catalogue, "Pages", DP_REF);
    ASSERT_NE(pagesRef, nullptr);
    DPDict* pages = dpDictGet(catalogue, "Pages", DP_DICT)->u.dict;
    EXPECT_EQ(dpDictGetId(pages), pagesRef->u.id);
    EXPECT_EQ(dpObjGetName(dpDictGet(pages, "Type", DP_NAME)), dpNameFind("Pages"));
    EXPECT_EQ(dpArrayLen(dpDictGet(pages, "Kids", DP_ARRAY)->u.array), 0);
    EXPECT_EQ(dpDictGet(pages, "Count", DP_INT)->u.i, 0);

    DPObj* info = dpDocGetInfoDict(fresh);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(dpDictGetId(info->u.dict), dpDocGetInfoId(fresh));
    EXPECT_NE(Text(info->u.dict, "Producer"), "(none)");
    EXPECT_EQ(Text(info->u.dict, "CreationDate").substr(0, 2), "D:");
    // Objects 1, 2 and 3 in the order catalogue, page tree, Info.
    EXPECT_EQ(dpObjIdNumber(dpDocGetRootId(fresh)) + 1, dpObjIdNumber(pagesRef->u.id));
    EXPECT_EQ(dpObjIdNumber(pagesRef->u.id) + 1, dpObjIdNumber(dpDocGetInfoId(fresh)));

    ASSERT_EQ(dpDocSetInfoStr(fresh, "Title", "New"), 0);
    // Setting a string writes into the existing dictionary; a second Info object would show up
    // here as another pointer.
    EXPECT_EQ(dpDocGetInfoDict(fresh), info);
}

TEST_F(DocNewTest, AppendingGrowsThePageMapByDoubling) {
    fresh = dpDocNew();
    ASSERT_NE(fresh, nullptr);
    std::vector<DPObjId> ids;
    // Runs 101 times, one more than the starting capacity, so the last append doubles it from 100
    // to 200.
    for (int i = 0; i <= 100; i++) {
        DPPage* page = NewPage(fresh);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(dpDocAppendPage(fresh, page), 0);
        EXPECT_EQ(page->pageNum, i);
        // The id is noted before the page is given back, since the record may be gone after
        // dpPageFree.
        ids.push_back(dpDictGetId(page->pageDict));
        dpPageFree(page);
    }
    EXPECT_EQ(fresh->pageCount, 101);
    EXPECT_EQ(fresh->pageCapacity, 200);
    EXPECT_EQ(fresh->pageTreeChanged, 1);
    // Compares the whole map after it has grown, which shows that the ids were carried over in
    // order.
    EXPECT_EQ(std::vector<DPObjId>(fresh->pageObjIds, fresh->pageObjIds + 101), ids);

    DPPage* direct = dpPageAlloc(fresh);
    direct->pageDict = dpDictCreate(fresh);
    // The refusal leaves the page with the caller, who still has to free it.
    EXPECT_EQ(dpDocAppendPage(fresh, direct), KVN_ERR_INVALID_ARG);
    dpPageFree(direct);
}

TEST_F(DocNewTest, AppendingToAnOpenedDocumentKeepsItsLoadedPages) {
    ASSERT_TRUE(Open(onePage().classic()));
    DPPage* first = dpDocGetPage(doc, 0);
    ASSERT_NE(first, nullptr);
    DPPage* page = NewPage(doc);
    ASSERT_EQ(dpDocAppendPage(doc, page), 0);
    EXPECT_EQ(doc->pageCount, 2);
    EXPECT_EQ(page->pageNum, 1);
    EXPECT_EQ(doc->pages[0], first);
    // Appending records the object id but does not put the page in the loaded list. It is loaded
    // when dpDocGetPage asks for it below.
    EXPECT_EQ(doc->pages[1], nullptr);
    dpPageFree(page);
    dpPageFree(first);
    DPPage* second = dpDocGetPage(doc, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->pageDict->id, doc->pageObjIds[1]);
    dpPageFree(second);
}

}  // namespace
