// Reading numeric operands of the content operators.
#include "dpd/syntax/dpoperand.h"

#include "global/kvnerror.h"

int getRealArg(float* out, const DPObj* value) {
    if (!value) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Bad real object");
    float x;
    if (value->type == DP_INT)
        x = static_cast<float>(value->u.i);
    else if (value->type == DP_REAL)
        x = value->u.r;
    else {
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Cannot convert to real");
    }
    if (out) *out = x;
    return 0;
}
