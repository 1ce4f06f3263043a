// The general PostScript operators: comparison, stack, control and the
// operator table's registration of this module's words.
#include "dpd/content/dppsops.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpoperand.h"
#include "dpd/syntax/dpoptable.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dpscan.h"
#include "global/core/kvnscope.h"
#include "global/core/kvnerror.h"

namespace {

// Gives back the push's own result, 0 or an error code, so that an operator can end with this
// call.
int pushBool(DPParseContext* ctx, bool flag) {
    DPObj v{};
    dpObjSetBool(flag ? 1 : 0, &v);
    return dpParseContextPush(ctx, &v);
}

int pushInt(DPParseContext* ctx, int32_t value) {
    DPObj v{};
    dpObjSetInt(value, &v);
    return dpParseContextPush(ctx, &v);
}

bool isNumber(const DPObj& v) { return v.type == DP_INT || v.type == DP_REAL; }

// Pops two operands into a (deeper) and b (top); false with the pop's error.
bool popTwo(DPParseContext* ctx, DPObj* a, DPObj* b) {
    // Each value is copied as soon as it is popped, so nothing depends on the stack slot once the
    // stack changes again.
    DPObj* top = dpParseContextPop(ctx);
    if (!top) return false;
    *b = *top;
    DPObj* second = dpParseContextPop(ctx);
    // With a single operand on the stack, that operand is already gone when the failure is
    // reported.
    if (!second) return false;
    *a = *second;
    return true;
}

// Bytes of a string up to its length or its first zero byte, as C strings
// compare.
size_t cLength(const DPSTRING* s) {
    // A missing string or one without bytes has length 0.
    if (!s || !s->bytes) return 0;
    const void* nul = memchr(s->bytes, 0, s->length);
    return nul ? size_t(static_cast<const uint8_t*>(nul) - s->bytes) : size_t(s->length);
}

bool stringsEqual(const DPSTRING* a, const DPSTRING* b) {
    if (!a || !b) return a == b;
    // The full lengths must agree first, then the bytes up to the first zero decide. Two strings
    // of four bytes that start with a, b, zero are equal whatever the fourth byte is, but "ab" and
    // "ab" with a zero after it differ in length and are not.
    if (a->length != b->length) return false;
    size_t la = cLength(a), lb = cLength(b);
    return la == lb && memcmp(a->bytes, b->bytes, la) == 0;
}

bool valuesEqual(const DPObj& a, const DPObj& b) {
    if (a.type == b.type) {
        switch (a.type) {
        // Marks and nulls carry no value, so having the same type is enough.
        case DP_NULL:
        case DP_ARRAY_MARK:
        case DP_DICT_MARK:
        case DP_MARK:
        case 17: return true;
        // Compared by identity, not by content: two separate arrays holding the same items are not
        // equal.
        case DP_DICT:
        case DP_NAME:
        case DP_ARRAY:
        case DP_PROC:
        case DP_STREAM:
        case DP_OPERATOR: return a.u.raw == b.u.raw;
        case DP_REF: return a.u.id == b.u.id;
        case DP_STRING: return stringsEqual(a.u.str, b.u.str);
        case DP_BOOL:
        case DP_INT: return a.u.i == b.u.i;
        case DP_REAL: return a.u.r == b.u.r;
        case DP_STOP:
        case DP_UNKNOWN_WORD: return true;
        default: return false;
        }
    }
    // Swapped so that the mixed pair of name and string is handled in one place.
    if (a.type == DP_NAME && b.type == DP_STRING) return valuesEqual(b, a);
    if (a.type == DP_STRING && b.type == DP_NAME) {
        // A string equals a name when its bytes are exactly the name's text, so (abc) eq /abc is
        // true.
        if (!a.u.str || !b.u.name) return false;
        size_t len = strlen(b.u.name->text);
        return a.u.str->length == len && memcmp(a.u.str->bytes, b.u.name->text, len) == 0;
    }
    // An integer and a real are compared by value, so 1 and 1.0 are equal although their types
    // differ.
    if (isNumber(a) && isNumber(b))
        return double(dpObjNumberToFloat(&a)) == double(dpObjNumberToFloat(&b));
    return false;
}

// -1, 0 or 1 for a against b; false when the pair cannot be ordered.
bool order(const DPObj& a, const DPObj& b, int* result) {
    if (isNumber(a) && isNumber(b)) {
        float x = dpObjNumberToFloat(&a), y = dpObjNumberToFloat(&b);
        *result = x < y ? -1 : x > y ? 1 : 0;
        return true;
    }
    // Bytes are compared over the shorter length, zero bytes included, and on a tie the shorter
    // string comes first: (ab) against (abc) gives -1. With an empty string memcmp is not called
    // and the lengths alone decide.
    if (a.type == DP_STRING && b.type == DP_STRING && a.u.str && b.u.str) {
        uint64_t n = std::min(a.u.str->length, b.u.str->length);
        int c = n ? memcmp(a.u.str->bytes, b.u.str->bytes, size_t(n)) : 0;
        if (c == 0)
            c = a.u.str->length < b.u.str->length ? -1 : a.u.str->length > b.u.str->length ? 1 : 0;
        *result = c < 0 ? -1 : c > 0 ? 1 : 0;
        return true;
    }
    return false;
}

// The four ordering operators differ only in the test and the message. The deeper operand is the
// left one, so "3 5 lt" orders 3 against 5, gets -1 and pushes true. Both operands are gone even
// if the types do not fit.
int compareOp(DPParseContext* ctx, const char* message, bool (*test)(int)) {
    DPObj a, b;
    if (!popTwo(ctx, &a, &b)) return kvnErrorCode();
    int r = 0;
    if (!order(a, b, &r)) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "%s", message);
    return pushBool(ctx, test(r));
}

}  // namespace

int dpfPopOperands(DPParseContext* ctx, int32_t n) {
    // Operands are popped one by one, so a stack that is too short is empty when the error comes
    // back. A count of 0 or less does nothing.
    for (int32_t i = 0; i < n; i++)
        if (!dpParseContextPop(ctx)) return kvnErrorOr(KVN_ERR_STACK_UNDERFLOW);
    return 0;
}

// ---------------------------------------------------------------------------
// Comparison and logic

int dpfNot(DPParseContext* ctx) {
    DPObj* v = dpParseContextPop(ctx);
    if (!v) return kvnErrorCode();
    // Booleans only: an integer is turned down here.
    if (v->type != DP_BOOL) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Boolean expected");
    return pushBool(ctx, !v->u.i);
}

int dpfEq(DPParseContext* ctx) {
    DPObj a, b;
    if (!popTwo(ctx, &a, &b)) return kvnErrorCode();
    // Unlike the ordering operators, equality has no type error: a pair that cannot be compared is
    // simply unequal.
    return pushBool(ctx, valuesEqual(a, b));
}

int dpfNe(DPParseContext* ctx) {
    DPObj a, b;
    if (!popTwo(ctx, &a, &b)) return kvnErrorCode();
    return pushBool(ctx, !valuesEqual(a, b));
}

int dpfGt(DPParseContext* ctx) {
    return compareOp(ctx, "wrong types for gt operation", [](int r) { return r > 0; });
}
int dpfGe(DPParseContext* ctx) {
    return compareOp(ctx, "wrong types for ge operation", [](int r) { return r >= 0; });
}
int dpfLt(DPParseContext* ctx) {
    return compareOp(ctx, "wrong types for lt operation", [](int r) { return r < 0; });
}
int dpfLe(DPParseContext* ctx) {
    return compareOp(ctx, "wrong types for le operation", [](int r) { return r <= 0; });
}

// ---------------------------------------------------------------------------
// Stack

int dpfCount(DPParseContext* ctx) { return pushInt(ctx, dpParseContextOpCount(ctx)); }

namespace {
// Index of the highest stack slot that copy, index and roll must not reach; -1 hides nothing. Kept
// per thread.
thread_local int32_t operandFloor = -1;
// Operands above the floor.
int32_t visibleOperands(DPParseContext* ctx) {
    // opTop is the index of the top operand, -1 when the stack is empty. With opTop 4 and floor 1
    // the slots 2, 3 and 4 are visible, which makes 3.
    return ctx->opTop - std::max(operandFloor, int32_t(-1));
}
}  // namespace

// Returns the old floor so that the caller can put it back afterwards, which lets such settings
// nest.
int32_t dpPSSetOperandFloor(int32_t floor) {
    int32_t before = operandFloor;
    operandFloor = floor;
    return before;
}

int dpfCopy(DPParseContext* ctx) {
    DPObj* top = dpParseContextPop(ctx);
    if (!top) return KVN_FAIL(KVN_ERR_STACK_UNDERFLOW, "copy: op stack underflow");
    float count = 0;
    // Serves as the type check of the operand; the count itself is read as an integer on the next
    // line, before any push can change the slot.
    if (int rc = getRealArg(&count, top)) return rc;
    int32_t n = dpObjNumberToInt(top);
    if (n == 0) return 0;
    if (n < 0) return KVN_FAIL(KVN_ERR_NO_MEMORY, "dpfCopy");
    if (n > visibleOperands(ctx))
        return KVN_FAIL(KVN_ERR_STACK_UNDERFLOW, "copy: op stack underflow");
    // The items are copied out first because the pushes write to the very stack they come from.
    // With 1 2 3 on the stack, "2 copy" takes slots 1 and 2 and leaves 1 2 3 2 3.
    std::vector<DPObj> items(ctx->ops + ctx->opTop - n + 1, ctx->ops + ctx->opTop + 1);
    for (const DPObj& v : items)
        if (int rc = dpParseContextPush(ctx, &v)) return rc;
    return 0;
}

int dpfIndex(DPParseContext* ctx) {
    DPObj* top = dpParseContextPop(ctx);
    if (!top) return kvnErrorCode();
    if (top->type != DP_INT) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Integer required for 'index'");
    int32_t n = top->u.i;
    // 0 means the top operand, so n equal to the visible count is already one too deep. For a b c,
    // "1 index" pushes b.
    if (n < 0 || n >= visibleOperands(ctx)) return KVN_FAIL(KVN_ERR_STACK_UNDERFLOW, "index");
    // Copied first, since the push changes the stack the value lies in.
    DPObj v = ctx->ops[ctx->opTop - n];
    return dpParseContextPush(ctx, &v);
}

int dpfExch(DPParseContext* ctx) {
    if (dpParseContextOpCount(ctx) < 2) return KVN_FAIL(KVN_ERR_STACK_UNDERFLOW, "Op Stack");
    std::swap(ctx->ops[ctx->opTop], ctx->ops[ctx->opTop - 1]);
    return 0;
}

int dpfMark(DPParseContext* ctx) {
    DPObj mark{};
    mark.type = DP_MARK;
    return dpParseContextPush(ctx, &mark);
}

int dpfClearToMark(DPParseContext* ctx) {
    // Only a general mark ends the search; array and dictionary marks on the way are dropped with
    // the other operands. The mark itself goes too.
    for (int32_t i = ctx->opTop; i >= 0; i--) {
        if (ctx->ops[i].type == DP_MARK) {
            ctx->opTop = i - 1;
            return 0;
        }
    }
    // Without a mark the whole stack is emptied before the error is returned.
    ctx->opTop = -1;
    return KVN_FAIL(KVN_ERR_STACK_UNDERFLOW, "Unmatched mark");
}

int dpfRoll(DPParseContext* ctx) {
    DPObj j, n;
    // The top operand is the number of steps, the one below it the number of items to roll.
    if (!popTwo(ctx, &n, &j)) return kvnErrorCode();
    if (j.type != DP_INT) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Integer expected for 'roll' arg 0");
    if (n.type != DP_INT || n.u.i < 0)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Positive integer expected for 'roll' arg 1");
    int32_t count = n.u.i;
    if (count > visibleOperands(ctx))
        return KVN_FAIL(KVN_ERR_STACK_UNDERFLOW, "number of ops less than number to 'roll'");
    // Nothing moves with fewer than two items, and the remainder below must not divide by 0.
    if (count < 2) return 0;
    // Brings the steps into 0 to count - 1, with negative ones turned into the matching positive
    // roll: -1 with 3 items becomes 2.
    int64_t steps = int64_t(j.u.i) % count;
    if (steps < 0) steps += count;
    DPObj* first = ctx->ops + ctx->opTop - count + 1;
    DPObj* last = ctx->ops + ctx->opTop + 1;
    // The last steps items move to the front of the group. For a b c, "3 1 roll" gives c a b and
    // "3 -1 roll" gives b c a.
    std::rotate(first, last - steps, last);
    return 0;
}

// ---------------------------------------------------------------------------
// Control

int dpPSRunProc(DPParseContext* ctx, const DPObj* proc) {
    // Runs the procedure to its end before returning, unlike if and ifelse, which only queue
    // theirs. The stop marker goes on the execution stack first, beneath the procedure, to bound
    // the run.
    int32_t depth = ctx->execTop;
    DPObj stop{};
    stop.type = DP_STOP;
    DPObj p = *proc;
    // The read position lives in the shared array, not in the copy of the object. Without the
    // reset a second run would start where the last one ended.
    if (p.u.array) p.u.array->cursor = 0;
    int rc = dpParseContextExecPush(ctx, &stop);
    if (!rc) rc = dpParseContextExecPush(ctx, &p);
    if (!rc) rc = dpScanExecute(ctx, 0);
    // Drops whatever the run left above the old depth, after an error as well.
    ctx->execTop = depth;
    return rc;
}

// Passes one outermost "for" may run, nested loops included: content has
// no use for more, and a file must not hold the job for billions of passes.
constexpr int64_t kMaxForPasses = 1000000;
// How many "for" loops are running inside one another on this thread; they all count into one pass
// total.
thread_local int32_t forDepth = 0;
thread_local int64_t forPasses = 0;

int dpfFor(DPParseContext* ctx) {
    // Checked before the pops, whose results are then used without a null test.
    if (dpParseContextOpCount(ctx) < 4)
        return KVN_FAIL(KVN_ERR_STACK_UNDERFLOW, "'for' require 4 parameters");
    DPObj proc = *dpParseContextPop(ctx);
    DPObj limit = *dpParseContextPop(ctx);
    DPObj inc = *dpParseContextPop(ctx);
    DPObj init = *dpParseContextPop(ctx);
    if (proc.type != DP_PROC) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Procedure expected");
    if (!isNumber(limit) || !isNumber(inc) || !isNumber(init))
        return KVN_FAIL(KVN_ERR_SYNTAX, "Integer or Real expected for 'for'");
    // Marks this loop's place on the execution stack; its index is kept to find it again after
    // each pass.
    DPObj loop{};
    loop.type = DP_LOOP_MARK;
    if (int rc = dpParseContextExecPush(ctx, &loop)) return rc;
    int32_t markAt = ctx->execTop;
    // One real among the three numbers makes the whole loop count in reals: "0 0.5 1" runs with 0,
    // 0.5 and 1.
    bool real = limit.type == DP_REAL || inc.type == DP_REAL || init.type == DP_REAL;
    // Integers count in 64 bits, so that passing the 32-bit limit ends the
    // loop instead of wrapping.
    int64_t iv = init.u.i, iinc = inc.u.i, ilimit = limit.u.i;
    float rv = dpObjNumberToFloat(&init), rinc = dpObjNumberToFloat(&inc);
    float rlimit = dpObjNumberToFloat(&limit);
    // Only the outermost loop resets the total. An outer loop of 1000 passes with an inner one of
    // 1000 would need 1001000 passes in all and is cut off at the limit.
    if (forDepth == 0) forPasses = 0;
    forDepth++;
    // Bound to the scope so that the depth is right again on each return, the early one inside the
    // loop included.
    KVN_ON_EXIT { forDepth--; };
    int rc = 0;
    for (;;) {
        // The limit itself still gets a pass: "1 1 3" runs with 1, 2, 3 and "5 -2 0" with 5, 3, 1.
        // A zero increment is tested like a downward one, so the body either does not run or runs
        // once before the error below.
        bool more = real ? (rinc > 0 ? rv <= rlimit : rv >= rlimit)
                         : (iinc > 0 ? iv <= ilimit : iv >= ilimit);
        if (!more) break;
        if (++forPasses > kMaxForPasses) {
            rc = KVN_FAIL(KVN_ERR_LIMIT, "'for' ran more than %lld passes",
                          (long long)kMaxForPasses);
            break;
        }
        // An integer that gets here lies between the initial value and the limit, so going back to
        // 32 bits loses nothing.
        DPObj control{};
        if (real)
            dpObjSetReal(&control, rv);
        else
            dpObjSetInt(int32_t(iv), &control);
        if ((rc = dpParseContextPush(ctx, &control)) != 0) break;
        if ((rc = dpPSRunProc(ctx, &proc)) != 0) break;
        // The body has removed this loop's marker, so the loop is over and there is nothing left
        // to take down.
        if (ctx->execTop < markAt || ctx->execStack[markAt].type != DP_LOOP_MARK) return 0;
        if (real) {
            float next = rv + rinc;
            // A step can be too small for a float to register: 16777216 plus 1 is again 16777216.
            // Such a loop would otherwise repeat the same value until the pass limit.
            if (next == rv) {
                rc = KVN_FAIL(KVN_ERR_RANGE, "'for' control value does not change");
                break;
            }
            rv = next;
        } else {
            if (iinc == 0) {
                rc = KVN_FAIL(KVN_ERR_RANGE, "'for' control value does not change");
                break;
            }
            iv += iinc;
        }
    }
    // Takes the marker and all above it off the execution stack, also when the loop ended in an
    // error.
    if (ctx->execTop >= markAt && ctx->execStack[markAt].type == DP_LOOP_MARK)
        ctx->execTop = markAt - 1;
    return rc;
}

int dpfIf(DPParseContext* ctx) {
    DPObj cond, proc;
    if (!popTwo(ctx, &cond, &proc)) return kvnErrorCode();
    if (cond.type != DP_BOOL) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Boolean value required");
    if (proc.type != DP_PROC) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Procedure value required");
    // When the condition is false both operands are already gone and nothing is queued.
    if (!cond.u.i) return 0;
    // The procedure is only put on the execution stack and runs after this operator has returned.
    // Its read position is reset because the array may have been run before.
    if (proc.u.array) proc.u.array->cursor = 0;
    return dpParseContextExecPush(ctx, &proc);
}

int dpfIfElse(DPParseContext* ctx) {
    DPObj p1, p2;
    // The top procedure is the one for false, the one below it the one for true.
    if (!popTwo(ctx, &p1, &p2)) return kvnErrorCode();
    DPObj* c = dpParseContextPop(ctx);
    if (!c) return kvnErrorCode();
    if (c->type != DP_BOOL) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Boolean value required");
    if (p1.type != DP_PROC || p2.type != DP_PROC)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Procedure values required");
    DPObj chosen = c->u.i ? p1 : p2;
    if (chosen.u.array) chosen.u.array->cursor = 0;
    return dpParseContextExecPush(ctx, &chosen);
}

int dpfExec(DPParseContext* ctx) {
    DPObj* top = dpParseContextPop(ctx);
    if (!top) return kvnErrorCode();
    DPObj v = *top;
    // A plain array is run as a procedure by changing the type in the local copy; the items are
    // shared, not copied.
    if (dpTypeIsArray(v.type)) {
        v.type = DP_PROC;
        if (v.u.array) v.u.array->cursor = 0;
    }
    // A private marker of the operator kind, taken from a dictionary, is
    // data: only the table's handlers are run.
    if (v.type == DP_OPERATOR && !dpOperatorIsHandler(v.u.op)) return 0;
    return dpParseContextExecPush(ctx, &v);
}

int dpfStop(DPParseContext* ctx) {
    // Pushes the same kind of marker that dpPSRunProc places beneath a procedure.
    DPObj stop{};
    stop.type = DP_STOP;
    return dpParseContextExecPush(ctx, &stop);
}

int dpfCvx(DPParseContext* ctx) {
    // The operand is converted in place, without a pop and a push.
    DPObj* top = dpParseContextPeek(ctx, 0);
    if (!top) return KVN_FAIL(KVN_ERR_STACK_UNDERFLOW, "Operand stack");
    // Arrays stay as they are, since dpfExec turns them into procedures when they are run.
    if (dpTypeIsArray(top->type)) return 0;
    const char* word = top->type == DP_NAME && top->u.name ? top->u.name->text : "";
    DPOpHandler op = dpOperatorLookup(word);
    top->type = DP_OPERATOR;
    // The whole value is cleared before the handler is stored, because valuesEqual compares
    // operators by the raw value and leftover bytes would make equal ones differ.
    top->u.raw = 0;
    // A name without a registered handler becomes the null operator, so running it pushes a null
    // instead of failing.
    top->u.op = op ? op : dpfNull;
    return 0;
}

int dpfType(DPParseContext* ctx) {
    DPObj* top = dpParseContextPeek(ctx, 0);
    if (!top) return KVN_FAIL(KVN_ERR_STACK_UNDERFLOW, "Operand stack");
    // The answer for kinds the switch does not list, references for example.
    const char* name = "unknowntype";
    switch (top->type) {
    case DP_NULL: name = "nulltype"; break;
    case DP_DICT: name = "dicttype"; break;
    case DP_NAME: name = "nametype"; break;
    case DP_STRING: name = "stringtype"; break;
    case DP_BOOL: name = "booleantype"; break;
    case DP_INT: name = "integertype"; break;
    case DP_REAL: name = "realtype"; break;
    case DP_ARRAY: name = "arraytype"; break;
    case DP_ARRAY_MARK:
    case DP_DICT_MARK:
    case DP_MARK:
    case DP_LOOP_MARK: name = "marktype"; break;
    case DP_STREAM: name = "filetype"; break;
    case DP_OPERATOR: name = "operatortype"; break;
    default: break;
    }
    // Built aside and stored last, so the operand is still intact if the name cannot be made. The
    // type name then replaces the operand.
    DPObj v{};
    if (!dpObjSetName(name, &v)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    *top = v;
    return 0;
}

// Touches neither stack: with this handler save pushes nothing and restore takes nothing, so the
// pair stays balanced.
int dpfIgnore(DPParseContext*) { return 0; }

// Access rights are not kept; the operand stays on the stack as the result.
int dpfReadOnly(DPParseContext*) { return 0; }

int dpfNull(DPParseContext* ctx) {
    // A zeroed object serves as the null value.
    DPObj null{};
    return dpParseContextPush(ctx, &null);
}

int dpfFindFont(DPParseContext* ctx) {
    DPObj* top = dpParseContextPop(ctx);
    if (!top) return kvnErrorCode();
    if (top->type != DP_NAME || !top->u.name)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Name required for findfont");
    DPName* name = top->u.name;
    // Fonts are looked up in the bottom dictionary of the dictionary stack, whatever has been
    // opened above it. With no dictionary at all the font is reported as not found.
    DPDict* dir = ctx->dictTop >= 0 ? ctx->dictStack[0] : nullptr;
    DPObj* font = dir ? dpDictGetByName(dir, name, DP_NULL) : nullptr;
    if (!font || font->type == DP_NULL)
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "Font /%s not found (findfont)", name->text);
    DPObj v = *font;
    return dpParseContextPush(ctx, &v);
}

int dpfCurrentFile(DPParseContext* ctx) {
    DPObj v{};
    v.type = DP_STREAM;
    v.u.stream = dpParseContextCurrentStream(ctx);
    return dpParseContextPush(ctx, &v);
}

// The word stands for itself: it pushes its own name, so it can be used as a key without a slash.
int dpfCIDSystemInfo(DPParseContext* ctx) {
    DPObj v{};
    if (!dpObjSetName("CIDSystemInfo", &v)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return dpParseContextPush(ctx, &v);
}

int dpfBeginCompat(DPParseContext* ctx) {
    // The mark pushed here lets the matching end drop any operands that were left over in between.
    // The depth counts nested sections.
    ctx->compatDepth++;
    return dpfMark(ctx);
}

int dpfEndCompat(DPParseContext* ctx) {
    // An end without a beginning does not take the depth below 0. With no mark on the stack
    // either, it empties the stack and returns an error.
    if (ctx->compatDepth > 0) ctx->compatDepth--;
    return dpfClearToMark(ctx);
}

// ---------------------------------------------------------------------------
// Registration

int dpPSRegisterOperators() {
    // Several words share one handler where they need the same effect. The table is static, so the
    // names and handlers in it outlive this call.
    static const DPOperator kOperators[] = {
        {"not", dpfNot},
        {"eq", dpfEq},
        {"ne", dpfNe},
        {"gt", dpfGt},
        {"ge", dpfGe},
        {"lt", dpfLt},
        {"le", dpfLe},
        {"count", dpfCount},
        {"copy", dpfCopy},
        {"index", dpfIndex},
        {"exch", dpfExch},
        {"mark", dpfMark},
        {"cleartomark", dpfClearToMark},
        {"roll", dpfRoll},
        {"for", dpfFor},
        {"if", dpfIf},
        {"ifelse", dpfIfElse},
        {"exec", dpfExec},
        {"stop", dpfStop},
        {"cvx", dpfCvx},
        {"type", dpfType},
        {"save", dpfIgnore},
        {"restore", dpfIgnore},
        {"bind", dpfIgnore},
        {"readonly", dpfReadOnly},
        {"noaccess", dpfReadOnly},
        {"executeonly", dpfReadOnly},
        {"null", dpfNull},
        {"CMapName", dpfNull},
        {"findfont", dpfFindFont},
        {"currentfile", dpfCurrentFile},
        {"CIDSystemInfo", dpfCIDSystemInfo},
        {"BX", dpfBeginCompat},
        {"EX", dpfEndCompat},
        {"add", dpfAdd},
        {"sub", dpfSub},
        {"mul", dpfMul},
        {"div", dpfDiv},
        {"idiv", dpfIdiv},
        {"mod", dpfMod},
        {"neg", dpfNeg},
        {"abs", dpfAbs},
        {"sqrt", dpfSqrt},
        {"exp", dpfExp},
        {"ln", dpfLn},
        {"log", dpfLog},
        {"sin", dpfSin},
        {"cos", dpfCos},
        {"atan", dpfAtan},
        {"ceiling", dpfCeiling},
        {"floor", dpfFloor},
        {"round", dpfRound},
        {"truncate", dpfTruncate},
        {"cvi", dpfCvi},
        {"cvr", dpfCvr},
        {"and", dpfAnd},
        {"or", dpfOr},
        {"xor", dpfXor},
        {"bitshift", dpfBitshift},
        {"d", dpfSetDash},
        {"gs", dpfSetExtGState},
        {"i", dpfSetFlatness},
        {"j", dpfSetLineJoin},
        {"J", dpfSetLineCap},
        {"M", dpfSetMitreLimit},
        {"ri", dpfSetRenderingIntent},
        {"w", dpfSetLineWidth},
    };
    // The count is worked out from the table, so a new row needs no other change here.
    return dpOperatorsRegister(kOperators, int32_t(sizeof kOperators / sizeof kOperators[0]));
}
