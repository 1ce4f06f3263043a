// Font sizes and spacing of galley text: sizes set with superscripts kept
// in proportion, the galley's font adjustment and its floor, sizes given
// back, spacing added and cleared, the adjustments kept in the Galley
// dictionary and the visit marks of fields.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/file/dpdoc.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "tests/dpd/text/galleyfittest.h"

namespace {

class TextAutofitTest : public GalleyFitTest {
protected:
    // One galley of two lines, "Ab" and "Cd"; its chars in chain order.
    std::vector<DPVisObj*> MakeChars() {
        Make({{{100, 700, "Ab"}, {100, 686, "Cd"}}});
        std::vector<DPVisObj*> out;
        galley_ = Galleys(pages[0])[0];
        for (DPTLine* l : Lines(galley_))
            for (int32_t i = 0; i < l->count; i++) out.push_back(l->chars[i]);
        return out;
    }
    static DPTextObj* T(DPVisObj* c) { return dpVisObjAsText(c); }
    DPTextGroupObj* galley_ = nullptr;
};

// A superscript set to 10 is stored at 6.25 and keeps 10 as its size before
// autofit; sizes are kept to hundredths; the Tf size, spacing and matrix
// follow; a size of 0 or less changes nothing.
TEST_F(TextAutofitTest, SetsFontSizes) {
    auto chars = MakeChars();
    ASSERT_GE(chars.size(), 3u);
    ASSERT_EQ(dpVisObjSetIntProp(doc, chars[0], "SuperScript", 1), 0);
    T(chars[0])->charSpacing = 1;
    EXPECT_FLOAT_EQ(dpTextSetFontSize(chars[0], 10), 6.25f);
    EXPECT_FLOAT_EQ(T(chars[0])->textSize, 6.25f);
    EXPECT_FLOAT_EQ(T(chars[0])->vanduFontSize, 10);
    EXPECT_FLOAT_EQ(dpTextGetNominalSize(chars[0]), 10);
    EXPECT_FLOAT_EQ(dpTextNominalSizeFor(chars[0], 5), 8);

    DPTextObj* t = T(chars[1]);
    const float matrixA = t->textMatrix.a, e = t->textMatrix.e;
    t->charSpacing = 0.5f;
    t->appliedWordSpacing = 2;
    EXPECT_FLOAT_EQ(dpTextSetFontSize(chars[1], 12.3456f), 12.35f);
    EXPECT_FLOAT_EQ(t->vanduFontSize, 12.35f);
    const float factor = 12.3456f / 12;
    EXPECT_NEAR(t->fontSize, 12.35f, 1e-4);
    EXPECT_NEAR(t->charSpacing, 0.5f * factor, 1e-4);
    EXPECT_NEAR(t->appliedWordSpacing, 2 * factor, 1e-4);
    EXPECT_NEAR(t->textMatrix.a, matrixA * factor, 1e-4);
    EXPECT_FLOAT_EQ(t->textMatrix.e, e);
    EXPECT_FLOAT_EQ(dpTextNominalSizeFor(chars[1], 5), 5);

    for (float bad : {0.0f, -3.0f}) EXPECT_FLOAT_EQ(dpTextSetFontSize(chars[2], bad), 12);
    EXPECT_FLOAT_EQ(T(chars[2])->textSize, 12);
    EXPECT_FLOAT_EQ(dpTextSetFontSize(nullptr, 10), 0);
}

// "FontAdjust" -20 on 12-point text gives 1 point, or "AbsMinFontSize" when
// that is larger; the sizes before autofit stay and come back on restore,
// which clears both values.
TEST_F(TextAutofitTest, FontAdjustAndRestore) {
    auto chars = MakeChars();
    ASSERT_EQ(dpVisObjSetIntProp(doc, chars[0], "SuperScript", 1), 0);
    dpTextSetFontSize(chars[0], 12);
    DPTLine* first = galley_->firstLine;
    // Without a Galley dictionary nothing is written.
    dpGalleySetFontAdjust(first, -20, 0);
    EXPECT_EQ(galley_->dict, nullptr);
    ASSERT_NE(dpGalleyGetDict(galley_), nullptr);
    const struct {
        float adjust, absMin, size;
    } cases[] = {{-20, 0, 1}, {-20, 3, 3}, {2.5f, 0, 14.5f}, {0, 0, 12}};
    for (const auto& c : cases) {
        dpGalleySetFontAdjust(first, c.adjust, c.absMin);
        ASSERT_EQ(dpGalleyApplyFontAdjust(galley_), 0) << kvnErrorText();
        for (DPVisObj* chr : chars) {
            // A superscript's stored size is kept to hundredths.
            EXPECT_NEAR(dpTextGetNominalSize(chr), c.size, 0.01) << c.adjust << " " << c.absMin;
            EXPECT_FLOAT_EQ(T(chr)->vanduFontSize, 12);
        }
        EXPECT_NEAR(T(chars[0])->textSize, c.size * 0.625f, 0.005);
    }
    dpGalleySetFontAdjust(first, -20, 0);
    ASSERT_EQ(dpGalleyApplyFontAdjust(galley_), 0);
    ASSERT_EQ(dpGalleyRestoreFontSizes(galley_, nullptr, nullptr, 1), 0) << kvnErrorText();
    for (DPVisObj* chr : chars) EXPECT_FLOAT_EQ(dpTextGetNominalSize(chr), 12);
    EXPECT_FLOAT_EQ(T(chars[0])->textSize, 7.5f);
    EXPECT_FLOAT_EQ(dpStyleGetReal(galley_->dict, "FontAdjust"), 0);
    EXPECT_FLOAT_EQ(dpStyleGetReal(galley_->dict, "AbsMinFontSize"), 0);
    // Nothing changed: nothing laid out.
    EXPECT_EQ(dpGalleyRestoreFontSizes(galley_, nullptr, nullptr, 0), 0);

    // A reset gives sizes back and records the size of a char without one.
    T(chars[1])->vanduFontSize = 0;
    dpTextApplyFontSize(chars[2], 20);
    dpGalleyResetFontSizes(galley_, nullptr, nullptr);
    EXPECT_FLOAT_EQ(T(chars[1])->vanduFontSize, 12);
    EXPECT_FLOAT_EQ(dpTextGetNominalSize(chars[2]), 12);
}

// Spacing added in thousandths goes to the chars' own spacing; clearing
// takes only the applied char spacing and the overset marks, up to the stop
// line, and nothing while the document keeps spacing.
TEST_F(TextAutofitTest, AddsAndClearsSpacing) {
    auto chars = MakeChars();
    DPTLine* first = galley_->firstLine;
    DPTLine* second = first->next;
    ASSERT_NE(second, nullptr);
    dpTLChainAddSpacing(first, 100, 50);
    for (DPVisObj* c : chars) {
        EXPECT_NEAR(T(c)->charSpacing, 0.05f, 1e-6);
        EXPECT_NEAR(T(c)->wordSpacing, 0.1f, 1e-6);
        T(c)->appliedCharSpacing = 0.7f;
    }
    first->overset = second->overset = 1;
    dpDocSetKeepSpacing(doc, 1);
    dpTLChainClearSpacing(first, nullptr);
    EXPECT_FLOAT_EQ(T(chars[0])->appliedCharSpacing, 0.7f);
    dpDocSetKeepSpacing(doc, 0);
    dpTLChainClearSpacing(first, second);
    EXPECT_FLOAT_EQ(T(first->chars[0])->appliedCharSpacing, 0);
    EXPECT_EQ(first->overset, 0);
    EXPECT_FLOAT_EQ(T(second->chars[0])->appliedCharSpacing, 0.7f);
    EXPECT_EQ(second->overset, 1);
    dpTLChainClearSpacing(second, nullptr);
    EXPECT_FLOAT_EQ(T(second->chars[0])->appliedCharSpacing, 0);
    for (DPVisObj* c : chars) EXPECT_NEAR(T(c)->charSpacing, 0.05f, 1e-6);
}

// The leading and paragraph adjustments live in the chain's first Galley
// dictionary; setting the leading marks the chain's first line for reflow.
TEST_F(TextAutofitTest, GalleyAdjustments) {
    MakeChars();
    DPTLine* first = galley_->firstLine;
    DPTLine* second = first->next;
    dpGalleySetLeadingAdjust(second, 1.5f);
    EXPECT_EQ(galley_->dict, nullptr);
    ASSERT_NE(dpGalleyGetDict(galley_), nullptr);
    first->needsReflow = 0;
    dpGalleySetLeadingAdjust(second, 1.5f);
    dpGalleySetParaAdjust(second, -2);
    EXPECT_FLOAT_EQ(dpGalleyGetLeadingAdjust(first), 1.5f);
    EXPECT_FLOAT_EQ(dpGalleyGetParaAdjust(first), -2);
    EXPECT_EQ(first->needsReflow, 1);
}

// Chars take a TextAttribs dictionary through a selection walk; the fields'
// visit marks all go, entries that are no dictionaries passed over.
TEST_F(TextAutofitTest, AttribsAndFieldVisits) {
    auto chars = MakeChars();
    DPDict* attribs = dpDictCreate(doc);
    ASSERT_NE(attribs, nullptr);
    DPTLSelection* sel = dpTLSelectGalley(galley_->firstLine);
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(dpTLSelectEnumChars(sel, setCharTextAttribs, attribs), 0);
    free(sel);
    EXPECT_EQ(T(chars[0])->attribs, attribs);
    EXPECT_EQ(T(chars[3])->attribs, attribs);

    DPArray* fields = dpStyleGetNamedArray(doc, "Field");
    ASSERT_NE(fields, nullptr);
    std::vector<DPDict*> made;
    for (int i = 0; i < 2; i++) {
        DPDict* f = dpDictCreate(doc);
        dpDictPutBool(f, "Visited", true);
        DPObj v{};
        v.type = DP_DICT;
        v.u.dict = f;
        ASSERT_EQ(dpArrayAppend(fields, &v), 0);
        made.push_back(f);
    }
    DPObj number{};
    number.type = DP_INT;
    number.u.i = 4;
    ASSERT_EQ(dpArrayAppend(fields, &number), 0);
    dpDocResetFieldVisits(doc);
    for (DPDict* f : made) EXPECT_EQ(dpDictRawValue(f, "Visited"), nullptr);
    dpDocResetFieldVisits(nullptr);
}

}  // namespace
