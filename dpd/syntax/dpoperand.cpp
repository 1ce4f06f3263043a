// Reading numeric operands of the content operators.
#include "dpd/syntax/dpoperand.h"

#include <algorithm>

#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpparse.h"
#include "global/core/kvnerror.h"

// Converts operands to numbers in two manners. The getRealArg pair reports a missing or wrong
// operand as an error, and its array form also takes the operands off the stack; the dpObjNumber
// pair answers 0 instead and records nothing. A null output pointer makes getRealArg a pure type
// check.
int getRealArg(float* out, const DPObj* value) {
    if (!value) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Bad real object");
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

int getRealArgArray(DPParseContext* ctx, float* out, int32_t capacity, int32_t count) {
    int32_t n = std::min(capacity, count);
    if (!out || n <= 0) return 0;
    DPObj* top = dpParseContextPeek(ctx, 0);
    if (top && top->type == DP_ARRAY && top->u.array) {
        // The array is popped before its length is checked, so it is gone even when the call
        // fails.
        DPArray* array = dpParseContextPop(ctx)->u.array;
        if (array->count < n)
            return KVN_FAIL(KVN_ERR_MISSING_ARGS, "wrong number of aruments for getRealArgArray");
        for (int32_t i = 0; i < n; i++)
            if (int rc = getRealArg(&out[i], &array->vector[i])) return rc;
        return 0;
    }
    // The last operand is on top, so the output fills from its end: for "1 0 0 1 50 20" the 20
    // goes to out[5] first. A failure midway leaves the later slots written and their operands
    // popped.
    for (int32_t i = n - 1; i >= 0; i--) {
        DPObj* v = dpParseContextPop(ctx);
        if (!v) return kvnErrorOr(KVN_ERR_STACK_UNDERFLOW);
        if (int rc = getRealArg(&out[i], v)) return rc;
    }
    return 0;
}

int32_t dpObjNumberToInt(const DPObj* value) {
    if (!value) return 0;
    if (value->type == DP_INT) return value->u.i;
    if (value->type != DP_REAL) return 0;
    float r = value->u.r;
    // Out-of-range reals stop at the integer range rather than overflow.
    if (!(r > -2147483648.0f)) return r != r ? 0 : INT32_MIN;
    if (r >= 2147483648.0f) return INT32_MAX;
    return static_cast<int32_t>(r);
}

float dpObjNumberToFloat(const DPObj* value) {
    if (!value) return 0;
    if (value->type == DP_INT) return static_cast<float>(value->u.i);
    return value->type == DP_REAL ? value->u.r : 0;
}
