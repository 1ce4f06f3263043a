// The content operators of the line style and the extended graphics state:
// d gs i j J M ri w. They write the current graphics state of the page being
// parsed; lengths go into page space when they are set.
#include <cmath>

#include "dpd/content/dpgstate.h"
#include "dpd/content/dppsops.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpoperand.h"
#include "dpd/syntax/dpparse.h"
#include "global/core/kvnerror.h"

namespace {

// Null when there is no context or it has no page; handlers test the result before they touch the
// graphics state.
DPPage* pageOf(DPParseContext* ctx) { return ctx ? dpParseContextGetPage(ctx) : nullptr; }

// An integer operand within 0..max into out; the errors of j and J.
int smallInt(DPParseContext* ctx, int32_t max, const char* what, uint8_t* out) {
    // out is written only after both checks pass, and the narrowing to uint8_t relies on max being
    // at most 255; the callers pass 2.
    DPObj* v = dpParseContextPop(ctx);
    if (!v) return kvnErrorCode();
    if (v->type != DP_INT) return KVN_FAIL(KVN_ERR_SYNTAX, "%s should be an integer", what);
    if (v->u.i < 0 || v->u.i > max)
        return KVN_FAIL(KVN_ERR_RANGE, "%s ranges from 0 to %d", what, int(max));
    *out = uint8_t(v->u.i);
    return 0;
}

}  // namespace

int dpfSetDash(DPParseContext* ctx) {
    // The operands are "array phase d", so the phase comes off first.
    DPObj* phaseObj = dpParseContextPop(ctx);
    if (!phaseObj) return kvnErrorCode();
    float phase = 0;
    if (int rc = getRealArg(&phase, phaseObj)) return rc;
    DPObj* arrayObj = dpParseContextPop(ctx);
    if (!arrayObj) return kvnErrorCode();
    if (arrayObj->type != DP_ARRAY || !arrayObj->u.array)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "dash array type invalid");
    DPPage* page = pageOf(ctx);
    if (!page) return kvnErrorCode();
    DPArray* array = arrayObj->u.array;
    // An even count lets the code below treat even indexes as dashes and odd ones as gaps. An
    // empty array passes this and the loops untouched and is stored as it is, which leaves no
    // dashes.
    if (array->count % 2) {
        // An odd count repeats with dashes and gaps swapped: [2 1 1] is
        // 2 on, 1 off, 1 on, 2 off, 1 on, 1 off.
        for (int32_t i = 0, n = array->count; i < n; i++) {
            // Copied before the append, so the entry does not depend on where the vector lies
            // while the array grows. n was fixed at the old count, otherwise the loop would chase
            // its own additions.
            DPObj entry = array->vector[i];
            if (int rc = dpArrayAppend(array, &entry)) return rc;
        }
    }
    if (phase == 0 && array->count >= 2) {
        // numericGap keeps an array whose gaps are not numbers from counting as all zero; such an
        // array goes on to the loop below, where getRealArg judges its entries.
        bool numericGap = false, allZero = true;
        for (int32_t i = 1; i < array->count; i += 2) {
            const DPObj& gap = array->vector[i];
            if (gap.type != DP_INT && gap.type != DP_REAL) continue;
            numericGap = true;
            if (dpObjNumberToFloat(&gap) != 0) allZero = false;
        }
        if (numericGap && allZero) return 0;  // gaps of 0: a solid line as before
    }
    DPVGState* gs = &page->gstate;
    float sx = 1, sy = 1;
    dpMatrixGetScale(&gs->ctm, &sx, &sy);
    // Dashes have one length whatever the direction of the line, so a single factor is used, the
    // smaller of the two axis scales. The absolute values cover mirrored axes. With scales 2 and
    // -3 the factor is 2: [4 2] with phase 1 becomes [8 4] with phase 2.
    float s = std::min(std::fabs(sx), std::fabs(sy));
    float values[2] = {};
    // Checks every entry before any is scaled, so that a bad one cannot leave the array half
    // converted. A negative length drops the operator without an error and keeps the dash in
    // force.
    for (int32_t i = 0; i < array->count; i++) {
        if (int rc = getRealArg(&values[0], &array->vector[i])) return rc;
        if (values[0] < 0) return 0;
    }
    for (int32_t i = 0; i < array->count; i++) {
        // The result needs no test here, as the loop above has already converted each entry.
        getRealArg(&values[0], &array->vector[i]);
        dpObjSetReal(&array->vector[i], values[0] * s);
    }
    // The state keeps a pointer to the operand's array and not a copy, so the array has to live as
    // long as the state uses it.
    gs->dashArray = array;
    // The phase is a length along the same dashes: it goes into page space
    // with them.
    gs->dashPhase = phase * s;
    return 0;
}

// Tracks the extended state in two forms: mergedExtGState, one dictionary into which each newly
// set one is copied, and extGStack, the dictionaries in the order they were set. extGTop is the
// index of the last one and is negative while the stack is empty.
int dpfSetExtGState(DPParseContext* ctx) {
    DPObj* v = dpParseContextPop(ctx);
    if (!v) return kvnErrorCode();
    if (v->type != DP_NAME || !v->u.name)
        return KVN_FAIL(KVN_ERR_SYNTAX, "Extended GState should be a name");
    DPPage* page = pageOf(ctx);
    if (!page) return KVN_FAIL(KVN_ERR_SYNTAX, "dpfSetExtGState");
    DPDict* dict = dpObjAsDict(dpPageGetResource(page, "ExtGState", v->u.name->text));
    if (!dict) {
        kvnErrorTolerate("an ExtGState that is missing changes nothing");
        return 0;
    }
    DPVGState* gs = &page->gstate;
    // Compared by address: setting the same dictionary twice in a row does no merging and adds no
    // stack entry.
    if (dict == gs->lastExtGState) return 0;
    KVNChain* arena = dpParseContextGetArena(ctx);
    gs->lastExtGState = dict;
    if (!gs->mergedExtGState) {
        // Created on first use, in the arena of the parse context.
        gs->mergedExtGState = dpDictCreateInArena(page->doc, arena);
        if (!gs->mergedExtGState) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    if (int rc = dpDictCopyContents(gs->mergedExtGState, dict)) return rc;
    // When a prefix of the stack already says what the merged state says,
    // the stack is cut back to it instead of growing.
    if (gs->extGTop >= 0) {
        // prefix is built up from the bottom of the stack, one dictionary per step, and compared
        // with the merged state after each. If the first entry alone matches, extGTop becomes 0
        // and the entries above it are dropped; if none matches, the new dictionary is pushed
        // below.
        DPDict* prefix = dpDictCreateInArena(page->doc, arena);
        if (!prefix) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        for (int32_t k = 0; k <= gs->extGTop && k < DP_EXTG_STACK_MAX; k++) {
            if (gs->extGStack[k] && dpDictCopyContents(prefix, gs->extGStack[k]))
                return kvnErrorCode();
            if (dpDictCompare(prefix, gs->mergedExtGState) == 0) {
                gs->extGTop = k;
                return 0;
            }
        }
    }
    // The test leaves room for the increment that follows, so the index never passes
    // DP_EXTG_STACK_MAX - 1.
    if (gs->extGTop < DP_EXTG_STACK_MAX - 1) gs->extGStack[++gs->extGTop] = dict;
    return 0;
}

int dpfSetFlatness(DPParseContext* ctx) {
    DPObj* v = dpParseContextPop(ctx);
    if (!v) return kvnErrorCode();
    if (v->type != DP_INT && v->type != DP_REAL)
        return KVN_FAIL(KVN_ERR_SYNTAX, "Flatness should be a number");
    // The range is checked on the converted integer, which is also what gets stored; 0 to 100 fits
    // the uint8_t field.
    int32_t f = dpObjNumberToInt(v);
    if (f < 0 || f > 100) return KVN_FAIL(KVN_ERR_RANGE, "Flatness ranges from 0 to 100");
    DPPage* page = pageOf(ctx);
    if (!page) return KVN_FAIL(KVN_ERR_SYNTAX, "dpfSetFlatness");
    page->gstate.flatness = uint8_t(f);
    return 0;
}

int dpfSetLineJoin(DPParseContext* ctx) {
    uint8_t join = 0;
    // The join is checked before the page is looked up, so a bad operand reports its own error
    // even when there is no page.
    if (int rc = smallInt(ctx, 2, "LineJoin", &join)) return rc;
    DPPage* page = pageOf(ctx);
    if (!page) return KVN_FAIL(KVN_ERR_SYNTAX, "dpfSetLineJoin");
    page->gstate.lineJoin = join;
    return 0;
}

int dpfSetLineCap(DPParseContext* ctx) {
    uint8_t cap = 0;
    if (int rc = smallInt(ctx, 2, "LineCap", &cap)) return rc;
    DPPage* page = pageOf(ctx);
    if (!page) return KVN_FAIL(KVN_ERR_SYNTAX, "dpfSetLineCap");
    page->gstate.lineCap = cap;
    return 0;
}

int dpfSetMitreLimit(DPParseContext* ctx) {
    DPObj* v = dpParseContextPop(ctx);
    if (!v) return kvnErrorCode();
    if (v->type != DP_INT && v->type != DP_REAL)
        return KVN_FAIL(KVN_ERR_SYNTAX, "MiterLimit should be a number");
    DPPage* page = pageOf(ctx);
    if (!page) return KVN_FAIL(KVN_ERR_PARSE, "Page NULL for dpfSetMitreLimit");
    float m = dpObjNumberToFloat(v);
    // A limit of 0 is replaced by 10, the default miter limit in PDF; other values are stored as
    // given.
    page->gstate.miterLimit = m == 0 ? 10.0f : m;
    return 0;
}

int dpfSetRenderingIntent(DPParseContext* ctx) {
    DPObj* v = dpParseContextPop(ctx);
    if (!v) return kvnErrorCode();
    DPPage* page = pageOf(ctx);
    // An operand that is not a name, or a missing page, is ignored without an error; the operand
    // has been popped either way.
    if (v->type == DP_NAME && page) page->gstate.renderingIntent = v->u.name;
    return 0;
}

int dpfSetLineWidth(DPParseContext* ctx) {
    // An empty stack leaves the width as it is and is no error. It also means the pop below has an
    // operand to return.
    if (dpParseContextOpCount(ctx) == 0) return 0;
    DPObj* v = dpParseContextPop(ctx);
    if (v->type != DP_INT && v->type != DP_REAL)
        return KVN_FAIL(KVN_ERR_SYNTAX, "LineWidth should be a number");
    float w = dpObjNumberToFloat(v);
    if (w < 0) return KVN_FAIL(KVN_ERR_RANGE, "LineWidth cannot be negative");
    DPPage* page = pageOf(ctx);
    if (!page) return KVN_FAIL(KVN_ERR_SYNTAX, "dpfSetLineWidth");
    float sx = 1, sy = 1;
    dpMatrixScaleLineWidth(&page->gstate.ctm, &sx, &sy);
    // The larger axis scale is used here, where dashes take the smaller: a width of 2 under scales
    // 1.5 and 3 is stored as 6. The stored width is fixed by the matrix in force now, so a later
    // change of ctm does not alter it here.
    page->gstate.lineWidth = w * std::max(std::fabs(sx), std::fabs(sy));
    return 0;
}
