// The page record. Only the fields the object model uses are here so far; the
// page module adds the rest of the record when it is built.
#pragma once

#include "dpd/dpgstate.h"

struct DPPage {
    DPGState gstate;  // the current graphics state
};
