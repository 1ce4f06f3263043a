// PDF arrays and the array operators.
#include "dpd/syntax/dparray.h"

#include <cstdlib>
#include <cstring>

#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpoperand.h"
#include "dpd/syntax/dpparse.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"

namespace {

// Largest array the `array` operator makes: the size comes from the input.
constexpr int32_t kMaxOperatorArray = 1 << 20;

// Memory from an arena must never reach free. That is why makeArray and dpArrayAppend test for an
// arena before freeing anything.
void* allocIn(KVNChain* arena, size_t size, const char* tag) {
    return arena ? kvnChainAllocr(arena, size) : kvnMalloc(size, tag);
}

// An array of n elements copied from `from`, or null elements without it.
DPArray* makeArray(DPDOC* doc, int32_t n, KVNChain* arena, const DPObj* from) {
    // A size of 0 is valid and leaves the vector null with capacity 0; dpArrayAppend allocates on
    // first use. Elements from `from` are copied bytewise, without the dpObjCopyForStore step that
    // append and set go through.
    if (n < 0) {
        KVN_ERROR(KVN_ERR_RANGE, "Array size '%d'", n);
        return nullptr;
    }
    auto* a = static_cast<DPArray*>(allocIn(arena, sizeof(DPArray), "DPArray"));
    if (!a) return nullptr;
    memset(a, 0, sizeof *a);
    a->doc = doc;
    a->arena = arena;
    if (n > 0) {
        size_t bytes = static_cast<size_t>(n) * sizeof(DPObj);
        a->vector = static_cast<DPObj*>(allocIn(arena, bytes, "DPArray vector"));
        if (!a->vector) {
            if (!arena) free(a);
            return nullptr;
        }
        // Parsed elements are written once: no zeroes first.
        if (from)
            memcpy(a->vector, from, bytes);
        else
            memset(a->vector, 0, bytes);
    }
    // The new elements already count as present, so an append to an array created with n elements
    // lands at index n, not at 0.
    a->count = a->capacity = n;
    return a;
}

// Resolves a reference element through the array's document.
DPObj* resolved(DPArray* array, DPObj* element) {
    // A direct element is answered as a pointer into the vector. dpArrayAppend may replace that
    // vector, so the pointer must not be kept across an append.
    return element->type == DP_REF ? dpDocGetObj(array->doc, element->u.id) : element;
}

int pushValue(DPParseContext* ctx, const DPObj& v) { return dpParseContextPush(ctx, &v); }

// Checks a key against a container of get or put; for an array container the
// element's cell is answered in `cell`.
int checkAccess(const DPObj& container, const DPObj& key, DPObj** cell) {
    *cell = nullptr;
    // Success with a null cell means the container is a dictionary and the key a name; dpfGet and
    // dpfPut branch on exactly that. For an array of 3 elements, keys 0 to 2 pass.
    if (dpTypeIsArray(container.type)) {
        if (key.type != DP_INT) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Integer required for 'put'");
        DPArray* a = container.u.array;
        if (!a || key.u.i < 0 || key.u.i >= a->count) return KVN_FAIL(KVN_ERR_RANGE, "Invalid index");
        *cell = &a->vector[key.u.i];
        return 0;
    }
    if (container.type == DP_DICT) {
        if (key.type != DP_NAME) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Name required for dict 'put'");
        return 0;
    }
    return KVN_FAIL(KVN_ERR_TYPE_CHECK, "string 'put' not implemented");
}

// The OtherSubrs array of a Type 1 font program is PostScript the engine does
// not run: the scanned stream is skipped past the matching "]".
void skipOtherSubrs(DPParseContext* ctx) {
    DPStream* stream = dpParseContextCurrentStream(ctx);
    // Depth starts at 1 because the opening bracket has already been consumed. For the rest "a [b]
    // c]" it goes 2, 1, 0 and reading stops just after the last bracket. Brackets are counted
    // bytewise, and the end of the stream also ends the loop.
    int depth = 1;
    uint8_t c;
    while (stream && depth > 0 && dpStreamReadBytes(stream, &c, 1) == 1) {
        if (c == '[') depth++;
        if (c == ']') depth--;
    }
}

int pushArrayMark(DPParseContext* ctx) {
    DPObj mark;
    mark.type = DP_ARRAY_MARK;
    mark.u.raw = 0;
    // The mark carries its nesting level, 1 for an outermost array and 2 for one inside it, which
    // dpfArrayEnd compares with arrayLevel. The level rises only once the push has worked, so the
    // two stay in step.
    mark.u.i = ctx->arrayLevel + 1;
    int rc = pushValue(ctx, mark);
    if (rc == 0) ctx->arrayLevel++;
    return rc;
}

}  // namespace

DPArray* dpArrayCreate(DPDOC* doc, int32_t n) {
    // With a document, the array comes from the arena of its parse context when there is one, so
    // its lifetime may be tied to that arena.
    return dpArrayCreateInArena(doc, n, doc ? dpParseContextGetArena(doc->parseContext) : nullptr);
}

DPArray* dpArrayCreateInArena(DPDOC* doc, int32_t n, KVNChain* arena) {
    return makeArray(doc, n, arena, nullptr);
}

int dpArrayAppend(DPArray* array, const DPObj* value) {
    if (!array || !value) return 0;
    DPObj v;
    // The copy is made before any growth, so value may point into this same array even though
    // growing frees the old vector. A failed copy or allocation leaves the array unchanged.
    int rc = dpObjCopyForStore(array->doc, array->arena, value, &v);
    if (rc) return rc;
    if (array->count == array->capacity) {
        // Count equals capacity here, so the vector starts at 4 and then doubles: 4, 8, 16. The
        // check below rejects a sum that would overflow int32_t.
        int32_t grow = array->capacity == 0 ? 4 : array->count;
        if (array->capacity > INT32_MAX - grow) return KVN_FAIL(KVN_ERR_LIMIT, "Array index '%d'", array->count);
        int32_t capacity = array->capacity + grow;
        auto* vector = static_cast<DPObj*>(
            allocIn(array->arena, static_cast<size_t>(capacity) * sizeof(DPObj), "DPArray vector"));
        if (!vector) return kvnErrorCode();
        if (array->count) memcpy(vector, array->vector, static_cast<size_t>(array->count) * sizeof(DPObj));
        if (!array->arena) free(array->vector);
        array->vector = vector;
        array->capacity = capacity;
    }
    array->vector[array->count++] = v;
    return 0;
}

int dpArraySetObj(DPArray* array, int32_t index, const DPObj* value) {
    if (!array || !value) return 0;
    if (index < 0 || index >= array->capacity) return KVN_FAIL(KVN_ERR_RANGE, "Array index '%d'", index);
    DPObj v;
    int rc = dpObjCopyForStore(array->doc, array->arena, value, &v);
    if (rc) return rc;
    array->vector[index] = v;
    return 0;
}

// A null result has two causes: an index out of range, which records an error here, or a reference
// whose object could not be had.
DPObj* dpArrayGetObj(DPArray* array, int32_t index) {
    if (!array || index < 0 || index >= array->count) {
        KVN_ERROR(KVN_ERR_RANGE, "Array index '%d'", index);
        return nullptr;
    }
    return resolved(array, &array->vector[index]);
}

// Every failure becomes the null object, so callers can use the result without a check but cannot
// tell a missing element from a stored null.
DPObj* dpObjArrayGet(const DPObj* value, int32_t index) {
    DPArray* a = dpObjGetArray(value);
    if (!a) return dpObjNull();
    DPObj* e = dpArrayGetObj(a, index);
    return e ? e : dpObjNull();
}

int dpArrayDelete(DPArray* array, int32_t index) {
    if (!array || index < 0 || index >= array->count) return KVN_FAIL(KVN_ERR_RANGE, "array delete");
    // Deleting index 1 of 4 elements moves the 2 behind it down one place; deleting the last moves
    // none. The capacity stays.
    memmove(&array->vector[index], &array->vector[index + 1],
            static_cast<size_t>(array->count - index - 1) * sizeof(DPObj));
    array->count--;
    return 0;
}

void dpArrayClear(DPArray* array) {
    // The vector and capacity are kept, so later appends reuse the space.
    if (array) array->count = 0;
}

int32_t dpArrayLen(const DPArray* array) { return array ? array->count : 0; }

int32_t dpObjGetArrayLen(const DPObj* value) {
    kvnErrorClear();  // a new query: callers read the slot to tell an empty array from a failure
    // The test is for DP_ARRAY alone, so a procedure (DP_PROC) is reported as not an array.
    if (!value || value->type != DP_ARRAY || !value->u.array) {
        KVN_ERROR(KVN_ERR_TYPE_CHECK, "Not an array");
        return 0;
    }
    return value->u.array->count;
}

int32_t dpArrayFind(DPArray* array, const DPObj* value) {
    if (!array) return -1;
    for (int32_t i = 0; i < array->count; i++) {
        // References in the array are followed before comparing, while value is compared as given,
        // so pass the object itself rather than a reference to it.
        DPObj* e = resolved(array, &array->vector[i]);
        if (!e) return -1;
        if (dpObjEqual(e, value)) return i;
    }
    return -1;
}

int dpMatrixFromArray(DPMatrix* matrix, DPArray* array) {
    // Values are gathered locally so that a failure part way leaves the caller's matrix untouched.
    // A null matrix just checks the array, and elements past the sixth are not read.
    float m[6];
    for (int32_t i = 0; i < 6; i++) {
        int rc = getRealArg(&m[i], dpArrayGetObj(array, i));
        if (rc) return rc;
    }
    if (matrix) *matrix = DPMatrix{m[0], m[1], m[2], m[3], m[4], m[5]};
    return 0;
}

void dpArrayDump(DPArray* array, int depth) {
    if (!array) return;
    // Elements are printed unresolved, so a reference shows as itself and the dump cannot loop
    // through the document.
    for (int32_t i = 0; i < array->count; i++)
        kvnDebug(__FILE__, __LINE__, "%*s[%d] %s", depth * 2, "", i, dpObjToStr(&array->vector[i]));
}

// ---------------------------------------------------------------------------
// Operators

int dpfArrayBegin(DPParseContext* ctx) {
    DPObj* top = dpParseContextPeek(ctx, 0);
    if (ctx->procDepth == 0 && top && top->type == DP_NAME && top->u.name &&
        strcmp(top->u.name->text, "OtherSubrs") == 0) {
        // The skipped text is replaced by an array holding one null: mark, null and closing run as
        // for a normal array, so the name still gets a value and arrayLevel returns to where it
        // was.
        skipOtherSubrs(ctx);
        int rc = pushArrayMark(ctx);
        if (rc) return rc;
        DPObj null{};
        rc = pushValue(ctx, null);
        return rc ? rc : dpfArrayEnd(ctx);
    }
    return pushArrayMark(ctx);
}

int dpfArrayEnd(DPParseContext* ctx) {
    int32_t mark = ctx->opTop;
    while (mark >= 0 && ctx->ops[mark].type != DP_ARRAY_MARK) mark--;
    if (mark >= 0 && ctx->ops[mark].u.i != ctx->arrayLevel) {
        return KVN_FAIL(KVN_ERR_UNMATCHED_MARK, "Expected array mark not on stack");
    }
    // opTop is the index of the top value. With the mark at 3 and values at 4 to 6, n is 3, the
    // copy starts at ops[4], and the array ends up in the mark's place at 3. With no mark, mark is
    // -1 and the whole stack is taken.
    int32_t n = ctx->opTop - mark;
    DPArray* a = makeArray(ctx->doc, n, ctx->arena, &ctx->ops[mark + 1]);
    if (!a) return kvnErrorCode();
    // The values leave the stack only after they have been copied, so a failed allocation leaves
    // the stack as it was.
    ctx->opTop -= n;
    // Without a mark this records the underflow; the array is still pushed.
    dpParseContextPop(ctx);
    ctx->arrayLevel--;
    DPObj v;
    return pushValue(ctx, *dpObjSetArray(a, &v));
}

int dpfProcBegin(DPParseContext* ctx) {
    // A non-zero depth also switches off the OtherSubrs test in dpfArrayBegin, so a procedure
    // opened after that name is collected normally.
    if (ctx->procDepth == 0) ctx->procDepth = 1;
    return dpfArrayBegin(ctx);
}

int dpfProcEnd(DPParseContext* ctx) {
    int rc = dpfArrayEnd(ctx);
    if (rc) return rc;
    DPObj* top = dpParseContextPeek(ctx, 0);
    if (top && top->type == DP_ARRAY) {
        // The array on the stack is retagged in place; array and procedure differ only in type,
        // and the cursor is reset to the first element.
        top->type = DP_PROC;
        top->u.array->cursor = 0;
    }
    return 0;
}

int dpfArray(DPParseContext* ctx) {
    DPObj* p = dpParseContextPop(ctx);
    if (!p) return KVN_ERR_STACK_UNDERFLOW;
    if (p->type != DP_INT) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Integer required for 'array'");
    int32_t n = p->u.i;
    // Only the upper bound of 1048576 is checked here; a negative size gets its range error from
    // makeArray.
    if (n > kMaxOperatorArray) return KVN_FAIL(KVN_ERR_LIMIT, "Array size '%d'", n);
    DPArray* a = dpArrayCreate(ctx->doc, n);
    if (!a) return kvnErrorCode();
    DPObj v;
    return pushValue(ctx, *dpObjSetArray(a, &v));
}

int dpfGet(DPParseContext* ctx) {
    DPObj* k = dpParseContextPop(ctx);
    DPObj* c = k ? dpParseContextPop(ctx) : nullptr;
    if (!c) return KVN_ERR_STACK_UNDERFLOW;
    // Copies are taken because the popped cells may be reused by the push below. The key lies on
    // top of its container, and an element that is a reference is pushed unresolved.
    DPObj key = *k, container = *c;
    DPObj* cell;
    int rc = checkAccess(container, key, &cell);
    if (rc) return rc;
    if (!cell) {
        DPDictEntry* e = dpDictGetEntry(container.u.dict, key.u.name);
        if (!e) {
            char text[DP_OBJ_STR_SIZE];
            return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "%s undefined", dpObjToStrBuf(&key, text));
        }
        cell = &e->value;
    }
    return pushValue(ctx, *cell);
}

int dpfPut(DPParseContext* ctx) {
    DPObj* v = dpParseContextPop(ctx);
    DPObj* k = v ? dpParseContextPop(ctx) : nullptr;
    DPObj* c = k ? dpParseContextPop(ctx) : nullptr;
    if (!c) return KVN_ERR_STACK_UNDERFLOW;
    // The operands are popped as value, key, container, and the container is not pushed back. An
    // array is changed in place, so every value that shares it sees the change.
    DPObj value = *v, key = *k, container = *c;
    DPObj* cell;
    int rc = checkAccess(container, key, &cell);
    if (rc) return rc;
    if (cell) {
        *cell = value;
        return 0;
    }
    return dpDictPut(container.u.dict, key.u.name, &value);
}

int dpfTrue(DPParseContext* ctx) {
    DPObj v;
    return pushValue(ctx, *dpObjSetBool(1, &v));
}

int dpfFalse(DPParseContext* ctx) {
    DPObj v;
    return pushValue(ctx, *dpObjSetBool(0, &v));
}
