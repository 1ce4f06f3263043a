// The graphics state of a page being parsed (one current state and a save
// stack of 256 in the page record, moved whole by q and Q), the same record
// used free-standing as a drawing style, the merged ExtGState dictionary of
// the state's ExtGState stack, and the ExtGState snapshots that every painted
// object takes.
#pragma once

#include <cstdint>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"

struct DPVisObj;
struct DPFont;

enum { DP_EXTG_STACK_MAX = 256, DP_GSTATE_FONT_NAME = 100 };

// Every coordinate in page space. The record owns nothing: dictionaries,
// names, arrays and the font live in the document's or page's arenas, and
// clipOwner points into the page's object arena (dpGStateDropClip).
struct DPVGState {
    DPMatrix ctm;
    DPPoint currentPoint;  // end of the last path operator, transformed
    DPVisObj* clipOwner;   // clip path of W / W*, or a clipping text object
    DPDict* lastExtGState;
    DPDict* mergedExtGState;  // the entries of extGStack, later ones winning
    DPDict* extGStack[DP_EXTG_STACK_MAX];
    int32_t extGTop;  // -1 when empty
    int32_t initialised;
    DPColour fillColour;
    DPColour strokeColour;
    float lineWidth;  // already in page space (w and cm scale it)
    uint8_t flatness;
    uint8_t lineJoin;
    uint8_t lineCap;
    float miterLimit;
    DPName* renderingIntent;
    float dashPhase;
    DPArray* dashArray;
    uint8_t pendingClip;     // the last clip was empty: the next n clips
    uint8_t singleLineClip;  // the last clip was one straight line: sh paints nothing
    float charSpacing;
    float wordSpacing;
    float horizScale;  // percent
    float leading;     // stored negated
    float textRise;
    float fontSize;
    float textHeight;
    DPFont* font;
    char fontName[DP_GSTATE_FONT_NAME];
    uint8_t renderMode;
    uint8_t writerMark;
    // Written state only: 1 while no floating q level of a prologue is open;
    // 1 while a text clip is open in the stream.
    uint8_t levelFlag;
    uint8_t textClipFlag;
    DPMatrix textMatrix;
    DPMatrix textLineMatrix;
    DPMatrix textRenderMatrix;
    // textLineMatrix's translation summed in double: a line start reached by
    // many moves then lands where a reader's own sums put it (109.984, not
    // 109.98396), which text extractors compare for equality.
    double textLineE;
    double textLineF;
};

// The former name of the record.
using DPGState = DPVGState;

struct DPPage;

// Frees the opacity ExtGState list of a page.
void dpPageFreeOpacityList(DPPage* page);
// Restarts the opacity ExtGState list before a parse; 0 or the error code.
int dpPageResetOpacityList(DPPage* page);
// Computes the opacity of every object of the page's list.
void dpPageComputeOpacity(DPPage* page);

// A zeroed record (callers initialise it) the caller frees with
// dpvGStateFree; none without memory (error 4).
DPVGState* dpvGStateCreate();
void dpvGStateFree(DPVGState* gstate);
// Every field to its default: identity matrices, black DeviceGray colours,
// width 1, miter limit 10, Tz 100, no ExtGState. The initial matrix (may be
// none) becomes the ctm unless all its elements are 0.
void dpGStateInit(DPVGState* gstate, const DPMatrix* initial);
// Sets the text matrix and the text line matrix (Tm, BT).
void dpGStateSetTextLine(DPVGState* gstate, const DPMatrix* m);
// Moves the text line matrix by (tx, ty) in text space; the text matrix
// becomes the new line matrix (Td, TD, T*, ' and ").
void dpGStateMoveTextLine(DPVGState* gstate, float tx, float ty);
// Trm = S x Tm x CTM, its translation taken from the full-precision line
// origin.
void dpGStateComputeTextRenderMatrix(DPVGState* gstate);
// A drawing style: the defaults, with a stroke colour of no space so that
// nothing is stroked until one is set.
void dpDrawStyleInit(DPVGState* gstate);
void dpDrawStyleSetFillColour(DPVGState* gstate, const DPColour* colour);
void dpDrawStyleSetStrokeColour(DPVGState* gstate, const DPColour* colour);
// Stored as given, without matrix scaling.
void dpDrawStyleSetLineWidth(DPVGState* gstate, float width);

// q: 0, or error 20 "GState stack" when 256 states are saved (nothing
// changes). A clipping text object leaves the current state and advances the
// page's text-clip counter. No page: 0.
int dpGStatePush(DPPage* page);
// Q: restores the last saved state and closes the groups opened at that
// depth (not VanduGroup groups); an unbalanced Q is ignored. 0 or the error
// of closing.
int dpGStatePop(DPPage* page);
// Clears clip owners in the arena's live blocks from the current and saved
// states.
void dpGStateDropClip(DPPage* page, KVNChain* arena);
// cm: the matrix is concatenated to the page's current transformation
// matrix and the text rendering matrix follows it (the text position in text
// space is kept, also inside BT); the line width scales by the smaller scale.
void dpGStateConcatMatrix(DPPage* page, const DPMatrix* m);
// A new dictionary in the arena with the entries of the state's ExtGState
// stack, later ones replacing earlier ones; the present merged dictionary
// when a copy fails.
DPDict* dpExtGStateMergeStack(DPDOC* doc, DPVGState* gstate, KVNChain* arena);

// The object takes the state's rendering intent and a snapshot of its
// ExtGState stack (shared with the previous object when the stack is the
// same). 0 or the error code.
int dpGStateSnapshotExtGState(DPPage* page, DPVisObj* obj);
// Copies rendering intent and snapshot from source to target; 0.
int dpVisObjCopyGStateRefs(DPPage* page, const DPVisObj* source, DPVisObj* target);

// q and Q of the operator table; nothing without a page.
int dpfGSave(DPParseContext* ctx);
int dpfGRestore(DPParseContext* ctx);
// Installs the handlers of q, Q and the path operators; 0 or the error code.
int dpGStateRegisterOperators();
