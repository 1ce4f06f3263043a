// Path flattening: the enumeration callbacks that turn a path's segments
// into point records (curves flattened on the way), the driver that takes
// the points to device pixels and hands them to the polygon callbacks,
// dashing or the wide-line builder, and the run filler of discs.
#pragma once

#include <cstdint>

#include "global/geom/pathshape.h"
#include "rip/job/riprender.h"

struct DPVisObj;

// The polygon callback contract (the stroke-polygon and fill-polygon slots).
typedef int (*RipPolygonFn)(RenderContext* ctx, const RipPoint* points, int32_t count,
                            const DPColour* colour, float lineWidth);

// One per painted path, zeroed and filled by ripPolyRecordInit.
struct EnumPolysRecord {
    RenderContext* ctx;
    KVNBuff* points;  // the context's shared buffer of RipPoint records
    int32_t count;
    float curX, curY;
    float startX, startY;
    int32_t openSubpath;   // 1 after a moveto until a segment is added
    int32_t subpathCount;  // sub-path ends marked so far
    int32_t circle;        // the buffer starts with a RipCircle record
    int32_t filled;        // moveto closes the previous sub-path
    uint8_t deviceSpace;   // the points are device pixels already
    float lineWidth;       // user units
    float deviceLineWidth;
    int32_t lineCap;   // 0 butt, 1 round, 2 projecting
    int32_t lineJoin;  // 0 miter, 1 round, 2 bevel
    float tolerance;   // flatness, user units
    float yScale;
    float xScale;
    float glyphScale;  // 1.0 for ordinary paths
    // Glyph outlines (rip/text/ripcharmap.h): the pen in glyph units, the
    // text origin in device pixels, the glyph matrix's two scales and the
    // matrix itself (font matrix times text matrix, no translation), and
    // whether the outline has been rescaled to its alignment zones.
    float penX, penY;
    float originX, originY;
    float glyphXScale, glyphYScale;
    float glyphMatrix[6];
    uint8_t heightFitted;
};

// Centre and radius of a disc.
struct RipCircle {
    float x;
    float y;
    float radius;
};

// A flattened curve: pairs of floats the caller frees with free().
struct RipFlatList {
    DPPoint* points;
    int32_t count;
};

// Clears the record and fills the context copies (point buffer, scales,
// glyph scale 1.0); the record.
EnumPolysRecord* ripPolyRecordInit(void* owner, void* font, EnumPolysRecord* rec,
                                   RenderContext* ctx);
// The enumeration callbacks for dpPathEnum, in slot order; the user pointer
// is the record.
const DPPathEnumOps* ripPolyEnumOps();
int enumMoveTo(const DPPoint* p, void* rec);
int enumLineTo(const DPPoint* p, void* rec);
int enumCurveTo(const DPPoint* c1, const DPPoint* c2, const DPPoint* end, void* rec);
int enumYCurveTo(const DPPoint* c1, const DPPoint* end, void* rec);
int enumVCurveTo(const DPPoint* c2, const DPPoint* end, void* rec);
int enumRect(const DPPoint* corner, const DPPoint* opposite, void* rec);
int enumCircle(void* rec, float cx, float cy, float radius);
int enumQuadTo(const DPPoint* control, const DPPoint* end, void* rec);
int enumClosePath(void* rec);

// Flattens the cubic (four control points, user space) within the tolerance
// (held to 1/72..100); an invisible curve (its box, through the matrix when
// given, scaled to pixels and grown by twice the device line width, misses
// the clip box) or one of coinciding points is its control polygon. 0, or
// the error of a failed allocation (nothing in *out then).
int enumFlattenCubic(RipFlatList* out, const DPPoint* pts, const DPMatrix* matrix, float tolerance,
                     float deviceLineWidth, float yScale, const RenderContext* ctx);
// The same for a quadratic (three control points, no matrix).
int enumFlattenQuad(RipFlatList* out, const DPPoint* pts, float tolerance, float deviceLineWidth,
                    float yScale, const RenderContext* ctx);

// Paints the enumerated path: to device pixels, duplicates dropped, sub-path
// ends listed in the context, then dashing, the polygon callback or (wide
// set and wider than one pixel) the wide-line builder. A path with a
// non-finite coordinate is not drawn. 0 or the error code. ops and path are
// kept for glyph height fitting.
int enumPolys(EnumPolysRecord* rec, RipPolygonFn polygon, const DPColour* colour,
              RenderContext* ctx, int wide, const DPPathEnumOps* ops, DPVisObj* path);

// Fills the disc (device pixels) row by row through ripPutSpanClipped.
void ripFillCircle(RenderContext* ctx, const RipCircle* circle, const DPColour* colour);
// Transforms the circle record at the start of the point buffer and fills
// it; 0.
int ripFillCirclePath(RenderContext* ctx, EnumPolysRecord* rec, const DPColour* colour);
