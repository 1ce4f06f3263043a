// Glyph outlines into char maps: the enumeration callbacks that place a
// glyph's relative outline through its glyph matrix, the glyph part of the
// polygon record, the char map a cached glyph's outline is moved into and
// painted in (with height fitting to the font's alignment zones), and the
// retargeting of the render context at a byte map that the Type 3 route
// shares.
#pragma once

#include <cstdint>

#include "global/geom/pathshape.h"
#include "rip/job/riprender.h"

struct EnumPolysRecord;
struct DPFont;
struct StoredFont;
struct CachedGlyph;

// Callbacks for dpPathEnum over a glyph outline of relative moves in glyph
// units (the record is the user pointer): each delta is scaled by the glyph
// scale, added to the pen, and the pen placed through the glyph matrix.
// Each answers 1, or 0 when appending failed.
int enumGlyphMoveTo(const DPPoint* delta, void* rec);
int enumGlyphLineTo(const DPPoint* delta, void* rec);
int enumGlyphCurveTo(const DPPoint* d1, const DPPoint* d2, const DPPoint* d3, void* rec);
int enumGlyphQuadTo(const DPPoint* d1, const DPPoint* d2, void* rec);
int enumGlyphClosePath(void* rec);
// The table of the callbacks above (slots 3 to 6 and 9 empty).
const DPPathEnumOps* ripGlyphEnumOps();

// The glyph part of the polygon record, while glyphMode is set: the text
// origin in device pixels, the glyph matrix (the raw font's FontMatrix, else
// the font record's, times the text matrix, both without translation) with
// its two scales, and the context's glyph scale.
void ripGlyphRecordInit(DPVisObj* text, DPFont* font, EnumPolysRecord* rec, RenderContext* ctx);

// The stored font and slot a glyph outline is cached in, or none (glyphs
// drawn directly, inside a Type 3 glyph, no current stored font, or a slot
// past the stored font's glyphs).
CachedGlyph* ripGlyphCachedSlot(RenderContext* ctx);

// Before the fill of a glyph outline (points in device pixels): glyphs
// drawn directly are moved to the pending glyph position (centred between
// their ends when the centring flag is set); a cached glyph gets a fresh
// char map in its slot (mapWidth x mapRows bytes of 255, both even, the
// outline's smallest x and y as mapLeft and mapTop, its y extent kept), the
// outline moved to start at the map's corner, and with the oversampled-map
// flag (not on the one-bit grey device) the one-third bitmap of 255.
// 0; a map that cannot be allocated leaves the slot with zero size (4
// recorded).
int ripGlyphMapSetup(RenderContext* ctx, EnumPolysRecord* rec);

// Paints a cached glyph's outline into its char map, fitting its height to
// the alignment zones once when the height-fitting flag asks for it and the
// difference is within the tolerance (mapRows x 0.15, held to 1..4 pixels):
// the outline is then scaled, enumerated and painted again and mapTop set
// to the bottom zone. *handled is 0 (and nothing done) for any other
// outline. 0 or the error.
int ripGlyphPaintCached(RenderContext* ctx, EnumPolysRecord* rec, DPVisObj* path, int* handled);

// 0 for an upright scale (|b| and |c| below 0.0005, a and d positive),
// else 1 (turned, slanted or mirrored).
int ripMatrixIsTurned(const DPMatrix* matrix);

// The render context pointed at a grey byte map (255 paper, 0 ink) of
// width x rows pixels whose lower-left corner is device pixel (0, 0), row 0
// its top: band, clip box, device (grey, 8 bits), writers and compositing
// are swapped and everything swapped is kept here until ripMapTargetEnd.
// With clip maps asked for, two maps of the map's size are made (clip paths
// inside the drawing then work), else none is used.
struct RipMapTarget {
    uint8_t* bandBitmap;
    uint8_t* clipMap1;
    uint8_t* clipMap2;
    int32_t clipMapBytes, clipRowBytes, clipMapFresh, clipBypass;
    int32_t bandTopRow, bandEndRow, bandBytes, bandHeight;
    RipDeviceBox deviceBox;
    DPRect clipBox, clipBoxPixels, bandBox;
    int32_t outputWidth, outputHeight;
    DPMatrix deviceMatrix;
    ClipState clipStack[RIP_CLIP_STACK_SIZE];
    uint8_t* spareClipMaps[RIP_SPARE_CLIP_MAPS];
    int32_t spareClipMapCount;
    uint8_t clipShared;
    int32_t clipMapInUse, clipDepth, clipOverflow;
    uint8_t device, deviceBitsPerPixel, ditherGray;
    float glyphOversampling;
    int32_t deviceComponents;
    DeviceWriters writers;
    RipPutPixelFn currentPixel;
    RipPutSpanFn currentSpan;
    RipFillRectFn currentRect;
    void* currentExtra;
    void* extraWriter;
    PatternTile* currentTile;
    float opacity;
    uint8_t blendMode;
    int32_t forceOpaque;
    int32_t channelOpacityOn;
    void* groupState;
    RipMaskBitmap* maskStack;
    int32_t maskIndex;
    float pendingGlyphX, pendingGlyphY;
    uint8_t ownClipMaps;
};
// 0, or 4 with the context as it was when clip maps cannot be allocated.
int ripMapTargetBegin(RenderContext* ctx, RipMapTarget* saved, uint8_t* map, int32_t width,
                      int32_t rows, int clipMaps);
// Puts back what ripMapTargetBegin swapped and frees the map's clip maps.
void ripMapTargetEnd(RenderContext* ctx, RipMapTarget* saved);
