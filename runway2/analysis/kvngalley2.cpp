// Galley chains, links and merging.
#include "runway2/analysis/kvngalley2.h"

#include <cstdlib>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/document/kvnpage.h"

int identifyGalleyChains(KVNPage* page) {
    if (!page || !page->galleyInfo || page->galleyInfo->count == 0) return 0;
    GalleyInfo* info = page->galleyInfo;
    for (int32_t i = 0; i < info->count; i++) info->galleys[i]->written = 0;
    auto* heads =
        static_cast<DItem**>(kvnMalloc(sizeof(DItem*) * size_t(info->count), "Sorted Galleys"));
    if (!heads) return KVN_FAIL(KVN_ERR_NO_MEMORY, "identifyGalleyChains");
    int32_t n = 0;
    for (int32_t i = 0; i < info->count; i++) {
        Galley* g = asGalley(info->galleys[i]);
        if (!g || g->chainPrev || g->item.written) continue;
        if (g->paraCount > 0 && g->paras[0] && (g->paras[0]->flags & KVN_LINE_ABSORBED)) continue;
        heads[n++] = &g->item;
        // A chain is never circular; the written mark stops a damaged one.
        for (Galley* c = g; c && !c->item.written; c = c->chainNext) c->item.written = 1;
    }
    free(info->chainHeads);
    info->chainHeads = heads;
    info->chainHeadCount = n;
    return 0;
}

int galleysMerge(KVNPage* page, int32_t i) {
    if (!page || !page->galleyInfo) return KVN_ERR_INVALID_ARG;
    GalleyInfo* info = page->galleyInfo;
    if (i < 0 || i + 1 >= info->count) return KVN_ERR_RANGE;
    Galley* a = asGalley(info->galleys[i]);
    Galley* b = asGalley(info->galleys[i + 1]);
    if (!a || !b) return KVN_ERR_INVALID_ARG;
    if (a->paraCount + b->paraCount >= KVN_GALLEY_PARAS) return 1;
    for (int32_t j = 0; j < b->paraCount; j++) a->paras[a->paraCount++] = b->paras[j];
    for (int32_t k = i + 1; k + 1 < info->count; k++) {
        info->galleys[k] = info->galleys[k + 1];
        if (Galley* g = asGalley(info->galleys[k])) g->index--;
    }
    info->count--;
    info->buffer->length = sizeof(DItem*) * uint64_t(info->count);
    for (int32_t k = 0; k < info->count; k++) {
        Galley* g = asGalley(info->galleys[k]);
        if (g && g->chainNext == b) g->chainNext = nullptr;
    }
    // The successor must not point back at the released galley.
    if (b->chainNext && b->chainNext->chainPrev == b) b->chainNext->chainPrev = nullptr;
    rectUnionRaw(&a->item.box, &a->item.box, &b->item.box);
    a->galleyId = 0;
    free(b);
    return identifyGalleyChains(page);
}

int pageApplyOrderBoxes(KVNPage*) { return KVN_PENDING("pageApplyOrderBoxes"); }

int galleysMergeSplitLines(KVNPage*) { return KVN_PENDING("galleysMergeSplitLines"); }

int galleysChainAdjacent(KVNPage*) { return KVN_PENDING("galleysChainAdjacent"); }

int galleysLinkByColumns(KVNPage*) { return KVN_PENDING("galleysLinkByColumns"); }

int pageLinkSideChains(KVNPage*) { return KVN_PENDING("pageLinkSideChains"); }

int pageJoinChainParas(KVNPage*) { return KVN_PENDING("pageJoinChainParas"); }

int pageIsSingleColumn(KVNPage*) {
    KVN_PENDING("pageIsSingleColumn");
    return 0;
}
