// What the files of the galley module share.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPTLine;
struct DPVisObj;

// No char other than control chars and chars with a negative rise.
bool galleyLineIsEmpty(DPTLine* line);
// 'T', 'M', 'B' or 'F' for "Top", "Middle", "Bottom", "Full"; 'T' else.
int galleyVAlignFromName(const char* name);
// (seconds modulo 65536) x 256 plus a counter byte within the second.
int32_t galleyUniqueValue();
// Turns the char into the control char with the code (edit-control font,
// not painted).
void galleyMakeBreakChar(DPPage* page, DPVisObj* chr, int code);
// A control char with the code in the size of `like` (its pending break
// marks dropped), appended to the line and put after its last char in the
// display list; none on failure.
DPVisObj* galleyAppendBreak(DPPage* page, DPTLine* line, DPVisObj* like, int code);
// Adds empty lines after the galley's last while one more stays above the
// upright box's bottom: `step` below the previous baseline, or (step 0) 1.2
// times the previous line's size (10 for none). 0 or the error code.
int galleyFillLines(DPVisObj* galley, float step);
