// Annotation items and their lists.
#include <string>
#include <vector>

#include "dpd/syntax/dpname.h"
#include "runway2/document/kvnannot.h"
#include "tests/runway2/runwaytest.h"

namespace {

using AnnotTest = DpEngineTest;

const DPRect kBox{700, 50, 100, 550};

AnnotItem* Item(const char* type, const char* range, int32_t value = 0,
                const char* label = nullptr) {
    AnnotItem* item = annotItemCreate(type, range, &kBox, value, label);
    EXPECT_NE(item, nullptr) << type << ": " << kvnErrorText();
    return item;
}

TEST_F(AnnotTest, TypesAndLinks) {
    AnnotItem* zone = Item("Vandu Order Box", "3-5", 2, "reading order");
    EXPECT_STREQ(dpNameGetStr(zone->subtype), "Vandu Order Box");
    EXPECT_EQ(zone->action, nullptr);
    EXPECT_EQ(zone->value, 2);
    EXPECT_STREQ(zone->label, "reading order");
    EXPECT_FLOAT_EQ(zone->box.top, 700);
    EXPECT_FLOAT_EQ(zone->box.right, 550);
    EXPECT_EQ(annotItemGetPage(zone), 0);
    EXPECT_EQ(annotItemGetAnnot(zone), nullptr);
    annotItemListFree(zone);

    AnnotItem* link = Item("GoToR", "1");
    EXPECT_STREQ(dpNameGetStr(link->subtype), "Link");
    EXPECT_STREQ(dpNameGetStr(link->action), "GoToR");
    annotItemListFree(link);

    // Labels are cut to what the item holds.
    AnnotItem* longLabel = Item("Snapshot", "1", 0, std::string(300, 'L').c_str());
    EXPECT_EQ(strlen(longLabel->label), size_t(KVN_ANNOT_LABEL_SIZE - 1));
    annotItemListFree(longLabel);

    EXPECT_EQ(annotItemCreate("Vandu Pie Box", "1", &kBox, 0, nullptr), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_UNEXPECTED_FORMAT);
    EXPECT_STREQ(kvnErrorText(), "Unknown annotation type 'Vandu Pie Box'");
    EXPECT_EQ(annotItemCreate("Vandu Zone Box", "1-x", &kBox, 0, nullptr), nullptr);
    EXPECT_NE(kvnErrorCode(), 0);
}

TEST_F(AnnotTest, FindByTypeAndPage) {
    AnnotItem* list = nullptr;
    list = annotItemPrepend(list, Item("Vandu Zone Box", "-1", 1));  // every page
    list = annotItemPrepend(list, Item("Vandu Table Box", "4-6", 2));
    list = annotItemPrepend(list, Item("Vandu Zone Box", "2", 3));
    EXPECT_EQ(annotItemPrepend(list, nullptr), list);

    DPRect box{};
    int32_t value = 0;
    // Page indexes count from 0: page 2 is index 1.
    AnnotItem* found = annotItemFind(list, "Vandu Zone Box", 1, 10, &box, &value);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(value, 3);
    EXPECT_FLOAT_EQ(box.left, 50);
    found = annotItemFind(annotItemNext(found), "Vandu Zone Box", 1, 10, nullptr, &value);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(annotItemFind(annotItemNext(found), "Vandu Zone Box", 1, 10, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(annotItemFind(list, "Vandu Table Box", 2, 10, nullptr, nullptr), nullptr);
    EXPECT_NE(annotItemFind(list, "Vandu Table Box", 5, 10, nullptr, nullptr), nullptr);
    EXPECT_EQ(annotItemFind(list, nullptr, 9, 10, nullptr, &value), list->next->next);
    EXPECT_EQ(annotItemFind(list, "Never Interned Type", 1, 10, nullptr, nullptr), nullptr);
    annotItemListFree(list);
}

TEST_F(AnnotTest, JoinedListsFreeTheFirstPartOnly) {
    AnnotItem* a = annotItemPrepend(Item("Vandu Zone Box", "1", 2), Item("Vandu Zone Box", "1", 1));
    AnnotItem* b = Item("Vandu Image Box", "1", 9);
    AnnotItem* a1 = a;
    AnnotItem* a2 = a->next;

    AnnotItem* joined = kvnAnnotJoinLists(a, b);
    ASSERT_EQ(joined, a1);
    AnnotItem* separator = a2->next;
    ASSERT_NE(separator, nullptr);
    EXPECT_EQ(separator->subtype, nullptr);
    EXPECT_EQ(separator->next, b);
    EXPECT_EQ(annotItemNext(a1), a2);
    EXPECT_EQ(annotItemNext(a2), b);
    EXPECT_EQ(annotItemNext(b), nullptr);
    // Searches step over the separator into the second list.
    EXPECT_EQ(annotItemFind(a1, "Vandu Image Box", 0, 1, nullptr, nullptr), b);

    // Freeing the joined list leaves B whole (ASan reports a use after free or
    // a leak otherwise).
    annotItemListFree(joined);
    EXPECT_EQ(b->value, 9);
    EXPECT_EQ(b->next, nullptr);

    // Without a second list the first is unchanged; without a first the
    // result is a separator followed by the second.
    EXPECT_EQ(kvnAnnotJoinLists(nullptr, nullptr), nullptr);
    EXPECT_EQ(kvnAnnotJoinLists(b, nullptr), b);
    AnnotItem* lead = kvnAnnotJoinLists(nullptr, b);
    ASSERT_NE(lead, nullptr);
    EXPECT_EQ(lead->subtype, nullptr);
    EXPECT_EQ(lead->next, b);
    annotItemListFree(lead);  // the separator only
    annotItemListFree(b);
}

TEST_F(RunwayTest, RunwayOwnsItsAnnotationItems) {
    ASSERT_EQ(kvnRunwayAddAnnotItem(runway, "Vandu Table Box", "2", &kBox), 0);
    ASSERT_EQ(kvnRunwayAddAnnotItem(runway, "Vandu Zone Box", "1-#", nullptr), 0);
    ASSERT_NE(runway->annotItems, nullptr);
    EXPECT_STREQ(dpNameGetStr(runway->annotItems->subtype), "Vandu Zone Box");
    EXPECT_EQ(kvnRunwayAddAnnotItem(runway, "Bogus", "1", &kBox), KVN_ERR_UNEXPECTED_FORMAT);
    // Set replaces the pointer without freeing; the runway frees what it holds.
    AnnotItem* old = runway->annotItems;
    kvnRunwaySetAnnotItems(runway, nullptr);
    annotItemListFree(old);
    ASSERT_EQ(kvnRunwayAddAnnotItem(runway, "Vandu Area Box", "1", &kBox), 0);
}

}  // namespace
