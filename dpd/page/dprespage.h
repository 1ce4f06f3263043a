// Resource pages: pages of other PDFs imported only for their fonts, listed
// in the catalogue's private dictionary and never saved with the document.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPFont;

// Loads the resource pages named by the private dictionary, retains them and
// stores them in the document: the array, its length in `count`; none when
// there are none (a page record that cannot be made leaves its error code
// in `error`).
DPPage** dpDocGetResPages(DPDOC* doc, int32_t* count, int32_t* error);
// The stored resource pages, or dpDocGetResPages when none are stored.
DPPage** dpDocGetResPagesCached(DPDOC* doc, int32_t* count, int32_t* error);
// 1 when a resource page has the page dictionary, else 0.
int dpDocIsResPageDict(DPDOC* doc, const DPDict* pageDict);
// Adds every page of the PDF at the path as resource pages; 0 or the error code.
int dpDocLoadResourcePage(DPDOC* doc, const char* path);
// Releases the resource pages and the objects only they reach, and forgets
// them in the private dictionary (the font list and swatches are rebuilt on
// demand); 0 or the error code.
int dpDocReleaseResPages(DPDOC* doc);
// Before a save: the resource pages' dictionaries and content streams are
// left out of the file, the pages released and forgotten; 0 or the error code.
int dpDocDropResourcePages(DPDOC* doc);

// Resource-page fonts.
//
// 1 when the font needs no swapping: the document has no resource pages,
// the font dictionary has OffDisc, or the font is a resource-page font of
// the document's font list; else 0 (0 for no document or font).
int dpDocIsResPageFont(DPDOC* doc, DPFont* font);
// The resource-page font of the document's font list with the font's
// (normalised) name, `found` set to 1; else the font itself, `found` 0. A
// font with OffDisc is never swapped.
DPFont* dpFontGetResPageEquivalent(DPFont* font, DPDOC* doc, int* found);
DPFont* dpResPageGetFont(DPFont* font, DPDOC* doc, int* found);
// The same without the argument checks.
DPFont* dpResPageFindEquivalentFont(DPFont* font, DPDOC* doc, int* found);
