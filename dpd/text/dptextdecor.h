// Text decorations: the underline and strike record a single-character text
// object may own, and the decoration paths of a page: underline and strike
// paths that the text engine adds for decorated text, each known by a unique
// id, so that the content-stream writer can tag them (KvnTDA) and a later
// read can tell them from the page's own drawing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"
#include "global/text/ichar.h"

struct DPMatrix;
struct DPPage;
struct DPVisObj;

// One line of a decoration. Bits of the change mask (set where the chars of
// a selection differ, so that applying leaves the value alone).
enum : uint8_t {
    DP_DECOR_CHANGED_COLOUR = 0x01,
    DP_DECOR_CHANGED_OFFSET = 0x02,
    DP_DECOR_CHANGED_WIDTH = 0x04,
    DP_DECOR_CHANGED_TYPE = 0x08,
    DP_DECOR_CHANGED_AUTO_OFFSET = 0x10,
    DP_DECOR_CHANGED_AUTO_WIDTH = 0x20,
    DP_DECOR_CHANGED_TEXT_COLOUR = 0x40,
    DP_DECOR_CHANGED_LABEL = 0x80,
};
enum { DP_DECOR_LABEL_MAX = 39, DP_DECOR_UID_MAX = 9 };

struct DPDecorationEntry {
    uint8_t type;        // 0 none
    uint8_t autoOffset;  // the offset follows the font size
    uint8_t autoWidth;   // the width follows the font size
    uint8_t textColour;  // drawn in the text's fill; else its own colour, known by its uid
    uint8_t changeMask;
    uint8_t endsInSpace;
    uint8_t noPath;  // drawing leaves this entry's own path out
    float offset;  // from the baseline, upwards, in text space
    float width;
    float leftExtension;
    float rightExtension;
    ichar label[DP_DECOR_LABEL_MAX + 1];  // strike only
    char uid[DP_DECOR_UID_MAX + 1];
    DPColour colour;
};

// Entry 0 the underline, entry 1 the strike.
struct DPDecoration {
    DPDecorationEntry entry[2];
};

// A new record in the arena: both entries absent, automatic offset and
// width, in the text colour, own colour black. None on failure.
DPDecoration* dpDecorationCreate(KVNChain* arena);
// A copy in the arena; none for none or on failure (recorded).
DPDecoration* dpDecorationCopy(KVNChain* arena, const DPDecoration* record);
// Both entries absent.
void dpDecorationClear(DPDecoration* record);
// The same record, or both present with equal entries (types; automatic
// flags and, when not automatic, widths and offsets within 5e-4; text-colour
// flags and, when not set, colours). Labels, extensions and uids are not
// compared.
int dpDecorationEntryEqual(const DPDecorationEntry* a, const DPDecorationEntry* b);
int dpDecorationEqual(const DPDecoration* a, const DPDecoration* b);
// The type of entry 0 or 1; 0 for none or another index.
int dpDecorationGetType(const DPDecoration* record, int index);
// Setters of entry 0 or 1 (other indexes ignored), each clearing its change
// bit.
void dpDecorationSetAutoWidth(DPDecoration* record, int index, int on);
void dpDecorationSetUseTextColour(DPDecoration* record, int index, int on);
void dpDecorationSetColour(DPDecoration* record, int index, const DPColour* colour);
void dpDecorationSetWidth(DPDecoration* record, int index, float width);
// Drawing skips the entry's own path while the flag is set.
void dpDecorationSetNoPath(DPDecoration* record, int index, int on);
// The strike's label (isStrike must be 1): at most 39 units; none clears it.
void dpDecorationSetLabel(DPDecoration* record, int isStrike, const ichar* text);
// Follows a transform of its text: with sx and sy the matrix's horizontal
// and vertical scales, both entries' width and offset (unless automatic)
// grow by sy, their extensions by sx.
void dpDecorationScale(DPDecoration* record, const DPMatrix* matrix);
// Reads an entry of a KvnTDD mark: "o" offset, "w" width (each turning its
// automatic value off), "uid" name (at most 9 chars; the entry then has its
// own colour), "l" label (UTF-8 string).
void dpDecorationFromDict(DPDecorationEntry* entry, DPDict* dict);
// The text form of entry 0 or 1 of the record, as written inside a KvnTDD
// mark: "/o N " unless the offset is automatic, "/w N " unless the width is,
// "/uid /NAME " unless drawn in the text colour (a uid made, or replaced when
// it is not wholly of the random-name alphabet), "/l (TEXT) " with the label
// in UTF-8, "\", "(" and ")" escaped. Into the buffer; none for an absent
// entry, and none with error 1 when the buffer is too small.
const char* dpTDToStr(DPDecoration* record, int index, char* buffer, size_t size);

// Records the path as a decoration of the page with a new random unique id
// (kept in the page's decoration arena, freed with the page). 0 or the
// error code.
int dpPageDecorationAdd(DPPage* page, DPVisObj* path);
// Records an object drawn for entry `index` of the record (borrowed: it
// lives with its text): its uid is the entry's. 0 or the error code.
int dpPageDecorationAddEntry(DPPage* page, DPVisObj* object, DPDecoration* record, int index);
// Nonzero, with the path's unique id copied into `out` (at most size - 1
// characters and a terminator), when the path is a decoration of the page;
// an entry's empty uid is made then, and one outside the random-name
// alphabet made afresh. 0 otherwise.
int dpPageDecorationGetUID(DPPage* page, const DPVisObj* path, char* out, size_t size);
// Whether the page's decorations are drawn and not freed since; marking
// them so.
int dpPageDecorationsDrawn(const DPPage* page);
void dpPageDecorationsSetDrawn(DPPage* page);
// Calls `each` for every recorded object, newest first, then forgets them
// all and empties the decoration arena.
void dpPageDecorationsClear(DPPage* page, void (*each)(DPPage* page, DPVisObj* object, void* user),
                            void* user);
