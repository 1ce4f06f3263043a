// Right-to-left pages: the words in reading order, columns re-sorted, runs
// of Latin words turned back.
#pragma once

#include <cstdint>

struct DItem;
struct KVNPage;

// Rebuilds the word list in line order from the galleys, mirrored.
int pageReorderWords(KVNPage* page);
// Sorts the words inside every galley box in place.
int pageResortColumns(KVNPage* page);
// Reverses runs of Latin words back into left-to-right order.
int pageAdjustLatinWords(KVNPage* page);
