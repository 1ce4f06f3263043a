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
// A non-zero integer Rotate, else (without Rotate) a non-zero Rotation.
int dpAnnotIsRotated(DPAnnot* annot);
const char* dpAnnotGetIconName(DPAnnot* annot);
int dpAnnotIsText(DPAnnot* annot);
// A Text annotation without Name or with one of the seven icon names.
int dpAnnotIsComment(DPDict* annot);
// Name without a leading "SB"/"SH"; "Note" without Name; empty for null.
void annotReadIconName(DPDict* annot, char out[1024]);
int32_t annotIconCode(const char* name);
int32_t annotIconCodeFromDict(DPDict* annot);
