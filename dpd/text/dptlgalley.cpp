/*
 * Reconciles laid-out text with the galleys that hold it: judges whether lines fit, moves lines to
 * suit a box or a box to suit its lines, and pushes page objects aside. Lines form one linked
 * chain that may run through several galleys, so a walk over one galley stops where a line's
 * galley pointer changes. Edges are compared upright with y growing upwards, so a negative change
 * of a bottom edge means growth. Resizing reads the old box first, then sets the new quad, then
 * redraws, refits or pushes. Some int results are error codes and others yes or no answers, so
 * check which one a method gives.
 */
#include "dpd/text/dptlgalley.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "dpd/content/dpborder.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlchain.h"
#include "dpd/text/dptlattr.h"
#include "dpd/text/dptlcopy.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptljournal.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlselect.h"
#include "dpd/text/dptltables.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

template <typename Fn>
void forLines(DPTextGroupObj* g, Fn fn) {
    // The link to the next line is read after fn has run, so fn must leave the line in the chain
    // and must not change its galley. A null galley gives no calls at all.
    for (DPTLine* l = g ? g->firstLine : nullptr; l && l->galley == g; l = l->next) fn(l);
}

// A line holding nothing but one paragraph break.
bool isLoneParaBreak(DPTLine* line) {
    return line && line->count == 1 && dpTLCharIsParaBreak(line, 0);
}

// The quad turned by minus the angle about the origin.
DPQuad turned(const DPQuad& q, double angle) {
    DPQuad out = q;
    // The turn is about the origin, not the quad's centre, so the result is not a page position.
    // Two quads can be compared only when both were turned by the same angle.
    dpQuadRotate(&out, -angle, 0, 0);
    return out;
}

// The quad of the char's first part (the whole char when it is not split).
DPQuad firstPartQuad(DPVisObj* chr) { return *dpTextGetSplitPartQuad(chr, 0); }

bool lineHasTab(DPTLine* line) {
    for (int32_t i = 0; i < line->count; i++)
        if (dpTextIsTab(line->chars[i])) return true;
    return false;
}

int setParaName(DPTLine* line, const char* key, const char* name) {
    DPObj v;
    return dpTLSetParaAttr(line, key, dpObjSetName(name, &v));
}

}  // namespace

// ---------------------------------------------------------------------------
// Alignment detection

int dpGalleyDetectAlign(DPVisObj* galley) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    DPTLine* first = g ? g->firstLine : nullptr;
    if (!first || !first->next) return 'L';
    // The first line's angle serves for all lines; turning each by its own angle would put them in
    // different frames and make their edges incomparable.
    double angle = quadAngle(&first->quad);
    DPQuad q1 = turned(first->quad, angle);
    float l1 = q1.p1.x, r1 = q1.p2.x;
    double sum = 0;
    int compared = 0;
    for (DPTLine* l = first->next; l && l->galley == galley; l = l->next) {
        if (isLoneParaBreak(l)) continue;
        DPQuad qk = turned(l->quad, angle);
        float lk = qk.p1.x, rk = qk.p2.x;
        // The test below takes the difference of the edge sums, which is twice the distance of the
        // centres, hence the limit 2 for 1 %. Lines at 100..300 and 110..294 have sums 400 and
        // 404: 4 * 100 / 200 = 2 still passes. With 110..295 the value is 2.5 and the answer is
        // 'L'. A width of zero also gives 'L', before the division is reached.
        float wider = std::max(r1 - l1, rk - lk);
        // Centres more than 1 % of the width apart: not one column of
        // centred lines.
        if (!(wider > 0) || std::fabs((l1 + r1) - (lk + rk)) * 100 / wider > 2) return 'L';
        sum += std::fabs(l1 - lk);
        compared++;
    }
    // Nothing was compared when each later line was a lone paragraph break; returning here also
    // keeps the average below from dividing by zero.
    if (!compared) return 'C';
    // The centres already agree, so lefts that agree too mean lines of about equal width. Lefts of
    // 100.4 and 101 against 100 sum to 1.4, an average of 0.7, which gives 'F'.
    return sum / compared < 1 ? 'F' : 'C';
}

int dpGalleySetTableCell(DPVisObj* galley) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    if (!g) return 0;
    if (int rc = dpGalleySetIntAttr(galley, "GalleyColumn", 1)) return rc;
    for (DPTLine* l = g->firstLine; l && l->galley == galley; l = dpTLGetNextPara(l)) {
        // A paragraph for which no dictionary comes back is passed over and does not count as a
        // failure.
        if (!dpTLGetParaDict(l, nullptr)) continue;
        if (int rc = setParaName(l, "TextAlign", "Center")) return rc;
        // An indent left in place would shift or narrow the space in which the line is centred.
        for (const char* key : {"TextIndent", "StartIndent", "EndIndent"})
            if (int rc = dpTLSetParaReal(l, key, 0)) return rc;
    }
    return 0;
}

int dpPageDetectGalleyAlign(DPPage* page) {
    if (!page) return 0;
    // The list is followed through dpGalleyOf without a null test, so each object linked into
    // page->galleys must be a galley.
    for (DPVisObj* o = page->galleys; o; o = dpGalleyOf(o)->nextGalley) {
        DPTextGroupObj* g = dpGalleyOf(o);
        if (g->existing || dpGalleyGetNumTLines(o) < 2) continue;
        float size = 0;
        dpTLGetMostCommonFont(g->firstLine, &size);
        // The slack follows the text size: 12 unit text may stand up to 3 units off centre.
        const float tolerance = size / 4;
        for (DPTLine* l = g->firstLine; l && l->galley == o; l = dpTLGetNextPara(l)) {
            // Only paragraphs of one line are judged here.
            if (!l->count || !dpTLEndsPara(l) || lineHasTab(l)) continue;
            if (!dpTLParaIsCentred(l, tolerance)) continue;
            DPTLine* n = l->next;
            if (n && n->galley == o && n->count) {
                // A short line over one that starts where it does is a
                // left-aligned line, unless that one stands centred too.
                float x1 = firstPartQuad(l->chars[0]).p1.x;
                // Reading chars[0] relies on the count tests made before it for both lines; an
                // empty line has no first char to measure.
                float xn = firstPartQuad(n->chars[0]).p1.x;
                if (std::fabs(x1 - xn) <= 0.1f && !dpTLParaIsCentred(n, tolerance)) continue;
            }
            if (int rc = setParaName(l, "TextAlign", "Center")) return rc;
        }
        // Full-width lines and centred lines inside running text are not
        // centred paragraphs after all.
        if (int rc = dpGalleyCheckCentredParas(g->firstLine)) return rc;
    }
    // The second pass judges whole galleys and comes after the first, because dpGalleySetTableCell
    // overrides the alignment of all paragraphs it reaches. A galley found 'F' keeps what the
    // first pass gave it.
    for (DPVisObj* o = page->galleys; o; o = dpGalleyOf(o)->nextGalley) {
        DPTextGroupObj* g = dpGalleyOf(o);
        if (g->existing || dpGalleyGetNumTLines(o) < 2) continue;
        if (dpGalleyDetectAlign(o) == 'C')
            if (int rc = dpGalleySetTableCell(o)) return rc;
    }
    // Stacks of centred galleys become the cells of table columns.
    return dpPageComputeTableCells(page);
}

// ---------------------------------------------------------------------------
// Fit state and overset

namespace {

DPRect boundsOf(const DPQuad& q) {
    DPRect r;
    quadBounds(&r, &q);
    // Normalising puts top above bottom and left before right, which the height and width
    // subtractions of the callers rely on.
    rectNormalise(&r);
    return r;
}

// The galley's last line ends the chain.
bool endsChain(DPTextGroupObj* g) {
    DPTLine* end = dpGalleyGetEndTLine(g);
    return end && !end->next;
}

bool hasVisibleText(DPTLine* line) { return line->count && !dpTLIsBlank(line); }

}  // namespace

int dpTLGetFitState(DPTLine* line, int* code, float* diff) {
    DPTextGroupObj* g = line ? dpGalleyOf(line->galley) : nullptr;
    // A galley never laid out has no fit state yet.
    if (!g || g->layoutCount == 0 || !endsChain(g)) return 0;
    // Galley, line and baseline start are all turned by the galley's own angle, so that bottom
    // means the edge the lines run towards even in slanted text.
    const double angle = quadAngle(&g->quad);
    const DPRect galley = boundsOf(turned(g->quad, angle));
    const DPRect box = boundsOf(turned(line->quad, angle));
    DPPoint start{line->startX, line->startY};
    dpPointRotate(&start, -angle, 0, 0);
    // Positive when the line hangs below the galley. With a galley bottom of 100 and an ascent of
    // 10 the margin is about 2: a line bottom of 99 gives 1 and fits, 97 gives 3 and is overset,
    // 103 gives -3 and leaves room.
    const float d = galley.bottom - box.bottom;
    // A line exactly a fifth of its ascent over the edge still fits: the
    // bottoms are measured through turned quads, so compare with tolerance.
    const float margin = (box.top - start.y) / 5 + 5e-4f;
    if (code)
        *code = d > margin ? DP_TL_FIT_OVERSET : d < -margin ? DP_TL_FIT_ROOM : DP_TL_FIT_FITS;
    if (diff) *diff = d;
    return d > margin ? 1 : 0;
}

int dpGalleyIsOverset(DPVisObj* galley) {
    bool overset = false;
    forLines(dpGalleyOf(galley), [&](DPTLine* l) {
        if (l->count && dpTLGetFitState(l, nullptr, nullptr)) overset = true;
    });
    return overset ? 1 : 0;
}

int dpGalleyGetFitCounts(DPVisObj* textBox, int* fitting, int* overset) {
    int fit = 0, over = 0;
    DPTextGroupObj* g = dpGalleyOf(textBox);
    // The count ends at the first line without chars, so lines after it are neither counted nor
    // given a new overset mark.
    for (DPTLine* l = g ? g->firstLine : nullptr; l && l->galley == g && l->count; l = l->next) {
        // The mark is stored on the line as well as counted, so calling this changes the lines.
        l->overset = uint8_t(dpTLGetFitState(l, nullptr, nullptr));
        (l->overset ? over : fit)++;
    }
    if (fitting) *fitting = fit;
    if (overset) *overset = over;
    return 0;
}

int dpGalleySetOverset(DPVisObj* galley, int on) {
    DPDict* dict = dpGalleyGetDict(galley);
    // A galley for which no dictionary comes back gives 0, the same as success.
    return dict ? dpDictPutBool(dict, "Overset", on != 0) : 0;
}

int dpTLChainUpdateOverset(DPTLine* first) {
    first = dpTLGetFirst(first);
    std::vector<DPVisObj*> galleys;
    // Comparing with the last entry alone is enough to avoid duplicates, because the lines of one
    // galley stand next to each other in the chain.
    for (DPTLine* l = first; l; l = l->next)
        if (l->galley && (galleys.empty() || galleys.back() != l->galley))
            galleys.push_back(l->galley);
    // All flags are cleared before any is set. dpTLGetFitState answers 0 for a galley that does
    // not end the chain, so flags on earlier galleys, left from when they were last, go away here.
    for (DPVisObj* g : galleys)
        if (dpGalleySetOverset(g, 0))
            kvnErrorTolerate("a galley without dictionary shows no overset");
    for (DPVisObj* g : galleys) {
        bool overset = dpGalleyIsOverset(g) != 0;
        forLines(dpGalleyOf(g), [&](DPTLine* l) {
            if (!l->count) return;
            // Refreshes the mark for each line with chars, also where the galley is already known
            // to be overset, so the walk does not stop early.
            l->overset = uint8_t(dpTLGetFitState(l, nullptr, nullptr));
            if (l->overset && hasVisibleText(l)) overset = true;
        });
        if (overset && dpGalleySetOverset(g, 1))
            kvnErrorTolerate("a galley without dictionary shows no overset");
    }
    return 1;
}

int dpGalleyIsOnPage(DPVisObj* galley) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    DPPage* page = dpGalleyGetPage(galley);
    if (!g || !page) return 0;
    DPQuad q = g->quad;
    // A galley held upright is measured where the page shows it.
    if (g->rotation != 0) dpQuadRotate(&q, g->rotation, 0, 0);
    const DPRect box = boundsOf(q);
    DPRect crop;
    dpPageGetCropBox(page, &crop);
    rectNormalise(&crop);
    DPRect inside;
    if (!rectIntersect(&inside, &box, &crop)) return 0;
    const float area = rectArea(&box);
    // The area is tested first because it is the divisor. For a box of 200 by 50, an inside area
    // of 1500 gives 15 and counts as on the page, while 800 gives 8 and does not.
    return area > 0 && 100 / area * rectArea(&inside) > 10 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Moving lines

namespace {

// Moves one line by dy upright; an empty line moves its geometry alone.
void shiftLine(DPTLine* l, float dy) {
    if (l->count) {
        dpTLMove(l, 0, dy);
        return;
    }
    // The start point moves through dpPageOffsetPoint while baseline, quad and box take dy
    // directly. All of them must move together, or the fit test and later layout would see a line
    // whose parts disagree.
    DPPoint start{l->startX, l->startY};
    dpPageOffsetPoint(l->page, &start, 0, dy);
    l->startX = start.x, l->startY = start.y;
    l->baseline += dy;
    quadMove(&l->quad, 0, dy);
    l->box.top += dy, l->box.bottom += dy;
}

void shiftGalleyLines(DPTextGroupObj* g, float dy) {
    // A zero shift returns before the marks are touched, so lines that did not move are not
    // reported as changed.
    if (dy == 0) return;
    forLines(g, [&](DPTLine* l) {
        shiftLine(l, dy);
        l->changed = 1;
    });
}

}  // namespace

void dpGalleyShiftLines(DPTLine* line, float dy) {
    // Unlike shiftGalleyLines, this starts at the given line, leaves the ones above in place and
    // marks the lines for reflow even when dy is 0. A null line does nothing.
    for (DPTLine* l = line; l && l->galley == line->galley; l = l->next) {
        shiftLine(l, dy);
        l->changed = 1;
        l->needsReflow = 1;
    }
}

// ---------------------------------------------------------------------------
// Vertical alignment

void dpGalleyApplyVAlign(DPVisObj* galley, int code) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    if (!g || code == 'T' || code == 'F' || code == 0) return;
    DPRect box;
    if (!dpGalleyGetUprightBox(galley, &box)) return;
    // Lines after this one are left out of the text height, though the shifts below still carry
    // them along with the rest of the galley.
    DPTLine* last = dpGalleyGetLastTLine(galley);
    if (!last) return;
    DPRect text{};
    bool any = false;
    for (DPTLine* l = g->firstLine; l && l->galley == galley; l = l->next) {
        DPRect b = l->box;
        rectNormalise(&b);
        text = any ? DPRect{std::max(text.top, b.top), std::min(text.left, b.left),
                            std::min(text.bottom, b.bottom), std::max(text.right, b.right)}
                   : b;
        any = true;
        if (l == last) break;
    }
    const float textHeight = text.top - text.bottom, boxHeight = box.top - box.bottom;
    // Text is first brought back to the top, unless within 1 of it, so aligning again does not add
    // the offset twice. Box 700..600 with text 690..650: up 10 to 700..660, then 'M' moves down 30
    // to 670..630, or 'B' moves down 60 to 640..600.
    if (std::fabs(text.top - box.top) > 1) shiftGalleyLines(g, box.top - text.top);
    if (textHeight > boxHeight) return;
    if (code == 'M') shiftGalleyLines(g, -(boxHeight - textHeight) / 2);
    if (code == 'B') shiftGalleyLines(g, -(boxHeight - textHeight));
}

void dpGalleyApplyVAlignSingle(DPVisObj* galley) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    // In a chain of several galleys the text flows on from one to the next, so the galley's own
    // alignment code is left unapplied.
    if (g && dpTLChainCountGalleys(g->firstLine) == 1) dpGalleyApplyVAlign(galley, g->vAlign);
}

// ---------------------------------------------------------------------------
// Growing

int dpGalleyCanGrow(DPVisObj* galley, int32_t* minHeight) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    // Written before any refusal, so the caller gets a usable minimum even when the answer is 0.
    if (minHeight) *minHeight = 4;
    if (!g || !g->firstLine) return 0;
    if (dpGalleyHasAutofit(galley) || g->firstLine->fitWidth) return 0;
    int changes = 0;
    DPVisObj* current = galley;
    // The count starts from the galley asked about, not from the first one. In a chain A, B,
    // asking for A sees one change and goes on; asking for B sees B to A and A to B, two changes,
    // and is refused.
    for (DPTLine* l = dpTLGetFirst(g->firstLine); l && changes < 2; l = l->next)
        if (l->galley && l->galley != current) changes++, current = l->galley;
    if (changes >= 2) return 0;
    DPObj* canGrow = g->dict ? dpStyleGetObj(g->dict, "CanGrow") : nullptr;
    // An integer -1 means the same as a missing entry: the engine's default decides, and minHeight
    // stays 4.
    if (!canGrow || (canGrow->type == DP_INT && canGrow->u.i == -1))
        return dpGetGalleyCanGrow() ? 1 : 0;
    // The largest integer stands for a minimum not yet recorded. dpGalleyGrowToFit finds it
    // greater than any real height and stores the present height in its place.
    if (minHeight) {
        DPObj* min = dpStyleGetObj(g->dict, "MinHeight");
        *minHeight = min && min->type == DP_INT    ? min->u.i
                     : min && min->type == DP_REAL ? int32_t(min->u.r)
                                                   : INT32_MAX;
    }
    return canGrow->type == DP_BOOL ? canGrow->u.i != 0
                                    : canGrow->type == DP_INT && canGrow->u.i != 0;
}

namespace {

// The upright height of the page's crop box.
float uprightCropHeight(DPPage* page) {
    DPRect crop;
    dpPageGetCropBox(page, &crop);
    rectNormalise(&crop);
    int32_t degrees = dpPageGetRotate(page);
    // Adding 360 before the second remainder brings negative angles into range: -90 becomes 270
    // and counts as sideways.
    bool sideways = ((degrees % 360) + 360) % 360 == 90 || ((degrees % 360) + 360) % 360 == 270;
    return sideways ? crop.right - crop.left : crop.top - crop.bottom;
}

float growthStep(DPVisObj* galley) {
    DPDict* dict = dpGalleyGetDict(galley);
    // Without a dictionary the step is 1, so growth is rounded to whole units; a dictionary
    // without the entry gives 0, which turns rounding off.
    if (!dict) return 1;
    DPObj* v = dpStyleGetObj(dict, "GrowthStep");
    return !v ? 0 : v->type == DP_REAL ? v->u.r : v->type == DP_INT ? float(v->u.i) : 0;
}

// Whether the galley pushes other objects: "MoveObjects" true, or a galley
// whose dictionary cannot be made.
bool movesObjects(DPVisObj* galley) {
    DPDict* dict = dpGalleyGetDict(galley);
    if (!dict) return true;
    DPObj* v = dpStyleGetObj(dict, "MoveObjects");
    // A missing entry means no: objects are pushed only where the dictionary asks for it.
    return v && ((v->type == DP_BOOL && v->u.i) || (v->type == DP_INT && v->u.i));
}

}  // namespace

int dpGalleyGrowToFit(DPTLine* line) {
    DPTLine* chainEnd = dpTLGetLast(line);
    DPTextGroupObj* g = chainEnd ? dpGalleyOf(chainEnd->galley) : nullptr;
    if (!g || !g->firstLine) return 0;
    DPTLine* textEnd = nullptr;
    // The text ends at the last line before the first empty one; lines after that gap do not count
    // towards the new bottom.
    for (DPTLine* l = g->firstLine; l && l->galley == g && l->count; l = l->next) textEnd = l;
    if (!textEnd) return 0;
    int32_t minHeight = 4;
    // Only the minimum height is used from this call, and its yes or no is not acted on. Whether
    // the galley may grow has to be settled before this method is called.
    dpGalleyCanGrow(g, &minHeight);
    DPRect box = g->bbox;
    rectNormalise(&box);
    const float oldBottom = box.bottom;
    const float height = box.top - box.bottom;
    // With no recorded minimum, a galley 120.6 high stores 120. Later calls find that entry and so
    // never shrink the galley below it.
    if (float(minHeight) > height) {
        // The first growth keeps the height the galley had as its least.
        minHeight = int32_t(height);
        if (DPDict* dict = dpGalleyGetDict(g))
            if (int rc = dpDictPutInt(dict, "MinHeight", minHeight)) return rc;
    }
    DPRect text = textEnd->box;
    rectNormalise(&text);
    // The bottom follows the text both ways, so a galley can shrink again as well as grow. A
    // difference of up to 1 leaves it where it is.
    if (std::fabs(text.bottom - box.bottom) > 1) box.bottom = text.bottom;
    if (box.top - box.bottom < float(minHeight)) box.bottom = box.top - float(minHeight);
    const float step = growthStep(g);
    if (step > 0) {
        // The page grown by the same amount stays a whole number of steps.
        const float pageHeight = uprightCropHeight(line->page);
        // With page height 792, old bottom 100, wanted bottom 93 and step 12, this gives 799 / 12
        // = 66.58. Rounded up to 67 steps the page would be 804 high, so the galley grows by 12
        // and its bottom becomes 88. A remainder of up to 0.005 step counts as rounding noise.
        const double steps = (double(pageHeight) + (oldBottom - box.bottom)) / step;
        if (steps - std::floor(steps) > 0.005)
            box.bottom = float(oldBottom - (std::ceil(steps) * step - pageHeight));
    }
    DPQuad q;
    quadFromRect(&q, &box);
    // The quad must be set before the objects are pushed: dpGalleyMoveObjectsBelow reads the new
    // box and works out the old bottom from the change.
    dpGalleySetQuad(g, &q);
    const float change = box.bottom - oldBottom;
    if (change == 0) return 0;
    DPPage* page = dpGalleyGetPage(g);
    if (int rc = dpGalleyMoveObjectsBelow(page, g, change)) return rc;
    return dpPageScaleForGalley(page, g, change);
}

namespace {

// The page's objects as the push below a galley sees them: marking objects
// and groups taken whole, Clip groups entered; the galley, locked and
// hidden objects left out.
void collectPushed(DPPage* page, DPVisObj* first, DPVisObj* galley, std::vector<DPVisObj*>* out) {
    for (DPVisObj* o = first; o; o = o->next) {
        if (o == galley || dpVisObjIsLocked(o) || dpVisObjIsHidden(page, o)) continue;
        if (dpVisObjIsGroup(o)) {
            // Children of a Clip group are judged one by one, so some may move while others
            // stretch or stay. Any other group is taken as one object, which keeps its children
            // from being moved a second time.
            if (static_cast<DPGroupObj*>(o)->groupKind == DP_GROUP_CLIP)
                collectPushed(page, dpGroupGetFirstChild(o), galley, out);
            else
                out->push_back(o);
        } else if (dpVisObjIsMarking(o)) {
            out->push_back(o);
        }
    }
}

}  // namespace

int dpGalleyMoveObjectsBelow(DPPage* page, DPVisObj* galley, float change) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    if (!page || !g || !g->firstLine || change == 0 || !movesObjects(galley)) return 0;
    // The objects are compared where the page shows them.
    DPTLine* chain = g->firstLine;
    const bool upright = g->uprightCount > 0;
    // The turn is undone on every way out, including the error returns, so that the caller finds
    // the chain as upright as it was.
    if (upright) dpTLChainRotateBack(chain);
    KVN_ON_EXIT {
        if (upright && dpTLChainRotateUpright(chain))
            kvnErrorTolerate("the chain stays as far turned as it could be");
    };
    DPRect band;
    if (!dpGalleyGetUprightBox(galley, &band)) return 0;
    // The galley already has its new box, so taking the change away restores the old bottom: new
    // bottom 88 and change -12 give 100.
    band.bottom -= change;
    std::vector<DPVisObj*> objects, below, level;
    collectPushed(page, page->listRoot.next, galley, &objects);
    for (DPVisObj* o : objects) {
        DPRect box = o->bbox;
        // Normalised before and after the page rotation, because a turn can swap which edge is the
        // top.
        rectNormalise(&box);
        if (page->rotation) pageRotRect(page->rotation, &box);
        rectNormalise(&box);
        // For an old band of 300..100, an object at 90..50 moves, one at 250..60 stretches and one
        // at 400..320 stays. An object whose top just touches the band's bottom counts as level.
        // Sorting is finished before anything moves, so no move can alter the choice for another
        // object.
        if (box.top < band.bottom)
            below.push_back(o);
        else if (box.bottom < band.top)
            level.push_back(o);
    }
    if (!below.empty()) {
        DPSelect* sel = dpSelectCreate(page->doc);
        if (!sel) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        KVN_ON_EXIT { dpSelectFree(sel); };
        for (DPVisObj* o : below)
            if (int rc = dpSelectAppend(sel, page, o)) return rc;
        DPPoint to{0, 0};
        // Turns the upright shift into page axes. The two rectangles have no size and carry just
        // the distance, with y going to top and bottom and x to left and right.
        dpPageOffsetPoint(page, &to, 0, change);
        const DPRect from{0, 0, 0, 0}, moved{to.y, to.x, to.y, to.x};
        if (int rc = dpSelectMove(sel, &from, &moved, page->pageNum)) return rc;
    }
    for (DPVisObj* o : level)
        if (int rc = dpVisObjStretchBand(page, o, &band, page->rotation, change)) return rc;
    return 0;
}

int dpPageScaleForGalley(DPPage* page, DPVisObj* galley, float change) {
    if (!page || !dpGalleyOf(galley) || change == 0 || !movesObjects(galley)) return 0;
    const float height = uprightCropHeight(page);
    if (!(height > 0)) return 0;
    DPPageRotation rotation{};
    dpPageGetRotation(page, &rotation);
    // Only the height is scaled: 800 with a change of -12 gives 812 / 800 = 1.015. The check for a
    // positive height above protects this division.
    return dpPageScale(page, nullptr, 2, &rotation, 0, 1, 1, (height - change) / height);
}

// ---------------------------------------------------------------------------
// Moving and resizing

namespace {

// The galley takes the rectangle (in the frame its lines are measured in):
// the lines follow its top, else its bottom (or are only marked for reflow
// when `bottomReflows`), and a new left or right moves their limits.
void takeRect(DPTextGroupObj* g, const DPRect& rect, bool bottomReflows) {
    // The old edges come from the galley itself, so this has to run before dpGalleySetQuad;
    // afterwards all differences would be zero and the lines would stay behind.
    DPRect old = g->bbox;
    rectNormalise(&old);
    // Differences below 5e-4 are taken as float noise. When top and bottom both change, the top
    // alone decides the shift; adding the bottom's would move the lines twice.
    if (std::fabs(rect.top - old.top) >= 5e-4f) {
        shiftGalleyLines(g, rect.top - old.top);
    } else if (std::fabs(rect.bottom - old.bottom) >= 5e-4f) {
        if (bottomReflows)
            forLines(g, [](DPTLine* l) { l->needsReflow = 1; });
        else
            shiftGalleyLines(g, rect.bottom - old.bottom);
    }
    const float dl = rect.left - old.left, dr = rect.right - old.right;
    if (std::fabs(dl) >= 5e-4f || std::fabs(dr) >= 5e-4f)
        forLines(g, [&](DPTLine* l) {
            l->needsReflow = 1;
            // Left and right move by their own differences, so a box going from 100..300 to
            // 120..300 moves the left limits by 20 and leaves the right ones.
            l->box.left += dl, l->box.right += dr;
            l->leftLimit += dl, l->rightLimit += dr;
        });
}

// Borders and backgrounds follow the new box; a taller box gets lines.
int afterNewBox(DPTextGroupObj* g) {
    DPPage* page = dpGalleyGetPage(g);
    if (page)
        if (int rc = dpGalleyDrawBorderBackground(page, g)) return rc;
    return dpGalleyRefitLines(g);
}

int journalGalley(DPTextGroupObj* g) {
    // Lines and box are recorded before anything moves, since a record made later would hold the
    // new positions. The callers give up if it fails, with the galley still unchanged.
    if (int rc = dpTLSnapShot(g->firstLine)) return rc;
    DPPage* page = dpGalleyGetPage(g);
    return dpTLRecordGalleyBBox(page && page->doc ? page->doc->selection : nullptr, g);
}

}  // namespace

int dpGalleyMoveToQuad(DPVisObj* galley, const DPRect* rect) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    if (!g || !rect || !g->firstLine) return 0;
    if (int rc = journalGalley(g)) return rc;
    DPRect r = *rect;
    rectNormalise(&r);
    takeRect(g, r, false);
    DPQuad q;
    quadFromRect(&q, &r);
    dpGalleySetQuad(g, &q);
    return afterNewBox(g);
}

int dpGalleySetBBox(DPVisObj* galley, const DPRect* rect) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    // This refusal comes before the arguments are looked at, so 1 is returned even for a null
    // galley or rectangle while editing is off.
    if (!dpGetGalleyBoxEditable()) return 1;
    if (!g || !rect || !g->firstLine) return 0;
    if (int rc = journalGalley(g)) return rc;
    DPTLine* chain = g->firstLine;
    if (int rc = dpTLChainRotateUpright(chain)) return rc;
    KVN_ON_EXIT { dpTLChainRotateBack(chain); };
    DPQuad q;
    quadFromRect(&q, rect);
    // The rectangle is brought into the upright frame in which the chain now stands; its bounds
    // are then compared with the galley's box edge by edge.
    const DPRect r = boundsOf(turned(q, g->rotation));
    takeRect(g, r, true);
    quadFromRect(&q, &r);
    dpGalleySetQuad(g, &q);
    // The width now comes from the box. Clearing the mark on the first line also lifts one of the
    // bars in dpGalleyCanGrow.
    forLines(g, [](DPTLine* l) { l->fitWidth = 0; });
    if (int rc = dpGalleySetIntAttr(g, "GalleyColumn", 0)) return rc;
    if (DPPage* page = dpGalleyGetPage(g)) dpPageSetModified(page);
    // The refit runs before the exit action turns the chain back, so added lines are placed while
    // the galley is still upright.
    return afterNewBox(g);
}

namespace {

bool insideRect(const DPPoint& p, const DPRect& r) {
    // Points on an edge count as inside, so a galley lying exactly along the page edge is not cut.
    return p.x >= r.left && p.x <= r.right && p.y >= r.bottom && p.y <= r.top;
}

// Cuts the segment a-b to the rectangle: where it crosses an edge, the
// corner outside (a when it is outside, else b) becomes the crossing and
// the segment counts as cut; a segment crossing no edge has its corners
// pulled into the rectangle's ranges.
bool clipSegmentToRect(DPPoint* a, DPPoint* b, const DPRect& r) {
    const bool aIn = insideRect(*a, r), bIn = insideRect(*b, r);
    if (aIn && bIn) return false;
    const DPPoint corners[4] = {
        {r.left, r.bottom}, {r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}};
    DPPoint* outside = aIn ? b : a;
    const DPPoint from = *a, to = *b;
    // The first edge hit, in the order left, top, right, bottom, ends the search, so one call
    // moves at most one corner by a crossing. In a rectangle 0..100 both ways, the segment (50,50)
    // to (150,50) ends at (100,50) and counts as cut.
    for (int i = 0; i < 4; i++) {
        DPPoint hit;
        if (segmentIntersectPoint(&from, &to, &corners[i], &corners[(i + 1) % 4], &hit)) {
            *outside = hit;
            return true;
        }
    }
    for (DPPoint* p : {a, b}) {
        p->x = std::clamp(p->x, r.left, r.right);
        p->y = std::clamp(p->y, r.bottom, r.top);
    }
    return false;
}

}  // namespace

int dpGalleyClipToPage(DPVisObj* galley, DPPage* page) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    if (!dpGetGalleyBoxEditable()) return 1;
    if (!g || !page || !dpGalleyIsOnPage(galley)) return 0;
    DPRect crop;
    dpPageGetCropBox(page, &crop);
    DPQuad cq;
    quadFromRect(&cq, &crop);
    DPRect clip = boundsOf(turned(cq, g->rotation));
    clip.left += 5, clip.right -= 5;
    DPQuad q = g->quad;
    DPPoint* p[4] = {&q.p0, &q.p1, &q.p2, &q.p3};
    int cut = 0;
    // Neighbouring sides share a corner, so one moved for a side is where the next side starts.
    // The corners need not form a rectangle afterwards, because only their bounds are used.
    for (int i = 0; i < 4; i++) cut += clipSegmentToRect(p[i], p[(i + 1) % 4], clip) ? 1 : 0;
    const DPRect box = boundsOf(q);
    // The work was done on a copy of the quad, so returning here leaves the galley untouched. A
    // result no more than 5 wide or high is not applied.
    if (!cut || !(box.right - box.left > 5) || !(box.top - box.bottom > 5)) return 0;
    if (int rc = dpGalleyMoveToQuad(galley, &box)) return rc;
    return 1;
}

// ---------------------------------------------------------------------------
// Lines between galleys

int dpTLMoveLinesToNextGalley(DPTLine* line) {
    DPTextGroupObj* g = line ? dpGalleyOf(line->galley) : nullptr;
    DPTLine* end = g ? dpGalleyGetEndTLine(g) : nullptr;
    DPTLine* next = end ? end->next : nullptr;
    if (!next || next->galley == line->galley) return 0;
    dpTLChainShifted();
    DPTLine* from = line;
    while (from && from->galley == line->galley && !from->count) from = from->next;
    DPTLine* last = dpGalleyGetLastTLine(g);
    if (!from || from->galley != line->galley || !last) return 0;
    // The selection runs from the first char of the first line with text to the last char of the
    // galley's last line, both ends included.
    DPTLSelection* sel = dpTLCreateSelectionAt(from, 0, last, last->count - 1);
    if (!sel) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPTLCharArray* cut = dpTLCut(sel);
    free(sel);
    if (!cut) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { free(cut); };
    // The chars themselves move on, and the chain keeps an empty line to end
    // with.
    dpTLCopySetOwned(cut);
    DPTLine* chainEnd = next;
    while (chainEnd->next) chainEnd = chainEnd->next;
    // The spare line is added before the text goes in, and just when the last line of the chain
    // has chars; an empty last line already serves.
    if (chainEnd->count)
        if (int rc = dpTLInsertSpareAfter(chainEnd)) return rc;
    // Inserting before char 0 keeps the reading order, since the cut text stood ahead of the next
    // galley's text in the chain.
    if (int rc = dpTLInsertCharArray(next, 0, cut)) return rc;
    dpTLShowControlChars(next);
    return 0;
}

int32_t dpTLSpareFollowingLines(DPTLine* line) {
    DPVisObj* galley = line ? line->galley : nullptr;
    if (!galley || !line->next || line->next->galley != galley) return 0;
    dpTLChainShifted();
    DPTLine* last = line->next;
    int32_t withChars = 0;
    for (DPTLine* l = line->next; l && l->galley == galley; l = l->next) {
        last = l;
        if (l->count) withChars++;
        // Marks are cleared while the lines can still be reached through the chain, so a spare
        // line put to use later does not bring along an old reflow, overset or fit-width state.
        l->needsReflow = 0;
        l->changed = 0;
        l->overset = 0;
        l->fitWidth = 0;
    }
    // Handed over after the walk, because the walk needs the links between these lines. Following
    // lines with 5, 0 and 2 chars give a result of 2.
    dpGalleyMakeSpareLines(line->next, last);
    return withChars;
}

// ---------------------------------------------------------------------------
// Galleys per paragraph

namespace {

bool allInvisible(DPTLine* line) {
    for (int32_t i = 0; i < line->count; i++) {
        DPTextObj* t = dpVisObjAsText(line->chars[i]);
        // Only the low four bits hold the mode compared here; higher bits are masked off. An
        // object that is not text makes the line count as visible, and so does an empty line.
        if (!t || (t->renderMode & 0x0f) != 3) return false;
    }
    return line->count > 0;
}

// Splits the galley between P and N (N its next line in the galley); the
// new galley holding N on, or none on failure.
DPTextGroupObj* splitAfter(DPTextGroupObj* g, DPTLine* p, DPTLine* n) {
    DPPage* page = p->page;
    // Both records are made before the galley changes, so a failure here leaves it whole.
    if (dpTLRecordLineReflow(p) || dpTLRecordSplitGalleys(p, n)) return nullptr;
    auto* fresh = static_cast<DPTextGroupObj*>(
        dpVisObjCreate(page->objectArena, DP_VIS_TEXT_GALLEY, g->ocDict));
    if (!fresh) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "dpGalleySplitParas");
        return nullptr;
    }
    fresh->groupKind = DP_GROUP_TEXT;
    fresh->galleyId = int32_t(dpDocNewGalleyId(page->doc));
    // Rotation, upright count and matrix are copied because the lines keep their coordinates; a
    // different frame would misplace them under the new galley.
    fresh->rotation = g->rotation;
    fresh->uprightCount = g->uprightCount;
    fresh->savedPageRotation = 0;
    fresh->vAlign = g->vAlign;
    fresh->matrix = g->matrix;
    DPQuad oldQuad = g->quad, newQuad = g->quad;
    // Only y values change, so the galley must stand upright here. A galley at 700..500 with P's
    // bottom at 620 and N's top at 610 becomes 700..620 and 610..500, and the gap between belongs
    // to neither.
    oldQuad.p0.y = p->quad.p0.y, oldQuad.p3.y = p->quad.p3.y;
    newQuad.p1.y = n->quad.p1.y, newQuad.p2.y = n->quad.p2.y;
    dpGalleySetQuad(g, &oldQuad);
    dpGalleySetQuad(fresh, &newQuad);
    fresh->firstLine = n;
    // The lines stay linked, so N still follows P in the chain and only the owner changes. The
    // test looks for the old galley, which the lines ahead still name.
    for (DPTLine* l = n; l && l->galley == g; l = l->next) l->galley = fresh;
    fresh->nextGalley = page->galleys;
    page->galleys = fresh;
    dpVisListInsertSelectGroup(page, g, fresh);
    dpGroupMakeTextGroup(page, fresh);
    DPObj* overset = g->dict ? dpDictRawValue(g->dict, "Overset") : nullptr;
    if (overset && overset->type == DP_BOOL && overset->u.i) {
        bool from = false;
        forLines(fresh, [&](DPTLine* l) {
            // Once one wholly invisible line is met, it and all lines after it are marked overset,
            // even visible ones.
            from = from || allInvisible(l);
            if (from) l->overset = 1;
        });
        // dpTLGetFitState ignores a galley whose layout count is 0, so without this the new galley
        // would report no overset.
        fresh->layoutCount++;
    }
    dpPageSetModified(page);
    return fresh;
}

}  // namespace

int dpGalleySplitParas(DPVisObj* galley) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    // True at the start of each galley, also one just split off. Lines of break, break, A, B split
    // after the second break and after A, so the two breaks stay together; break, A, B splits
    // after the first break already.
    bool firstLooked = true;
    DPTLine* l = g ? g->firstLine : nullptr;
    while (g && l && l->galley == g) {
        DPTLine* n = l->next;
        if (!n || n->galley != g) break;
        if (!dpTLEndsWithParaBreak(l)) {
            l = n;
            continue;
        }
        // A galley opening with two lone paragraph breaks keeps the first.
        if (firstLooked && isLoneParaBreak(l) && isLoneParaBreak(n)) {
            firstLooked = false;
            l = n;
            continue;
        }
        firstLooked = false;
        // A split needs chars on both sides, so an empty line stays with the galley it is in.
        if (!l->count || !n->count) {
            l = n;
            continue;
        }
        DPTextGroupObj* fresh = splitAfter(g, l, n);
        if (!fresh) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        // The walk goes on in the new galley, since the rest of the lines now belong to it; with
        // the old one the loop would end after the first split.
        g = fresh;
        l = fresh->firstLine;
        firstLooked = true;
    }
    return 0;
}

int dpTLChainSplitParas(DPTLine* line) {
    DPTLine* first = dpTLGetFirst(line);
    if (!first) return 0;
    // splitAfter cuts quads by y alone, so slanted galleys must be turned upright first; the exit
    // action turns them back on errors too.
    if (int rc = dpTLChainRotateUpright(first)) return rc;
    KVN_ON_EXIT { dpTLChainRotateBack(first); };
    // The chain's galleys as they stand; those a split makes hold one
    // paragraph each already.
    std::vector<DPVisObj*> galleys;
    for (DPTLine* l = first; l; l = l->next)
        if (l->galley && (galleys.empty() || galleys.back() != l->galley))
            galleys.push_back(l->galley);
    // A split leaves the upper part in the galley it started from, so the collected pointers stay
    // usable. An error stops here with earlier galleys already split.
    for (DPVisObj* g : galleys)
        if (int rc = dpGalleySplitParas(g)) return rc;
    return 0;
}
