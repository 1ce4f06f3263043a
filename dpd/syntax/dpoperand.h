// Reading numeric operands of the content operators.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

// An integer or real value as a float; 0, or error 3 for no value and 35
// for a value that is not a number.
int getRealArg(float* out, const DPObj* value);
// Reads min(capacity, count) numbers into out: from an array operand on top
// of the stack (popped; its first elements in order, error 10 when it has
// too few), else from that many operands (the deepest first). 0 or the
// error code (35 for a value that is no number, the stack's underflow).
int getRealArgArray(DPParseContext* ctx, float* out, int32_t capacity, int32_t count);
// A real truncated toward zero, an integer as is, anything else 0.
int32_t dpObjNumberToInt(const DPObj* value);
// A real as is, an integer converted, anything else 0.
float dpObjNumberToFloat(const DPObj* value);
