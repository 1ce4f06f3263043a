// Named styles: the store's life across open and save (ModDate stamp,
// hidden Galley array, MaxGID), look-ups, numbering, made-up paragraph
// styles, the registration of marks read from a page, and malformed stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpstyleindex.h"
#include "dpd/text/dpstyles.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "tests/checkers.h"
#include "tests/dpd/content/texttest.h"

namespace {

class NamedStyleTest : public ContentPageTest {
protected:
    void SetUp() override {
        ContentPageTest::SetUp();
        stylesWere_ = dpGetDocStylesActive();
    }
    void TearDown() override {
        dpSetDocStylesActive(stylesWere_);
        ContentPageTest::TearDown();
    }
    // A one-page document with an Info ModDate and a private dictionary
    // holding `tarvo`.
    DPDOC* OpenWith(const std::string& tarvo, const std::string& infoDate = "(D:20200101120000)",
                    const std::string& content = "BT /F1 10 Tf 100 700 Td (Ab) Tj ET") {
        PdfBuild b;
        b.objects[1] = "<< /Type /Catalog /Pages 2 0 R /Tarvo << " + tarvo + " >> >>";
        b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        b.objects[3] =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 10 0 "
            "R >> >> /Contents 4 0 R >>";
        b.objects[4] = PdfBuild::stream("", content);
        b.objects[5] = "<< /ModDate " + infoDate + " >>";
        b.objects[10] = simpleFont();
        return Open(b.classic("/Root 1 0 R /Info 5 0 R"));
    }
    DPArray* Array(const char* type) {
        DPObj* v = dpDictValue(doc->namedStyles, type);
        return v && v->type == DP_ARRAY ? v->u.array : nullptr;
    }
    DPDict* Priv(DPDOC* d) { return dpDictValueDict(d->catalogue, "Tarvo"); }
    DPDict* AddStyle(const char* type, const std::string& text) {
        DPDict* d = ParseDict(text);
        EXPECT_EQ(dpStyleAddNamed(type, d), 0);
        DPArray* a = Array(type);
        return a ? dpObjAsDict(dpDocResolve(doc, &a->vector[a->count - 1])) : nullptr;
    }

private:
    int stylesWere_ = 0;
};

TEST_F(NamedStyleTest, ModDateDecidesWhetherStylesAreCurrent) {
    struct Case {
        const char* name;
        std::string tarvo, info;
        int current, active;
    } cases[] = {
        {"same date", "/ModDate (D:20200101120000) /NamedStyles << >>", "(D:20200101120000)", 1, 1},
        {"changed by another program", "/ModDate (D:20200101120000) /NamedStyles << >>",
         "(D:20240505000000)", 0, 0},
        {"same as UTF-16", "/ModDate <FEFF0044003A0032> /NamedStyles << >>", "(D:2)", 1, 1},
        {"no stamp", "/NamedStyles << >>", "(D:20200101120000)", 0, 0},
        {"no store", "/ModDate (D:20200101120000)", "(D:20200101120000)", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(OpenWith(c.tarvo, c.info), nullptr);
        EXPECT_EQ(dpDocStylesAreCurrent(doc), c.current);
        EXPECT_EQ(doc->validStructure, c.current);
        EXPECT_EQ(dpGetDocStylesActive(), c.active);
    }
}

TEST_F(NamedStyleTest, OldGalleyArrayRaisesMaxGIDAndEmpties) {
    ASSERT_NE(
        OpenWith("/NamedStyles << /Galley [ << /ID 7 >> 12 << /ID 3 >> null ] /Para [ << /Name "
                 "/P1 >> ] >>"),
        nullptr);
    EXPECT_EQ(doc->maxGID, 7u);
    ASSERT_NE(Array("Galley"), nullptr);
    EXPECT_EQ(Array("Galley")->count, 0);
    ASSERT_NE(Array("Para"), nullptr);
    EXPECT_EQ(Array("Para")->count, 1);
}

TEST_F(NamedStyleTest, NextNumberCountsPastIdsAndFieldOffset) {
    ASSERT_EQ(Parse("BT ET"), 0);
    EXPECT_EQ(dpStyleNextNumber(doc, "Field"), 1);  // nothing yet
    for (int id : {2, 9, 4}) AddStyle("Field", "<< /Type /Field /ID " + std::to_string(id) + " >>");
    doc->fidOffset = 20;
    EXPECT_EQ(dpStyleNextNumber(doc, "Field"), 21);
    doc->fidOffset = 0;
    EXPECT_EQ(dpStyleNextNumber(doc, "Field"), 10);
    // Styles without ids are counted.
    AddStyle("Bullet", "<< /Type /Bullet >>");
    AddStyle("Bullet", "<< /Type /Bullet /ID 0 >>");
    EXPECT_EQ(dpStyleNextNumber(doc, "Bullet"), 3);
    EXPECT_EQ(dpStyleNextNumber(doc, nullptr), -1);
    DPDict* named = dpStyleCreateNamed(doc, "Field");
    ASSERT_NE(named, nullptr);
    EXPECT_NE(dpDictGetId(named), 0u);
    EXPECT_TRUE(dpObjIsName(dpDictValue(named, "Name"), "Field10"));
    EXPECT_TRUE(dpObjIsName(dpDictValue(named, "Type"), "Field"));
}

// Numbers kept across styles made in a row answer what the walk over the
// array answers after every step; a style made but not noted, a foreign
// style, a changed offset or a dropped entry make the record walk again.
// An id changed in place is the one change it does not see, which shows
// that it answers without the walk.
TEST_F(NamedStyleTest, KeptNumbersAgreeWithTheWalk) {
    ASSERT_EQ(Parse("BT ET"), 0);
    enum Step { Make, MakeUnnoted, Foreign, Offset, DropLast, InPlace };
    struct Case {
        const char* type;
        Step step;
        int64_t value;  // a foreign id (-1: none), an offset, or the answer expected
    } cases[] = {
        {"Field", Make, 1},
        {"Field", Make, 2},
        {"Field", Make, 3},
        {"Field", Foreign, 40},
        {"Field", Make, 41},
        {"Field", Offset, 100},
        {"Field", Make, 101},
        {"Field", Offset, 0},
        {"Field", Make, 102},
        {"Field", DropLast, 0},
        {"Field", Make, 102},
        {"Field", MakeUnnoted, 103},
        {"Field", Make, 104},
        {"Field", InPlace, 105},  // the walk would say 1001
        {"Field", Make, 1001},
        {"Field", Foreign, INT32_MAX},
        {"Field", Make, INT32_MAX},
        {"Field", Make, INT32_MAX},
        // Styles without ids: the length + 1, then on from the id made.
        {"Bullet", Foreign, -1},
        {"Bullet", Foreign, -1},
        {"Bullet", Make, 3},
        {"Bullet", Make, 4},
        // A negative offset and no styles: the first id is 1.
        {"Note", Offset, -7},
        {"Note", Make, -6},
        {"Note", Make, 2},
    };
    DPStyleNumbering kept{};
    const char* type = "";
    int step = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(step++);
        if (strcmp(type, c.type) != 0) kept = DPStyleNumbering{}, type = c.type;
        switch (c.step) {
        case Foreign:
            AddStyle(c.type, c.value < 0 ? std::string("<< /Name /X >>")
                                         : "<< /ID " + std::to_string(c.value) + " >>");
            break;
        case Offset: doc->fidOffset = c.value; break;
        case DropLast: {
            DPArray* a = Array(c.type);
            ASSERT_EQ(dpArrayDelete(a, a->count - 1), 0);
            break;
        }
        case InPlace: {
            const int32_t walk = dpStyleNextNumber(doc, c.type);
            DPObj* first = &Array(c.type)->vector[0];
            DPDict* style = first->type == DP_DICT ? first->u.dict : nullptr;
            ASSERT_NE(style, nullptr);
            ASSERT_EQ(dpDictPutInt(style, "ID", 1000), 0);
            EXPECT_EQ(dpStyleNextNumberKept(doc, c.type, &kept), c.value);
            EXPECT_EQ(dpStyleNextNumber(doc, c.type), std::max(walk, 1001));
            break;
        }
        case Make:
        case MakeUnnoted: {
            const int32_t walk = dpStyleNextNumber(doc, c.type);
            const int32_t answer = dpStyleNextNumberKept(doc, c.type, &kept);
            EXPECT_EQ(answer, walk);
            EXPECT_EQ(answer, c.value);
            DPDict* made =
                AddStyle(c.type, "<< /ID " + std::to_string(std::max(answer, 1)) + " >>");
            if (c.step == Make) dpStyleNumberingNote(doc, c.type, &kept, made);
            EXPECT_EQ(kept.last, c.step == Make ? made : nullptr);
            break;
        }
        }
    }
    // A note without the style at the array's end forgets the record.
    dpStyleNextNumberKept(doc, "Note", &kept);
    dpStyleNumberingNote(doc, "Note", &kept, ParseDict("<< /ID 3 >>"));
    EXPECT_EQ(kept.last, nullptr);
    doc->fidOffset = 0;
}

// Look-ups by id follow every change of the store between them: a style
// added (a newer one with the same id wins), the newest removed, an entry
// replaced, a style whose id changed in place (the old id no longer found;
// the new one once the index is forgotten, as the in-place stores do), the
// array cleared; an indirect style is found through its reference.
TEST_F(NamedStyleTest, FindsByIdAcrossStoreChanges) {
    ASSERT_EQ(Parse("BT ET"), 0);
    EXPECT_EQ(dpStyleFindByID(doc, "Galley", 1), nullptr);  // no array yet
    DPDict* one = AddStyle("Galley", "<< /Type /Galley /ID 1 >>");
    EXPECT_EQ(dpStyleFindByID(doc, "Galley", 1), one);
    DPDict* two = AddStyle("Galley", "<< /Type /Galley /ID 2 >>");
    DPDict* three = dpDictCreateIndirect(doc);
    ASSERT_NE(three, nullptr);
    ASSERT_EQ(dpDictPutInt(three, "ID", 3), 0);
    ASSERT_EQ(dpStyleAddNamed("Galley", three), 0);
    DPArray* a = Array("Galley");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->vector[2].type, DP_REF);
    EXPECT_EQ(dpStyleFindByID(doc, "Galley", 3), three);
    EXPECT_EQ(dpStyleFindByID(doc, "Galley", -2), two);
    EXPECT_EQ(dpStyleFindByID(doc, "Galley", 4), nullptr);
    DPDict* twoAgain = AddStyle("Galley", "<< /Type /Galley /ID 2 >>");
    EXPECT_EQ(dpStyleFindByID(doc, "Galley", 2), twoAgain);
    ASSERT_EQ(dpArrayDelete(a, a->count - 1), 0);
    EXPECT_EQ(dpStyleFindByID(doc, "Galley", 2), two);
    DPObj v{};
    v.type = DP_DICT;
    v.u.dict = ParseDict("<< /Type /Galley /ID 9 >>");
    ASSERT_EQ(dpArraySetObj(a, 0, &v), 0);
    EXPECT_EQ(dpStyleFindByID(doc, "Galley", 1), nullptr);
    EXPECT_EQ(dpStyleFindByID(doc, "Galley", 9), dpObjAsDict(&a->vector[0]));  // as stored
    ASSERT_EQ(dpDictPutInt(two, "ID", 7), 0);
    EXPECT_EQ(dpStyleFindByID(doc, "Galley", 2), nullptr);
    ASSERT_EQ(dpDictPutInt(three, "ID", 8), 0);
    dpStyleIndexForget(doc);
    EXPECT_EQ(dpStyleFindByID(doc, "Galley", 8), three);
    EXPECT_EQ(dpStyleFindByID(doc, "Galley", 7), two);
    dpArrayClear(a);
    EXPECT_EQ(dpStyleFindByID(doc, "Galley", 7), nullptr);
}

TEST_F(NamedStyleTest, FindsNewestFirstAndMatchesEntries) {
    ASSERT_EQ(Parse("BT ET"), 0);
    DPDict* older =
        AddStyle("Para", "<< /Type /Para /ID 4 /FontName /Arial-BoldMT /FontSize 12 >>");
    DPDict* newer = AddStyle("Para", "<< /Type /Para /ID 4 /FontName /Times /FontSize 12 >>");
    EXPECT_EQ(dpStyleFindByID(doc, "Para", -4), newer);
    EXPECT_EQ(dpStyleFindByID(doc, "Para", 5), nullptr);
    EXPECT_EQ(dpStyleFind(doc, "", "ID", nullptr), nullptr);
    struct Case {
        const char* candidate;
        DPDict* found;
    } cases[] = {
        {"<< /FontName /ARIAL-BOLDMT /FontSize 12.9 >>", older},  // case, real within 1
        {"<< /FontName /Times /Name /Other >>", newer},           // the name is not compared
        {"<< /FontSize 14.0 >>", nullptr},
        {"<< /FontSize 12 /Missing 1 >>", nullptr},  // a key the style lacks
        {"<< /ID 4 >>", newer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.candidate);
        EXPECT_EQ(dpStyleFindMatching(doc, "Para", ParseDict(c.candidate)), c.found);
    }
}

TEST_F(NamedStyleTest, MadeUpParagraphStylesShareNearSizes) {
    ASSERT_EQ(Parse("BT /F1 10 Tf (A) Tj ET", "/Font << /F1 10 0 R >>", {simpleFont()}), 0);
    ASSERT_FALSE(Texts().empty());
    DPFont* font = Texts()[0]->font;
    ASSERT_NE(font, nullptr);
    DPDict* a = dpStyleCreatePara(doc, nullptr, font, 12);
    DPDict* b = dpStyleCreatePara(doc, nullptr, font, 12.0004f);
    DPDict* c = dpStyleCreatePara(doc, nullptr, font, 12.001f);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_TRUE(dpObjIsName(dpDictValue(a, "Name"), "PStyle1"));
    EXPECT_TRUE(dpObjIsName(dpDictValue(c, "Name"), "PStyle2"));
    EXPECT_TRUE(dpObjIsName(dpDictValue(a, "LeadingMode"), "Auto"));
    EXPECT_FLOAT_EQ(dpStyleGetReal(a, "Leading"), 1.2f);
    EXPECT_EQ(dpStyleGetFont(a), font);
    EXPECT_EQ(Array("Para")->count, 2);
    // A given name makes a new style even for the same font and size.
    DPDict* named = dpStyleCreatePara(doc, "Body", font, 12);
    ASSERT_NE(named, nullptr);
    EXPECT_NE(named, a);
    EXPECT_TRUE(dpObjIsName(dpDictValue(named, "Name"), "Body"));
}

TEST_F(NamedStyleTest, MalformedStoresNeitherLoopNorCrash) {
    ASSERT_NE(OpenWith("/NamedStyles << /Para 12 /Field [ 1 null (x) 99 0 R << /ID (7) >> [ ] ] "
                       "/Galley (junk) >> /MaxGID -5"),
              nullptr);
    ASSERT_NE(dpDocGetPage(doc, 0), nullptr);
    EXPECT_EQ(doc->maxGID, 0u);  // a counter out of range is not taken
    EXPECT_EQ(dpStyleFindByID(doc, "Field", 7), nullptr);
    EXPECT_EQ(dpStyleNextNumber(doc, "Field"), 7);  // the length + 1
    DPArray* para = dpStyleGetNamedArray(doc, "Para");
    ASSERT_NE(para, nullptr);  // the stray number gave way to an array
    EXPECT_EQ(para->count, 0);
    // A Para style that is its own Parent.
    DPDict* self = dpDictCreate(doc);
    dpDictPutNameStr(self, "Type", "Para");
    dpDictPutDict(self, "Parent", self);
    EXPECT_EQ(dpStyleAddNamed("Para", self), 0);
    EXPECT_EQ(dpStyleGetFont(self), nullptr);
    EXPECT_NE(dpStyleDupLocal(self), nullptr);
    EXPECT_EQ(dpStyleFindMatching(doc, "Para", self), self);
    EXPECT_EQ(dpStyleCreatePara(doc, nullptr, nullptr, 10) != nullptr, true);
    kvnErrorClear();  // the malformed entries leave tolerated traces only
}

TEST_F(NamedStyleTest, MarksRegisterGalleysWithFreshIdsWhereNeeded) {
    validStructure = true;
    ASSERT_EQ(Parse("BT ET"), 0);
    doc->maxGID = 20;
    DPDict* elsewhere = AddStyle("Galley", "<< /Type /Galley /ID 9 /Pg 3 >>");
    ASSERT_NE(elsewhere, nullptr);
    struct Case {
        const char* mark;
        int32_t id;  // 0: a new one above MaxGID
        bool linksKept;
    } cases[] = {
        {"<< /Type /Galley /ID 7 /NextID 8 /PrevID 6 /NextPg 0 /PrevPg 5 >>", 7, true},
        {"<< /Type /Galley /ID -12 /NextID 8 >>", 12, true},
        {"<< /Type /Galley /ID 9 /NextID 8 /PrevID 6 >>", 0, false},  // used on page 4
        {"<< /Type /Galley /ID 0 /NextID 8 >>", 0, false},
        {"<< /Type /Galley /ID 70000 /NextID 8 >>", 0, false},
        {"<< /Type /Galley /ID 2147483647 /NextID 8 >>", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mark);
        uint32_t before = doc->maxGID;
        DPDict* mark = ParseDict(c.mark);
        ASSERT_EQ(dpStyleRegisterMarkDict(page, mark), 0);
        int32_t want = c.id ? c.id : int32_t(before + 1);
        EXPECT_EQ(dpStyleGetInt(mark, "ID"), want);
        EXPECT_EQ(page->parseContext->pendingGalleyId, want);
        EXPECT_EQ(dpStyleGetInt(mark, "Pg"), 0);
        EXPECT_EQ(dpDictRawValue(mark, "NextID") != nullptr, c.linksKept);
        EXPECT_GE(doc->maxGID, uint32_t(want));
        DPDict* stored = dpStyleFindByID(doc, "Galley", want);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(dpStyleGetInt(stored, "Pg"), 0);
    }
    EXPECT_EQ(page->hasStructureMarks, 1);
    // Page numbers of the links became page references; a link to a page
    // the document lacks goes (a reference to object 0 is no PDF).
    DPDict* seven = dpStyleFindByID(doc, "Galley", 7);
    DPObj* next = dpDictRawValue(seven, "NextPg");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->type, DP_REF);
    EXPECT_EQ(next->u.id, doc->pageObjIds[0]);
    EXPECT_EQ(dpDictRawValue(seven, "PrevPg"), nullptr);
}

TEST_F(NamedStyleTest, MarksOfOtherTypes) {
    validStructure = true;
    ASSERT_EQ(Parse("BT ET"), 0);
    DPDict* attrs = ParseDict("<< /Type /TextAttribs /FID 3 >>");
    EXPECT_EQ(dpStyleRegisterMarkDict(page, attrs), 0);
    EXPECT_EQ(page->parseContext->pendingAttribs, attrs);
    EXPECT_EQ(dpStyleRegisterMarkDict(page, ParseDict("<< /Type /Field /ID 3 >>")), 0);
    EXPECT_NE(dpStyleFindByID(doc, "Field", 3), nullptr);
    EXPECT_EQ(dpStyleRegisterMarkDict(page, ParseDict("<< /Type /Zebra /ID 1 >>")), 0);
    EXPECT_NE(dpStyleFindByID(doc, "Zebra", 1), nullptr);
    EXPECT_EQ(dpStyleRegisterMarkDict(page, ParseDict("<< /Type /Para >>")),
              KVN_ERR_NO_SUCH_OBJECT);
    kvnErrorClear();  // the missing Name was the case
    EXPECT_EQ(dpStyleRegisterMarkDict(page, ParseDict("<< /Type /Para /Name /Nowhere >>")), 0);
    EXPECT_EQ(dpStyleRegisterMarkDict(page, ParseDict("<< /ID 4 >>")), 0);  // no Type: nothing
    EXPECT_EQ(dpStyleRegisterMarkDict(page, nullptr), 0);
}

TEST_F(NamedStyleTest, ReadFromContentOnlyWhenTrusted) {
    const std::string content =
        "/VanduObject << /Type /Galley /ID 5 >> DP BT /F1 10 Tf 100 700 Td (A) Tj ET";
    for (bool trusted : {true, false}) {
        SCOPED_TRACE(trusted);
        validStructure = trusted;
        ASSERT_EQ(Parse(content, "/Font << /F1 10 0 R >>", {simpleFont()}), 0);
        ASSERT_EQ(Texts().size(), 1u);
        EXPECT_EQ(Texts()[0]->galleyId, trusted ? 5 : 0);
        EXPECT_EQ(dpStyleFindByID(doc, "Galley", 5) != nullptr, trusted);
    }
}

TEST_F(NamedStyleTest, SaveKeepsStylesWithoutGalleysAndStampsModDate) {
    ASSERT_NE(OpenWith("/ModDate (D:20200101120000) /NamedStyles << /Para [ ] >>"), nullptr);
    ASSERT_EQ(dpGetDocStylesActive(), 1);
    DPPage* p = dpDocGetPage(doc, 0);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(dpPageParse(p), 0);
    DPFont* font = nullptr;
    for (DPVisObj* o = p->listRoot.next; o && !font; o = dpVisObjWalkNext(o))
        if (DPTextObj* t = dpVisObjAsText(o)) font = t->font;
    ASSERT_NE(font, nullptr);
    DPDict* para = dpStyleCreatePara(doc, nullptr, font, 11);
    ASSERT_NE(para, nullptr);
    DPDict* galley = dpDictCreate(doc);
    dpDictPutNameStr(galley, "Type", "Galley");
    dpDictPutInt(galley, "ID", 31);
    ASSERT_EQ(dpStyleAddNamed("Galley", galley), 0);
    doc->maxGID = 31;
    dpPageFree(p);
    const std::string out = at("saved.pdf");
    ASSERT_EQ(dpDocSerialise(out.c_str(), doc, 1, 0, 1, 0, nullptr, 0), 0) << kvnErrorText();
    EXPECT_EQ(qpdfCheck(out).status, 0) << qpdfCheck(out).out;
    // The document keeps its Galley styles after the save.
    ASSERT_NE(Array("Galley"), nullptr);
    EXPECT_EQ(Array("Galley")->count, 1);

    std::string bytes = readTextFile(out);
    EXPECT_EQ(bytes.find("/Font null"), std::string::npos);
    DPDOC* again = Open(bytes, "again.pdf");
    ASSERT_NE(again, nullptr);
    DPDict* priv = Priv(again);
    DPDict* store = dpDictValueDict(priv, "NamedStyles");
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(dpDictRawValue(store, "Galley"), nullptr);
    DPObj* paras = dpDictValue(store, "Para");
    ASSERT_TRUE(paras && paras->type == DP_ARRAY);
    ASSERT_EQ(paras->u.array->count, 1);
    DPDict* back = dpObjAsDict(dpDocResolve(again, &paras->u.array->vector[0]));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(dpObjIsName(dpDictValue(back, "Name"), "PStyle1"));
    EXPECT_NE(dpDictValue(back, "FontName"), nullptr);
    EXPECT_EQ(dpDictRawValue(back, "Font"), nullptr);  // the pointer stays inside
    EXPECT_EQ(again->maxGID, 31u);
    EXPECT_EQ(dpDocStylesAreCurrent(again), 1);  // stamped with the saved Info ModDate
    EXPECT_EQ(dpGetDocStylesActive(), 1);
}

TEST_F(NamedStyleTest, InactiveStylesLoseTheStamp) {
    ASSERT_NE(OpenWith("/ModDate (D:20200101120000) /NamedStyles << >>", "(D:20230101)"), nullptr);
    ASSERT_EQ(dpGetDocStylesActive(), 0);
    const std::string out = at("saved.pdf");
    ASSERT_EQ(dpDocSerialise(out.c_str(), doc, 1, 0, 1, 0, nullptr, 0), 0) << kvnErrorText();
    DPDOC* again = Open(readTextFile(out), "again.pdf");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(dpDictRawValue(Priv(again), "ModDate"), nullptr);
    EXPECT_EQ(dpDocStylesAreCurrent(again), 0);
}

// A Para mark names a Para resource of the page: every text object after it
// takes that paragraph dictionary, up to the next Para mark. A dictionary
// met again is registered once.
TEST_F(NamedStyleTest, ParaMarksReachTheTextThatFollows) {
    const std::string resources =
        "/Font << /F1 10 0 R >> /Para << /P1 << /Type /Para /Parent << /Type /Para /Name /Body "
        ">> /EditCount 3 >> /P2 << /Type /Para /Name /Head >> >>";
    const std::string content =
        "/VanduObject << /Type /Para /Name /P1 >> DP BT /F1 10 Tf 100 700 Td (A) Tj ET "
        "BT /F1 10 Tf 100 680 Td (B) Tj ET /VanduObject << /Type /Para /Name /P2 >> DP "
        "BT /F1 10 Tf 100 660 Td (C) Tj ET /VanduObject << /Type /Para /Name /P1 >> DP "
        "BT /F1 10 Tf 100 640 Td (D) Tj ET /VanduObject << /Type /Para /Name /P2 >> DP "
        "BT /F1 10 Tf 100 620 Td (E) Tj ET";
    for (bool trusted : {true, false}) {
        SCOPED_TRACE(trusted);
        validStructure = trusted;
        ASSERT_EQ(Parse(content, resources, {simpleFont()}), 0);
        auto texts = Texts();
        ASSERT_EQ(texts.size(), 5u);
        if (!trusted) {
            for (DPTextObj* t : texts) EXPECT_EQ(t->para, nullptr);
            continue;
        }
        DPDict* p1 = texts[0]->para;
        DPDict* p2 = texts[2]->para;
        ASSERT_NE(p1, nullptr);
        ASSERT_NE(p2, nullptr);
        EXPECT_EQ(texts[1]->para, p1);
        EXPECT_EQ(texts[3]->para, p1);
        EXPECT_EQ(texts[4]->para, p2);
        EXPECT_TRUE(dpObjIsName(dpDictValue(dpStyleGetParent(p1), "Name"), "Body"));
        EXPECT_EQ(dpDictRawValue(p1, "EditCount"), nullptr);
        EXPECT_TRUE(dpObjIsName(dpDictValue(p2, "Name"), "Head"));
        // The local one joins the local list, the named one the Para array,
        // each once.
        auto** local = static_cast<DPDict**>(kvnBufferGetData(doc->anonDicts));
        size_t n = kvnBufferGetSize(doc->anonDicts) / sizeof(DPDict*);
        EXPECT_EQ(std::count(local, local + n, p1), 1);
        ASSERT_NE(Array("Para"), nullptr);
        EXPECT_EQ(Array("Para")->count, 1);
        EXPECT_EQ(dpStyleFind(doc, "Para", "Name", dpDictValue(p2, "Name")), p2);
    }
}

// Registering the Parent of a Para dictionary whose mark was written.
TEST_F(NamedStyleTest, RegisteringWrittenParagraphs) {
    validStructure = true;
    ASSERT_EQ(Parse("BT ET"), 0);
    // Dictionaries of the document's own, as its styles are.
    auto docDict = [&](const char* text) {
        DPObj parsed{}, copy{};
        parsed.type = DP_DICT;
        parsed.u.dict = ParseDict(text);
        EXPECT_EQ(dpObjCopyForStore(doc, doc->arena, &parsed, &copy), 0);
        return copy.u.dict;
    };
    DPDict* named = docDict("<< /Type /Para /Name /Body >>");
    DPDict* grand = docDict("<< /Type /Para /Name /Base >>");
    DPDict* middle = docDict("<< /Type /Para /EditCount 2 >>");
    dpDictPutDict(middle, "Parent", grand);
    DPDict* self = docDict("<< /Type /Para >>");
    dpDictPutDict(self, "Parent", self);
    auto child = [&](DPDict* parent) {
        DPDict* d = docDict("<< /Type /Para /TextAlign /Center >>");
        if (parent) dpDictPutDict(d, "Parent", parent);
        return d;
    };
    struct Case {
        const char* what;
        DPDict* para;
        int paraCount;    // the Para array's length after
        DPDict* current;  // the parse's current paragraph after
    } cases[] = {
        {"no Parent", child(nullptr), 0, nullptr},
        {"a named Parent", child(named), 1, nullptr},
        {"the same Parent again", child(named), 1, nullptr},
        {"a Parent with a Parent", child(middle), 1, middle},
        {"its own Parent", self, 1, middle},
        {"none", nullptr, 1, middle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dpStyleRegisterPara(page, c.para), 0);
        DPArray* a = Array("Para");
        EXPECT_EQ(a ? a->count : 0, c.paraCount);
        EXPECT_EQ(page->parseContext->pendingPara, c.current);
    }
    EXPECT_EQ(dpStyleFind(doc, "Para", "Name", dpDictValue(named, "Name")), named);
    EXPECT_EQ(dpDictRawValue(middle, "EditCount"), nullptr);
    auto** local = static_cast<DPDict**>(kvnBufferGetData(doc->anonDicts));
    size_t n = kvnBufferGetSize(doc->anonDicts) / sizeof(DPDict*);
    EXPECT_EQ(std::count(local, local + n, middle), 1);
}

// The galley and paragraph boxes of moved text follow it once per
// transform, however many of their chars move.
TEST_F(NamedStyleTest, StyleBoxesFollowTheirTextOncePerTransform) {
    validStructure = true;
    const std::string resources =
        "/Font << /F1 10 0 R >> /Para << /P1 << /Type /Para /Parent << /Type /Para >> /BBox [0 0 "
        "10 10] >> >>";
    const std::string content =
        "/VanduObject << /Type /Galley /ID 5 /BBox [100 600 300 720] /Quad [100 600 100 720 300 "
        "720 300 600] /ModCount 1 >> DP /VanduObject << /Type /Para /Name /P1 >> DP "
        "BT /F1 10 Tf 100 700 Td (A) Tj ET BT /F1 10 Tf 120 700 Td (B) Tj ET";
    ASSERT_EQ(Parse(content, resources, {simpleFont()}), 0);
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 2u);
    DPDict* galley = dpStyleFindByID(doc, "Galley", 5);
    ASSERT_NE(galley, nullptr);
    DPDict* para = texts[0]->para;
    ASSERT_NE(para, nullptr);
    auto numbers = [&](DPDict* d, const char* key) {
        std::vector<float> out;
        DPObj* v = dpDictValue(d, key);
        for (int32_t i = 0; v && v->type == DP_ARRAY && i < v->u.array->count; i++) {
            DPObj* e = &v->u.array->vector[i];
            out.push_back(e->type == DP_INT ? float(e->u.i) : e->u.r);
        }
        return out;
    };
    // Both chars move in one round: the boxes move once (a count read from
    // the file does not stop them).
    const DPMatrix shift{1, 0, 0, 1, 10, -20};
    dpVisTransformBegin(doc);
    for (DPTextObj* t : texts) EXPECT_EQ(dpVisObjTransform(page, t, &shift, 1), 0);
    dpVisTransformEnd();
    EXPECT_EQ(numbers(galley, "BBox"), (std::vector<float>{110, 580, 310, 700}));
    EXPECT_EQ(numbers(galley, "Quad"),
              (std::vector<float>{110, 580, 110, 700, 310, 700, 310, 580}));
    EXPECT_EQ(numbers(para, "BBox"), (std::vector<float>{10, -20, 20, -10}));
    // A transform of its own moves them again; a quarter turn keeps the box
    // around the turned corners.
    const DPMatrix turn{0, 1, -1, 0, 0, 0};
    EXPECT_EQ(dpVisObjTransform(page, texts[1], &turn, 1), 0);
    EXPECT_EQ(numbers(galley, "BBox"), (std::vector<float>{-700, 110, -580, 310}));
    EXPECT_EQ(numbers(galley, "Quad"),
              (std::vector<float>{-580, 110, -700, 110, -700, 310, -580, 310}));
    // None of this reaches a file: the count is an engine value.
    DPObj* count = dpDictRawValue(galley, "ModCount");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->type, DP_OPERATOR);
    EXPECT_EQ(dpStyleApplyMatrix(doc, nullptr, &turn), 0);
    EXPECT_EQ(dpStyleApplyMatrixByID(doc, "Galley", 77, &turn), 0);
}

}  // namespace
