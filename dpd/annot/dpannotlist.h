// The page's annotation records: one DPAnnot per drawable annotation of
// the page's Annots (links, widgets and popups get none), read on first
// request and freed with the page, with the kinds table and the small
// queries the rasteriser and the server make on a record.
#pragma once

#include <cstdint>

#include "dpd/annot/dpannotrender.h"
#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"

struct DPName;

// The block size of a record's arenas. A typical appearance list takes
// under a kilobyte (a filled and stroked square about 900 bytes) and a page
// may hold thousands of records, each arena's memory faulted in page by
// page, so the arenas start small and add blocks only for large lists.
constexpr uint64_t DP_ANNOT_ARENA_BLOCK = 1024;

// One annotation (allocation tag "Annot Item"). Owns its three texts and
// the arenas of its two appearance blocks; the dictionaries are the
// document's.
struct DPAnnot {
    uint8_t kind;
    DPRect rect;  // R when present, else Rect
    DPDict* dict;
    uint8_t open;
    ichar* title;
    ichar* contents;  // line ends as CR
    ichar* subject;
    char modDate[100];    // the raw bytes of M, cut to 99
    char iconName[1024];  // icon of a Text, stamp name of a Stamp
    DPRect popupRect;
    DPDict* popupDict;
    DPAnnotVisInfo normal;
    DPAnnotVisInfo down;
    float colour[3];
    float colourRead[3];
    int32_t appearanceForced;
    int32_t page;          // 0-based
    float scaleX, scaleY;  // 1 after reading; within 5e-4 of 0: no scaling
    float opacityRead;
    float opacity;
    DPAnnot* next;
};

// Kinds.
int32_t dpAnnotTypeFromName(const char* name);
int32_t annotTypeFromSubtype(const DPName* name);
// The Subtype text of a kind; "Text" for 1 and every number not in the table.
const char* dpAnnotTypeGetName(int32_t kind);
// 1 for the shape kinds 4 to 8 / their names.
int dpAnnotTypeIsShape(int32_t kind);
int dpAnnotSubtypeIsShape(const char* name);

// The page's list: its first record, read when the page has none; none for
// a page without drawable annotations. Reading an annotation whose
// appearance cannot be built leaves that failure recorded.
DPAnnot* dpPageGetAnnotList(DPPage* page);
// Builds the list when the page has none; 0, or 4 when memory ran out (the
// records read so far stay).
int parseTextAnnot(DPPage* page);
int dpPageAppendAnnotItem(DPPage* page, DPAnnot* record);
int dpPageUnlinkAnnotItem(DPPage* page, DPAnnot* record, int free);
// Deletes the Annots entry of the record's popup with the popup object and
// forgets the popup (the record's pointer and the annotation's Popup key).
// 0 (also for no record or no popup), or 3 when the popup is not in Annots.
int dpPageRemoveAnnotItem(DPPage* page, DPAnnot* record);
// Removes every Text annotation of the page: its popup, its Annots entry
// with its object, and its record. 0, or the first failure's code (the
// annotations before it are gone).
int dpPageDeleteTextAnnots(DPPage* page);
// The record of the page whose dictionary has the same object id; none with
// 35 (no id) or 15 (no record).
DPAnnot* getDPAnnotFromDict(DPPage* page, DPDict* annot);
// A new array of the list's records in order (the caller frees it), or none.
DPAnnot** dpAnnotListGetArray(DPAnnot* list, int32_t* count);
void dpAnnotListFree(DPAnnot* list);
void dpAnnotFree(DPAnnot* record);
void dpAnnotListDump(DPAnnot* list);

// Record queries (null records answer 0, none or 1 for the opacity).
int32_t dpAnnotGetType(DPAnnot* annot);
DPDict* dpAnnotGetDict(DPAnnot* annot);
DPAnnot* dpAnnotGetNext(DPAnnot* annot);
DPVisObj* dpAnnotGetVisList(DPAnnot* annot);
void dpAnnotSetVisList(DPAnnot* annot, DPVisObj* list);
DPAnnotVisInfo* dpAnnotGetVisListInfo(DPAnnot* annot);
// The record's rectangle in page space; 0, or 35 for a null record.
int dpAnnotGetRecordRect(DPAnnot* annot, DPRect* out);
// The two scale factors applied while its list is drawn.
void dpAnnotGetOffset(DPAnnot* annot, float* sx, float* sy);
float dpAnnotGetOpacity(DPAnnot* annot);
// Stores the opacity (clamped into 0..1) in the record and as the real CA of
// the dictionary; an appearance read with an opacity of its own loses CA and
// ca from its drawing states, so the new value is not applied twice. Marks
// the appearance changed. 0, 35 for a null record, 19 for NaN, or the
// failure's code.
int dpAnnotSetOpacity(DPPage* page, DPAnnot* annot, float opacity);
// A non-zero integer Rotate, else (without Rotate) a non-zero Rotation.
int dpAnnotIsRotated(DPAnnot* annot);
// The stored values; the texts and the date are the record's own (borrowed).
// A null record gives zeros and none. Any output may be null.
void dpAnnotGetInfo(DPAnnot* annot, DPRect* rect, ichar** title, ichar** subject, ichar** contents,
                    const char** modDate, int32_t* open, DPRect* popupRect);
const char* dpAnnotGetIconName(DPAnnot* annot);
// The colour (RGB, 0..1) and line width of the record's appearance: the last
// stroking path of the normal list in paint order, unless a text that fills
// its glyphs comes first, which gives its fill colour. Nothing found: black,
// width 1, found 0. Text and null records: found 0, outputs untouched.
void dpAnnotGetColourInfo(DPAnnot* annot, float rgb[3], int32_t* found, float* width);
int dpAnnotIsText(DPAnnot* annot);
// A Text annotation without Name or with one of the seven icon names.
int dpAnnotIsComment(DPDict* annot);
// Name without a leading "SB"/"SH"; "Note" without Name; empty for null.
void annotReadIconName(DPDict* annot, char out[1024]);
int32_t annotIconCode(const char* name);
// The width and height of the icon box of the code (Note's for an unknown
// code).
void annotIconBoxSize(int32_t code, float* width, float* height);
int32_t annotIconCodeFromDict(DPDict* annot);
