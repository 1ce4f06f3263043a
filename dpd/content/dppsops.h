// The general PostScript operators of the interpreter (comparison, stack,
// loops and conditionals, arithmetic, bitwise, conversion) that content
// streams, font and CMap programs and calculator functions share, and the
// content operators that set the line style and the extended graphics state
// (d gs i j J M ri w).
//
// Every handler takes the parse context, pops its operands top first and
// answers 0 or the error code it recorded.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

// Pops n operands and discards them; the pop's error (21) when the stack
// runs out first.
int dpfPopOperands(DPParseContext* ctx, int32_t n);

// Comparison and logic.
int dpfNot(DPParseContext* ctx);
int dpfEq(DPParseContext* ctx);
int dpfNe(DPParseContext* ctx);
int dpfGt(DPParseContext* ctx);
int dpfGe(DPParseContext* ctx);
int dpfLt(DPParseContext* ctx);
int dpfLe(DPParseContext* ctx);
// Stack.
int dpfCount(DPParseContext* ctx);
int dpfCopy(DPParseContext* ctx);
int dpfIndex(DPParseContext* ctx);
int dpfExch(DPParseContext* ctx);
int dpfMark(DPParseContext* ctx);
int dpfClearToMark(DPParseContext* ctx);
int dpfRoll(DPParseContext* ctx);
// Control. `for` ends with error 19 when its control value stops changing.
int dpfFor(DPParseContext* ctx);
int dpfIf(DPParseContext* ctx);
int dpfIfElse(DPParseContext* ctx);
int dpfExec(DPParseContext* ctx);
int dpfStop(DPParseContext* ctx);
int dpfCvx(DPParseContext* ctx);
int dpfType(DPParseContext* ctx);
int dpfIgnore(DPParseContext* ctx);
int dpfReadOnly(DPParseContext* ctx);
int dpfNull(DPParseContext* ctx);
int dpfFindFont(DPParseContext* ctx);
int dpfCurrentFile(DPParseContext* ctx);
int dpfCIDSystemInfo(DPParseContext* ctx);
int dpfBeginCompat(DPParseContext* ctx);
int dpfEndCompat(DPParseContext* ctx);

// Arithmetic (integers wrap; no operation traps).
int dpfAdd(DPParseContext* ctx);
int dpfSub(DPParseContext* ctx);
int dpfMul(DPParseContext* ctx);
int dpfDiv(DPParseContext* ctx);
int dpfIdiv(DPParseContext* ctx);
int dpfMod(DPParseContext* ctx);
int dpfNeg(DPParseContext* ctx);
int dpfAbs(DPParseContext* ctx);
int dpfSqrt(DPParseContext* ctx);
int dpfExp(DPParseContext* ctx);
int dpfLn(DPParseContext* ctx);
int dpfLog(DPParseContext* ctx);
int dpfSin(DPParseContext* ctx);
int dpfCos(DPParseContext* ctx);
int dpfAtan(DPParseContext* ctx);
int dpfCeiling(DPParseContext* ctx);
int dpfFloor(DPParseContext* ctx);
int dpfRound(DPParseContext* ctx);
int dpfTruncate(DPParseContext* ctx);
int dpfCvi(DPParseContext* ctx);
int dpfCvr(DPParseContext* ctx);
int dpfAnd(DPParseContext* ctx);
int dpfOr(DPParseContext* ctx);
int dpfXor(DPParseContext* ctx);
int dpfBitshift(DPParseContext* ctx);

// Line style and extended graphics state of the page being parsed.
int dpfSetDash(DPParseContext* ctx);
int dpfSetExtGState(DPParseContext* ctx);
int dpfSetFlatness(DPParseContext* ctx);
int dpfSetLineJoin(DPParseContext* ctx);
int dpfSetLineCap(DPParseContext* ctx);
int dpfSetMitreLimit(DPParseContext* ctx);
int dpfSetRenderingIntent(DPParseContext* ctx);
int dpfSetLineWidth(DPParseContext* ctx);

// Runs the procedure on top of the execution stack's new entries until it
// ends: pushes a stop mark and the procedure (read from its start) and runs
// the interpreter strictly; the execution stack is put back to its depth on
// return. 0 or the error that ended the run.
int dpPSRunProc(DPParseContext* ctx, const DPObj* proc);

// Sets the highest operand-stack slot that copy, index and roll may not
// reach (-1: the whole stack) and returns the one before, so that a
// calculator program sees only its own operands.
int32_t dpPSSetOperandFloor(int32_t floor);

// Installs the handlers above in the operator table; 0 or the error code.
int dpPSRegisterOperators();
