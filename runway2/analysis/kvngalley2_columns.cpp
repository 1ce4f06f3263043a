// Galley chains: the column analysis of a page, galleys on a vertical line
// or in a rectangle, merging galleys, order boxes and the comparators.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvncaption.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvngalley.h"
#include "runway2/analysis/kvngalley2.h"
#include "runway2/analysis/kvngalley2priv.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnstory.h"
#include "runway2/analysis/kvnzone.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvnannot.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"

namespace {

// Bounds the two stack arrays in pageColumnAnalysis and keeps the group count small enough for the
// 8-bit cast into the page's column state. A galley that would open a 100th group ends the
// analysis with state 2.
constexpr int32_t kMaxColumnGroups = 99;

const Line* firstLine(const Galley* g) { return g && g->paraCount > 0 ? g->paras[0] : nullptr; }

// The sort key. A galley without paragraphs falls back on its own box, so it can still be ordered.
// The galley itself must not be null, which is why the callers drop null entries before they sort.
float firstLineBottom(const Galley* g) {
    const Line* l = firstLine(g);
    if (!l) return g->item.box.bottom;
    DPRect box;
    quadBounds(&box, &l->quad);
    return box.bottom;
}

// A new array of the galleys, sorted; null after 4 with the message.
Galley** sortedCopy(Galley** from, int32_t n, const char* tag, const char* message) {
    // Room for at least one pointer is requested even when n is 0, so an empty result is still an
    // array the caller frees, and null means that memory ran out.
    auto* out = static_cast<Galley**>(kvnMalloc(sizeof(Galley*) * size_t(n > 0 ? n : 1), tag));
    if (!out) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "%s", message);
        return nullptr;
    }
    if (n > 0) {
        memcpy(out, from, sizeof(Galley*) * size_t(n));
        qsort(out, size_t(n), sizeof(Galley*), compareGalleysByFirstLineY);
    }
    return out;
}

bool sameFont(const char* a, const char* b) { return strcmp(a, b) == 0; }

}  // namespace

// Page heights grow upwards, so the larger bottom sorts first: bottoms of 700 and 650 give -1.
// Equal bottoms give 0, and qsort promises no order between those.
int compareGalleysByFirstLineY(const void* pa, const void* pb) {
    const float a = firstLineBottom(*static_cast<Galley* const*>(pa));
    const float b = firstLineBottom(*static_cast<Galley* const*>(pb));
    return a > b ? -1 : a < b ? 1 : 0;
}

int compareColumnsByLeft(const void* pa, const void* pb) {
    const Galley* a = *static_cast<Galley* const*>(pa);
    const Galley* b = *static_cast<Galley* const*>(pb);
    return int(a->item.box.left - b->item.box.left);
}

// Groups the galleys first-fit: each joins the first group whose representative shares its column,
// or else opens a new group as its representative. Representatives are not replaced while
// grouping, so the groups can depend on the array order of the galleys.
int pageColumnAnalysis(KVNPage* page) {
    if (!page || !page->galleyInfo) return 0;
    GalleyInfo* info = page->galleyInfo;
    Galley* reps[kMaxColumnGroups];
    int64_t words[kMaxColumnGroups];
    int32_t groups = 0;
    int64_t total = 0;
    for (int32_t i = 0; i < info->count; i++) {
        Galley* g = asGalley(info->galleys[i]);
        const Line* l = firstLine(g);
        // A galley whose first line is marked split neither opens a group nor adds to the total,
        // so it cannot shift the 90 percent test. One without any line passes this check.
        if (!g || (l && (l->flags & KVN_LINE_SPLIT))) continue;
        const int32_t w = galleyCountWords(g);
        int32_t k = 0;
        while (k < groups && !galleysShareColumn(reps[k], g)) k++;
        if (k == groups) {
            if (groups == kMaxColumnGroups) {
                page->columnState = 2;
                return 0;
            }
            reps[groups] = g;
            words[groups++] = 0;
        }
        words[k] += w;
        total += w;
    }
    for (int32_t k = 0; k < groups; k++) {
        // The limit is cut to a whole number and must be exceeded: of 1000 words a group needs
        // 901, of 11 words it needs 10 (9.9 becomes 9). With no words at all, no group passes.
        if (int64_t(double(total) * 0.9) < words[k]) {
            page->columnState = 1;
            return 1;
        }
    }
    page->columnState = uint8_t(groups);
    if (page->doc && (page->doc->features & KVN_FEATURE_COLUMN_SORTING)) {
        // From here reps is ordered left to right and no longer matches words by index, so words
        // must not be read after the sort.
        qsort(reps, size_t(groups), sizeof(Galley*), compareColumnsByLeft);
        for (int32_t i = 0; i < info->count; i++) {
            Galley* g = asGalley(info->galleys[i]);
            const Line* l = firstLine(g);
            if (!g || (l && (l->flags & KVN_LINE_SPLIT))) continue;
            int32_t k = 0;
            while (k < groups && !galleysShareColumn(reps[k], g)) k++;
            // Numbers start at 1 for the leftmost group. The search runs again over the sorted
            // representatives, so a galley that shares a column with two of them gets the one
            // further left, whichever group its words were counted in.
            g->column = k < groups ? k + 1 : 0;
        }
    }
    return 0;
}

int pageIsSingleColumn(KVNPage* page) {
    if (!page) return 0;
    // Tested before the stored state, so tables override an earlier answer of one column.
    if (page->tables) {
        page->columnState = 2;
        return 0;
    }
    if (page->columnState != 0) return page->columnState == 1 ? 1 : 0;
    const int single = pageColumnAnalysis(page);
    // While lines are still being collected the galleys are only the first
    // of the page: the answer holds for now, the state is not kept.
    if (!page->linesBuilt) page->columnState = 0;
    return single;
}

Galley** galleysOnVerticalLine(KVNPage* page, int32_t zone, float x, int32_t* count) {
    if (count) *count = 0;
    if (!page || !page->galleyInfo) return sortedCopy(nullptr, 0, "ThruVLine", "No memory for VLine");
    GalleyInfo* info = page->galleyInfo;
    // This may run the column analysis, which can also renumber the galleys' columns.
    const bool all = pageIsSingleColumn(page);
    auto* found =
        static_cast<Galley**>(kvnMalloc(sizeof(Galley*) * size_t(info->count + 1), "ThruVLine"));
    if (!found) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "No memory for VLine");
        return nullptr;
    }
    int32_t n = 0;
    for (int32_t i = 0; i < info->count; i++) {
        Galley* g = asGalley(info->galleys[i]);
        if (!g) continue;
        if (all || (g->item.zone == zone && g->item.box.left < x && x < g->item.box.right))
            found[n++] = g;
    }
    qsort(found, size_t(n), sizeof(Galley*), compareGalleysByFirstLineY);
    if (count) *count = n;
    return found;
}

Galley** galleysInRect(KVNPage* page, const DPRect* rect, int32_t* count) {
    if (count) *count = 0;
    if (!page || !rect || !page->galleyInfo)
        return sortedCopy(nullptr, 0, "GalleysInRect", "GalleysInRect");
    GalleyInfo* info = page->galleyInfo;
    auto* found = static_cast<Galley**>(
        kvnMalloc(sizeof(Galley*) * size_t(info->count + 1), "GalleysInRect"));
    if (!found) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "GalleysInRect");
        return nullptr;
    }
    int32_t n = 0;
    Galley* best = nullptr;
    // Starting at 0 with a strict comparison means a galley outside the rectangle is not picked as
    // the fallback, and the first of equals wins: covers of 40, 60 and 60 pick the second galley.
    float bestCover = 0;
    for (int32_t i = 0; i < info->count; i++) {
        Galley* g = asGalley(info->galleys[i]);
        if (!g) continue;
        if (g->paraCount == 1 && g->paras[0] && (g->paras[0]->flags & KVN_LINE_ABSORBED)) continue;
        // A zone id naming no zone reads as a zone without flags.
        if (pageZoneIdFlags(page, g->item.zone) & KVN_ZONE_TABLE) continue;
        const float cover = rectCoveredPercent(&g->item.box, rect);
        if (cover > 98)
            found[n++] = g;
        else if (cover > bestCover)
            best = g, bestCover = cover;
    }
    if (n == 0 && best) found[n++] = best;
    qsort(found, size_t(n), sizeof(Galley*), compareGalleysByFirstLineY);
    if (count) *count = n;
    return found;
}

// The order matters: the paragraphs move to a, every reference to b is dropped, and only then is b
// freed and the heads rebuilt. Pointers to b that a caller still holds are dead after a return of
// 0.
int galleysMerge(KVNPage* page, int32_t i) {
    if (!page || !page->galleyInfo) return KVN_ERR_INVALID_ARG;
    GalleyInfo* info = page->galleyInfo;
    if (i < 0 || i + 1 >= info->count) return KVN_ERR_RANGE;
    Galley* a = asGalley(info->galleys[i]);
    Galley* b = asGalley(info->galleys[i + 1]);
    if (!a || !b) return KVN_ERR_INVALID_ARG;
    // Checked before anything changes, so a return of 1 leaves the page untouched. With the limit
    // of 150, 75 and 75 paragraphs are refused, 75 and 74 are merged.
    if (a->paraCount + b->paraCount >= KVN_GALLEY_PARAS) return 1;
    for (int32_t j = 0; j < b->paraCount; j++) a->paras[a->paraCount++] = b->paras[j];
    // Closes the gap in the array and lowers each moved galley's index with it, so index and slot
    // stay in step.
    for (int32_t k = i + 1; k + 1 < info->count; k++) {
        info->galleys[k] = info->galleys[k + 1];
        if (Galley* g = asGalley(info->galleys[k])) g->index--;
    }
    info->count--;
    info->buffer->length = sizeof(DItem*) * uint64_t(info->count);
    // This also clears a's own link to b. a does not inherit b's successor, so the chain is cut
    // here and the rebuild may make that successor a head.
    for (int32_t k = 0; k < info->count; k++) {
        Galley* g = asGalley(info->galleys[k]);
        if (g && g->chainNext == b) g->chainNext = nullptr;
    }
    // The successor must not point back at the released galley.
    if (b->chainNext && b->chainNext->chainPrev == b) b->chainNext->chainPrev = nullptr;
    rectUnionRaw(&a->item.box, &a->item.box, &b->item.box);
    a->galleyId = 0;
    // Nothing may name the released galley, even when the heads cannot be
    // made again below.
    int32_t kept = 0;
    // Compacts in place; kept never runs ahead of k, so no entry is overwritten before it is read.
    for (int32_t k = 0; info->chainHeads && k < info->chainHeadCount; k++)
        if (info->chainHeads[k] != &b->item) info->chainHeads[kept++] = info->chainHeads[k];
    info->chainHeadCount = kept;
    storiesForgetGalley(page, b, a);
    captionsForgetGalley(page, b, a);
    if (!a->picture) a->picture = b->picture;
    // Releases just the galley: its paragraph lines live on through the pointers copied into a.
    free(b);
    return identifyGalleyChains(page);
}

int galleysMergeSplitLines(KVNPage* page) {
    if (!page || !page->galleyInfo || !page->doc) return 0;
    GalleyInfo* info = page->galleyInfo;
    const int32_t text = kvnRunwayFindEntity(page->doc->runway, "Text");
    for (int32_t i = 0; i + 2 < info->count; i++) {
        Galley* p = asGalley(info->galleys[i]);
        Galley* m = asGalley(info->galleys[i + 1]);
        Galley* n = asGalley(info->galleys[i + 2]);
        if (!p || !m || !n) continue;
        const Line* ml = firstLine(m);
        const Line* pl = galleyLastLine(p);
        const Line* nl = firstLine(n);
        if (!ml || !pl || !nl) continue;
        if ((ml->flags & KVN_LINE_HEADING) || (m->item.flags & KVN_DITEM_IN_CELL)) continue;
        if (m->item.entity != text || galleyCountLines(m) > 1) continue;
        if (galleyCountLines(p) <= 1 || galleyCountLines(n) <= 1) continue;
        // The outer galleys may differ in width by at most 5 and neither may be narrower than the
        // middle one: 240 and 238 around 120 pass, 240 and 234 do not.
        const float wp = p->item.box.right - p->item.box.left;
        const float wn = n->item.box.right - n->item.box.left;
        const float wm = m->item.box.right - m->item.box.left;
        if (std::fabs(wp - wn) > 5 || wp < wm || wn < wm) continue;
        if (!sameFont(pl->font, ml->font) || !sameFont(ml->currentFont, nl->font)) continue;
        if (std::fabs(pl->currentSize - ml->size) >= 0.0005f) continue;
        if (std::fabs(ml->size - nl->size) >= 0.0005f) continue;
        if (m->item.zone != p->item.zone || m->item.zone != n->item.zone) continue;
        if (!(galleyRelation(m, n) & KVN_REL_BELOW)) continue;
        // The gap may be at most one line size. At size 10 with m's bottom at 500, a top of 492
        // passes (8) and 488 does not (12); overlapping boxes give a negative gap and pass.
        if (m->item.box.bottom - n->item.box.top > ml->size) continue;
        // Takes n into m, so n is dead afterwards. A refusal for too many paragraphs (1) is no
        // error and the walk goes on; after a merge the next round has the merged galley as p.
        const int rc = galleysMerge(page, i + 1);
        if (rc != 0 && rc != 1) return rc;
    }
    return 0;
}

int pageApplyOrderBoxes(KVNPage* page) {
    if (!page || !page->galleyInfo || !page->doc) return 0;
    KVNDoc* doc = page->doc;
    GalleyInfo* info = page->galleyInfo;
    const int32_t pages = int32_t(doc->pageCount);
    for (int32_t i = 0; i < info->count; i++) {
        Galley* g = asGalley(info->galleys[i]);
        if (!g) continue;
        for (AnnotItem* item = annotItemFind(doc->annotItems, "Vandu Order Box", page->index,
                                             pages, nullptr, nullptr);
             item; item = annotItemFind(annotItemNext(item), "Vandu Order Box", page->index,
                                        pages, nullptr, nullptr)) {
            // A copy is rotated, because the same annotation is visited again for other galleys
            // and must keep its stored box.
            DPRect box = item->box;
            pageRotRect(page->geometry.frame, &box);
            if (!rectWithinX(&g->item.box, &box)) continue;
            // Value 0 becomes column 1, and INT32_MAX stays as it is because adding 1 would
            // overflow. A box with value -1 leaves the column alone but still ends the search, so
            // later boxes are not tried.
            if (item->value != -1)
                g->column = item->value < INT32_MAX ? item->value + 1 : item->value;
            break;
        }
    }
    return 0;
}
