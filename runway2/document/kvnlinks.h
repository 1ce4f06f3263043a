// Hyperlink sources of a page as the word list meets them.
#pragma once

#include <cstdint>

struct DPDict;
struct DPRect;
struct KVNDoc;
struct KVNPage;

// The page's hyperlink area that cuts a word's box (more than 75 percent of
// the word's height covered and one link edge strictly inside its width):
// 1 with the area in *area, else 0. Links are gathered per page into the
// document's source lists; a page without a list has no link to cut.
int findHyperSrcForWord(KVNPage* page, const DPRect* wordBox, DPRect* area);

// Adds a link annotation to the document's hyperlink sources of the page; 0
// or the error code.
int docAddLink(KVNDoc* doc, int32_t pageIndex, DPDict* annot);
