// Path objects of the display list: the path under construction and its
// operators (m l c v y h re), the painting core and the painting, clipping
// and shading operators, paint ops and line style, walking a path's
// segments, its boxes and the geometric tests on it.
#pragma once

#include <cstdint>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/syntax/dptypes.h"
#include "global/geom/pathshape.h"

// One node of a segment list: (operation << 24) | number of floats that
// follow, the next node, and the coordinates in page space.
struct DPPathSeg {
    uint32_t code;
    DPPathSeg* next;
    float coords[];
};

// Segment operations.
enum : uint32_t {
    DP_SEG_CURVE = 4,
    DP_SEG_CLOSE = 7,
    DP_SEG_LINE = 8,
    DP_SEG_MOVE = 9,
    DP_SEG_RECT = 11,
    DP_SEG_CURVE_V = 12,
    DP_SEG_CURVE_Y = 13,
    DP_SEG_CIRCLE = 14,
    DP_SEG_QUAD = 24,
};

inline uint32_t dpPathSegOp(const DPPathSeg* seg) { return seg->code >> 24; }
inline uint32_t dpPathSegCount(const DPPathSeg* seg) { return seg->code & 0xffffff; }
// A node of the operation with its floats from the arena (the tagged
// allocator without one); none without memory.
DPPathSeg* dpPathSegCreate(KVNChain* arena, uint32_t op, const float* coords, uint32_t count);

// ---------------------------------------------------------------------------
// The path under construction (dppath_build.cpp)

// Empties the page's path under construction.
void dpPageResetPath(DPPage* page);
// The point transformed by the current matrix; a coordinate beyond
// +-1,000,000 becomes the CropBox edge on that side.
void dpPathTransformPoint(DPPage* page, const DPPoint* in, DPPoint* out);
// Appends a close node and clears the open-subpath flag; 0 or the error code.
int dpPageClosePath(DPPage* page);
// The same only when the open-subpath flag is set.
int dpPageClosePathIfOpen(DPPage* page);
// Appends a node; a move-to replaces a move-to tail's point. 0 or the error.
int dpPageAddSegment(DPPage* page, uint32_t op, const float* coords, uint32_t count);
// A fresh path of the points as given (page space): a move-to, line-tos and,
// with close, a close node. 0 or the error code.
int dpPageBuildPolygon(DPPage* page, const DPPoint* points, int32_t count, int close);
// A fresh path through the points: up to three as a polyline, more as P0 and
// groups of (control, control, end) with inner end points moved to the
// middle of their neighbours (in the caller's array). 0, or error 10 for no
// points.
int smoothCurveCoords(DPPage* page, DPPoint* points, int32_t count, int close);
// The points as a path painted with the op (see dpPagePaintPath); none on
// failure (error 10 for no points without smoothing).
DPVisObj* buildPolyPath(DPPage* page, int detached, DPPoint* points, int32_t count, uint16_t op,
                        int close, int smooth);
// A start point and four cubic segments (control, control, end).
struct DPCurveDesc {
    DPPoint start;
    DPPoint curves[4][3];
};
DPVisObj* dpPathFromCurves(DPPage* page, const DPCurveDesc* desc, uint16_t op);

int dpfMoveTo(DPParseContext* ctx);
int dpfLineTo(DPParseContext* ctx);
int dpfCurveTo(DPParseContext* ctx);
int dpfCurveToV(DPParseContext* ctx);
int dpfCurveToY(DPParseContext* ctx);
int dpfClosePath(DPParseContext* ctx);
int dpfRectangle(DPParseContext* ctx);

// ---------------------------------------------------------------------------
// Painting and clipping (dppath_paint.cpp)

// Makes a path object of the path under construction with the op and the
// graphics state's colours and line style and starts a fresh path. Attached:
// in the object arena with an ExtGState snapshot, appended to the page;
// detached: allocated on its own, unlinked. An empty clip is not made (the
// next n tries it again). Without a page: error 36 recorded, 0 returned.
int dpPagePaintPath(DPPage* page, int detached, uint16_t op, DPVisObj** out);

int dpfStroke(DPParseContext* ctx);
int dpfCloseStroke(DPParseContext* ctx);
int dpfFill(DPParseContext* ctx);
int dpfEoFill(DPParseContext* ctx);
int dpfFillStroke(DPParseContext* ctx);
int dpfEoFillStroke(DPParseContext* ctx);
int dpfCloseFillStroke(DPParseContext* ctx);
int dpfCloseEoFillStroke(DPParseContext* ctx);
int dpfEndPath(DPParseContext* ctx);
int dpfClip(DPParseContext* ctx);
int dpfEoClip(DPParseContext* ctx);
int dpfShadingFill(DPParseContext* ctx);

// The stored op; in outline mode every painting and clipping op reads S.
uint16_t dpPathGetPaintOp(DPVisObj* path);
void dpPathSetPaintOp(DPVisObj* path, uint16_t op);
// FS, EoS, F/ShadeF, EoF to their clipping forms.
void dpPathAddClip(DPVisObj* path);
// EoF and EoS to a pure EoClip; FS, F and ShadeF to FillClip.
void dpPathToClip(DPVisObj* path);
int dpPathPaintsFill(DPVisObj* path);
// With includeClip, FSClip and EoSClip count as stroked too.
int dpPathIsStrokedEx(DPVisObj* path, int includeClip);
int dpPathPaints(DPVisObj* path);
int dpPathGetFlatness(DPVisObj* path);
uint8_t dpPathGetLineJoin(DPVisObj* path);
uint8_t dpPathGetLineCap(DPVisObj* path);
float dpPathGetMiterLimit(DPVisObj* path);
float dpPathGetMinLineWidth(DPVisObj* path);
DPArray* dpPathGetDashArray(DPVisObj* path);
float dpPathGetDashPhase(DPVisObj* path);
DPMatrix* dpPathGetMatrix(DPVisObj* path);
DPMatrix* dpPathGetSMaskMatrix(DPVisObj* path);
// The largest stroked width among the paths of the object (whole: and its
// following siblings), groups searched through their children.
float dpVisListMaxLineWidth(DPVisObj* first, int whole, float start);
// Copies both colours out; in outline mode (unless forced or a guide) both
// are the outline colour RGB (0.7, 0.7, 0.95).
void dpPathGetColours(DPVisObj* path, DPColour* fill, DPColour* stroke, int force);
void dpPathSetColours(DPVisObj* path, const DPColour* fill, const DPColour* stroke);
int dpVisObjFillIsPattern(DPVisObj* obj);
int dpVisObjStrokeIsPattern(DPVisObj* obj);
// The path keeps a replaced fill colour that was a pattern or a shading.
int dpVisObjTextUsesPattern(DPVisObj* path);
uint8_t dpVisObjGetFlags(DPVisObj* obj);
void dpVisObjSetMergeMark(DPVisObj* obj, uint8_t mark);
uint8_t dpVisObjGetMergeMark(DPVisObj* obj);
void dpVisObjSetPatternMark(DPVisObj* obj, uint8_t mark);
uint8_t dpVisObjGetPatternMark(DPVisObj* obj);

// ---------------------------------------------------------------------------
// Queries (dppath_query.cpp)

// Calls the handler of each element's kind in order with copies of the
// element's points (at most 100,000 segments, each guarded against faults);
// a handler returning 0 stops the walk without the end handler. 0.
int dpPathEnum(const DPVisObj* path, const DPPathEnumOps* ops, void* user);
// The box of the points, with half the line width (at least 0.5) around
// stroked segments.
void dpPathGetBBox(DPRect* out, DPVisObj* path);
// The quad in the path's own angle (written to out) and the path's box.
void dpPathComputeQuad(DPQuad* out, DPVisObj* path);
void dpPathRotatePoints(DPPathSeg* segs, double angle);
int dpPathIsHorizontalLine(DPVisObj* path);
int dpPathIsVerticalLine(DPVisObj* path);
int dpPathGetLineEnds(DPVisObj* path, DPPoint* start, DPPoint* end);
int dpPathCoversCropBox(DPPage* page, DPVisObj* path);
int dpPathIsLineLike(DPVisObj* path);
// Two equal subpaths: empty under the even-odd rule.
int clipIsStrangeEmptyClip(DPVisObj* path);
int dpPathSegmentsInRect(const DPRect* rect, DPVisObj* path, double angle);
int dpPathArraySegmentsInRect(const DPRect* rect, DPVisObj** paths, int32_t count, double angle);
// Every point of the segments in order (newly allocated; the caller frees
// it), none when there is none.
DPPoint* dpPathCollectPoints(DPVisObj* path, int32_t* count);
// The paths of the page that touch the path's points and have its height
// (underline dashes), as a new array; none when there is none.
DPVisObj** dpPathCollectConnected(DPPage* page, DPVisObj* path, int32_t* count);
int32_t dpPathCountSegments(DPVisObj* path);
int dpPathHasCircle(DPVisObj* path);
void dpPathAppend(DPVisObj* path, DPVisObj* other);
void dpPathArrayChainSegments(DPVisObj** paths, int32_t count);
void dpPageSetTooComplex(DPPage* page, int value);

// A path whose fill (when it fills) and stroke (when it strokes) are white.
int dpPathIsWhite(DPPage* page, DPVisObj* path);
// The margin frame among the page guides.
int dpPathIsPageGuide(DPVisObj* path);
// Nonzero for a guide line; 0 for other kinds.
uint8_t dpPathGetGuideFlags(DPVisObj* path);
int dpPathIsRectangle(DPVisObj* path);
int dpPathIsStroked(DPVisObj* path);
int dpPathIsFilled(DPVisObj* path);
// The line width when the path strokes, else 0.
float dpPathGetLineWidth(DPVisObj* path);
// 1 when the path's geometry touches the rectangle.
int dpPathIntersectsRect(DPVisObj* path, const DPRect* rect);
// Appends the path's segments to the buffer as content-stream text, each
// point first offset and then scaled when those are given: "X Y m ",
// "X Y l ", "X1 Y1 X2 Y2 X3 Y3 c " (v and y forms written in full) and "h\n"
// for a close of an open subpath, numbers as the content writer writes them.
// A buffer that cannot grow ends the text early. 0.
int dpPathWriteOps(KVNBuff* out, DPVisObj* path, const DPPoint* offset, const DPPoint* scale);
// The paint op's name ("FS", "EoS", "F", ... "EoFillClip"), "Unknown" for
// any other code.
const char* dpPathPaintOpName(uint16_t op);
