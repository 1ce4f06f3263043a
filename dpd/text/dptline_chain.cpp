// Text-line chains: links, paragraphs, galley boundaries, release, clipped
// text, line ends, moving characters between lines and laying them out.
#include "dpd/text/dptline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/content/dppaint.h"
#include "dpd/content/dptextops.h"
#include "dpd/content/colour/dpopacity.h"
#include "dpd/content/visual/dpvisgeom.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/cmap/dptounicode.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptextcluster.h"
#include "dpd/text/dptlinepriv.h"
#include "dpd/text/dptljournal.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlreflowdrv.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnlog.h"
#include "global/text/ichar.h"

namespace {

// dpGalleyReorderRun compares this with the count stored in its memo, and any difference makes the
// remembered order unusable. Code that relinks lines or swaps their character arrays therefore has
// to raise it.
thread_local uint32_t gShifts = 0;  // the chain shift count, one per thread like its layouts

// Null for a null or empty line. The line-end tests hand that null straight to the dpText
// predicates, so they need no check of their own.
DPVisObj* lastChar(DPTLine* line) {
    return line && line->chars && line->count > 0 ? line->chars[line->count - 1] : nullptr;
}

// The buffer object stays with the line for reuse. The chars pointer is fetched again after the
// reset so that it, the count and the buffer stay in step.
void emptyLine(DPTLine* line) {
    gShifts++;
    line->count = 0;
    if (line->charBuf) kvnBufferReset(line->charBuf);
    line->chars =
        line->charBuf ? static_cast<DPVisObj**>(kvnBufferGetData(line->charBuf)) : nullptr;
}

// The line must already own a charBuf, and chars must point into some other buffer, because this
// line's own is reset before the copy. The count is in pointers while the buffer works in bytes.
int setChars(DPTLine* line, DPVisObj* const* chars, int32_t count) {
    gShifts++;
    kvnBufferReset(line->charBuf);
    if (count && kvnBufferAddData(line->charBuf, chars, size_t(count) * sizeof(DPVisObj*)))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    line->chars = static_cast<DPVisObj**>(kvnBufferGetData(line->charBuf));
    line->count = count;
    return 0;
}

// A point of the line's upright frame in page space.
DPPoint toPage(DPPage* page, float x, float y) {
    DPPoint p{x, y};
    pageRotPointBack(page ? page->rotation : nullptr, &p);
    return p;
}

// The line's start point taken upright, so that its y is the baseline.
DPPoint uprightStart(DPTLine* line) {
    DPPoint p{line->startX, line->startY};
    pageRotPoint(line->page ? line->page->rotation : nullptr, &p);
    return p;
}

// The object whose clip region counts for the line: its galley, else (a
// line made outside a galley) its first character.
DPVisObj* clipOwner(DPTLine* line) {
    return line->galley ? line->galley : (line->count ? line->chars[0] : nullptr);
}

// Edit-font characters, codes up to 32 and synthetic spaces are left out, so dpTLChainIsClipped
// judges a line only by characters that should show.
bool visibleAbove32(DPVisObj* c) {
    if (tlIsEditFont(c)) return false;
    int u = tlUnicodeOf(c);
    return u > 32 && u != DP_TEXT_SYNTHETIC_SPACE;
}

// The spare takes page, galley and geometry from the line it is to follow, but no links and no
// characters. dpTLInsertSpareAfter joins it to the chain.
DPTLine* newSpare(DPTLine* after) {
    DPTLine* spare = dpTLAlloc(after->page);
    if (!spare) return nullptr;
    spare->startX = after->startX;
    spare->startY = after->startY;
    spare->galley = after->galley;
    spare->quad = after->quad;
    spare->box = after->box;
    spare->baseline = after->baseline;
    spare->leftLimit = after->leftLimit;
    spare->rightLimit = after->rightLimit;
    // Paragraph styles are not read yet, so no paragraph gives a FontSize.
    spare->fontSize = 10;
    return spare;
}

}  // namespace

// ---------------------------------------------------------------------------
// Links and paragraphs

uint32_t dpTLChainShiftCount() { return gShifts; }

// For code that alters a chain without going through the helpers here; it keeps a remembered
// reorder from being trusted afterwards.
void dpTLChainShifted() { gShifts++; }

// Either side may be null, which ends the chain at the other. The neighbours that a and b had
// before keep their old pointers, so a caller that inserts or cuts must mend those itself. Linking
// a line to itself is refused, since every walk along the chain would then run forever.
void dpTLLink(DPTLine* a, DPTLine* b) {
    if (a == b && a) return;
    gShifts++;
    if (a) a->next = b;
    if (b) b->prev = a;
}

DPTLine* dpTLGetNext(DPTLine* line) { return line ? line->next : nullptr; }

DPTLine* dpTLGetNextNonEmpty(DPTLine* line) {
    DPTLine* l = line ? line->next : nullptr;
    while (l && !l->count) l = l->next;
    return l;
}

DPTLine* dpTLGetFirst(DPTLine* line) {
    while (line && line->prev) line = line->prev;
    return line;
}

// Empty lines at the end are stepped back over: lines holding 5, 3, 0 and 0 characters give the
// second one. If all are empty the result is the chain's first line. Code that needs the true end
// must walk the next links itself, as dpTLChainAppendSpare does.
DPTLine* dpTLGetLast(DPTLine* line) {
    while (line && line->next) line = line->next;
    while (line && !line->count && line->prev) line = line->prev;
    return line;
}

// Goes back until the line before ends with a paragraph break. Empty lines do not stop this walk,
// unlike the one in dpTLGetBreakStart.
DPTLine* dpTLGetParaStart(DPTLine* line) {
    while (line && line->prev && line->prev->count >= 0 && !dpTLEndsWithParaBreak(line->prev))
        line = line->prev;
    return line;
}

// The given line is tested too, so a line that itself ends the paragraph gives its direct
// successor. Null means that no break follows or that the break is on the chain's last line.
DPTLine* dpTLGetNextPara(DPTLine* line) {
    for (DPTLine* l = line; l; l = l->next)
        if (dpTLEndsWithParaBreak(l)) return l->next;
    return nullptr;
}

// Counts from the given line, not from the paragraph's start, and includes the line with the
// break. Pass the result of dpTLGetParaStart to get the whole paragraph.
int32_t dpTLGetParaNumLines(DPTLine* line) {
    int32_t n = 0;
    for (DPTLine* l = line; l; l = l->next) {
        n++;
        if (dpTLEndsWithParaBreak(l)) break;
    }
    return n;
}

// An empty line before this one ends the walk just as a break does.
DPTLine* dpTLGetBreakStart(DPTLine* line) {
    while (line && line->prev && line->prev->count && !dpTLEndsWithBreak(line->prev))
        line = line->prev;
    return line;
}

int dpTLGetAlign(DPTLine* line) { return dpTLGetParaAlign(line); }

// Cuts the run of adjacent lines that share this line's galley out of the chain and returns the
// last line of that run. With galleys A A B B C and a line in B, three separate chains remain; the
// A and C parts are not joined to each other.
DPTLine* dpTLChainUnlink(DPTLine* line) {
    if (!line) return nullptr;
    DPTLine* first = line;
    while (first->prev && first->prev->galley == line->galley) first = first->prev;
    if (first->prev) first->prev->next = nullptr, first->prev = nullptr;
    DPTLine* last = line;
    while (last->next && last->next->galley == line->galley) last = last->next;
    if (last->next) last->next->prev = nullptr, last->next = nullptr;
    return last;
}

void dpTLChainClearChanged(DPTLine* line) {
    for (DPTLine* l = dpTLGetFirst(line); l; l = l->next) l->changed = 0;
}

void dpTLMarkForReflow(DPTLine* line) {
    if (line) line->needsReflow = 1;
}

// The flag goes on the paragraph's first line only, so dpTLTakeParaChanged has to be asked with
// that line to see it.
void dpTLMarkParaChanged(DPTLine* line) {
    if (DPTLine* first = dpTLGetParaStart(line)) first->needsReflow = 1;
}

// Reads and clears in one step, so a mark is reported once.
int dpTLTakeParaChanged(DPTLine* line) {
    if (!line) return 0;
    int was = line->needsReflow;
    line->needsReflow = 0;
    return was;
}

DPTLine* dpVisGetTLine(DPVisObj* galley) {
    if (!dpVisObjIsTextGroup(galley)) return nullptr;
    return static_cast<DPTextGroupObj*>(galley)->firstLine;
}

DPVisObj* dpTLGetGalley(DPTLine* line) { return line ? line->galley : nullptr; }

// A negative n stays inside the galley: -1 gives its last line, and other negative values give its
// first. A positive n may leave it: in a galley of two lines, n = 3 gives the second line after
// the galley's own. Galley ids of 0 and below are never looked up.
DPTLine* dpPageGetGalleyTLine(DPPage* page, int32_t galleyId, int32_t n) {
    if (!page || galleyId <= 0) return nullptr;
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
        if (dpVisObjIsTextGroup(o) && static_cast<DPTextGroupObj*>(o)->galleyId == galleyId) {
            if (n < 0) return dpGalleyGetTLineN(o, n);
            // Counted on along the chain, past the galley's own lines.
            DPTLine* l = dpVisGetTLine(o);
            for (int32_t i = 0; l && i < n; i++) l = l->next;
            return l;
        }
    return nullptr;
}

namespace {

// The first galley of the chain the galley belongs to (the galley itself
// when it holds no line).
DPTextGroupObj* chainFirstGalley(DPVisObj* galley) {
    if (!dpVisObjIsTextGroup(galley)) return nullptr;
    // The first line of the chain names the galley whose settings count for all galleys linked to
    // it.
    DPTLine* first = dpTLGetFirst(static_cast<DPTextGroupObj*>(galley)->firstLine);
    DPVisObj* g = first && dpVisObjIsTextGroup(first->galley) ? first->galley : galley;
    return static_cast<DPTextGroupObj*>(g);
}

}  // namespace

DPDict* dpTLGetChainGalleyDict(DPTLine* line) {
    DPTextGroupObj* g = chainFirstGalley(line ? line->galley : nullptr);
    return g ? g->dict : nullptr;
}

// Gives 1 for vertical alignment 'F', 3 when DoShrink or DoStretch is set, and 0 otherwise.
// Alignment and styles are read from the chain's first galley, but the id that rules out the
// answer 3 is that of the galley passed in.
int dpGalleyHasAutofit(DPVisObj* galley) {
    DPTextGroupObj* g = chainFirstGalley(galley);
    if (!g) return 0;
    if (g->vAlign == 'F') return 1;
    if (static_cast<DPTextGroupObj*>(galley)->galleyId == 0) return 0;
    return dpStyleGetInt(g->dict, "DoShrink") || dpStyleGetInt(g->dict, "DoStretch") ? 3 : 0;
}

float dpGalleyGetLeadingAdjust(DPTLine* line) {
    return dpStyleGetReal(dpTLGetChainGalleyDict(line), "LeadingAdjust");
}

float dpGalleyGetParaAdjust(DPTLine* line) {
    return dpStyleGetReal(dpTLGetChainGalleyDict(line), "ParaAdjust");
}

// Never leaves the galley: n = -1 gives its last line, and an n past its end gives null rather
// than a line of the next galley.
DPTLine* dpGalleyGetTLineN(DPVisObj* galley, int32_t n) {
    DPTLine* l = dpVisGetTLine(galley);
    if (n == -1) {
        while (l && l->next && l->next->galley == l->galley) l = l->next;
        return l;
    }
    for (int32_t i = 0; l && i < n; i++)
        l = l->next && l->next->galley == l->galley ? l->next : nullptr;
    return l;
}

// The size is preset to 1, which is what a galley without lines reports.
DPFont* dpGalleyGetMostCommonFont(DPVisObj* galley, float* size) {
    if (size) *size = 1;
    DPTLine* first = dpVisGetTLine(galley);
    if (!first) return nullptr;
    DPTLine* last = dpGalleyGetTLineN(galley, -1);
    DPTLine* before = first->prev;
    DPTLine* after = last->next;
    // The galley's lines are cut off from the chain during the call, so that following the links
    // cannot reach lines of other galleys. The same links are put back right after it, which is
    // why the shift count is left alone.
    first->prev = nullptr, last->next = nullptr;
    DPFont* font = dpTLGetMostCommonFont(first, size);
    first->prev = before, last->next = after;
    return font;
}

DPPage* dpTLGetPage(DPTLine* line) { return line ? line->page : nullptr; }
int32_t dpTLGetPageNum(DPTLine* line) { return line && line->page ? line->page->pageNum : 0; }
// The list root is a sentinel and no object; a tail that points at it means an empty list.
DPVisObj* dpPageGetLastVisObject(DPPage* page) {
    return page && page->listTail != &page->listRoot ? page->listTail : nullptr;
}

namespace {
// The documents whose no-reflow flag is set. The flag is held only while a
// reflow runs, and every holder puts the old value back, so the list stays
// short and never outlives the work that set it.
std::vector<const DPDOC*>& noReflowDocs() {
    static std::vector<const DPDOC*> docs;
    return docs;
}
}  // namespace

// Returns the old value so that nested holders can restore it. A document is added only when
// absent, so it is listed at most once and a single erase clears it.
int dpDocSetNoReflow(DPDOC* doc, int value) {
    if (!doc) return 0;
    auto& docs = noReflowDocs();
    auto at = std::find(docs.begin(), docs.end(), doc);
    int old = at != docs.end() ? 1 : 0;
    if (value && !old) docs.push_back(doc);
    if (!value && old) docs.erase(at);
    return old;
}

// A null document counts as one that cannot reflow, so dpTLRemoveChar journals nothing for a line
// without a page.
int dpDocCanReflow(DPDOC* doc) {
    auto& docs = noReflowDocs();
    return doc && std::find(docs.begin(), docs.end(), doc) == docs.end() ? 1 : 0;
}
int dpTLChangedHook(DPTLine*) { return 1; }
void dpTLChainNoop(DPTLine*) {}

// Starts at the chain's first line whichever line is passed. A page limits the calls to lines on
// that page; null takes in the whole chain.
void dpTLChainForEachChar(DPTLine* line, DPPage* page, DPTLCharProc proc, void* user) {
    if (!proc) return;
    for (DPTLine* l = dpTLGetFirst(line); l; l = l->next) {
        if (page && l->page != page) continue;
        for (int32_t i = 0; i < l->count; i++) proc(l->chars[i], user);
    }
}

// Goes to the start of each galley's chain, so lines that the chain has on other pages are
// searched as well. It stops at the first match and changes only the line's entry; the display
// list is left to the caller.
void dpTLReplaceChar(DPPage* page, DPVisObj* chr, DPVisObj* copy) {
    int32_t index = 0;
    for (DPVisObj* g = page ? page->galleys : nullptr; g;
         g = static_cast<DPTextGroupObj*>(g)->nextGalley)
        for (DPTLine* l = dpTLGetFirst(static_cast<DPTextGroupObj*>(g)->firstLine); l; l = l->next)
            for (index = 0; index < l->count; index++)
                if (l->chars[index] == chr) {
                    l->chars[index] = copy;
                    return;
                }
}

// ---------------------------------------------------------------------------
// Release

void dpTLChainFree(DPTLine* line) {
    // Clusters are released first, while the line still has its characters. Only the character
    // buffers are freed below: the line records stay linked, with a count of 0.
    bool bidi = dpGetDoBidi() != 0;
    for (DPTLine* l = dpTLGetFirst(line); l; l = l->next) {
        if (bidi) dpTLFreeClusters(l);
        kvnBufferFree(l->charBuf);
        l->charBuf = nullptr;
        l->chars = nullptr;
        l->count = 0;
    }
}

// Works in two passes. The first moves characters that live outside the page's object arena into
// it; the second, only for an edited chain, marks the galleys changed and tidies the characters. A
// character that cannot be copied stays as it is, and the result is still 0.
int dpTLChainReleaseChars(DPTLine* line) {
    DPTLine* first = dpTLGetFirst(line);
    bool changed = false;
    for (DPTLine* l = first; l; l = l->next) {
        changed |= l->changed != 0;
        DPPage* page = l->page;
        for (int32_t i = 0; page && i < l->count; i++) {
            DPVisObj* c = l->chars[i];
            // A character already held by the page's arena needs no copy, so a second call finds
            // nothing to move.
            if (kvnChainContains(page->objectArena, c)) continue;
            DPVisObj* copy = dpVisObjCopy(page, page->objectArena, c, 0);
            if (!copy) continue;
            DPTextObj* t = dpVisObjAsText(copy);
            if (t && t->decoration && dpTextCopyDecoration(copy, page->objectArena))
                kvnErrorTolerate("a character keeps its source's decoration record");
            // The display list and the line must both switch to the copy, or the line would go on
            // pointing at an object that is no longer on the page.
            dpPageReplaceVisual(page, c, &copy, 1);
            l->chars[i] = copy;
        }
    }
    DPPage* page = first ? first->page : nullptr;
    // Without an edit on the page or a changed line, the galleys are not marked and their content
    // is not reported as changed.
    if (!page || (page->editCount == 0 && !changed)) return 0;
    if (page->editCount == 0) dpPageSetModified(page);
    // Remembers the galley marked last, so adjacent lines of one galley mark it once.
    DPVisObj* galley = nullptr;
    for (DPTLine* l = first; l; l = l->next)
        if (l->galley && l->galley != galley) {
            galley = l->galley;
            dpGroupSetContentChanged(l->page, galley);
        }
    for (DPTLine* l = first; l; l = l->next)
        for (int32_t i = 0; i < l->count; i++) {
            DPVisObj* c = l->chars[i];
            // Control characters go back out of sight.
            if (tlIsEditFont(c)) dpTextSetRenderMode(c, 3);
            // Word spacing is kept on blanks only, so it is reset on every other character.
            if (!tlIsBlankCode(tlUnicodeOf(c))) dpVisObjAsText(c)->wordSpacing = 0;
        }
    return 0;
}

// Gives 0 only when an end is missing, or when the ends differ while the sizes agree within 0.1.
// With a common size of 12 the tolerance is 3: ends at 500 and 502 give 1, ends at 500 and 510
// give 0 if both lines are set in 12, and 1 if one is set in 10.
int dpTLCompareEnds(DPTLine* line, DPTLine* other) {
    DPVisObj* a = lastChar(line);
    DPVisObj* b = lastChar(other);
    if (!a || !b) return 0;
    float common = 0;
    dpTLGetMostCommonFont(line, &common);
    DPTextObj* ta = dpVisObjAsText(a);
    DPTextObj* tb = dpVisObjAsText(b);
    // The quad of the character's first part is preferred when it is filled in; the whole quad
    // stands in for it otherwise.
    DPQuad qa = quadIsZero(&ta->firstPartQuad) ? ta->quad : ta->firstPartQuad;
    DPQuad qb = quadIsZero(&tb->firstPartQuad) ? tb->quad : tb->firstPartQuad;
    DPPoint p = qb.p2;
    // Turning the other end about this one by the line's negative angle makes the x difference a
    // distance along the line, so slanted lines compare like level ones.
    dpPointRotate(&p, -quadAngle(&line->quad), qa.p2.x, qa.p2.y);
    if (std::fabs(p.x - qa.p2.x) <= common / 4) return 1;
    // The line is taken out of its chain for the call so that only its own characters set the
    // size, and its links are restored before returning. The common size above is asked for with
    // the links in place.
    auto ownSize = [](DPTLine* l) {
        DPTLine* prev = l->prev;
        DPTLine* next = l->next;
        l->prev = l->next = nullptr;
        float size = 0;
        dpTLGetMostCommonFont(l, &size);
        l->prev = prev, l->next = next;
        return size;
    };
    return std::fabs(ownSize(line) - ownSize(other)) <= 0.1f ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Clipped text

DPVisObj* dpTLFindClippingPath(DPTLine* line) {
    // Gives the clip path that hides the line or part of it. With no region, or an empty one, the
    // path of the galley or first character is returned at once; otherwise the characters are
    // checked one by one and the first that is cut off supplies its path.
    if (!line || !line->page) return nullptr;
    DPVisObj* owner = clipOwner(line);
    if (!owner) return nullptr;
    DPRect region;
    if (!dpVisObjGetClipRect(line->page, owner, &region) || rectIsEmpty(&region))
        return dpVisObjGetClipPath(owner);
    for (int32_t i = 0; i < line->count; i++) {
        DPVisObj* c = line->chars[i];
        if (tlIsEditFont(c)) continue;
        DPRect box = c->bbox;
        rectNormalise(&box);
        DPRect inside;
        bool meets = rectIntersect(&inside, &box, &region) != 0;
        float area = rectArea(&box);
        // A character less than half inside counts as cut off: a box of area 100 with 40 inside
        // gives 40, which is below 50. Codes up to 0x20 count only when wholly outside, and the
        // area test keeps an empty box out of the division.
        bool halfOut =
            meets && area > 0 && rectArea(&inside) * 100 / area < 50 && tlUnicodeOf(c) > 0x20;
        if (!meets || halfOut) return dpVisObjGetClipPath(c);
    }
    return nullptr;
}

// The walk ends at the first line without characters. Hidden lines and galleys with a non-zero
// AllowClippedText are passed over.
int dpTLChainHasClippedText(DPTLine* line) {
    for (DPTLine* l = dpTLGetFirst(line); l && l->count; l = l->next) {
        if (!dpTLFindClippingPath(l) || dpTLIsHidden(l)) continue;
        DPTextGroupObj* g = l->galley && dpVisObjIsTextGroup(l->galley)
                                ? static_cast<DPTextGroupObj*>(l->galley)
                                : nullptr;
        DPObj* allow = g && g->dict ? dpDictGet(g->dict, "AllowClippedText", DP_INT) : nullptr;
        if (allow && allow->u.i != 0) continue;
        return 1;
    }
    return 0;
}

// Much stricter than dpTLChainHasClippedText: one visible character that merely touches its clip
// region makes the answer 0. A chain of blank lines also gives 0, as there is no text to be
// clipped.
int dpTLChainIsClipped(DPTLine* line) {
    bool any = false;
    for (DPTLine* l = dpTLGetFirst(line); l; l = l->next) {
        if (dpTLIsBlank(l)) continue;
        any = true;
        DPVisObj* owner = clipOwner(l);
        DPRect region;
        int has = owner ? dpVisObjGetClipRect(l->page, owner, &region) : 0;
        for (int32_t i = 0; i < l->count; i++) {
            DPVisObj* c = l->chars[i];
            if (!visibleAbove32(c)) continue;
            DPRect box = c->bbox;
            rectNormalise(&box);
            DPRect inside;
            // A line for which no clip rectangle can be had contributes no visible character.
            if (has && rectIntersect(&inside, &box, &region)) return 0;
        }
    }
    return any ? 1 : 0;
}

int dpTLChainDeleteClips(DPTLine* line) {
    for (DPTLine* l = dpTLGetFirst(line); l; l = l->next) {
        DPVisObj* previous = nullptr;
        // The search is repeated after each deletion because another path may still cut the same
        // line.
        while (DPVisObj* path = dpTLFindClippingPath(l)) {
            // A path that survives its deletion would be found forever.
            if (path == previous) break;
            previous = path;
            if (int rc = dpPageDeleteVisual(l->page, path)) return rc;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Line ends

int dpTLEndsWithSoftHyphen(DPTLine* line) { return dpTextIsSoftHyphen(lastChar(line)); }
int dpTLEndsWithBreak(DPTLine* line) { return dpTextIsBreak(lastChar(line)); }
int dpTLEndsWithLineBreak(DPTLine* line) { return dpTextIsControl(lastChar(line), 13); }
int dpTLEndsWithParaBreak(DPTLine* line) { return dpTextIsParaBreak(lastChar(line)); }
// Only the control codes 10 and 1 count here; a plain line break, code 13, does not end a
// paragraph.
int dpTLEndsPara(DPTLine* line) {
    DPVisObj* c = lastChar(line);
    return dpTextIsControl(c, 10) || dpTextIsControl(c, 1) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Line operations

int dpTLRemoveChar(DPTLine* line, int32_t index) {
    if (!line || line->count <= 0 || index < 0 || index >= line->count) return 0;
    DPVisObj* obj = line->chars[index];
    // Recorded before the array is touched, while the index still names this character. While the
    // document's no-reflow flag is set nothing is journalled.
    if (dpDocCanReflow(line->page ? line->page->doc : nullptr))
        dpTLRecordEdit(DP_TL_JOURNAL_DELETE, line, index, obj);
    // Closes the gap: removing index 1 of 5 moves the 3 pointers behind it.
    memmove(line->chars + index, line->chars + index + 1,
            size_t(line->count - index - 1) * sizeof(DPVisObj*));
    line->count--;
    // The buffer's byte length must follow the count, or the next append would land behind a stale
    // pointer.
    line->charBuf->length = uint64_t(line->count) * sizeof(DPVisObj*);
    if (line->galley) dpGroupSetContentChanged(line->page, line->galley);
    dpVisListRemove(line->page, obj);
    dpPageRemoveFromTextFieldList(line->page, obj);
    dpTextFreeClusters(obj);
    line->changed = line->needsReflow = 1;
    return 0;
}

// Moves the characters of the other line into this one and leaves the other empty. What this line
// held is dropped from it, so a caller that still needs those characters must move them first. The
// two must be different lines.
int dpTLTakeChars(DPTLine* line, DPTLine* other) {
    if (!line || !other) return 0;
    if (line->page) dpPageSetModified(line->page);
    if (other->page && other->page != line->page) dpPageSetModified(other->page);
    // An empty source makes this line empty too, so blank lines travel with the text.
    if (!other->count) {
        emptyLine(line);
        line->changed = line->needsReflow = 1;
        return 0;
    }
    if (int rc = setChars(line, other->chars, other->count)) return rc;
    emptyLine(other);
    line->changed = line->needsReflow = other->changed = other->needsReflow = 1;
    // The new origin keeps the line's own start along the line but lies on its baseline. Both are
    // combined in the upright frame and then turned back into page space.
    DPPoint up = uprightStart(line);
    DPPoint start = toPage(line->page, up.x, line->baseline);
    DPMatrix m = *dpTextGetMatrix(line->chars[0]);
    m.e = start.x, m.f = start.y;
    dpTLLayoutCharsFrom(line, 0, &m);
    dpTLComputeBounds(line);
    return 0;
}

int dpTLChainAppendSpare(DPTLine* line) {
    // Walks to the true end; dpTLGetLast would step back over empty lines and the spare would land
    // before them.
    DPTLine* last = line;
    while (last && last->next) last = last->next;
    return dpTLInsertSpareAfter(last);
}

int dpTLInsertSpareAfter(DPTLine* line) {
    if (!line) return 0;
    DPTLine* spare = newSpare(line);
    if (!spare) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Saved first, because linking the spare overwrites line->next. A null successor makes the
    // spare the new end.
    DPTLine* next = line->next;
    dpTLLink(line, spare);
    dpTLLink(spare, next);
    return 0;
}

void dpTextApplyFontSize(DPVisObj* text, float size) {
    DPTextObj* t = dpVisObjAsText(text);
    // Written as a negation so that a size that is not a number is refused along with zero and
    // negative ones.
    if (!t || !(size > 0)) return;
    bool super = dpVisObjGetIntPropDef(text, "SuperScript", 0) != 0;
    // Superscripts store 0.625 of their nominal size, and the size passed in is nominal. A
    // superscript of 7.5 has the nominal size 12; asked for 24 it is scaled by 2 and ends at 15.
    float oldNominal = super ? t->textSize / 0.625f : t->textSize;
    float newSize = super ? size * 0.625f : size;
    // A char without size takes the new size as its scale.
    float c = oldNominal == 0 ? size : size / oldNominal;
    t->charSpacing *= c;
    t->wordSpacing *= c;
    t->appliedCharSpacing *= c;
    t->appliedWordSpacing *= c;
    t->fontSize = std::round(t->fontSize * c * 100) / 100;
    // Only the scaling part of the matrix changes; e and f stay, so the character keeps its
    // origin. Characters after it are not moved here and need a new layout.
    t->textMatrix.a *= c, t->textMatrix.b *= c, t->textMatrix.c *= c, t->textMatrix.d *= c;
    t->textSize = std::round(newSize * 100) / 100;
}

DPFont* dpTLReuseCharFont(DPTLine* line, int32_t index, int unicode, const char* fontName) {
    if (!line || index < 0 || index >= line->count || !fontName) return nullptr;
    DPVisObj* c = line->chars[index];
    DPTextObj* t = dpVisObjAsText(c);
    if (!t || !t->font || tlUnicodeOf(c) != unicode) return nullptr;
    char name[256], normal[256];
    if (dpFontGetName(t->font, name, sizeof name) || !name[0]) return nullptr;
    // Only the character's own font name is normalised here, so fontName has to arrive in
    // normalised form to match.
    if (dpFontNormaliseName(t->font, normal, name, nullptr, 0) || strcmp(normal, fontName) != 0)
        return nullptr;
    // Ties the code point to the code this character already uses, so the reused font can encode
    // the same character again.
    if (DPCMap* map = dpFontGetToUnicodeCMap(t->font))
        dpCMapAddReverseMapping(map, uint32_t(unicode), dpTextGetCharCode(c));
    return t->font;
}

// ---------------------------------------------------------------------------
// Moving and laying out line contents

void dpTLSetCharMatrices(DPTLine* line, int32_t start, int32_t end, const DPMatrix* matrix) {
    if (!line || !matrix) return;
    // Only e and f of the given matrix are used, as a running pen position. Each character keeps
    // its own a to d, so mixed sizes on a line survive, and dpTextComputeCharPositions moves the
    // matrix on to where the next character starts. The end index is exclusive, and both ends are
    // clamped to the line.
    DPMatrix running = *matrix;
    if (start < 0) start = 0;
    if (end > line->count) end = line->count;
    for (int32_t i = start; i < end; i++) {
        DPTextObj* t = dpVisObjAsText(line->chars[i]);
        if (!t) continue;
        DPMatrix m = t->textMatrix;
        m.e = running.e, m.f = running.f;
        t->textMatrix = m;
        dpTextComputeCharPositions(line->chars[i], &m);
        running.e = m.e, running.f = m.f;
    }
}

void dpTLLayoutCharsFrom(DPTLine* line, int32_t index, const DPMatrix* matrix) {
    if (line) dpTLSetCharMatrices(line, index, line->count, matrix);
}

void dpTLRelayoutChars(DPTLine* line) {
    if (!line || !line->count) return;
    DPMatrix running = *dpTextGetMatrix(line->chars[0]);
    for (int32_t i = 0; i < line->count; i++) {
        DPTextObj* t = dpVisObjAsText(line->chars[i]);
        if (!t) continue;
        // The rise is set to 0 while positions are computed, so raised characters are laid out on
        // the baseline, and it is put back afterwards.
        float rise = t->rise;
        t->rise = 0;
        DPMatrix m = t->textMatrix;
        m.e = running.e, m.f = running.f;
        t->textMatrix = m;
        dpTextComputeCharPositions(line->chars[i], &m);
        running.e = m.e, running.f = m.f;
        t->rise = rise;
    }
    dpTLComputeBounds(line);
}

// The shift is given in the upright frame: the point is turned upright, moved and turned back, so
// dy runs across the lines on a rotated page too.
void dpPageOffsetPoint(DPPage* page, DPPoint* point, float dx, float dy) {
    if (!point) return;
    DPPageRotation* rot = page ? page->rotation : nullptr;
    pageRotPoint(rot, point);
    point->x += dx, point->y += dy;
    pageRotPointBack(rot, point);
}

void dpTLMove(DPTLine* line, float dx, float dy) {
    if (!line) return;
    for (int32_t i = 0; i < line->count; i++) {
        DPTextObj* t = dpVisObjAsText(line->chars[i]);
        DPPoint p{t->textMatrix.e, t->textMatrix.f};
        dpPageOffsetPoint(line->page, &p, dx, dy);
        t->textMatrix.e = p.x, t->textMatrix.f = p.y;
    }
    if (line->count) {
        // Laying the line out again from the moved first character brings the positions derived
        // from the matrices into line with the new origin.
        DPMatrix m = *dpTextGetMatrix(line->chars[0]);
        dpTLLayoutCharsFrom(line, 0, &m);
    }
    DPPoint start{line->startX, line->startY};
    // Only dy is applied to the start point: a sideways move shifts the characters but keeps the
    // line's own start.
    dpPageOffsetPoint(line->page, &start, 0, dy);
    line->startX = start.x, line->startY = start.y;
    line->baseline += dy;
    dpTLComputeBounds(line);
}

// Moves the text from this line on down by n lines, leaving n empty lines at the top. For A, B and
// one empty line with n = 2, one spare is added; B goes to the fourth line, A to the third, and
// the first two end up empty.
int dpTLOpenLines(DPTLine* line, int32_t n) {
    if (!line || n <= 0) return 0;
    DPTLine* last = line;
    while (last->next) last = last->next;
    int32_t empty = 0;
    // Empty lines already at the chain's end are used before new ones are made. The given line is
    // not counted, so at least n + 1 lines exist below and the index arithmetic cannot wrap.
    for (DPTLine* l = last; l && !l->count && l != line; l = l->prev) empty++;
    for (; empty < n; empty++) {
        if (int rc = dpTLInsertSpareAfter(last)) return rc;
        last = last->next;
    }
    std::vector<DPTLine*> lines;
    for (DPTLine* l = line; l; l = l->next) lines.push_back(l);
    // Runs from the bottom up, so each line has already handed on its characters before it
    // receives others.
    for (size_t k = lines.size() - 1; k >= size_t(n); k--)
        if (lines[k - size_t(n)]->count || lines[k]->count)
            if (int rc = dpTLTakeChars(lines[k], lines[k - size_t(n)])) return rc;
    return 0;
}

// Closes the gap of empty lines after this line by moving later text up. For L, two empty lines, C
// and D, the result is L, C, D and two empty lines; the line records stay where they are and only
// the characters move.
int dpTLCloseUpLines(DPTLine* line) {
    if (!line) return 0;
    gShifts++;
    line->saved = nullptr;
    line->needsReflow = 1;
    // The last line has nothing to pull up and is emptied instead.
    if (!line->next) {
        emptyLine(line);
        line->changed = 1;
        return 0;
    }
    DPTLine* q = line->next;
    while (q && !q->count) {
        q->needsReflow = 1;
        q->saved = nullptr;
        q = q->next;
    }
    // Both pointers advance together, so the distance between target and source stays the size of
    // the gap. If the next line already has text, they are equal from the start and nothing moves.
    for (DPTLine* p = line->next; p && q; p = p->next, q = q->next) {
        if (p == q) continue;
        if (q->count) {
            if (int rc = setChars(p, q->chars, q->count)) return rc;
            emptyLine(q);
            p->changed = q->changed = 1;
            DPPoint up = uprightStart(p);
            DPPoint base = toPage(p->page, up.x, p->baseline);
            DPMatrix m = *dpTextGetMatrix(p->chars[0]);
            m.e = p->startX, m.f = base.y;
            dpTLLayoutCharsFrom(p, 0, &m);
            dpTLComputeBounds(p);
        } else if (p->count) {
            emptyLine(p);
            p->changed = 1;
        }
    }
    return 0;
}

namespace {

// The reflow pass's memory of its last reorder: every char of the chain
// from line `from` on stood in display-list order at shift count `shifts`.
struct ReorderMemo {
    // Counts open batches, so they can nest; a memo is used and written only while this is above
    // 0.
    int depth = 0;
    bool valid = false;
    uint32_t shifts = 0;
    DPTLine* from = nullptr;
};
thread_local ReorderMemo gMemo;

// Puts the chars of the lines from `start` on into the display list in line
// order: the first char of each galley's run first in its galley, each
// other char right after the char before it or else at its galley's end.
// `galley` and `previous` are the galley and last char of the last line
// with chars before `start`. With `through`, the walk ends past that line
// at the first char already in its place.
void reorderFrom(DPTLine* start, DPVisObj* galley, DPVisObj* previous, DPTLine* through) {
    bool past = false;
    for (DPTLine* l = start; l; l = l->next) {
        if (l->count && l->galley) {
            for (int32_t i = 0; i < l->count; i++) {
                DPVisObj* c = l->chars[i];
                if (l->galley != galley) {
                    // The start of this galley is already right, and the memo vouches for
                    // everything after it, so the walk can stop.
                    if (past && dpGroupGetFirstChild(l->galley) == c) return;
                    galley = l->galley;
                    dpVisObjUnlink(l->page, c);
                    dpGroupPrependChild(galley, c);
                } else if (previous->next != c) {
                    // Appending also puts right what follows. With children a c b and line order a
                    // b c, b goes to the end, giving a c b again; then c is not next after b and
                    // is appended, giving a b c.
                    dpVisObjUnlink(l->page, c);
                    dpGroupAppendChild(galley, c);
                } else if (past) {
                    return;
                }
                previous = c;
            }
        }
        if (l == through) past = true;
    }
}

// At most one char from the line to the chain's end.
bool atMostOneChar(DPTLine* line) {
    int32_t lines = 0, chars = 0;
    for (DPTLine* l = line; l; l = l->next)
        if (l->count && (++lines > 1 || (chars += l->count) > 1)) return false;
    return true;
}

}  // namespace

// Begins at the galley's first line but runs to the end of the chain, so galleys linked after it
// are ordered as well.
void dpGalleyReorderChars(DPTLine* line) {
    DPTLine* first = line && line->galley ? dpVisGetTLine(line->galley) : nullptr;
    if (!first) return;
    int32_t lines = 0, chars = 0;
    for (DPTLine* l = first; l; l = l->next)
        if (l->count) lines++, chars += l->count;
    if (lines <= 1 && chars <= 1) return;
    reorderFrom(first, nullptr, nullptr, nullptr);
}

// Calls must come in pairs, on and off. Both drop the memo, so nothing remembered before a batch
// or inside it is used beyond that point.
void dpGalleyReorderBatch(int on) {
    gMemo.depth += on ? 1 : -1;
    gMemo.valid = false;
    gMemo.from = nullptr;
}

void dpGalleyReorderForget() { gMemo.valid = false; }

// Does the work of dpGalleyReorderChars but skips what the memo shows to be in order. Without a
// usable memo it falls back to the full walk; either way it then records that order holds from
// this line on.
void dpGalleyReorderRun(DPTLine* line, DPTLine* last) {
    DPTLine* first = line && line->galley ? dpVisGetTLine(line->galley) : nullptr;
    if (!first) return;
    // Where the last run began when that is in this galley, else the
    // galley's start; a run that began after this one goes the whole way.
    bool settled = gMemo.depth > 0 && gMemo.valid && gMemo.shifts == gShifts;
    DPTLine* start = settled && gMemo.from->galley == line->galley ? gMemo.from : first;
    // If the walk from the start does not meet the line, the remembered run began after it and
    // covers too little; settled is then cleared and the whole galley is walked.
    DPTLine* l = start;
    while (settled && l && l != line) l = l->next;
    settled = settled && l;
    // Withdrawn before any object moves, so an early return cannot leave a memo behind.
    gMemo.valid = false;
    gMemo.from = nullptr;
    if (!settled) {
        dpGalleyReorderChars(line);
    } else {
        if (atMostOneChar(first)) return;
        // The state the whole walk from the galley's start has at `start`.
        DPVisObj* galley = nullptr;
        DPVisObj* previous = nullptr;
        // Looks back, no further than the galley's first line, for the last line with characters.
        // When the start is that first line both stay null, and the first character is put at the
        // head of its galley.
        for (DPTLine* b = start == first ? nullptr : start->prev; b;
             b = b == first ? nullptr : b->prev)
            if (b->count && b->galley) {
                galley = b->galley;
                previous = b->chars[b->count - 1];
                break;
            }
        reorderFrom(start, galley, previous, last ? last : line);
    }
    if (gMemo.depth > 0 && !atMostOneChar(first)) {
        gMemo.valid = true;
        gMemo.shifts = gShifts;
        gMemo.from = line;
    }
}

// The record and the characters come from the arena, but the copy gets a character buffer of its
// own, which must be released separately. The copy stands outside every chain and galley.
DPTLine* dpTLCopyLine(DPPage* page, KVNChain* arena, DPTLine* line) {
    if (!line || !line->charBuf || !arena) return nullptr;
    auto* copy = static_cast<DPTLine*>(kvnChainAllocX(arena, sizeof(DPTLine), __FILE__, __LINE__));
    if (!copy) return nullptr;
    *copy = *line;
    copy->page = page;
    copy->prev = copy->next = nullptr;
    copy->saved = nullptr;
    copy->galley = nullptr;
    copy->trailer = nullptr;  // drawn for the original only
    copy->charBuf = kvnBufferCreateX(__FILE__, __LINE__);
    if (!copy->charBuf) return nullptr;
    // Stays 0 until all characters are copied; a failure frees the new buffer and gives null.
    copy->count = 0;
    for (int32_t i = 0; i < line->count; i++) {
        DPVisObj* c = dpVisObjCopy(page, arena, line->chars[i], 0);
        if (!c || kvnBufferAddPtr(copy->charBuf, c)) {
            kvnBufferFree(copy->charBuf);
            return nullptr;
        }
    }
    // Fetched after the last append, so the buffer's growth cannot leave a stale pointer.
    copy->chars = static_cast<DPVisObj**>(kvnBufferGetData(copy->charBuf));
    copy->count = line->count;
    return copy;
}

// Handles a line whose first few characters stand at rise 0 while all the rest is raised. The rest
// becomes the normal text with rise 0, and the leading characters take a rise of their own
// instead.
void dpTLNormaliseBulletSuperscript(DPTLine* line) {
    if (!line || line->count < 3) return;
    int32_t end = line->count - 1;
    while (end > 0 && icisspace(ichar(tlUnicodeOf(line->chars[end])))) end--;
    if (end < 1) return;
    int32_t n = -1;
    for (int32_t i = 0; i <= end && n < 0; i++)
        if (dpTextGetRise(line->chars[i]) != 0) n = i;
    // Finding nothing raised gives -1, and 0 means there is no unraised lead; neither is the
    // pattern sought.
    if (n <= 0) return;
    for (int32_t i = n; i <= end; i++)
        if (!(dpTextGetRise(line->chars[i]) > 0)) return;
    int32_t raised = end - n + 1;
    // The raised part must have at least 8 characters and be no shorter than the lead. With n = 2
    // and end = 11 it has 10 and qualifies; with end = 8 it has 7 and the line is left alone.
    if (raised < 8 || raised < n) return;
    ichar* text = dpTLGetText(line);
    char* narrow = text ? istrtocAlloc(text) : nullptr;
    kvnDiag(__FILE__, __LINE__, "tline", "Normalising bullet-induced superscript: %s",
            narrow ? narrow : "");
    free(narrow);
    free(text);
    DPQuad first = *dpVisObjGetQuad(line->chars[0]);
    DPQuad other = *dpVisObjGetQuad(line->chars[n]);
    double angle = quadAngle(&first);
    // Both quads are turned level about the same point, so their tops can be compared by y even on
    // a slanted line.
    dpQuadRotate(&first, -angle, first.p0.x, first.p0.y);
    dpQuadRotate(&other, -angle, first.p0.x, first.p0.y);
    float topFirst = std::max(first.p1.y, first.p2.y), topOther = std::max(other.p1.y, other.p2.y);
    float vdiff = (topFirst - topOther) * 0.5f;
    kvnDiag(__FILE__, __LINE__, "tline", "vdiff = %.2f", double(vdiff));
    DPDOC* doc = line->page ? line->page->doc : nullptr;
    // Runs to the full count, so trailing blanks left out of the test lose their rise too.
    for (int32_t i = n; i < line->count; i++) {
        dpVisObjAsText(line->chars[i])->rise = 0;
        DPObj none{};
        none.type = DP_NULL;
        if (dpVisObjGetProp(line->chars[i], "SuperScript"))
            dpVisObjSetProp(doc, line->chars[i], "SuperScript", &none);
    }
    for (int32_t i = 0; i < n; i++) {
        DPTextObj* t = dpVisObjAsText(line->chars[i]);
        // Rise is held as a fraction of the text size. Tops at 710 and 714 give vdiff -2, which at
        // size 10 becomes a rise of 0.2; characters of size 0 are skipped to avoid the division.
        if (t->textSize != 0) t->rise = -vdiff / t->textSize;
    }
}

// Only the first character of the chain's first line is examined. With once set, a positive answer
// is given a single time per chain, while a negative one is not remembered and the question can be
// asked again.
int dpTLChainInMaskedForm(DPTLine* line, int once) {
    if (!line) return 0;
    DPTLine* first = dpTLGetFirst(line);
    if (once && first->maskedFormAnswered) return 0;
    if (!first->count) return 0;
    DPVisObj* form = dpVisObjGetFormGroup(first->chars[0]);
    if (!form || !dpVisObjGetSoftMask(form)) return 0;
    if (once) first->maskedFormAnswered = 1;
    return 1;
}

// Searches forward first, then back if the chain ends without a usable character. A caller that
// passes space also receives a blank met on the way, and with a position at or past the line's end
// it gets the backward search only.
DPVisObj* dpTLGetStyleChar(DPTLine* line, int32_t pos, DPVisObj** space) {
    if (space) *space = nullptr;
    if (!line) return nullptr;
    if (pos < 0) pos = 0;
    // Forward through the chain: the text after the position gives its
    // style, up to the paragraph's end.
    if (!space || pos < line->count) {
        DPTLine* l = line;
        for (int32_t i = pos; l; l = l->next, i = 0)
            for (; i < l->count; i++) {
                DPVisObj* c = l->chars[i];
                // The paragraph ends before any usable character, so the forward search gives up
                // at once without trying backwards.
                if (dpTextIsControl(c, 10)) return nullptr;
                if (tlIsBlankCode(tlUnicodeOf(c))) {
                    // Overwritten by each blank passed, so the last one before the returned
                    // character remains.
                    if (space) *space = c;
                    continue;
                }
                if (dpTextIsTab(c) || tlIsEditFont(c) || (dpTextGetFlags(c) & DP_TEXT_LIST_BULLET))
                    continue;
                return c;
            }
    }
    // Back from the position: the nearest char of the paragraph that is
    // no blank (or a tab), else the first blank met.
    DPVisObj* remembered = nullptr;
    DPTLine* l = line;
    // A position past the end is pulled back to just behind the last character.
    int32_t p = std::min(pos, line->count);
    DPTLine* at = nullptr;
    int32_t i = 0;
    while (dpTLResolveCharPos(&at, &i, l, p) && at && i >= 0 && i < at->count) {
        DPVisObj* c = at->chars[i];
        // Leaves the loop rather than the function, so a blank already remembered is still
        // returned.
        if (dpTextIsControl(c, 10)) break;
        bool bullet = dpTextGetFlags(c) & DP_TEXT_LIST_BULLET;
        DPTextObj* t = dpVisObjAsText(c);
        // The font is asked as well, since a code may be a space in its font without its Unicode
        // value saying so.
        bool blank = tlIsBlankCode(tlUnicodeOf(c)) ||
                     (t && t->font && !tlIsEditFont(c) &&
                      dpFontCharIsSpace(t->font, dpTextGetCharCode(c)) == 1);
        // A tab is accepted here although the forward search skips it; list bullets are refused in
        // both directions.
        if (!bullet && (dpTextIsTab(c) || (!blank && !tlIsEditFont(c)))) return c;
        if (!bullet && blank && !remembered) {
            remembered = c;
            if (space) *space = c;
        }
        // Feeding the found place back in as the next position takes each round one character
        // further back, across line starts too.
        l = at;
        p = i;
    }
    return remembered;
}
