// Pages between documents: importing one page as a new page record of
// another document, blank page records, the horizontal flip, the matrix that
// fits a box into a rectangle, and the operations that take pages from
// other files (import, insert, place, join).
#pragma once

#include <cstdint>

#include "dpd/annot/dppagelinks.h"
#include "dpd/edit/dpplace.h"
#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

// One page.
//
// A new page record of the destination (use count 1) made from a deep copy
// of the source page's dictionary (by reference, flag passed to the copy);
// the source page's boxes and Resources are written into its own dictionary
// first so that the copy stands alone. Without keepObject the new
// dictionary is taken out of the destination's object table (the caller
// enters it). None on failure.
DPPage* dpPageImport(DPDOC* dst, DPDOC* src, DPPage* srcPage, int keepObject, int deepFlag);
// Loads source page pageNum, imports it, takes the private widgets off the
// copy, records the source dictionary's id in importedFrom and releases the
// source page. None on failure.
DPPage* dpDocImportPage(DPDOC* dst, DPDOC* src, int32_t pageNum, int keepObject, int deepFlag);
// The same, recording the widgets taken off in the list.
DPPage* dpDocImportPageEx(DPDOC* dst, DPDOC* src, int32_t pageNum, int keepObject, int deepFlag,
                          DPWidgetList* widgets);
// A new page record with a new indirect /Type /Page dictionary and an empty
// indirect Resources; MediaBox = CropBox = [0 0 612 792] in the record only.
DPPage* dpPageCreateBlank(DPDOC* doc);
// Mirrors the page about its MediaBox's vertical edges: objects first, then
// the CropBox; a page whose objects cannot be transformed is left as it was.
// 0 or the error code.
int dpPageFlipHorizontal(DPPage* page);
// The matrix that fits the source box into the target rectangle (see the
// fit types and alignments of DPPlaceInfo). Identity without a target.
// 0, or 24 for an empty source box.
int dpPageComputeFitMatrix(float matrix[6], DPPage* srcPage, DPRect* target, const DPRect* srcBox,
                           int fitType, DPPlaceInfo* request);

// Pages from other files.
//
// The page imported from the file (opened once per target and kept in its
// source documents) or from an open document; kept in the target's removed
// pages, not in its page map. None on failure.
DPPage* dpDocImportPageFromFile(DPDOC* target, const char* path, int32_t pageNum, int flag);
DPPage* dpDocImportPageFromDoc(DPDOC* target, DPDOC* src, int32_t pageNum, int flag);
// Places a page of a file onto a target page as objects (dpPagePlaceObjects,
// `option` its keep-position flag), turned first by a rotation of 90, 180 or
// 270 degrees of either sign; 0 or the error code.
int dpPagePlacePDF(DPPlaceInfo* request, int option);
// Inserts source pages first..last (both -1: all) after (before with the
// flag) the page at position; the first inserted index goes to *firstOut.
// The source's bookmarks are added under "Bookmarks from NAME". The password
// (none: null) opens the source when it is not open yet and serves this call
// only. 19 for a position or range outside the documents, 31 when cancelled;
// on failure the page map is as it was. 0 or the error code.
int dpDocInsertPagesFromFile(DPDOC* target, const char* path, int32_t position, int before,
                             int32_t* firstOut, int32_t first, int32_t last, int markModified,
                             const ichar* password, uint64_t passwordLength);
// Fills the source's import map with all its pages; 0 or the error code.
int dpDocImportPagesForExtraction(DPDOC* src);
// Fills the import map with pages first..last only.
int dpDocImportPagesRange(DPDOC* src, int32_t first, int32_t last);
// Fills the import map with the listed pages (0-based indices).
int dpDocImportPagesList(DPDOC* src, const int32_t* pages, int32_t count);
// Empties the import map.
void dpDocFreeImportMap(DPDOC* src);
// The dictionary (or stream dictionary) whose cross-reference entry carries
// the unique id; none (error 29 when the object cannot be had).
DPDict* dpDocGetDictByUid(DPDOC* doc, const char* uid);
