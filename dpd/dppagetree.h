// Page map look-ups and page-tree edits. Only what page loading needs is
// here so far; the page-tree module adds the rest.
#pragma once

#include <cstdint>

#include "dpd/dptypes.h"

// The page dictionary of a page-map slot (the caller keeps the index in
// range); none, with error 14 for a slot without dictionary or an object
// that is no dictionary.
DPDict* dpDocGetPageDict(DPDOC* doc, int32_t index);
// Builds a fresh /Pages node from the page map and stores it in the
// catalogue; 0 or the error code.
int dpDocRebuildPageTreeRoot(DPDOC* doc);
// The 0-based number of the page whose dictionary has that object number, or
// -1.
int32_t dpDocFindPageByObjNum(DPDOC* doc, uint32_t objNum);
// Flattens the page tree before it is rebuilt: every page gets the inherited
// attributes it lacks and the root as its Parent, and the intermediate nodes
// (with `deleteRoot` the root too) are deleted; 0 or the error code.
int dpDocFlattenPageTree(DPDOC* doc, int deleteRoot);
