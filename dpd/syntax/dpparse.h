// The parse context: the whole state of the interpreter for one document, or
// for one page while its content is parsed.
#pragma once

#include <cstdint>

#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"

struct DPCMap;
struct DPColour;
struct DPVisObj;

enum {
    DP_SCRATCH_SIZE = 256 * 1024,
    DP_OPSTACK_START = 1024,
    DP_DICTSTACK_MAX = 512,
    DP_EXECSTACK_MAX = 100,
    DP_TAGSTACK_MAX = 1000,
    DP_CONTAINER_MAX = 100,
    DP_LAYERSTACK_MAX = 100,
};

struct DPParseContext {
    char* scratch;               // tokens are assembled here
    char* token;                 // the last token scanned, or none
    KVNChain* arena;             // where new values are made
    DPObj* ops;                  // operand stack
    int32_t opCapacity;
    int32_t opTop;               // -1 when empty
    DPDict* dictStack[DP_DICTSTACK_MAX];
    int32_t dictTop;
    int32_t dictFloor;           // dictionaries below this are never popped
    DPObj execStack[DP_EXECSTACK_MAX];
    int32_t execTop;
    DPObj tagStack[DP_TAGSTACK_MAX];  // open marked-content tags
    int32_t tagTop;
    DPVisObj* containers[DP_CONTAINER_MAX];  // groups marking operators add to
    int32_t containerTop;
    int32_t cmapCursor;  // index of the open CMap; -1 none
    // CMaps being built; a slot keeps its record after endcmap so that the
    // caller can take it (the font module's operators fill them). Each slot
    // holds one reference, dropped when the slots are cleared, reset or
    // freed with the context.
    DPCMap* cmapSlots[5];
    int32_t cmapStopAtEnd;  // an end leaving the bottom dictionary stops the run
    int32_t cmapStopDepth;  // the dictionary depth where such a run began
    int32_t cmapRuns;       // CMap programs running here: nothing else opens a CMap
    void* visibilityHook;
    int32_t visibilityValue;
    int32_t objNumber;           // object in definition; nonzero while defining
    int32_t objGeneration;
    DPObjId lastObj;             // the last object ended by endobj
    // The marked-content and text operators add their state here.
    int32_t arrayLevel;
    int32_t dictLevel;
    void* extGStateSnapshot;     // last shared copy of the ExtGState stack
    int32_t extGStateTop;
    // The font operators add their definition state here.
    int32_t mode;
    DPName* lastFontName;  // the last font definefont defined
    DPDict* lastFontDict;
    int32_t nulEndsScan;         // a zero byte ends the current token
    int32_t tolerant;            // mode of the run in progress (dpScanExecute)
    int32_t procDepth;           // nesting of { being scanned
    int32_t compatDepth;         // BX sections open
    int32_t standInRuns;         // words run through a stand-in (dpOperatorStandInRuns)
    DPPage* page;                // none for a document context
    DPDOC* doc;
    // Optional-content layers open on the page (BDC /OC): the top governs
    // new objects. Pushes refused beyond the stack's entries are counted, so
    // that their ends pop nothing.
    DPDict* layerStack[DP_LAYERSTACK_MAX];
    int32_t layerTop;  // -1 when empty
    int32_t layerOverflow;
    int32_t tagOverflow;  // BDC and BMC met with the tag stack full
    // Text structure that marked-content points leave for the next string.
    uint16_t pendingTextFlags;
    uint32_t pendingLineBreaks;
    uint32_t pendingTabs;
    DPDict* pendingAttribs;  // the TextAttribs dictionary, or none
    // The paragraph dictionary of the last Para mark: every following text
    // object of the page takes it, until another Para mark.
    DPDict* pendingPara;
    float pendingFontSize;   // VanduFontSize
    int32_t pendingGalleyId;
    void* pendingDecoration;
    // The colour records the text operators handed out last and the arena
    // holding them: texts share them while the colours stay the same. Let
    // go whenever the arena changes or the stacks are emptied.
    DPColour* textFill;
    DPColour* textStroke;
    KVNChain* textColourArena;
};

// Life.
DPParseContext* dpParseContextCreate(DPDOC* doc, DPPage* page, KVNChain* arena);
void dpParseContextFree(DPParseContext* ctx);
// The token buffer of a context that has none (a page's, between scans),
// lent for one scan: 1 when lent (give it back with
// dpParseContextReturnScratch), 0 when the context holds one already, minus
// the error code when none can be had.
int dpParseContextLendScratch(DPParseContext* ctx);
void dpParseContextReturnScratch(DPParseContext* ctx);
void dpParseContextReset(DPParseContext* ctx);
void dpParseContextResetStacks(DPParseContext* ctx);
int dpParseContextCheck(DPParseContext* ctx, const char* file, int line);
void dpParseContextDone();
KVNChain* dpParseContextGetArena(const DPParseContext* ctx);
KVNChain* dpParseContextSetArena(DPParseContext* ctx, KVNChain* arena);
int32_t dpParseContextGetMode(const DPParseContext* ctx);
void dpParseContextSetMode(DPParseContext* ctx, int32_t mode);
DPPage* dpParseContextGetPage(const DPParseContext* ctx);
void dpParseContextSetHook(DPParseContext* ctx, void* hook);

// Operand stack. A popped or peeked cell stays valid until the next push.
int dpParseContextPush(DPParseContext* ctx, const DPObj* value);
// Gives back an operand stack that grew for one large value (a page tree's
// /Kids of many thousand pages) once it holds little again. Only where no
// parse is running: values popped earlier point into the stack.
void dpParseContextTrimOps(DPParseContext* ctx);
DPObj* dpParseContextPop(DPParseContext* ctx);
DPObj* dpParseContextPeek(DPParseContext* ctx, int32_t i);
int32_t dpParseContextOpCount(const DPParseContext* ctx);
void dpParseContextClearOps(DPParseContext* ctx);
int dpParseContextPopMatrix(DPParseContext* ctx, DPMatrix* matrix);

// Execution stack.
int dpParseContextExecPush(DPParseContext* ctx, const DPObj* value);
DPObj* dpParseContextExecPop(DPParseContext* ctx);
DPStream* dpParseContextCurrentStream(const DPParseContext* ctx);

// Dictionary stack.
int dpParseContextDictPush(DPParseContext* ctx, DPDict* dict);
// Pops the top dictionary; none (stack underflow) below the locked floor.
DPDict* dpParseContextDictPop(DPParseContext* ctx);
// Locks the dictionaries now on the stack against popping, so that what a
// nested parse reads (a damaged object's stray ">>") cannot replace them
// with its own short-lived dictionaries; the floor before, to put back.
int32_t dpParseContextDictLock(DPParseContext* ctx);
DPDict* dpParseContextDictPeek(DPParseContext* ctx, int32_t i);
DPObj* dpParseContextLookup(DPParseContext* ctx, const DPName* name);

// Tag stack and marking.
int dpParseContextTagPush(DPParseContext* ctx, const DPObj* tag);
DPObj* dpParseContextTagPop(DPParseContext* ctx);
DPObj* dpParseContextGetLockState(DPParseContext* ctx, int* locked, int* second);
DPVisObj* dpParseContextCurrentContainer(const DPParseContext* ctx);
// The innermost open layer (the optional-content dictionary new objects
// take), or none.
DPDict* dpParseContextCurrentLayer(const DPParseContext* ctx);
void dpParseContextResetMarking(DPParseContext* ctx);
void* dpParseContextSaveMarking(const DPParseContext* ctx, int32_t* index);
void dpParseContextRestoreMarking(DPParseContext* ctx, void* snapshot, int32_t index);

// The content operator cm.
int dpfConcatMatrix(DPParseContext* ctx);

// Sort callback: 1 when the first float is greater than the second, else 0.
int compareFloatsCB(const void* a, const void* b);
