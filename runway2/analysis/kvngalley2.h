// Galley chains, links and merging.
#pragma once

#include <cstdint>

struct DItem;
struct KVNPage;

// Rebuilds the page's chain heads: in array order every galley without a
// chain previous, not reached from an earlier head and not a footnote
// line; every galley of the chains is left marked written. 0, or 4
// "identifyGalleyChains".
int identifyGalleyChains(KVNPage* page);
// Merges galley i+1 into galley i (nothing when together they would hold
// 150 paragraphs or more: 1): its paragraphs appended, links to it cleared,
// the later galleys moved down; then the chain heads are rebuilt.
int galleysMerge(KVNPage* page, int32_t i);
int pageApplyOrderBoxes(KVNPage* page);
int galleysMergeSplitLines(KVNPage* page);
int galleysChainAdjacent(KVNPage* page);
int galleysLinkByColumns(KVNPage* page);
int pageLinkSideChains(KVNPage* page);
// Each: 0 or the error code.
int pageJoinChainParas(KVNPage* page);
// 1 when the page reads as one column.
int pageIsSingleColumn(KVNPage* page);
