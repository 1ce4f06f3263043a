// Galley chains, links and merging.
#pragma once

#include <cstdint>

struct DItem;
struct KVNPage;

int identifyGalleyChains(KVNPage* page);
int pageApplyOrderBoxes(KVNPage* page);
int galleysMergeSplitLines(KVNPage* page);
int galleysChainAdjacent(KVNPage* page);
int galleysLinkByColumns(KVNPage* page);
int pageLinkSideChains(KVNPage* page);
// Each: 0 or the error code.
int pageJoinChainParas(KVNPage* page);
// 1 when the page reads as one column.
int pageIsSingleColumn(KVNPage* page);
