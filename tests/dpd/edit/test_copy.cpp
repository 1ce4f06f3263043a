// Deep copy between documents: each source object copied once, cycles,
// unique ids matched, page and action dictionaries, and the merge of
// dictionaries within one document.
#include <string>

#include "dpd/assemble/dppagefiles.h"
#include "dpd/edit/dpcopy.h"
#include "dpd/edit/dpimport.h"
#include "dpd/file/dpxref.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/pdfbuild.h"

namespace {

// Holds one new, empty destination document, dst, for each test; the sources are opened through
// the base class. The helpers copy from a source into dst and look at the result there.
class CopyTest : public DocFileTest {
protected:
    void SetUp() override {
        DocFileTest::SetUp();
        dst = dpDocNew();
        ASSERT_NE(dst, nullptr);
    }
    void TearDown() override {
        dpDocFree(dst);
        DocFileTest::TearDown();
    }
    // A source document: catalogue, two pages sharing font 5, and the extra
    // objects given.
    DPDOC* Source(const std::map<int, std::string>& extra = {}) {
        // Page 3 has a bead array that leads to object 9, and 9 leads back to the page. Extra
        // objects are put in last, so one with a number used here replaces the standard object.
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 400] >>";
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /B [9 0 R] /Resources << /Font << /F1 5 0 R >> >> >>";
        b.objects[4] = "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> >> >>";
        b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
        b.objects[9] = "<< /P 3 0 R >>";
        for (auto& [n, text] : extra) b.objects[n] = text;
        return Open(b.classic(), "src" + std::to_string(docs.size()) + ".pdf");
    }
    // The copy starts from a reference and not from the loaded object, so an indirect source
    // object comes back as a reference to its counterpart in dst.
    DPObj Copy(DPDOC* src, uint32_t number, int flag = 0) {
        DPObj ref, out;
        dpObjSetRef(dpObjIdMake(number, 0), &ref);
        EXPECT_EQ(dpObjDeepCopy(dst, src, &ref, &out, flag), 0) << kvnErrorText();
        return out;
    }
    // Resolves against dst, because the ids in a copied value are those of the destination. The
    // cast is needed since the resolver takes a pointer to a non-const object.
    DPDict* DictOf(const DPObj& v) {
        return dpObjAsDict(dpDocResolve(dst, const_cast<DPObj*>(&v)));
    }
    // The destination's objects whose /Type is the name.
    int CountTyped(const char* type) {
        // Cross-reference entries whose id is 0 stand for no object and are skipped; the others
        // are loaded and their Type is compared.
        int n = 0;
        for (int32_t i = 0; i < dpXRefCount(dst); i++)
            if (DPObjId id = dpXRefGetIdAt(dst, i))
                n += dpObjIsName(dpDictRawValue(dpObjAsDict(dpDocGetObj(dst, id)), "Type"), type);
        return n;
    }
    DPDOC* dst = nullptr;
};

TEST_F(CopyTest, SharedFontIsCopiedOnceAcrossPages) {
    DPDOC* src = Source();
    ASSERT_NE(src, nullptr);
    // The loaded page is freed straight after its copy, so the checks below rely on what dst holds
    // and not on the source page record.
    for (int32_t i = 0; i < 2; i++) {
        DPPage* page = dpDocGetPage(src, i);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(dpDocCopyPageToDoc(src, dst, page), 0) << kvnErrorText();
        dpPageFree(page);
    }
    ASSERT_EQ(dst->pageCount, 2);
    DPObj* f[2];
    for (int i = 0; i < 2; i++) {
        DPDict* page = dpObjAsDict(dpDocGetObj(dst, dst->pageObjIds[i]));
        ASSERT_NE(page, nullptr);
        // Page-tree link and beads stay behind; the inherited box comes along.
        EXPECT_EQ(dpDictRawValue(page, "Parent"), nullptr);
        EXPECT_EQ(dpDictRawValue(page, "B"), nullptr);
        EXPECT_NE(dpDictRawValue(page, "MediaBox"), nullptr);
        // The font entry has to remain a reference. Were the font copied into the dictionary
        // itself, there would be no id to compare and nothing shared.
        DPDict* fonts = dpDictValueDict(dpDictValueDict(page, "Resources"), "Font");
        f[i] = dpDictRawValue(fonts, "F1");
        ASSERT_NE(f[i], nullptr);
        ASSERT_EQ(f[i]->type, DP_REF);
    }
    // Equal ids show that both pages use one font, and the count shows that no second, unused copy
    // was left in dst.
    EXPECT_EQ(f[0]->u.id, f[1]->u.id);
    EXPECT_EQ(CountTyped("Font"), 1);
    // Copied again later, the font is still the same object.
    DPObj again = Copy(src, 5);
    EXPECT_EQ(again.type, DP_REF);
    EXPECT_EQ(again.u.id, f[0]->u.id);
}

// Object 6 refers to 7, and 7 refers both to 6 and to itself. The new id of an object must be
// known before its contents are finished, or following these links would never end.
TEST_F(CopyTest, ObjectCycleBecomesTwoObjectsReferringToEachOther) {
    DPDOC* src = Source(
        {{6, "<< /Name /A /Other 7 0 R >>"}, {7, "<< /Name /B /Other 6 0 R /Self 7 0 R >>"}});
    ASSERT_NE(src, nullptr);
    DPObj a = Copy(src, 6);
    ASSERT_EQ(a.type, DP_REF);
    DPDict* da = DictOf(a);
    ASSERT_NE(da, nullptr);
    DPObj* toB = dpDictRawValue(da, "Other");
    ASSERT_NE(toB, nullptr);
    ASSERT_EQ(toB->type, DP_REF);
    // The two must stay separate objects; a wrong match of ids could otherwise let every link in
    // the cycle lead to a.
    EXPECT_NE(toB->u.id, a.u.id);
    DPDict* db = DictOf(*toB);
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(dpObjIsName(dpDictRawValue(db, "Name"), "B"));
    // The links back carry the ids given in dst, not the source numbers 6 and 7.
    EXPECT_EQ(dpDictRawValue(db, "Other")->u.id, a.u.id);
    EXPECT_EQ(dpDictRawValue(db, "Self")->u.id, toB->u.id);
}

TEST_F(CopyTest, UniqueIdMatchReusesTheDestinationObject) {
    // The destination object gets its unique id in two places, as a dictionary entry and in the
    // cross-reference data through dpXRefSetUID. Source object 6 carries the same id.
    DPDict* mine = dpDictCreateIndirect(dst);
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(dpDictPutString(mine, "KVUID", "Z123"), 0);
    ASSERT_EQ(dpXRefSetUID(dst, dpDictGetId(mine), "Z123"), 0);
    DPDOC* src = Source({{6, "<< /KVUID (Z123) /Note (theirs) >>"}, {7, "<< /Use 6 0 R >>"}});
    ASSERT_NE(src, nullptr);
    DPObj use = Copy(src, 7);
    DPDict* copied = DictOf(use);
    ASSERT_NE(copied, nullptr);
    DPObj* ref = dpDictRawValue(copied, "Use");
    ASSERT_NE(ref, nullptr);
    // The reference in the copy leads to the object dst already had. Its contents are not merged
    // either: the Note of the source object does not appear in it.
    EXPECT_EQ(ref->u.id, dpDictGetId(mine));
    EXPECT_EQ(dpDictRawValue(mine, "Note"), nullptr);
}

// What a value becomes in the copy, by case.
TEST_F(CopyTest, ValuesByCase) {
    // Objects 6 and 11 hold the same action on purpose. A source object is copied once, so trying
    // the second flag on object 6 would only return the result of the first.
    DPDOC* src = Source({{6, "<< /S /GoTo /D [3 0 R /Fit] >>"},
                         {7, "<< /S /GoTo /D [/KVNlink1 /Fit] >>"},
                         {8, "<< /Gone 99 0 R /Null null /Str <414243> /Proc {1 2} /Page 3 0 R >>"},
                         {10, "<< /PicInfo 5 /FunkyCache 6 /Kept 7 >>"},
                         {11, "<< /S /GoTo /D [3 0 R /Fit] >>"}});
    ASSERT_NE(src, nullptr);
    // With flag 0 a GoTo loses a destination that names a page object, while one whose first
    // element is a name, as in object 7, is kept.
    struct Case {
        const char* what;
        uint32_t number;
        int flag;
        const char* key;
        bool present;
    } cases[] = {
        {"GoTo with flag 0 loses D", 6, 0, "D", false},
        {"GoTo with flag 1 keeps D", 11, 1, "D", true},
        {"GoTo to a page link keeps D", 7, 0, "D", true},
        {"unloadable object dropped", 8, 0, "Gone", false},
        {"null entry dropped", 8, 0, "Null", false},
        {"string kept", 8, 0, "Str", true},
        {"address entry stays home", 10, 0, "PicInfo", false},
        {"second address entry", 10, 0, "FunkyCache", false},
        {"other entry kept", 10, 0, "Kept", true},
    };
    // Object 8 serves several cases; copying it again returns the object made the first time, so
    // each case looks at another key of one result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DPDict* d = DictOf(Copy(src, c.number, c.flag));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(dpDictRawValue(d, c.key) != nullptr, c.present);
    }
    // A procedure becomes an array; the hexadecimal form is not kept.
    DPDict* d = DictOf(Copy(src, 8));
    EXPECT_EQ(dpDictRawValue(d, "Proc")->type, DP_ARRAY);
    EXPECT_EQ(dpDictRawValue(d, "Str")->u.str->hex, 0);
    // Pages not being taken along become null, even one copied before.
    ASSERT_EQ(dpDocImportPagesRange(src, 1, 1), 0);
    // The range from index 1 to 1 takes only page object 4. The P entry of object 9 names page
    // object 3, which was reached earlier through object 8, and is absent from the copy because
    // its value became null.
    DPDict* limited = DictOf(Copy(src, 9));
    ASSERT_NE(limited, nullptr);
    EXPECT_EQ(dpDictRawValue(limited, "P"), nullptr);
    // Releases the import map of the source, which the page range above had set up.
    dpDocFreeImportMap(src);
}

TEST_F(CopyTest, SameDocumentIsTheSameId) {
    DPDOC* src = Source();
    ASSERT_NE(src, nullptr);
    // Within one document the lookup returns the id unchanged, with nothing copied beforehand.
    // Between two documents it gives 0 for an object not yet copied.
    EXPECT_EQ(dpXRefImportFind(src, src, dpObjIdMake(5, 0)), dpObjIdMake(5, 0));
    EXPECT_EQ(dpXRefImportFind(dst, src, dpObjIdMake(5, 0)), 0u);
}

TEST_F(CopyTest, MergeDeep) {
    // Merging {A: {x 1}, B 2} into {A: {y 3}, B 5} gives {A: {y 3, x 1}, B 2}: dictionaries under
    // the same key are joined, and for other values the one from the second dictionary wins.
    DPDict* into = dpDictCreate(dst);
    DPDict* from = dpDictCreate(dst);
    DPDict* a1 = dpDictCreate(dst);
    DPDict* a2 = dpDictCreate(dst);
    ASSERT_EQ(dpDictPutInt(a1, "y", 3), 0);
    ASSERT_EQ(dpDictPutDict(into, "A", a1), 0);
    ASSERT_EQ(dpDictPutInt(into, "B", 5), 0);
    ASSERT_EQ(dpDictPutInt(a2, "x", 1), 0);
    ASSERT_EQ(dpDictPutDict(from, "A", a2), 0);
    ASSERT_EQ(dpDictPutInt(from, "B", 2), 0);
    ASSERT_EQ(dpDictMergeDeep(dst, into, from), 0);
    // The inner dictionary is fetched again through the outer one, so the checks apply to what the
    // merged dictionary really contains.
    DPDict* a = dpDictValueDict(into, "A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(dpDictRawValue(a, "x")->u.i, 1);
    EXPECT_EQ(dpDictRawValue(a, "y")->u.i, 3);
    EXPECT_EQ(dpDictRawValue(into, "B")->u.i, 2);
}

}  // namespace
