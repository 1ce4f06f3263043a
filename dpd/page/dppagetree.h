// The page map and the /Pages tree: counting and finding pages, inserting,
// appending and deleting pages in the page map, and flattening and
// rebuilding the tree from the map when the document is saved.
//
// Edits change the page map and /Pages /Count only; the page-tree-changed
// flag makes the writer rebuild /Kids once per save.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPVisObj;

// The number of pages: that of the page map once it is loaded, else the
// /Count of the catalogue's /Pages (1 when /Pages is itself a page). A
// catalogue without /Pages takes the first /Type /Pages dictionary of the
// file. A tree that cannot be read gives 0 with the reason recorded.
int32_t dpDocGetNumPages(DPDOC* doc);
// Writes /Pages /Count when /Pages already has a /Count; else answers the
// current error code.
int dpDocSetPagesCount(DPDOC* doc, int32_t count);
// Clears the page-tree-changed flag and writes /Pages /Count 1.
int dpDocResetPageTreeCount(DPDOC* doc);

// The 0-based number of the page whose dictionary has that object number, or
// -1.
int32_t dpDocFindPageByObjNum(DPDOC* doc, uint32_t objNum);
// The object number of the page's dictionary; 0 out of range.
uint32_t dpDocGetPageObjNum(DPDOC* doc, int32_t index);
// The first page whose /GIDArray holds the galley id, or -1.
int32_t dpDocFindPageOfGalley(DPDOC* doc, int32_t galleyId);
// The page dictionary of a page-map slot (the caller keeps the index in
// range); none, with error 14 for a slot without dictionary or an object
// that is no dictionary.
DPDict* dpDocGetPageDict(DPDOC* doc, int32_t index);
// The index of the page with that dictionary (none: the first page without
// a usable dictionary); -1 with error 15 when there is none.
int32_t dpDocGetPageNumFromDict(DPDOC* doc, DPDict* dict);
// The page (with a use the caller releases) whose dictionary has that
// object number; none with error 15.
DPPage* dpDocGetPageByObjNum(DPDOC* doc, uint32_t objNum);
// 1 when a page node of the /Pages tree has that object number.
int dpDocIsRefInPageTree(DPDOC* doc, uint32_t objNum);
// The loaded page whose object arena holds the object, or none.
DPPage* dpDocFindPageOfObject(DPDOC* doc, const DPVisObj* obj);
// Gives every page its private object id; 0 or the error code.
int dpDocAssignPageOids(DPDOC* doc);

// A blank page inserted after (mode 0) or before (mode 1) the page at
// position. A width of -1 takes MediaBox and CropBox from the template page
// (page 0 when that one is not loaded); else both are {height, 0, 0, width}.
// The new page takes the template's rotation and stays loaded. 0 or 19 for a
// position not below the page count.
int dpDocInsertNewPage(DPDOC* doc, int32_t position, int mode, int32_t templateIndex, float width, float height);
// Appends blank pages of {height, 0, 0, width}; 0 or the error code.
int dpDocAppendNewPages(DPDOC* doc, int32_t count, float width, float height);
// Takes the page out of the page map. The page's dictionary object goes
// from the cross-reference table (unless another slot holds it too); what it
// refers to stays, as other pages may share it: the reachability pass of the
// save leaves out what nothing reaches. A negative index does nothing; 19 for
// an index not below the page count.
int dpDocDeletePage(DPDOC* doc, int32_t index);

// Flattens the page tree before it is rebuilt: every page gets the inherited
// attributes it lacks and the root as its Parent, and the intermediate nodes
// (with `deleteRoot` the root too) are deleted; 0 or the error code.
int dpDocFlattenPageTree(DPDOC* doc, int deleteRoot);
// Fills /Kids, /Type and /Count of the /Pages dictionary (none: a new
// indirect one) from page-map slots 0 to last and points every page's
// /Parent at it; the dictionary, or none on failure.
DPDict* dpDocBuildPagesKids(DPDOC* doc, DPDict* pages, int32_t last);
// Rebuilds /Kids of the catalogue's /Pages; 0 or the error code.
int dpDocRebuildPageTree(DPDOC* doc);
// Builds a fresh /Pages node from the page map and stores it in the
// catalogue; 0 or the error code.
int dpDocRebuildPageTreeRoot(DPDOC* doc);
void dpDocSetPageTreeHasRoot(DPDOC* doc, int value);
int dpDocGetPageTreeHasRoot(DPDOC* doc);

// New page-map arrays of n slots (at least one), zeroed, from the document
// arena; false when the arena is out of memory.
bool dpDocNewPageMapArrays(DPDOC* doc, int32_t n, DPObjId** ids, DPPage*** pages);
// Makes the arrays the document's page map of `count` pages and numbers the
// loaded pages by position.
void dpDocInstallPageMap(DPDOC* doc, DPObjId* ids, DPPage** pages, int32_t count);
