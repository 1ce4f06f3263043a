// Page labels: the text a viewer shows for a page in place of its number,
// from the catalogue's PageLabels number tree.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct DPDict;
struct DPPage;

enum { DP_PAGE_LABEL_MAX = 99 };  // characters of a label

// The label dictionary governing the page (the tree entry with the greatest
// key not above the page's index) and that key in *rangeStart; null when the
// document has no labels or the entry is not a dictionary.
DPDict* dpPageGetLabelDict(DPPage* page, int32_t* rangeStart);
// The label of page `index` in the range starting at `rangeStart`: prefix P
// followed by the number St + index - rangeStart in the style S (R, r, A,
// a, decimal; none without S). Numbers below 1 are written in decimal. At
// most DP_PAGE_LABEL_MAX characters. A new text (caller frees); null when
// memory runs out.
ichar* dpPageLabelGetStr(DPDict* label, int32_t rangeStart, int32_t index);
