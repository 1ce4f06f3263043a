// Axial and radial shadings (the colour of a Pattern fill with PatternType 2,
// or the shading of the sh operator) read into a record of geometry, domain,
// colour space and colour functions; their colour at a parameter; and the
// display-list paths with which a shading is painted as ordinary fills:
// strips for horizontal and vertical axes, stroked bands and closing polygons
// for slanted axes, circles for radial shadings. Also: a pattern-stroked
// straight line turned into a filled rectangle, and the page count of
// pattern-filled objects that makes busy pages paint shadings coarsely.
//
// Extend is honoured: an end that is not extended stops the paint at that
// end of the axis; an extended end reaches the edge of the painted box.
#pragma once

#include <cstdint>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

struct DPFunction;
struct DPVisObj;

enum {
    DP_T2P_MAX_FUNCTIONS = 256,
    // Colour components one function may write.
    DP_T2P_MAX_OUTPUTS = 13,
    // Strips of a shading, and of each shading on a page with more than
    // DP_T2P_COMPLEX_COUNT pattern-filled objects or in outline drawing.
    DP_T2P_STEPS = 40,
    DP_T2P_COARSE_STEPS = 5,
    DP_T2P_COMPLEX_COUNT = 100,
};

// Shading record; a heap block (dpT2PCreate, zero-filled) freed by dpT2PFree.
// Coordinates and radii are in the space the matrix maps to.
struct DPT2P {
    uint8_t shadingType;  // 2 axial, 3 radial
    DPRect box;           // area to cover when a builder is given none
    DPMatrix matrix;      // pattern Matrix times the base matrix; for sh the caller's
    DPColour colour;      // the shading's space; the functions write its components
    float x0, y0, r0;
    float x1, y1, r1;
    float t0, t1;
    uint8_t extend[2];  // Extend of the start and of the end
    DPFunction* functions[DP_T2P_MAX_FUNCTIONS];
    int32_t functionCount;
};

DPT2P* dpT2PCreate();
void dpT2PFree(DPT2P* record);

// Loading. The pattern's Shading (dictionary or stream; its dictionary to
// *shadingOut), Matrix times the base matrix (identity for none),
// ShadingType and ColorSpace. 0 or error 3 with the reason.
int dpPatternLoadShading(DPPage* page, DPDict* pattern, DPDict** shadingOut, DPT2P* record,
                         const DPMatrix* base);
// The same for the shading of sh: ShadingType (error 26 when missing) and
// ColorSpace.
int dpPatternGetShadingType(DPPage* page, DPDict* shading, DPT2P* record);
// Coords (transformed by the record's matrix; radii scaled by the square root
// of the matrix's determinant), Extend, Domain and Function. 0 or error 3 (28
// for more than 255 functions).
int dpT2PLoadAxial(DPPage* page, DPDict* shading, DPT2P* record);
int dpT2PLoadRadial(DPPage* page, DPDict* shading, DPT2P* record);
int dpT2PLoadDomain(DPDict* shading, DPT2P* record);
// The Function entry into the slots (DP_T2P_MAX_FUNCTIONS of them) and the
// count; 0 or error 3 (none, or a bad element) or 28 (too many).
int dpT2PLoadFunctions(DPPage* page, DPDict* shading, DPFunction** slots, int32_t* count);
void dpT2PSetMatrix(DPT2P* record, const DPMatrix* matrix);

// Queries; 0 for no record.
uint8_t dpT2PGetShadingType(const DPT2P* record);
void dpT2PGetCoords(const DPT2P* record, float* x0, float* y0, float* r0, float* x1, float* y1,
                    float* r1);
DPColour* dpT2PGetColourSpace(DPT2P* record);
float dpT2PGetDomainStart(const DPT2P* record);
float dpT2PGetDomainEnd(const DPT2P* record);

// The colour at parameter t into the record's colour: function i writes its
// outputs from component i on (a single function all of them), never past
// the colour's components nor more than DP_T2P_MAX_OUTPUTS. 0 or the first
// function error.
int dpT2PEvalFunctions(DPParseContext* ctx, DPT2P* record, float t);
// The same over any shading's functions and colour (meshes too).
int dpShadingEvalFunctions(DPParseContext* ctx, DPFunction* const* functions, int32_t count,
                           DPColour* colour, float t);
// The colour in the middle of the domain copied into the caller's colour,
// whose pattern fields (kind, resources, names, dictionaries) stay. 0 or the
// evaluation's error.
int dpT2PGetMidColour(DPPage* page, DPT2P* record, DPColour* colour);
int dpT2PGetMidColourAlt(DPPage* page, DPT2P* record, DPColour* colour);

// Builders of a shading's paths (page space). The painted object (when
// given) and `colourOut` (when given) get the first colour; the box (the
// record's own for none) is the area to cover. Without reuse the new paths
// are linked after `position` in the order they are built (each strip's
// overlap lies under the next); with reuse the path before `position` is
// rewritten and the position moves one object back for the next. 0 or the
// error code.
int dpT2PBuildAxialPaths(DPPage* page, DPT2P* record, DPVisObj* painted, DPColour* colourOut,
                         const DPRect* box, DPVisObj* position, int reuse);
int dpT2PBuildVerticalAxialPaths(DPPage* page, DPT2P* record, DPVisObj* painted,
                                 DPColour* colourOut, const DPRect* box, DPVisObj* position,
                                 int reuse);
int dpT2PBuildPolyPaths(DPPage* page, DPT2P* record, DPVisObj* painted, DPColour* colourOut,
                        const DPRect* box, DPVisObj* position, int reuse);
// One of the three by the axis's direction.
int dpT2PBuildAxial(DPPage* page, DPT2P* record, DPVisObj* painted, DPColour* colourOut,
                    const DPRect* box, DPVisObj* position, int reuse);
// The strip count for the page: DP_T2P_STEPS, or DP_T2P_COARSE_STEPS when
// shadings are too complex or outline drawing is on.
int32_t dpT2PSteps();

// Primitive path objects (unlinked; in the page's object arena, or the given
// object rewritten with reuse); none when a segment cannot be made.
DPVisObj* dpT2PConstructRect(DPPage* page, const DPColour* colour, int reuse, DPVisObj* obj,
                             float left, float bottom, float right, float top);
DPVisObj* dpT2PConstructPoly(DPPage* page, const DPPoint* points, const DPColour* colour, int reuse,
                             DPVisObj* obj, float length);
DPVisObj* dpT2PConstructCircle(DPPage* page, const DPColour* colour, int reuse, DPVisObj* obj,
                               float cx, float cy, float radius);

// 1 for a Shade group holding a Path whose saved previous fill is a Shade
// colour (a shading painted as a fill, which the rasteriser composites as a
// group of its own).
int dpGroupIsShadeFill(DPVisObj* group);

// A pattern-stroked horizontal or vertical straight line (op S, caps not
// round, width at least 0.0005) becomes a filled rectangle of the stroke
// colour, widened by half the width (and past both ends with square caps),
// linked in its place. 1 and the new object when replaced, else 0.
int dpPathStrokeToRect(DPPage* page, DPVisObj* path, DPVisObj** out);
