// Structure tags: the tag information made at open, the catalogue, RoleMap
// types, tree walks, marked content resolved through the ParentTree, table
// cells, attributes by owner, Layout attributes in style resolution, and
// damaged trees (loops, great depth, MCIDs out of range).
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dptags.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/text/dpstyles.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/doc/tagfile.h"

namespace {

// Builds small PDFs as text, opens them, and compares what the tag functions answer with the
// structure objects written into the file. A test usually goes from TaggedPage through Open to a
// page, takes the property dictionaries of its marks with MarkDicts, and checks that a mark leads
// to the dictionary Elem returns for an object number. Elements are compared by pointer, so
// repeated lookups of one object must give the same dictionary. The helpers read `doc`, which is
// the document of the latest Open. Pages are freed by the tests themselves, before TearDown frees
// the documents.
class TagTest : public DocFileTest {
protected:
    // Follows `doc`, so after a second Open in the same test it answers for the new document.
    DPTagCatalogue* Info() { return doc ? doc->structureTree : nullptr; }
    // Goes through a set, so the comparison ignores the order of the names and would not show a
    // name listed twice. An empty catalogue gives a null array with n 0, which skips the loop and
    // ends as an empty set.
    std::set<std::string> Catalogue() {
        int32_t n = 0;
        const char** names = dpTagCatalogueGetArray(Info(), &n);
        std::set<std::string> out;
        for (int32_t i = 0; i < n; i++) out.insert(names[i]);
        // Only the array is released here; the names were copied into strings and their originals
        // are left alone.
        free(names);
        return out;
    }
    DPDict* Elem(uint32_t number) { return dpObjAsDict(Get(number)); }
    // The tag functions take a DPObj pointer, so the dictionary is wrapped in a value. The
    // dictionary itself is not copied, and the wrapper has to be a local that outlives the call.
    static DPObj DictObj(DPDict* d) {
        DPObj v{};
        v.type = DP_DICT;
        v.u.dict = d;
        return v;
    }
    // The property dictionaries of the page's BDC marks, in paint order.
    static std::vector<DPDict*> MarkDicts(DPPage* page) {
        // Fetching the first visual is enough to have the page's content read: several tests come
        // here straight from dpDocGetPage without dpPageParse. The status is not passed on, which
        // is why callers assert the number of marks before indexing.
        std::vector<DPDict*> out;
        int status = 0;
        for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o))
            if (o->kind == DP_VIS_BDC) {
                auto* m = static_cast<DPMarkObj*>(o);
                // Marks with other properties are skipped, so an index into the result counts only
                // the marks with a dictionary, not all BDC operators of the page.
                if (m->properties.type == DP_DICT) out.push_back(m->properties.u.dict);
            }
        return out;
    }

    // One page with the given StructParents, content and structure objects
    // from number 10 on (10 the StructTreeRoot).
    std::string TaggedPage(const std::string& content, const std::vector<std::string>& objects,
                           int structParents = 0, bool withRoot = true) {
        PdfBuild b;
        b.objects[1] = withRoot ? "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R >>"
                                : "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        // StructParents is the key under which the page's array is looked up in the ParentTree, so
        // a test passing 7 needs an entry 7 in its Nums.
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
            " /StructParents " +
            std::to_string(structParents) +
            " /Resources << /Font << /F1 << /Type /Font /Subtype /Type1"
            " /BaseFont /Helvetica >> >> >> >>";
        b.objects[4] = PdfBuild::stream("", content);
        // Position decides the number: objects[0] becomes 10 and objects[2] becomes 12, and the
        // references inside the given texts must match. Numbers 5 to 9 stay undefined, which the
        // loop test uses for a Pg that leads nowhere.
        for (size_t i = 0; i < objects.size(); i++) b.objects[int(10 + i)] = objects[i];
        return b.classic();
    }
};

}  // namespace

// Edge cases, one file each.
TEST_F(TagTest, NoStructTreeRootGivesAnEmptyCatalogue) {
    ASSERT_NE(Open(TaggedPage("BT /F1 9 Tf /P <</MCID 0>> BDC (x) Tj EMC ET", {}, 0, false)),
              nullptr);
    ASSERT_NE(Info(), nullptr);
    EXPECT_EQ(dpTagRootGetNumKids(doc), 0);
    kvnErrorClear();  // the catalogue is empty before any page is read
    // Starts at a value that is not the answer, so the 0 expected below must have been written by
    // the call.
    int32_t n = 7;
    EXPECT_EQ(dpTagCatalogueGetArray(Info(), &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(kvnErrorCode(), 0);
    // Tags met in content still enter the catalogue; the MCID has no tree.
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(dpPageParse(page), 0);
    EXPECT_EQ(Catalogue(), (std::set<std::string>{"P"}));
    std::vector<DPDict*> marks = MarkDicts(page);
    ASSERT_EQ(marks.size(), 1u);
    // The mark does carry an MCID, so the failure comes from the absent root alone and is reported
    // as an error code with a text.
    EXPECT_EQ(dpTagResolveMCID(page, marks[0]), KVN_ERR_NO_SUCH_OBJECT);
    EXPECT_STREQ(kvnErrorText(), "Document has not StructTreeRoot");
    dpPageFree(page);
}

// Opens three files under different names. The earlier documents stay open until TearDown, and a
// repeated name would rewrite the file beneath one of them.
TEST_F(TagTest, CatalogueFromRoleMapOrTree) {
    // With a RoleMap its names are the catalogue and the tree is not walked.
    ASSERT_NE(
        Open(TaggedPage("",
                        {"<< /Type /StructTreeRoot /K 11 0 R /RoleMap << /Custom /H1 /H1 /H >> >>",
                         "<< /Type /StructElem /S /Document /P 10 0 R /K [12 0 R] >>",
                         "<< /Type /StructElem /S /Sect /P 11 0 R /K [] >>"}),
             "rolemap.pdf"),
        nullptr);
    // Only the keys count: H is a value in the RoleMap and does not appear. Document and Sect are
    // absent although Document has a kid, which shows that the elements were not visited.
    EXPECT_EQ(Catalogue(), (std::set<std::string>{"Custom", "H1"}));
    // Without one, every element with kids: not Sect (an empty K) nor Art
    // (none).
    ASSERT_NE(
        Open(TaggedPage("",
                        {"<< /Type /StructTreeRoot /K [11 0 R] >>",
                         "<< /Type /StructElem /S /Document /P 10 0 R /K [12 0 R 13 0 R 14 0 R] >>",
                         "<< /Type /StructElem /S /Sect /P 11 0 R /K [] >>",
                         "<< /Type /StructElem /S /Art /P 11 0 R >>",
                         "<< /Type /StructElem /S /P /P 11 0 R /K 0 >>"}),
             "tree.pdf"),
        nullptr);
    // P is included through /K 0: a single integer is a kid, even when the MCID is 0.
    EXPECT_EQ(Catalogue(), (std::set<std::string>{"Document", "P"}));
    // The file's RoleMap itself is left as it was.
    ASSERT_NE(Open(taggedFile(), "tagged.pdf"), nullptr);
    DPPage* p = dpDocGetPage(doc, 0);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(dpPageParse(p), 0);
    EXPECT_EQ(Catalogue(), (std::set<std::string>{"Figures", "Heading", "P", "TD"}));
    // The catalogue holds four names by now while the RoleMap still has two entries, so collecting
    // names must not add to the file's own dictionary.
    EXPECT_EQ(dpDictCount(dpDictValueDict(Elem(10), "RoleMap")), 2);
    dpPageFree(p);
}

// Each name along the mapping counts as a type of the element. For element 11 the chain is Custom,
// H1, H, so all three answer 1, while P is not on it and answers 0.
TEST_F(TagTest, RoleMapTypes) {
    ASSERT_NE(Open(TaggedPage(
                  "", {"<< /Type /StructTreeRoot /K [11 0 R 12 0 R 13 0 R] /RoleMap"
                       " << /Custom /H1 /H1 /H /LoopA /LoopB /LoopB /LoopC /LoopC /LoopB >> >>",
                       "<< /Type /StructElem /S /Custom /P 10 0 R >>",
                       "<< /Type /StructElem /S /LoopA /P 10 0 R >>",
                       "<< /Type /StructElem /P 10 0 R >>"})),
              nullptr);
    struct Row {
        uint32_t element;
        const char* name;
        int answer;
    } rows[] = {
        {11, "Custom", 1},
        {11, "H1", 1},
        {11, "H", 1},
        {11, "P", 0},
        // LoopA -> LoopB -> LoopC -> LoopB: a loop not through the start.
        {12, "LoopC", 1},
        {12, "H", 0},
    };
    // Element 12 with "H" is the row that has to run through the whole loop: LoopA, LoopB, LoopC
    // and LoopB again. A check that only watched for a return to LoopA would not end.
    for (const Row& r : rows) {
        DPObj e = DictObj(Elem(r.element));
        EXPECT_EQ(dpTagIsType(nullptr, &e, r.name), r.answer) << r.element << " " << r.name;
    }
    // An element without S and a value that is no dictionary fail with different codes, a missing
    // key and a type check.
    DPObj noS = DictObj(Elem(13));
    EXPECT_EQ(dpTagGetName(&noS), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_MISSING_KEY);
    DPObj number{};
    number.type = DP_INT;
    EXPECT_EQ(dpTagGetName(&number), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_TYPE_CHECK);
    // The type check error of the integer above is still set at this point, so it must be cleared
    // before the code can be expected to be 0.
    DPObj root = DictObj(Elem(10));
    kvnErrorClear();  // the root answers none without an error
    EXPECT_EQ(dpTagGetName(&root), nullptr);
    EXPECT_EQ(kvnErrorCode(), 0);
}

TEST_F(TagTest, KidsOfTheRootAndOfElements) {
    ASSERT_NE(Open(TaggedPage("", {"<< /Type /StructTreeRoot /K 11 0 R >>",
                                   "<< /Type /StructElem /S /Document /P 10 0 R /K [12 0 R 5 << "
                                   "/Type /OBJR /Obj 13 0 R >>] >>",
                                   "<< /Type /StructElem /S /P /P 11 0 R /K 3 >>",
                                   "<< /Type /Annot /Subtype /Link >>"})),
              nullptr);
    // K is a single reference here, not an array, and still counts as one kid. Unlike a single kid
    // of an element further down, its index is checked, so index 1 is a range error.
    EXPECT_EQ(dpTagRootGetNumKids(doc), 1);
    EXPECT_EQ(dpObjAsDict(dpTagRootGetKid(doc, 0)), Elem(11));
    EXPECT_EQ(dpTagRootGetKid(doc, 1), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_RANGE);
    EXPECT_STREQ(kvnErrorText(), "TagElem has only 1 child");

    DPObj document = DictObj(Elem(11));
    // The three kids are of three kinds: a reference to an element, a bare MCID and an object
    // reference dictionary.
    ASSERT_EQ(dpTagElemGetNumKids(&document), 3);
    struct Row {
        int32_t index;
        const char* text;
    } rows[] = {{0, "P"}, {1, "MCID 5"}, {2, "OBJR Annot"}};
    // The text of the third kid names the Type of the object that Obj leads to: object 13 has Type
    // Annot and Subtype Link, and Annot is printed.
    for (const Row& r : rows) {
        char text[200];
        dpTagLeafToStr(dpTagElemGetKid(&document, r.index), text, sizeof text);
        EXPECT_STREQ(text, r.text);
    }
    DPObj p = DictObj(Elem(12));
    EXPECT_EQ(dpTagElemGetNumKids(&p), 1);
    DPObj* only = dpTagElemGetKid(&p, 4);  // the index of a single kid is ignored
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(only->type, DP_INT);
    // A dictionary without K has no kids, and asking for one sets an error text instead of just
    // answering null.
    DPObj annot = DictObj(Elem(13));
    EXPECT_EQ(dpTagElemGetNumKids(&annot), 0);
    EXPECT_EQ(dpTagElemGetKid(&annot, 0), nullptr);
    EXPECT_STREQ(kvnErrorText(), "TagElem has no children");
    // Four bytes hold three characters and the terminator, so "OBJR Annot" is cut to "OBJ".
    char cut[4];
    dpTagLeafToStr(dpTagElemGetKid(&document, 2), cut, sizeof cut);
    EXPECT_STREQ(cut, "OBJ");
}

TEST_F(TagTest, McidResolvedThroughTheParentTree) {
    // MCID 3 on a page with StructParents 7: ParentTree entry 7, element 3.
    std::string content =
        "BT /F1 9 Tf /P <</MCID 3>> BDC (x) Tj EMC /P <</MCID 9>> BDC (x) Tj EMC /Span <</Lang "
        "(en)>> BDC (x) Tj EMC ET";
    ASSERT_NE(
        Open(TaggedPage(
            content,
            {"<< /Type /StructTreeRoot /K [11 0 R 12 0 R 13 0 R 14 0 R] /ParentTree 15 0 R >>",
             "<< /Type /StructElem /S /P /P 10 0 R /Pg 3 0 R /K 0 >>",
             "<< /Type /StructElem /S /P /P 10 0 R /Pg 3 0 R /K 1 >>",
             "<< /Type /StructElem /S /P /P 10 0 R /Pg 3 0 R /K 2 >>",
             "<< /Type /StructElem /S /P /P 10 0 R /K 3 >>",
             "<< /Nums [2 [] 7 [11 0 R 12 0 R 13 0 R 14 0 R]] >>"},
            7)),
        nullptr);
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    std::vector<DPDict*> marks = MarkDicts(page);
    ASSERT_EQ(marks.size(), 3u);
    // Nums holds pairs of key and array, so key 7 gives the four elements and index 3 among them
    // is object 14. The test makes no resolving call for this mark: the link is already there once
    // the page's visuals have been fetched.
    EXPECT_EQ(dpTagGetStructDef(marks[0]), Elem(14));
    EXPECT_EQ(dpTagGetStructDef(marks[1]), nullptr);  // beyond the entry's array
    // Asking again for the mark left without an element gives the reason. Index 9 lies outside the
    // four elements of entry 7, and the text names both numbers.
    EXPECT_EQ(dpTagResolveMCID(page, marks[1]), KVN_ERR_NO_SUCH_OBJECT);
    EXPECT_STREQ(kvnErrorText(), "MCID 9 missing in structParent 7");
    EXPECT_EQ(dpTagResolveMCID(page, marks[2]), 0);  // no MCID: nothing to resolve
    EXPECT_EQ(dpTagGetStructDef(marks[2]), nullptr);
    // The element's page comes from its own Pg or from an ancestor's.
    EXPECT_EQ(dpTagElemGetPageNum(Elem(13)), 0);
    // Element 14 has no Pg, and neither has its parent, the root, so there is no page to answer.
    EXPECT_EQ(dpTagElemGetPageNum(Elem(14)), -1);
    // The marked content of element 14 is the first mark.
    DPObj leaf = DictObj(Elem(14));
    int32_t n = 0;
    // The caller owns the returned array and frees it; the marks in it stay with the page.
    DPVisObj** found = dpTagLeafGetVisual(page, &leaf, &n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(static_cast<DPMarkObj*>(found[0])->properties.u.dict, marks[0]);
    free(found);
    DPObj other = DictObj(Elem(11));
    // Element 11 has /K 0, but the content has no mark with MCID 0. The count must be reset as
    // well, since n still holds 1 from the call before.
    EXPECT_EQ(dpTagLeafGetVisual(page, &other, &n), nullptr);
    EXPECT_EQ(n, 0);
    // The hidden entry stays out of what is written.
    EXPECT_EQ(dpDictRawValue(marks[0], "StructDef")->type, DP_OPERATOR);
    dpPageFree(page);
}

TEST_F(TagTest, TableCellsAndAncestors) {
    // An element whose class the RoleMap maps to TD is a cell.
    std::string content =
        "BT /F1 9 Tf /Span <</MCID 0>> BDC (x) Tj EMC /Span <</MCID 1>> BDC (x) Tj EMC /Span "
        "<</MCID 2>> BDC (x) Tj EMC ET";
    ASSERT_NE(
        Open(TaggedPage(
            content, {"<< /Type /StructTreeRoot /K [11 0 R] /ParentTree 16 0 R /RoleMap << "
                      "/cellish /TD /Row /TR >> >>",
                      "<< /Type /StructElem /S /Table /P 10 0 R /K [12 0 R] >>",
                      "<< /Type /StructElem /S /Row /P 11 0 R /K [13 0 R 14 0 R] >>",
                      "<< /Type /StructElem /S /Div /C [/wide 0 /cellish] /P 12 0 R /K [15 0 R] >>",
                      "<< /Type /StructElem /S /Div /P 12 0 R /K [1] >>",
                      "<< /Type /StructElem /S /Span /P 13 0 R /K [0] >>",
                      "<< /Nums [0 [15 0 R 14 0 R 17 0 R]] >>",
                      "<< /Type /StructElem /S /TD /P 10 0 R /K [2] >>"})),
        nullptr);
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    std::vector<DPDict*> marks = MarkDicts(page);
    ASSERT_EQ(marks.size(), 3u);
    // Mark 0 leads to Span 15, whose parent 13 has the class cellish, mapped to TD; above it Row
    // 12 is mapped to TR, and 11 is the Table. Mark 1 leads to Div 14, which has no class and so
    // no cell. Mark 2 leads to 17, a TD directly below the root: the ancestor search finds it, but
    // without a row and a table it is no table cell.
    struct Row {
        size_t mark;
        int answer;
        uint32_t cell;
    } rows[] = {{0, 1, 13}, {1, 0, 0}, {2, 0, 17}};
    for (const Row& r : rows) {
        // The value passed is the mark's property dictionary, not a structure element, so both
        // functions first have to get from the mark to its element.
        DPObj leaf = DictObj(marks[r.mark]);
        DPDict *table = nullptr, *row = nullptr, *cell = nullptr;
        EXPECT_EQ(dpTagGetTableCell(page, &leaf, &table, &row, &cell), r.answer) << r.mark;
        // The search starts with the mark's own element, as mark 2 shows: 17 is found although it
        // is not above anything. Cell 0 in the rows means that none is expected.
        EXPECT_EQ(dpTagLeafFindAncestor(page, &leaf, "TD"), r.cell ? Elem(r.cell) : nullptr)
            << r.mark;
        if (r.answer) {
            EXPECT_EQ(table, Elem(11));
            EXPECT_EQ(row, Elem(12));
            EXPECT_EQ(cell, Elem(13));
        }
    }
    DPObj number{};
    number.type = DP_INT;
    EXPECT_EQ(dpTagLeafFindAncestor(page, &number, "TD"), nullptr);
    // A name is refused with a type check error. For the integer before it only the null answer is
    // checked.
    DPObj name{};
    dpObjSetName("P", &name);
    EXPECT_EQ(dpTagLeafFindAncestor(page, &name, "TD"), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_TYPE_CHECK);
    dpPageFree(page);
}

// Element 11 has attributes from two sources: its own A array, partly by reference, and the
// classes a and t of the ClassMap.
TEST_F(TagTest, AttributesByOwner) {
    ASSERT_NE(
        Open(TaggedPage("", {"<< /Type /StructTreeRoot /K [11 0 R] /ClassMap << /a << /O /Layout "
                             "/TextAlign /Center /Width 9 >> /t << /O /Table /ColSpan 2 >> >> >>",
                             "<< /Type /StructElem /S /P /P 10 0 R /C [/a /t] /A [<< /O /List "
                             "/TextAlign /End >> 12 0 R << /O /Layout /Width 5 >>] >>",
                             "<< /O /Layout /SpaceAfter 3 /TextAlign /Justify >>"})),
        nullptr);
    DPDict* e = Elem(11);
    DPDict* found[DP_TAG_ATTRS_MAX];
    int32_t n = 0;
    // Counts only the element's own Layout dictionaries, object 12 and the one with Width 5. The
    // Layout class a would make it three; classes are asked for separately below.
    dpTagElemGetAttrs(e, "Layout", &n, found);
    EXPECT_EQ(n, 2);
    dpTagElemGetClassAttrs(e, "Table", &n, found);
    EXPECT_EQ(n, 1);
    DPObj center{};
    dpObjSetName("Center", &center);
    struct Row {
        const char* owner;
        const char* key;
        const DPObj* value;
        std::string answer;
    } rows[] = {
        {"Layout", "TextAlign", nullptr, "/Justify"},  // A before the classes, List not asked
        {"Layout", "TextAlign", &center, "/Center"},   // only that value
        {"Layout", "Width", nullptr, "5"},
        {"Table", "ColSpan", nullptr, "2"},
        {"List", "TextAlign", nullptr, "/End"},
        {"Layout", "Missing", nullptr, "(none)"},
    };
    // For TextAlign without a wanted value, object 12 answers Justify before class a is reached.
    // With Center wanted, Justify does not match and the search goes on to class a. Width is 5
    // from A and not 9 from the class for the same reason.
    for (const Row& r : rows) {
        DPObj* v = dpTagElemFindAttr(e, r.owner, r.key, r.value);
        EXPECT_EQ(v ? std::string(dpObjToStr(v)) : "(none)", r.answer) << r.owner << " " << r.key;
    }
    EXPECT_STREQ(dpObjToStr(dpTagGetLayoutAttr(e, "Layout", "SpaceAfter")), "3");
}

// A paragraph style that is a resolved BDC's properties takes TextAlign /End
// from its element's Layout class attributes: alignment 'R'.
TEST_F(TagTest, LayoutAttributesResolveStyles) {
    ASSERT_NE(Open(taggedFile()), nullptr);
    DPPage* page = dpDocGetPage(doc, 1);
    ASSERT_NE(page, nullptr);
    std::vector<DPDict*> marks = MarkDicts(page);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(dpTagGetStructDef(marks[0]), Elem(20));
    EXPECT_EQ(dpStyleAlignFromName(dpStyleGetName(marks[0], "TextAlign")), 'R');
    DPDict* holder = nullptr;
    EXPECT_EQ(dpStyleGetReal(marks[0], "SpaceBefore"), 6.0f);
    // The holder is the ClassMap's own dictionary, compared by pointer, so the value is found
    // where it stands and not copied into the mark's properties.
    dpStyleFindKey(marks[0], "SpaceBefore", &holder);
    EXPECT_EQ(holder, dpDictValueDict(dpDictValueDict(Elem(10), "ClassMap"), "right"));
    dpPageFree(page);
}

// The element found for a Properties resource is the engine's own: the
// saved file holds the resource as it was.
TEST_F(TagTest, StructDefIsNeverWritten) {
    // Built by hand because the properties must be a separate object: the content names MC0, and
    // the page's resources lead from there to object 5.
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /StructParents 0"
        " /Resources << /Properties << /MC0 5 0 R >> /Font << /F1 << /Type /Font /Subtype /Type1"
        " /BaseFont /Helvetica >> >> >> >>";
    b.objects[4] = PdfBuild::stream("", "BT /F1 9 Tf /P /MC0 BDC (x) Tj EMC ET");
    b.objects[5] = "<< /MCID 0 >>";
    b.objects[10] = "<< /Type /StructTreeRoot /K [11 0 R] /ParentTree << /Nums [0 [11 0 R]] >> >>";
    b.objects[11] = "<< /Type /StructElem /S /P /P 10 0 R /Pg 3 0 R /K 0 >>";
    ASSERT_NE(Open(b.classic()), nullptr);
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(dpPageParse(page), 0);
    DPDict* props = dpObjAsDict(Get(5));
    ASSERT_NE(props, nullptr);
    // The link is put into object 5 itself, a dictionary that belongs to the file. That is why
    // saving has to leave the entry out.
    EXPECT_EQ(dpTagGetStructDef(props), Elem(11));
    dpPageFree(page);
    ASSERT_EQ(dpDocSerialise(at("saved.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0)
        << kvnErrorText();
    std::string saved = readTextFile(at("saved.pdf"));
    EXPECT_EQ(saved.find("StructDef"), std::string::npos);
    // Shows that the dictionary was written, and as readable text. Without this check, a lost or
    // packed object 5 would also make the search for StructDef come up empty.
    EXPECT_NE(saved.find("/MCID 0"), std::string::npos);
}

// Damaged trees: every walk ends, without deep recursion, within seconds.
TEST_F(TagTest, LoopsDepthAndRangesEnd) {
    // One clock covers both the looping file and the deep one, and is read again at the end of the
    // test.
    auto start = std::chrono::steady_clock::now();
    // K and P loops: 11 -> 12 -> 11; RoleMap loop; the catalogue is walked.
    ASSERT_NE(
        Open(TaggedPage(
                 "BT /F1 9 Tf /P <</MCID 0>> BDC (x) Tj EMC /P <</MCID -4>> BDC (x) Tj EMC /P "
                 "<</MCID 2147483647>> BDC (x) Tj EMC ET",
                 {"<< /Type /StructTreeRoot /K [11 0 R] /ParentTree << /Nums [0 [12 0 R]] >> >>",
                  "<< /Type /StructElem /S /Sect /P 12 0 R /Pg 7 0 R /K [12 0 R] >>",
                  "<< /Type /StructElem /S /P /P 11 0 R /K [11 0 R 0] >>"}),
             "loops.pdf"),
        nullptr);
    EXPECT_EQ(Catalogue(), (std::set<std::string>{"Sect", "P"}));
    // Element 12 has no Pg, so its parent 11 is asked, and that one names object 7, which
    // TaggedPage does not define.
    EXPECT_EQ(dpTagElemGetPageNum(Elem(12)), -1);  // a Pg naming no page
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    std::vector<DPDict*> marks = MarkDicts(page);
    ASSERT_EQ(marks.size(), 3u);
    // MCID 0 is the only valid index of the one-element array. The other two marks try a negative
    // index and the largest 32-bit integer, and both must stay without an element.
    EXPECT_EQ(dpTagGetStructDef(marks[0]), Elem(12));
    EXPECT_EQ(dpTagGetStructDef(marks[1]), nullptr);
    EXPECT_EQ(dpTagGetStructDef(marks[2]), nullptr);
    DPObj leaf = DictObj(marks[0]);
    EXPECT_EQ(dpTagLeafFindAncestor(page, &leaf, "Table"), nullptr);
    // The parents run 12, 11, 12 and so on without a table, so the walk must notice the loop. The
    // three results may be passed as null when only the answer is wanted.
    EXPECT_EQ(dpTagGetTableCell(page, &leaf, nullptr, nullptr, nullptr), 0);
    dpPageFree(page);

    // A chain 10,000 elements deep.
    std::vector<std::string> objects{"<< /Type /StructTreeRoot /K [11 0 R] >>"};
    const int depth = 10000;
    // Step i writes object 11 + i with parent 10 + i and kid 12 + i. The first one's parent is the
    // root, 10, and the last, object 10010, ends the chain with MCID 0.
    for (int i = 0; i < depth; i++)
        objects.push_back("<< /Type /StructElem /S /L" + std::to_string(i % 3) + " /P " +
                          std::to_string(i == 0 ? 10 : 10 + i) + " 0 R /K [" +
                          (i + 1 < depth ? std::to_string(12 + i) + " 0 R" : "0") + "] >>");
    ASSERT_NE(Open(TaggedPage("", objects), "deep.pdf"), nullptr);
    EXPECT_EQ(Catalogue(), (std::set<std::string>{"L0", "L1", "L2"}));
    // Starting at the deepest element and asking for a name that does not occur makes the search
    // climb all 10,000 levels.
    DPObj deepest = DictObj(Elem(10 + depth));
    EXPECT_EQ(dpTagLeafFindAncestor(nullptr, &deepest, "Missing"), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}
