// Pattern services of painted objects: reading a pattern's Matrix, and
// carrying an object's transform into the pattern it paints with, so that a
// moved, scaled or turned object takes its tiles or gradient along.
#pragma once

#include "dpd/content/colour/dpcolour.h"
#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

// The pattern dictionary's Matrix into out: the identity when it has none.
// 0, or error 12 when Matrix is no array of six numbers (out untouched).
int dpPatternGetMatrix(DPDict* pattern, DPMatrix* out);
// Concatenates the matrix into the Matrix of the colour's pattern (tiling or
// shading; the identity stands for a missing Matrix). The first time, the
// colour is given a copy of the pattern of its own (a new indirect object,
// named through resources of the colour's own that list it under the old
// name), so that other users of a shared pattern stay where they are; later
// calls change that copy. Colours that are no pattern change nothing (0).
// 0 or the error code; without PatternType the current error code.
int dpPatternConcatMatrix(DPColour* colour, const DPMatrix* matrix);
// 1 when the colour paints with a pattern copy of its own.
int dpPatternIsOwnCopy(const DPColour* colour);
