// What the text-line engine does when page objects are transformed: galleys
// transformed (and reflowed), the styles a text object refers to and its
// decorations. The text-line engine is not built yet: each reports itself as
// not available.
#pragma once

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

struct DPVisObj;

// Applies the matrix to the galley's chars and scales its paragraph values;
// 0 or the error code.
int dpGalleyTransform(DPPage* page, DPVisObj* group, const DPMatrix* matrix, float scale);
// Transforms the galley's quad and box and reflows its lines; 0 or the error
// code.
int dpGalleyTransformAndReflow(DPVisObj* group, const DPMatrix* matrix);
// Transforms the BBox and Quad stored in the style dictionary; 0 or the error
// code.
int dpStyleApplyMatrix(DPDOC* doc, DPDict* style, const DPMatrix* matrix);
// The same on the style of that type name and id.
int dpStyleApplyMatrixByID(DPDOC* doc, const char* type, int32_t id, const DPMatrix* matrix);
// Scales a decoration record's offsets and widths by the matrix's scale.
int dpDecorationScale(void* decoration, const DPMatrix* matrix);
