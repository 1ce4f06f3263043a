// The document outline (bookmarks): navigation, building items, the
// recount of /Count, filtering by page and the copy of another document's
// outline. Items are indirect dictionaries linked by /Parent, /First, /Last,
// /Prev and /Next; navigation answers the null object for a missing item.
// Every walk keeps a visited set, so looping links end it.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"

// The catalogue's /Outlines dictionary (a stream's dictionary too), or null.
DPObj dpDocGetOutlines(DPDOC* doc);
DPObj dpBookmarkGetFirst(const DPObj* item);
DPObj dpBookmarkGetNext(const DPObj* item);
int dpBookmarkHasChildren(const DPObj* item);
// /Title as a new UTF-16 string (the caller frees it); none when absent; an
// item that is not a dictionary gives error 35.
ichar* dpBookmarkGetiTitle(const DPObj* item);
// The private /Visited mark (0 when absent).
int32_t dpBookmarkGetVisited(const DPObj* item);
void dpBookmarkSetVisited(const DPObj* item, int32_t value);

// Building.
DPDict* dpDocCreateOutlinesDict(DPDOC* doc);
// Adds the item (none: a new indirect dictionary) as the parent's last
// child; the item, or none on failure.
DPDict* dpBookmarkAddChild(DPDOC* doc, DPDict* parent, DPDict* item);
// Adds the item after the last item of the sibling's chain.
DPDict* dpBookmarkAppendSibling(DPDOC* doc, DPDict* sibling, DPDict* item);
// /Title from the wide title and /Dest [page /XYZ left top zoom]; 0 or the
// error code.
int dpBookmarkSetTitleAndDest(DPDOC* doc, DPDict* item, const ichar* title, const DPRect* rect,
                              int32_t pageIndex, float zoom);
// /Title as UTF-16BE with byte-order mark, U+E000 left out; 0 or the error code.
int dpBookmarkSetiTitle(DPDOC* doc, DPDict* item, const ichar* title);
// Every /Count of the tree as the number of descendants; 0 or the error code.
int dpBookmarkUpdateCounts(DPDOC* doc, DPDict* root);
// A new outline root holding the item, stored in the catalogue.
int dpDocCreateOutlinesWithItem(DPDOC* doc, DPDict* item);
int dpDocSetOutlines(DPDOC* doc, DPDict* root);
// Re-links the items of the chain from `first` whose /Dest names the page
// under the new parent (their matching descendants move up to the nearest
// kept item). *error gets 0 or the error code.
void dpBookmarkFilterByPage(DPDOC* doc, uint32_t pageObjNum, DPDict* newParent, DPDict* first,
                            int* error);
// Copies the source's outline into the target under an item "Bookmarks
// from NAME" (the source file's name); destinations land on the pages
// imported from the source, others become null. With a page index only the
// items of that target page are kept. 0 or the error code.
int dpBookmarkCopyTree(DPDOC* target, DPDOC* source, int32_t position, int before,
                       int32_t pageIndex);
