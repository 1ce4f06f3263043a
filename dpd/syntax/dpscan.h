// The interpreter's scanner and executive loop, and the object-definition
// operators obj and endobj.
#pragma once

#include "dpd/syntax/dptypes.h"

// Runs the top of the context's execution stack until the stack is empty, a
// stream runs out of tokens, a stop mark ends a strict run or an error ends
// the run. Tolerant (nonzero) runs skip failing operators except out of
// memory; strict runs end at the first failure. 0 or the error code.
int dpScanExecute(DPParseContext* ctx, int tolerant);

// Operators: obj endobj.
int dpfObj(DPParseContext* ctx);
int dpfEndObj(DPParseContext* ctx);
