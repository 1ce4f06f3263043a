// Autofit of galley text: its parameters read from and written to the
// Galley dictionary, the text scale and its limits, the char spacing
// search, the classic shrink through the layout and the fill mode leaving
// text that fits alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptabs.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptlgalley.h"
#include "dpd/text/dptline.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "tests/checkers.h"
#include "tests/dpd/text/galleyfittest.h"

namespace {

class AutofitTest : public OneGalleyTest {
protected:
    std::vector<DPVisObj*> Chars() {
        std::vector<DPVisObj*> out;
        for (DPTLine* l = g->firstLine; l; l = l->next)
            for (int32_t i = 0; i < l->count; i++) out.push_back(l->chars[i]);
        return out;
    }
    int OversetLines() {
        int n = 0;
        for (DPTLine* l = g->firstLine; l; l = l->next)
            if (l->count && dpTLGetFitState(l, nullptr, nullptr)) n++;
        return n;
    }
};

// A dictionary that switches shrinking on keeps the classic limits for the
// keys it lacks; one that switches neither shrinking nor stretching on
// takes the fill mode's limits for missing keys; keys present always win.
TEST_F(AutofitTest, ReadsParametersWithTheModesDefaults) {
    MakeGalley();
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, float>> keys;
        float minLeading, maxLeading;
        int32_t minChar, maxChar, minWord, maxWord;
        float minFont, maxFont;
    } cases[] = {
        {"shrink", {{"DoShrink", 1}}, 0.8f, 1.5f, -35, 50, 0, 200, 0.7f, 5},
        {"stretch", {{"DoStretch", 1}}, 0.8f, 1.5f, -35, 50, 0, 200, 0.7f, 5},
        {"fill", {}, 0.75f, 2.0f, -35, 85, -50, 200, -3, 3},
        {"fill with own limits",
         {{"MaxLeading", 1.25f}, {"MinCharSpace", -10}, {"MinFontSize", -1}},
         0.75f,
         1.25f,
         -10,
         85,
         -50,
         200,
         -1,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPDict* d = dpDictCreate(doc);
        ASSERT_NE(d, nullptr);
        // Integer fields are stored as integers, as the writer stores them.
        for (auto [key, value] : c.keys)
            key[0] == 'D' || strstr(key, "CharSpace") || strstr(key, "WordSpace")
                ? dpDictPutInt(d, key, int32_t(value))
                : dpDictPutReal(d, key, value);
        DPAutofitParams p;
        dpTLAutofitInitParams(&p);
        ASSERT_EQ(dpTLAutofitReadParams(&p, d), 0);
        EXPECT_FLOAT_EQ(p.minLeading, c.minLeading);
        EXPECT_FLOAT_EQ(p.maxLeading, c.maxLeading);
        EXPECT_EQ(p.minCharSpace, c.minChar);
        EXPECT_EQ(p.maxCharSpace, c.maxChar);
        EXPECT_EQ(p.minWordSpace, c.minWord);
        EXPECT_EQ(p.maxWordSpace, c.maxWord);
        EXPECT_FLOAT_EQ(p.minFontSize, c.minFont);
        EXPECT_FLOAT_EQ(p.maxFontSize, c.maxFont);
        EXPECT_EQ(p.alignment, 'T');
        EXPECT_EQ(p.onlyFitIfOverSet, 1);
    }
    // No record or no dictionary: nothing read, nothing broken.
    dpTLAutofitInitParams(nullptr);
    EXPECT_EQ(dpTLAutofitReadParams(nullptr, dict), 0);
}

// Writing compares against what the dictionary reads as now: equal
// parameters write nothing, a changed one writes only itself, and the
// parameters read back are the ones written.
TEST_F(AutofitTest, WritesOnlyWhatDiffers) {
    MakeGalley();
    const int32_t before = dpDictCount(dict);
    struct Case {
        const char* name;
        void (*change)(DPAutofitParams*);
        std::vector<const char*> written;
    } cases[] = {
        {"equal", [](DPAutofitParams*) {}, {}},
        {"shrink on", [](DPAutofitParams* p) { p->doShrink = 1; }, {"DoShrink"}},
        {"a real", [](DPAutofitParams* p) { p->maxParaSpace = 4; }, {"MaxParaSpace"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DPDict* d = dpDictCreate(doc);
        DPAutofitParams p, back;
        dpTLAutofitInitParams(&p);
        dpTLAutofitReadParams(&p, d);
        c.change(&p);
        ASSERT_EQ(dpTLAutofitWriteParams(&p, d), 0);
        EXPECT_EQ(dpDictCount(d), int32_t(c.written.size()));
        for (const char* key : c.written) EXPECT_NE(dpDictRawValue(d, key), nullptr) << key;
        dpTLAutofitInitParams(&back);
        dpTLAutofitReadParams(&back, d);
        EXPECT_EQ(back.doShrink, p.doShrink);
        EXPECT_FLOAT_EQ(back.maxParaSpace, p.maxParaSpace);
        // Written again unchanged: nothing more.
        ASSERT_EQ(dpTLAutofitWriteParams(&back, d), 0);
        EXPECT_EQ(dpDictCount(d), int32_t(c.written.size()));
    }
    EXPECT_EQ(dpDictCount(dict), before);
}

// The text scale: the first step sets it, later steps multiply it; a scale
// already past a limit refuses the next step with 19 and changes nothing,
// so a scale may pass a limit by one step; a factor of 0 does nothing.
TEST_F(AutofitTest, TextScaleLimits) {
    MakeGalley();
    DPTLine* first = g->firstLine;
    DPVisObj* a = first->chars[0];
    struct Case {
        const char* name;
        double scale, factor;
        int rc;
        double after;
        float size;  // the first char's size afterwards
    } cases[] = {
        {"first step", 0, 0.95, 0, 0.95, 11.4f},
        {"next step", 0.95, 0.95, 0, 0.9025, 11.4f},
        {"at 0.68 refused", 0.68, 0.95, 19, 0.68, 12},
        {"above the maximum refused", 5.2, 1.0526315789473684, 19, 5.2, 12},
        {"factor 0", 0.8, 0, 0, 0.8, 12},
        {"factor 1 keeps sizes", 0.8, 1, 0, 0.8, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dpTextSetFontSize(a, 12);
        g->textScale = c.scale;
        EXPECT_EQ(scaleGalleyFonts(first, c.factor, 0.7, 5.0), c.rc);
        EXPECT_NEAR(g->textScale, c.after, 1e-9);
        EXPECT_NEAR(dpTextGetFontSize(a), c.size, 0.005);
    }
    EXPECT_EQ(scaleGalleyFonts(nullptr, 0.95, 0.7, 5), 0);
}

// "TS" comes back from a saved file as a scale the chars already carry:
// the reset takes them back by its inverse and removes it; a scale held in
// memory is undone from the sizes kept before it.
TEST_F(AutofitTest, ResetUndoesTheScale) {
    MakeGalley();
    DPTLine* first = g->firstLine;
    auto chars = Chars();
    for (DPVisObj* c : chars) dpTextSetFontSize(c, 9);
    dpDictPutReal(dict, "TS", 0.75f);
    g->textScale = 0;
    dpTLAutofitReset(first);
    for (DPVisObj* c : chars) EXPECT_NEAR(dpTextGetFontSize(c), 12, 0.01);
    EXPECT_EQ(dpDictRawValue(dict, "TS"), nullptr);
    EXPECT_EQ(g->textScale, 0);

    ASSERT_EQ(scaleGalleyFonts(first, 0.5, 0.7, 5), 0);
    for (DPVisObj* c : chars) EXPECT_NEAR(dpTextGetFontSize(c), 6, 0.01);
    dpTLAutofitReset(first);
    for (DPVisObj* c : chars) EXPECT_NEAR(dpTextGetFontSize(c), 12, 0.01);
    EXPECT_EQ(g->textScale, 0);
}

// The char spacing search compresses from the lowest value, and the word
// spacing that goes with it (twice the char spacing) never drops below 0;
// the spacing is taken off again after every probe.
TEST_F(AutofitTest, CharSpacingNeverMakesWordSpacingNegative) {
    MakeGalley();
    // A paragraph that ends before the chain does is reported to the proc.
    EndPara(dpGalleyGetEndTLine(g));
    SetBottom(8);
    DPAutofitParams p;
    dpTLAutofitInitParams(&p);
    struct Seen {
        float minWord = 1e9f, minChar = 1e9f;
        int probes = 0;
    } seen;
    auto proc = [](DPTLine* line, void* user) {
        Seen* s = static_cast<Seen*>(user);
        s->probes++;
        for (DPTLine* l = dpTLGetFirst(line); l; l = l->next)
            for (int32_t i = 0; i < l->count; i++) {
                DPTextObj* t = dpVisObjAsText(l->chars[i]);
                s->minWord = std::min(s->minWord, t->wordSpacing);
                s->minChar = std::min(s->minChar, t->charSpacing);
            }
        return 0;
    };
    const int fit = fitByCharSpace(&p, g->firstLine, proc, &seen, 1);
    EXPECT_GE(fit, 1);
    EXPECT_LE(fit, 3);
    EXPECT_GT(seen.probes, 1);
    EXPECT_GE(seen.minWord, 0);
    EXPECT_NEAR(seen.minChar, -0.035f, 1e-5);
    for (DPVisObj* c : Chars()) {
        EXPECT_FLOAT_EQ(dpVisObjAsText(c)->wordSpacing, 0);
        EXPECT_NEAR(dpVisObjAsText(c)->charSpacing, 0, 1e-6);
    }
    // Without DoCharSpace nothing is probed: the answer lets the other
    // steps run.
    p.doCharSpace = 0;
    seen.probes = 0;
    EXPECT_EQ(fitByCharSpace(&p, g->firstLine, proc, &seen, 1), DP_TL_FIT_OVERSET);
    EXPECT_EQ(seen.probes, 0);
}

// Shrinking by font: overset text ends with a text scale below 1 kept in
// "TS" and no overset line; the saved page passes qpdf and reads all its
// words. Text that fits afterwards takes the scale back and "TS" goes.
TEST_F(AutofitTest, ShrinkFontsFitsOversetText) {
    // One paragraph wrapped over three lines; the galley ends above the
    // third, and only smaller type lets the text wrap into two.
    MakeGalley("", {"aaaa bbbb ", "cccc dddd ", "ee"});
    dpDictPutInt(dict, "DoShrink", 1);
    dpDictPutInt(dict, "ShrinkFonts", 1);
    ASSERT_NE(g->galleyId, 0);
    ASSERT_EQ(dpGalleyHasAutofit(g), 3);
    SetBottom(8);
    const DPQuad box = g->quad;
    g->savedQuad = box;
    ASSERT_EQ(dpTLReflowLines(g->firstLine, nullptr, nullptr), 0) << kvnErrorText();
    ASSERT_GT(OversetLines(), 0);

    ASSERT_EQ(doShrinkByFont(g->firstLine, nullptr, nullptr), 0) << kvnErrorText();
    EXPECT_GT(g->textScale, 0);
    EXPECT_LT(g->textScale, 1);
    EXPECT_EQ(OversetLines(), 0);
    EXPECT_NEAR(dpStyleGetReal(dict, "TS"), g->textScale, 1e-6);
    EXPECT_LT(dpTextGetFontSize(g->firstLine->chars[0]), 12);

    const std::string out = Saved("shrunk.pdf");
    ProcResult check = qpdfCheck(out);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    ProcResult text = pdfToText(out);
    EXPECT_EQ(text.status, 0) << text.err;
    for (const char* word : {"aaaa", "bbbb", "cccc", "dddd", "ee"})
        EXPECT_NE(text.out.find(word), std::string::npos) << word << "\n" << text.out;

    // Room enough again: the scale is undone and "TS" removed.
    SetBottom(-40);
    g->savedQuad = g->quad;
    ASSERT_EQ(doShrinkByFont(g->firstLine, nullptr, nullptr), 0) << kvnErrorText();
    EXPECT_EQ(g->textScale, 0);
    EXPECT_EQ(dpDictRawValue(dict, "TS"), nullptr);
    EXPECT_NEAR(dpTextGetFontSize(g->firstLine->chars[0]), 12, 0.01);
}

// Text that no scale can fit: shrinking stops one step past the minimum
// (a scale at 0.68 refuses the next step) and, with no tab chars to take
// out, gives up without an error, the scale kept.
TEST_F(AutofitTest, ShrinkStopsPastTheMinimum) {
    MakeGalley("", {"aaaa bbbb ", "cccc dddd ", "ee"});
    dpDictPutInt(dict, "DoShrink", 1);
    dpDictPutInt(dict, "ShrinkFonts", 1);
    dpDictPutInt(dict, "DoCharSpace", 0);
    SetBottom(40);  // room for less than a line
    g->savedQuad = g->quad;
    ASSERT_EQ(doShrinkByFont(g->firstLine, nullptr, nullptr), 0) << kvnErrorText();
    EXPECT_LT(g->textScale, 0.7);
    EXPECT_GT(g->textScale, 0.7 * 0.95 - 1e-6);
    EXPECT_NEAR(dpStyleGetReal(dict, "TS"), g->textScale, 1e-6);
}

// Stretching by font: text with room left grows until one more step would
// overset it, and never past the maximum scale.
TEST_F(AutofitTest, StretchFontsFillsRoom) {
    MakeGalley();
    dpDictPutInt(dict, "DoStretch", 1);
    dpDictPutInt(dict, "StretchFonts", 1);
    dpDictPutInt(dict, "DoCharSpace", 0);
    dpDictPutReal(dict, "MaxFontSize", 1.3f);
    SetBottom(-30);
    g->savedQuad = g->quad;
    ASSERT_EQ(doShrinkByFont(g->firstLine, nullptr, nullptr), 0) << kvnErrorText();
    EXPECT_GT(g->textScale, 1);
    EXPECT_LE(g->textScale, 1.3 * 1.0526315789473684 + 1e-6);
    EXPECT_GT(dpTextGetFontSize(g->firstLine->chars[0]), 12);
    EXPECT_EQ(OversetLines(), 0);
}

// In the fill mode with the default parameters, text that is not overset
// is left as it was laid out: sizes, spacing, positions and the galley's
// adjustments unchanged.
TEST_F(AutofitTest, FillLeavesTextThatFits) {
    MakeGalley();
    SetBottom(-20);
    ASSERT_EQ(dpGalleySetVAlign(g, 'F'), 1);
    ASSERT_EQ(dpGalleyHasAutofit(g), 1);
    ASSERT_EQ(dpTLReflowLines(g->firstLine, nullptr, nullptr), 0) << kvnErrorText();
    struct State {
        float size, charSpacing, wordSpacing, x, y;
    };
    auto snapshot = [&] {
        std::vector<State> out;
        for (DPVisObj* c : Chars()) {
            DPTextObj* t = dpVisObjAsText(c);
            out.push_back({dpTextGetFontSize(c), t->charSpacing, t->wordSpacing, t->textMatrix.e,
                           t->textMatrix.f});
        }
        return out;
    };
    auto before = snapshot();
    ASSERT_EQ(doShrinkByFont(g->firstLine, nullptr, nullptr), 0) << kvnErrorText();
    auto after = snapshot();
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); i++) {
        EXPECT_FLOAT_EQ(after[i].size, before[i].size) << i;
        EXPECT_FLOAT_EQ(after[i].charSpacing, before[i].charSpacing) << i;
        EXPECT_FLOAT_EQ(after[i].wordSpacing, before[i].wordSpacing) << i;
        EXPECT_NEAR(after[i].x, before[i].x, 1e-3) << i;
        EXPECT_NEAR(after[i].y, before[i].y, 1e-3) << i;
    }
    EXPECT_EQ(dpStyleGetReal(dict, "LeadingAdjust"), 0);
    EXPECT_EQ(dpStyleGetReal(dict, "FontAdjust"), 0);
    EXPECT_EQ(g->vAlign, 'F');
}

// In the fill mode, overset text is fitted without stretching: the
// searches may only tighten spacing and leading, and the text ends up not
// overset.
TEST_F(AutofitTest, FillTightensOversetText) {
    MakeGalley("", {"aaaa bbbb ", "cccc dddd ", "ee"});
    EndPara(dpGalleyGetEndTLine(g));
    SetBottom(6);
    ASSERT_EQ(dpGalleySetVAlign(g, 'F'), 1);
    ASSERT_EQ(dpTLReflowLines(g->firstLine, nullptr, nullptr), 0) << kvnErrorText();
    ASSERT_GT(OversetLines(), 0);
    ASSERT_EQ(doShrinkByFont(g->firstLine, nullptr, nullptr), 0) << kvnErrorText();
    EXPECT_EQ(OversetLines(), 0);
    const float leading = dpStyleGetReal(dict, "LeadingAdjust");
    EXPECT_GE(leading, 0.75f);
    EXPECT_LE(leading, 1.0f);
    for (DPVisObj* c : Chars()) {
        EXPECT_LE(dpVisObjAsText(c)->charSpacing, 1e-6);
        EXPECT_LE(dpVisObjAsText(c)->wordSpacing, 1e-6);
        EXPECT_NEAR(dpTextGetFontSize(c), 12, 0.01);
    }
}

}  // namespace
