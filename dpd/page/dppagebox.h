// Page boxes, rotation and page scaling: the boxes read with inheritance,
// defaults and clipping when a page is loaded, set, and used to map the page
// as displayed.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

struct DPSelect;

// The value of the key in the page dictionary or its nearest ancestor that
// has a non-null value; none when no page, no dictionary, a dictionary of
// another document, or no ancestor has it.
DPObj* dpPageGetInheritedAttr(DPPage* page, const char* key);
// Reads a box (inherited) normalised into out. 0; 34 when no ancestor has
// the key (the error slot untouched); 35 when it is not an array; 12 when it
// does not hold four elements; the number conversion's error otherwise.
int dpPageReadBox(DPPage* page, const char* key, DPRect* out);
// Reads the page's boxes and rotation when it is loaded; 0, or the error
// code when a box cannot be read.
int dpPageLoadBoxes(DPPage* page);

// Copies of the boxes (zeros for no page); the getters of the optional boxes
// also give whether the page has them (has may be none).
DPRect* dpPageGetMediaBox(DPPage* page, DPRect* out);
DPRect* dpPageGetCropBox(DPPage* page, DPRect* out);
void dpPageGetBleedBox(DPPage* page, DPRect* out, int32_t* has);
void dpPageGetTrimBox(DPPage* page, DPRect* out, int32_t* has);

// Setters: the box is written as a new array into the page dictionary and,
// with a rectangle, into the record; 0 or the error code. Without a
// rectangle the MediaBox is rewritten as it is, the CropBox becomes the
// MediaBox, and the TrimBox and BleedBox become the CropBox.
int dpPageSetMediaBox(DPPage* page, const DPRect* rect);
int dpPageSetCropBox(DPPage* page, const DPRect* rect);
int dpPageSetTrimBox(DPPage* page, const DPRect* rect);
int dpPageSetBleedBox(DPPage* page, const DPRect* rect);
// Writes the box into the page dictionary only (an existing array is
// overwritten in place); the record and the modified state are untouched.
int dpPageStoreBox(DPPage* page, const char* key, const DPRect* rect);
// Writes the rectangle (none: the MediaBox) under the key and marks the
// document modified.
int dpPageSetBoxArray(DPPage* page, const DPRect* rect, const char* key);
// CropBox := rect (none: the MediaBox), with the flag the MediaBox too.
int dpPageSetBoxes(DPPage* page, const DPRect* rect, int alsoMediaBox);
// All four boxes := rect in the page dictionary; stops at the first failure.
int dpPageSetAllBoxes(DPPage* page, const DPRect* rect);

// Rotation. Quarter-turn codes: 0 none, 1 Rotate 90, 2 Rotate 180, 3 Rotate
// 270 (Rotate taken modulo 360; a value that is no multiple of 90 gives 0).
//
// The inherited Rotate; 0 when missing; a real is read as its nearest whole
// degree; any other value gives error 35 and 0.
int32_t dpPageGetRotate(DPPage* page);
// The code of the inherited Rotate, with its degrees when asked for.
uint8_t dpPageGetRotateCode(DPPage* page, int32_t* degrees);
// Stores degrees modulo 360 as the page's own Rotate and renews the rotation
// record; error 19 for an angle that is not a multiple of 90.
int dpPageSetRotate(DPPage* page, int32_t degrees);
void dpPageGetRotation(DPPage* page, DPPageRotation* out);
uint8_t dpPageGetStoredRotation(DPPage* page);
// Puts back a record saved with dpPageGetRotation, and its code.
void dpPageSetRotation(DPPage* page, const DPPageRotation* rotation, uint8_t code);
void dpPageClearRotation(DPPage* page);
// The matrix that maps the unrotated page onto the page as displayed, the
// MediaBox's lower-left corner at the origin; identity for no page.
void dpPageGetDefaultMatrix(DPPage* page, DPMatrix* out);

// Page scaling. Mode 0 scales the boxes by (sx, sy) about the MediaBox's
// lower-left corner (with a selection, the objects in the MediaBox too);
// mode 1 resizes MediaBox and CropBox about their centres; mode 2 cuts them
// from the bottom as displayed (by the rotation record) to sy of their
// height. With mark the page and document are marked modified. 0 or the
// error code.
int dpPageScale(DPPage* page, DPSelect* selection, int mode, const DPPageRotation* rotation, int scaleContent,
                int mark, float sx, float sy);
