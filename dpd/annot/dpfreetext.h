// Free-text annotations: their text handed to an editor as a group and
// written back (appearance, Contents), the default style string DS and the
// stroke-colour edit, which for a FreeText also rewrites its DA and DS and
// drops the rich-text variants (RC, IT) that would otherwise show the old
// text or colour.
#pragma once

#include "global/text/ichar.h"

struct DPAnnot;
struct DPFont;
struct DPPage;
struct DPVisObj;

// DS := "font: <name> <size>pt;font - stretch:Normal; text - align:left;
// color:#RRGGBB" from the record's first text (its normalised font name and
// size; "Courier" without one) and `rgb` (none: the appearance's colour,
// black when none is found). 0 or the error code.
int dpFreeTextAnnotSetStyle(DPPage* page, DPAnnot* record, const float* rgb);
// Paths of the normal appearance stroke in `rgb` and texts fill in it; the
// record's colour and C become rgb. For a FreeText the first text's font and
// size also give DA "/<font> <size> Tf r g b rg " (the font's own name
// without subset tag; a DA font that the form's DR holds keeps its name),
// the six digits after the first "color:#" of DS are replaced (the digits
// there, up to the next ";" or the end, when fewer than six) or appended,
// and RC and IT go. Nothing
// for a null or Text record; 15 "Cannot update annot stroke colour, no text
// in vis list" for a FreeText whose appearance holds no text, with no entry
// changed. 0 or the error code.
int dpFreeTextAnnotUpdateStrokeColour(DPPage* page, DPAnnot* record, const float rgb[3]);
// The record's normal visual list as the first child of a new Select group
// linked after the last object of the page's display list (parsed first),
// for a text editor to change. None with 15 "No Existing contents stream for
// Free Text Annot" for a record without list, or the parse's error.
DPVisObj* dpFreeTextAnnotGetTextGroup(DPPage* page, DPAnnot* record);
// The edited group written back: its first child becomes the normal
// appearance stream (`font`, the edited text's, registered in its Font
// resources under the name DA gives, when DA names one), the record's list
// is built again from it, Contents := `contents`, DS is written when
// missing, RC and IT go and the page is marked modified. The group leaves
// the page's display list. 0 or the error code.
int dpFreeTextAnnotSetContents(DPPage* page, DPVisObj* textGroup, DPAnnot* record,
                               const ichar* contents, DPFont* font);
// The DS colour digits of a component 0..1: times 255 to the nearest whole
// number, halves away from zero, clamped into 0..255.
int dpFreeTextColourByte(float component);
