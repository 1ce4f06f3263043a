// The document's colour catalogue (swatches): the colours that the text and
// paths of the first pages use, each under a small index that text
// attributes (fill and stroke swatches) refer to, so that the same colour
// keeps its number across pages and across an export and a re-import. The
// catalogue is built on first use, grows as objects are recoloured, and can
// be stored in the file as a private Form XObject (catalogue key KVA_AP, its
// offset under KVA_OFFSET) and read back from it.
//
// Entries and their colours are heap records independent of the pages; they
// live until dpDocFreeSwatches or the document is freed.
#pragma once

#include <cstdint>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"

struct DPVisObj;

// Pages looked at when the catalogue is built.
enum { DP_SWATCH_MAX_PAGES = 100 };

struct DPSwatch {
    DPColour* colour;  // heap copy with its base chain (dpColourFree), no tint transform
    int32_t textFlag;  // 1 when a text object uses the colour
    int32_t index;     // the swatch index
};

// The catalogue's entries (built on first use) and their count; none (count
// 0) when swatches are disabled, building is suppressed, there is no
// document, the document has resource pages, nothing was found, memory ran
// out or the progress object cancelled the build (error 31 recorded, no
// catalogue left). `progressText` is reported per page, may be none.
DPSwatch* dpDocBuildSwatches(DPDOC* doc, int32_t* count, const char* progressText);
// As dpDocBuildSwatches with "Building swatches catalogue...", the suppress
// flag lifted for the build.
DPSwatch* dpDocGetSwatches(DPDOC* doc, int32_t* count);
// The catalogue's distinct colours, sorted by kind (highest first; equal
// kinds in order of first use), Bad Space colours left out: a new kvnMalloc
// array the caller frees with free(), or none (count 0). The records' base
// pointers lead into the catalogue (valid while it lives). Sorts the
// catalogue's entries in place.
DPColour* dpDocLoadColourSpaceArray(DPDOC* doc, int32_t* count);
// The swatch index of the colour: -1 for a colour whose default mark is -1,
// the index of the first equal entry, else with `defaultFlag` the index of
// the first black entry (0 when none is), without it -2. No catalogue: -2.
int32_t dpDocFindSwatch(DPDOC* doc, const DPColour* colour, int defaultFlag);
// dpDocFindSwatch with the default flag set.
int32_t dpDocGetSwatchIndex(DPDOC* doc, const DPColour* colour);
// Appends a heap copy of a colour that is neither default-marked (-1) nor
// found, with index = the last entry's index + 1 (1 in an empty catalogue)
// and text flag = !pathFlag; the list is made when there is none. 0 or the
// error code (no memory).
int dpDocAddSwatch(DPDOC* doc, const DPColour* colour, int pathFlag);
// Copies the colour of the entry with that index into *out (a borrowed
// record: its base chain is the catalogue's) and answers 1; index -1 copies
// the first entry's colour with default mark -1. No such entry, no
// catalogue or an empty one: 0.
int dpDocGetSwatchColour(DPColour* out, DPDOC* doc, int32_t index);

// Stores the catalogue: a new Form XObject drawing one copy of the first
// non-Unicode Text object of the document per swatch (its fill the swatch's
// colour, render mode 0), KVA_OFFSET in its dictionary, referred to by the
// document catalogue under KVA_AP. The page borrowed for the text is left as
// it was and released. The detached Form group (in that page's arena: valid
// only while another holder keeps the page loaded), or none.
DPVisObj* dpDocCreateColourArrayForm(DPDOC* doc);
// Rebuilds the catalogue from the KVA_AP form (nothing when a catalogue
// exists or there is no KVA_AP stream) and removes KVA_AP from the
// catalogue dictionary. 0 or the error code; on failure no catalogue is left
// and KVA_AP stays.
int dpDocLoadColourArrayAP(DPDOC* doc);
// Reads a stored form: Subtype Form required, KVA_OFFSET (when present) into
// *offset; the form is drawn off the document's first page and the colours
// of what it draws are added to the list from index *offset. The list's
// entries, or none with the error recorded (the list keeps what was added).
DPSwatch* dpColourArrayReadForm(DPStream* form, KVNBuff* list, int32_t* count, int32_t* offset);

void dpDocSetColourArrayOffset(DPDOC* doc, int32_t offset);
// offset + swatch count; 0 without document.
int32_t dpDocGetColourArrayEnd(DPDOC* doc);
// Frees the catalogue (and the cached colour array); rebuilt on demand.
void dpDocFreeSwatches(DPDOC* doc);
void dpDocFreeColourArrayCache(DPDOC* doc);

// Adds one colour to a list of DPSwatch entries: Pattern and Shade colours
// never; an equal colour only sets the entry's text flag (for a text
// colour); a new one is appended as a heap copy (tint transform applied into
// its base, the copy without the transform) with index firstIndex + *count.
// 0 or the error code.
int dpSwatchListAddColour(DPParseContext* ctx, KVNBuff* list, int32_t* count,
                          const DPColour* colour, int pathFlag, int32_t firstIndex);
// Adds the colours of a display list walked from `first` (none: the page's
// first object): filled or stroked non-Unicode text, painting non-guide
// paths; then DeviceGray black and DeviceRGB red as text colours. 0 or the
// error code.
int dpPageCollectSwatchColours(DPPage* page, DPVisObj* first, int32_t firstIndex, KVNBuff* list,
                               int32_t* count);
// qsort order of DPSwatch entries: colour kind, highest first.
int dpColourCompareKindDesc(const void* a, const void* b);
