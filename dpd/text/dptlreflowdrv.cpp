// The reflow driver: after any change to a chain's text its paragraphs are
// broken into lines again and fitted into its galleys (autofit where the
// galley asks for it); with it the fit state of a chain, re-layout after
// galley changes, chains reversed, the nearest line, the document's
// galleys and decorations gathered along a chain.
#include "dpd/text/dptlreflowdrv.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptabs.h"
#include "dpd/text/dptltab.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptlbidi.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptlgalley.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptllist.h"
#include "dpd/text/dptljournal.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlines.h"
#include "dpd/text/dptlreflow.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"

namespace {

DPDOC* docOf(DPTLine* line) { return line && line->page ? line->page->doc : nullptr; }

// The galleys of the chain from its first line, each once, in chain order.
std::vector<DPTextGroupObj*> chainGalleys(DPTLine* first) {
    std::vector<DPTextGroupObj*> out;
    for (DPTLine* l = first; l; l = l->next)
        if (DPTextGroupObj* g = dpGalleyOf(l->galley))
            if (out.empty() || out.back() != g) out.push_back(g);
    return out;
}

// The first char of the galley's first line with chars is set in a font
// that writes vertically.
bool verticalGalley(DPTLine* line) {
    DPTextGroupObj* g = dpGalleyOf(line->galley);
    DPTLine* l = g ? g->firstLine : line;
    while (l && l->galley == line->galley && !l->count) l = l->next;
    if (!l || l->galley != line->galley || !l->count) return false;
    DPFont* font = dpTextGetFont(l->chars[0]);
    return font && dpFontGetWMode(font) == 1;
}

// An empty line with chars after it takes the chars of the next line that
// has some; the line emptied then does the same, so the chain closes up in
// one walk, each line's chars moved once.
int closeUpEmptyLines(DPTLine* first) {
    DPTLine* hole = nullptr;
    for (DPTLine* l = first; l; l = l->next) {
        if (!l->count) {
            if (!hole) hole = l;
            continue;
        }
        if (!hole) continue;
        if (int rc = dpTLTakeChars(hole, l)) return rc;
        hole = hole->next;  // empty now: every line up to l was
    }
    return 0;
}

// Each line's break measures made afresh: layout reads them from scratch.
void prepareLines(DPTLine* first) {
    for (DPTLine* l = first; l; l = l->next) {
        l->layoutData = nullptr;
        l->saved = nullptr;
        if (l->count) l->fontSize = dpTLGetFontSize(l);
    }
}

// What a reflow changes in its document and galley and puts back on every
// way out: the no-reflow flag, the selection-undo hold, the engine's
// can-grow default and the first galley's vertical alignment.
struct ReflowState {
    DPDOC* doc = nullptr;
    DPSelect* selection = nullptr;
    int noReflow = 0;
    int canGrow = 0;
    DPTextGroupObj* galley = nullptr;
    uint8_t vAlign = 0;

    ReflowState(DPTLine* first) {
        doc = docOf(first);
        selection = doc ? doc->selection : nullptr;
        dpSelectUndoHold(selection, 1);
        noReflow = dpDocSetNoReflow(doc, 1);
        canGrow = dpGetGalleyCanGrow();
        galley = dpGalleyOf(first->galley);
        vAlign = galley ? galley->vAlign : 0;
    }
    ~ReflowState() {
        if (galley) galley->vAlign = vAlign;
        dpSetGalleyCanGrow(canGrow);
        dpDocSetNoReflow(doc, noReflow);
        dpSelectUndoHold(selection, 0);
    }
};

// Whether a break char stands before the line's last char.
bool hasInnerBreak(DPTLine* line) {
    for (int32_t i = 0; i + 1 < line->count; i++)
        if (dpTextIsBreak(line->chars[i])) return true;
    return false;
}

}  // namespace

int dpStyleAlignIsJustified(int code) { return code == 'F' || code == 'f' || code == 'A' ? 1 : 0; }

int dpTLReflow(DPTLine* line) {
    DPTLine* first = dpTLGetFirst(line);
    if (!line || !first || !first->galley) return 0;
    // The whole chain is snapshotted before it changes.
    if (DPTLSelection* all = dpTLSelectChain(first)) {
        int rc = dpTLSelectRecordSnapShot(all);
        free(all);
        if (rc) return rc;
    }
    ReflowState state(first);
    for (DPTextGroupObj* g : chainGalleys(first)) g->savedQuad = g->quad;
    if (verticalGalley(line)) {
        char* text = dpTLGetCStr(line);
        kvnDebug(__FILE__, __LINE__, "Skipping reflow for vertical galley: %s", text ? text : "");
        free(text);
        return 0;
    }
    if (int rc = closeUpEmptyLines(first)) return rc;
    prepareLines(first);
    // Right-to-left lines lose the blanks at their ends; list paragraphs
    // to be laid out get their bullets again.
    dpTLChainTrimBlankEnds(first);
    DPDOC* doc = state.doc;
    DPVisObj* galley = first->galley;
    int rc = dpTLChainApplyLists(first);
    if (rc) return rc;
    if (!dpGalleyHasAutofit(galley) ||
        (dpDocGetDelayAutoFit(doc) && dpDocQueueAutoFit(doc, galley))) {
        rc = dpGalleyRestoreFontSizes(galley, nullptr, nullptr, 1);
        if (!rc) rc = dpTLReflowLines(first, nullptr, nullptr);
    } else {
        DPTextGroupObj* g = state.galley;
        int32_t minHeight = 0;
        if (dpGalleyCanGrow(galley, &minHeight)) {
            g->vAlign = 'T';
            rc = dpTLReflowLines(first, nullptr, nullptr);
            g->vAlign = state.vAlign;
            dpSetGalleyCanGrow(0);
            if (!rc) rc = doShrinkByFont(first, nullptr, nullptr);
        } else {
            dpSetGalleyCanGrow(0);
            rc = doShrinkByFont(first, nullptr, nullptr);
        }
    }
    if (first->page) dpPageSetReflowed(nullptr, first->page);
    return rc;
}

int dpTLRelayout(DPPage* page, DPTLine* line) {
    if (!line) return 0;
    std::vector<DPTLine*> received;
    bool intoPrevious = false;
    for (DPTLine* l = line; l; l = l->next) {
        bool got = false;
        for (int32_t i = 0; i < l->count; i++) {
            DPTextObj* t = dpVisObjAsText(l->chars[i]);
            if (!t || !(t->textFlags & DP_TEXT_TAB)) continue;
            // A text object keeps at most 255 tabs; a larger count comes
            // from a damaged file and would insert without end.
            const int32_t n = int32_t(std::lround(std::clamp(double(t->tabCount), 0.0, 255.0)));
            t->textFlags = uint16_t(t->textFlags & ~DP_TEXT_TAB);
            t->tabCount = 0;
            // A line's first char after a line that runs on takes its tabs
            // at the end of that line.
            DPTLine* into = l;
            int32_t at = i;
            if (i == 0 && l->prev && l->prev->count && !dpTLEndsWithBreak(l->prev))
                into = l->prev, at = l->prev->count;
            bool failed = false;
            for (int32_t k = 0; k < n && !failed; k++) {
                if (dpTLInsertChar(into, at + k, 9, nullptr, nullptr, nullptr, 0)) {
                    kvnErrorTolerate("the rest of the line keeps its tabs as spacing");
                    failed = true;
                    break;
                }
                for (int32_t j = at + k - 1; j <= at + k + 1; j++) {
                    DPTextObj* s =
                        j >= 0 && j < into->count ? dpVisObjAsText(into->chars[j]) : nullptr;
                    if (s)
                        s->charSpacing = s->wordSpacing = s->appliedCharSpacing =
                            s->appliedWordSpacing = 0;
                }
            }
            if (into != l) {
                intoPrevious = true;
            } else {
                got = true;
                i += n;
            }
            if (failed) break;
        }
        if (got) received.push_back(l);
    }
    DPTLine* first = dpTLGetFirst(line);
    if (intoPrevious) {
        for (DPTLine* l : received) l->needsReflow = 1;
        if (int rc = dpTLReflowLines(first, nullptr, nullptr)) return rc;
    } else {
        for (DPTLine* l : received) {
            int32_t added = dpTLRebreakPara(l, l, dpTLGetParaAlign(l));
            if (added < 0) return -added;
        }
    }
    bool reflow = false;
    for (DPTLine* l = line; l; l = l->next) {
        bool paraStart = !l->prev || dpTLEndsPara(l->prev);
        if (!paraStart && l->page == page) continue;
        if (!dpTLHasTabLeader(l) && dpTLUpdateTabLeaders(l) > 0) reflow = true;
        kvnErrorClear();  // leaders not yet laid count as none made
        if (dpTLHasTab(l)) reflow = true;
    }
    if (reflow)
        if (int rc = dpTLReflow(first)) return rc;
    for (DPTLine* l = line; l; l = dpTLGetNextPara(l))
        if (int rc = dpTLLayoutTabs(l)) return rc;
    return 0;
}

int dpPageReflowGalleys(DPPage* page) {
    if (!page) return 0;
    std::vector<DPTLine*> chains;
    for (DPVisObj* o = page->galleys; o; o = dpGalleyOf(o)->nextGalley) {
        bool breaks = false;
        for (DPTLine* l = dpGalleyGetTLine(o); l && l->galley == o; l = l->next)
            if (hasInnerBreak(l)) breaks = true, l->needsReflow = 1;
        DPTLine* first = breaks ? dpTLGetFirst(dpGalleyGetTLine(o)) : nullptr;
        if (first && std::find(chains.begin(), chains.end(), first) == chains.end())
            chains.push_back(first);
    }
    for (DPTLine* first : chains)
        if (int rc = dpTLReflow(first)) return rc;
    return 0;
}

// ---------------------------------------------------------------------------
// Fit state

int dpTLChainGetFitState(DPTLine* line, float* diff) {
    DPTLine* first = dpTLGetFirst(line);
    for (DPTLine* l = first; l; l = l->next) {
        if (l->overset) {
            if (dpGalleySetOverset(first->galley, 1))
                kvnErrorTolerate("a galley without dictionary shows no overset");
            if (diff) *diff = 1000000;
            return DP_TL_FIT_OVERSET;
        }
        if (l->fitWidth && !dpTLEndsPara(l) && dpGetTranslateFlag()) return DP_TL_FIT_OVERSET;
    }
    DPTLine* last = dpTLGetLast(first);
    while (last && (!last->count || (last->count == 1 && dpTextIsParaBreak(last->chars[0]))) &&
           last->prev)
        last = last->prev;
    int code = DP_TL_FIT_FITS;
    if (last && last->count) dpTLGetFitState(last, &code, diff);
    return code;
}

int dpTLChainHandleOverset(DPTLine* line) {
    if (line) dpTLChainUpdateOverset(line);
    return 0;
}

// ---------------------------------------------------------------------------
// Chains read bottom to top

void dpTLNormalisePara(DPTLine* line) {
    DPTLine* first = dpTLGetFirst(line);
    if (!first || !first->next) return;
    int32_t n = 0;
    for (DPTLine* l = first; l; l = l->next) {
        if (l->next) {
            const double angle = quadAngle(&l->quad);
            DPQuad a = l->quad, b = l->next->quad;
            dpQuadRotate(&a, -angle, 0, 0);
            dpQuadRotate(&b, -angle, 0, 0);
            DPRect ra, rb;
            quadBounds(&ra, &a);
            quadBounds(&rb, &b);
            rectNormalise(&ra);
            rectNormalise(&rb);
            if (!(rb.bottom - ra.bottom > 2)) return;  // not upward throughout
        }
        n++;
    }
    auto** lines =
        static_cast<DPTLine**>(kvnMalloc(size_t(n) * sizeof(DPTLine*), "dpTLNormalisePara"));
    if (!lines) return;
    KVN_ON_EXIT { free(lines); };
    int32_t k = 0;
    for (DPTLine* l = first; l; l = l->next) lines[k++] = l;
    DPVisObj* holder = nullptr;
    DPDict* para = dpTLGetParaDict(lines[n - 1], &holder);
    // The lines in the opposite order.
    for (int32_t i = 0; i < n; i++) {
        lines[i]->prev = i + 1 < n ? lines[i + 1] : nullptr;
        lines[i]->next = i > 0 ? lines[i - 1] : nullptr;
    }
    auto toSpace = [](DPVisObj* chr) {
        DPTextObj* t = dpVisObjAsText(chr);
        if (!t || !t->chars || !t->chars->count) return;
        t->chars->chars[0].code = t->chars->chars[0].code2 = DP_TEXT_SYNTHETIC_SPACE;
    };
    for (int32_t i = 0; i < n; i++) {
        DPTLine* l = lines[i];
        if (l->count && dpTextIsControl(l->chars[l->count - 1], 13)) {
            toSpace(l->chars[l->count - 1]);
            dpTLComputeSpacing(l);
        }
    }
    DPTLine* newFirst = lines[n - 1];
    DPTLine* newLast = lines[0];
    if (para && holder && newLast->count) {
        // The holder now stands inside the text: it becomes a space and
        // the new last line carries the paragraph instead.
        toSpace(holder);
        DPTextObj* t = dpVisObjAsText(newLast->chars[newLast->count - 1]);
        if (t) {
            t->para = para;
            t->props.type = DP_DICT;
            t->props.u.raw = 0;
            t->props.u.dict = para;
        }
    }
    if (DPTextGroupObj* g = dpGalleyOf(newFirst->galley)) g->firstLine = newFirst;
}

// ---------------------------------------------------------------------------
// Nearest line

void dpTLHitInit(DPTLHit* hit) {
    if (!hit) return;
    hit->line = nullptr;
    hit->distance = 1000000.0;
    hit->code = 0;
}

namespace {

DPRect uprightBounds(const DPQuad& q, double angle) {
    DPQuad t = q;
    dpQuadRotate(&t, -angle, 0, 0);
    DPRect r;
    quadBounds(&r, &t);
    rectNormalise(&r);
    return r;
}

DPPoint uprightPoint(const DPPoint& p, double angle) {
    DPPoint t = p;
    dpPointRotate(&t, -angle, 0, 0);
    return t;
}

bool inRect(const DPRect& r, const DPPoint& p, float tol) {
    return p.x >= r.left - tol && p.x <= r.right + tol && p.y >= r.bottom - tol &&
           p.y <= r.top + tol;
}

}  // namespace

void dpTLFindNearestLine(DPTLHit* hit, DPPage* page, DPTLine* line, const DPPoint* point,
                         float tolerance) {
    if (!hit || !line || !point) return;
    DPTLine* first = dpTLGetFirst(line);
    if (dpTLChainIsClipped(first)) {
        char* text = dpTLGetCStr(first);
        kvnDebug(__FILE__, __LINE__, "Ignoring clipped tline: %s", text ? text : "");
        free(text);
        return;
    }
    for (DPTLine* l = first; l; l = l->next) {
        if (l->page != page || !l->count) continue;
        DPTextGroupObj* g = dpGalleyOf(l->galley);
        const double gAngle = g ? quadAngle(&g->quad) : quadAngle(&l->quad);
        const DPRect galley = g ? uprightBounds(g->quad, gAngle) : DPRect{};
        const DPPoint gp = uprightPoint(*point, gAngle);
        const bool inGalley = g && inRect(galley, gp, 0);
        // In the line itself, exactly when the point lies in the galley.
        const double lAngle = quadAngle(&l->quad);
        const DPRect own = uprightBounds(l->quad, lAngle);
        const DPPoint lp = uprightPoint(*point, lAngle);
        int code;
        double distance;
        if (inRect(own, lp, inGalley ? 0 : tolerance)) {
            code = 2;
            distance = std::fabs(lp.y - (own.top + own.bottom) / 2);
        } else {
            DPRect band = uprightBounds(l->quad, gAngle);
            if (g) band.left = galley.left, band.right = galley.right;
            if (g && inRect(galley, gp, tolerance)) {
                code = 1;
                distance = std::fabs(gp.y - (band.top + band.bottom) / 2);
            } else {
                code = 0;
                double dx = gp.x < band.left    ? band.left - gp.x
                            : gp.x > band.right ? gp.x - band.right
                                                : 0;
                double dy = gp.y < band.bottom ? band.bottom - gp.y
                            : gp.y > band.top  ? gp.y - band.top
                                               : 0;
                distance = std::sqrt(dx * dx + dy * dy);
            }
        }
        if (code > hit->code || (code == hit->code && distance < hit->distance) ||
            (code == 2 && !hit->line)) {
            hit->line = l;
            hit->code = code;
            hit->distance = distance;
        }
    }
}

// ---------------------------------------------------------------------------
// Galleys of a document, text fields, decorations

DPVisObj** dpDocGetGalleyArray(DPDOC* doc, int32_t* count) {
    if (count) *count = 0;
    if (!doc) return nullptr;
    std::vector<DPVisObj*> found;
    for (int32_t i = 0; i < doc->pageCount; i++) {
        DPPage* page = dpDocGetLoadedPage(doc, i);
        if (!page || !page->parsed) continue;
        for (DPVisObj* o = page->galleys; o; o = dpGalleyOf(o)->nextGalley) found.push_back(o);
    }
    if (found.empty()) return nullptr;
    auto** out =
        static_cast<DPVisObj**>(kvnMalloc(found.size() * sizeof(DPVisObj*), "dpDocGetGalleyArray"));
    if (!out) return nullptr;
    memcpy(out, found.data(), found.size() * sizeof(DPVisObj*));
    if (count) *count = int32_t(found.size());
    return out;
}

void dpPageRemoveFromTextFieldList(DPPage* page, DPVisObj* object) {
    KVNBuff* list = page && object ? page->textFieldObjects : nullptr;
    if (!list) return;
    auto** items = static_cast<DPVisObj**>(kvnBufferGetData(list));
    const size_t n = size_t(kvnBufferGetLength(list) / sizeof(DPVisObj*));
    DPVisObj** end = std::remove(items, items + n, object);
    list->length = uint64_t(end - items) * sizeof(DPVisObj*);
}

namespace {

// The entry a char without a decoration record stands for: present, with
// automatic offset and width in the text colour, sized by the font.
DPDecorationEntry defaultEntry(DPVisObj* text, int kind) {
    DPDecorationEntry e{};
    const float size = dpTextGetFontSize(text);
    e.type = 1;
    e.autoOffset = e.autoWidth = e.textColour = 1;
    e.width = size * 0.0493f;
    e.offset = kind == 0 ? size * -0.0757f : size * 0.33333334f;
    e.colour.space = DP_CS_DEVICE_GRAY;
    e.colour.count = 1;
    e.colour.comps[0] = 0;
    return e;
}

bool differs(float a, float b) { return std::fabs(a - b) >= 5e-4f; }

}  // namespace

void dpDecorationAccumulate(DPVisObj* text, DPDecorationAccumulator* acc) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t || !acc) return;
    const int kind = acc->kind ? 1 : 0;
    const auto* record = static_cast<const DPDecoration*>(t->decoration);
    const DPDecorationEntry e = record ? record->entry[kind] : defaultEntry(text, kind);
    DPDecorationEntry& a = acc->entry[kind];
    if (!acc->initialised) {
        a = e;
        a.changeMask = 0;
        acc->initialised = 1;
        return;
    }
    uint8_t mask = DP_DECOR_CHANGED_LABEL;  // a later entry
    if (a.type != e.type) mask |= DP_DECOR_CHANGED_TYPE;
    if (a.autoWidth != e.autoWidth) mask |= DP_DECOR_CHANGED_AUTO_WIDTH;
    if (differs(a.width, e.width)) mask |= DP_DECOR_CHANGED_WIDTH;
    if (a.autoOffset != e.autoOffset) mask |= DP_DECOR_CHANGED_AUTO_OFFSET;
    if (differs(a.offset, e.offset)) mask |= DP_DECOR_CHANGED_OFFSET;
    if (a.textColour != e.textColour) mask |= DP_DECOR_CHANGED_TEXT_COLOUR;
    if (a.colour.space != e.colour.space || dpColourCompare(&a.colour, &e.colour) != 0)
        mask |= DP_DECOR_CHANGED_COLOUR;
    a.changeMask |= mask;
}

int dpDecorationRunCallback(DPVisObj* text, DPTLine*, int32_t, void* acc) {
    DPTextObj* t = dpVisObjAsText(text);
    // The edit-control font is Unicode-coded; no page font is.
    if (t && !(t->font && dpFontIsUnicode(t->font)))
        dpDecorationAccumulate(text, static_cast<DPDecorationAccumulator*>(acc));
    return 0;
}
