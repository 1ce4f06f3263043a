// Text lines and galleys on a page: freeing them (and cleaning the display
// list after editing), marking the characters they hold, re-laying out
// galleys, the pages linked through galley chains, the bookkeeping that says
// whether a page's lines must be rebuilt, field ids, the page's text with
// paragraph markup, the galley under a point, and the clean-ups a page needs
// when another page is deleted.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/text/ichar.h"

struct DPVisObj;

// Frees the page's galleys; an edited page's list loses the characters the
// text-line engine took over. 0, or the first chain's failure to release its
// characters (later galleys stay).
int dpPageFreeTLines(DPPage* page);
// A new array of the galleys whose first character is in the display list;
// none and count 0 when there is none.
DPVisObj** dpPageGetGalleys(DPPage* page, int32_t* count);
// Clears every object's marks (bit 0 survives), then marks / unmarks the
// characters held by the page's text lines.
void dpPageMarkTLineChars(DPPage* page);
void dpPageUnmarkTLineChars(DPPage* page);
void dpPageClearVisualMarks(DPPage* page);
// Re-lays out one galley / every galley of the page; 0 or the error code.
int dpGalleyRelayout(DPVisObj* galley);
int dpPageRelayoutGalleys(DPPage* page);
// A new array of the distinct page numbers the page's galleys link to (this
// page left out); none and count 0 when there is none.
int32_t* dpPageGetLinkedPageNums(DPPage* page, int32_t* count);
// With the Delete Text Clips option on, deletes the clipped characters of
// every galley; 0 or the error code.
int dpPageDeleteClips(DPPage* page);
// The laid-out edit count of the pages of the galleys (linked by next) and of
// the page becomes their edit count.
void dpPageSetReflowed(DPVisObj* galleys, DPPage* page);
// 1 when the page's text lines must be rebuilt (always without check); the
// rebuild-pending flag is then set.
int dpPageNeedsRebuild(DPPage* page, int check);
void dpPageSetLayerStateVersion(DPPage* page, int32_t version);
int dpPageHasFields(DPPage* page);
void dpPageClearFieldIds(DPPage* page);
// The next page (wrapping round to this one when asked) that has field ids,
// got as by dpDocGetPage; none when there is none.
DPPage* dpPageFindNextWithFields(DPPage* page, int wrap);
// The text group under the point, or none.
DPVisObj* dpPageFindTextAt(DPPage* page, float x, float y, float tolerance);
// The page's galley text with paragraph markup as a new string (the caller
// frees it), last galley first; none on failure.
ichar* dpPageGetMarkedUpText(DPPage* page, const char* prefsText, int flag);
// Before another page is deleted: objects of an edited page that live in
// other arenas are copied into its own; 0 or the error code.
int dpPageAdoptObjects(DPPage* page);
// Before the page `deleted` is deleted: galley links to it are cut; 0.
int dpPageTrimGalleyLinks(DPPage* page, DPPage* deleted);
