// Free-text annotations: the default style string DS and the stroke-colour
// edit, which for a FreeText also rewrites its DA and DS and drops the
// rich-text variants (RC, IT) that would otherwise show the old colour.
#pragma once

struct DPAnnot;
struct DPPage;

// DS := "font: <name> <size>pt;font - stretch:Normal; text - align:left;
// color:#RRGGBB" from the record's first text (its normalised font name and
// size; "Courier" without one) and `rgb` (none: the appearance's colour,
// black when none is found). 0 or the error code.
int dpFreeTextAnnotSetStyle(DPPage* page, DPAnnot* record, const float* rgb);
// Paths of the normal appearance stroke in `rgb` and texts fill in it; the
// record's colour and C become rgb. For a FreeText the first text's font and
// size also give DA "/<font> <size> Tf r g b rg ", the six digits after the
// first "color:#" of DS are replaced (the digits there, up to the next ";"
// or the end, when fewer than six) or appended, and RC and IT go. Nothing
// for a null or Text record; 15 "Cannot update annot stroke colour, no text
// in vis list" for a FreeText whose appearance holds no text, with no entry
// changed. 0 or the error code.
int dpFreeTextAnnotUpdateStrokeColour(DPPage* page, DPAnnot* record, const float rgb[3]);
// The DS colour digits of a component 0..1: times 255 to the nearest whole
// number, halves away from zero, clamped into 0..255.
int dpFreeTextColourByte(float component);
