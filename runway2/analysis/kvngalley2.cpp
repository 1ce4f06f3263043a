// Galley chains, links and merging.
#include "runway2/analysis/kvngalley2.h"

#include "global/core/kvnerror.h"

int identifyGalleyChains(KVNPage*) { return KVN_PENDING("identifyGalleyChains"); }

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
