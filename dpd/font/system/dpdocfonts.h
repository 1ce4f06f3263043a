// The document's font list: one entry per distinct font resource of the
// document's pages (resource pages first), built once on first request and
// kept in the document; the fonts of a display list added to it; text
// objects pointed at its font records; the simple look-ups in it; and the
// fresh subset tag given to fonts whose names collide.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dpd/font/system/dpfontlist.h"
#include "dpd/syntax/dptypes.h"

struct DPVisObj;

// The scan stops after the page at which more than this many entries were
// collected; the document remembers that page (dpDocFontListWarning).
enum { DP_FONT_LIST_SCAN_LIMIT = 250 };

// The document's font list and its count, built on the first call (none
// for no document).
DPFontList* dpDocGetFontList(DPDOC* doc, int32_t* count);
// The kept list, or a new one built from the resource pages (their entries
// marked fromResPage) and every page: names from BaseFont (else Name; an
// unnamed Type 3 font gets Name "type3Font<n>"), East-Asian names converted,
// sorted in font-list order, repeats of one dictionary dropped, and a name
// shared by another dictionary with another program given a fresh subset
// tag (recorded for the save). None with count 0 when no font was found or
// on failure (the error stays recorded; nothing is kept, so the next call
// builds again).
DPFontList* dpDocBuildFontList(DPDOC* doc, int32_t* count);
// When the build stopped early, the warning "Font list incomplete: more than
// 250 fonts found by page %d of %d; later pages were not scanned" in `out`
// and 1; otherwise an empty text and 0.
int dpDocFontListWarning(DPDOC* doc, char* out, size_t size);

// Adds the fonts of the text objects of the display list from `first`
// (depth first) through `last` and all it holds (none: to the end of the
// list) to the document's font list, which is then sorted with repeats of
// one name and dictionary dropped. On a document whose list was never built
// the result is the display list's fonts alone, and it is kept as the
// document's list. 0, also when nothing was added; error 4 when the working
// buffer cannot be made (the document's list stays as it was).
int dpFontListAddVisListFonts(DPPage* page, DPVisObj* first, DPVisObj* last);
// Every text object of the display list from `first` through `last` and all
// it holds (none: to the end of the list) takes the font record of the
// first document entry whose name, subset tag skipped, equals its font's
// name, tag skipped. Error 15 "No fonts in the document" without a list.
int dpVisListRebindFonts(DPPage* page, DPVisObj* first, DPVisObj* last);

// Look-ups in the list as it is (none are built): the font record of the
// first entry whose name equals `name` exactly; whose name equals it with a
// six-letter subset tag skipped on both sides; whose name (tag skipped)
// normalised without style cleaning equals `normalised`. With `vanduOnly`
// only fonts whose dictionary holds a boolean VanduFont qualify.
DPFont* dpDocFindFontByListName(DPDOC* doc, const char* name);
DPFont* dpDocFindFontByBaseName(DPDOC* doc, const char* name, int vanduOnly);
DPFont* dpDocFindFontByNormalisedName(DPDOC* doc, const char* normalised, int vanduOnly);

// Gives the font a fresh subset tag: "XXXXXX+" and the name after its first
// "+", drawn again while an entry of the document's list has that name, set
// as the dictionary's BaseFont and, with a descriptor, its FontName. With
// `record` the font and `name` are first appended to the document's
// font-name exchange list, so that the save writes the old names. 0 or the
// error of the dictionary update.
int dpDocRecordFont(DPDOC* doc, DPFont* font, DPDict* descriptor, const char* name, int record);
// Seeds the letters of fresh subset tags (tests repeat a run with it).
void dpFontSeedSubsetTags(uint32_t seed);

// One record of the document's retagged-font list, kept in the buffer the
// writer reads as its font-name exchange list (doc->pendingRenames, counted
// by doc->pendingRenameCount): the save writes the previous name into the
// dictionary's BaseFont and its descriptor's FontName. Laid out as the
// writer's record (DPFontRename).
struct DPRetaggedFont {
    DPDict* fontDict;
    char previousName[512];
};

// Copies a font name into an entry's 128 bytes, cut on a UTF-8 character
// boundary.
void dpFontListSetName(DPFontList* entry, const char* name);
