// Tiling patterns: the pattern tile, its cell rendered once at device
// resolution by running the pattern's content through the ordinary render
// pass re-targeted at the tile, the writers that draw into the tile while
// that runs, and the look-up of the tile pixel under a device pixel that
// the pattern writers (rip/paint/rippattern.h) replicate.
//
// A tile holds the device's components in their own order (c0, c1, ...;
// four-byte devices with the fourth byte 255 unless CMYK), or bits on the
// one-bit device, rows top first; its coverage map holds 255 where the cell
// painted. Uncoloured tiles (paint type 2) paint the accompanying colour
// where a covered tile pixel's first byte is 0.
#pragma once

#include <cstdint>

#include "rip/job/riprender.h"

struct PatternTile {
    uint8_t kind;  // 1
    uint8_t paintType;
    uint8_t tilingType;
    uint8_t* pixels;    // heap; pixelBytes, pre-set to 255
    uint8_t* coverage;  // heap; coverageSize bytes, row stride rowPixels
    int32_t rowPixels;
    int32_t coverageSize;
    int32_t length;
    int32_t cellHeight;
    int32_t cellWidth;
    int64_t pixelBytes;
    int32_t rowBytes;       // bytes of one tile row
    int32_t bytesPerPixel;  // 0 on the one-bit device
    DPRect box;             // the cell in tile pixels, origin at its lower left
    DPRect clippedBox;      // the cell in points, from the origin
    DPRect savedClipBox;    // restored on pop when not empty
    DPMatrix cellMatrix;    // pattern space to the cell's points
    float offsetX;          // device pixel of the cell's lower left
    float offsetY;
    int32_t stepX;  // repeat distances in device pixels, at least 1
    int32_t stepY;
    // The exact repeat distances (at least 1), so that many repeats keep
    // the pattern's frequency; 0: the whole ones above.
    double stepXExact;
    double stepYExact;
    PatternTile* below;
    // A soft-masked path was drawn in the cell: the painted object then
    // paints at a fixed low opacity, since the mask itself is not applied.
    uint8_t softMaskSeen;
};

enum {
    // Patterns whose cells use patterns nest at most this deep.
    RIP_MAX_TILE_DEPTH = 8,
};
// Tiles above this many bytes are refused.
constexpr int64_t kRipMaxTileBytes = int64_t(256) << 20;

// Renders the cell of the tile (already pushed and current) for the
// pattern colour; out receives the accompanying colour of an uncoloured
// pattern, converted for the device, keeping the Pattern kind. The render
// area is the same afterwards. 0 or the error.
int ripRenderPatternTile(RenderContext* ctx, DPColour* out, const DPColour* colour,
                         PatternTile* tile);
// The cell itself: the pattern's entries read (error 3 for a missing
// PaintType, TilingType, Length, XStep, YStep or BBox, with its message),
// the tile sized (16 "pattern buffer" when empty, 28 above
// kRipMaxTileBytes), the content parsed and drawn into the tile. Whatever
// the outcome, the render context is given back its target. 0 or the error.
int parseType1Pattern(RenderContext* ctx, DPColour* out, const DPColour* colour, PatternTile* tile);

// The tile pixel under band pixel (x, row) of the current target: its byte
// index in the tile (and on the one-bit device its bit mask) and, when
// cover is given, how much of it the cell covered (255 but at the edges of
// anti-aliased paint); false where the repetition leaves a gap or the cell
// did not paint.
bool ripTileLookup(const RenderContext* ctx, const PatternTile* tile, int32_t x, int32_t row,
                   int64_t* index, uint8_t* bit, uint8_t* cover = nullptr);

// Writers into the current tile while its cell is drawn (tile columns and
// rows): a pixel composed at the object's opacity (rounded), a run of one
// colour, and a run of packed pixels copied whole; each marks the coverage.
void ripTileCellPixel(RenderContext* ctx, int32_t x, int32_t row, const DPColour* colour);
void ripTileCellSpan(RenderContext* ctx, int32_t x, int32_t row, int32_t count,
                     const DPColour* colour);
void ripTileCellRow(RenderContext* ctx, const uint8_t* packed, int32_t count, int32_t x,
                    int32_t row);
// The current tile when its cell is being drawn straight into it (the
// render's target is the tile's pixels, with a coverage map), else null.
PatternTile* ripTileTarget(const RenderContext* ctx);
// A pixel laid over the tile pixel at the object's opacity as a part of
// it: the part the cell covered before keeps its colour under it, and the
// coverage grows by the part laid over, so that where the tile repeats the
// rest shows what lies under the pattern (the partly masked samples of an
// image's chained mask).
void ripTileCellCoverPixel(RenderContext* ctx, int32_t x, int32_t row, const DPColour* colour);
// Frees the tile's bitmaps and the tile.
void ripTileFree(PatternTile* tile);
