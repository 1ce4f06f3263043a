// CMap records and the CMap operators of the interpreter; loading named
// CMaps from the CMaps directory. Look-ups are in dpcmap_lookup.cpp.
#include "dpd/font/cmap/dpcmap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/cmap/dpcmappriv.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpoptable.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

// Runs CMap programs through the interpreter's operators and turns them into reference-counted
// CMap records. begincmap puts a new record into the parse context's slot at the cursor. A begin
// operator for a block then switches value creation to that record's scratch arena and pushes a
// mark, and the matching end operator pops operands down to the mark, appends mappings and resets
// the scratch arena. endcmap only lowers the cursor, so the finished record stays one slot above
// it, where dpCMapRunStream collects it. dpCMapLoadByName wraps such a run for files in the CMaps
// folder and shares results through the document's table, which holds plain pointers without a
// reference.
constexpr uint8_t kCMapValueType = DP_OPERATOR;  // a CMap pointer held in the CMap table

uint64_t gFileReads = 0;  // CMap files opened: a table hit opens none

// The big-endian value of a code string; error 35 past four bytes.
int codeValue(const DPSTRING* s, uint32_t* out) {
    if (s->length > DP_CMAP_MAX_CODE_BYTES)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Code string of %llu bytes: at most %d",
                        (unsigned long long)s->length, DP_CMAP_MAX_CODE_BYTES);
    // The first byte ends up highest: the bytes 81 40 give 0x81, then 0x8140. An empty string
    // gives 0. Four bytes fill the 32 bits exactly, which is why longer strings are refused above.
    uint32_t v = 0;
    for (uint64_t i = 0; i < s->length; i++) v = (v << 8) | s->bytes[i];
    *out = v;
    return 0;
}

// The value of a destination string that fits one unit (at most 2 bytes).
uint32_t shortValue(const DPSTRING* s) {
    // The length is not checked here, so callers must test for at most two bytes first; with more
    // than four, the leading bytes would be shifted out.
    uint32_t v = 0;
    for (uint64_t i = 0; i < s->length; i++) v = (v << 8) | s->bytes[i];
    return v;
}

// Gives none both for a cursor outside the slots and for an empty slot. The second case arises in
// a nested run, where dpCMapRunStream clears the slots but leaves the cursor at the outer CMap.
DPCMap* openCMap(DPParseContext* ctx) {
    return ctx->cmapCursor >= 0 && ctx->cmapCursor < DP_CMAP_MAX_OPEN
               ? ctx->cmapSlots[ctx->cmapCursor]
               : nullptr;
}

// The end of a block: the scratch values go and the parse context makes
// values where it made them before the block. A dictionary the block left
// open lives in the scratch arena: it leaves the dictionary stack first and
// the program fails.
int endBlock(DPParseContext* ctx, DPCMap* cmap) {
    bool unbalanced = false;
    // A non-null outerArena is what marks a block as open. The context's arena must be switched
    // back before the scratch chain is reset, or later values would be made in the arena that was
    // just emptied.
    if (cmap->outerArena) {
        ctx->arena = cmap->outerArena;
        cmap->outerArena = nullptr;
        KVNErrorKeeper kept;
        while (ctx->dictTop > cmap->blockDictTop && dpParseContextDictPop(ctx)) unbalanced = true;
    }
    // Operands of the block are gone from here on, so whatever a mapping needs must have been
    // copied out of the scratch arena by the end operator.
    kvnChainReset(cmap->scratch);
    if (unbalanced) return KVN_FAIL(KVN_ERR_SYNTAX, "Dictionary left open in a mapping block");
    return 0;
}

// Values made inside a block die with it: nothing may keep them.
bool inBlock(DPParseContext* ctx) {
    DPCMap* cmap = openCMap(ctx);
    return cmap && cmap->outerArena;
}

DPObj* pop(DPParseContext* ctx) { return dpParseContextPop(ctx); }

// Drops the reference a slot held. A block the CMap left open gives the
// parse context its arena back first, since the scratch arena may go now.
void releaseSlot(DPParseContext* ctx, DPCMap* cmap) {
    if (cmap->outerArena) {
        // Dictionaries the open block began live in the scratch arena too:
        // they leave the dictionary stack before it goes.
        KVNErrorKeeper kept;
        // blockDictTop is the depth at the block's begin, so only dictionaries pushed since then
        // are taken off; those of the surrounding program stay.
        while (ctx->dictTop > cmap->blockDictTop && dpParseContextDictPop(ctx)) {}
        // The arena is handed back only when the context still uses this scratch arena; if
        // something else is current, it must not be overwritten.
        if (ctx->arena == cmap->scratch) ctx->arena = cmap->outerArena;
    }
    // The CMap may outlive its slot through other references, so it must no longer look like one
    // with an open block.
    cmap->outerArena = nullptr;
    dpCMapFree(cmap);
}

// Pops operands up to and including the nearest array mark, for blocks that are abandoned instead
// of read to their end.
void clearToMark(DPParseContext* ctx) {
    while (DPObj* v = pop(ctx))
        if (v->type == DP_ARRAY_MARK) return;
    kvnErrorClear();  // a block without its mark ends at the stack's bottom
}

int dpfBeginCMap(DPParseContext* ctx) {
    // An object, a content stream or a font program that holds the word is
    // not a CMap program: its values must not land in a CMap's scratch arena.
    if (ctx->cmapRuns <= 0) return KVN_FAIL(KVN_ERR_SYNTAX, "begincmap outside a CMap program");
    // The cursor keeps counting through runs started by usecmap, so CMaps opened while a parent is
    // loading share this one limit. It is tested before anything is allocated.
    if (ctx->cmapCursor + 1 >= DP_CMAP_MAX_OPEN)
        return KVN_FAIL(KVN_ERR_STACK_OVERFLOW, "usecmap - too many nested cmaps");
    // Zeroed memory matters: a null outerArena means no open block, and a null parent and zero
    // counts mean an empty CMap.
    auto* cmap = static_cast<DPCMap*>(calloc(1, sizeof(DPCMap)));
    if (!cmap) return KVN_FAIL(KVN_ERR_NO_MEMORY, "CMap");
    cmap->mappings = kvnBufferCreateX(__FILE__, __LINE__);
    cmap->scratch = kvnChainCreate(8192);
    if (!cmap->mappings || !cmap->scratch) {
        kvnBufferFree(cmap->mappings);
        kvnChainDestroy(cmap->scratch);
        free(cmap);
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    // The cursor moves only after all allocations have succeeded, so a failed begincmap leaves the
    // open CMap as it was.
    ctx->cmapCursor++;
    // A CMap this run closed before gives up its slot (and the slot's reference).
    if (DPCMap* old = ctx->cmapSlots[ctx->cmapCursor]) releaseSlot(ctx, old);
    ctx->cmapSlots[ctx->cmapCursor] = cmap;
    cmap->refCount = 1;  // the slot's
    cmap->doc = ctx->doc;
    // The CMap only borrows the dictionary on top of the stack; dpCMapFree does not release it.
    cmap->dict = ctx->dictTop >= 0 ? ctx->dictStack[ctx->dictTop] : nullptr;
    return 0;
}

int dpfEndCMap(DPParseContext* ctx) {
    if (ctx->cmapCursor < 0) return KVN_FAIL(KVN_ERR_STACK_UNDERFLOW, "endcmap");
    // A block left open ends with its CMap: its operands and dictionaries
    // live in the scratch arena, which a later begincmap may free.
    int rc = 0;
    // An open block is closed in this order: first the operands down to the mark leave the stack,
    // then endBlock empties the arena they were made in.
    if (DPCMap* cmap = openCMap(ctx); cmap && cmap->outerArena) {
        clearToMark(ctx);
        rc = endBlock(ctx, cmap);
    }
    // The slot keeps its pointer and its reference. The closed CMap is read at cursor + 1 until
    // the next begincmap at this level replaces it.
    ctx->cmapCursor--;
    return rc;
}

int dpfUseCMap(DPParseContext* ctx) {
    DPObj* top = pop(ctx);
    if (!top) return kvnErrorCode();
    // Copied because the load below runs another program, which uses operand stacks and may
    // overwrite the popped entry.
    DPObj name = *top;
    DPCMap* cmap = openCMap(ctx);
    if (!cmap) return KVN_FAIL(KVN_ERR_SYNTAX, "usecmap");
    if (name.type != DP_NAME) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Name expected for 'usecmap'");
    if (cmap->outerArena) return KVN_FAIL(KVN_ERR_SYNTAX, "usecmap inside a mapping block");
    kvnErrorClear();  // the parent's load reports its own failure
    DPCMap* parent = dpCMapLoadByName(ctx->doc, name.u.name->text);
    if (!parent) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    // The reference returned by the load passes to the child, so there is no retain or free here;
    // dpCMapFree on the child drops it.
    dpCMapSetParent(cmap, parent);
    return 0;
}

// One behaviour for every begin operator of a block.
int dpfBeginBlock(DPParseContext* ctx) {
    DPCMap* cmap = openCMap(ctx);
    if (!cmap) {
        // A program may leave begincmap out.
        if (int rc = dpfBeginCMap(ctx)) return rc;
        cmap = openCMap(ctx);
    }
    if (cmap->outerArena) return KVN_FAIL(KVN_ERR_SYNTAX, "Mapping block inside a mapping block");
    if (DPObj* info = dpParseContextLookup(ctx, dpNameCreate("CIDSystemInfo")))
        cmap->cidSystemInfo = dpObjAsDict(info);
    // This is the announced number of entries. It must be present but is not used: the end
    // operators read down to the mark, so a wrong number does not change what is mapped.
    if (!pop(ctx)) return kvnErrorCode();
    // From here the block is open. All checks that can refuse it come earlier, so a refused begin
    // leaves the context's arena untouched.
    cmap->outerArena = ctx->arena;
    cmap->blockDictTop = ctx->dictTop;
    ctx->arena = cmap->scratch;
    // The mark is pushed after the count is popped and so lies directly below the first operand,
    // where the end operator stops.
    DPObj mark{};
    mark.type = DP_ARRAY_MARK;
    return dpParseContextPush(ctx, &mark);
}

DPCMap* blockCMap(DPParseContext* ctx) {
    DPCMap* cmap = openCMap(ctx);
    if (!cmap) KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "No current cmap");
    return cmap;
}

// Operands come off the stack last first: the high code, then the low one, and the last pair of
// the program before the first. An error return leaves the block open, and releaseSlot later gives
// the arena back when the run is cleaned up.
int dpfEndCodeSpaceRange(DPParseContext* ctx) {
    DPCMap* cmap = blockCMap(ctx);
    if (!cmap) return KVN_ERR_NO_SUCH_OBJECT;
    for (;;) {
        DPObj* top = pop(ctx);
        if (!top) return kvnErrorCode();
        if (top->type == DP_ARRAY_MARK) return endBlock(ctx, cmap);
        DPObj high = *top;
        DPObj* below = pop(ctx);
        if (!below) return kvnErrorCode();
        DPObj low = *below;
        if (high.type != DP_STRING || low.type != DP_STRING)
            return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Code space range arguments must be strings");
        // The ranges sit in a fixed array, so the count is tested before each store. Ranges stored
        // earlier remain when the limit is hit.
        if (cmap->rangeCount >= DP_CMAP_MAX_RANGES)
            return KVN_FAIL(KVN_ERR_LIMIT, "Max code space ranges exceeded [%d]",
                            DP_CMAP_MAX_RANGES);
        DPCMapRange r{};
        if (int rc = codeValue(low.u.str, &r.low)) return rc;
        if (int rc = codeValue(high.u.str, &r.high)) return rc;
        // Stored only after both codes were converted, so a bad pair never leaves a half-filled
        // range behind.
        cmap->ranges[cmap->rangeCount++] = r;
    }
}

int sourceCode(const DPObj& src, uint32_t* code) {
    if (src.type != DP_STRING) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "<Src> must be hex string");
    return codeValue(src.u.str, code);
}

// Each pair becomes a range record of a single code, with low equal to high. The integer lies
// above its code on the stack and is therefore popped first.
int dpfEndCIDChar(DPParseContext* ctx) {
    DPCMap* cmap = blockCMap(ctx);
    if (!cmap) return KVN_ERR_NO_SUCH_OBJECT;
    for (;;) {
        DPObj* top = pop(ctx);
        if (!top) return kvnErrorCode();
        if (top->type == DP_ARRAY_MARK) return endBlock(ctx, cmap);
        // Taken as a copy before the next pop, since the code string is fetched through the same
        // stack.
        DPObj dst = *top;
        DPObj* s = pop(ctx);
        if (!s) return kvnErrorCode();
        uint32_t code = 0;
        if (int rc = sourceCode(*s, &code)) return rc;
        if (dst.type != DP_INT) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "CIDChar dst must be integer");
        if (int rc = dpCMapAppend(cmap, DP_CMAP_RANGE, code, code, uint32_t(dst.u.i))) return rc;
    }
}

int dpfEndBFChar(DPParseContext* ctx) {
    DPCMap* cmap = blockCMap(ctx);
    if (!cmap) return KVN_ERR_NO_SUCH_OBJECT;
    for (;;) {
        DPObj* top = pop(ctx);
        if (!top) return kvnErrorCode();
        if (top->type == DP_ARRAY_MARK) return endBlock(ctx, cmap);
        DPObj dst = *top;
        DPObj* s = pop(ctx);
        if (!s) return kvnErrorCode();
        uint32_t code = 0;
        if (int rc = sourceCode(*s, &code)) return rc;
        // A name destination is recorded by its pointer alone, while a string goes through
        // dpCMapAddStringMapping, which copies what does not fit in the record.
        if (dst.type == DP_NAME) {
            if (int rc = dpCMapAppendPtr(cmap, DP_CMAP_NAME, code, code, dst.u.name)) return rc;
        } else if (dst.type == DP_STRING) {
            if (int rc = dpCMapAddStringMapping(cmap, code, dst.u.str)) return rc;
        } else {
            // The block ends quietly; what it read stays.
            clearToMark(ctx);
            return endBlock(ctx, cmap);
        }
    }
}

// Maps the codes from low upwards to the array's elements one by one and stops at whichever ends
// first: codes 0x10 to 0x14 with three elements map only 0x10, 0x11 and 0x12.
int rangeToArray(DPCMap* cmap, uint32_t low, uint32_t high, DPArray* a) {
    if (!a || a->count == 0)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "beginbfrange needs array of names or strings");
    // The first element decides how the whole array is read, as names or as strings.
    uint8_t first = a->vector[0].type;
    if (first != DP_NAME && first != DP_STRING)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "beginbfrange needs array of names or strings");
    // The counter has 64 bits so that a high code of 0xFFFFFFFF still ends the loop; a 32-bit one
    // would wrap to 0 and go on.
    for (uint64_t c = low, j = 0; c <= high && j < uint64_t(a->count); c++, j++) {
        const DPObj& e = a->vector[j];
        if (first == DP_NAME) {
            // An element of another type among names is passed over but still uses up its code, so
            // the names after it keep their positions. Among strings the same case is an error.
            if (e.type != DP_NAME) continue;
            if (int rc = dpCMapAppendPtr(cmap, DP_CMAP_NAME, uint32_t(c), uint32_t(c), e.u.name))
                return rc;
        } else {
            if (e.type != DP_STRING)
                return KVN_FAIL(KVN_ERR_TYPE_CHECK,
                                "Object not a string for dpCMapAddRangeToArray");
            if (int rc = dpCMapAddStringMapping(cmap, uint32_t(c), e.u.str)) return rc;
        }
    }
    return 0;
}

// Serves both endcidrange and endbfrange. Each entry is three operands, popped as destination,
// high code and low code; the destination's type picks the form of the records.
int dpfEndRange(DPParseContext* ctx) {
    DPCMap* cmap = blockCMap(ctx);
    if (!cmap) return KVN_ERR_NO_SUCH_OBJECT;
    for (;;) {
        DPObj* top = pop(ctx);
        if (!top) return kvnErrorCode();
        if (top->type == DP_ARRAY_MARK) return endBlock(ctx, cmap);
        DPObj dst = *top;
        DPObj* hi = pop(ctx);
        if (!hi) return kvnErrorCode();
        DPObj highObj = *hi;
        DPObj* lo = pop(ctx);
        if (!lo) return kvnErrorCode();
        DPObj lowObj = *lo;
        if (highObj.type != DP_STRING || lowObj.type != DP_STRING)
            return KVN_FAIL(KVN_ERR_TYPE_CHECK, "srcCodeLow & srcCodeHight must be strings");
        uint32_t low = 0, high = 0;
        if (int rc = codeValue(lowObj.u.str, &low)) return rc;
        if (int rc = codeValue(highObj.u.str, &high)) return rc;
        if (dst.type == DP_INT) {
            // One record covers the whole range and holds the destination given for its low code,
            // so even a very wide range costs a single record.
            if (int rc = dpCMapAppend(cmap, DP_CMAP_RANGE, low, high, uint32_t(dst.u.i))) return rc;
        } else if (dst.type == DP_STRING && dst.u.str->length <= 2) {
            if (int rc = dpCMapAppend(cmap, DP_CMAP_RANGE, low, high, shortValue(dst.u.str)))
                return rc;
        } else if (dst.type == DP_STRING) {
            // Longer destinations need a record and a string copy for each code, hence the limit.
            // The difference is one less than the number of codes, so reaching the limit already
            // means one code too many. A high code below the low one passes and maps nothing.
            if (high >= low && uint64_t(high) - low >= DP_CMAP_MAX_RANGE_RECORDS)
                return KVN_FAIL(KVN_ERR_LIMIT, "bfrange of %llu codes: at most %d",
                                (unsigned long long)(uint64_t(high) - low + 1),
                                DP_CMAP_MAX_RANGE_RECORDS);
            DPSTRING* s = dst.u.str;
            for (uint64_t c = low; c <= high; c++) {
                // The operand is edited in place between rounds, so each mapping needs its own
                // copy. For codes 0x20 to 0x22 and the destination D8 3D DE 00, the stored strings
                // end in 00, 01 and 02.
                if (int rc = dpCMapAddStringMapping(cmap, uint32_t(c), s)) return rc;
                s->bytes[s->length - 1]++;  // wraps within the byte
            }
        } else if (dst.type == DP_ARRAY) {
            if (int rc = rangeToArray(cmap, low, high, dst.u.array)) return rc;
        } else {
            return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Invalid/Unsupported type for CMAP dst");
        }
    }
}

// Uses DP_MARK instead of the array mark and opens no block: no CMap is needed and the arena stays
// as it is. The pair must agree on the mark, since dpfEndNotDefRange looks for this type.
int dpfBeginNotDefRange(DPParseContext* ctx) {
    if (!pop(ctx)) return kvnErrorCode();
    DPObj mark{};
    mark.type = DP_MARK;
    return dpParseContextPush(ctx, &mark);
}

// Notdef ranges are not kept: everything down to the mark goes.
int dpfEndNotDefRange(DPParseContext* ctx) {
    while (DPObj* v = dpParseContextPeek(ctx, 0)) {
        // The type is read before the pop, while the entry is still on the stack.
        uint8_t type = v->type;
        pop(ctx);
        if (type == DP_MARK) return 0;
    }
    return 0;
}

int dpfCMapDict(DPParseContext* ctx) {
    DPObj* top = pop(ctx);
    if (!top) return kvnErrorCode();
    // The capacity must be an integer, but its value has no effect on the dictionary made.
    if (top->type != DP_INT) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Number required for <dict>");
    DPDict* d = dpDictCreate(ctx->doc);
    if (!d) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObj v{};
    v.type = DP_DICT;
    v.u.dict = d;
    return dpParseContextPush(ctx, &v);
}

int dpfCMapBegin(DPParseContext* ctx) {
    DPObj* top = pop(ctx);
    if (!top) return kvnErrorCode();
    if (top->type != DP_DICT)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Dictionary required for <begin>");
    // A dictionary begun here would sit on the dictionary stack above the block's starting depth
    // and be taken off again by endBlock.
    if (inBlock(ctx)) return KVN_FAIL(KVN_ERR_SYNTAX, "begin inside a mapping block");
    return dpParseContextDictPush(ctx, top->u.dict);
}

int dpfCMapEnd(DPParseContext* ctx) {
    dpParseContextDictPop(ctx);
    // Used for runs that must stop at the program's last end. If the run began at depth -1, begin
    // raises it to 0 and the matching end brings it back to -1, which pushes the stop; an inner
    // end at a greater depth does not.
    if (ctx->cmapStopAtEnd && ctx->dictTop <= ctx->cmapStopDepth) {
        DPObj stop{};
        stop.type = DP_STOP;
        return dpParseContextExecPush(ctx, &stop);
    }
    return 0;
}

int dpfCMapDup(DPParseContext* ctx) {
    DPObj* top = dpParseContextPeek(ctx, 0);
    if (!top) return KVN_FAIL(KVN_ERR_STACK_UNDERFLOW, "dup: op stack underflow");
    DPObj copy = *top;
    return dpParseContextPush(ctx, &copy);
}

int dpfCMapDef(DPParseContext* ctx) {
    DPObj* top = pop(ctx);
    if (!top) return kvnErrorCode();
    // The value lies above the key, so it is popped first and copied before the key is fetched.
    DPObj value = *top;
    DPObj* keyObj = pop(ctx);
    if (!keyObj) {
        kvnErrorClear();  // a def without a key does nothing
        return 0;
    }
    DPObj key = *keyObj;
    if (key.type != DP_NAME) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Name required for <def>");
    if (ctx->dictTop < 0) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "No current dictionary");
    // The dictionary outlives the block, while a value made in the scratch arena would be gone at
    // its end.
    if (inBlock(ctx)) return KVN_FAIL(KVN_ERR_SYNTAX, "def inside a mapping block");
    return dpDictPut(ctx->dictStack[ctx->dictTop], key.u.name, &value);
}

int dpfCMapPop(DPParseContext* ctx) { return pop(ctx) ? 0 : kvnErrorCode(); }

// Nothing is looked up: the two operands are replaced by a new empty dictionary, which gives the
// begin that usually follows something to open.
int dpfFindResource(DPParseContext* ctx) {
    if (!pop(ctx) || !pop(ctx)) return kvnErrorCode();
    DPDict* d = dpDictCreate(ctx->doc);
    if (!d) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObj v{};
    v.type = DP_DICT;
    v.u.dict = d;
    return dpParseContextPush(ctx, &v);
}

// Consumes key, instance and category and leaves a null in their place, so the pop that
// customarily follows has an operand to remove.
int dpfDefineResource(DPParseContext* ctx) {
    if (!pop(ctx) || !pop(ctx) || !pop(ctx)) return kvnErrorCode();
    DPObj v{};
    v.type = DP_NULL;
    return dpParseContextPush(ctx, &v);
}

int recordLimit() {
    return KVN_FAIL(KVN_ERR_LIMIT, "CMap of more than %d records", DP_CMAP_MAX_RECORDS);
}

// Forgets the table entry of a CMap that goes.
void forget(DPCMap* cmap) {
    // Only a CMap that entered the table has a name, so any other one returns at once.
    if (!cmap->name[0] || !cmap->doc || !cmap->doc->cmapTable) return;
    DPObj* v = dpDictRawValue(cmap->doc->cmapTable, cmap->name);
    // The entry is removed only if it still points to this very CMap; another one may have been
    // stored under the same name since.
    if (v && v->type == kCMapValueType && v->u.raw == reinterpret_cast<uintptr_t>(cmap))
        dpDictRemove(cmap->doc->cmapTable, dpNameCreate(cmap->name));
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

int dpCMapAppendPtr(DPCMap* cmap, uint8_t kind, uint32_t low, uint32_t high, const void* p) {
    if (cmap->recordCount >= DP_CMAP_MAX_RECORDS) return recordLimit();
    DPCMapRecord r{};
    r.kind = kind;
    r.low = low;
    r.high = high;
    r.dest.raw = reinterpret_cast<uintptr_t>(p);
    if (kvnBufferAddData(cmap->mappings, &r, sizeof r)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // Growing the buffer may move its data, so the pointer is fetched again after each append.
    cmap->records = static_cast<DPCMapRecord*>(kvnBufferGetData(cmap->mappings));
    cmap->recordCount++;
    // An index built for look-ups knows nothing of the new record, so it is dropped.
    dpCMapIndexFree(cmap);
    return 0;
}

int dpCMapAppend(DPCMap* cmap, uint8_t kind, uint32_t low, uint32_t high, uint32_t value) {
    if (cmap->recordCount >= DP_CMAP_MAX_RECORDS) return recordLimit();
    DPCMapRecord r{};
    r.kind = kind;
    r.low = low;
    r.high = high;
    r.dest.value = value;
    if (kvnBufferAddData(cmap->mappings, &r, sizeof r)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    cmap->records = static_cast<DPCMapRecord*>(kvnBufferGetData(cmap->mappings));
    cmap->recordCount++;
    dpCMapIndexFree(cmap);
    return 0;
}

int dpCMapAddStringMapping(DPCMap* cmap, uint32_t code, const DPSTRING* dest) {
    // Up to two bytes are held as a number in the record itself: the bytes 00 41 become 0x41, with
    // no copy and no charge against the limit on destination bytes.
    if (dest->length <= 2) return dpCMapAppend(cmap, DP_CMAP_SINGLE, code, code, shortValue(dest));
    if (cmap->recordCount >= DP_CMAP_MAX_RECORDS) return recordLimit();
    // Comparing with the remaining room avoids adding a huge length to the total, which could
    // overflow. The total never passes the limit, so the subtraction does not go below zero.
    if (dest->length > DP_CMAP_MAX_DEST_BYTES - cmap->destBytes)
        return KVN_FAIL(KVN_ERR_LIMIT, "CMap destinations of more than %d bytes",
                        DP_CMAP_MAX_DEST_BYTES);
    cmap->destBytes += dest->length;
    // The copy goes to the document's arena, not the context's current one: during a block that is
    // the scratch arena, which is emptied at the block's end.
    DPSTRING* copy =
        dpStringCreate(cmap->doc ? cmap->doc->arena : nullptr, dest->bytes, dest->length);
    if (!copy) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (!cmap->doc) {
        // Without a document the copy is a heap block the CMap owns.
        if (!cmap->ownedStrings) cmap->ownedStrings = kvnBufferCreateX(__FILE__, __LINE__);
        if (!cmap->ownedStrings || kvnBufferAddPtr(cmap->ownedStrings, copy)) {
            // The copy is not yet in the list of owned strings, so nothing else would release it.
            free(copy);
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
        }
    }
    return dpCMapAppendPtr(cmap, DP_CMAP_STRING, code, code, copy);
}

void dpCMapRetain(DPCMap* cmap) {
    if (cmap) cmap->refCount++;
}

// Drops one reference and destroys the record with the last one. A CMap holds one reference to its
// parent, so freeing a child can free a chain of parents in turn.
void dpCMapFree(DPCMap* cmap) {
    if (!cmap || --cmap->refCount > 0) return;
    // Must come before the memory goes: the table's pointer is not counted, and a later load by
    // name would otherwise return a freed CMap.
    forget(cmap);
    dpCMapFree(cmap->parent);
    dpCMapReverseFree(cmap);
    dpCMapIndexFree(cmap);
    kvnChainDestroy(cmap->scratch);
    kvnBufferFree(cmap->mappings);
    if (cmap->ownedStrings) {
        auto** p = static_cast<void**>(kvnBufferGetData(cmap->ownedStrings));
        uint64_t n = kvnBufferGetLength(cmap->ownedStrings) / sizeof(void*);
        for (uint64_t i = 0; i < n; i++) free(p[i]);
        kvnBufferFree(cmap->ownedStrings);
    }
    free(cmap);
}

DPDict* dpCMapGetDict(DPCMap* cmap) { return cmap ? cmap->dict : nullptr; }

// Takes over the caller's reference to the new parent and drops the one held on a different
// earlier parent. A caller that wants to keep the parent as well must retain it first.
void dpCMapSetParent(DPCMap* cmap, DPCMap* parent) {
    if (!cmap) return;
    if (cmap->parent && cmap->parent != parent) dpCMapFree(cmap->parent);
    cmap->parent = parent;
}

DPCMap* dpParseContextGetOpenCMap(DPParseContext* ctx) { return ctx ? openCMap(ctx) : nullptr; }

DPCMap* dpParseContextGetClosedCMap(DPParseContext* ctx) {
    // The closed CMap is one slot above the cursor, so a cursor on the last slot has none.
    if (!ctx || ctx->cmapCursor > DP_CMAP_MAX_OPEN - 2) return nullptr;
    return ctx->cmapSlots[ctx->cmapCursor + 1];
}

void dpParseContextResetCMaps(DPParseContext* ctx) {
    if (!ctx) return;
    // From the top down: a CMap opened inside another's block hands the
    // arena back to that block before the block's own CMap goes.
    for (int32_t i = DP_CMAP_MAX_OPEN - 1; i >= 0; i--) {
        DPCMap* c = ctx->cmapSlots[i];
        // Emptied before the release, so the slot never shows a CMap that is already gone.
        ctx->cmapSlots[i] = nullptr;
        if (c) releaseSlot(ctx, c);
    }
    ctx->cmapCursor = -1;
}

// ---------------------------------------------------------------------------
// Running programs

DPCMap* dpCMapRunStream(DPParseContext* ctx, DPStream* stream, int stopAtEnd) {
    // The result carries a reference that the caller must drop with dpCMapFree. None is returned
    // when the program fails or leaves its CMaps unbalanced.
    if (!ctx || !stream) return nullptr;
    // A nested run (usecmap) counts on from the same cursor, but its program
    // sees none of the outer records: they wait here, with their references.
    int32_t base = ctx->cmapCursor;
    DPCMap* saved[DP_CMAP_MAX_OPEN];
    memcpy(saved, ctx->cmapSlots, sizeof saved);
    memset(ctx->cmapSlots, 0, sizeof ctx->cmapSlots);
    int32_t outerStop = ctx->cmapStopAtEnd;
    int32_t outerRuns = ctx->cmapRuns;
    int32_t depth = ctx->dictTop;
    KVNChain* arena = ctx->arena;
    int32_t outerDepth = ctx->cmapStopDepth;
    ctx->cmapStopAtEnd = stopAtEnd;
    ctx->cmapStopDepth = depth;
    ctx->cmapRuns = outerRuns + 1;
    int rc = dpStreamReset(stream);
    if (rc == 0) rc = dpStreamExecute(ctx, stream, 0);
    DPCMap* result = nullptr;
    // A balanced program brings the cursor back to where it started, with its last closed CMap one
    // slot above. Starting at -1, begincmap moves to 0, endcmap back to -1, and the result is in
    // slot 0.
    if (rc == 0 && ctx->cmapCursor == base && base + 1 < DP_CMAP_MAX_OPEN)
        result = ctx->cmapSlots[base + 1];
    // Must precede the reset below, which drops the slot's reference: the count goes from 1 to 2
    // and back to 1, so the CMap survives for the caller.
    dpCMapRetain(result);  // the caller's
    if (result && result->outerArena) {
        // A block left open ends with the run.
        result->outerArena = nullptr;
        kvnChainReset(result->scratch);
    }
    // Every CMap this run opened drops its slot's reference: those not
    // handed over go.
    dpParseContextResetCMaps(ctx);
    ctx->arena = arena;
    // Restored after the reset has emptied this run's slots; the outer CMaps come back with the
    // references they had, so their counts need no change.
    memcpy(ctx->cmapSlots, saved, sizeof saved);
    ctx->cmapCursor = base;
    ctx->cmapRuns = outerRuns;
    ctx->cmapStopAtEnd = outerStop;
    ctx->cmapStopDepth = outerDepth;
    {
        KVNErrorKeeper kept;  // the dictionaries a failed program left open go quietly
        while (ctx->dictTop > depth && dpParseContextDictPop(ctx)) {}
    }
    dpStreamCloseFeeds(stream);
    return result;
}

// Accepts 1 to DP_CMAP_NAME_MAX letters, digits and the signs - _ . + without two dots in a row.
// Since no path separator gets through, the name appended to the CMaps folder cannot lead into
// another directory: Identity-H passes, a/b does not.
int dpCMapNameIsSafe(const char* name) {
    if (!name || !name[0]) return 0;
    size_t n = strlen(name);
    if (n > DP_CMAP_NAME_MAX || strstr(name, "..")) return 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.' || c == '+';
        if (!ok) return 0;
    }
    return 1;
}

// The caller receives one reference in either case, a new one on a table hit or the one from the
// run. A second load of a name while the first CMap is alive therefore reads no file.
DPCMap* dpCMapLoadByName(DPDOC* doc, const char* name) {
    if (!doc || !doc->parseContext) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "No document for CMap");
        return nullptr;
    }
    if (!dpCMapNameIsSafe(name)) {
        KVN_ERROR(KVN_ERR_BAD_FILENAME, "Not a CMap name");
        return nullptr;
    }
    if (doc->cmapTable) {
        DPObj* v = dpDictRawValue(doc->cmapTable, name);
        if (v && v->type == kCMapValueType && v->u.raw) {
            auto* hit = reinterpret_cast<DPCMap*>(uintptr_t(v->u.raw));
            dpCMapRetain(hit);
            return hit;
        }
    }
    // Without a CMaps folder a name would be looked up at the filesystem root.
    const char* dir = dpGetCMapsPath();
    if (!dir || !dir[0]) {
        KVN_ERROR(KVN_ERR_OPEN_FAILED, "No CMaps folder for '%s'", name);
        return nullptr;
    }
    char path[1024];
    if (snprintf(path, sizeof path, "%s/%s", dir, name) >= int(sizeof path)) {
        KVN_ERROR(KVN_ERR_NAME_TOO_LONG, "CMap path too long");
        return nullptr;
    }
    DPStream* stream = dpStreamCreate(doc, doc->arena);
    if (!stream) return nullptr;
    KVN_ON_EXIT {
        dpStreamFreeFeeds(stream);
        dpStreamFree(stream);
    };
    // The whole file: a stream's feed covers the stream's length.
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        KVN_ERROR(KVN_ERR_OPEN_FAILED, "No CMap file '%s'", name);
        return nullptr;
    }
    // The length has to be set before the file is opened, because the feed's window is taken from
    // it.
    dpStreamSetLength(stream, size);
    if (dpStreamOpenFile(doc, stream, path) != 0) return nullptr;
    gFileReads++;
    DPCMap* cmap = dpCMapRunStream(doc->parseContext, stream, 0);
    if (!cmap) return nullptr;
    if (!doc->cmapTable) doc->cmapTable = dpDictCreate(doc);
    DPObj v{};
    v.type = kCMapValueType;
    v.u.raw = reinterpret_cast<uintptr_t>(cmap);
    // The name is set only once the entry is stored, as it tells forget that there is something to
    // remove. If the table cannot take the entry, the CMap is still returned, just not shared.
    if (doc->cmapTable && dpDictPutValue(doc->cmapTable, name, &v) == 0)
        snprintf(cmap->name, sizeof cmap->name, "%s", name);
    return cmap;
}

uint64_t dpCMapFileReadCount() { return gFileReads; }

// Each begin word must be paired with an end word that stops at the same kind of mark: the block
// words share dpfBeginBlock and its array mark, while the notdef words have a pair of their own.
int dpCMapRegisterOperators() {
    static const DPOperator kOperators[] = {
        {"begincmap", dpfBeginCMap},
        {"endcmap", dpfEndCMap},
        {"usecmap", dpfUseCMap},
        {"begincodespacerange", dpfBeginBlock},
        {"endcodespacerange", dpfEndCodeSpaceRange},
        {"begincidchar", dpfBeginBlock},
        {"beginbfchar", dpfBeginBlock},
        {"endcidchar", dpfEndCIDChar},
        {"endbfchar", dpfEndBFChar},
        {"begincidrange", dpfBeginBlock},
        {"beginbfrange", dpfBeginBlock},
        {"endcidrange", dpfEndRange},
        {"endbfrange", dpfEndRange},
        {"beginnotdefrange", dpfBeginNotDefRange},
        {"endnotdefrange", dpfEndNotDefRange},
        {"dict", dpfCMapDict},
        {"begin", dpfCMapBegin},
        {"end", dpfCMapEnd},
        {"def", dpfCMapDef},
        {"findresource", dpfFindResource},
        {"defineresource", dpfDefineResource},
        // Registered before the general PostScript operators, whose own dup
        // and pop then take these words over.
        {"dup", dpfCMapDup},
        {"pop", dpfCMapPop},
    };
    return dpOperatorsRegister(kOperators, int32_t(sizeof kOperators / sizeof kOperators[0]));
}
