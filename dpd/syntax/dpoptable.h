// The interpreter's operator table: operator words and their handlers.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"

enum { DP_OPERATOR_COUNT = 185 };

struct DPOperator {
    const char* name;
    DPOpHandler handler;
};

// The entries and their count.
const DPOperator* dpGetOperatorTable(int32_t* count);

// Fills the table with every operator word, sorted by name. Words whose
// handlers belong to modules that register them later get a stand-in that,
// in a tolerant run, drops the operator's operands and succeeds, and in a
// strict run reports the handler as not available.
void dpOperatorTableFill(DPOperator* table, int32_t* count);

// 1 when `handler` is one of the table's handlers (a value of the operator
// kind may also be a private marker, which must never run).
int dpOperatorIsHandler(DPOpHandler handler);

// The handler of the word, or none. A word that begins with an operator's
// whole name followed by a digit (a keyword run into a number, as in damaged
// files) finds that operator.
DPOpHandler dpOperatorLookup(const char* word);

// How often the stand-in of the word numbered `index` (0 to
// DP_OPERATOR_COUNT - 1, in the table's own order) ran since the last reset;
// its word goes to `word`. Every run also counts in the parse context
// (standInRuns), so that a parse can tell it missed content.
uint64_t dpOperatorStandInRuns(int32_t index, const char** word);
void dpOperatorStandInReset();

// Installs the handlers of the listed words (called at start-up by the
// modules that own them). 0, or error 3 naming the first word the table does
// not hold (the words before it are installed).
int dpOperatorsRegister(const DPOperator* entries, int32_t count);
