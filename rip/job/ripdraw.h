// The drawing callbacks of slots 0 to 7: band set-up, paths, clips and their
// stack, images (or their placeholders and outlines) and the two polygon
// painters, with the small visibility tests the drawing code shares.
#pragma once

#include "rip/job/riprender.h"

struct EnumPolysRecord;

// Sizes the output on the first band (19 "zero height or width of output"
// when a side is 0 pixels), allocates and clears the band and opens the clip
// over the band's rows; 0 or the error.
int ripBeginPage(RenderContext* ctx, const DPRect* mediaBox, const DPRect* cropBox);
// Slot 1 (rip/text/riptext.cpp): the glyphs of one text object (`font` a
// DPFont, `rawFont` its RawFontStruct, `glyphs` a CharString of glyph
// entries), after the editing marks. Glyph collection is not offered:
// `collect` is not read. 0, or the error of a glyph too large for a bitmap;
// a colour-setup error ends the drawing with 0 and stays recorded; text that
// needs the outline route records 26 "ripDrawGlyphs".
int ripDrawText(RenderContext* ctx, DPVisObj* text, DPQuad* quad, void* font, void* rawFont,
                void* glyphs, void* collect);
// Values of ripPaintPath's second flag. 0 lets strokes and clip paths take
// the anti-aliased route; the others keep the path on the own route: the
// whole path, or only the stroke or only the clip that an anti-aliased
// entry hands back (its fill is already done).
enum { RIP_OWN_ROUTE = 1, RIP_OWN_STROKE = 2, RIP_OWN_CLIP = 3 };
// Fills, strokes and clips with the path. A stroke goes anti-aliased unless
// the second flag is set, a Clip group's own path, a pattern cell, a guide
// or annotation pass or outline mode is being drawn, the path is dashed or
// its compositing is not plain (blend mode other than Normal, or partly
// transparent): then strokes of a device width up to 1.49 pixels are
// hairlines (slot 6), wider ones go to the wide-line builder. A clip path
// goes anti-aliased unless the second flag is set, a Clip group's own path
// is being drawn or the clip flag is 1. 0 or the first error met.
int ripPaintPath(RenderContext* ctx, intptr_t a, intptr_t b, DPVisObj* path, int clip, int second);
// Glyph outlines and paths inside Type 3 glyphs; 0 or the error.
int ripPaintPathPolygons(RenderContext* ctx, DPVisObj* path, EnumPolysRecord* rec);
// Saves the clip state (the map shared, not copied). At most 51 states are
// saved; a deeper save is counted and its restore ignored.
int ripSaveClip(RenderContext* ctx);
int ripRestoreClip(RenderContext* ctx);
// Frees the map, clears the saved states that hold it and sets the pointer
// to none; a null map does nothing.
void ripFreeClipMap(RenderContext* ctx, uint8_t** map);
// Narrows the clip box to the page-space box taken to device pixels.
void ripClipBoxToDevice(RenderContext* ctx, const DPRect* box);
// Images: outside the clip or the band nothing; with placeholders on, a flat
// quad (palette colour from the resource name, grey 150 without one); in
// outline mode the outline with its diagonals; else the image renderer.
int ripDrawImage(RenderContext* ctx, DPQuad* quad, DPVisObj* image, DPPicInfo* info);
// Slot 6: each sub-path as a hairline polyline, closing points left out;
// 15 "render offscreen is NULL" without a band.
int ripStrokePolygon(RenderContext* ctx, const RipPoint* points, int32_t count,
                     const DPColour* colour, float lineWidth);
// Slot 7: rectangles, single runs or the scan-line filler; 0 or the error.
int ripFillPolygon(RenderContext* ctx, const RipPoint* points, int32_t count,
                   const DPColour* colour, float lineWidth);

// Visibility tests, each false at once when the clip box is empty. The
// object, when given, widens the quad by half its line width.
int ripQuadInClip(RenderContext* ctx, const DPQuad* quad, DPVisObj* obj);
int ripQuadInClipUnrotated(RenderContext* ctx, const DPQuad* quad, DPVisObj* obj);
int ripQuadInBand(RenderContext* ctx, const DPQuad* quad, DPVisObj* obj);
int ripBoxInClipOrClipPath(RenderContext* ctx, DPVisObj* obj, const DPRect* box, float margin);
int ripBoxInClip(RenderContext* ctx, const DPRect* box, float margin);
int ripDeviceBoxIntersects(RenderContext* ctx, const DPRect* box, const DPRect* other);
