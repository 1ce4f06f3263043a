// Reading numeric operands of the content operators.
#include "dpd/syntax/dpoperand.h"

#include "global/kvnerror.h"

int getRealArg(float* out, const DPObj* value) {
    if (!value) {
        KVN_ERROR(KVN_ERR_TYPE_CHECK, "Bad real object");
        return KVN_ERR_TYPE_CHECK;
    }
    float x;
    if (value->type == DP_INT)
        x = static_cast<float>(value->u.i);
    else if (value->type == DP_REAL)
        x = value->u.r;
    else {
        KVN_ERROR(KVN_ERR_TYPE_CHECK, "Cannot convert to real");
        return KVN_ERR_TYPE_CHECK;
    }
    if (out) *out = x;
    return 0;
}
