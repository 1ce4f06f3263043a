// Unicode-to-glyph (UniGid) maps: for one font, which glyph of its program
// shows which Unicode value under which CID. Map texts that callers supply
// wait in the document for their font (found by its dictionary's unique id)
// and are applied when the font's map is first made; shaped text adds
// entries one by one. Every entry keeps the font's ToUnicode CMap in step
// and maps its CID to the glyph in the CIDToGID array, so that the writer
// rewrites both before the document is saved (dpDocUpdateFontMaps).
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPFont;

// One entry of a font's map (held back to back in the font's buffer).
struct DPUniGidEntry {
    uint16_t cid;
    uint16_t unicode;
    uint16_t gid;
    uint8_t zeroWidth;  // the glyph was recorded with width 0
};

enum { DP_UNIGID_NAME_MAX = 128, DP_UNIGID_UID_MAX = 350 };

// A map text waiting for the font of its unique id (heap record; the
// document's list, newest first).
struct DPUniGidPending {
    char fontName[DP_UNIGID_NAME_MAX + 1];
    char uid[DP_UNIGID_UID_MAX + 1];
    char* text;     // heap copy
    DPFont* font;   // the font it was applied to, or none
    int32_t count;  // separators met while applying
    DPUniGidPending* next;
};

// Pending maps of a document.
//
// Pushes a copy of the map text for the font of that unique id (name and id
// cut to their limits); 0 or the error code (no document or text: 24).
int dpDocAddUniGidMap(DPDOC* doc, const char* fontName, const char* uid, const char* text);
// Frees every pending record with its text (when the document goes).
void dpDocFreeUniGidMaps(DPDOC* doc);

// A font's map.
//
// Makes the font's map when it has none and applies its pending map text;
// 0 or the error code (a map that exists already: 0, nothing applied).
int dpFontUniGidMapCreate(DPFont* font);
// Applies the newest pending record whose unique id is the font
// dictionary's. Map text: items "cid:gid:uni" (hexadecimal, each at most
// 16 bits) separated by spaces, an optional fourth part ":" and one
// character marking the glyph zero-width. An item that is not of that form,
// whose CID lies outside the extended CIDToGID map or whose glyph is past
// the program's glyph count stops the map with error 14 (items before it
// stay applied). 0 when applied or when no record matches.
int pendingToMapping(DPFont* font);
// Adds the (glyph, Unicode) pair under the CID, keeping the ToUnicode CMap
// in step (the code reads as that value alone; the CMap is marked
// modified). Answers the CID that holds the pair: an earlier entry's CID
// when the pair is there already, else `cid`; -1 when memory runs out. The
// first add makes the map and applies the pending map text first.
int dpFontUniGidMapAdd(DPFont* font, int cid, int gid, int unicode);
// dpFontUniGidMapAdd for a font; none: -1.
int dpFontAddUniGidMapping(DPFont* font, int cid, int gid, int unicode);
// The CID of the first entry holding the pair; -1 when none.
int dpFontUniGidMapLookup(DPFont* font, int gid, int unicode);
// The first entry of the CID with its zero-width flag set to `flag`; none
// when absent.
DPUniGidEntry* dpFontUniGidMapFind(DPFont* font, int cid, int flag);
// The zero-width flag of the CID's first entry; 0 when none.
int dpFontUniGidMapGetFlag(DPFont* font, int cid);
// The entries (borrowed: valid until the next add) and their number; none
// and 0 when the font has no map.
DPUniGidEntry* dpFontGetUniGidMap(DPFont* font, int32_t* count);
// Sets the pending flag (the CIDToGIDMap is to be rewritten); answers its
// previous value.
int dpFontSetUniGidPending(DPFont* font, int value);
// The pending flag; 0 for none.
int dpFontGetUniGidPending(DPFont* font);
// Sets the modified flag of the font's ToUnicode CMap (none: nothing).
void dpFontSetToUnicodeModified(DPFont* font, int flag);
