// The annotation records and form-field records of a page, as the
// rasteriser draws their appearances.
#pragma once

#include <cstdint>

#include "global/geom/quad.h"

struct DPAnnot;
struct DPFormField;
struct DPPage;
struct DPVisObj;
struct KVNChain;

// Annotation kinds.
enum : int32_t {
    DP_ANNOT_NONE = 0,
    DP_ANNOT_TEXT = 1,
    DP_ANNOT_LINK = 2,
    DP_ANNOT_FREETEXT = 3,
    DP_ANNOT_SQUARE = 4,
    DP_ANNOT_POLYGON = 8,
    DP_ANNOT_POPUP = 10,
    DP_ANNOT_HIGHLIGHT = 12,
    DP_ANNOT_STAMP = 13,
};

// An annotation's appearance list with its own arena and box.
struct DPAnnotVisInfo {
    DPVisObj* list;
    KVNChain* chain;
    DPRect bbox;
};

// The page's annotation list, or none. Records are not read yet: a page
// that lists annotations records 26; one without says nothing.
DPAnnot* dpPageGetAnnotList(DPPage* page);
// A new array of the list's records (the caller frees it), or none.
DPAnnot** dpAnnotListGetArray(DPAnnot* list, int32_t* count);
int32_t dpAnnotGetType(DPAnnot* annot);
// 1 for the shape kinds 4 to 8.
int dpAnnotTypeIsShape(int32_t kind);
DPVisObj* dpAnnotGetVisList(DPAnnot* annot);
void dpAnnotSetVisList(DPAnnot* annot, DPVisObj* list);
DPAnnotVisInfo* dpAnnotGetVisListInfo(DPAnnot* annot);
// The record's rectangle in page space; 0 or the error.
int dpAnnotGetRecordRect(DPAnnot* annot, DPRect* out);
// The two scale factors applied while its list is drawn.
void dpAnnotGetOffset(DPAnnot* annot, float* sx, float* sy);
float dpAnnotGetOpacity(DPAnnot* annot);
int dpAnnotIsRotated(DPAnnot* annot);
// For a Highlight whether its appearance differs from its rectangle (1 for
// the other kinds).
int dpAnnotUsesOwnAppearance(DPPage* page, DPAnnot* annot);
// For a FreeText 0 when its list's box is one of the page's boxes.
int dpAnnotBBoxIsNotPage(DPPage* page, DPAnnot* annot);

// The page's form-field records, or none (26 recorded as above when the
// page lists a widget annotation).
DPFormField* dpPageGetFormFields(DPPage* page);
DPFormField* dpFormFieldGetNext(DPFormField* field);
DPRect dpFormFieldGetRect(DPFormField* field);
// The field's appearance list with its arena and rectangle, or none.
DPVisObj* dpFormFieldGetVisList(DPFormField* field, KVNChain** chain, DPRect* rect);
int dpFormFieldNeedsDrawing(DPFormField* field, int regenerate);
// Hidden or NoView.
int dpFormFieldIsHidden(DPFormField* field);
int dpFormFieldIsEditableText(DPFormField* field);
// A freshly built appearance list (in an arena of its own), or none.
DPVisObj* dpFormFieldCreateVisList(DPPage* page, DPFormField* field);
// Frees the text lines held by the list's text-galley groups.
void dpVisListFreeGalleyLines(DPPage* page, DPVisObj* list);
