// The interpreter's scanner and executive loop, and the object-definition
// operators obj and endobj.
#pragma once

#include "dpd/syntax/dptypes.h"

// Runs the top of the context's execution stack until the stack is empty, a
// stream runs out of tokens, a stop mark ends a strict run or an error ends
// the run. Tolerant (nonzero) runs skip failing operators except out of
// memory; strict runs end at the first failure. 0 or the error code.
int dpScanExecute(DPParseContext* ctx, int tolerant);

// Runs as dpScanExecute(ctx, 0) does, for the definition of an object: the
// words of object syntax (R, obj, endobj, true, false, null, << >> [ ]) go
// straight to their operators instead of through the execution stack, and
// the operands between them are scanned without handing the feed back; the
// values, errors and state are those of the general run.
int dpScanObject(DPParseContext* ctx);

// Bounds the steps (values taken from an execution stack) that the runs of
// this thread may make from now on, nested runs included: past it every run
// fails with error 28. 0 lifts the bound. Set around untrusted programs such
// as embedded fonts. Answers the bound that held before (steps left).
int64_t dpScanSetStepBudget(int64_t steps);

// Operators: obj endobj.
int dpfObj(DPParseContext* ctx);
int dpfEndObj(DPParseContext* ctx);
