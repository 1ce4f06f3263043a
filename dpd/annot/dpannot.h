// Annotation dictionaries as PDF objects: the page's Annots array, new
// annotation dictionaries, their border, rectangle, colour, icon and text
// entries, link actions and destinations, and the link that best covers an
// area. No records of their own (the page's annotation records are
// dpannotlist.h). Missing arguments record error 35 where the contract says
// so; getters answer none for absence.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"

struct DPAnnot;
struct DPPage;
struct KVNRange;

// ---------------------------------------------------------------------------
// The page's Annots array. It is seen only when the page dictionary belongs
// to the page's document; otherwise the page has no annotations.

int32_t dpPageGetAnnotCount(DPPage* page);
// Entry `index` with references followed; none for an entry that is not a
// dictionary or without a (visible) array; error 19 "Array index out of
// bounds" for an index outside the array.
DPDict* dpPageGetAnnot(DPPage* page, int32_t index);
// The same without the document test.
DPDict* pageGetAnnotDict(DPPage* page, int32_t index);
// Appends a reference to the (indirect) dictionary, making Annots when
// missing; 0 or the error code.
int dpPageAddAnnot(DPPage* page, DPDict* annot);
// The first entry that refers to the dictionary (or holds it directly), or -1.
int32_t dpPageFindAnnot(DPPage* page, DPDict* annot);
// Removes entry `index` (19 "Index for dpPageDeleteAnnot" outside the
// array); a referenced object goes from the file too unless `keep`.
int dpPageDeleteAnnot(DPPage* page, int32_t index, int keep);
// Removes every entry with its referenced object.
void dpPageDeleteAllAnnots(DPPage* page);
// The annotation's id: the index of its entry written in base 62 ("A" for
// 0) into `out` (at least 8 bytes). 10 for missing arguments, 15 when the
// dictionary is not in the visible array.
int dpAnnotGetOidStr(DPPage* page, DPDict* annot, char* out);

// ---------------------------------------------------------------------------
// New dictionaries

// A new indirect annotation of the subtype over the rectangle, with C
// [0 0 0], H /I and Border [0 0 1]; not added to Annots. None on failure.
DPDict* dpAnnotCreate(DPDOC* doc, const DPRect* rect, const char* subtype);
// The dictionary of a new annotation record of the kind: Subtype, Rect,
// Type and F (28 for Text and Popup, none for Link, else 4); with a popup
// rectangle a Popup annotation whose reference is appended to Annots (the
// annotation itself is left to the caller). Marks the page modified.
DPDict* dpPageCreateAnnotDict(DPDOC* doc, DPPage* page, const DPRect* rect, const DPRect* popup,
                              int open, int32_t kind);

// ---------------------------------------------------------------------------
// Entries

// Border width (third element: an integer, a real truncated, else 1) and
// dashed (four elements); no Border: 0 and 0.
int dpAnnotGetBorderWidth(DPDict* annot, int32_t* width, int32_t* dashed);
int dpAnnotSetBorderWidth(DPDict* annot, int32_t width, int dashed);
// The rectangle: a private R array when present, else Rect; 0 or the error
// code (neither: the current code, 34 when none is recorded).
int dpAnnotGetRect(DPDict* annot, DPRect* out);
int dpAnnotSetRect(DPDict* annot, const DPRect* rect);
// C (main non-zero) or IC as three reals.
int dpAnnotSetColour(DPDict* annot, int main, float r, float g, float b);
// The three components of C; none gives black; fewer than three elements
// give 12.
int dpAnnotGetColour(DPDict* annot, float* r, float* g, float* b);
// Name (NM removed); null removes Name.
int dpAnnotSetIconName(DPDOC* doc, DPDict* annot, const char* name);
// A string under the key from the C text, else from the UTF-16 text; both
// null remove the key.
int dpDictSetTextString(DPDOC* doc, DPDict* dict, const char* text, const ichar* itext,
                        const char* key);
int dpDictSetBool(DPDict* dict, int value, const char* key);
DPObj* dpAnnotGetSubtype(DPDict* annot);
// 1 when the dictionary carries an integer VanduStamp entry.
int dpDictIsVanduStamp(DPDict* dict);

// ---------------------------------------------------------------------------
// Actions and destinations. Setters need the action A (none: the current
// code, nothing changed); a null dictionary is error 35.

// A new indirect action of the type stored as A; the value of A, or none.
DPObj* dpAnnotAddAction(DPDict* annot, const char* type);
int dpAnnotSetURL(DPDict* annot, const char* text);
// New C strings (the caller frees them), or none.
char* dpAnnotGetURL(DPDict* annot);
int dpAnnotSetIID(DPDict* annot, const char* text);
char* dpAnnotGetIID(DPDict* annot);
int dpAnnotSetActionFile(DPDict* annot, const char* path);
char* dpAnnotGetActionFile(DPDict* annot);
// D of the action: [page /Fit], [page /XYZ x y zoom], [page /FitR l b r t].
int dpAnnotSetDestFit(DPDOC* doc, DPDict* annot, int32_t pageIndex);
int dpAnnotSetDestXYZ(DPDOC* doc, DPDict* annot, int32_t pageIndex, DPPoint at, float zoom);
int dpAnnotSetDestFitR(DPDOC* doc, DPDict* annot, int32_t pageIndex, DPPoint topLeft,
                       DPPoint bottomRight);
// The action's type name: S of A, "GoTo" for a Dest without A; none (with
// 35 or 12 recorded) for what is not a link.
DPObj* dpAnnotGetActionType(DPDict* annot);
// 1 for GoTo, GoToR, URI, Launch and the private box actions.
int dpAnnotHasSupportedAction(DPDict* annot);
// The private Flags and End of a link's action (35 for another subtype).
int dpLinkAnnotSetFlags(DPDict* annot, int32_t flags);
int dpLinkAnnotGetFlags(DPDict* annot, int32_t* flags);
int dpLinkAnnotSetEnd(DPDict* annot, const KVNRange* pageRange);
// The link with a supported action covering more than half of the area
// with the largest overlap (the earlier on equal overlaps), or none.
DPDict* dpPageGetBestLinkAnnot(DPPage* page, const DPRect* rect);
// The links that look-up weighs, read once for many areas of one page: each
// annotation with a supported action and a rectangle (normalised), in the
// order of Annots. *count gets their number, *hasAnnots whether the page has
// an Annots array at all. Null with count 0 when there are none, with count
// -1 when memory ran out (error 4). Free the array.
struct DPLinkRect {
    DPRect box;
    DPDict* annot;
};
DPLinkRect* dpPageGetLinkRects(DPPage* page, int32_t* count, int* hasAnnots);
// dpPageGetBestLinkAnnot over such a list: the same link for the same area.
DPDict* dpLinkRectsBest(const DPLinkRect* links, int32_t count, const DPRect* rect);
