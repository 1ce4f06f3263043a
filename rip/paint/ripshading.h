// Axial, radial and free-form mesh shadings drawn as ordinary flat fills:
// the shaded path becomes a clip, the strips, circles or triangles that
// paint the shading are linked in after it, and the path and what follows
// it are wrapped into a Shade group. Each expansion is recorded in the
// render's edit log (rip/paint/rippattern.h), so that the render leaves the
// document as it found it.
#pragma once

#include "rip/job/riprender.h"

struct DPT2P;

// An axial shading over the current path (ctx->current): x strips when the
// end points lie within half a unit vertically, y strips when within half a
// unit horizontally, otherwise polygons across the axis; coincident points
// take x strips. `area` is what extended ends reach. `out` gets the first
// colour. A path already expanded is left alone. 0 or the error.
int ripPaintAxialShading(DPPage* page, RenderContext* ctx, DPT2P* record, DPColour* out,
                         const DPRect* area);
// A radial shading over the current path as filled circles, the largest
// first, from the start circle to the end circle in dpT2PSteps() steps
// (both included); an extended end with the larger circle reaches the
// path's box; inside the smaller circle only when its end is extended.
// `out` gets the colour of the first circle painted. 0 or the error.
int ripPaintRadialShading(DPPage* page, RenderContext* ctx, DPT2P* record, DPColour* out);
// A free-form triangle mesh (a Shade colour of shading type 4) over the
// current path as flat triangles in mesh order, each the colour of its
// newest vertex (the first vertex for a flag 0 triangle). Flags other than
// 0, 1 and 2, and a first flag other than 0, fail with 19 "flag value out of
// range for addTriangleMeshToPath". 0 or the error.
int addTriangleMeshToPath(RenderContext* ctx, DPColour* shade);
// The same for the mesh of any free-form shading dictionary and its vertex
// stream, the vertices taken through the matrix (a pattern's Matrix);
// `out` becomes the colour the clip path takes.
int ripPaintTriangleMesh(RenderContext* ctx, DPDict* shading, DPStream* stream,
                         const DPMatrix* matrix, DPColour* out);
