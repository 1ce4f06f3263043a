// Right-to-left pages: the words in reading order, columns re-sorted, runs
// of Latin words turned back.
#pragma once

#include <cstdint>

struct DItem;
struct KVNPage;

// Rebuilds the word list in reading order from the galleys' lines (each
// line from its last word to its first; absorbed lines are left out), every
// text read backwards with mirror characters swapped (runs of letters and
// digits of a text that is not mostly Latin keep their order); then every
// word's quad is read again through the page transform. Before the page's
// fonts were scanned only the quads are read again. Lines holding more
// words than the list, or no memory for a new list, keep the list. 0.
int pageReorderWords(KVNPage* page);
// Sorts the words inside every galley box in place; 0 or the first error.
int pageResortColumns(KVNPage* page);
// Turns runs of mostly Latin words back into left-to-right order in every
// galley line: the characters of each word reversed (mirror characters
// swapped instead before the fonts were scanned), the run's words reversed,
// the new last word taking the old last word's space flag; the line's text
// is built again. 0, or 4 when a text cannot be built.
int pageAdjustLatinWords(KVNPage* page);
