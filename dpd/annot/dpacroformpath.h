// The looks of form fields the renderer builds when a field is not drawn
// from its own appearance (check boxes, radio buttons, text and choice
// values, highlight boxes), the field text and border lists they share
// with appearance writing, and small list operations of the form and
// annotation code (the stroke-to-fill rewrite of annotation lists is
// dpVisListStrokesToFills, dpannotappear.h).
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

// The field's look laid out at the origin, made in a new arena that
// becomes the record's chain, the look its visList (the old ones freed);
// none when it has none or it cannot be made, the record then unchanged.
// The page is parsed first.
DPVisObj* dpFormFieldCreateVisList(DPPage* page, DPFormField* field);
DPVisObj* dpRadioFieldCreateVisList(DPPage* page, DPFormField* field);
DPVisObj* dpCheckBoxFieldCreateVisList(DPPage* page, DPFormField* field);
DPVisObj* dpComboFieldCreateVisList(DPPage* page, DPFormField* field);
// A highlight box over the field in page coordinates at opacity 0.7, made
// in the record's chain (created when missing), for signatures, pictures and
// plain push buttons, or any field in form-appearance mode; else none.
DPVisObj* dpFormFieldBuildVisList(DPPage* page, DPFormField* field, DPRect* box,
                                  KVNChain** chain);
// Whether the field is drawn from its own list rather than a built look:
// every field but an editable text field, whose value is laid out afresh;
// every field in regenerate mode.
int dpFormFieldNeedsDrawing(DPFormField* field, int regenerate);
// Frees the text lines held by the list's text-galley groups (their
// pointers cleared), groups walked through.
void dpVisListFreeGalleyLines(DPPage* page, DPVisObj* list);

// The field's text as a text galley in the box (the field rectangle when
// none); framed, a clip group holding frame and text. None on failure.
DPVisObj* dpTextFieldCreateVisList(DPPage* page, DPFormField* field, const ichar* text,
                                   int hAlign, int vAlign, DPFont* font, const DPRect* box,
                                   int framed);
// The field's background and border rectangles, or none.
DPVisObj* dpFormFieldCreateBorderVisList(DPPage* page, DPFormField* field);
