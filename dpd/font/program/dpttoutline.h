// Glyph outlines of TrueType fonts for the rasteriser and the conversion of
// text to paths: glyph records read from glyf on first use, simple and
// compound glyphs, quadratic contours as relative path segments (move-to 9,
// line-to 8, quadratic curve-to 24) in 1000ths of an em, finished by the
// charstring interpreter's endchar. Every coordinate is a displacement from
// the previous end point; a glyph's first move is from its origin.
//
// glyf data are hostile input: every read is checked against the table. A
// glyph whose data run past it or whose flags repeat past its last point has
// no outline, and nothing else changes. Compound glyphs nest at most
// DP_TT_MAX_COMPONENT_DEPTH deep; a component naming one of its ancestors is
// left out; a glyph takes at most DP_TT_MAX_COMPONENTS components.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

struct DPCharStringExec;
struct DPFontPath;
struct DPTTGlyph;
struct DPTrueTypeData;
struct DPVisObj;
struct RawFontStruct;

enum {
    DP_TT_MAX_COMPONENTS = 25,
    DP_TT_MAX_COMPONENT_DEPTH = 8,
};

// The path object of a character code of a TrueType font (raw kinds 5 and
// 16) in the glyph-path record's arena, painted as the text object (which
// may be none); none when the glyph has no outline. The record's advance is
// the glyph's (added to its running total). Codes 222 and 223 (fi, fl) of a
// font without a glyph for them are drawn from the glyphs of f and i or l.
// A component outside the font records error 19.
DPVisObj* dpTrueTypeCharOutline(DPDOC* doc, DPVisObj* text, RawFontStruct* raw, DPFontPath* fp,
                                int code);
// The same for a glyph id, without the ligature fall-back.
DPVisObj* dpTrueTypeGlyphOutline(DPDOC* doc, DPVisObj* text, RawFontStruct* raw, DPFontPath* fp,
                                 int glyph);
// The glyph record of a glyph id, read from glyf on first use (borrowed:
// held by the TrueType data); none for a glyph without outline data or
// with damaged data.
DPTTGlyph* getCompoundGlyphData(DPTrueTypeData* tt, int32_t glyph);
// Appends the contours of a simple glyph record to the run's segments, its
// points transformed by the matrix when one is given, and moves the run's
// current point (exec->current) to the end of the last contour. 0, or
// error 4 when a segment cannot be allocated.
int dpTrueTypeGlyphToPath(DPCharStringExec* exec, const DPTTGlyph* glyph, const DPMatrix* matrix);
// Appends the quadratic segments of a run of off-curve points (indexes
// first to last of x and y, absolute) from `start` to `end`: one segment per
// point, consecutive points meeting at their midpoint. The run's current
// point must be `start`; it ends at `end`. 0, or error 4.
int dpTrueTypeQuadraticRun(DPCharStringExec* exec, const float* x, const float* y, int32_t first,
                           int32_t last, DPPoint start, DPPoint end);
