// The interpreter's operator table.
#include "dpd/dpoptable.h"

#include "dpd/dpglobal.h"

const DPOperator* dpGetOperatorTable(int32_t* count) {
    DPGlobal* g = dpGetGlobal();
    if (count) *count = g ? g->operatorCount : 0;
    return g ? g->operators : nullptr;
}
