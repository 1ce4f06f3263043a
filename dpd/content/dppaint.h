// Paint and colour of visual objects: adding, removing and recolouring the
// fill and stroke of paths (through their paint op) and text (through its
// render mode), line widths, bringing a colour into the colour space an
// object already uses, and the paint, white and blank tests.
//
// A colour converted into an object's space gets swatch index (the colour's
// defaultMark) -3; a removed fill or stroke gets -1. Text of the text
// engine's control characters (a font whose codes are Unicode values) keeps
// its render mode and colours, except that the missing-character placeholder
// (first char U+E001) may take a fill colour.
#pragma once

#include <cstdint>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/visual/dpvisual.h"

// Fill mode asking for an even-odd fill.
enum { DP_FILL_MODE_EVENODD = 2 };

// Gives a Path or Text object a fill colour and, where needed, a fill: with
// fill mode 2 a path becomes EoS (when it strokes, clip strokes counted) or
// EoF, text mode 2 or 0; otherwise only S becomes EoS and text mode 1 mode 2.
// With convert and a colour of another kind than the fill, the colour is
// converted into the fill's space (fallback: the stroke colour). Marks the
// enclosing forms changed and the page modified. 0 or the error code.
int dpVisObjApplyFillColour(DPPage* page, DPVisObj* obj, const DPColour* colour, int fillMode,
                            int convert);
// Gives a Path or Text object a stroke colour and a stroke (text of line
// width 0 gets 1.0). 0 or the error code.
int dpVisObjApplyStrokeColour(DPPage* page, DPVisObj* obj, const DPColour* colour, int convert);
void dpVisObjRemoveFill(DPVisObj* obj);
void dpVisObjRemoveStroke(DPVisObj* obj);
// Replace the colour only; a Path first keeps its fill in its saved-fill
// record (made in the page's object arena on first use).
void dpVisObjSetFillColour(DPPage* page, DPVisObj* obj, const DPColour* colour);
void dpVisObjSetStrokeColour(DPVisObj* obj, const DPColour* colour);
// The colour as drawn (outline-mode defaults not applied); kinds without
// colours give DeviceGray 0 with swatch index -1.
void dpVisObjGetFillColour(DPVisObj* obj, DPColour* out);
void dpVisObjGetStrokeColour(DPVisObj* obj, DPColour* out);
// dpVisListSetColour (dpvisual.h) and dpPathIsWhite (dppath.h) are built
// here too.

// Path: both widths and its box (heads of an Arrows group's line removed
// before and rebuilt after); Text: its line width. 0 or the error code.
int dpVisObjSetLineWidth(DPPage* page, DPVisObj* obj, float lineWidth, float nominalLineWidth);
float dpVisObjGetLineWidth(DPVisObj* obj);
// Text: its render mode fills / strokes; Path: it paints a fill / strokes
// (clip strokes counted); Group: any child does.
int dpVisObjHasFill(DPVisObj* obj);
int dpVisObjHasStroke(DPVisObj* obj);
int dpGroupHasFill(DPVisObj* group);
int dpGroupHasStroke(DPVisObj* group);

// Writes the source into the target in the target's colour space (a target
// without one takes the fallback's kind), the target's links to colour-space
// records cleared.
void dpColourConvertToSpaceOf(DPPage* page, DPColour* target, const DPColour* source,
                              const DPColour* fallback);
// RGB kinds: DeviceRGB; CMYK kinds: DeviceCMYK; other kinds: a DeviceGray or
// DeviceCMYK source copied, any other its DeviceCMYK form.
void convertColourToKind(DPColour* target, const DPColour* source, uint8_t kind);
// White within 5e-4 (CMYK: no ink); other kinds test their base with the
// tint transform or alternate applied; without a base not white.
int dpColourIsWhite(const DPColour* colour);
// 1 when the chain (groups searched) paints nothing but white with paths
// (guides and pure clips aside); text and images do not count.
int dpVisListIsBlank(DPPage* page, DPVisObj* first);

// Marks every Form group around the object changed, so that its form is
// written again (not while forms are edited in place).
void dpGroupSetContentChanged(DPPage* page, DPVisObj* obj);

// Copies both colours of the path out, then replaces each white one by
// DeviceGray 0.996 (for colour-key masking); 1 when one was replaced.
int dpPathSaveColours(DPPage* page, DPVisObj* path, DPColour* savedFill, DPColour* savedStroke);
void dpPathRestoreColours(DPVisObj* path, const DPColour* savedFill, const DPColour* savedStroke);
// The objects of the page, depth first, that fill or stroke (parsing it on
// demand; 0 when it cannot be parsed).
int32_t dpPageCountPaintedObjects(DPPage* page);
