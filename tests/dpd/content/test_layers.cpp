// Marked content (BDC, BMC, DP, MP, EMC) and optional-content layers, on
// test-made pages.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dpd/content/dpmarked.h"
#include "dpd/doc/dpoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/text/dptext.h"
#include "dpd/write/dpserialise.h"
#include "tests/checkers.h"
#include "tests/dpd/content/texttest.h"

namespace {

const std::string kFont = "/Font << /F1 10 0 R >>";
const std::string kBox = "0 0 10 10 re f\n";
const std::string kText = "BT /F1 12 Tf 10 10 Td (Hi) Tj ET\n";

std::set<std::string> Keys(DPDict* d) {
    std::set<std::string> out;
    for (int32_t i = 0; d && i < dpDictCount(d); i++) out.insert(dpDictEntryAt(d, i)->key);
    return out;
}

bool HasHidden(DPDict* d, const char* key) {
    DPObj* v = dpDictRawValue(d, key);
    return v && v->type == DP_OPERATOR;
}

class LayerTest : public ContentPageTest {
protected:
    void SetUp() override {
        ContentPageTest::SetUp();
        validStructure = true;
    }
    DPDict* Obj(uint32_t n) { return dpObjAsDict(Get(n)); }
};

// The edge cases of the marked-content operators, each on its own page.
TEST_F(LayerTest, MarkedContentObjects) {
    struct Case {
        const char* name;
        std::string content;
        const char* kinds;
    };
    const Case cases[] = {
        {"ordinary BDC and BMC are kept",
         "/P <</MCID 0>> BDC " + kBox + "EMC /Artifact BMC " + kBox + "EMC", "BPEMPE"},
        {"a layer leaves no markers", "/OC /L1 BDC " + kBox + "EMC", "P"},
        {"a lock leaves no markers", "/VanduLock BMC " + kBox + kBox + "EMC", "PP"},
        {"an edit-stamp span leaves no markers", "/Span <</CI 7>> BDC " + kBox + "EMC", "P"},
        {"a span with more entries is ordinary", "/Span <</CI 7 /Lang (en)>> BDC " + kBox + "EMC",
         "BPE"},
        {"DP VanduCID makes no object", "/VanduCID <</CI 12>> DP " + kBox, "P"},
        {"DP VanduTw without Tw is ordinary", "/VanduTw <<>> DP " + kBox, "DP"},
        {"MP text points make no object", "/Tab MP /LineBreak MP /Other MP " + kBox, "mP"},
        {"a missing OC resource balances", "/OC /Missing BDC " + kBox + "EMC " + kBox, "BPEP"},
        {"a named Properties resource", "/P /MC0 BDC " + kBox + "EMC", "BPE"},
        {"an unbalanced EMC is ignored", "EMC EMC " + kBox + "EMC", "P"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Parse(c.content, "/Properties << /L1 10 0 R /MC0 << /MCID 3 >> >>",
                        {"<< /Type /OCG /Name (One) >>"}),
                  0);
        EXPECT_EQ(Kinds(), c.kinds);
    }
}

// Objects between BDC /OC /L1 and its EMC take L1; L1 gains hidden engine
// entries; the lock covers every object inside it.
TEST_F(LayerTest, LayerAndLockStateOfObjects) {
    ASSERT_EQ(Parse("/OC /L1 BDC " + kBox + "/VanduLock BMC " + kBox + "EMC EMC " + kBox,
                    "/Properties << /L1 10 0 R >>", {"<< /Type /OCG /Name (One) >>"}),
              0);
    auto objs = Objects();
    ASSERT_EQ(objs.size(), 3u);
    DPDict* l1 = Obj(10);
    EXPECT_EQ(objs[0]->ocDict, l1);
    EXPECT_EQ(objs[1]->ocDict, l1);
    EXPECT_EQ(objs[2]->ocDict, nullptr);
    EXPECT_FALSE(objs[0]->locked);
    EXPECT_TRUE(objs[1]->locked);
    EXPECT_FALSE(objs[2]->locked);
    for (const char* key : {"Is_OCG", "TagName", "PageNo"}) EXPECT_TRUE(HasHidden(l1, key)) << key;
    // A layer is not an object's tag.
    EXPECT_EQ(objs[0]->props.type, DP_NULL);
}

// Nested layers chain through Parent; an object of an inner layer that is on
// hides when the outer one is off. Opposite nesting elsewhere keeps the
// first Parent, so no loop forms.
TEST_F(LayerTest, NestedLayersFollowTheParent) {
    ASSERT_EQ(Parse("/OC /L1 BDC /OC /L2 BDC " + kBox + "EMC EMC /OC /L2 BDC /OC /L1 BDC " + kBox +
                        "EMC EMC",
                    "/Properties << /L1 10 0 R /L2 11 0 R >>",
                    {"<< /Type /OCG /Name (One) >>", "<< /Type /OCG /Name (Two) >>",
                     "<< /OCGs [10 0 R 11 0 R] /D << /OFF [10 0 R] >> >>"},
                    "/OCProperties 12 0 R"),
              0);
    DPDict* l1 = Obj(10);
    DPDict* l2 = Obj(11);
    // Each got its Parent once; the loop they form ends the walk.
    EXPECT_EQ(dpLayerGetParent(l2), l1);
    EXPECT_EQ(dpLayerGetParent(l1), l2);
    EXPECT_EQ(dpOCIsVisible(l1), 0);
    EXPECT_EQ(dpOCGIsOn(l2), 1);
    EXPECT_EQ(dpOCIsVisible(l2), 0);
    auto objs = Objects();
    ASSERT_EQ(objs.size(), 2u);
    EXPECT_TRUE(dpVisObjIsHidden(page, objs[0]));
    EXPECT_TRUE(dpVisObjIsHidden(page, objs[1]));
}

// DP VanduCID stamps later text; MP /Tab twice sets the tab bit and a count
// of 2; MP /LineBreak counts break lines.
TEST_F(LayerTest, PendingTextStateReachesTheNextString) {
    ASSERT_EQ(Parse("/VanduCID <</CI 12>> DP /Tab MP /Tab MP " + kText +
                        "/LineBreak MP /ParaBreak MP " + kText,
                    kFont, {simpleFont()}),
              0);
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0]->editStamp, 12);
    EXPECT_EQ(texts[0]->textFlags & DP_TEXT_TAB, DP_TEXT_TAB);
    EXPECT_EQ(texts[0]->tabCount, 2.0f);
    EXPECT_EQ(texts[1]->textFlags & DP_TEXT_TAB, 0);
    EXPECT_EQ(texts[1]->tabCount, 0.0f);
    EXPECT_EQ(texts[1]->textFlags & (DP_TEXT_LINE_BREAK | DP_TEXT_PARA_BREAK),
              DP_TEXT_LINE_BREAK | DP_TEXT_PARA_BREAK);
    EXPECT_EQ(texts[1]->lineBreaks, 2);
}

// VanduGroup opens an editor group on a page of valid structure; on a page
// whose structure is not valid, neither the group nor MP points count.
TEST_F(LayerTest, PrivateMarksNeedValidStructure) {
    const std::string content = "/VanduGroup <</VanduGroup /G1 /Name (g)>> BDC " + kBox + kBox +
                                "EMC /LineBreak MP " + kText;
    ASSERT_EQ(Parse(content, kFont, {simpleFont()}), 0);
    EXPECT_EQ(Kinds(), "GPPT");
    EXPECT_EQ(page->groupLevel, -1);
    EXPECT_EQ(Texts()[0]->lineBreaks, 1);

    ASSERT_EQ(dpPageSetValidStructure(page, 0), 0);
    dpPageUnparse(page);
    ASSERT_EQ(dpPageParse(page), 0);
    EXPECT_EQ(Kinds(), "PPT");
    EXPECT_EQ(Texts()[0]->lineBreaks, 0);
}

// The OCMD policies over L1 (on) and L2 (off), and the defaults.
TEST_F(LayerTest, MembershipPolicies) {
    ASSERT_EQ(Parse(kBox, "",
                    {"<< /Type /OCG /Name (L1) >>", "<< /Type /OCG /Name (L2) >>",
                     "<< /OCGs [10 0 R 11 0 R] /D << /OFF [11 0 R] >> >>"},
                    "/OCProperties 12 0 R"),
              0);
    struct Case {
        const char* text;
        int visible;
    };
    const Case cases[] = {
        {"<< /Type /OCMD /OCGs [10 0 R 11 0 R] >>", 1},
        {"<< /Type /OCMD /OCGs [10 0 R 11 0 R] /P /AnyOn >>", 1},
        {"<< /Type /OCMD /OCGs [10 0 R 11 0 R] /P /AllOn >>", 0},
        {"<< /Type /OCMD /OCGs [10 0 R 11 0 R] /P /AnyOff >>", 1},
        {"<< /Type /OCMD /OCGs [10 0 R 11 0 R] /P /AllOff >>", 0},
        {"<< /Type /OCMD /OCGs [] /P /AnyOn >>", 0},
        {"<< /Type /OCMD /OCGs [] /P /AllOn >>", 1},
        {"<< /Type /OCMD /OCGs 10 0 R /P /AllOn >>", 1},
        {"<< /Type /OCMD >>", 0},
        {"<< /Type /OCMD /OCGs [10 0 R] /P /Sometimes >>", 0},
        {"<< /Type /OCG >>", 1},
        {"<< /Type /Other >>", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DPDict* d = ParseDict(c.text);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(dpOCIsVisible(d), c.visible);
    }
}

// BaseState OFF reaches every OCG of OCGs, ON and OFF override it in order,
// and an OCG listed nowhere stays on.
TEST_F(LayerTest, DefaultConfiguration) {
    ASSERT_EQ(Parse(kBox, "",
                    {"<< /Type /OCG /Name (L1) >>", "<< /Type /OCG /Name (L2) >>",
                     "<< /Type /OCG /Name (L3) >>", "<< /Type /OCG /Name (Nowhere) >>",
                     "<< /OCGs [10 0 R 11 0 R 12 0 R] /D << /BaseState /OFF /ON [10 0 R 12 0 R] "
                     "/OFF [12 0 R] "
                     "/Order [10 0 R [11 0 R]] >> >>"},
                    "/OCProperties 14 0 R"),
              0);
    EXPECT_EQ(dpOCGIsOn(Obj(10)), 1);
    EXPECT_EQ(dpOCGIsOn(Obj(11)), 0);
    EXPECT_EQ(dpOCGIsOn(Obj(12)), 0);
    EXPECT_EQ(dpOCGIsOn(Obj(13)), 1);
    EXPECT_EQ(doc->ocProperties, Obj(14));
    ASSERT_NE(dpDocGetOCOrder(doc), nullptr);
    EXPECT_EQ(dpDocGetOCOrder(doc)->count, 2);
}

// A Parent that names the dictionary itself: visible by its own state, and
// the entry becomes null.
TEST_F(LayerTest, SelfParentIsRepaired) {
    ASSERT_EQ(Parse(kBox, "", {"<< /Type /OCG /Name (L1) >>"}), 0);
    DPDict* l1 = Obj(10);
    DPObj self{};
    self.type = DP_OPERATOR;
    self.u.raw = uint64_t(reinterpret_cast<uintptr_t>(l1));
    ASSERT_EQ(dpDictPutValue(l1, "Parent", &self), 0);
    EXPECT_EQ(dpOCIsVisible(l1), 1);
    EXPECT_EQ(dpLayerGetParent(l1), nullptr);
    DPObj* now = dpDictRawValue(l1, "Parent");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->u.raw, 0u);
}

// A layered page saved: qpdf finds the file sound, and the OCG and the
// Properties dictionary keep exactly their own keys.
TEST_F(LayerTest, SavedLayersKeepTheirKeys) {
    ASSERT_EQ(
        Parse("/OC /L1 BDC /OC /L2 BDC " + kBox + "EMC EMC /Span <</CI 4>> BDC " + kBox + "EMC",
              "/Properties << /L1 10 0 R /L2 11 0 R >>",
              {"<< /Type /OCG /Name (One) >>", "<< /Type /OCG /Name (Two) >>",
               "<< /OCGs [10 0 R 11 0 R] /D << /Order [10 0 R 11 0 R] >> >>"},
              "/OCProperties 12 0 R"),
        0);
    dpPageSetModified(page);
    ASSERT_EQ(dpDocSerialise(at("out.pdf").c_str(), doc, 0, 0, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(qpdfCheck(at("out.pdf")).status, 0);
    DPDOC* again = dpDocOpen(at("out.pdf").c_str(), nullptr, 0);
    ASSERT_NE(again, nullptr);
    docs.push_back(again);
    DPDict* props = dpDictValueDict(again->catalogue, "OCProperties");
    DPObj* ocgs = dpDictValue(props, "OCGs");
    ASSERT_TRUE(ocgs && ocgs->type == DP_ARRAY);
    for (int32_t i = 0; i < 2; i++) {
        DPDict* ocg = dpObjAsDict(dpDocResolve(again, &ocgs->u.array->vector[i]));
        EXPECT_EQ(Keys(ocg), (std::set<std::string>{"Type", "Name"}));
    }
    DPPage* p = dpDocGetPage(again, 0);
    ASSERT_NE(p, nullptr);
    DPDict* properties = dpDictValueDict(p->resources, "Properties");
    EXPECT_EQ(Keys(properties), (std::set<std::string>{"L1", "L2"}));
    dpPageFree(p);
}

// Damaged nesting: 150 layer pairs, 1,100 BDC deep, stray EMCs and 300 line
// breaks: nothing crashes, the text is kept and every stack ends empty.
TEST_F(LayerTest, DeepAndUnbalancedMarksKeepText) {
    std::string layers, layerEnds, deep, deepEnds, breaks;
    for (int i = 0; i < 150; i++) layers += "/OC /L1 BDC /OC /L2 BDC\n";
    for (int i = 0; i < 300; i++) layerEnds += "EMC\n";
    for (int i = 0; i < 1100; i++) deep += "/P <</MCID 1>> BDC\n";
    for (int i = 0; i < 1105; i++) deepEnds += "EMC\n";
    for (int i = 0; i < 300; i++) breaks += "/LineBreak MP ";
    ASSERT_EQ(Parse(layers + kText + layerEnds + deep + kText + deepEnds + breaks + kText + kText,
                    "/Properties << /L1 10 0 R /L2 11 0 R >> /Font << /F1 12 0 R >>",
                    {"<< /Type /OCG >>", "<< /Type /OCG >>", simpleFont()}),
              0);
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0]->ocDict, Obj(11));
    EXPECT_EQ(dpLayerGetParent(Obj(11)), Obj(10));
    EXPECT_EQ(dpLayerGetParent(Obj(10)), nullptr);
    EXPECT_EQ(texts[1]->ocDict, nullptr);
    EXPECT_EQ(texts[2]->lineBreaks, 255);
    EXPECT_EQ(texts[3]->lineBreaks, 0);
    EXPECT_EQ(page->parseContext->layerTop, -1);
    EXPECT_EQ(page->parseContext->tagTop, -1);
}

// BDC with one operand fails with 21; BMC wants a name.
TEST_F(LayerTest, OperatorFailures) {
    ASSERT_EQ(Parse(kBox), 0);
    struct Case {
        const char* content;
        int code;
    };
    const Case cases[] = {{"/P BDC", KVN_ERR_STACK_UNDERFLOW},
                          {"(x) BMC", KVN_ERR_TYPE_CHECK},
                          {"/Nothing /Gone DP", KVN_ERR_NO_SUCH_OBJECT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        page->parseContext->opTop = -1;
        EXPECT_EQ(Run(c.content), c.code);
    }
}

// The edit-stamp mark written for a page.
TEST_F(LayerTest, WritesTheEditStamp) {
    ASSERT_EQ(Parse(kBox), 0);
    FILE* f = fopen(at("mark.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dpPageWriteCIDMark(page, 65535, f), 0);
    fclose(f);
    EXPECT_EQ(readTextFile(at("mark.txt")), "\n/VanduCID <</CI 65535>> DP\n");
    EXPECT_EQ(page->editStamp, 65535);
    EXPECT_EQ(dpMarkIsCIDSpan("Span", ParseDict("<< /CI 3 >>")), 1);
    EXPECT_EQ(dpMarkIsCIDSpan("P", ParseDict("<< /CI 3 >>")), 0);
    EXPECT_EQ(dpMarkIsCIDSpan(nullptr, ParseDict("<< /CI 3 >>")), 1);
    EXPECT_EQ(dpMarkIsCIDSpan("Span", ParseDict("<< /CI 3.5 >>")), 0);
}

}  // namespace
