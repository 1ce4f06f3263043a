// The looks of form fields the renderer builds when a field is not drawn
// from its own appearance (check boxes, radio buttons, text and choice
// values, highlight boxes), the field text and border lists they share
// with appearance writing, and small list operations of the form and
// annotation code.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"

struct DPFont;
struct DPFormField;
struct DPPage;
struct DPVisObj;
struct KVNChain;

// The field's look laid out at the origin, also kept as its visList; none
// when it has none.
DPVisObj* dpFormFieldCreateVisList(DPPage* page, DPFormField* field);
DPVisObj* dpRadioFieldCreateVisList(DPPage* page, DPFormField* field);
DPVisObj* dpCheckBoxFieldCreateVisList(DPPage* page, DPFormField* field);
DPVisObj* dpComboFieldCreateVisList(DPPage* page, DPFormField* field);
// A highlight box over the field in page coordinates, or none.
DPVisObj* dpFormFieldBuildVisList(DPPage* page, DPFormField* field, DPRect* box,
                                  KVNChain** chain);
// Whether the field is drawn from its own list rather than a built look.
int dpFormFieldNeedsDrawing(DPFormField* field, int regenerate);
// Frees the text lines held by the list's text-galley groups.
void dpVisListFreeGalleyLines(DPPage* page, DPVisObj* list);
// Every stroked path of the list filled with its stroke colour instead.
void dpVisListStrokesToFills(DPVisObj* list);

// The field's text as a text galley in the box (the field rectangle when
// none); framed, a clip group holding frame and text. None on failure.
DPVisObj* dpTextFieldCreateVisList(DPPage* page, DPFormField* field, const ichar* text,
                                   int hAlign, int vAlign, DPFont* font, const DPRect* box,
                                   int framed);
// The field's background and border rectangles, or none.
DPVisObj* dpFormFieldCreateBorderVisList(DPPage* page, DPFormField* field);
