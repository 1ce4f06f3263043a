// Painting the path under construction into a path object, the painting,
// clipping and shading operators, paint-op tests and the line style and
// colour accessors of path objects.
#include "dpd/content/dppath.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "dpd/doc/dpglobal.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpparse.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnlog.h"

namespace {

constexpr float kEps = 5e-4f;
constexpr float kMaxLineWidth = 1000;
// The sh area reaches this far beyond its clip or the MediaBox.
constexpr float kShadeMargin = 5;

// The clipping forms that also stroke count here, unlike in dpPathIsStroked, so their line width
// is still reported.
bool opStrokes(uint16_t op) {
    return op == DP_PAINT_FILL_STROKE || op == DP_PAINT_EOFILL_STROKE || op == DP_PAINT_STROKE ||
           op == DP_PAINT_FS_CLIP || op == DP_PAINT_EOS_CLIP;
}

// The last part is a range test and depends on the numeric order of the paint-op codes. Adding or
// renumbering a code between its two ends changes what counts as filled.
bool opFills(uint16_t op) {
    return op == DP_PAINT_FILL_STROKE || op == DP_PAINT_EOFILL_STROKE || op == DP_PAINT_FILL ||
           op == DP_PAINT_EOFILL || (op >= DP_PAINT_SHADE_FILL && op <= DP_PAINT_EOFILL_CLIP);
}

// This too relies on the clipping codes being consecutive, from Clip to EoFillClip.
bool opClips(uint16_t op) { return op >= DP_PAINT_CLIP && op <= DP_PAINT_EOFILL_CLIP; }

// Ops that outline mode draws as strokes.
bool opOutlined(uint16_t op) {
    return op == DP_PAINT_FILL_STROKE || op == DP_PAINT_EOFILL_STROKE || op == DP_PAINT_FILL ||
           op == DP_PAINT_EOFILL || op == DP_PAINT_STROKE || op == DP_PAINT_SHADE_FILL ||
           opClips(op);
}

// Reads the op without the outline-mode substitution. An object that is not a path gives 0, the
// same value as a path whose op is 0.
uint16_t storedOp(DPVisObj* path) {
    DPPathObj* p = dpVisObjAsPath(path);
    return p ? p->paintOp : 0;
}

// One move-to followed by one line-to.
bool isSingleLine(const DPPathSeg* s) {
    return s && dpPathSegOp(s) == DP_SEG_MOVE && s->next && dpPathSegOp(s->next) == DP_SEG_LINE &&
           !s->next->next;
}

// A move-to, a line-to and a close: a clip without area.
bool isClosedLine(const DPPathSeg* s) {
    // Four links are checked, including that nothing follows the close, so a shape with one more
    // line is not taken for a closed line.
    return s && dpPathSegOp(s) == DP_SEG_MOVE && s->next && dpPathSegOp(s->next) == DP_SEG_LINE &&
           s->next->next && dpPathSegOp(s->next->next) == DP_SEG_CLOSE && !s->next->next->next;
}

// A butt-capped line under a mirroring matrix is turned into the area it
// covers (built as the page's path); true when it was.
bool buttLineToArea(DPPage* page, const DPPathSeg* segs) {
    const DPVGState* gs = &page->gstate;
    if (gs->lineWidth == 0 || gs->lineCap != 0 || !dpMatrixIsSheared(&gs->ctm) ||
        !isSingleLine(segs))
        return false;
    DPMatrix inv;
    // The segments are already in page space. The inverse matrix brings the end points back to
    // user space, where the line can be tested for being upright or level.
    if (calcInverseMatrix(&inv, &gs->ctm)) {
        kvnErrorClear();  // a singular matrix leaves the line as it is
        return false;
    }
    float x0, y0, x1, y1;
    dpMatrixTransformXY(&x0, &y0, &inv, segs->coords[0], segs->coords[1]);
    dpMatrixTransformXY(&x1, &y1, &inv, segs->next->coords[0], segs->next->coords[1]);
    bool vertical = std::fabs(x1 - x0) < kEps, horizontal = std::fabs(y1 - y0) < kEps;
    // Equal flags mean either a slanted line (neither holds) or a line with no length (both hold).
    // Both stay ordinary strokes.
    if (vertical == horizontal) return false;
    // Half the width goes to each side, and the ends are not extended, as a butt cap requires. A
    // level line from (0, 0) to (10, 0) with width 2 becomes the corners (0, -1), (0, 1), (10, 1),
    // (10, -1) before the matrix is applied.
    float h = 0.5f * gs->lineWidth;
    DPPoint c[5];
    if (vertical) {
        c[0] = {x0 - h, y0}, c[1] = {x0 + h, y0}, c[2] = {x1 + h, y1}, c[3] = {x1 - h, y1};
    } else {
        c[0] = {x0, y0 - h}, c[1] = {x0, y0 + h}, c[2] = {x1, y1 + h}, c[3] = {x1, y1 - h};
    }
    // Repeating the first corner closes the outline with a real line, so the polygon is built
    // without a close node.
    c[4] = c[0];
    for (DPPoint& p : c) dpPointTransform(&p, &gs->ctm, &p);
    // Building the polygon replaces the page's path, so the caller has to fetch pathHead again
    // afterwards and must not use the old segments.
    return dpPageBuildPolygon(page, c, 5, 0) == 0;
}

// An attached object belongs to the current layer, or to that of the enclosing container when
// there is none. A detached one is created without the arena and takes neither from the parse
// context.
DPVisObj* newPathObj(DPPage* page, bool detached) {
    DPParseContext* ctx = page->parseContext;
    DPVisObj* container = detached ? nullptr : dpParseContextCurrentContainer(ctx);
    DPDict* layer = detached ? nullptr : dpParseContextCurrentLayer(ctx);
    return dpVisObjCreate(detached ? nullptr : page->objectArena, DP_VIS_PATH,
                          layer ? layer : dpVisObjGetOC(container));
}

int paintOperator(DPParseContext* ctx, uint16_t op, bool closeFirst) {
    DPPage* page = dpParseContextGetPage(ctx);
    // The close comes before painting because painting hands the segments over and empties the
    // path. Without a page the paint core records the error.
    if (page && closeFirst)
        if (int rc = dpPageClosePathIfOpen(page)) return rc;
    return dpPagePaintPath(page, 0, op, nullptr);
}

int clipOperator(DPParseContext* ctx, uint16_t op) {
    DPPage* page = dpParseContextGetPage(ctx);
    if (!page) {
        KVN_ERROR(KVN_ERR_PARSE, "Bad context for page marking command");
        return 0;
    }
    // The group has to be open before the path is painted, since painting appends the object to
    // the page at once.
    if (!dpPageOpenGroup(page, 1, DP_GROUP_CLIP, nullptr)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The clip path becomes the group's first child; everything drawn until
    // the matching Q follows it into the group.
    if (int rc = dpPagePaintPath(page, 0, op, nullptr)) return rc;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The painting core

int dpPagePaintPath(DPPage* page, int detached, uint16_t op, DPVisObj** out) {
    // The result is cleared first, so a caller sees null on an error as well as in the cases that
    // return 0 without an object: no page, or an empty clip.
    if (out) *out = nullptr;
    if (!page) {
        KVN_ERROR(KVN_ERR_PARSE, "Bad context for page marking command");
        return 0;
    }
    DPVGState* gs = &page->gstate;
    DPVisObj* obj = newPathObj(page, detached != 0);
    if (!obj) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    auto* p = static_cast<DPPathObj*>(obj);
    // An area made of a butt line is filled with the stroke colour.
    bool asArea = op == DP_PAINT_STROKE && buttLineToArea(page, page->pathHead);
    // Read only now, because turning a butt line into an area has just replaced the page's path.
    // The object takes over the chain itself, not a copy.
    p->segs = page->pathHead;
    p->paintOp = asArea ? uint16_t(DP_PAINT_EOFILL) : op;
    if (!detached) {
        // Snapshot, lock state and properties come from the parsing position, so a detached object
        // gets none of them.
        if (int rc = dpGStateSnapshotExtGState(page, obj)) return rc;
        int locked = 0;
        DPObj* props = dpParseContextGetLockState(page->parseContext, &locked, nullptr);
        obj->locked = uint8_t(locked);
        if (props && props->type != DP_NULL) obj->props = *props;
    }
    // For a line turned into an area the two colours change places: the area is filled, but has to
    // show the colour the stroke would have had.
    p->fill = asArea ? gs->strokeColour : gs->fillColour;
    p->stroke = asArea ? gs->fillColour : gs->strokeColour;
    // A colour without a space borrows the space and component count of the other, but not its
    // component values. When both are unset, both stay unset.
    if (p->fill.space == DP_CS_NONE)
        p->fill.space = p->stroke.space, p->fill.count = p->stroke.count;
    if (p->stroke.space == DP_CS_NONE)
        p->stroke.space = p->fill.space, p->stroke.count = p->fill.count;
    p->flatness = gs->flatness;
    p->lineJoin = gs->lineJoin;
    p->lineCap = gs->lineCap;
    p->miterLimit = gs->miterLimit;
    p->minLineWidth = 0;
    // The state's width is already in page space (w and cm scaled it).
    p->lineWidth = p->nominalLineWidth = std::min(gs->lineWidth, kMaxLineWidth);
    // The phase means nothing without a dash array, so the two are set together.
    if (gs->dashArray) {
        p->dash = gs->dashArray;
        p->dashPhase = gs->dashPhase;
    }
    // The segments are already in page space, so the object's own transform is the identity,
    // except under a matrix whose entries are all close to zero. The matrix in force is kept in
    // paintMatrix.
    dpMatrixIdentity(&p->transform);
    const DPMatrix& m = gs->ctm;
    if (std::fabs(m.a) < kEps && std::fabs(m.b) < kEps && std::fabs(m.c) < kEps &&
        std::fabs(m.d) < kEps && std::fabs(m.e) < kEps && std::fabs(m.f) < kEps)
        p->transform = DPMatrix{};
    p->paintMatrix = m;
    // This also sets the object's box, which the clip test below reads. It has to follow the
    // segments, op and line width, because stroked segments widen the box.
    dpPathComputeQuad(&obj->quad, obj);

    // An earlier empty clip left its path in place and set this flag; the n that follows now tries
    // again as a clip. The flag is cleared first, and set again below if the box is still empty.
    if (p->paintOp == DP_PAINT_END && gs->pendingClip) {
        p->paintOp = DP_PAINT_CLIP;
        gs->pendingClip = 0;
    }
    if (p->paintOp == DP_PAINT_CLIP || p->paintOp == DP_PAINT_EOCLIP) {
        const DPRect& b = obj->bbox;
        if (std::fabs(b.bottom - b.top) < kEps && std::fabs(b.left - b.right) < kEps) {
            kvnDiag(__FILE__, __LINE__, "path", "*** Empty Clip path!");
            gs->pendingClip = 1;
            gs->singleLineClip = 0;
            // Returning here skips the path reset and the append: the segments stay with the page
            // for the next try, and this object is never linked in.
            return 0;
        }
    }
    if (opClips(p->paintOp)) {
        // A single line has no area: it stays the clip and hides what it
        // clips, and sh paints nothing under it.
        gs->singleLineClip = isClosedLine(p->segs) ? 1 : 0;
        // The shading operator takes its area from the box of this object, so the box must be
        // final by now.
        gs->clipOwner = obj;
    }
    // This drops the page's reference to the chain that the object now holds. Without it the next
    // operator would add its segments to a path already painted.
    dpPageResetPath(page);
    // A detached object is left to the caller, who receives it through out.
    if (!detached) dpPageAppendVisual(page, obj);
    if (out) *out = obj;
    return 0;
}

// ---------------------------------------------------------------------------
// Operators

int dpfStroke(DPParseContext* ctx) {
    // S alone checks for a page before anything else.
    if (!dpParseContextGetPage(ctx)) return 0;
    return paintOperator(ctx, DP_PAINT_STROKE, false);
}
// The close applies to an open subpath only; a path that ends in h gets no second close node.
int dpfCloseStroke(DPParseContext* ctx) { return paintOperator(ctx, DP_PAINT_STROKE, true); }
int dpfFill(DPParseContext* ctx) { return paintOperator(ctx, DP_PAINT_FILL, false); }
int dpfEoFill(DPParseContext* ctx) { return paintOperator(ctx, DP_PAINT_EOFILL, false); }
int dpfFillStroke(DPParseContext* ctx) { return paintOperator(ctx, DP_PAINT_FILL_STROKE, false); }
int dpfEoFillStroke(DPParseContext* ctx) {
    return paintOperator(ctx, DP_PAINT_EOFILL_STROKE, false);
}
int dpfCloseFillStroke(DPParseContext* ctx) {
    return paintOperator(ctx, DP_PAINT_FILL_STROKE, true);
}
int dpfCloseEoFillStroke(DPParseContext* ctx) {
    return paintOperator(ctx, DP_PAINT_EOFILL_STROKE, true);
}
// Even with nothing to draw, n goes through the paint core, since that is where a pending clip is
// taken up and the path is emptied.
int dpfEndPath(DPParseContext* ctx) { return paintOperator(ctx, DP_PAINT_END, false); }
// The clip object is made at W itself, which uses up the path; an empty clip alone leaves it for
// the operator that follows.
int dpfClip(DPParseContext* ctx) { return clipOperator(ctx, DP_PAINT_CLIP); }
int dpfEoClip(DPParseContext* ctx) { return clipOperator(ctx, DP_PAINT_EOCLIP); }

int dpfShadingFill(DPParseContext* ctx) {
    DPPage* page = dpParseContextGetPage(ctx);
    // The operand is taken off the stack before any check, so it does not stay behind for the next
    // operator when the function leaves early.
    DPObj* operand = dpParseContextPop(ctx);
    DPObj nameObj = operand ? *operand : DPObj{};
    if (!page) {
        KVN_ERROR(KVN_ERR_PARSE, "Bad context for page marking command");
        return 0;
    }
    DPVGState* gs = &page->gstate;
    if (gs->singleLineClip) return 0;
    DPVisObj* obj = newPathObj(page, false);
    if (!obj) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    auto* p = static_cast<DPPathObj*>(obj);
    // Without a clip the shading covers the whole MediaBox. The box is normalised first, because
    // the margin is added outward and would shrink a box with swapped edges.
    DPRect area = gs->clipOwner ? gs->clipOwner->bbox : page->mediaBox;
    rectNormalise(&area);
    // A clip box from 100 to 200 across and 50 to 80 up gives an area from 95 to 205 and from 45
    // to 85.
    const float l = area.left - kShadeMargin, b = area.bottom - kShadeMargin;
    const float r = area.right + kShadeMargin, t = area.top + kShadeMargin;
    p->paintOp = DP_PAINT_SHADE_FILL;
    // The corners run from bottom left over top left and top right to bottom right, already in
    // page space.
    obj->quad = DPQuad{{l, b}, {l, t}, {r, t}, {r, b}};
    dpQuadToRect(&obj->bbox, &obj->quad);
    p->lineWidth = p->nominalLineWidth = 1;
    const float corners[4] = {l, b, r, t};
    p->segs = dpPathSegCreate(page->objectArena, DP_SEG_RECT, corners, 4);
    if (!p->segs) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // From here on an error return leaves the new object unlinked: it is appended to the page only
    // after the shading has been found and the state saved.
    if (nameObj.type != DP_NAME)
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "shade fill operator with no name");
    p->stroke = gs->strokeColour;
    DPColour& shade = p->fill;
    // The colour is cleared before it is filled in, so no field of an earlier pattern remains.
    // Both space and patternKind are set, because the pattern tests below read one or the other.
    shade = DPColour{};
    shade.space = DP_CS_SHADE;
    shade.patternKind = DP_CS_SHADE;
    shade.count = 3;
    shade.patternName = nameObj.u.name;
    DPObj* res =
        dpPageLookupResourceDict(page, "Shading", dpNameGetStr(nameObj.u.name), &shade.resources);
    // A shading may be a plain dictionary or a stream, as mesh shadings are; any other type is
    // refused.
    if (!res || (res->type != DP_DICT && res->type != DP_STREAM))
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "shading dictionary in shading resources");
    if (res->type == DP_DICT) {
        shade.patternDict = res->u.dict;
    } else {
        // For a stream its dictionary is stored as well, so readers find the shading's entries in
        // patternDict in both cases.
        shade.patternStream = res->u.stream;
        shade.patternDict = dpStreamGetDict(res->u.stream);
    }
    // Unlike a painted path, this object keeps the current matrix as its transform: the area is in
    // page space, but the shading's own coordinates are in user space.
    p->transform = gs->ctm;
    p->paintMatrix = gs->ctm;
    if (int rc = dpGStateSnapshotExtGState(page, obj)) return rc;
    dpPageAppendVisual(page, obj);
    // Any path still under construction is dropped here, although sh does not use it.
    dpPageResetPath(page);
    return 0;
}

// ---------------------------------------------------------------------------
// Paint ops

uint16_t dpPathGetPaintOp(DPVisObj* path) {
    uint16_t op = storedOp(path);
    // Outline mode draws every painting and clipping path as a stroke.
    return dpGetWireframeMode() && opOutlined(op) ? uint16_t(DP_PAINT_STROKE) : op;
}

// Stores the op as given and leaves the box, colours and segments alone. In outline mode
// dpPathGetPaintOp may still answer Stroke afterwards.
void dpPathSetPaintOp(DPVisObj* path, uint16_t op) {
    if (DPPathObj* p = dpVisObjAsPath(path)) p->paintOp = op;
}

void dpPathAddClip(DPVisObj* path) {
    DPPathObj* p = dpVisObjAsPath(path);
    if (!p) return;
    // Ops that clip already, a plain stroke and n fall through unchanged, so a second call has no
    // further effect.
    switch (p->paintOp) {
    case DP_PAINT_FILL_STROKE: p->paintOp = DP_PAINT_FS_CLIP; break;
    case DP_PAINT_EOFILL_STROKE: p->paintOp = DP_PAINT_EOS_CLIP; break;
    case DP_PAINT_FILL:
    case DP_PAINT_SHADE_FILL: p->paintOp = DP_PAINT_FILL_CLIP; break;
    case DP_PAINT_EOFILL: p->paintOp = DP_PAINT_EOFILL_CLIP; break;
    default: break;
    }
}

void dpPathToClip(DPVisObj* path) {
    DPPathObj* p = dpVisObjAsPath(path);
    if (!p) return;
    // The stroke part is dropped. This is meant for ops that do not clip yet: after dpPathAddClip
    // has made FS into FSClip, no case matches and the stroke stays.
    switch (p->paintOp) {
    case DP_PAINT_EOFILL:
    case DP_PAINT_EOFILL_STROKE: p->paintOp = DP_PAINT_EOCLIP; break;
    case DP_PAINT_FILL_STROKE:
    case DP_PAINT_FILL:
    case DP_PAINT_SHADE_FILL: p->paintOp = DP_PAINT_FILL_CLIP; break;
    default: break;
    }
}

int dpPathIsFilled(DPVisObj* path) {
    uint16_t op = storedOp(path);
    // Outline mode shows these paths as strokes alone, so none of them counts as filled, whatever
    // the stored op.
    if (dpGetWireframeMode() && opOutlined(op)) return 0;
    return opFills(op) ? 1 : 0;
}

int dpPathPaintsFill(DPVisObj* path) {
    uint16_t op = storedOp(path);
    if (dpGetWireframeMode() && opOutlined(op)) return 0;
    // Shading fills and the two pure clips are ruled out by name, because the range test in
    // opFills does not tell them apart from ordinary fills.
    return opFills(op) && op != DP_PAINT_SHADE_FILL && op != DP_PAINT_CLIP && op != DP_PAINT_EOCLIP
               ? 1
               : 0;
}

int dpPathIsStrokedEx(DPVisObj* path, int includeClip) {
    uint16_t op = storedOp(path);
    // In outline mode the answer is 1 even for a plain fill or clip, and includeClip makes no
    // difference.
    if (dpGetWireframeMode() && opOutlined(op)) return 1;
    if (op == DP_PAINT_FILL_STROKE || op == DP_PAINT_EOFILL_STROKE || op == DP_PAINT_STROKE)
        return 1;
    return includeClip && (op == DP_PAINT_FS_CLIP || op == DP_PAINT_EOS_CLIP) ? 1 : 0;
}

int dpPathIsStroked(DPVisObj* path) { return dpPathIsStrokedEx(path, 0); }

int dpPathPaints(DPVisObj* path) {
    uint16_t op = storedOp(path);
    if (dpGetWireframeMode() && opOutlined(op)) return 1;
    // Clipping forms that also stroke or fill count as painting here.
    return opStrokes(op) || opFills(dpPathGetPaintOp(path)) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Line style and colours

float dpPathGetLineWidth(DPVisObj* path) {
    DPPathObj* p = dpVisObjAsPath(path);
    // Outline mode gives 0 although the op then reads as a stroke, so outlines carry no width of
    // their own. FSClip and EoSClip do report their width.
    if (!p || dpGetWireframeMode() || !opStrokes(dpPathGetPaintOp(path))) return 0;
    return p->lineWidth;
}

int dpPathGetFlatness(DPVisObj* path) {
    DPPathObj* p = dpVisObjAsPath(path);
    // The conversion cuts off the fraction: a flatness of 1.9 is returned as 1.
    return p ? int(p->flatness) : 0;
}
uint8_t dpPathGetLineJoin(DPVisObj* path) {
    DPPathObj* p = dpVisObjAsPath(path);
    return p ? p->lineJoin : 0;
}
uint8_t dpPathGetLineCap(DPVisObj* path) {
    DPPathObj* p = dpVisObjAsPath(path);
    return p ? p->lineCap : 0;
}
float dpPathGetMiterLimit(DPVisObj* path) {
    DPPathObj* p = dpVisObjAsPath(path);
    return p ? p->miterLimit : 0;
}
float dpPathGetMinLineWidth(DPVisObj* path) {
    DPPathObj* p = dpVisObjAsPath(path);
    return p ? p->minLineWidth : 0;
}
DPArray* dpPathGetDashArray(DPVisObj* path) {
    DPPathObj* p = dpVisObjAsPath(path);
    return p ? p->dash : nullptr;
}
float dpPathGetDashPhase(DPVisObj* path) {
    DPPathObj* p = dpVisObjAsPath(path);
    return p ? p->dashPhase : 0;
}
DPMatrix* dpPathGetMatrix(DPVisObj* path) {
    DPPathObj* p = dpVisObjAsPath(path);
    // The pointer leads into the object itself, so writing through it changes the path's
    // transform.
    return p ? &p->transform : nullptr;
}
DPMatrix* dpPathGetSMaskMatrix(DPVisObj* path) {
    DPPathObj* p = dpVisObjAsPath(path);
    // This is the matrix that was current when the path was painted, not the object's transform,
    // which is normally the identity.
    return p ? &p->paintMatrix : nullptr;
}

float dpVisListMaxLineWidth(DPVisObj* first, int whole, float start) {
    float best = start;
    // Without whole, only the first object is looked at, but the children of a group are always
    // searched completely. The best value so far is passed down, so the result is never below
    // start: start 1 and a group with widths 3 and 2 give 3.
    for (DPVisObj* o = first; o; o = whole ? o->next : nullptr) {
        if (DPVisObj* child = dpGroupGetFirstChild(o)) {
            best = dpVisListMaxLineWidth(child, 1, best);
        } else if (DPPathObj* p = dpVisObjAsPath(o)) {
            // A clip path does not add width unless its op also strokes.
            bool counts = !dpVisObjIsClipPath(o) || p->paintOp == DP_PAINT_FS_CLIP ||
                          p->paintOp == DP_PAINT_EOS_CLIP;
            if (counts) best = std::max(best, dpPathGetLineWidth(o));
        }
    }
    return best;
}

void dpPathGetColours(DPVisObj* path, DPColour* fill, DPColour* stroke, int force) {
    DPPathObj* p = dpVisObjAsPath(path);
    // For an object that is not a path both outputs stay untouched, so the caller should set them
    // beforehand.
    if (!p) return;
    // Guides keep their own colours in outline mode, so they remain distinct from the page's
    // content.
    if (dpGetWireframeMode() && !force && !p->guideFlags) {
        DPColour outline{};
        outline.space = DP_CS_DEVICE_RGB;
        outline.count = 3;
        outline.comps[0] = outline.comps[1] = 0.7f;
        outline.comps[2] = 0.95f;
        if (fill) *fill = outline;
        if (stroke) *stroke = outline;
        return;
    }
    // The painted mark of the colours belongs to the text engine, which does
    // not keep one yet.
    if (fill) *fill = p->fill;
    if (stroke) *stroke = p->stroke;
}

void dpPathSetColours(DPVisObj* path, const DPColour* fill, const DPColour* stroke) {
    DPPathObj* p = dpVisObjAsPath(path);
    if (!p) return;
    // A null argument leaves that colour as it is, so either one can be changed alone.
    if (fill) p->fill = *fill;
    if (stroke) p->stroke = *stroke;
}

int dpVisObjFillIsPattern(DPVisObj* obj) {
    if (DPPathObj* p = dpVisObjAsPath(obj)) {
        // A shading fill answers 1 even in outline mode, where an ordinary fill with a pattern
        // answers 0 because dpPathIsFilled does.
        if (p->paintOp == DP_PAINT_SHADE_FILL) return 1;
        return dpPathIsFilled(obj) &&
                       (p->fill.space == DP_CS_PATTERN || p->fill.space == DP_CS_SHADE)
                   ? 1
                   : 0;
    }
    if (DPTextObj* t = dpVisObjAsText(obj)) {
        uint8_t mode = t->renderMode & 0x0f;
        // PDF text render modes that fill are 0, 2, 4 and 6, the last two adding a clip. Mode 3
        // (invisible) and mode 7 (clip only) give 0 whatever the fill colour.
        bool fills = mode == 0 || mode == 2 || mode == 4 || mode == 6;
        return fills && (t->fill->space == DP_CS_PATTERN || t->fill->space == DP_CS_SHADE) ? 1 : 0;
    }
    return 0;
}

int dpVisObjStrokeIsPattern(DPVisObj* obj) {
    if (DPPathObj* p = dpVisObjAsPath(obj)) {
        // Strokes of the clipping forms are included, since they are drawn as well.
        return dpPathIsStrokedEx(obj, 1) &&
                       (p->stroke.space == DP_CS_PATTERN || p->stroke.space == DP_CS_SHADE)
                   ? 1
                   : 0;
    }
    if (DPTextObj* t = dpVisObjAsText(obj)) {
        uint8_t mode = t->renderMode & 0x0f;
        // Modes 1 and 2 stroke, and 5 and 6 are the same with a clip added. Modes 2 and 6 also
        // fill, so both pattern tests can answer 1 for the same text.
        bool strokes = mode == 1 || mode == 2 || mode == 5 || mode == 6;
        return strokes && (t->stroke->space == DP_CS_PATTERN || t->stroke->space == DP_CS_SHADE)
                   ? 1
                   : 0;
    }
    return 0;
}

int dpVisObjTextUsesPattern(DPVisObj* path) {
    DPPathObj* p = dpVisObjAsPath(path);
    if (!p || !p->savedFill) return 0;
    // This looks at patternKind of the saved colour, not at its space as the tests above do, so
    // the two fields have to be kept in step.
    return p->savedFill->patternKind == DP_CS_PATTERN || p->savedFill->patternKind == DP_CS_SHADE
               ? 1
               : 0;
}

uint8_t dpVisObjGetFlags(DPVisObj* obj) { return dpPathGetGuideFlags(obj); }

void dpVisObjSetMergeMark(DPVisObj* obj, uint8_t mark) {
    // The mark is stored on paths alone; for other objects the call does nothing, and reading the
    // mark gives 0.
    if (DPPathObj* p = dpVisObjAsPath(obj)) p->mergeMark = mark;
}
uint8_t dpVisObjGetMergeMark(DPVisObj* obj) {
    DPPathObj* p = dpVisObjAsPath(obj);
    return p ? p->mergeMark : 0;
}
void dpVisObjSetPatternMark(DPVisObj* obj, uint8_t mark) {
    // Kept apart from the merge mark, so setting one does not disturb the other.
    if (DPPathObj* p = dpVisObjAsPath(obj)) p->patternMark = mark;
}
uint8_t dpVisObjGetPatternMark(DPVisObj* obj) {
    DPPathObj* p = dpVisObjAsPath(obj);
    return p ? p->patternMark : 0;
}
