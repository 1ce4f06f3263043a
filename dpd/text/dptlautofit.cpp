/*
 * Sets and restores the sizes of chars and keeps the adjustment values that autofit works with.
 * Each char's vanduFontSize is its size from before autofit, 0 while none is recorded; the
 * restoring and adjusting functions compute from it, so repeated calls do not drift. Values for a
 * whole chain sit in the Galley dictionary of its first galley, where dpGalleySetFontAdjust stores
 * what dpGalleyApplyFontAdjust later reads. Functions that resize a whole chain measure it again
 * themselves, while the setters only store values or mark lines and leave the layout to the
 * caller.
 */
#include "dpd/text/dptlautofit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

constexpr float kSuperScale = 0.625f;

bool isSuperscript(DPVisObj* text) { return dpVisObjGetIntPropDef(text, "SuperScript", 0) != 0; }

// Adds a half and cuts off, which rounds properly for values of 0 and above: 12.346 becomes
// 1235.1, then 1235, then 12.35.
float roundHundredths(float v) { return std::trunc(v * 100 + 0.5f) / 100; }

// The chain's first line, or none for a galley without lines.
DPTLine* chainOf(DPVisObj* galley) { return dpTLGetFirst(dpGalleyGetTLine(galley)); }

// Count and next line are read during the walk, so the callback may change a char's fields but
// must not add, remove or move chars.
template <typename Fn>
void forChainChars(DPTLine* first, Fn fn) {
    for (DPTLine* l = first; l; l = l->next)
        for (int32_t i = 0; i < l->count; i++) fn(l->chars[i]);
}

// Lays the selected chars out again along their lines.
int relayout(DPTLSelection* sel) {
    // Takes over the selection and frees it on leaving, after the layout has run. A null selection
    // answers the error already set, or 0 if there is none.
    if (!sel) return kvnErrorOr(0);
    KVN_ON_EXIT { free(sel); };
    return dpTLSelectRelayout(sel);
}

// A changed chain measured again and, unless told not to, laid out again.
int remeasure(DPTLine* first, DPTLLayoutProc proc, void* user, bool layout) {
    // Chars are measured first, because the line breaks of the reflow depend on their widths. The
    // layout flag holds back only the reflow.
    if (int rc = relayout(dpTLSelectChain(first))) return rc;
    return layout ? dpTLReflowLines(first, proc, user) : 0;
}

void putReal(DPDict* dict, const char* key, float value) {
    if (dict && dpDictPutReal(dict, key, value))
        kvnErrorTolerate("an adjustment that cannot be stored leaves the old one");
}

}  // namespace

float dpTextSetFontSize(DPVisObj* text, float size) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t) return 0;
    // Written as a negation so that a size that is not a number is refused too.
    if (!(size > 0)) return t->textSize;
    dpTextApplyFontSize(text, size);
    // The nominal size is recorded, not the drawn one: 12 for a superscript that is drawn at 7.5.
    t->vanduFontSize = roundHundredths(size);
    return t->textSize;
}

float dpTextGetNominalSize(DPVisObj* text) {
    float size = dpTextGetFontSize(text);
    return isSuperscript(text) ? size / kSuperScale : size;
}

float dpTextNominalSizeFor(DPVisObj* text, float size) {
    return isSuperscript(text) ? size / kSuperScale : size;
}

int dpGalleyRestoreFontSizes(DPVisObj* galley, DPTLLayoutProc proc, void* user, int noLayout) {
    DPTLine* first = chainOf(galley);
    if (!first) return 0;
    bool changed = false;
    forChainChars(first, [&](DPVisObj* c) {
        DPTextObj* t = dpVisObjAsText(c);
        if (!t || t->vanduFontSize == 0) return;
        // The tolerance is far below the hundredths sizes are rounded to, so float noise alone
        // does not cause a new layout.
        if (std::fabs(t->vanduFontSize - dpTextGetNominalSize(c)) < 5e-4f) return;
        dpTextApplyFontSize(c, t->vanduFontSize);
        changed = true;
    });
    DPDict* dict = dpTLGetChainGalleyDict(first);
    // Cleared even when no char changed, so that a later dpGalleyApplyFontAdjust does not bring
    // the old adjustment back.
    putReal(dict, "FontAdjust", 0);
    putReal(dict, "AbsMinFontSize", 0);
    return changed ? remeasure(first, proc, user, !noLayout) : 0;
}

int dpGalleyResetFontSizes(DPVisObj* galley, DPTLLayoutProc proc, void* user) {
    DPTLine* first = chainOf(galley);
    if (!first) return 0;
    bool changed = false;
    forChainChars(first, [&](DPVisObj* c) {
        DPTextObj* t = dpVisObjAsText(c);
        if (!t) return;
        // Here a char without a recorded size gets one, which leaves its look alone and so does
        // not count as a change.
        if (t->vanduFontSize == 0) {
            t->vanduFontSize = dpTextGetNominalSize(c);
        } else if (std::fabs(t->vanduFontSize - dpTextGetNominalSize(c)) >= 5e-4f) {
            dpTextApplyFontSize(c, t->vanduFontSize);
            changed = true;
        }
    });
    return changed ? remeasure(first, proc, user, true) : 0;
}

int dpGalleyApplyFontAdjust(DPVisObj* galley) {
    DPTLine* first = chainOf(galley);
    if (!first) return 0;
    DPDict* dict = dpTLGetChainGalleyDict(first);
    const float absMin = dpStyleGetReal(dict, "AbsMinFontSize");
    const float adjust = dpStyleGetReal(dict, "FontAdjust");
    forChainChars(first, [&](DPVisObj* c) {
        DPTextObj* t = dpVisObjAsText(c);
        if (!t) return;
        // A char that never had a size before autofit records its own, so
        // that adjustments made one after another do not add up.
        if (t->vanduFontSize == 0) t->vanduFontSize = dpTextGetNominalSize(c);
        // With a recorded size of 10, an adjustment of -3 and a minimum of 8, the sum 7 is raised
        // to 8. Without a minimum, 3 with -3 gives 0 and is raised to 1.
        dpTextApplyFontSize(c, std::max(absMin, std::max(1.0f, t->vanduFontSize + adjust)));
    });
    return relayout(dpTLSelectGalley(dpGalleyGetTLine(galley)));
}

void dpTLChainClearSpacing(DPTLine* line, DPTLine* stop) {
    DPDOC* doc = line && line->page ? line->page->doc : nullptr;
    if (!line || dpDocGetKeepSpacing(doc)) return;
    for (DPTLine* l = line; l && l != stop; l = l->next) {
        // Only the applied spacing goes; charSpacing, which dpTLChainAddSpacing raises, stays.
        for (int32_t i = 0; i < l->count; i++)
            if (DPTextObj* t = dpVisObjAsText(l->chars[i])) t->appliedCharSpacing = 0;
        l->overset = 0;
    }
}

void dpTLChainAddSpacing(DPTLine* line, float wordSpacing, float charSpacing) {
    for (DPTLine* l = line; l; l = l->next)
        for (int32_t i = 0; i < l->count; i++)
            if (DPTextObj* t = dpVisObjAsText(l->chars[i])) {
                // Each call adds to what is there: 50 given twice raises the spacing by 0.1. To
                // try another value, the former one has to be taken off with its negative.
                t->wordSpacing += wordSpacing / 1000;
                t->charSpacing += charSpacing / 1000;
            }
}

void dpGalleySetLeadingAdjust(DPTLine* line, float value) {
    DPDict* dict = dpTLGetChainGalleyDict(line);
    if (!dict) return;
    putReal(dict, "LeadingAdjust", value);
    // The mark goes on the chain's first line, whichever line was passed in.
    dpTLMarkForReflow(dpTLGetFirst(line));
}

void dpGalleySetParaAdjust(DPTLine* line, float value) {
    putReal(dpTLGetChainGalleyDict(line), "ParaAdjust", value);
}

void dpGalleySetFontAdjust(DPTLine* line, float value, float absMin) {
    DPDict* dict = dpTLGetChainGalleyDict(line);
    // Storing the two values resizes nothing; the chars follow when dpGalleyApplyFontAdjust runs.
    putReal(dict, "FontAdjust", value);
    putReal(dict, "AbsMinFontSize", absMin);
}

int setCharTextAttribs(DPVisObj* chr, DPTLine*, int32_t, void* user) {
    // The pointer itself is stored, not a copy, so the dictionary must live as long as the chars
    // use it. A null one takes the attributes away.
    if (DPTextObj* t = dpVisObjAsText(chr)) t->attribs = static_cast<DPDict*>(user);
    return 0;
}

void dpDocResetFieldVisits(DPDOC* doc) {
    // Visits are marked in memory only: styles not loaded hold none.
    DPDict* styles = doc ? doc->namedStyles : nullptr;
    DPObj* fields = styles ? dpDocDictValue(doc, styles, "Field") : nullptr;
    if (!fields || fields->type != DP_ARRAY) return;
    // Entries may be references, so each is resolved first; one that is not a dictionary is passed
    // over.
    for (int32_t i = 0; i < dpArrayLen(fields->u.array); i++)
        if (DPDict* field = dpObjAsDict(dpDocResolve(doc, dpArrayGetObj(fields->u.array, i))))
            dpDictRemoveKey(field, "Visited");
}
