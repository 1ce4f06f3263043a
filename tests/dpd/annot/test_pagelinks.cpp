// Page link ids: made once per page dictionary, and recognised at the head
// of a destination.
#include <cstring>
#include <string>

#include "dpd/annot/dppagelinks.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "tests/dpd/dptest.h"

namespace {

using PageLinkTest = DpTest;

// Checks that a page dictionary's link id stays the same between calls and differs from another
// page's, then puts that id at the head of a destination array to see it recognised.
TEST_F(PageLinkTest, APageLinkIdIsMadeOnceAndNamesItsLinks) {
    DPDict* page = dpDictCreate(&doc);
    ASSERT_NE(page, nullptr);
    const char* id = dpDictGetPageLinkID(page);
    ASSERT_NE(id, nullptr);
    std::string first = id;
    EXPECT_EQ(first.size(), 25u);
    EXPECT_EQ(first.rfind("KVNPN", 0), 0u);
    EXPECT_EQ(std::string(dpDictGetPageLinkID(page)), first);  // stable once made
    EXPECT_TRUE(dpObjIsName(dpDictRawValue(page, "PageLinkID"), first.c_str()));
    EXPECT_NE(std::string(dpDictGetPageLinkID(dpDictCreate(&doc))), first);

    DPDict* dest = dpDictCreate(&doc);
    DPArray* d = dpArrayCreateInArena(&doc, 2, doc.arena);
    ASSERT_NE(d, nullptr);
    // With the count at 0 the two appends land at indexes 0 and 1, so the id is the head element
    // that is overwritten further down.
    d->count = 0;
    DPObj v;
    ASSERT_EQ(dpArrayAppend(d, dpObjSetName(first.c_str(), &v)), 0);
    ASSERT_EQ(dpArrayAppend(d, dpObjSetName("XYZ", &v)), 0);
    ASSERT_EQ(dpDictPutValue(dest, "D", dpObjSetArray(d, &v)), 0);
    EXPECT_TRUE(dpDestIsPageLink(dest));
    // Only the head changes and XYZ stays at index 1, so the answer must turn on the first name
    // alone.
    d->vector[0] = *dpObjSetName("Other", &v);
    EXPECT_FALSE(dpDestIsPageLink(dest));
}

}  // namespace
