// Galley chains: a paragraph split by a column or page break. The first
// word of the continuing galley is tried as if it began the line after the
// previous galley's last line; the paragraph-start test then decides.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "global/core/kvnerror.h"
#include "global/text/ichar.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvngalley.h"
#include "runway2/analysis/kvngalley2.h"
#include "runway2/analysis/kvngalley2priv.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"

namespace {

// The page's current run borrowed for one paragraph-start question.
struct RunSwap {
    KVNPage* page;
    Line* head;
    Line* tail;
    Line* beforeTail;
    int32_t count;
    DPRect box;

    RunSwap(KVNPage* p, Line* first) : page(p) {
        head = p->lineHead;
        tail = p->lineTail;
        beforeTail = p->lineBeforeTail;
        count = p->lineCount;
        box = p->runBox;
        Line* before = nullptr;
        int32_t n = 0;
        DPRect bounds{};
        Line* last = first;
        for (Line* l = first; l; l = l->next) {
            if (l->next) {
                DPRect b;
                quadBounds(&b, &l->quad);
                rectUnion(&bounds, &bounds, &b);
                before = l;
            }
            last = l;
            n++;
        }
        p->lineHead = first;
        p->lineTail = last;
        p->lineBeforeTail = before;
        p->lineCount = n;
        p->runBox = bounds;
    }
    ~RunSwap() {
        page->lineHead = head;
        page->lineTail = tail;
        page->lineBeforeTail = beforeTail;
        page->lineCount = count;
        page->runBox = box;
    }
};

// B's first word moved by (dx, dy): whether it starts a paragraph after
// the current run, and why.
bool movedWordStarts(KVNPage* page, const Line* firstB, float dx, float dy, uint32_t* reason) {
    Word moved = *firstB->words[0];
    quadMove(&moved.quad, dx, dy);
    quadBounds(&moved.box, &moved.quad);
    *reason = 0;
    return wordStartsParagraph(page, &moved, reason, 0) != 0;
}

// The decision once the moved word was asked about.
void settleStart(Line* firstB, const Line* lastA, bool starts, uint32_t reason, bool fonts) {
    if (starts) {
        firstB->flags = reason | KVN_LINE_PARA_START;
        return;
    }
    if (istrEndsSentence(lastA->text) && istrStartsUpper(firstB->text)) return;
    if (!fonts || strcmp(lastA->currentFont, firstB->font) == 0)
        firstB->flags &= ~uint32_t(KVN_LINE_PARA_START);
}

bool hasFirstWord(const Line* l) { return l && l->wordCount > 0 && l->words[0]; }

// B continues A straight down its column: below A, with A's last line
// above B's top.
bool columnBreak(const Galley* a, const Galley* b, const Line* lastA) {
    bool below;
    if (rectOverlap(&a->item.box, &b->item.box)) {
        const int c = galleyLineOverlap(a, b);
        below = c == KVN_OVERLAP_ABOVE ||
                (c == KVN_OVERLAP_INTERLEAVED && (galleyRelation(a, b) & KVN_REL_BELOW));
    } else {
        below = galleyRelation(a, b) & KVN_REL_BELOW;
    }
    if (!below) return false;
    DPRect last;
    quadBounds(&last, &lastA->quad);
    return last.bottom > b->item.box.top;
}

// An item other than A and B standing in the band: within its height (one
// end may stick out by less than a point) and overlapping it.
bool obstacle(const DItem* item, const Galley* a, const Galley* b, const DPRect& band) {
    if (item == &a->item || item == &b->item) return false;
    return rectOverlap(&item->box, &band) && rectOverlapYTol(&band, &item->box);
}

// Something other than A and B (galleys outside table cells, pictures,
// tables) interrupts the band between them.
bool bandInterrupted(KVNPage* page, const Galley* a, const Galley* b, const DPRect& band) {
    const GalleyInfo* info = page->galleyInfo;
    for (int32_t i = 0; info && i < info->count; i++) {
        const Galley* g = asGalley(info->galleys[i]);
        if (g && !g->tableCell && obstacle(&g->item, a, b, band)) return true;
    }
    for (const DItem* p = page->pictures; p; p = p->next)
        if (obstacle(p, a, b, band)) return true;
    for (const DItem* t = page->tables; t; t = t->next)
        if (obstacle(t, a, b, band)) return true;
    return false;
}

DPRect paraBox(Line* first) {
    DPRect box;
    lineChainGetBox(&box, first);
    return box;
}

void joinLink(KVNPage* page, Galley* a, Galley* b) {
    if (a->paraCount == 0 || b->paraCount == 0) return;
    Line* firstB = b->paras[0];
    if (!firstB || (firstB->flags & KVN_LINE_LIST_ITEM)) return;
    if (a->item.page != b->item.page) {
        galleyJoinParaAcrossPages(a, b);
        return;
    }
    Line* paraA = a->paras[a->paraCount - 1];
    Line* lastA = lineChainLast(paraA);
    if (!paraA || !lastA) return;
    RunSwap swap(page, paraA);
    if (columnBreak(a, b, lastA)) {
        const DPRect pa = paraBox(paraA), pb = paraBox(firstB);
        DPRect band;
        band.top = pa.bottom;
        band.bottom = pb.top;
        band.left = 0.95f * std::min(pa.left, pb.left);
        band.right = 1.05f * std::max(pa.right, pb.right);
        rectNormalise(&band);
        if (!bandInterrupted(page, a, b, band)) return;
    }
    if (!hasFirstWord(firstB)) return;
    const float dx = lastA->quad.p1.x - b->item.box.left;
    const float dy = a->item.box.bottom - b->item.box.top - 1;
    uint32_t reason = 0;
    bool starts = movedWordStarts(page, firstB, dx, dy, &reason);
    KVNDoc* doc = page->doc;
    if (!starts && (doc->xFeatures & KVN_XFEATURE_LIST_BREAKS) &&
        listMarkerKind(doc, firstB->text, firstB->words[0]) != 0)
        starts = true;
    settleStart(firstB, lastA, starts, reason, true);
}

}  // namespace

int galleyJoinParaAcrossPages(Galley* a, Galley* b) {
    if (!a || !b || a->paraCount == 0 || b->paraCount == 0) return 0;
    Line* firstB = b->paras[0];
    if (!firstB || (firstB->flags & KVN_LINE_LIST_ITEM) || !hasFirstWord(firstB)) return 0;
    KVNPage* page = b->item.page;
    Line* paraA = a->paras[a->paraCount - 1];
    Line* lastA = lineChainLast(paraA);
    if (!page || !lastA) return 0;
    RunSwap swap(page, paraA);
    const float dx = lastA->quad.p1.x - firstB->quad.p1.x;
    const float dy = a->item.box.bottom - b->item.box.top - 1;
    uint32_t reason = 0;
    const bool starts = movedWordStarts(page, firstB, dx, dy, &reason);
    settleStart(firstB, lastA, starts, reason, false);
    return 0;
}

int galleyJoinParasIfSpanning(Galley* galley) {
    if (!galley || !galley->item.page) return 0;
    const int32_t limit = galleyWalkLimit(galley);
    int32_t steps = 0;
    for (Galley* a = galley; a->chainNext && steps < limit; a = a->chainNext, steps++)
        joinLink(galley->item.page, a, a->chainNext);
    return 0;
}

int pageJoinChainParas(KVNPage* page) {
    if (!page || !page->galleyInfo || !page->doc) return 0;
    if (!(page->doc->features & KVN_FEATURE_SPAN_GALLEYS)) return 0;
    const GalleyInfo* info = page->galleyInfo;
    for (int32_t h = 0; h < info->chainHeadCount; h++)
        galleyJoinParasIfSpanning(asGalley(info->chainHeads[h]));
    return 0;
}
