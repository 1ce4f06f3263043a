// Autofit of galley text: the parameters kept in the Galley dictionary,
// the classic mode's text scale, char spacing and leading steps, and the
// fill mode's searches. Every trial lays the whole chain out again.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptabs.h"
#include "dpd/text/dptltab.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptlgalley.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"

namespace {

// One shrink or stretch step of the text scale, and its inverse.
constexpr double kShrinkStep = 0.95;
constexpr double kStretchStep = 1.0526315789473684;
// Guards against a search that would not end on a layout that never
// settles; each bound lies far beyond what the limits allow.
constexpr int kMaxPasses = 400;

// One key of the record: its name and where its value lives.
struct IntKey {
    const char* key;
    int32_t DPAutofitParams::*field;
};
struct RealKey {
    const char* key;
    float DPAutofitParams::*field;
};

// Together with kRealKeys this must cover the same 24 keys as kWriteOrder. A key added here alone
// would be read but not written back. The field absMinFontSize is in none of the tables, so the
// dictionary neither supplies nor receives it.
constexpr IntKey kIntKeys[] = {
    {"DoShrink", &DPAutofitParams::doShrink},
    {"ShrinkFonts", &DPAutofitParams::shrinkFonts},
    {"ShrinkLeading", &DPAutofitParams::shrinkLeading},
    {"DoStretch", &DPAutofitParams::doStretch},
    {"StretchFonts", &DPAutofitParams::stretchFonts},
    {"StretchLeading", &DPAutofitParams::stretchLeading},
    {"fitting", &DPAutofitParams::fitting},
    {"OnlyFitIfOverSet", &DPAutofitParams::onlyFitIfOverSet},
    {"Alignment", &DPAutofitParams::alignment},
    {"DoLeading", &DPAutofitParams::doLeading},
    {"DoFontSize", &DPAutofitParams::doFontSize},
    {"DoWordSpace", &DPAutofitParams::doWordSpace},
    {"DoCharSpace", &DPAutofitParams::doCharSpace},
    {"DoParaSpace", &DPAutofitParams::doParaSpace},
    {"MinWordSpace", &DPAutofitParams::minWordSpace},
    {"MaxWordSpace", &DPAutofitParams::maxWordSpace},
    {"MinCharSpace", &DPAutofitParams::minCharSpace},
    {"MaxCharSpace", &DPAutofitParams::maxCharSpace},
};
constexpr RealKey kRealKeys[] = {
    {"MinParaSpace", &DPAutofitParams::minParaSpace},
    {"MaxParaSpace", &DPAutofitParams::maxParaSpace},
    {"MinFontSize", &DPAutofitParams::minFontSize},
    {"MaxFontSize", &DPAutofitParams::maxFontSize},
    {"MinLeading", &DPAutofitParams::minLeading},
    {"MaxLeading", &DPAutofitParams::maxLeading},
};

// The order parameters are written in; integers as integers.
struct WriteKey {
    const char* key;
    int32_t DPAutofitParams::*intField;
    float DPAutofitParams::*realField;
};
// Exactly one of the two member pointers is set in each entry; dpTLAutofitWriteParams picks the
// integer or the real put by testing which one it is.
constexpr WriteKey kWriteOrder[] = {
    {"DoShrink", &DPAutofitParams::doShrink, nullptr},
    {"ShrinkFonts", &DPAutofitParams::shrinkFonts, nullptr},
    {"ShrinkLeading", &DPAutofitParams::shrinkLeading, nullptr},
    {"DoStretch", &DPAutofitParams::doStretch, nullptr},
    {"StretchFonts", &DPAutofitParams::stretchFonts, nullptr},
    {"StretchLeading", &DPAutofitParams::stretchLeading, nullptr},
    {"OnlyFitIfOverSet", &DPAutofitParams::onlyFitIfOverSet, nullptr},
    {"Alignment", &DPAutofitParams::alignment, nullptr},
    {"DoLeading", &DPAutofitParams::doLeading, nullptr},
    {"DoParaSpace", &DPAutofitParams::doParaSpace, nullptr},
    {"DoFontSize", &DPAutofitParams::doFontSize, nullptr},
    {"DoCharSpace", &DPAutofitParams::doCharSpace, nullptr},
    {"DoWordSpace", &DPAutofitParams::doWordSpace, nullptr},
    {"MinParaSpace", nullptr, &DPAutofitParams::minParaSpace},
    {"MaxParaSpace", nullptr, &DPAutofitParams::maxParaSpace},
    {"fitting", &DPAutofitParams::fitting, nullptr},
    {"MinCharSpace", &DPAutofitParams::minCharSpace, nullptr},
    {"MaxCharSpace", &DPAutofitParams::maxCharSpace, nullptr},
    {"MinWordSpace", &DPAutofitParams::minWordSpace, nullptr},
    {"MaxWordSpace", &DPAutofitParams::maxWordSpace, nullptr},
    {"MinLeading", nullptr, &DPAutofitParams::minLeading},
    {"MaxLeading", nullptr, &DPAutofitParams::maxLeading},
    {"MinFontSize", nullptr, &DPAutofitParams::minFontSize},
    {"MaxFontSize", nullptr, &DPAutofitParams::maxFontSize},
};

// Tells a key that is absent from one stored as 0, which a plain read of the value may not; the
// defaults depend on that difference.
bool hasKey(DPDict* dict, const char* key) { return dpStyleFindKey(dict, key, nullptr) != nullptr; }

// The text scale, leading scale and dictionary used by autofit are those of the first line's
// galley, so the whole chain shares one state. Null when the chain has no lines.
DPTextGroupObj* firstGalleyOf(DPTLine* first) {
    return first ? dpGalleyOf(first->galley) : nullptr;
}

// Calls the char callback for every char of the chain.
void forChain(DPTLine* first, DPTLSelectCharProc proc, void* user) {
    for (DPTLine* l = first; l; l = l->next)
        for (int32_t i = 0; i < l->count; i++) proc(l->chars[i], l, i, user);
}

// A line keeps its own font size beside those of its chars, so this has to follow every change of
// char sizes or the line would hold the old one.
void refreshLineSizes(DPTLine* first) {
    for (DPTLine* l = first; l; l = l->next) l->fontSize = dpTLGetFontSize(l);
}

void markAll(DPTLine* first) {
    for (DPTLine* l = first; l; l = l->next) dpTLMarkForReflow(l);
}

// The whole chain laid out again.
int layout(DPTLine* first, DPTLLayoutProc proc, void* user) {
    // Trials change spacing, leading or sizes across the whole chain, so every line is marked
    // before the reflow; otherwise a trial could be judged on lines still placed for the previous
    // one.
    markAll(first);
    return dpTLReflowLines(first, proc, user);
}

// The chain's fit: the fit code of its last line with chars, passing back
// over last lines that hold only a paragraph break; 3 without a fit state.
// Read from the lines' places rather than their overset marks: the layout
// sets those marks before it aligns the galley vertically, so they can
// tell of an overset the finished layout no longer has.
int chainFit(DPTLine* first, float* diff) {
    // Cleared first, so a chain without any chars reports a fit with a difference of 0.
    if (diff) *diff = 0;
    DPTLine* last = nullptr;
    for (DPTLine* l = first; l; l = l->next)
        if (l->count) last = l;
    // Trailing empty paragraphs should not count as text that needs room. Lines without chars are
    // skipped on the way back, and if nothing precedes the lone break, that line itself is
    // measured.
    while (last && last->count == 1 && dpTextIsParaBreak(last->chars[0])) {
        DPTLine* p = last->prev;
        while (p && !p->count) p = p->prev;
        if (!p) break;
        last = p;
    }
    int code = DP_TL_FIT_FITS;
    if (last) dpTLGetFitState(last, &code, diff);
    return code;
}

// The galley's quad from before autofit changed it, when one was kept.
void restoreQuad(DPTextGroupObj* g) {
    // An all-zero quad stands for none kept, so one corner value other than 0 is enough to restore
    // it.
    const DPQuad& q = g->savedQuad;
    bool kept = false;
    for (float v : {q.p0.x, q.p0.y, q.p1.x, q.p1.y, q.p2.x, q.p2.y, q.p3.x, q.p3.y})
        kept = kept || v != 0;
    if (kept) dpGalleySetQuad(g, &q);
}

// Every paragraph's Exactly leading turned Auto; whether any changed.
bool leadingsToAuto(DPTLine* first) {
    // The whole chain is walked even after the first change, so all paragraphs end up treated
    // alike. Testing for the paragraph's last line handles each paragraph once.
    bool changed = false;
    for (DPTLine* l = first; l; l = l->next)
        if (l->count && dpTLEndsPara(l) && dpTLParaLeadingToAuto(l)) changed = true;
    return changed;
}

bool isTextScaleOne(double s) { return std::fabs(s - 1) < 5e-4; }

// A scale of 0 (none) or within 0.0005 of 1 is stored as no key at all, so a later reset has
// nothing to undo. Failure to store is tolerated and does not fail the fit.
void storeTextScale(DPTextGroupObj* g) {
    if (!g->dict) return;
    if (g->textScale == 0 || isTextScaleOne(g->textScale)) {
        dpDictRemoveKey(g->dict, "TS");
    } else if (dpDictPutReal(g->dict, "TS", float(g->textScale))) {
        kvnErrorTolerate("a text scale that cannot be stored is found again by the next fit");
    }
}

// The stored scale and the adjustment the layout uses are set together, so that the next step
// multiplies the value actually in effect. A value of 0 means no adjustment.
void setLeadingScale(DPTLine* first, DPTextGroupObj* g, double value) {
    g->leadingScale = value;
    dpGalleySetLeadingAdjust(first, float(value));
}

// ---------------------------------------------------------------------------
// Classic mode

int shrink(const DPAutofitParams& p, DPTLine* first, DPTextGroupObj* g, DPTLLayoutProc proc,
           void* user) {
    // Paragraphs with an Exactly leading are made Auto up front when leading may shrink, before
    // any trial is measured.
    if (p.shrinkLeading) leadingsToAuto(first);
    // Each pass tries char spacing at the present scale first, then takes one font or leading step
    // and lays out again. Returning 0 means no error, not that the text fits: running out of
    // limits also ends this way, with the chain still overset.
    for (int pass = 0; pass < kMaxPasses; pass++) {
        // Every pass starts from the kept quad, so a change of it in one trial does not carry over
        // into the next.
        restoreQuad(g);
        int fit = fitByCharSpace(&p, first, proc, user, 1);
        // fitByCharSpace gives 0 when a layout failed, and the layout's own code is lost there, so
        // an error has to be supplied here.
        if (fit == 0) return kvnErrorOr(KVN_ERR_INTERNAL);
        // With fitWidth set, not being overset is not enough: the text must also stand on a single
        // line.
        if (fit != DP_TL_FIT_OVERSET && (!first->fitWidth || dpGalleyCountUsedLines(g) == 1))
            return 0;
        restoreQuad(g);
        // The coming step is judged without spacing; if it is not enough, the next pass searches
        // the spacing afresh at the new scale.
        dpTLChainClearSpacing(first, nullptr);
        bool tryTabs = false;
        if (!p.shrinkFonts) {
            if (!p.shrinkLeading) return 0;
            // The leading scale starts at 0, so the first step gives 0.95, then 0.9025, 0.857 and
            // 0.815. With a minimum of 0.8 the fifth, 0.774, is not applied and the search gives
            // up at 0.815.
            double next = g->leadingScale != 0 ? kShrinkStep * g->leadingScale : kShrinkStep;
            if (next < p.minLeading) return 0;
            // Leading is stepped only when fonts may not shrink; in the other branches the fonts
            // carry the shrinking.
            setLeadingScale(first, g, next);
        } else if (g->textScale > 0 && g->textScale < p.minFontSize) {
            // At the font limit, turning Exactly leadings to Auto can still win room. If any
            // paragraph changed, the font scale is reset and the search starts over from full
            // size; if none did, removing tabs is the last resort.
            if (leadingsToAuto(first)) {
                dpTLAutofitReset(first);
                kvnDiag(__FILE__, __LINE__, "autofit",
                        "Enabling auto-leading adjustment after font shrink limit reached[%.2f]",
                        double(p.minFontSize));
                continue;
            }
            // The scale may end one step below the minimum: with 0.7, six steps give 0.735 and the
            // seventh 0.698, and the pass after that comes here.
            tryTabs = true;
        } else if (scaleGalleyFonts(first, kShrinkStep, p.minFontSize, p.maxFontSize) == 19) {
            tryTabs = true;
        }
        if (tryTabs) {
            // No tab left to remove means nothing more can be tried, so the text stays overset and
            // the run ends without an error.
            if (dpTLRemoveTabs(first) <= 0) {
                kvnDebug(__FILE__, __LINE__, "Autofit FAILED - (%s,%d)", __FILE__, __LINE__);
                return 0;
            }
            if (int rc = layout(first, proc, user)) return rc;
        }
        if (int rc = layout(first, proc, user)) return rc;
        // The same two conditions as at the top of the pass, now without char spacing: no overset,
        // and one line when fitWidth asks for it.
        const bool wide = first->fitWidth && dpGalleyCountUsedLines(g) > 1;
        if (!wide && chainFit(first, nullptr) != DP_TL_FIT_OVERSET) return 0;
    }
    return 0;
}

int stretch(const DPAutofitParams& p, DPTLine* first, DPTextGroupObj* g, DPTLLayoutProc proc,
            void* user) {
    if (dpTLChainCountNonEmpty(g) <= 0) return 0;
    // The last scale and leading that still left room, for stepping back after an overset. A value
    // of 0 means no step has left room yet, so stepping back then means the unscaled text.
    double goodScale = 0, goodLeading = 0;
    for (int pass = 0; pass < kMaxPasses; pass++) {
        int fit = fitByCharSpace(&p, first, proc, user, 2);
        // Only an exact fit ends the search here. Room left over, even at the widest char spacing,
        // leads on to a larger scale or leading.
        if (fit == DP_TL_FIT_FITS) return 0;
        if (fit == 0) return kvnErrorOr(KVN_ERR_INTERNAL);
        dpTLChainClearSpacing(first, nullptr);
        if (!p.stretchFonts) {
            if (!p.stretchLeading) return 0;
            double next = g->leadingScale != 0 ? g->leadingScale * kStretchStep : kStretchStep;
            if (next > p.maxLeading) return 0;
            setLeadingScale(first, g, next);
        } else {
            // The fourth step passes 1.2 (1.166, then 1.228). If Exactly leadings then turn Auto,
            // the scale found so far no longer describes the layout, so the fonts go back to full
            // size and growth begins again.
            if (g->textScale > 1.2 && p.stretchLeading && leadingsToAuto(first))
                dpTLAutofitReset(first);
            bool refused = false;
            // The limit is tested before the step, so one step may pass it: with a maximum of 5,
            // growth ends at about 5.16. After that the fonts stay and only tabs are left to
            // remove.
            if (g->textScale < p.maxFontSize &&
                scaleGalleyFonts(first, kStretchStep, p.minFontSize, p.maxFontSize) == 19) {
                dpTLAutofitReset(first);
                setLeadingScale(first, g, 0);
                refused = true;
            }
            if (refused || g->textScale >= p.maxFontSize) {
                // Laid out before tabs are removed, because a refused scale has just put the sizes
                // and leading back.
                if (int rc = layout(first, proc, user)) return rc;
                if (dpTLRemoveTabs(first) <= 0) {
                    kvnDebug(__FILE__, __LINE__, "Autofit FAILED - (%s,%d)", __FILE__, __LINE__);
                    return 0;
                }
            }
        }
        if (int rc = layout(first, proc, user)) return rc;
        switch (chainFit(first, nullptr)) {
        // Room is still left, so these values are a known good state, and the loop takes another
        // step.
        case DP_TL_FIT_ROOM: goodScale = g->textScale, goodLeading = g->leadingScale; break;
        case DP_TL_FIT_OVERSET:
            // One step too far: back to the last scale and leading that
            // left room.
            dpTLAutofitReset(first);
            setLeadingScale(first, g, goodLeading);
            // The reset has left the text scale at 0, so the product is exactly goodScale and the
            // limits, wide open here, cannot refuse it.
            if (goodScale != 0) scaleGalleyFonts(first, goodScale, 0, 1e9);
            return layout(first, proc, user);
        default: return 0;
        }
    }
    return 0;
}

int classic(const DPAutofitParams& p, DPTLine* first, DPTextGroupObj* g, DPTLLayoutProc proc,
            void* user) {
    // Fitting starts from the unscaled text, so running it again does not shrink or stretch on top
    // of the earlier result. Scale, leading and quad all go back before the first layout decides
    // the direction.
    dpTLAutofitReset(first);
    g->leadingScale = 0;
    restoreQuad(g);
    dpGalleySetLeadingAdjust(first, 0);
    if (int rc = layout(first, proc, user)) return rc;
    int rc = 0;
    // Text that already fits is left at full size, and so is text whose direction is not enabled;
    // storeTextScale then leaves no scale in the dictionary.
    switch (chainFit(first, nullptr)) {
    case DP_TL_FIT_OVERSET:
        if (p.doShrink) rc = shrink(p, first, g, proc, user);
        break;
    case DP_TL_FIT_ROOM:
        if (p.doStretch) rc = stretch(p, first, g, proc, user);
        break;
    default: break;
    }
    if (rc) return rc;
    storeTextScale(g);
    return 0;
}

// ---------------------------------------------------------------------------
// Fill mode

// The state of a fill run: the chain, its galley, and the spacing found.
struct Fill {
    // The first four members are filled by position in fill(), so their order matters.
    DPTLine* first;
    DPTextGroupObj* g;
    DPTLLayoutProc proc;
    void* user;
    float absMinFontSize = 0;
    float word = 0, chr = 0;
    // The result of the latest successful probe. Each search reads it to choose its next move, and
    // fillSearches to decide whether another search is needed; after a failed layout it still
    // holds the older result.
    int state = DP_TL_FIT_FITS;
    float diff = 0;
};

int probe(Fill& f) {
    if (int rc = layout(f.first, f.proc, f.user)) return rc;
    f.state = chainFit(f.first, &f.diff);
    return 0;
}

// Lays the chain out with the galley's vertical alignment set for the
// duration.
int probeAligned(Fill& f, int align) {
    // The old alignment comes back even when the layout fails, while the lines keep the places the
    // trial gave them.
    const uint8_t old = f.g->vAlign;
    f.g->vAlign = uint8_t(align);
    int rc = probe(f);
    f.g->vAlign = old;
    return rc;
}

// A bisection of spacing between the bounds, from 0: each candidate added
// to every char with the other spacing found so far, laid out and taken
// off. The last candidate is the answer; its layout stays.
int searchSpacing(Fill& f, float lo, float hi, bool word, float* found) {
    float cand = 0;
    // With bounds -50 and 200, the first trial is 0; if room is left the next is 100, and if that
    // is overset, 50. The bounds themselves are not tried. The search ends once the next candidate
    // is less than 0.1 away, so the final state may still be room or overset.
    for (int pass = 0; pass < kMaxPasses; pass++) {
        const float w = word ? cand : f.word, c = word ? f.chr : cand;
        dpTLChainAddSpacing(f.first, w, c);
        int rc = probe(f);
        // Taken off before the error check, so a failed layout does not leave trial spacing on the
        // chars.
        dpTLChainAddSpacing(f.first, -w, -c);
        *found = cand;
        if (rc) return rc;
        if (f.state == DP_TL_FIT_FITS) return 0;
        float next;
        if (f.state == DP_TL_FIT_ROOM) {
            next = (cand + hi) / 2;
            lo = cand;
        } else {
            next = (cand + lo) / 2;
            hi = cand;
        }
        if (std::fabs(next - cand) < 0.1f) return 0;
        cand = next;
    }
    return 0;
}

// A search on one value of the galley between the bounds: the bounds
// first, then the secant between them, then a walk in steps (halved on
// every change of state down to 0.001, or whole steps of 1 for `whole`)
// that remembers the value leaving the least room.
int searchValue(Fill& f, float lo, float hi, bool whole, int (*set)(Fill&, float)) {
    auto trial = [&](float v) -> int {
        if (int rc = set(f, v)) return rc;
        return probe(f);
    };
    // The search assumes that a larger value takes more space. If the smallest value already fits
    // or oversets, no larger one can help, so it stays set and later searches build on it.
    if (int rc = trial(lo)) return rc;
    if (f.state != DP_TL_FIT_ROOM) return 0;
    const float d1 = f.diff;
    if (int rc = trial(hi)) return rc;
    // Still room at the largest value, or an exact fit there: hi stays set, since nothing within
    // the bounds would fill better.
    if (f.state != DP_TL_FIT_OVERSET) return 0;
    const float d2 = f.diff;
    // The value where a straight line between the two differences crosses 0. Bounds 0.8 and 1.5
    // with differences -30 and 40 give 1.5 - 0.7 / 70 * 40 = 1.1. Nearly equal differences would
    // divide by almost 0, so the middle is taken instead.
    float v = std::fabs(d2 - d1) > 5e-4f ? hi - (hi - lo) / (d2 - d1) * d2 : (lo + hi) / 2;
    if (whole) v = std::round(v);
    if (int rc = trial(v)) return rc;
    float step = whole ? 1 : 0.01f;
    bool haveBest = false;
    float best = v, bestDiff = 0;
    for (int pass = 0; pass < kMaxPasses && f.state != DP_TL_FIT_FITS; pass++) {
        const int before = f.state;
        if (before == DP_TL_FIT_ROOM) {
            // Only values that leave room are remembered, so the fallback is one where the text is
            // not overset.
            if (!haveBest || std::fabs(f.diff) < bestDiff) best = v, bestDiff = std::fabs(f.diff);
            haveBest = true;
            v += step;
        } else {
            v -= step;
        }
        if (int rc = trial(v)) return rc;
        const bool changed = f.state != before;
        // With whole steps the first change of state brackets the answer. Coming from room, the
        // walk has just overset and goes back to the best value; coming from overset, the present
        // value already leaves room and stays.
        if (whole && (changed || f.state == DP_TL_FIT_FITS)) {
            if (f.state != DP_TL_FIT_FITS && haveBest && best != v) return trial(best);
            return 0;
        }
        // From 0.01 the step goes to 0.005, 0.0025, 0.00125 and 0.000625, so the fourth change of
        // state ends the walk.
        if (!whole && changed) step /= 2;
        if (!whole && step < 0.001f) {
            // Laying the best value out again is needed because the galley and its lines still
            // hold the last trial.
            if (haveBest && best != v) return trial(best);
            return 0;
        }
    }
    return 0;
}

int setLeading(Fill& f, float v) {
    dpGalleySetLeadingAdjust(f.first, v);
    return 0;
}

int setParaSpace(Fill& f, float v) {
    dpGalleySetParaAdjust(f.first, v);
    return 0;
}

// Unlike the leading and paragraph setters this also changes the sizes of the chars, which can
// fail, so its result must be passed on.
int setFontAdjust(Fill& f, float v) {
    dpGalleySetFontAdjust(f.first, v, f.absMinFontSize);
    return dpGalleyApplyFontAdjust(f.g);
}

int fillSearches(DPAutofitParams& p, Fill& f) {
    if (p.onlyFitIfOverSet) {
        // Judged with the alignment asked for, as the finished galley will be. Text that is not
        // overset is left at this layout.
        if (int rc = probeAligned(f, p.alignment)) return rc;
        if (f.state != DP_TL_FIT_OVERSET) return 0;
        // For overset text only tightening makes sense, so spacing may not grow above 0 nor
        // leading above 1. This changes the caller's params, which doShrinkByFont holds as a local
        // copy.
        p.maxCharSpace = 0;
        p.maxWordSpace = 0;
        p.maxLeading = 1.0f;
    }
    DPTLSelection* sel = dpTLSelectChain(f.first);
    int rc = sel ? dpTLSelectRelayout(sel) : 0;
    // The selection belongs to this function and is freed before the error check, so no path leaks
    // it.
    free(sel);
    if (rc || (rc = probe(f))) return rc;
    // The order is word spacing, char spacing, leading, paragraph spacing, then font size. Each
    // search starts from what the earlier ones left, and once the text fits the rest are skipped.
    if (p.doWordSpace && f.state != DP_TL_FIT_FITS &&
        (rc = searchSpacing(f, float(p.minWordSpace), float(p.maxWordSpace), true, &f.word)))
        return rc;
    if (p.doCharSpace && f.state != DP_TL_FIT_FITS &&
        (rc = searchSpacing(f, float(p.minCharSpace), float(p.maxCharSpace), false, &f.chr)))
        return rc;
    // The spacing is already off the chars here, but the layout made with it stands.
    if (f.state == DP_TL_FIT_FITS) return 0;
    // The spacing found stays on the chars while the other searches run.
    dpTLChainAddSpacing(f.first, f.word, f.chr);
    // Runs on every return below, after the last layout was made with the spacing on, so the lines
    // keep the effect and the chars their own spacing.
    KVN_ON_EXIT { dpTLChainAddSpacing(f.first, -f.word, -f.chr); };
    if (p.doLeading && f.state != DP_TL_FIT_FITS &&
        (rc = searchValue(f, p.minLeading, p.maxLeading, false, setLeading)))
        return rc;
    if (p.doParaSpace && f.state != DP_TL_FIT_FITS &&
        (rc = searchValue(f, p.minParaSpace, p.maxParaSpace, false, setParaSpace)))
        return rc;
    if (p.doFontSize && f.state != DP_TL_FIT_FITS) {
        // Sizes go back to the originals first, so that the adjustments tried are measured from
        // them and not from an earlier fit.
        if ((rc = dpGalleyRestoreFontSizes(f.g, f.proc, f.user, 1))) return rc;
        f.absMinFontSize = p.absMinFontSize;
        rc = searchValue(f, p.minFontSize, p.maxFontSize, true, setFontAdjust);
        if (rc) {
            // On failure the original sizes come back with no layout callback passed; the first
            // error is the one returned.
            dpGalleyRestoreFontSizes(f.g, nullptr, nullptr, 1);
            return rc;
        }
        // The chars keep the sizes found; the adjustment itself goes.
        dpGalleySetFontAdjust(f.first, 0, p.absMinFontSize);
    }
    // The searches ran with the galley's own alignment. Space that is left over is now distributed
    // by the alignment asked for; top alignment needs no further layout.
    if (p.alignment != 'T' && f.state == DP_TL_FIT_ROOM) return probeAligned(f, p.alignment);
    return 0;
}

int fill(DPAutofitParams& p, DPTLine* first, DPTextGroupObj* g, DPTLLayoutProc proc, void* user) {
    // Adjustments left by an earlier run are cleared, and original sizes restored, before anything
    // is measured.
    dpGalleySetLeadingAdjust(first, 0);
    dpGalleySetParaAdjust(first, 0);
    if (int rc = dpGalleyRestoreFontSizes(g, proc, user, 1)) return rc;
    Fill f{first, g, proc, user};
    return fillSearches(p, f);
}

}  // namespace

// Base values for both modes. The font limits here, 0.7 and 5, are scale factors compared with the
// text scale; when the dictionary selects fill mode, dpTLAutofitReadParams replaces those it lacks
// with -3 and 3, adjustments searched in whole steps.
void dpTLAutofitInitParams(DPAutofitParams* params) {
    if (!params) return;
    *params = DPAutofitParams{};
    params->onlyFitIfOverSet = 1;
    params->alignment = 'T';
    params->doLeading = 1;
    params->doWordSpace = 1;
    params->doCharSpace = 1;
    params->maxParaSpace = 10;
    params->minFontSize = 0.7f;
    params->maxFontSize = 5.0f;
    params->minLeading = 0.8f;
    params->maxLeading = 1.5f;
    params->maxWordSpace = 200;
    params->minCharSpace = -35;
    params->maxCharSpace = 50;
}

// Keys missing from the dictionary leave the caller's values standing, except the limits below in
// fill mode, so the params must be initialised first.
int dpTLAutofitReadParams(DPAutofitParams* params, DPDict* dict) {
    if (!params || !dict) return 0;
    for (const IntKey& k : kIntKeys)
        if (hasKey(dict, k.key)) params->*k.field = dpStyleGetInt(dict, k.key);
    for (const RealKey& k : kRealKeys)
        if (hasKey(dict, k.key)) params->*k.field = dpStyleGetReal(dict, k.key);
    // Either classic flag selects the classic mode, which keeps the limits it came with. This must
    // follow the reading of the keys, as the flags may come from the dictionary.
    if (params->doShrink || params->doStretch) return 0;
    // The fill mode's own defaults for the limits the dictionary leaves out.
    const struct {
        const char* key;
        int32_t DPAutofitParams::*field;
        int32_t value;
    } ints[] = {{"MinCharSpace", &DPAutofitParams::minCharSpace, -35},
                {"MaxCharSpace", &DPAutofitParams::maxCharSpace, 85},
                {"MinWordSpace", &DPAutofitParams::minWordSpace, -50},
                {"MaxWordSpace", &DPAutofitParams::maxWordSpace, 200}};
    const struct {
        const char* key;
        float DPAutofitParams::*field;
        float value;
    } reals[] = {{"MinLeading", &DPAutofitParams::minLeading, 0.75f},
                 {"MaxLeading", &DPAutofitParams::maxLeading, 2.0f},
                 {"MinFontSize", &DPAutofitParams::minFontSize, -3},
                 {"MaxFontSize", &DPAutofitParams::maxFontSize, 3}};
    for (const auto& d : ints)
        if (!hasKey(dict, d.key)) params->*d.field = d.value;
    for (const auto& d : reals)
        if (!hasKey(dict, d.key)) params->*d.field = d.value;
    return 0;
}

int dpTLAutofitWriteParams(const DPAutofitParams* params, DPDict* dict) {
    if (!params || !dict) return 0;
    // The comparison is with what the dictionary reads as now, defaults included, so unchanged
    // values are not written. In a dictionary that reads as fill mode without MaxCharSpace, 85 is
    // left out while 50 is stored.
    DPAutofitParams now;
    dpTLAutofitInitParams(&now);
    dpTLAutofitReadParams(&now, dict);
    for (const WriteKey& k : kWriteOrder) {
        int rc = 0;
        if (k.intField && params->*k.intField != now.*k.intField)
            rc = dpDictPutInt(dict, k.key, params->*k.intField);
        else if (k.realField && params->*k.realField != now.*k.realField)
            rc = dpDictPutReal(dict, k.key, params->*k.realField);
        // Keys put before the failure stay in the dictionary.
        if (rc) return rc;
    }
    return 0;
}

void dpTLAutofitGetGalleyParams(DPAutofitParams* params, DPVisObj* galley) {
    dpTLAutofitInitParams(params);
    DPTextGroupObj* g = dpGalleyOf(galley);
    // Without a dictionary the base values stand, fill mode defaults included in neither case:
    // MaxCharSpace is then 50 and not 85.
    if (g && g->dict) dpTLAutofitReadParams(params, g->dict);
}

int autofitSaveBaseSize(DPVisObj*, DPTLine*, int32_t, void*) {
    // A char's size before the text scale is its size over the galley's
    // scale, which the galley keeps: nothing to store per char.
    return 0;
}

// Multiplies the present size, so repeated calls compound; the galley's text scale has to be
// multiplied by the same factor. Without a factor the size is set unchanged, and objects that are
// not text are passed over.
int autofitScaleChar(DPVisObj* chr, DPTLine*, int32_t, void* user) {
    const double factor = user ? *static_cast<const double*>(user) : 1;
    if (dpVisObjAsText(chr)) dpTextSetFontSize(chr, float(dpTextGetNominalSize(chr) * factor));
    return 0;
}

int autofitRestoreChar(DPVisObj* chr, DPTLine*, int32_t, void* user) {
    if (!dpVisObjAsText(chr)) return 0;
    const double scale = user ? *static_cast<const double*>(user) : 0;
    // Also the case without a scale passed in; the size would otherwise be divided by 0.
    if (scale == 0) return 0;
    // Sizes are kept to hundredths: the size before the scale is found
    // again to within that.
    dpTextSetFontSize(chr, float(dpTextGetNominalSize(chr) / scale));
    return 0;
}

// Brings the chars back to their unscaled sizes and forgets the scale. A scale held by the galley
// takes precedence over the stored one, since both describe the same change and undoing both would
// apply it twice. Afterwards both are gone, so a second call changes no size.
void dpTLAutofitReset(DPTLine* line) {
    DPTLine* first = dpTLGetFirst(line);
    DPTextGroupObj* g = firstGalleyOf(first);
    if (!g) return;
    const float ts = g->dict ? dpStyleGetReal(g->dict, "TS") : 0;
    // A scale outside what autofit ever writes is damage, not a scale.
    if (std::isfinite(ts) && ts >= 0.01f && ts <= 100 && g->textScale == 0) {
        // A scale read back from a saved file: the chars are taken back by
        // its inverse.
        double inverse = 1.0 / ts;
        // A stored 0.8 gives 1.25, so a char of 9.6 returns to 12. Near 1 the sizes are left
        // alone.
        if (!isTextScaleOne(ts) && std::fabs(inverse - 1) >= 5e-4) {
            forChain(first, autofitScaleChar, &inverse);
            refreshLineSizes(first);
        }
        forChain(first, autofitSaveBaseSize, nullptr);
    } else if (g->textScale > 0) {
        double scale = g->textScale;
        forChain(first, autofitRestoreChar, &scale);
        markAll(first);
        refreshLineSizes(first);
    } else {
        forChain(first, autofitSaveBaseSize, nullptr);
    }
    g->textScale = 0;
    dpDictRemoveKey(g->dict, "TS");
}

void applyAutofitParams(const DPAutofitParams* params, DPVisObj* galley) {
    DPTextGroupObj* own = dpGalleyOf(galley);
    DPTLine* first = own ? dpTLGetFirst(own->firstLine) : nullptr;
    // Parameters belong to the chain's first galley, whichever galley was passed in. Only a galley
    // without lines uses its own dictionary.
    DPTextGroupObj* g = first ? firstGalleyOf(first) : own;
    if (!g || !g->dict) return;
    if (first) {
        // The old fit is undone before the new parameters are written: sizes, leading adjustment,
        // and the Exactly leadings that shrinking or stretching turned Auto.
        dpTLAutofitReset(first);
        dpGalleySetLeadingAdjust(first, 0);
        for (DPTLine* l = first; l; l = l->next)
            if (l->count && dpTLEndsPara(l)) dpTLParaLeadingToExact(l);
    }
    if (dpTLAutofitWriteParams(params, g->dict))
        kvnErrorTolerate("parameters that cannot be stored leave the old ones");
    dpGalleyMarkForReflow(g);
}

void dpGalleySetAutofit(DPVisObj* galley, const DPAutofitParams* params) {
    if (galley && params) applyAutofitParams(params, galley);
}

// Returns 19 when the scale in effect is already outside the limits, and 0 otherwise. The new
// scale is not checked: with a minimum of 0.7, a scale of 0.735 may still go to 0.698, and the
// next call is refused. Unscaled text skips the check.
int scaleGalleyFonts(DPTLine* line, double factor, double minimum, double maximum) {
    DPTLine* first = dpTLGetFirst(line);
    DPTextGroupObj* g = firstGalleyOf(first);
    if (!g || factor == 0) return 0;
    const double s = g->textScale;
    double scale = factor;
    if (s != 0) {
        if (s < minimum) {
            kvnDebug(__FILE__, __LINE__, "Aborted %s - scale too small - %f for '%s'",
                     "scaleGalleyFonts", s, "galley");
            return 19;
        }
        if (s > maximum) {
            kvnDebug(__FILE__, __LINE__, "Aborted %s - scale too large - %f for '%s'",
                     "scaleGalleyFonts", s, "galley");
            return 19;
        }
        scale = s * factor;
    }
    // A factor within 0.0005 of 1 leaves the chars alone, but the scale is still recorded below.
    if (std::fabs(factor - 1) >= 5e-4) {
        forChain(first, autofitScaleChar, &factor);
        refreshLineSizes(first);
    }
    g->textScale = scale;
    return 0;
}

// Gives the fit state reached, or 0 when a layout failed, so callers must test for 0 separately.
// With char spacing off it returns 1 without laying anything out. Mode 1 starts at the tightest
// spacing, other modes at the widest.
int fitByCharSpace(const DPAutofitParams* params, DPTLine* line, DPTLLayoutProc proc, void* user,
                   int mode) {
    if (!params || !params->doCharSpace) return 1;
    DPTLine* first = dpTLGetFirst(line);
    if (!first) return DP_TL_FIT_FITS;
    float lo = float(params->minCharSpace), hi = float(params->maxCharSpace);
    float c = mode == 1 ? lo : hi, best = 0;
    bool last = false;
    for (int pass = 0; pass < kMaxPasses; pass++) {
        // Word spacing follows at twice the char spacing, never negative.
        const float w = std::max(2 * c, 0.0f);
        dpTLChainAddSpacing(first, w, c);
        int rc = layout(first, proc, user);
        // The lines keep the effect of the spacing while the chars do not, so the next candidate
        // is not added on top of this one.
        dpTLChainAddSpacing(first, -w, -c);
        if (rc) return 0;
        float diff = 0;
        const int state = chainFit(first, &diff);
        if (state == DP_TL_FIT_FITS || std::fabs(diff) < 5e-4f) return DP_TL_FIT_FITS;
        if (last) return state;
        // From -35 and 50 in mode 1: room at -35 leads to 7.5, and an overset there to -13.75. The
        // best value is the last that left room.
        if (state == DP_TL_FIT_ROOM)
            lo = best = c;
        else
            hi = c;
        const float next = (lo + hi) / 2;
        // The search has closed in, so one more pass lays out the best value and reports its
        // state. If even -35 was overset, the middle is -35 again and best is still 0, so the
        // chain ends laid out with normal spacing.
        if (std::fabs(next - c) < 0.1f) {
            last = true;
            c = best;
        } else {
            c = next;
        }
    }
    return chainFit(first, nullptr);
}

// Entry point for fitting a chain from any of its lines. The parameters are read fresh from the
// first galley; with shrink or stretch on the classic mode runs, otherwise the fill mode. A line
// without a galley counts as nothing to do.
int doShrinkByFont(DPTLine* line, DPTLLayoutProc proc, void* user) {
    DPTLine* first = dpTLGetFirst(line);
    DPTextGroupObj* g = firstGalleyOf(first);
    if (!g) return 0;
    DPAutofitParams p;
    dpTLAutofitGetGalleyParams(&p, g);
    if (p.doShrink || p.doStretch) return classic(p, first, g, proc, user);
    return fill(p, first, g, proc, user);
}
