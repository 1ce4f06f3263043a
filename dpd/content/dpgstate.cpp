// The graphics state: initialisation, drawing styles, q and Q with the
// groups they close, the merged ExtGState dictionary and the ExtGState
// snapshots of painted objects (the opacity list is dpopacity.cpp's).
#include "dpd/content/dpgstate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dpd/content/dppath.h"
#include "dpd/content/dppsops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpoptable.h"
#include "dpd/syntax/dpparse.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnlog.h"

// ---------------------------------------------------------------------------
// Records and drawing styles

namespace {

void blackGray(DPColour* c) {
    *c = DPColour{};
    c->space = DP_CS_DEVICE_GRAY;
    c->count = 1;
}

}  // namespace

// Uses kvnMalloc, so the record has to go back through dpvGStateFree. All bytes are zero at this
// point, which is not yet a usable state: extGTop reads 0, meaning one stacked entry, until
// dpGStateInit sets it to -1.
DPVGState* dpvGStateCreate() {
    auto* g = static_cast<DPVGState*>(kvnMalloc(sizeof(DPVGState), "dpvGStateCreate"));
    if (g) memset(static_cast<void*>(g), 0, sizeof *g);
    return g;
}

void dpvGStateFree(DPVGState* gstate) { free(gstate); }

namespace {

// The decimal an operand was most likely written as: the one with the
// fewest decimals (up to six) that reads back as the same float. Operands
// are kept as floats; a reader summing the written decimals in double ends
// elsewhere than a float sum after a few dozen moves.
double writtenDecimal(float v) {
    // For 0.1f the first pass rounds to 0 and fails the comparison. The second, with scale 10,
    // gives the double 0.1, which narrows to the same float, so 0.1 is returned instead of
    // 0.10000000149.
    double scale = 1;
    for (int decimals = 0; decimals <= 6; decimals++, scale *= 10) {
        double d = std::round(double(v) * scale) / scale;
        if (float(d) == v) return d;
    }
    // Reached when six decimals do not reproduce the float, as for 1e-7, which rounds to 0 at each
    // scale. The float is then widened unchanged.
    return v;
}

}  // namespace

// The matrices and the double sums have to be set together. dpGStateMoveTextLine overwrites the
// line matrix's e and f from the sums, so stale sums would throw the next line back to an old
// origin.
void dpGStateSetTextLine(DPVGState* gs, const DPMatrix* m) {
    gs->textMatrix = gs->textLineMatrix = *m;
    gs->textLineE = writtenDecimal(m->e);
    gs->textLineF = writtenDecimal(m->f);
}

void dpGStateMoveTextLine(DPVGState* gs, float tx, float ty) {
    const DPMatrix& l = gs->textLineMatrix;
    double x = writtenDecimal(tx), y = writtenDecimal(ty);
    // The move goes through the linear part of the line matrix. With a = d = 12, an origin of (72,
    // 700) and a move of (0, -1.2), F changes by -14.4 and the new origin is (72, 685.6).
    gs->textLineE += x * l.a + y * l.c;
    gs->textLineF += x * l.b + y * l.d;
    // The floats are derived from the sums and never added to, so rounding happens once per move
    // and does not build up.
    gs->textLineMatrix.e = float(gs->textLineE);
    gs->textLineMatrix.f = float(gs->textLineF);
    gs->textMatrix = gs->textLineMatrix;
}

void dpGStateComputeTextRenderMatrix(DPVGState* gs) {
    // The horizontal scale is a percentage: font size 12 with a scale of 50 gives 6 across and 12
    // up. The text rise is the translation of S, so it is applied before the text matrix.
    DPMatrix s{gs->fontSize * gs->horizScale / 100.0f, 0, 0, gs->fontSize, 0, gs->textRise};
    DPMatrix t;
    dpMatrixConcat(&t, &s, &gs->textMatrix);
    dpMatrixConcat(&gs->textRenderMatrix, &t, &gs->ctm);
    const DPMatrix &m = gs->textMatrix, &c = gs->ctm;
    // Replaces the translation that the float products above produced. The text matrix contributes
    // its c and d but not its e and f: the position is taken from the line origin, so this suits
    // the moment after a positioning operator, before text has advanced.
    double x = double(gs->textRise) * m.c + gs->textLineE;
    double y = double(gs->textRise) * m.d + gs->textLineF;
    gs->textRenderMatrix.e = float(x * c.a + y * c.c + c.e);
    gs->textRenderMatrix.f = float(x * c.b + y * c.d + c.f);
}

// Clearing the record gives null pointers, zero spacings and an empty font name, so the lines
// below set just the defaults that differ from zero. A new field with another default needs its
// own line here.
void dpGStateInit(DPVGState* gstate, const DPMatrix* initial) {
    if (!gstate) return;
    memset(static_cast<void*>(gstate), 0, sizeof *gstate);
    dpMatrixIdentity(&gstate->ctm);
    dpMatrixIdentity(&gstate->textMatrix);
    dpMatrixIdentity(&gstate->textLineMatrix);
    blackGray(&gstate->fillColour);
    blackGray(&gstate->strokeColour);
    gstate->horizScale = 100;
    gstate->lineWidth = 1;
    gstate->miterLimit = 10;
    // Zero would count as a stack of one entry, since extGTop is the index of the last one.
    gstate->extGTop = -1;
    gstate->levelFlag = 1;
    if (initial && (initial->a != 0 || initial->b != 0 || initial->c != 0 || initial->d != 0 ||
                    initial->e != 0 || initial->f != 0))
        gstate->ctm = *initial;
    gstate->initialised = 1;
}

void dpDrawStyleInit(DPVGState* gstate) {
    if (!gstate) return;
    dpGStateInit(gstate, nullptr);
    // Undoes the black that dpGStateInit has just put in the stroke colour, so this has to follow
    // that call. The fill colour stays black.
    gstate->strokeColour = DPColour{};
    gstate->strokeColour.count = 1;
}

void dpDrawStyleSetFillColour(DPVGState* gstate, const DPColour* colour) {
    if (gstate && colour) gstate->fillColour = *colour;
}

void dpDrawStyleSetStrokeColour(DPVGState* gstate, const DPColour* colour) {
    if (gstate && colour) gstate->strokeColour = *colour;
}

void dpDrawStyleSetLineWidth(DPVGState* gstate, float width) {
    if (gstate) gstate->lineWidth = width;
}

// ---------------------------------------------------------------------------
// q and Q

DPDict* dpExtGStateMergeStack(DPDOC* doc, DPVGState* gstate, KVNChain* arena) {
    if (!gstate) return nullptr;
    DPDict* merged = dpDictCreateInArena(doc, arena);
    if (!merged) return gstate->mergedExtGState;
    // Copies from the bottom up so that the top entry wins: {CA 0.5, LW 1} below {CA 1} merges to
    // {CA 1, LW 1}. Null entries are skipped, and the second bound keeps the index inside the
    // array.
    for (int32_t i = 0; i <= gstate->extGTop && i < DP_EXTG_STACK_MAX; i++) {
        if (!gstate->extGStack[i]) continue;
        // A failed copy gives back the dictionary the state already had, so a partly filled one is
        // never handed out.
        if (dpDictCopyContents(merged, gstate->extGStack[i])) return gstate->mergedExtGState;
    }
    return merged;
}

int dpGStatePush(DPPage* page) {
    if (!page) return 0;
    if (page->gstateDepth >= DP_GSTATE_STACK_MAX)
        return KVN_FAIL(KVN_ERR_STACK_OVERFLOW, "GState stack");
    if (page->gstateDepth >= page->gstateCapacity) {
        // Capacity runs 8, 16, 32 and so on up to the limit. The result of realloc is tested
        // before it is stored, so on failure the old stack and its capacity stay valid.
        int32_t capacity = page->gstateCapacity ? page->gstateCapacity * 2 : 8;
        if (capacity > DP_GSTATE_STACK_MAX) capacity = DP_GSTATE_STACK_MAX;
        auto* grown = static_cast<DPVGState*>(
            realloc(page->gstateStack, size_t(capacity) * sizeof(DPVGState)));
        if (!grown) return KVN_FAIL(KVN_ERR_NO_MEMORY, "GState stack");
        page->gstateStack = grown;
        page->gstateCapacity = capacity;
    }
    DPVGState* gs = &page->gstate;
    // The copy is taken before clipOwner and mergedExtGState change below. The saved state
    // therefore keeps the old values, and the matching Q brings them back.
    page->gstateStack[page->gstateDepth] = *gs;
    if (dpVisObjIsClipText(gs->clipOwner)) {
        page->textClipCount++;
        gs->clipOwner = nullptr;
    }
    page->gstateDepth++;
    // Without an ExtGState there is nothing to merge; the fresh dictionary is
    // made only when gs has put something on the stack.
    if (gs->extGTop >= 0) {
        // A failed merge does not fail q: the state keeps its present merged dictionary and the
        // function still returns 0.
        KVNErrorKeeper kept;
        KVNChain* arena =
            page->parseContext ? dpParseContextGetArena(page->parseContext) : page->objectArena;
        gs->mergedExtGState = dpExtGStateMergeStack(page->doc, gs, arena);
    }
    return 0;
}

int dpGStatePop(DPPage* page) {
    if (!page || page->gstateDepth <= 0) return 0;
    // Depth is the number of saved states, so it is lowered first and then indexes the last one:
    // from depth 3, slot 2 is restored.
    page->gstateDepth--;
    page->gstate = page->gstateStack[page->gstateDepth];
    if (page->gstate.initialised && page->parseContext) {
        // Forgets the shared ExtGState array, so the next painted object with a non-empty stack
        // gets a fresh one from dpGStateSnapshotExtGState.
        page->parseContext->extGStateSnapshot = nullptr;
        page->parseContext->extGStateTop = -1;
    }
    // Groups opened at this depth (a clip after q) end here; VanduGroup
    // groups end only at their EMC.
    while (page->groupTop >= 0) {
        int32_t depth = 0;
        DPVisObj* group = dpPageGetOpenGroup(page, &depth);
        // Groups are examined from the innermost outwards, and the first one from another depth
        // ends the search. The loop relies on each successful close lowering groupTop.
        if (depth != page->gstateDepth) break;
        if (group && dpGroupGetKind(group) == DP_GROUP_VANDU_OPEN) break;
        if (dpPageCloseInnermostGroup(page)) return kvnErrorOr(KVN_ERR_INTERNAL);
    }
    return 0;
}

void dpGStateDropClip(DPPage* page, KVNChain* arena) {
    if (!page || !arena) return;
    auto drop = [arena](DPVGState* gs) {
        // Saved states are searched as well as the current one, because a later Q would otherwise
        // bring back a pointer into released memory. Owners outside the arena are left alone.
        if (gs->clipOwner && kvnChainContains(arena, gs->clipOwner)) gs->clipOwner = nullptr;
    };
    drop(&page->gstate);
    for (int32_t i = 0; i < page->gstateDepth && i < DP_GSTATE_STACK_MAX; i++)
        drop(&page->gstateStack[i]);
}

namespace {

// Trm = S x Tm x CTM, where Tm has moved on by what was shown since the last
// positioning operator and only Trm knows how far. A new CTM therefore
// replaces the old one inside the product: Trm x CTMold^-1 x CTMnew. A
// singular old CTM showed nothing; Trm is then rebuilt from Tm.
void retargetTextMatrix(DPVGState* gs, const DPMatrix& old) {
    DPMatrix& t = gs->textRenderMatrix;
    // An all-zero linear part is what dpGStateInit leaves behind.
    if (t.a == 0 && t.b == 0 && t.c == 0 && t.d == 0) return;  // not computed yet
    double det = double(old.a) * old.d - double(old.b) * old.c;
    DPMatrix st;
    if (std::fabs(det) < 1e-12) {
        DPMatrix s{gs->fontSize * gs->horizScale / 100.0f, 0, 0, gs->fontSize, 0, gs->textRise};
        dpMatrixConcat(&st, &s, &gs->textMatrix);
    } else {
        // Inverse of the old matrix, worked out in double. For [2 0 0 2 10 20] the determinant is
        // 4, the inverse scale is 0.5 and the inverse translation is (-5, -10).
        double ia = old.d / det, ib = -old.b / det, ic = -old.c / det, id = old.a / det;
        double ie = (double(old.c) * old.f - double(old.d) * old.e) / det;
        double iff = (double(old.b) * old.e - double(old.a) * old.f) / det;
        st = {float(t.a * ia + t.b * ic),      float(t.a * ib + t.b * id),
              float(t.c * ia + t.d * ic),      float(t.c * ib + t.d * id),
              float(t.e * ia + t.f * ic + ie), float(t.e * ib + t.f * id + iff)};
    }
    // Expects gs->ctm to hold the new matrix already, which is why dpGStateConcatMatrix calls this
    // last.
    dpMatrixConcat(&t, &st, &gs->ctm);
}

}  // namespace

void dpGStateConcatMatrix(DPPage* page, const DPMatrix* m) {
    DPVGState* gs = &page->gstate;
    float sx = 0, sy = 0;
    dpMatrixGetScale(m, &sx, &sy);
    // A matrix scaling by 2 across and 3 up turns width 1 into 2. The absolute values keep the
    // width positive under a mirroring matrix.
    gs->lineWidth *= std::min(std::fabs(sx), std::fabs(sy));
    // Saved first, because the next line overwrites the ctm in place and retargetTextMatrix needs
    // the old one to invert.
    DPMatrix old = gs->ctm;
    dpMatrixConcat(&gs->ctm, m, &gs->ctm);
    retargetTextMatrix(gs, old);
}

int dpfGSave(DPParseContext* ctx) { return dpGStatePush(dpParseContextGetPage(ctx)); }

int dpfGRestore(DPParseContext* ctx) { return dpGStatePop(dpParseContextGetPage(ctx)); }

// ---------------------------------------------------------------------------
// Snapshots

int dpGStateSnapshotExtGState(DPPage* page, DPVisObj* obj) {
    if (!page || !obj) return 0;
    DPVGState* gs = &page->gstate;
    obj->intent = gs->renderingIntent;
    int32_t top = gs->extGTop;
    if (top < 0) {
        obj->extGStates = nullptr;
        obj->extGStateTop = -1;
        return 0;
    }
    DPParseContext* ctx = page->parseContext;
    auto* cached = ctx ? static_cast<DPDict**>(ctx->extGStateSnapshot) : nullptr;
    // Compares the dictionary pointers, not their contents. The tops are compared first, so
    // std::equal does not run past the end of the cached array. As objects share that array, it
    // must not be changed once it has been handed out.
    if (cached && ctx->extGStateTop == top &&
        std::equal(gs->extGStack, gs->extGStack + top + 1, cached)) {
        obj->extGStates = cached;
        obj->extGStateTop = int16_t(top);
        return 0;
    }
    if (top >= DP_EXTG_STACK_MAX) return KVN_FAIL(KVN_ERR_RANGE, "ExtGStack Overflow");
    // Allocated in the page's object arena, with top + 1 pointers: a top of 2 takes three.
    auto* array = static_cast<DPDict**>(
        kvnChainAllocX(page->objectArena, sizeof(DPDict*) * size_t(top + 1), __FILE__, __LINE__));
    if (!array) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    std::copy(gs->extGStack, gs->extGStack + top + 1, array);
    obj->extGStates = array;
    obj->extGStateTop = int16_t(top);
    // Without a parse context there is nowhere to remember the array, so each object with a
    // non-empty stack gets its own copy.
    if (ctx) {
        ctx->extGStateSnapshot = array;
        ctx->extGStateTop = top;
    }
    return 0;
}

// Copies the array pointer, not the array, so both objects refer to the same snapshot afterwards.
int dpVisObjCopyGStateRefs(DPPage*, const DPVisObj* source, DPVisObj* target) {
    if (!source || !target) return 0;
    target->intent = source->intent;
    target->extGStates = source->extGStates;
    target->extGStateTop = source->extGStateTop;
    return 0;
}

// ---------------------------------------------------------------------------
// Operator table

int dpGStateRegisterOperators() {
    static const DPOperator kOperators[] = {
        {"q", dpfGSave},
        {"Q", dpfGRestore},
        {"m", dpfMoveTo},
        {"l", dpfLineTo},
        {"c", dpfCurveTo},
        {"v", dpfCurveToV},
        {"y", dpfCurveToY},
        {"h", dpfClosePath},
        {"re", dpfRectangle},
        {"S", dpfStroke},
        {"s", dpfCloseStroke},
        {"f", dpfFill},
        {"F", dpfFill},
        {"f*", dpfEoFill},
        {"B", dpfFillStroke},
        {"B*", dpfEoFillStroke},
        {"b", dpfCloseFillStroke},
        {"b*", dpfCloseEoFillStroke},
        {"n", dpfEndPath},
        {"W", dpfClip},
        {"W*", dpfEoClip},
        {"sh", dpfShadingFill},
    };
    // The count comes from the table itself, so a new operator needs just a new row. The first
    // registration to fail ends the sequence, and its code is returned.
    if (int rc = dpOperatorsRegister(kOperators, int32_t(sizeof kOperators / sizeof kOperators[0])))
        return rc;
    if (int rc = dpPSRegisterOperators()) return rc;
    return dpColourRegisterOperators();
}
