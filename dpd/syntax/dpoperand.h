// Reading numeric operands of the content operators.
#pragma once

#include "dpd/syntax/dptypes.h"

// An integer or real value as a float; 0, or error 35 and nonzero.
int getRealArg(float* out, const DPObj* value);
