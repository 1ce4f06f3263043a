// Galleys joined into a chain: the joined galley's lines follow the chain's
// last text, the lines after it become spares, both galleys share the
// chain's autofit parameters, and links that would loop or cross
// optional-content groups are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptline.h"
#include "global/core/kvnerror.h"
#include "tests/dpd/text/galleyfittest.h"

namespace {

class GalleyJoinTest : public GalleyFitTest {
protected:
    DPTextGroupObj* a = nullptr;
    DPTextGroupObj* b = nullptr;

    // Two galleys far apart on one page: "One" with two empty lines after
    // it, and "Two".
    void MakeTwo() {
        Make({{{100, 700, "One"}, {100, 300, "Two"}}});
        auto galleys = Galleys(pages[0]);
        ASSERT_EQ(galleys.size(), 2u);
        a = galleys[0]->firstLine->chars[0]->bbox.top > galleys[1]->firstLine->chars[0]->bbox.top
                ? galleys[0]
                : galleys[1];
        b = a == galleys[0] ? galleys[1] : galleys[0];
        ASSERT_NE(dpGalleyAddLine(a, a->firstLine), nullptr);
        ASSERT_NE(dpGalleyAddLine(a, a->firstLine->next), nullptr);
    }
    static std::vector<std::string> Texts(DPTLine* first) {
        std::vector<std::string> out;
        for (DPTLine* l = dpTLGetFirst(first); l; l = l->next) out.push_back(Text(l));
        return out;
    }
};

// The joined galley follows the chain's last text; the empty lines after
// that text become the first galley's spares, and the reflow runs the text
// on from "One" (which ends no paragraph) into "Two".
TEST_F(GalleyJoinTest, FollowsTheLastText) {
    MakeTwo();
    ASSERT_EQ(dpGalleyGetNumTLines(a), 3);
    ASSERT_EQ(dpTLJoinGalleys(a->firstLine, b), 0) << kvnErrorText();
    DPTLine* first = dpTLGetFirst(a->firstLine);
    EXPECT_EQ(dpTLChainCountGalleys(first), 2);
    ASSERT_NE(b->firstLine->prev, nullptr);
    EXPECT_EQ(b->firstLine->prev->galley, static_cast<DPVisObj*>(a));
    EXPECT_EQ(a->spareCount, 2);
    std::string text;
    for (const std::string& t : Texts(first)) text += t;
    EXPECT_EQ(text, "OneTwo");
}

// Refused: a galley already in the chain (a loop), none, a galley without
// lines; nothing changes.
TEST_F(GalleyJoinTest, RefusesLoops) {
    MakeTwo();
    DPTLine* before = a->firstLine->next;
    EXPECT_EQ(dpTLJoinGalleys(a->firstLine, a), 19);
    EXPECT_EQ(dpTLJoinGalleys(a->firstLine, nullptr), 19);
    EXPECT_EQ(dpTLJoinGalleys(nullptr, b), 19);
    EXPECT_EQ(a->firstLine->next, before);
    EXPECT_EQ(dpTLChainCountGalleys(a->firstLine), 1);
    EXPECT_EQ(dpGalleyLinkChain(nullptr, b), nullptr);
}

// Linking: galleys of one page under different optional content are not
// linked; linked once, a second link answers the chain at once; the joined
// chain keeps its autofit parameters for both galleys.
TEST_F(GalleyJoinTest, LinkChainSharesParameters) {
    MakeTwo();
    DPDict* layer = dpDictCreate(doc);
    b->ocDict = layer;
    EXPECT_EQ(dpGalleyLinkChain(a, b), nullptr);
    EXPECT_EQ(dpTLChainCountGalleys(a->firstLine), 1);
    b->ocDict = nullptr;

    DPDict* dict = dpGalleyGetDict(a);
    ASSERT_NE(dict, nullptr);
    dpDictPutInt(dict, "DoShrink", 1);
    dpDictPutReal(dict, "MinFontSize", 0.5f);
    DPTLine* first = dpGalleyLinkChain(a, b);
    ASSERT_NE(first, nullptr) << kvnErrorText();
    EXPECT_EQ(first, dpTLGetFirst(a->firstLine));
    EXPECT_EQ(dpTLChainCountGalleys(first), 2);
    // The chain keeps its parameters where autofit reads them: in its
    // first galley.
    EXPECT_EQ(dpGalleyHasAutofit(b), 3);
    DPAutofitParams p;
    dpTLAutofitGetGalleyParams(&p, a);
    EXPECT_EQ(p.doShrink, 1);
    EXPECT_FLOAT_EQ(p.minFontSize, 0.5f);
    EXPECT_EQ(dpGalleyLinkChain(a, b), first);
    EXPECT_EQ(dpTLChainCountGalleys(first), 2);
}

}  // namespace
