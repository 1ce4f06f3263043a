// Galleys: accessors, look-ups and char walks, transforming a galley with
// its lines, turning chains upright and the chain operations of editing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpgalleypriv.h"
#include "dpd/text/dpgalleyxform.h"
#include "dpd/text/dptabs.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlattr.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptljournal.h"
#include "dpd/text/dptlpara.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

// Answers questions about galleys and edits them through their lines. A chain is one linked list
// of lines that can run through several galleys; a galley stores only its firstLine, and its own
// lines are those that follow for as long as line->galley names it, which is the walk forLines
// makes. Geometry is derived: dpGalleyTransform moves the characters and the quad first, and
// dpGalleyTransformLines then works out limits, baselines and boxes from them.
// dpTLChainRotateUpright and dpTLChainRotateBack work as a pair, with uprightCount letting the
// pairs nest. Splitting and cutting change the links at a galley's two ends.
template <typename Fn>
void forLines(DPTextGroupObj* g, Fn fn) {
    for (DPTLine* l = g ? g->firstLine : nullptr; l && l->galley == g; l = l->next) fn(l);
}

}  // namespace

// ---------------------------------------------------------------------------
// Accessors

int dpGalleyGetID(DPVisObj* galley) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    return g ? g->galleyId : 0;
}

DPTLine* dpGalleyGetTLine(DPVisObj* galley) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    return g ? g->firstLine : nullptr;
}

// Empty lines at the start are passed over. Null means that no line holds a character, which
// dpGalleyIsLocked and dpPageFindGalleyAtPoint use as their test for an empty galley.
DPVisObj* dpGalleyGetFirstChar(DPVisObj* galley) {
    DPVisObj* found = nullptr;
    forLines(dpGalleyOf(galley), [&](DPTLine* l) {
        if (!found && l->count) found = l->chars[0];
    });
    return found;
}

void dpGalleyGetBBox(DPVisObj* galley, DPRect* out) {
    if (out) *out = dpGalleyOf(galley) ? galley->bbox : DPRect{};
}

// The quad and its bounds change together, because dpGalleyGetUprightBox and the line limits read
// only bbox.
void dpGalleySetQuad(DPVisObj* galley, const DPQuad* quad) {
    if (!dpGalleyOf(galley) || !quad) return;
    galley->quad = *quad;
    quadBounds(&galley->bbox, quad);
}

DPPage* dpGalleyGetPage(DPVisObj* galley) {
    DPTLine* l = dpGalleyGetTLine(galley);
    return l ? l->page : nullptr;
}

float dpGalleyGetWidth(DPVisObj* galley) {
    if (!dpGalleyOf(galley)) return 0;
    float w = 0, h = 0;
    quadSize(&galley->quad, &w, &h);
    return w;
}

// Returns 0 and leaves the output untouched for a galley without lines, since the page and its
// rotation are known only through the first line.
int dpGalleyGetUprightBox(DPVisObj* galley, DPRect* out) {
    DPTLine* first = dpGalleyGetTLine(galley);
    if (!first || !out) return 0;
    *out = galley->bbox;
    if (first->page && first->page->rotation) pageRotRect(first->page->rotation, out);
    // Turning the box can leave its edges in swapped order; callers rely on left and right, top
    // and bottom being in their places.
    rectNormalise(out);
    return 1;
}

void dpGalleySetLineLimits(DPTLine* line) {
    DPVisObj* galley = line ? line->galley : nullptr;
    DPRect box;
    if (!dpGalleyGetUprightBox(galley, &box)) return;
    forLines(dpGalleyOf(galley), [&](DPTLine* l) {
        // A line that runs around something keeps the limits it has instead of taking the full
        // width of the box.
        if (l->runaround) return;
        l->leftLimit = box.left;
        l->rightLimit = box.right;
    });
}

// Gives the galley's last line even if it is empty, because the link to the next galley hangs on
// that one. dpGalleyGetLastTLine gives the last line with characters instead.
DPTLine* dpGalleyGetEndTLine(DPVisObj* galley) {
    DPTLine* last = nullptr;
    forLines(dpGalleyOf(galley), [&](DPTLine* l) { last = l; });
    return last;
}

DPTLine* dpGalleyGetLastTLine(DPVisObj* galley) {
    DPTLine* last = nullptr;
    forLines(dpGalleyOf(galley), [&](DPTLine* l) {
        if (l->count) last = l;
    });
    return last;
}

int32_t dpGalleyGetNumTLines(DPVisObj* galley) {
    int32_t n = 0;
    forLines(dpGalleyOf(galley), [&](DPTLine*) { n++; });
    return n;
}

// Counts up to the last line with characters, including empty lines before it: lines holding 5, 0,
// 3 and 0 characters give 3. A galley without text gives 1.
int32_t dpGalleyCountUsedLines(DPVisObj* galley) {
    int32_t n = 0, used = 0;
    forLines(dpGalleyOf(galley), [&](DPTLine* l) {
        n++;
        if (l->count) used = n;
    });
    return std::max(used, int32_t(1));
}

// Runs on past the galley to the end of the chain, but leaves out the lines of galleys that come
// earlier.
int32_t dpTLChainCountNonEmpty(DPVisObj* galley) {
    int32_t n = 0;
    for (DPTLine* l = dpGalleyGetTLine(galley); l; l = l->next)
        if (l->count) n++;
    return n;
}

int dpGalleyIsInDisplayList(DPVisObj* galley) {
    DPVisObj* first = dpGalleyGetFirstChar(galley);
    DPPage* page = dpGalleyGetPage(galley);
    return first && page && dpPageHasVisObj(page, first) ? 1 : 0;
}

int dpGalleyIsLocked(DPVisObj* galley) {
    return dpGalleyGetFirstChar(galley) && dpVisObjIsLocked(galley) ? 1 : 0;
}

int dpGalleyCheckHeight(DPVisObj* galley) {
    if (dpGetListLayoutMode()) return 0;
    DPTextGroupObj* g = dpGalleyOf(galley);
    DPRect box;
    if (!g || !g->firstLine || !dpGalleyGetUprightBox(galley, &box)) return 0;
    DPTLine* first = g->firstLine;
    dpTLComputeBounds(first);
    // The height must hold twice the first line's rise above its baseline: with a rise of 10 the
    // box passes at 20 and fails at 19. The bounds are computed just before, so that the rise is
    // current.
    return box.top - box.bottom >= 2 * (first->box.top - first->baseline) ? 1 : 0;
}

// Collects the galleys of the whole chain in chain order, whichever line is passed; a pageNum of
// -1 takes in every page. The array is newly allocated and belongs to the caller. Null with a
// count of 0 means either no match or no memory.
DPVisObj** dpTLGetGalleys(DPTLine* line, int32_t pageNum, int32_t* count, int textPlus) {
    if (count) *count = 0;
    std::vector<DPVisObj*> found;
    for (DPTLine* l = dpTLGetFirst(line); l; l = l->next) {
        DPVisObj* g = l->galley;
        if (!g || (!found.empty() && std::find(found.begin(), found.end(), g) != found.end()))
            continue;
        if (pageNum != -1 && (!l->page || l->page->pageNum != pageNum)) continue;
        if (textPlus && !dpGalleyGetTextPlus(g)) continue;
        found.push_back(g);
    }
    if (found.empty()) return nullptr;
    auto** out =
        static_cast<DPVisObj**>(kvnMalloc(found.size() * sizeof(DPVisObj*), "dpTLGetGalleys"));
    if (!out) return nullptr;
    std::copy(found.begin(), found.end(), out);
    if (count) *count = int32_t(found.size());
    return out;
}

DPVisObj* dpPageFindGalleyOf(DPPage* page, DPVisObj* obj) {
    if (!page || !page->galleys) return nullptr;
    for (DPVisObj* o = obj; o; o = dpVisObjGetParent(o))
        if (dpGalleyOf(o)) return o;
    return nullptr;
}

// Searches depth first: an object is tested before its children, and its children before its next
// sibling.
DPVisObj* dpVisFindFirstGalley(DPVisObj* first) {
    for (DPVisObj* o = first; o; o = o->next) {
        if (dpGalleyOf(o)) return o;
        if (DPVisObj* inner = dpVisFindFirstGalley(dpGroupGetFirstChild(o))) return inner;
    }
    return nullptr;
}

DPVisObj* dpPageFindGalleyById(DPPage* page, int32_t id) {
    for (DPVisObj* o = page ? page->galleys : nullptr; o; o = dpGalleyOf(o)->nextGalley)
        if (dpGalleyOf(o)->galleyId == id) return o;
    return nullptr;
}

// Goes by the order of the page's galley list. The first galley gives null, and an object that is
// not in the list gives the list's last galley.
DPVisObj* dpPageGetPrevVisObject(DPVisObj* obj, DPPage* page) {
    DPVisObj* prev = nullptr;
    for (DPVisObj* o = page ? page->galleys : nullptr; o; o = dpGalleyOf(o)->nextGalley) {
        if (o == obj) return prev;
        prev = o;
    }
    return prev;
}

// The first nonzero result of the callback ends the walk and is returned. The walk reads the line
// again after each call, so the callback must not free or unlink it.
int dpGalleyEnumChars(DPVisObj* galley, int (*fn)(DPVisObj*, void*), void* user) {
    if (!fn) return 0;
    for (DPTLine* l = dpGalleyGetTLine(galley); l && l->galley == galley; l = l->next)
        for (int32_t i = 0; i < l->count; i++)
            if (int rc = fn(l->chars[i], user)) return rc;
    return 0;
}

int dpGalleyUnhideText(DPPage* page, DPVisObj* galley) {
    forLines(dpGalleyOf(galley), [&](DPTLine* l) {
        for (int32_t i = 0; i < l->count; i++) dpTextSetHidden(page, l->chars[i], 0);
    });
    return 0;
}

int dpPageFindGalleyAtPoint(DPTLine* line, DPPage* page, float x, float y, float tolerance) {
    if (!line || !page) return 0;
    DPPoint p{x, y};
    DPVisObj* seen = nullptr;
    for (DPTLine* l = dpTLGetFirst(line); l; l = l->next) {
        // Lines of one galley follow one another, so remembering the last galley seen is enough to
        // test its quad once per run.
        if (l->page != page || !l->galley || l->galley == seen) continue;
        seen = l->galley;
        if (!quadContainsPointTol(&seen->quad, &p, tolerance)) continue;
        // A locked galley with text does not count as a hit and the search goes on; an empty one
        // counts even if locked.
        if (!dpGalleyGetFirstChar(seen) || !dpVisObjIsLocked(seen)) return 1;
    }
    return 0;
}

DPVisObj* dpPageCheckClippedTLines(DPPage* page, DPVisObj* group, float, float, float) {
    DPTLine* first = dpGalleyGetTLine(group);
    if (!page || !first) return nullptr;
    // Text clipped wholly out of sight cannot be picked.
    return dpTLChainIsClipped(first) ? nullptr : group;
}

// ---------------------------------------------------------------------------
// Transforming and turning upright

void dpGalleyTransformLines(DPVisObj* galley, const DPMatrix* matrix) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    if (!g || !matrix) return;
    // The limits are taken from bbox, so the caller must already have moved the quad and its
    // bounds.
    dpGalleySetLineLimits(g->firstLine);
    DPPage* page = dpGalleyGetPage(galley);
    forLines(g, [&](DPTLine* l) {
        DPPoint start{l->startX, l->startY};
        if (l->count) {
            DPTextObj* t = dpVisObjAsText(l->chars[0]);
            // The characters have been moved before this runs, so the first one's matrix already
            // holds the new start. Applying the matrix to startX and startY as well would move the
            // line twice.
            if (t) start = {t->textMatrix.e, t->textMatrix.f};
        } else {
            // An empty line has no character to read from, so its start and quad are transformed
            // directly.
            dpMatrixTransformXY(&start.x, &start.y, matrix, l->startX, l->startY);
            dpQuadTransform(&l->quad, matrix, &l->quad);
        }
        l->startX = start.x, l->startY = start.y;
        DPPoint upright = start;
        if (page && page->rotation) pageRotPoint(page->rotation, &upright);
        // The baseline is kept in upright space: on a rotated page the start point is turned
        // first, and only its y is taken.
        l->baseline = upright.y;
        DPQuad q;
        quadFromRect(&q, &l->box);
        dpQuadTransform(&q, matrix, &q);
        quadBounds(&l->box, &q);
        rectNormalise(&l->box);
        // The transformed box is only the bounds of a turned rectangle, which can be larger than
        // the text. A line with characters is therefore measured again; an empty line keeps the
        // transformed box.
        if (l->count) dpTLComputeBounds(l);
    });
}

// Moves the contents, then the quad, then the paragraph measures, and leaves the derived line
// geometry to the last call. A null page is allowed: characters then use the page of their line,
// and the paragraph measures are not scaled.
int dpGalleyTransform(DPPage* page, DPVisObj* group, const DPMatrix* matrix, float scale) {
    DPTextGroupObj* g = dpGalleyOf(group);
    if (!g || !matrix) return 0;
    float lineScale = dpGetScaleLineWidths() ? scale : 1;
    if (g->firstLine) {
        int rc = 0;
        forLines(g, [&](DPTLine* l) {
            // After an error no further character is moved, and the function returns before the
            // quad changes.
            for (int32_t i = 0; i < l->count && rc == 0; i++)
                if (!dpVisObjIsLocked(l->chars[i]))
                    rc = dpVisObjApplyMatrix(page ? page : l->page, l->chars[i], matrix, lineScale);
        });
        if (rc) return rc;
    } else {
        // A galley that has no lines yet is moved through its child objects instead.
        for (DPVisObj* c = g->firstChild; c; c = c->next)
            if (int rc = dpVisObjApplyMatrix(page, c, matrix, lineScale)) return rc;
    }
    dpQuadTransform(&g->quad, matrix, &g->quad);
    quadBounds(&g->bbox, &g->quad);
    if (page && std::fabs(scale - 1) >= 5e-4) {
        // The paragraphs keep their measures in proportion: tab stops,
        // indents, space after and a leading given in points. (At scale 1
        // the stops stay where they are without a local copy.)
        for (DPTLine* l = g->firstLine; l && l->galley == group; l = dpTLGetNextPara(l)) {
            dpTLScaleParaTabs(l, scale);
            for (const char* key : {"EndIndent", "StartIndent", "TextIndent", "SpaceAfter"}) {
                float v = dpTLGetParaReal(l, key);
                // Zero stays zero at any scale, so no entry is set on the paragraph for it.
                if (v != 0) dpTLSetParaReal(l, key, v * scale);
            }
            DPObj* mode = dpTLGetParaAttr(l, "LeadingMode");
            if (dpObjIsName(mode, "AtLeast") || dpObjIsName(mode, "Exactly")) {
                float v = dpTLGetParaReal(l, "Leading");
                if (v != 0) dpTLSetParaReal(l, "Leading", v * scale);
            }
        }
    }
    // Has to come last, because it reads the character matrices and the bounds set above.
    dpGalleyTransformLines(group, matrix);
    return 0;
}

namespace {

// While a chain is upright its pages show no rotation, so that its upright
// lines and boxes are those of the page's own space; the galley that cleared
// a page's rotation keeps the page's quarter-turn code.
bool pageIsTurned(DPPage* page) { return page && page->rotation && page->rotation->code; }

// A galley of the page still held upright that keeps the page's rotation,
// or none.
DPTextGroupObj* uprightGalleyOf(DPPage* page, bool holding) {
    // Without holding, any galley still upright will do; with it, only one that stores a page
    // rotation, which means the page is currently cleared.
    for (DPVisObj* o = page ? page->galleys : nullptr; o; o = dpGalleyOf(o)->nextGalley) {
        DPTextGroupObj* g = dpGalleyOf(o);
        if (g->uprightCount > 0 && (!holding || g->savedPageRotation)) return g;
    }
    return nullptr;
}

// The code and the mapping function have to change together. Code 0 clears both, and code 1 brings
// rotQuad90 with it.
void restorePageRotation(DPPage* page, uint8_t code) {
    static const DPQuadMapFn kMaps[4] = {nullptr, rotQuad90, rotQuad180, rotQuad270};
    page->rotation->code = code;
    page->rotation->map = kMaps[code & 3];
}

// Turns about the origin of the page space, not the galley's centre. Turning by -30 and later by
// 30 thus brings a galley back to its place without a stored centre.
DPMatrix rotationBy(double degrees) {
    DPMatrix m;
    dpMatrixIdentity(&m);
    DPPoint centre{0, 0};
    if (degrees != 0) dpMatrixRotateAbout(&m, &centre, degToRad(degrees));
    return m;
}

}  // namespace

// Nested calls only raise the count, and the galley is turned by the first. Each call needs a
// matching dpTLChainRotateBack, or the page stays cleared and the galley turned.
int dpTLChainRotateUpright(DPTLine* chain) {
    DPTLine* first = dpTLGetFirst(chain);
    if (!first) return 0;
    DPDOC* doc = first->page ? first->page->doc : nullptr;
    // Turning upright is a passing state, so it must not mark the document as modified; the
    // earlier setting is put back at the end.
    int suspended = dpDocSuspendModified(doc, 1);
    int rc = 0;
    DPVisObj* seen = nullptr;
    for (DPTLine* l = first; l && rc == 0; l = l->next) {
        DPTextGroupObj* g = dpGalleyOf(l->galley);
        if (!g || l->galley == seen) continue;
        seen = l->galley;
        if (g->rotation == 0 && g->uprightCount == 0) {
            double angle = quadGetAngle(&g->quad);
            // A tilt under one degree is taken as upright: 0.6 is stored as 0 and causes no turn,
            // while 30 is stored and turned by -30.
            if (std::fabs(angle) < 1) angle = 0;
            g->rotation = angle;
            DPPage* page = l->page;
            // Another galley may already have cleared this page's rotation. This one then finds no
            // rotation to store, but its lines were still measured in the turned space and have to
            // be measured again.
            bool spaceChanges = uprightGalleyOf(page, true) != nullptr;
            if (pageIsTurned(page)) {
                g->savedPageRotation = page->rotation->code;
                restorePageRotation(page, 0);
                spaceChanges = true;
            }
            if (angle != 0 || spaceChanges) {
                // Also at angle 0 on a turned page: the lines are measured
                // again in the page's own space.
                DPMatrix m = rotationBy(-angle);
                rc = dpGalleyTransform(page, g, &m, 1);
            }
        }
        // Counted even if the turn failed, so that dpTLChainRotateBack also handles this galley.
        // Galleys after a failure keep a count of 0 and are skipped there.
        g->uprightCount++;
    }
    dpDocSuspendModified(doc, suspended);
    return rc;
}

void dpTLChainRotateBack(DPTLine* chain) {
    DPTLine* first = dpTLGetFirst(chain);
    if (!first) return;
    DPDOC* doc = first->page ? first->page->doc : nullptr;
    int suspended = dpDocSuspendModified(doc, 1);
    std::vector<DPTextGroupObj*> back;
    DPVisObj* seen = nullptr;
    for (DPTLine* l = first; l; l = l->next) {
        DPTextGroupObj* g = dpGalleyOf(l->galley);
        if (!g || l->galley == seen || g->uprightCount <= 0) continue;
        seen = l->galley;
        // Only galleys whose count falls to 0 are turned back. All counts are lowered before any
        // page is restored, so that the search for an heir below finds only galleys that stay
        // upright.
        if (--g->uprightCount == 0) back.push_back(g);
    }
    // The pages' rotations come back first, so that the galleys turned back
    // measure their lines in the space they are shown in; a page stays
    // cleared while another of its galleys is upright.
    for (DPTextGroupObj* g : back) {
        DPPage* page = dpGalleyGetPage(g);
        if (g->savedPageRotation && page && page->rotation) {
            // The stored code passes to a galley that is still upright, and the last of them to be
            // turned back restores the page. Dropping it here would lose the page's rotation.
            if (DPTextGroupObj* heir = uprightGalleyOf(page, false))
                heir->savedPageRotation = g->savedPageRotation;
            else
                restorePageRotation(page, g->savedPageRotation);
        }
        g->savedPageRotation = 0;
    }
    for (DPTextGroupObj* g : back) {
        DPPage* page = dpGalleyGetPage(g);
        // On a turned page even a galley with angle 0 goes through the transform: nothing moves,
        // but its lines are measured in the restored space.
        if (g->rotation != 0 || pageIsTurned(page)) {
            DPMatrix m = rotationBy(g->rotation);
            if (dpGalleyTransform(page, g, &m, 1))
                kvnErrorTolerate("a galley turned back keeps what could be turned");
        }
        // dpTLChainRotateUpright takes an angle of 0 together with a count of 0 as not yet turned,
        // so the angle has to be cleared.
        g->rotation = 0;
    }
    dpDocSuspendModified(doc, suspended);
}

// ---------------------------------------------------------------------------
// Chain operations

int32_t dpTLChainCountGalleys(DPTLine* line) {
    // A run ends where the galley changes: lines of A, A and B give 2, while A, B and A give 3.
    if (!line) return 0;
    // Every run of lines of one galley counts once, whichever line names
    // the chain.
    int32_t n = 0;
    DPVisObj* before = nullptr;
    for (DPTLine* l = dpTLGetFirst(line); l; l = l->next) {
        if (l->galley != before) n++;
        before = l->galley;
    }
    return n;
}

// Looks at the chain after the first line, not just at the galley: a galley of one line that
// continues into another gives 0, and a galley without lines gives 1.
int dpGalleyIsSingleLine(DPVisObj* galley) {
    DPTLine* first = dpGalleyGetTLine(galley);
    return !first || !first->next ? 1 : 0;
}

// Takes the lines from first to last out of the chain and puts them at the head of the galley's
// spare list. Both ends must belong to one run, in chain order.
void dpGalleyMakeSpareLines(DPTLine* first, DPTLine* last) {
    DPTextGroupObj* g = first ? dpGalleyOf(first->galley) : nullptr;
    if (!g || !last) return;
    // The galley's first line is never made spare, since firstLine and the place in the chain
    // depend on it. For L1 to L3 of four lines, only L2 and L3 go, and L1 is linked to L4.
    if (first == g->firstLine) {
        if (!first->next || first->next->galley != g || first == last) return;
        first = first->next;
    }
    int32_t n = 0;
    for (DPTLine* l = first; l; l = l->next) {
        n++;
        if (l == last) break;
    }
    g->spareCount += n;
    // Recorded while the lines are still linked, since the links to their neighbours are changed
    // right after.
    dpTLRecordMakeSpares(first, last);
    DPTLine* before = first->prev;
    DPTLine* after = last->next;
    if (before) before->next = after;
    if (after) after->prev = before;
    last->next = g->spare;
    g->spare = first;
    first->prev = nullptr;
}

// Takes the galley's lines out of the chain and joins the galleys on either side. The result names
// what remains: the chain's first line if something came before, the next galley's first line if
// this one led the chain, and null if it stood alone.
DPTLine* dpGalleySplitFromChain(DPVisObj* galley) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    DPTLine* r = g ? g->firstLine : nullptr;
    if (!r) return nullptr;
    DPTLine* f = dpTLGetFirst(r);
    DPTLine* last = dpGalleyGetEndTLine(galley);
    DPTLine* answer = nullptr;
    DPTLine* p = r->prev;
    if (r->count == 0) dpTLEnsureParaBreak(r);
    if (p) {
        if (p->galley) {
            dpTLRecordGalleyLink(p, r);
            dpTLRecordGalleyLink(last, last->next);
            // The text before the gap is closed with a paragraph break, so that its last paragraph
            // does not run on into the text that now follows. A failure here does not stop the
            // split.
            if (p->count && !dpTLEndsWithParaBreak(p) && dpTLAppendChar(p, 10))
                kvnErrorTolerate("a galley split off keeps its text without a closing break");
        }
        DPTLine* after = last->next;
        p->next = after;
        if (after) after->prev = p;
        r->prev = nullptr;
        last->next = nullptr;
        answer = f;
    } else if (DPTLine* n = last->next) {
        dpTLRecordGalleyLink(last, n);
        if (last->count && !dpTLEndsWithParaBreak(last) && dpTLAppendChar(last, 10))
            kvnErrorTolerate("a galley split off keeps its text without a closing break");
        n->prev = nullptr;
        last->next = nullptr;
        answer = n;
    }
    dpTLHideControlChars(r);
    return answer;
}

// A galley is split off before its deletion is recorded, so the rest of its chain stays joined.
// Other groups are searched for galleys at any depth, and the first error ends the search.
int dpGalleyDetachGroups(DPPage* page, DPVisObj* group) {
    if (!group) return 0;
    if (DPTextGroupObj* g = dpGalleyOf(group)) {
        if (g->firstLine && !g->deleted) {
            dpGalleySplitFromChain(group);
            dpGalleyRecordDelete(group);
        }
        return 0;
    }
    for (DPVisObj* c = dpGroupGetFirstChild(group); c; c = c->next)
        if (dpVisObjIsGroup(c))
            if (int rc = dpGalleyDetachGroups(page, c)) return rc;
    return 0;
}

namespace {

// A neighbouring line on the deleted page settles the question. Otherwise the dictionary decides,
// where the page stands either as a page number or as a reference that is resolved to one.
bool linkLeadsTo(DPTextGroupObj* g, const char* pageKey, DPPage* deleted, DPTLine* neighbour) {
    if (neighbour && neighbour->page == deleted) return true;
    DPObj* v = g->dict ? dpDictRawValue(g->dict, pageKey) : nullptr;
    if (!v) return false;
    if (v->type == DP_INT) return v->u.i == deleted->pageNum;
    if (v->type == DP_REF && deleted->pageDict)
        return deleted->doc &&
               dpDocFindPageByObjNum(deleted->doc, dpObjIdNumber(v->u.id)) == deleted->pageNum;
    return false;
}

}  // namespace

// Returns 1 if a link was cut. Both the line pointers and the dictionary entries go, since a
// remaining PrevPg would still lead to the deleted page.
int dpGalleyCutPrevLink(DPVisObj* galley, DPPage* deleted) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    if (!g || !deleted) return 0;
    DPTLine* first = g->firstLine;
    DPTLine* prev = first ? first->prev : nullptr;
    if (!linkLeadsTo(g, "PrevPg", deleted, prev)) return 0;
    if (prev) prev->next = nullptr;
    if (first) first->prev = nullptr;
    if (g->dict) {
        dpDictRemoveKey(g->dict, "PrevID");
        dpDictRemoveKey(g->dict, "PrevPg");
    }
    g->prevId = 0;
    return 1;
}

// The former next line is handed out because it can no longer be reached from this galley after
// the cut. It can be null even when 1 is returned, if only the dictionary held the link.
int dpGalleyCutNextLink(DPVisObj* galley, DPPage* deleted, DPTLine** formerNext) {
    if (formerNext) *formerNext = nullptr;
    DPTextGroupObj* g = dpGalleyOf(galley);
    if (!g || !deleted) return 0;
    DPTLine* last = dpGalleyGetEndTLine(galley);
    DPTLine* next = last ? last->next : nullptr;
    if (!linkLeadsTo(g, "NextPg", deleted, next)) return 0;
    if (formerNext) *formerNext = next;
    if (next) next->prev = nullptr;
    if (last) last->next = nullptr;
    if (g->dict) {
        dpDictRemoveKey(g->dict, "NextID");
        dpDictRemoveKey(g->dict, "NextPg");
    }
    g->nextId = 0;
    return 1;
}

void dpTLSetLastParaLeading(DPTLine* chain, DPTLine* from) {
    DPTLine* last = dpTLGetLast(chain);
    DPDict* para = from ? dpTLGetParaDict(from, nullptr) : nullptr;
    if (!last || !para) return;
    DPVisObj* holder = nullptr;
    dpTLGetParaDict(last, &holder);
    DPTextObj* t = dpVisObjAsText(holder);
    // If the paragraph has no text object holding its attributes, the last character of the line
    // takes them on.
    if (!t && last->count) t = dpVisObjAsText(last->chars[last->count - 1]);
    if (!t) return;
    // The dictionary is shared with the paragraph of the line passed in, not copied, so a later
    // change to it affects both.
    t->para = para;
    t->props.type = DP_DICT;
    t->props.u.raw = 0;
    t->props.u.dict = para;
}

// ---------------------------------------------------------------------------
// Copies

DPVisObj* dpGalleyCopy(DPPage* page, KVNChain* arena, DPVisObj* galley) {
    // With a page, the copy joins that page's galley list under a new id and must have text.
    // Without one, it is only built, in the given arena or that of the source's page, and an empty
    // galley is accepted.
    DPTextGroupObj* src = dpGalleyOf(galley);
    if (!src || !src->firstLine) return nullptr;
    DPPage* home = page ? page : src->firstLine->page;
    if (page && !dpGalleyGetLastTLine(galley)) {
        KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Cannot copy empty galley");
        return nullptr;
    }
    auto* g = static_cast<DPTextGroupObj*>(
        dpVisObjCreate(arena ? arena : home->objectArena, DP_VIS_TEXT_GALLEY, src->ocDict));
    if (!g) return nullptr;
    dpVisObjCopyHeader(g, src);
    // The header copy must not leave the new galley tied to the source's siblings or children.
    g->next = g->prev = nullptr;
    g->firstChild = nullptr;
    g->groupKind = DP_GROUP_TEXT;
    g->vAlign = src->vAlign;
    g->matrix = src->matrix;
    DPTLine* previous = nullptr;
    for (DPTLine* l = src->firstLine; l && l->galley == galley; l = l->next) {
        DPTLine* copy = dpTLCopyLine(home, arena ? arena : home->objectArena, l);
        if (!copy) return nullptr;
        copy->galley = g;
        // The links are cleared before joining, so that the copied lines form a chain of their own
        // and never lead into the source's.
        copy->prev = copy->next = nullptr;
        if (previous)
            dpTLLink(previous, copy);
        else
            g->firstLine = copy;
        previous = copy;
    }
    if (page) {
        g->nextGalley = page->galleys;
        page->galleys = g;
        g->galleyId = int32_t(dpDocNewGalleyId(page->doc));
    }
    if (src->dict) {
        g->dict = dpDictCopy(src->dict);
        // The copied dictionary still carries the source's ID, which has to be replaced by the
        // copy's.
        if (g->dict && dpDictPutInt(g->dict, "ID", g->galleyId)) return nullptr;
    }
    return g;
}

DPVisObj* dpGalleyCopyGroup(DPPage* page, KVNChain* arena, DPVisObj* group) {
    DPVisObj* copy = dpGalleyCopy(page, arena, group);
    if (!copy) return nullptr;
    dpGroupInitTextGroup(page, copy, 0);
    return copy;
}
