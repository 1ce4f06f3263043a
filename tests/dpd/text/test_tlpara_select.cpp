// Paragraph attributes through selections: setting a key on the selection's
// paragraphs (directly and copy-on-write with journalling), the value they
// share, and tab stops added through the paragraph enumeration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptabs.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlselect.h"
#include "tests/dpd/text/paratest.h"

namespace {

struct FreeSel {
    void operator()(DPTLSelection* s) const { free(s); }
};
using Sel = std::unique_ptr<DPTLSelection, FreeSel>;

class TLParaSelectTest : public ParaChainTest {
protected:
    // Four lines, three paragraphs (lines 0-1, 2, 3) sharing one style.
    void SetUp() override {
        ParaChainTest::SetUp();
        l = Chain({"", "P", "P", "P"});
        ASSERT_EQ(l.size(), 4u);
        style = ParseDict("<< /Type /Para /TextAlign /Start /SpaceAfter 2 >>");
        for (int i : {1, 2, 3}) SetPara(l[i], style);
    }
    // From the second char of line 1 to the first of line 2.
    Sel Middle() { return Sel(dpTLCreateSelectionAt(l[1], 1, l[2], 0)); }
    std::string Aligns() {
        std::string s;
        for (int i : {1, 2, 3}) s += char(dpTLGetParaAlign(l[i]));
        return s;
    }
    std::vector<DPTLine*> l;
    DPDict* style = nullptr;
};

TEST_F(TLParaSelectTest, SetOnEveryParagraph) {
    Sel sel = Middle();
    ASSERT_NE(sel, nullptr);
    ASSERT_EQ(dpTLSelectSetParaAttr(sel.get(), "TextAlign", "Center"), 0);
    EXPECT_EQ(Aligns(), "CCL");
    EXPECT_EQ(tlGetParaDict(l[3]), style);
    EXPECT_EQ(dpStyleGetParent(tlGetParaDict(l[1])), style);
    // Reals are not rounded here.
    ASSERT_EQ(dpTLSelectSetParaReal(sel.get(), "SpaceAfter", 12.3456f), 0);
    EXPECT_FLOAT_EQ(dpTLGetParaReal(l[2], "SpaceAfter"), 12.3456f);
    EXPECT_FLOAT_EQ(dpTLGetParaReal(l[3], "SpaceAfter"), 2);
    // A paragraph without dict is passed over.
    l[2]->chars[l[2]->count - 1]->props = DPObj{};
    ASSERT_EQ(dpTLSelectSetParaAttr(sel.get(), "TextAlign", "End"), 0);
    EXPECT_EQ(Aligns(), "RLL");
    EXPECT_EQ(dpTLSelectSetParaAttr(nullptr, "TextAlign", "End"), 0);
}

TEST_F(TLParaSelectTest, PutWithCopyOnWrite) {
    Sel sel = Middle();
    ASSERT_NE(sel, nullptr);
    DPObj v;
    dpObjSetName("Justify", &v);
    ClearMarks(l);
    ASSERT_EQ(dpTLSelectPutParaAttr(sel.get(), "TextAlign", &v, 1), 0);
    EXPECT_EQ(Aligns(), "FFL");
    // Each changed paragraph has its own local dict; the style is kept.
    EXPECT_NE(tlGetParaDict(l[1]), tlGetParaDict(l[2]));
    EXPECT_EQ(dpStyleGetParent(tlGetParaDict(l[2])), style);
    EXPECT_STREQ(dpStyleGetName(style, "TextAlign"), "Start");
    // Laid out again: the touched lines are due for reflow.
    EXPECT_EQ(l[0]->needsReflow || l[1]->needsReflow, true);
    // Equal values change nothing.
    DPDict* before = tlGetParaDict(l[1]);
    ClearMarks(l);
    ASSERT_EQ(dpTLSelectPutParaAttr(sel.get(), "TextAlign", &v, 1), 0);
    EXPECT_EQ(tlGetParaDict(l[1]), before);
    EXPECT_EQ(Marks(l), "0000");
}

TEST_F(TLParaSelectTest, CommonValue) {
    Sel sel = Middle();
    ASSERT_NE(sel, nullptr);
    DPObj* common = dpTLSelectGetCommonParaAttr(sel.get(), "TextAlign", nullptr);
    ASSERT_NE(common, nullptr);
    EXPECT_EQ(std::string(common->u.name->text), "Start");
    ASSERT_EQ(dpTLSetParaReal(l[1], "SpaceAfter", 12.341f), 0);
    ASSERT_EQ(dpTLSetParaReal(l[2], "SpaceAfter", 12.343f), 0);
    EXPECT_EQ(dpTLSelectGetCommonParaAttr(sel.get(), "SpaceAfter", nullptr), nullptr);
    DPObj* near = dpTLSelectGetCommonParaAttr(sel.get(), "SpaceAfter", "%.2f");
    ASSERT_NE(near, nullptr);
    EXPECT_FLOAT_EQ(dpObjGetReal(near), 12.341f);
    DPObj center;
    dpObjSetName("Center", &center);
    ASSERT_EQ(dpTLSetParaAttr(l[2], "TextAlign", &center), 0);
    EXPECT_EQ(dpTLSelectGetCommonParaAttr(sel.get(), "TextAlign", nullptr), nullptr);
    // The third paragraph is outside the selection.
    Sel first(dpTLSelectPara(l[0]));
    ASSERT_NE(first, nullptr);
    EXPECT_NE(dpTLSelectGetCommonParaAttr(first.get(), "TextAlign", nullptr), nullptr);
}

TEST_F(TLParaSelectTest, AddTabsThroughEnumeration) {
    Sel sel = Middle();
    ASSERT_NE(sel, nullptr);
    DPTLTabRecord record{90, 'R'};
    ClearMarks(l);
    ASSERT_EQ(dpTLSelectEnumParaDicts(sel.get(), addTabCallback, &record), 0);
    DPDict* stop = dpParaFindTab(tlGetParaDict(l[1]), 90, 0.01f);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(dpTabGetType(stop), 'R');
    EXPECT_EQ(l[0]->needsReflow, 1);
    EXPECT_EQ(dpParaAddTab(nullptr, 'L', 1), nullptr);
    EXPECT_EQ(addTabCallback(l[0], nullptr, &record), 0);
}

}  // namespace
