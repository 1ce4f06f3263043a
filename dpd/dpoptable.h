// The interpreter's operator table: operator words and their handlers.
#pragma once

#include <cstdint>

#include "dpd/dptypes.h"

enum { DP_OPERATOR_COUNT = 185 };

struct DPOperator {
    const char* name;
    DPOpHandler handler;
};

// The entries and their count.
const DPOperator* dpGetOperatorTable(int32_t* count);
