// The document's colour catalogue (swatches): the colours that objects of
// the document use, each under a small index that text attributes refer to.
#pragma once

#include <cstdint>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/syntax/dptypes.h"

// Appends a heap copy of the colour when it is new (nothing for a
// default-marked colour); textFlag tells whether a text object uses it.
// 0 or the error code.
int dpDocAddSwatch(DPDOC* doc, const DPColour* colour, int textFlag);
// The swatch index of the colour in the document's catalogue: -1 for a
// colour marked -1 (the default swatch, or a colour that paints nothing),
// else the index of an equal colour, else of the first black one (0 when
// none is); -2 without a catalogue. The catalogue is not built yet: -2 with
// error 26.
int32_t dpDocGetSwatchIndex(DPDOC* doc, const DPColour* colour);
