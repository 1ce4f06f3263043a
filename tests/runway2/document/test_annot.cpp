// Annotation items and their lists, and items read from a configuration.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "dpd/syntax/dpname.h"
#include "global/text/range.h"
#include "runway2/document/kvnannot.h"
#include "tests/runway2/runwaytest.h"

namespace {

using AnnotTest = DpEngineTest;

// Values run top, left, bottom, right, the same order the box numbers take in the configuration
// entries further down.
const DPRect kBox{700, 50, 100, 550};

// A failed creation is reported but null is still returned, because gtest's fatal checks can't be
// used in a function that returns a value. The caller owns the item until it is linked into a
// list, and frees it with annotItemListFree.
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
    // The page reads 0 although the range starts at page 3, so it doesn't tell which pages an item
    // covers; the range does.
    EXPECT_EQ(annotItemGetPage(zone), 0);
    EXPECT_EQ(annotItemGetAnnot(zone), nullptr);
    annotItemListFree(zone);

    // A link action is given in place of a type: the item becomes a Link and the given name moves
    // to its action. For a plain type such as the zone above, action stays null.
    AnnotItem* link = Item("GoToR", "1");
    EXPECT_STREQ(dpNameGetStr(link->subtype), "Link");
    EXPECT_STREQ(dpNameGetStr(link->action), "GoToR");
    annotItemListFree(link);

    // Labels are cut to what the item holds, never inside a character: 103
    // bytes of one-byte characters, 102 of two-byte ones.
    AnnotItem* longLabel = Item("Snapshot", "1", 0, std::string(300, 'L').c_str());
    EXPECT_EQ(strlen(longLabel->label), size_t(KVN_ANNOT_LABEL_SIZE - 1));
    annotItemListFree(longLabel);
    std::string accents;
    for (int i = 0; i < 100; i++) accents += "\xC3\xA9";
    AnnotItem* accented = Item("Snapshot", "1", 0, accents.c_str());
    // 51 characters of two bytes make 102. Byte 103 would be the first half of character 52, so
    // the cut falls one byte earlier than for plain letters.
    EXPECT_EQ(std::string(accented->label), accents.substr(0, 102));
    annotItemListFree(accented);

    EXPECT_EQ(annotItemCreate("Vandu Pie Box", "1", &kBox, 0, nullptr), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_UNEXPECTED_FORMAT);
    EXPECT_STREQ(kvnErrorText(), "Unknown annotation type 'Vandu Pie Box'");
    EXPECT_EQ(annotItemCreate("Vandu Zone Box", "1-x", &kBox, 0, nullptr), nullptr);
    EXPECT_NE(kvnErrorCode(), 0);
}

// Prepending returns the new head, so the list runs value 3 (page 2), value 2 (pages 4-6), value 1
// (every page). Searches meet the newest item first, and the expected values depend on that order.
TEST_F(AnnotTest, FindByTypeAndPage) {
    AnnotItem* list = nullptr;
    list = annotItemPrepend(list, Item("Vandu Zone Box", "-1", 1));  // every page
    list = annotItemPrepend(list, Item("Vandu Table Box", "4-6", 2));
    list = annotItemPrepend(list, Item("Vandu Zone Box", "2", 3));
    // A null item leaves the list as it was, so the old head comes back.
    EXPECT_EQ(annotItemPrepend(list, nullptr), list);

    DPRect box{};
    int32_t value = 0;
    // Page indexes count from 0: page 2 is index 1.
    AnnotItem* found = annotItemFind(list, "Vandu Zone Box", 1, 10, &box, &value);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(value, 3);
    EXPECT_FLOAT_EQ(box.left, 50);
    // To go on after a match, the search starts again from the item behind it. Passing the found
    // item itself would return it again.
    found = annotItemFind(annotItemNext(found), "Vandu Zone Box", 1, 10, nullptr, &value);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(annotItemFind(annotItemNext(found), "Vandu Zone Box", 1, 10, nullptr, nullptr),
              nullptr);
    // Index 2 is page 3, just before the range 4-6; index 5 is page 6, its last page.
    EXPECT_EQ(annotItemFind(list, "Vandu Table Box", 2, 10, nullptr, nullptr), nullptr);
    EXPECT_NE(annotItemFind(list, "Vandu Table Box", 5, 10, nullptr, nullptr), nullptr);
    // A null type matches whatever the type. Index 9 is page 10, which neither 2 nor 4-6 holds, so
    // the search reaches the third item, the one for every page.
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
    // The join adds an item with a null subtype between the lists. The raw next pointer shows it,
    // while annotItemNext passes over it, so code that follows next directly must expect a null
    // subtype.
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
    // Freeing stops after the separator, so the second list keeps its own owner and must be freed
    // separately, as happens at the end of this test.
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
    // The old list is saved first and freed after the runway has let go of it, so the runway never
    // points at freed items.
    kvnRunwaySetAnnotItems(runway, nullptr);
    annotItemListFree(old);
    // This item is left in place on purpose, so that the runway has something to free when the
    // test ends.
    ASSERT_EQ(kvnRunwayAddAnnotItem(runway, "Vandu Area Box", "1", &kBox), 0);
}

// One item as a test reads it: type, the pages (indexes from 0 of 10) its
// range holds, box, value and label.
struct PlanItem {
    std::string type;
    std::vector<int32_t> pages;
    DPRect box;
    int32_t value;
    std::string label;
};

// Exact comparison of the box edges works here because the expected numbers are small whole
// numbers, which floating point holds exactly.
bool operator==(const PlanItem& a, const PlanItem& b) {
    return a.type == b.type && a.pages == b.pages && a.box.top == b.box.top &&
           a.box.left == b.box.left && a.box.bottom == b.box.bottom && a.box.right == b.box.right &&
           a.value == b.value && a.label == b.label;
}

// gtest uses this to print the items when a comparison of two lists fails.
std::ostream& operator<<(std::ostream& out, const PlanItem& i) {
    out << i.type << " pages";
    for (int32_t p : i.pages) out << ' ' << p;
    return out << " box " << i.box.top << ',' << i.box.left << ',' << i.box.bottom << ','
               << i.box.right << " value " << i.value << " label '" << i.label << "'";
}

// Follows the raw next pointers and reads each subtype, so it suits lists without a separator.
// Ranges are probed page by page: 3-5 gives the indexes 2, 3, 4.
std::vector<PlanItem> PlanItems(const AnnotItem* list) {
    std::vector<PlanItem> out;
    for (const AnnotItem* item = list; item; item = item->next) {
        PlanItem p{dpNameGetStr(item->subtype), {}, item->box, item->value, item->label};
        for (int32_t page = 0; page < 10; page++)
            if (rangeContains(page, 10, &item->range)) p.pages.push_back(page);
        out.push_back(p);
    }
    return out;
}

TEST_F(RunwayTest, AnnotPlanEntriesBecomeItemsNewestFirst) {
    // One digit and 98 spaces make 99 characters, the longest range accepted; the failure test
    // below uses 100. The spaces don't change the meaning, which is still page 3, index 2.
    const std::string range99 = "3" + std::string(98, ' ');
    // The digits that open a key are not part of the type, with or without a space after them.
    // Entries 1 and 2 come out as 2, 1 because later ones go in front.
    struct Case {
        const char* name;
        std::string entries;
        std::vector<PlanItem> items;
    } cases[] = {
        {"a page of -1 is every page",
         "2Vandu Zone Box = -1, 700, 50, 100, 550;\n",
         {{"Vandu Zone Box", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, kBox, 0, ""}}},
        {"range, box, value and label",
         "1Vandu Order Box = 3-5 [700, 50, 100, 550] 2 \"label\";\n",
         {{"Vandu Order Box", {2, 3, 4}, kBox, 2, "label"}}},
        {"one page; range form without value or label",
         "1 Vandu Table Box = 4, 700, 50, 100, 550;\n"
         "2 Snapshot = 2,7 [700,50,100,550];\n",
         {{"Snapshot", {1, 6}, kBox, 0, ""}, {"Vandu Table Box", {3}, kBox, 0, ""}}},
        {"a range of 99 characters",
         "9Vandu Area Box = " + range99 + "[1, 2, 3, 4] 7;\n",
         {{"Vandu Area Box", {2}, DPRect{1, 2, 3, 4}, 7, ""}}},
        {"a link action and an unclosed quote",
         "5URI = 1 [700, 50, 100, 550] \"open;\n",
         {{"Link", {0}, kBox, 0, ""}}},
        {"no section", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVNPrefs* prefs = Prefs("[ANNOT PLAN]\n" + c.entries);
        AnnotItem* list = annotItemsFromPrefs(prefs, "ANNOT PLAN");
        // An empty section gives a null list with no error, so null alone doesn't mean failure;
        // the error code tells the two apart.
        EXPECT_EQ(kvnErrorCode(), 0) << kvnErrorText();
        EXPECT_EQ(PlanItems(list), c.items);
        annotItemListFree(list);
    }
}

TEST_F(RunwayTest, AFailedAnnotPlanEntryFreesTheList) {
    const std::string range100 = "3" + std::string(99, ' ');
    struct Case {
        const char* name;
        std::string entry;
        int code;
        // Left empty where the code alone is checked.
        std::string message;
    } cases[] = {
        {"a range of 100 characters", "Vandu Zone Box = " + range100 + "[1, 2, 3, 4];",
         KVN_ERR_BUFFER_TOO_SMALL, "Range too complex to decode"},
        {"three numbers in the box", "Vandu Zone Box = 1 [700, 50, 100];", KVN_ERR_SYNTAX,
         "Bad bbox spec [700, 50, 100]"},
        {"no box", "Vandu Zone Box = 1-2 x;", KVN_ERR_SYNTAX, "Bad bbox spec 1-2 x"},
        {"an unknown type", "Vandu Pie Box = 1, 2, 3, 4, 5;", KVN_ERR_UNEXPECTED_FORMAT,
         "Unknown annotation type 'Vandu Pie Box'"},
        {"a bad range", "Vandu Zone Box = 1-x [1, 2, 3, 4];", KVN_ERR_SYNTAX, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A good entry comes first: it is freed with the failure (the
        // sanitiser finds it otherwise).
        KVNPrefs* prefs =
            Prefs("[ANNOT PLAN]\n1Vandu Zone Box = -1, 1, 2, 3, 4;\n2" + c.entry + "\n");
        // One bad entry fails the whole load: the result is null, not the items read so far.
        EXPECT_EQ(annotItemsFromPrefs(prefs, "ANNOT PLAN"), nullptr);
        EXPECT_EQ(kvnErrorCode(), c.code) << kvnErrorText();
        if (!c.message.empty()) {
            EXPECT_EQ(std::string(kvnErrorText()), c.message);
        }
        kvnErrorClear();  // the failure was the point
    }
}

}  // namespace
