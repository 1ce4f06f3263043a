// What the files of the form-field module share. No other module includes
// it.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

// Fields nest a few levels; a chain longer than this is a broken file.
constexpr int32_t kFieldChainMax = 256;

// The page dictionary's object id, 0 when it has none.
DPObjId fieldPageId(DPPage* page);
// The key of the state dictionary other than Off that comes first in byte
// order, or none. A stream's own dictionary holds no state names (Length,
// BBox …): a single appearance names no on state.
const char* fieldFirstOnState(DPDict* states);
// AP N of the widget: 0 with *n the value (none when AP or N is missing),
// or the error of an N reference that does not resolve.
int fieldNormalValue(DPDict* widget, DPObj** n);
// The font DA names, from DR up the widget's Parent chain, else the
// AcroForm's DR; none when it is missing or cannot be loaded.
DPFont* formFieldFontFromDR(DPPage* page, DPFormField* f);
