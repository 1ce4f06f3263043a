// The parse context.
#include "dpd/syntax/dpparse.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "dpd/doc/dptags.h"
#include "dpd/file/dpdoc.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpoperand.h"
#include "dpd/syntax/dpsyntaxhooks.h"
#include "global/core/kvnerror.h"

namespace {

// Puts every stack but the dictionary stack into its empty state and drops the text state that
// marks leave for later strings. The top indexes become -1 because 0 would mean one entry. The
// dictionary stack, its floor and the CMap slots are left alone, so dpParseContextResetStacks
// keeps them, while Create and Reset set them separately.
void emptyStacks(DPParseContext* ctx) {
    ctx->opTop = -1;
    ctx->execTop = -1;
    ctx->tagTop = -1;
    ctx->containerTop = -1;
    ctx->extGStateSnapshot = nullptr;
    ctx->extGStateTop = -1;
    ctx->textFill = ctx->textStroke = nullptr;
    ctx->textColourArena = nullptr;
    ctx->procDepth = 0;
    ctx->layerTop = -1;
    ctx->layerOverflow = 0;
    ctx->tagOverflow = 0;
    ctx->pendingTextFlags = 0;
    ctx->pendingLineBreaks = 0;
    ctx->pendingTabs = 0;
    ctx->pendingAttribs = nullptr;
    ctx->pendingPara = nullptr;
    ctx->pendingFontSize = 0;
    ctx->pendingGalleyId = 0;
    ctx->pendingDecoration = nullptr;
}

// The scratch buffer of the last context freed on this thread, handed to the
// next one made: each loaded page makes and frees a context.
struct SpareScratch {
    char* buffer = nullptr;
    // Runs when the thread ends and frees the one buffer it may still hold; with none,
    // free(nullptr) does nothing.
    ~SpareScratch() { free(buffer); }
};
thread_local SpareScratch gSpare;

// Takes the buffer out of the spare slot, so two contexts alive on one thread can't share it. Its
// old bytes are not cleared. Null when there is no spare and the allocation fails.
char* takeScratch() {
    char* s = gSpare.buffer;
    gSpare.buffer = nullptr;
    return s ? s : static_cast<char*>(kvnMalloc(DP_SCRATCH_SIZE, "Scratch Memory"));
}

// Takes ownership of the buffer. One spare is kept per thread and further ones are freed; since
// each buffer has DP_SCRATCH_SIZE bytes, any of them fits the next context.
void giveBackScratch(char* s) {
    if (!gSpare.buffer) {
        gSpare.buffer = s;
        return;
    }
    free(s);
}

// Zeroes the record except its fixed stacks, whose cells are written by a
// push before anything reads them (each stack's top index guards it). The
// stacks are most of the record's 24 KB, and zeroing them was most of the cost
// of making a page's context.
void zeroAllButStacks(DPParseContext* ctx) {
    struct Span {
        size_t at, size;
    };
    static constexpr Span kStacks[] = {
        {offsetof(DPParseContext, dictStack), sizeof(DPParseContext::dictStack)},
        {offsetof(DPParseContext, execStack), sizeof(DPParseContext::execStack)},
        {offsetof(DPParseContext, tagStack), sizeof(DPParseContext::tagStack)},
        {offsetof(DPParseContext, containers), sizeof(DPParseContext::containers)},
        {offsetof(DPParseContext, layerStack), sizeof(DPParseContext::layerStack)},
    };
    // The loop below needs the stacks in rising order of offset: otherwise stack.at - from would
    // wrap to a huge unsigned length.
    static_assert(kStacks[0].at < kStacks[1].at && kStacks[1].at < kStacks[2].at &&
                  kStacks[2].at < kStacks[3].at && kStacks[3].at < kStacks[4].at);
    auto* bytes = reinterpret_cast<unsigned char*>(ctx);
    size_t from = 0;
    for (const Span& stack : kStacks) {
        // Clears the gap between the previous stack and this one. With 8-byte pointers, dictStack
        // starts at 40: bytes 0 to 39 are cleared, then from becomes 40 + 512 * 8 = 4136, where
        // dictTop lies. A field added between stacks is thus cleared without further change.
        memset(bytes + from, 0, stack.at - from);
        from = stack.at + stack.size;
    }
    memset(bytes + from, 0, sizeof *ctx - from);
}

// Compares the text itself, so the caller needs no DPName to compare with. A value of another
// type, or a name value without a name, doesn't match.
bool isNameText(const DPObj* v, const char* text) {
    return v->type == DP_NAME && v->u.name && strcmp(v->u.name->text, text) == 0;
}

}  // namespace

// Needs a document; a null page makes a document context, which keeps its token buffer for life.
// The arena is only stored: dpParseContextFree does not release it.
DPParseContext* dpParseContextCreate(DPDOC* doc, DPPage* page, KVNChain* arena) {
    if (!doc) return nullptr;
    auto* ctx = static_cast<DPParseContext*>(kvnMalloc(sizeof(DPParseContext), "dpParseContextCreate"));
    if (!ctx) return nullptr;
    zeroAllButStacks(ctx);
    // A page's context takes its token buffer only while it scans
    // (dpParseContextLendScratch): an edited page stays loaded until the
    // save, and 256 KB held by each of them was most of what a block of
    // edited pages cost beyond its content.
    ctx->scratch = page ? nullptr : takeScratch();
    ctx->ops = static_cast<DPObj*>(kvnMalloc(DP_OPSTACK_START * sizeof(DPObj), "OpStack Size"));
    // A page's context has no buffer at this point by design, so a missing one is an error only
    // without a page. The record is already zeroed, which lets dpParseContextFree take it half
    // built.
    if ((!page && !ctx->scratch) || !ctx->ops) {
        dpParseContextFree(ctx);
        return nullptr;
    }
    ctx->opCapacity = DP_OPSTACK_START;
    ctx->arena = arena;
    // Zeroing left these two at 0, which is a valid index, so they must be set to -1. dictFloor
    // may stay 0: nothing is locked.
    ctx->dictTop = -1;
    ctx->cmapCursor = -1;
    ctx->page = page;
    ctx->doc = doc;
    emptyStacks(ctx);
    return ctx;
}

// The CMap hook runs first because it is given the context, which must still be whole. Page,
// document and arena are left to their owners.
void dpParseContextFree(DPParseContext* ctx) {
    if (!ctx) return;
    if (auto release = dpSyntaxGetHooks()->releaseCMaps) release(ctx);
    if (ctx->scratch) giveBackScratch(ctx->scratch);
    free(ctx->ops);
    free(ctx);
}

// A nested run gets 0, since the outer one already borrowed the buffer, and so knows not to return
// it. The error code is negated to keep it apart from 1; runInMode turns it back.
int dpParseContextLendScratch(DPParseContext* ctx) {
    if (!ctx || ctx->scratch) return 0;
    ctx->scratch = takeScratch();
    return ctx->scratch ? 1 : -kvnErrorOr(KVN_ERR_NO_MEMORY);
}

// Call it only after a lend that answered 1: after a 0 it would take the buffer from an outer run
// that is still scanning into it.
void dpParseContextReturnScratch(DPParseContext* ctx) {
    if (!ctx || !ctx->scratch) return;
    giveBackScratch(ctx->scratch);
    ctx->scratch = nullptr;
    ctx->token = nullptr;  // it pointed into the buffer
}

void dpParseContextReset(DPParseContext* ctx) {
    if (!ctx) return;
    emptyStacks(ctx);
    ctx->dictTop = -1;
    ctx->dictFloor = 0;
    // The references go before the slots are zeroed below; the other way round the pointers to
    // drop would be lost.
    if (auto release = dpSyntaxGetHooks()->releaseCMaps) release(ctx);
    ctx->cmapCursor = -1;
    memset(ctx->cmapSlots, 0, sizeof ctx->cmapSlots);
}

void dpParseContextResetStacks(DPParseContext* ctx) {
    if (ctx) emptyStacks(ctx);
}

int dpParseContextCheck(DPParseContext*, const char*, int) { return 1; }

void dpParseContextDone() {}

KVNChain* dpParseContextGetArena(const DPParseContext* ctx) { return ctx ? ctx->arena : nullptr; }

// Returns the previous arena so that the caller can put it back. The cached colour records live in
// the arena they were made in, so they are forgotten at each change, also when the old arena
// returns.
KVNChain* dpParseContextSetArena(DPParseContext* ctx, KVNChain* arena) {
    if (!ctx) return nullptr;
    KVNChain* old = ctx->arena;
    ctx->arena = arena;
    ctx->textFill = ctx->textStroke = nullptr;
    ctx->textColourArena = nullptr;
    return old;
}

int32_t dpParseContextGetMode(const DPParseContext* ctx) { return ctx ? ctx->mode : 0; }

void dpParseContextSetMode(DPParseContext* ctx, int32_t mode) {
    if (ctx) ctx->mode = mode;
}

DPPage* dpParseContextGetPage(const DPParseContext* ctx) { return ctx ? ctx->page : nullptr; }

void dpParseContextSetHook(DPParseContext* ctx, void* hook) {
    if (ctx) ctx->visibilityHook = hook;
}

// ---------------------------------------------------------------------------
// Operand stack

int dpParseContextPush(DPParseContext* ctx, const DPObj* value) {
    if (!ctx || !value) return 0;
    // With 1024 cells the stack grows on the 1025th push, when opTop is 1023, and doubles to 2048.
    if (ctx->opTop + 1 >= ctx->opCapacity) {
        // The value may sit on the stack itself: copy it before the move.
        DPObj v = *value;
        auto* grown = static_cast<DPObj*>(
            kvnMalloc(2 * static_cast<size_t>(ctx->opCapacity) * sizeof(DPObj), "op Stack expansion"));
        // The old stack is still in place and unchanged here, so a failed growth loses only the
        // new value.
        if (!grown) return kvnErrorCode();
        memcpy(grown, ctx->ops, static_cast<size_t>(ctx->opCapacity) * sizeof(DPObj));
        free(ctx->ops);
        ctx->ops = grown;
        ctx->opCapacity *= 2;
        ctx->ops[++ctx->opTop] = v;
        return 0;
    }
    ctx->ops[++ctx->opTop] = *value;
    return 0;
}

// Shrinks only when at most 512 values remain, half of the starting size, so that the next few
// pushes don't make it grow again.
void dpParseContextTrimOps(DPParseContext* ctx) {
    if (!ctx || ctx->opCapacity <= DP_OPSTACK_START || ctx->opTop + 1 > DP_OPSTACK_START / 2)
        return;
    auto* kept = static_cast<DPObj*>(malloc(DP_OPSTACK_START * sizeof(DPObj)));
    if (!kept) return;  // the large stack simply stays
    if (ctx->opTop >= 0)
        memcpy(kept, ctx->ops, static_cast<size_t>(ctx->opTop + 1) * sizeof(DPObj));
    free(ctx->ops);
    ctx->ops = kept;
    ctx->opCapacity = DP_OPSTACK_START;
}

// Only the index moves; the cell keeps its value until a push overwrites it. A caller that pushes
// afterwards must copy the value first, as dpfEndObj does.
DPObj* dpParseContextPop(DPParseContext* ctx) {
    if (!ctx || ctx->opTop < 0) {
        KVN_ERROR(KVN_ERR_STACK_UNDERFLOW, "Operand stack");
        return nullptr;
    }
    return &ctx->ops[ctx->opTop--];
}

// Counts from the top: with opTop 4, i = 1 gives ops[3]. An empty stack gives null without
// recording an error, while an index out of range records one.
DPObj* dpParseContextPeek(DPParseContext* ctx, int32_t i) {
    if (!ctx || ctx->opTop < 0) return nullptr;
    if (i < 0 || i > ctx->opTop) {
        KVN_ERROR(KVN_ERR_RANGE, "Stack peek");
        return nullptr;
    }
    return &ctx->ops[ctx->opTop - i];
}

int32_t dpParseContextOpCount(const DPParseContext* ctx) { return ctx ? ctx->opTop + 1 : 0; }

void dpParseContextClearOps(DPParseContext* ctx) {
    if (ctx) ctx->opTop = -1;
}

// The count is checked first, so a short stack keeps its operands. The last operand lies on top
// and fills m[5] first: for "1 0 0 1 10 20", m[5] is 20 and m[4] is 10. If an operand is refused,
// it and those above it are already gone and the matrix is unwritten. A null matrix just discards
// the six.
int dpParseContextPopMatrix(DPParseContext* ctx, DPMatrix* matrix) {
    if (dpParseContextOpCount(ctx) < 6) return KVN_FAIL(KVN_ERR_STACK_UNDERFLOW, "Operand stack");
    float m[6];
    for (int i = 5; i >= 0; i--) {
        int rc = getRealArg(&m[i], dpParseContextPop(ctx));
        if (rc) return rc;
    }
    if (matrix) *matrix = DPMatrix{m[0], m[1], m[2], m[3], m[4], m[5]};
    return 0;
}

// ---------------------------------------------------------------------------
// Execution stack

int dpParseContextExecPush(DPParseContext* ctx, const DPObj* value) {
    if (!ctx || !value) return 0;
    if (ctx->execTop + 1 >= DP_EXECSTACK_MAX) return KVN_FAIL(KVN_ERR_STACK_OVERFLOW, "Exec Stack");
    ctx->execStack[++ctx->execTop] = *value;
    return 0;
}

DPObj* dpParseContextExecPop(DPParseContext* ctx) {
    if (!ctx || ctx->execTop < 0) {
        KVN_ERROR(KVN_ERR_STACK_UNDERFLOW, "Exec stack");
        return nullptr;
    }
    return &ctx->execStack[ctx->execTop--];
}

// The innermost stream, looking past procedures above it. run() leaves a stream on the stack while
// the operators scanned from it run, so an operator finds its own source here.
DPStream* dpParseContextCurrentStream(const DPParseContext* ctx) {
    if (!ctx) return nullptr;
    for (int32_t i = ctx->execTop; i >= 0; i--)
        if (ctx->execStack[i].type == DP_STREAM) return ctx->execStack[i].u.stream;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Dictionary stack

int dpParseContextDictPush(DPParseContext* ctx, DPDict* dict) {
    if (!ctx) return 0;
    if (ctx->dictTop + 1 >= DP_DICTSTACK_MAX) return KVN_FAIL(KVN_ERR_STACK_OVERFLOW, "Dict Stack");
    ctx->dictStack[++ctx->dictTop] = dict;
    return 0;
}

// With dictTop 2 the floor becomes 3: a nested parse can push and pop its own dictionaries from
// index 3 up but can't remove the three below. Returning the old floor lets locks nest.
int32_t dpParseContextDictLock(DPParseContext* ctx) {
    if (!ctx) return 0;
    int32_t old = ctx->dictFloor;
    ctx->dictFloor = ctx->dictTop + 1;
    return old;
}

DPDict* dpParseContextDictPop(DPParseContext* ctx) {
    // One test covers both cases: an unlocked empty stack has dictTop -1 under floor 0.
    if (!ctx || ctx->dictTop < ctx->dictFloor) {
        KVN_ERROR(KVN_ERR_STACK_UNDERFLOW, "Dict stack");
        return nullptr;
    }
    return ctx->dictStack[ctx->dictTop--];
}

// The floor doesn't matter here: locked dictionaries can still be read. Unlike the operand peek,
// an empty stack records a range error too.
DPDict* dpParseContextDictPeek(DPParseContext* ctx, int32_t i) {
    if (!ctx || i < 0 || i > ctx->dictTop) {
        KVN_ERROR(KVN_ERR_RANGE, "Dict Stack peek");
        return nullptr;
    }
    return ctx->dictStack[ctx->dictTop - i];
}

// Searches from the top down, so an inner definition hides an outer one. The result points into
// the dictionary's own entry; tokenValue copies it before changing anything.
DPObj* dpParseContextLookup(DPParseContext* ctx, const DPName* name) {
    if (!ctx || !name) return nullptr;
    for (int32_t i = ctx->dictTop; i >= 0; i--)
        if (DPDictEntry* e = dpDictGetEntry(ctx->dictStack[i], name)) return &e->value;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Tag stack and marking

int dpParseContextTagPush(DPParseContext* ctx, const DPObj* tag) {
    if (!ctx || !tag) return 0;
    if (ctx->tagTop + 1 >= DP_TAGSTACK_MAX) return KVN_FAIL(KVN_ERR_STACK_OVERFLOW, "Tag Stack");
    ctx->tagStack[++ctx->tagTop] = *tag;
    // The tag is already on the stack when the catalogue is told, so an error from here, unlike an
    // overflow, leaves a tag to pop.
    return dpTagCatalogueAdd(ctx->doc ? ctx->doc->structureTree : nullptr, tag);
}

DPObj* dpParseContextTagPop(DPParseContext* ctx) {
    if (!ctx || ctx->tagTop < 0) {
        KVN_ERROR(KVN_ERR_STACK_UNDERFLOW, "Tag stack");
        return nullptr;
    }
    return &ctx->tagStack[ctx->tagTop--];
}

// Answers with the innermost tag that is neither VanduLock nor Redact. From the bottom, Span,
// VanduLock, Redact gives locked = 1 and the Span tag. An empty stack gives the null object, but a
// stack of only those two marks, or a deciding tag that is an Is_OCG dictionary, gives a null
// pointer. `second` is always set to 0.
DPObj* dpParseContextGetLockState(DPParseContext* ctx, int* locked, int* second) {
    if (locked) *locked = 0;
    if (second) *second = 0;
    if (!ctx || ctx->tagTop < 0) return dpObjNull();
    DPObj* answer = nullptr;
    bool decided = false;
    // Goes on to the bottom even after the answer is found, because a VanduLock further down still
    // counts.
    for (int32_t i = ctx->tagTop; i >= 0; i--) {
        DPObj* tag = &ctx->tagStack[i];
        if (isNameText(tag, "VanduLock")) {
            if (locked) *locked = 1;
        } else if (isNameText(tag, "Redact")) {
            continue;
        } else if (!decided) {
            // Kept apart from `answer`, which may rightly be null: without it, a tag below an
            // Is_OCG dictionary would be taken instead.
            decided = true;
            bool ocg = false;
            if (tag->type == DP_DICT) {
                DPName* key = dpNameFind("Is_OCG");
                DPDictEntry* e = key ? dpDictGetEntry(tag->u.dict, key) : nullptr;
                // The entry counts only when its value is of the operator kind, used here as a
                // marker and never run.
                ocg = e && e->value.type == DP_OPERATOR;
            }
            answer = ocg ? nullptr : tag;
        }
    }
    return answer;
}

DPVisObj* dpParseContextCurrentContainer(const DPParseContext* ctx) {
    if (!ctx || ctx->containerTop < 0) return nullptr;
    return ctx->containers[ctx->containerTop];
}

DPDict* dpParseContextCurrentLayer(const DPParseContext* ctx) {
    return ctx && ctx->layerTop >= 0 ? ctx->layerStack[ctx->layerTop] : nullptr;
}

void dpParseContextResetMarking(DPParseContext* ctx) {
    if (!ctx) return;
    ctx->extGStateSnapshot = nullptr;
    ctx->extGStateTop = -1;
    ctx->containerTop = -1;
}

// Pairs with dpParseContextRestoreMarking: the snapshot pointer and its index belong together and
// must be put back together. The snapshot is shared, not copied, and the container stack is not
// part of the pair.
void* dpParseContextSaveMarking(const DPParseContext* ctx, int32_t* index) {
    if (!ctx) return nullptr;
    if (index) *index = ctx->extGStateTop;
    return ctx->extGStateSnapshot;
}

void dpParseContextRestoreMarking(DPParseContext* ctx, void* snapshot, int32_t index) {
    if (!ctx) return;
    ctx->extGStateSnapshot = snapshot;
    ctx->extGStateTop = index;
}

// ---------------------------------------------------------------------------
// cm

int dpfConcatMatrix(DPParseContext* ctx) {
    if (!ctx || !ctx->page) return 0;
    DPMatrix m;
    int rc = dpParseContextPopMatrix(ctx, &m);
    if (rc) return rc;
    // Without the graphics-state module the matrix has nowhere to go.
    if (auto concat = dpSyntaxGetHooks()->pageConcatMatrix) concat(ctx->page, &m);
    return 0;
}

int compareFloatsCB(const void* a, const void* b) {
    return *static_cast<const float*>(a) > *static_cast<const float*>(b) ? 1 : 0;
}
