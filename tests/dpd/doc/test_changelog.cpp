// The private document dictionary: document uid, target language and the
// change log of edited pages.
#include <string>
#include <vector>

#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpenginedict.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// Three pages; the catalogue gets whatever is given.
std::string threePages(const std::string& catalogueExtra = "", std::map<int, std::string> more = {}) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R " + catalogueExtra + " >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>";
    for (int n : {3, 4, 5}) b.objects[n] = "<< /Type /Page /Parent 2 0 R >>";
    // Applied last, so an entry may replace one of the objects above as well as add a new one.
    for (auto& [n, text] : more) b.objects[n] = text;
    return b.classic();
}

class ChangeLogTest : public DocFileTest {
protected:
    void TearDown() override {
        // The setting is made without naming a document, so it is put back here, or it would carry
        // over into the tests that follow.
        dpSetFinalSave(0);
        DocFileTest::TearDown();
    }
    // Marks 0-based pages edited; they stay loaded, held by the document.
    void Edit(std::initializer_list<int> pages) {
        for (int i : pages) {
            // A failed ASSERT in this helper leaves Edit but not the calling test, which then goes
            // on with fewer edited pages.
            DPPage* page = dpDocGetPage(doc, i);
            ASSERT_NE(page, nullptr);
            page->editCount = 1;
            dpPageFree(page);
        }
    }
    DPArray* Changes() {
        // A null result means there is no /Changes array, which is how the tests tell that nothing
        // has been logged.
        DPObj* v = dpDictGet(dpDocGetPrivateDict(doc), "Changes", DP_ARRAY);
        return v ? v->u.array : nullptr;
    }
    static std::string Text(DPDict* dict, const char* key) {
        DPObj* v = dpDictGet(dict, key, DP_STRING);
        // The length comes from the string object, so zero bytes inside the text are kept.
        // "(none)" marks a missing key or a value of another type, apart from an empty string.
        return v ? std::string(reinterpret_cast<char*>(v->u.str->bytes), v->u.str->length) : "(none)";
    }
    std::string PagesOf(int32_t index) {
        // dpArrayGetObj follows references, so entries written directly and entries written as "6
        // 0 R" both arrive as dictionaries. "(no entry)" means the entry is missing, "(none)" that
        // it has no /Pages string.
        DPObj* entry = dpArrayGetObj(Changes(), index);
        return entry && entry->type == DP_DICT ? Text(entry->u.dict, "Pages") : "(no entry)";
    }
};

TEST_F(ChangeLogTest, PageListsParse) {
    struct Case {
        const char* text;
        int32_t lastPage;
        std::vector<int32_t> pages;
    };
    // Lists count pages from 1 and results from 0, so "2,4-6" gives 1, 3, 4, 5. A backward range
    // gives nothing, and one without a start begins at the first page. Ranges are cut at lastPage,
    // but a single number is not: the fourteen nines are held at 2147483647 and become 2147483646.
    // Overlapping ranges are merged, while "5,5" keeps both numbers.
    const Case cases[] = {
        {"2,4-6", 10, {1, 3, 4, 5}},
        {"7-5", 10, {}},
        {"-3", 10, {0, 1, 2}},
        {"", 10, {}},
        {"1, 3;5", 10, {0, 2, 4}},
        {"1-2000000000", 3, {0, 1, 2}},
        {"99999999999999", 3, {2147483646}},
        {"1-3,2-4", 10, {0, 1, 2, 3}},
        {"5,5", 10, {4, 4}},
    };
    for (const Case& c : cases) {
        // Starting at -1 keeps a count that was not set from passing as an empty list.
        int32_t count = -1;
        int32_t* pages = makeArrayFromChangeList(c.text, &count, c.lastPage);
        // An empty list still gives an array, with count 0. The caller owns it and releases it
        // with free().
        ASSERT_NE(pages, nullptr) << c.text;
        EXPECT_EQ(std::vector<int32_t>(pages, pages + count), c.pages) << c.text;
        free(pages);
    }
}

TEST_F(ChangeLogTest, EditsOfOneOpeningGrowOneEntry) {
    ASSERT_TRUE(Open(threePages()));
    // The number is the count of logged entries found at opening plus one, here 0 + 1.
    EXPECT_EQ(doc->changeNumber, 1);
    EXPECT_EQ(dpDocHasPrivateDict(doc), 1);  // made at open
    EXPECT_EQ(Changes(), nullptr);

    Edit({0, 2});
    ASSERT_EQ(dpDocAddChangeInfo(doc), 0);
    ASSERT_EQ(dpArrayLen(Changes()), 1);
    // The raw slot holds a reference, so the entry is an object of its own and not written inside
    // the array.
    EXPECT_EQ(Changes()->vector[0].type, DP_REF);
    DPDict* entry = dpArrayGetObj(Changes(), 0)->u.dict;
    EXPECT_EQ(PagesOf(0), "1,3");
    EXPECT_EQ(Text(entry, "ModDate").substr(0, 2), "D:");
    EXPECT_NE(Text(entry, "User"), "(none)");

    // Still the same opening, so entry 0 is updated. Page index 1 fills the gap between 0 and 2,
    // and "1,3" closes up to the range "1-3".
    Edit({1});
    ASSERT_EQ(dpDocAddChangeInfo(doc), 0);
    ASSERT_EQ(dpArrayLen(Changes()), 1);
    EXPECT_EQ(PagesOf(0), "1-3");
}

TEST_F(ChangeLogTest, ALaterOpeningWritesItsOwnEntry) {
    ASSERT_TRUE(Open(threePages("/Tarvo << /Changes [6 0 R] >>", {{6, "<< /Pages (1,3) /User (a) >>"}})));
    // One entry is already in the file, so this opening has number 2 and its edits go to a second
    // entry, leaving the first untouched.
    EXPECT_EQ(doc->changeNumber, 2);
    Edit({1});
    ASSERT_EQ(dpDocAddChangeInfo(doc), 0);
    ASSERT_EQ(dpArrayLen(Changes()), 2);
    EXPECT_EQ(PagesOf(0), "1,3");
    EXPECT_EQ(PagesOf(1), "2");
}

TEST_F(ChangeLogTest, OldListsAreKeptAndHugeRangesStayWithinThePages) {
    // Each pair is the old /Pages value and the list expected once page index 1 is edited. The
    // huge range is cut to the three pages there are, but the single page 9 stays although the
    // document has no such page.
    const std::pair<const char*, const char*> cases[] = {
        {"(1-2000000000)", "1-3"},
        {"(9)", "2,9"},
        {"12", "2"},  // not a string: ignored
    };
    for (auto& [old, expected] : cases) {
        ASSERT_TRUE(Open(threePages(std::string("/Tarvo << /Changes [<< /Pages ") + old + " >>] >>")));
        // Opening a file with one entry would give number 2 and start a new entry. Setting it back
        // to 1 makes the logging update entry 0.
        doc->changeNumber = 1;  // this opening continues the entry
        Edit({1});
        ASSERT_EQ(dpDocAddChangeInfo(doc), 0) << old;
        EXPECT_EQ(PagesOf(0), expected) << old;
    }
}

TEST_F(ChangeLogTest, NothingIsLoggedWithoutEditsOrOnAFinalSave) {
    ASSERT_TRUE(Open(threePages()));
    ASSERT_EQ(dpDocAddChangeInfo(doc), 0);
    // Without edits an entry is still added, but it has no /Pages. On a final save, below, not
    // even the /Changes array is made.
    ASSERT_EQ(dpArrayLen(Changes()), 1);
    EXPECT_EQ(PagesOf(0), "(none)");

    ASSERT_TRUE(Open(threePages()));
    Edit({0});
    dpSetFinalSave(1);
    ASSERT_EQ(dpDocAddChangeInfo(doc), 0);
    EXPECT_EQ(Changes(), nullptr);
}

TEST_F(ChangeLogTest, DocUidAndTargetLanguage) {
    ASSERT_TRUE(Open(threePages("/Tarvo << /DocUid (u-1) /TargetLang (7) >>")));
    EXPECT_STREQ(dpDocLoadDocUid(doc), "u-1");
    EXPECT_EQ(dpDocLoadTargetLang(doc), 7);

    ASSERT_EQ(dpDocSetDocUid(doc, "u-2"), 0);
    ASSERT_EQ(dpDocSetTargetLang(doc, "12"), 0);
    EXPECT_EQ(doc->targetLang, 12);
    EXPECT_EQ(Text(dpDocGetPrivateDict(doc), "DocUid"), "u-2");
    EXPECT_EQ(Text(dpDocGetPrivateDict(doc), "TargetLang"), "12");
    // A null key is accepted and reported as success.
    EXPECT_EQ(dpDocSetPrivateString(doc, nullptr, "x"), 0);
    ASSERT_EQ(dpDocSetPrivateString(doc, "Note", "x"), 0);
    EXPECT_EQ(Text(dpDocGetPrivateDict(doc), "Note"), "x");

    // A fresh private dictionary starts with the document's uid and language.
    DPDict* fresh = dpDocCreatePrivateDict(doc);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(dpDocGetPrivateDict(doc), fresh);
    EXPECT_EQ(Text(fresh, "DocUid"), "u-2");
    EXPECT_EQ(Text(fresh, "TargetLang"), "12");
    EXPECT_EQ(Text(fresh, "Note"), "(none)");

    ASSERT_TRUE(Open(threePages()));
    EXPECT_EQ(dpDocLoadDocUid(doc), nullptr);
    EXPECT_EQ(dpDocLoadTargetLang(doc), 0);
}

}  // namespace
