// What the text-line engine does when a galley is transformed: its chars,
// lines and paragraph values follow the matrix, and with reflow its lines
// are laid out again (not built yet: reported as not available). The styles
// and decorations of single text objects follow through dpstyles and
// dptextdecor.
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
