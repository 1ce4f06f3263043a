// Resource dictionaries before a save: temporary resource names and their
// flush, shared Resources made a page's own, and the kind tidy.
#include <string>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dpresdict.h"
#include "dpd/page/dprespage.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/dptest.h"
#include "tests/dpd/pdfbuild.h"

namespace {

class TmpResTest : public DpTest {
protected:
    void SetUp() override {
        DpTest::SetUp();
        ASSERT_EQ(dpXRefCreate(&doc), 0);
        arena = kvnChainCreate(4096);
        resources = dpDictCreate(&doc);
    }
    void TearDown() override {
        kvnChainDestroy(arena);
        DpTest::TearDown();
    }
    std::string Add(const DPObj& v, int32_t suffix = 0) {
        DPName* n = dpResDictAddTmpRes(resources, &doc, &v, "Font", arena, suffix);
        return n ? n->text : "(none)";
    }
    KVNChain* arena = nullptr;
    DPDict* resources = nullptr;
};

TEST_F(TmpResTest, FreshNamesSkipTakenOnes) {
    DPDict* fonts = dpDictCreate(&doc);
    Put(fonts, "Font0", Ref(20));
    Put(fonts, "Font1", Ref(21));
    Put(resources, "Font", Dict(fonts));
    EXPECT_EQ(Add(Ref(30)), "Font2");
    EXPECT_EQ(Add(Ref(30)), "Font2");  // the same value keeps its name
    EXPECT_EQ(Add(Ref(31)), "Font3");
    EXPECT_EQ(Add(Ref(32), 2), "Font2-4");
    DPObj mapped = Ref(31);
    EXPECT_EQ(dpResDictFindTmpRes(resources, &mapped, "Font"), dpNameFind("Font3"));
}

TEST_F(TmpResTest, SuffixNamesStartAtZero) { EXPECT_EQ(Add(Ref(40), 2), "Font2-0"); }

TEST_F(TmpResTest, FlushPutsNamesAndDropsTheMap) {
    Add(Ref(30));
    Add(Ref(31));
    ASSERT_EQ(dpResDictTmpResFlush(resources), 0);
    EXPECT_EQ(Keys(resources), "Font");
    DPDict* fonts = dpDictGet(resources, "Font", DP_DICT)->u.dict;
    EXPECT_EQ(Keys(fonts), "Font0 Font1");
    EXPECT_EQ(dpDictGet(fonts, "Font1", DP_REF)->u.id, dpObjIdMake(31, 0));
    DPObj listed = Ref(30);
    EXPECT_EQ(dpResDictFindName(resources, "Font", &listed), dpNameFind("Font0"));
}

class PageResourcesTest : public DocFileTest {};

// Two pages share one Resources dictionary; making the first page's its own
// leaves the second page's as it was.
TEST_F(PageResourcesTest, SharedResourcesMadeOwn) {
    PdfBuild b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /Resources 5 0 R >>";
    b.objects[4] = "<< /Type /Page /Parent 2 0 R /Resources 5 0 R >>";
    b.objects[5] = "<< /XObject << /Im0 6 0 R >> /Font << /F0 7 0 R >> >>";
    ASSERT_NE(Open(b.classic()), nullptr);
    DPPage* first = dpDocGetPage(doc, 0);
    DPPage* second = dpDocGetPage(doc, 1);
    ASSERT_TRUE(first && second);
    DPDict* shared = second->resources;
    EXPECT_EQ(dpPageResourcesAreOwn(first, nullptr), 0);
    ASSERT_EQ(dpPageMakeResourcesOwn(first), 0);
    EXPECT_NE(first->resources, shared);
    EXPECT_EQ(second->resources, shared);
    EXPECT_EQ(dpPageResourcesAreOwn(first, nullptr), 1);
    EXPECT_EQ(dpPageResourcesAreOwn(first, "XObject"), 1);  // its XObject dictionary is a copy
    EXPECT_EQ(dpPageResourcesAreOwn(first, "Font"), 0);     // the Font dictionary is still shared
    EXPECT_EQ(dpDictCount(shared), 2);
    dpPageFree(first);
    dpPageFree(second);
}

// Entries of the wrong kind leave their category; undefined objects too.
TEST_F(PageResourcesTest, KindTidy) {
    PdfBuild b = onePage();
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /Resources << "
                   "/ExtGState << /GS0 [1 2] /GS1 << /Type /ExtGState >> /GS2 << /LW 1 >> >> "
                   "/ColorSpace << /CS0 [/ICCBased 4 0 R] /CS1 /DeviceRGB >> "
                   "/Font << /F0 << /Type /XObject >> /F1 99 0 R /F2 << /Type /Font >> >> "
                   "/XObject << /X0 << /Subtype /Image >> >> >> >>";
    b.objects[4] = PdfBuild::stream("/N 3", "");
    ASSERT_NE(Open(b.classic()), nullptr);
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    dpPageTidyResourceKinds(page);
    auto category = [page](const char* name) {
        std::string keys;
        DPDict* d = dpDictGet(page->resources, name, DP_DICT)->u.dict;
        for (int32_t i = 0; i < dpDictCount(d); i++)
            keys += (keys.empty() ? "" : " ") + std::string(dpDictEntryKey(dpDictEntryAt(d, i)));
        return keys;
    };
    EXPECT_EQ(category("ExtGState"), "GS1 GS2");
    EXPECT_EQ(category("ColorSpace"), "CS0 CS1");
    EXPECT_EQ(category("Font"), "F2");
    EXPECT_EQ(category("XObject"), "");
    dpPageFree(page);
}

// A top-level object sees the page's resources: names by value and by the
// temporary map, XObjects by name, and new temporary names suffixed with the
// page. Inside a group that is no form the page's resources are seen too.
TEST_F(PageResourcesTest, ObjectsSeeThePageResources) {
    PdfBuild b = onePage();
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im0 4 0 R >> /Font << /F0 5 0 R >> >> >>";
    b.objects[4] = PdfBuild::stream("/Subtype /Image /Width 1 /Height 1", "x");
    b.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    b.objects[6] = "<< /Type /ExtGState /LW 2 >>";
    ASSERT_NE(Open(b.classic()), nullptr);
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    DPVisObj top{};
    top.prev = &page->listRoot;
    page->listRoot.next = &top;

    DPDict* image = dpDocGetObj(doc, dpObjIdMake(4, 0))->u.stream->dict;
    DPDict* font = dpDocGetObj(doc, dpObjIdMake(5, 0))->u.dict;
    DPDict* gs = dpDocGetObj(doc, dpObjIdMake(6, 0))->u.dict;
    EXPECT_EQ(dpPageFindXObjectForObj(page, &top, "Im0"), image);
    EXPECT_EQ(dpPageFindXObjectForObj(page, &top, "Im1"), nullptr);
    EXPECT_EQ(dpPageLookupResourceName(page, &top, font, "Font"), dpNameFind("F0"));
    EXPECT_EQ(dpPageLookupResourceName(page, &top, gs, "ExtGState"), nullptr);
    ASSERT_EQ(dpPageAddResourceForObj(page, &top, gs, "ExtGState"), 0);
    EXPECT_EQ(dpPageLookupResourceName(page, &top, gs, "ExtGState"), dpNameFind("ExtGState1-0"));
    EXPECT_EQ(dpPageFindTmpResNameForObj(page, &top, dpObjIdMake(6, 0), "ExtGState"), dpNameFind("ExtGState1-0"));

    DPVisObj child{};
    DPVisObj* group = dpGroupCreate(page, DP_GROUP_SELECT, &child, nullptr);
    ASSERT_NE(group, nullptr);
    kvnErrorClear();  // the lookup starts clean
    EXPECT_EQ(dpPageFindXObjectForObj(page, &child, "Im0"), image);
    page->listRoot.next = nullptr;
    dpPageFree(page);

    // Without resource pages every font is fine as it is.
    auto* anyFont = reinterpret_cast<DPFont*>(&top);
    int found = 7;
    EXPECT_EQ(dpDocIsResPageFont(doc, anyFont), 1);
    EXPECT_EQ(dpDocIsResPageFont(doc, nullptr), 0);
    EXPECT_EQ(dpFontGetResPageEquivalent(anyFont, doc, &found), anyFont);
    EXPECT_EQ(found, 0);
}

// An error left in the slot by earlier work is no answer of the form
// look-up: an object inside a form sees the form's XObjects, one outside
// sees the page's, and the earlier error is still there afterwards.
TEST_F(PageResourcesTest, LeftoverErrorIsNoUnknownForm) {
    PdfBuild b = onePage();
    b.objects[3] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /XObject "
        "<< /Fm 4 0 R /Im0 6 0 R >> >> /Contents 7 0 R >>";
    b.objects[4] = PdfBuild::stream(
        "/Subtype /Form /BBox [0 0 10 10] /Group << /S /Transparency >> "
        "/Resources << /XObject << /Im 5 0 R >> >>",
        "0 0 1 1 re f");
    b.objects[5] = PdfBuild::stream("/Subtype /Image /Width 1 /Height 1", "x");
    b.objects[6] = PdfBuild::stream("/Subtype /Image /Width 1 /Height 1", "y");
    b.objects[7] = PdfBuild::stream("", "/Fm Do 0 0 2 2 re f");
    ASSERT_NE(Open(b.classic()), nullptr);
    DPPage* page = dpDocGetPage(doc, 0);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(dpPageParse(page), 0) << kvnErrorText();
    DPVisObj* form = page->listRoot.next;
    ASSERT_TRUE(dpVisObjIsFormGroup(form));
    DPVisObj* inside = dpVisObjWalkNext(form);
    while (inside && dpVisObjIsGroup(inside)) inside = dpVisObjWalkNext(inside);
    ASSERT_NE(dpVisObjAsPath(inside), nullptr);
    DPVisObj* outside = form->next;
    ASSERT_NE(dpVisObjAsPath(outside), nullptr);
    DPDict* im = dpDocGetObj(doc, dpObjIdMake(5, 0))->u.stream->dict;
    DPDict* im0 = dpDocGetObj(doc, dpObjIdMake(6, 0))->u.stream->dict;

    KVN_ERROR(KVN_ERR_NOT_AVAILABLE, "left over");
    EXPECT_EQ(dpPageFindXObjectForObj(page, inside, "Im"), im);
    EXPECT_EQ(dpPageFindXObjectForObj(page, inside, "Im0"), im0);
    EXPECT_EQ(dpPageFindXObjectForObj(page, outside, "Im0"), im0);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NOT_AVAILABLE);
    EXPECT_STREQ(kvnErrorText(), "left over");
    EXPECT_EQ(dpPageAddResourceForObj(page, inside, im0, "XObject"), 0);
    dpPageFree(page);
}

}  // namespace
