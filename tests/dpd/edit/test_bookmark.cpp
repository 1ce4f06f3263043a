// The document outline: building, counting, reading back in qpdf, copying
// with inserted pages, and walks that end on looping links.
#include <string>
#include <vector>

#include "dpd/assemble/dppagefiles.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/edit/dpbookmark.h"
#include "dpd/edit/dpimport.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/text/ichar.h"
#include "tests/checkers.h"
#include "tests/dpd/minijson.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// The outline read through the engine: one line per item, two spaces per
// depth, then the title in UTF-8.
void engineLines(DPObj item, int depth, std::vector<std::string>& out, int& guard) {
    // The guard is shared by reference between all depths, so it limits the lines written in
    // total, not the length of one chain. Without it, a Next or First link that leads back would
    // keep this walk going for ever.
    for (; item.type != DP_NULL && guard-- > 0; item = dpBookmarkGetNext(&item)) {
        // A missing title still gives a line, holding only the indent, so the item stays visible
        // in a comparison. Both strings are released here with free.
        ichar* title = dpBookmarkGetiTitle(&item);
        char* text = title ? istrtoUTF8Alloc(title) : nullptr;
        out.push_back(std::string(size_t(depth) * 2, ' ') + (text ? text : ""));
        free(text);
        free(title);
        // Children are written before the next sibling is taken, so the lines come out in the
        // order a reader sees them in an open outline.
        engineLines(dpBookmarkGetFirst(&item), depth + 1, out, guard);
    }
}

// A document without an outline gives an empty list. The limit of 10000 items lies far above what
// these tests build, so reaching it would mean a loop.
std::vector<std::string> engineOutline(DPDOC* d) {
    std::vector<std::string> out;
    DPObj root = dpDocGetOutlines(d);
    int guard = 10000;
    if (root.type != DP_NULL) engineLines(dpBookmarkGetFirst(&root), 0, out, guard);
    return out;
}

// The same outline as qpdf sees it, in the line format of engineLines, so that one expected list
// serves both readers. The options are copied because the key that limits the JSON to the outline
// is added to them.
std::vector<std::string> qpdfOutline(const std::string& path,
                                     const std::vector<std::string>& options = {}) {
    std::vector<std::string> opts = options;
    opts.push_back("--json-key=outlines");
    ProcResult r = qpdfJson(path, opts);
    std::vector<std::string> out;
    jsonOutlineLines(Json::parse(r.out)["outlines"], 0, out);
    return out;
}

// A document of n empty pages: the catalogue is object 1, the page tree 2, and page i is object 10
// + i. Numbers 3 to 9 stay free for the outline objects the tests add. With n = 2, Kids is "10 0 R
// 11 0 R", and both pages inherit the MediaBox.
PdfBuild pages(int n) {
    PdfBuild b;
    std::string kids;
    for (int i = 0; i < n; i++) kids += std::to_string(10 + i) + " 0 R ";
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) +
                   " /MediaBox [0 0 600 800] >>";
    for (int i = 0; i < n; i++) b.objects[10 + i] = "<< /Type /Page /Parent 2 0 R >>";
    return b;
}

class BookmarkTest : public DocFileTest {
protected:
    // Adds a titled item as a child of the parent. The checks are EXPECT and not ASSERT because
    // ASSERT returns without a value and cannot stand in a function that returns one.
    DPDict* Item(DPDict* parent, const char16_t* title) {
        DPDict* item = dpBookmarkAddChild(doc, parent, nullptr);
        EXPECT_NE(item, nullptr);
        EXPECT_EQ(dpBookmarkSetiTitle(doc, item, reinterpret_cast<const ichar*>(title)), 0);
        return item;
    }
    // An entry that is absent or not an integer reads as 0, so a result of 0 does not tell a
    // stored zero from no Count at all.
    static int32_t Count(DPDict* d) {
        DPObj* v = dpDictRawValue(d, "Count");
        return v && v->type == DP_INT ? v->u.i : 0;
    }
};

// The tree is A with children B and C, D below B, and E beside A. A therefore counts B, C and D,
// which is 3, and the root counts all five items, not just its two children.
TEST_F(BookmarkTest, CountsAreDescendants) {
    ASSERT_NE(Open(pages(1).classic()), nullptr);
    DPDict* root = dpDocCreateOutlinesDict(doc);
    DPDict* a = Item(root, u"A");
    DPDict* b = Item(a, u"B");
    Item(a, u"C");
    Item(b, u"D");
    DPDict* e = Item(root, u"E");
    ASSERT_EQ(dpBookmarkUpdateCounts(doc, root), 0);
    EXPECT_EQ(Count(a), 3);
    EXPECT_EQ(Count(b), 1);
    EXPECT_EQ(Count(e), 0);
    EXPECT_EQ(Count(root), 5);
}

// The chain starts from a bare dictionary that has no Parent. Both calls name the first item, yet
// the third must land behind the second: appending goes to the end of the chain and not directly
// after the item given.
TEST_F(BookmarkTest, SiblingWithoutParentAndPrivateCharacters) {
    ASSERT_NE(Open(pages(1).classic()), nullptr);
    DPDict* first = dpDictCreateIndirect(doc);
    DPDict* second = dpBookmarkAppendSibling(doc, first, nullptr);
    DPDict* third = dpBookmarkAppendSibling(doc, first, nullptr);
    ASSERT_TRUE(second && third);
    // The links are stored as references, so they are compared by object id and not by dictionary
    // pointer.
    EXPECT_EQ(dpDictRawValue(first, "Next")->u.id, dpDictGetId(second));
    EXPECT_EQ(dpDictRawValue(second, "Next")->u.id, dpDictGetId(third));
    EXPECT_EQ(dpDictRawValue(third, "Prev")->u.id, dpDictGetId(second));
    // The private-use character 0xE000 is left out of the stored title. What remains is the byte
    // order mark FE FF, then 00 61 and 00 62, six bytes in all; the expected string needs its
    // explicit length because it contains zero bytes.
    const ichar title[] = {u'a', 0xE000, u'b', 0};
    ASSERT_EQ(dpBookmarkSetiTitle(doc, first, title), 0);
    DPObj* stored = dpDictRawValue(first, "Title");
    EXPECT_EQ(
        std::string(reinterpret_cast<char*>(stored->u.str->bytes), size_t(stored->u.str->length)),
        std::string("\xFE\xFF\0a\0b", 6));
    // An object that is no dictionary gives a null title and sets the type error, so a caller can
    // tell it from an item that merely has no title.
    DPObj notDict{};
    EXPECT_EQ(dpBookmarkGetiTitle(&notDict), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_TYPE_CHECK);
}

TEST_F(BookmarkTest, BuiltOutlineReadsBackInQpdf) {
    ASSERT_NE(Open(pages(3).classic()), nullptr);
    DPDict* top1 = dpDictCreateIndirect(doc);
    // This call makes the outline root with top1 already in it. The root is then fetched through
    // the catalogue, which also shows that it was attached there.
    ASSERT_EQ(dpDocCreateOutlinesWithItem(doc, top1), 0);
    DPDict* root = dpObjAsDict(dpDictValue(dpDocGetCatalog(doc), "Outlines"));
    ASSERT_NE(root, nullptr);
    // The fields run top, left, bottom, right. The number after the rectangle in the calls below
    // is the page index from 0, so 0, 1 and 2 must come back from qpdf as pages 1, 2 and 3.
    DPRect r{700, 50, 100, 300};
    // The titles cover accented Latin, a dash, Greek with a character that needs a surrogate pair
    // in UTF-16, and plain ASCII, so a fault in either direction of the text conversion shows.
    const char16_t* titles[] = {u"Überblick", u"Kapitel – eins", u"Ελληνικά 𝄞", u"plain", u"Ende"};
    ASSERT_EQ(
        dpBookmarkSetTitleAndDest(doc, top1, reinterpret_cast<const ichar*>(titles[0]), &r, 0, 1),
        0);
    DPDict* mid = dpBookmarkAddChild(doc, top1, nullptr);
    ASSERT_EQ(
        dpBookmarkSetTitleAndDest(doc, mid, reinterpret_cast<const ichar*>(titles[1]), &r, 1, 0),
        0);
    DPDict* deep = dpBookmarkAddChild(doc, mid, nullptr);
    ASSERT_EQ(
        dpBookmarkSetTitleAndDest(doc, deep, reinterpret_cast<const ichar*>(titles[2]), &r, 2, 0),
        0);
    DPDict* deep2 = dpBookmarkAddChild(doc, mid, nullptr);
    ASSERT_EQ(
        dpBookmarkSetTitleAndDest(doc, deep2, reinterpret_cast<const ichar*>(titles[3]), &r, 2, 0),
        0);
    DPDict* top2 = dpBookmarkAddChild(doc, root, nullptr);
    ASSERT_EQ(
        dpBookmarkSetTitleAndDest(doc, top2, reinterpret_cast<const ichar*>(titles[4]), &r, 1, 0),
        0);
    // The counts are brought up to date once the tree is complete and before it is written, since
    // the file is then checked by qpdf.
    ASSERT_EQ(dpBookmarkUpdateCounts(doc, root), 0);
    std::string out = at("outline.pdf");
    ASSERT_EQ(dpDocSerialise(out.c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
    EXPECT_EQ(qpdfCheck(out).status, 0);
    std::vector<std::string> expected{"Überblick", "  Kapitel – eins", "    Ελληνικά 𝄞",
                                      "    plain", "Ende"};
    EXPECT_EQ(qpdfOutline(out), expected);
    ProcResult json = qpdfJson(out, {"--json-key=outlines"});
    Json items = Json::parse(json.out)["outlines"];
    ASSERT_EQ(items.items.size(), 2u);
    EXPECT_EQ(items.items[0]["destpageposfrom1"].n, 1);
    EXPECT_EQ(items.items[0]["kids"].items[0]["kids"].items[0]["destpageposfrom1"].n, 3);
    EXPECT_EQ(items.items[1]["destpageposfrom1"].n, 2);
    // Reading the saved file back through the engine checks its own reader against the list qpdf
    // agreed with, on objects parsed from the file and not on those built above.
    DPDOC* again = Open(readTextFile(out), "again.pdf");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(engineOutline(again), expected);
}

TEST_F(BookmarkTest, InsertedFileBringsItsOutlineUnderOneItem) {
    // Three sibling items point at the first, third and fourth page of the source, objects 10, 12
    // and 13.
    PdfBuild src = pages(4);
    src.objects[1] = "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>";
    src.objects[3] = "<< /Type /Outlines /First 4 0 R /Last 6 0 R /Count 3 >>";
    src.objects[4] = "<< /Title (one) /Parent 3 0 R /Next 5 0 R /Dest [10 0 R /Fit] >>";
    src.objects[5] = "<< /Title (two) /Parent 3 0 R /Prev 4 0 R /Next 6 0 R /Dest [12 0 R /Fit] >>";
    src.objects[6] = "<< /Title (three) /Parent 3 0 R /Prev 5 0 R /Dest [13 0 R /Fit] >>";
    writeTextFile(at("marks.pdf"), src.classic());
    // The target has two pages and no outline of its own, so the root looked up after the
    // insertion has to be made by it.
    ASSERT_NE(Open(pages(2).classic(), "target.pdf"), nullptr);
    // Pages 1-3 only: "three" points at a page not taken along.
    ASSERT_EQ(
        dpDocInsertPagesFromFile(doc, at("marks.pdf").c_str(), 1, 0, nullptr, 0, 2, 0, nullptr, 0),
        0)
        << kvnErrorText();
    DPDict* root = dpObjAsDict(dpDictValue(dpDocGetCatalog(doc), "Outlines"));
    ASSERT_NE(root, nullptr);
    // The root counts the group item and its three children, which gives 4; the group counts the
    // three alone.
    EXPECT_EQ(Count(root), 4);
    DPDict* group = dpObjAsDict(dpDictValue(root, "First"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(Count(group), 3);
    std::vector<std::string> expected{"Bookmarks from marks.pdf", "  one", "  two", "  three"};
    EXPECT_EQ(engineOutline(doc), expected);
    // The item for the page left out is kept with its title. Its destination array stays too, with
    // null in the place of the page reference.
    DPDict* three = dpObjAsDict(dpDictValue(group, "Last"));
    DPObj* dest = dpDictValue(three, "Dest");
    ASSERT_NE(dest, nullptr);
    EXPECT_EQ(dest->u.array->vector[0].type, DP_NULL);
    std::string out = at("out.pdf");
    ASSERT_EQ(dpDocSerialise(out.c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0) << kvnErrorText();
    EXPECT_EQ(qpdfCheck(out).status, 0);
    EXPECT_EQ(qpdfOutline(out), expected);
    Json items = Json::parse(qpdfJson(out, {"--json-key=outlines"}).out)["outlines"];
    // The inserted pages follow the two of the target, so the first source page becomes 2 + 1 = 3
    // and the third becomes 2 + 3 = 5.
    EXPECT_EQ(items.items[0]["kids"].items[0]["destpageposfrom1"].n, 3);
    EXPECT_EQ(items.items[0]["kids"].items[1]["destpageposfrom1"].n, 5);
}

TEST_F(BookmarkTest, FilterKeepsTheItemsOfOnePage) {
    // A holds B and B holds C, with D beside A. B alone points at page object 11, so filtering for
    // page 10 removes it and moves its child C up to A.
    PdfBuild b = pages(2);
    b.objects[3] = "<< /Title (A) /Dest [10 0 R /Fit] /First 4 0 R /Last 4 0 R /Next 6 0 R >>";
    b.objects[4] = "<< /Title (B) /Dest [11 0 R /Fit] /Parent 3 0 R /First 5 0 R /Last 5 0 R >>";
    b.objects[5] = "<< /Title (C) /Dest [10 0 R /Fit] /Parent 4 0 R >>";
    b.objects[6] = "<< /Title (D) /Dest [10 0 R /Fit] /Prev 3 0 R >>";
    ASSERT_NE(Open(b.classic()), nullptr);
    DPDict* parent = dpDocCreateOutlinesDict(doc);
    // Starting from -1 makes the later check for 0 prove that the call really wrote its result.
    int error = -1;
    dpBookmarkFilterByPage(doc, 10, parent, dpObjAsDict(Get(3)), &error);
    EXPECT_EQ(error, 0);
    std::vector<std::string> lines;
    int guard = 100;
    // The walk starts from an object and not a dictionary, so the filtered parent is wrapped in a
    // local one.
    DPObj root;
    root.type = DP_DICT;
    root.u.raw = 0;
    root.u.dict = parent;
    engineLines(dpBookmarkGetFirst(&root), 0, lines, guard);
    EXPECT_EQ(lines, (std::vector<std::string>{"A", "  C", "D"}));
}

TEST_F(BookmarkTest, JoinedFilesAddOneGroupEach) {
    PdfBuild src = pages(2);
    src.objects[1] = "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>";
    src.objects[3] = "<< /Type /Outlines /First 4 0 R /Last 5 0 R /Count 2 >>";
    src.objects[4] = "<< /Title (one) /Parent 3 0 R /Next 5 0 R /Dest [10 0 R /Fit] >>";
    src.objects[5] = "<< /Title (two) /Parent 3 0 R /Prev 4 0 R /Dest [11 0 R /Fit] >>";
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) writeTextFile(at(name), src.classic());
    // The paths need named strings because the array below holds only pointers into them, which
    // must stay valid during the merge.
    std::string a = at("a.pdf"), b = at("b.pdf"), c = at("c.pdf"), out = at("joined.pdf");
    const char* paths[] = {a.c_str(), b.c_str(), c.c_str()};
    ASSERT_EQ(dpDocMergeFiles(paths, 3, out.c_str(), nullptr, 0), 0) << kvnErrorText();
    EXPECT_EQ(qpdfCheck(out).status, 0);
    // The items of the first file stay at the top level, while each later file has its items
    // gathered under one group named after it.
    std::vector<std::string> expected{"one",   "two",   "Bookmarks from b.pdf",
                                      "  one", "  two", "Bookmarks from c.pdf",
                                      "  one", "  two"};
    EXPECT_EQ(qpdfOutline(out), expected);
    Json items = Json::parse(qpdfJson(out, {"--json-key=outlines"}).out)["outlines"];
    ASSERT_EQ(items.items.size(), 4u);
    // Each file brings two pages. The second item of b.pdf therefore leads to page 2 + 2 = 4, and
    // the first item of c.pdf to page 4 + 1 = 5.
    EXPECT_EQ(items.items[1]["destpageposfrom1"].n, 2);
    EXPECT_EQ(items.items[2]["kids"].items[1]["destpageposfrom1"].n, 4);
    EXPECT_EQ(items.items[3]["kids"].items[0]["destpageposfrom1"].n, 5);
}

TEST_F(BookmarkTest, LoopingNextChainEndsEveryWalk) {
    PdfBuild b = pages(2);
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>";
    b.objects[3] = "<< /Type /Outlines /First 4 0 R /Last 5 0 R >>";
    // Three kinds of loop in one outline: a and b follow each other through Next, c is its own
    // Next, and the First of c leads back up to its parent a.
    b.objects[4] = "<< /Title (a) /Parent 3 0 R /Next 5 0 R /First 6 0 R >>";
    b.objects[5] = "<< /Title (b) /Parent 3 0 R /Next 4 0 R >>";
    b.objects[6] = "<< /Title (c) /Parent 4 0 R /Next 6 0 R /First 4 0 R >>";
    writeTextFile(at("loop.pdf"), b.classic());
    ASSERT_NE(Open(readTextFile(at("loop.pdf")), "loopdoc.pdf"), nullptr);
    DPDict* root = dpObjAsDict(dpDictValue(dpDocGetCatalog(doc), "Outlines"));
    ASSERT_EQ(dpBookmarkUpdateCounts(doc, root), 0);
    // Despite the loops, a, b and c are counted once each.
    EXPECT_EQ(Count(root), 3);
    // Appending looks for the end of a chain that has none, so it must stop by itself and still
    // deliver a new item.
    DPDict* extra = dpBookmarkAppendSibling(doc, dpObjAsDict(dpDictValue(root, "First")), nullptr);
    EXPECT_NE(extra, nullptr);
    int error = -1;
    DPDict* parent = dpDictCreateIndirect(doc);
    dpBookmarkFilterByPage(doc, 10, parent, dpObjAsDict(dpDictValue(root, "First")), &error);
    EXPECT_EQ(error, 0);
    // The copy into another document ends too.
    DPDOC* target = Open(pages(1).classic(), "target.pdf");
    ASSERT_NE(target, nullptr);
    // The loop is read afresh from the file, because the document opened first has since been
    // given counts and an extra item.
    DPDOC* src = Open(readTextFile(at("loop.pdf")), "loop2.pdf");
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(dpBookmarkCopyTree(target, src, 0, 0, -1), 0) << kvnErrorText();
}

}  // namespace
