// Patterns and shadings as paint colours: the decision how a Pattern or
// Shade colour is painted (a tiling pattern's tile, a shading expanded into
// flat fills, a flat stand-in colour), the pattern pre-pass of a path or
// text object, the writers that replicate the current tile under a painted
// object, and the render's edit log that undoes, when the render ends, what
// the expansions changed in the page's lists.
#pragma once

#include "rip/job/riprender.h"

// Resolves the pattern colours of a path or text object (the fill colour
// too when `fill`) and stores them back; tiling patterns stay until the
// object is painted. 0 or the error.
int ripResolvePatternColours(RenderContext* ctx, DPVisObj* obj, int fill);
// The pattern writers: one pixel and a run at band column x, band row y,
// each pixel taken from the current tile at its place in the repetition
// and handed to the writer of the tile below (the band when none).
void ripTilePixel(RenderContext* ctx, int32_t x, int32_t y, const DPColour* colour);
void ripTileSpan(RenderContext* ctx, int32_t x, int32_t y, int32_t count, const DPColour* colour);
// The pattern writer of mask bitmaps: maskFillByte where the tile paints.
void ripPatternSpanMask(RenderContext* ctx, int32_t x, int32_t y, int32_t count,
                        const DPColour* colour);
// The paint colour of a Pattern or Shade colour with a pattern reference
// (into out, which starts as a copy of the colour):
// - tiling: glyph black in glyphMode; untouched unless tilingAllowed; else
//   a tile is pushed and its cell rendered (out keeps the Pattern kind);
// - axial and radial: their middle colour in glyphMode or inside a cell
//   (Pattern colours only), else expanded after the current path;
// - free-form meshes (Shade colours) expanded into triangles;
// - other shadings: DeviceRGB grey 0.7 (black in glyphMode).
// 0 or the error.
int ripPatternCreate(RenderContext* ctx, DPColour* out, const DPColour* colour, const DPRect* area,
                     const DPMatrix* matrix, int tilingAllowed);
// The stroke colour of a Pattern colour along the path: a straight line of
// a shading becomes a filled rectangle in its place (the caller resolves
// its fill); other shading strokes take the colour in the middle of the
// domain; tiling patterns and other shadings grey 0.7. 0 or the error.
int ripPatternStroke(RenderContext* ctx, DPColour* out, const DPColour* colour, DPVisObj* path);
// The space a pattern's Matrix maps into: the page's default space, the
// space of the form whose content painted the current object, or inside a
// cell the cell's space.
DPMatrix ripPatternBase(RenderContext* ctx);
// The grey that stands in for shadings that are not drawn.
void ripReportUnsupportedShading(RenderContext* ctx, DPColour* out, int shadingType);
// Pops the current tile: its saved clip box, when not empty, goes back into
// the context; the tile is freed and the one below becomes current.
void ripPopPatternTile(RenderContext* ctx);

// The edit log. Outside a pattern cell (whose list goes with the cell),
// each change to the page's lists is noted before it is made: an object's
// record (once per object), a Shade group wrapped around a path, a path's
// expansion objects linked in before `end`, an object replaced in the list.
void ripPatternNoteObject(RenderContext* ctx, DPVisObj* obj);
void ripPatternNoteGroup(RenderContext* ctx, DPVisObj* path, DPVisObj* group);
void ripPatternNoteInserted(RenderContext* ctx, DPVisObj* path, DPVisObj* end);
void ripPatternNoteReplaced(RenderContext* ctx, DPVisObj* obj, DPVisObj* replacement);
// Undoes every noted change, newest first, and forgets them.
void ripPatternUndo(RenderContext* ctx);
