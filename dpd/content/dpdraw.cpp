// Drawing shapes into pages through the page's path machinery.
#include "dpd/content/dpdraw.h"

#include <cmath>
#include <cstring>

#include "dpd/content/colour/dpopacity.h"
#include "dpd/content/dppath.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/edit/dpselect.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"

namespace {

// Tolerance in the units of the points' coordinates. A line is dropped only when its ends differ
// by less than this in both x and y.
constexpr float kDegenerate = 0.0005f;

// Line covers two-point polygons too. The kind decides how paint ops are picked: a Line strokes
// whenever any source exists, a Closed shape goes by which sources really have a colour.
enum class Shape { Line, Closed };

// The colours, width and paint op a shape is drawn with.
struct Chosen {
    DPColour* fill;
    DPColour* stroke;
    float width;
    uint16_t op;
};

bool hasColour(const DPColour* c) { return c && c->space != DP_CS_NONE; }

// Picks each source separately, so an explicit fill can go with the style's stroke. The width
// argument counts only together with an explicit stroke: with width 3 and a style width of 1, a
// given stroke yields 3, a missing one yields 1. The returned pointers still refer to the caller's
// or the style's records.
Chosen choose(Shape shape, DPVGState* style, DPColour* fill, DPColour* stroke, float width) {
    Chosen c{};
    c.fill = fill ? fill : style ? &style->fillColour : nullptr;
    c.stroke = stroke ? stroke : style ? &style->strokeColour : nullptr;
    c.width = stroke ? width : style ? style->lineWidth : 0;
    if (!c.fill && !c.stroke) {
        c.op = 0;  // paints nothing
    } else if (shape == Shape::Line) {
        c.op = DP_PAINT_STROKE;
        // Written into the source record itself, before the drawing code copies it into the path.
        // With only a fill source there is no record to blacken, and the path keeps the stroke
        // colour it was built with.
        if (c.stroke && !hasColour(c.stroke)) dpColourSetBlack(c.stroke);
    } else if (hasColour(c.fill)) {
        c.op = hasColour(c.stroke) ? DP_PAINT_EOFILL_STROKE : DP_PAINT_EOFILL;
    } else if (hasColour(c.stroke)) {
        c.op = DP_PAINT_STROKE;
    } else if (c.fill) {
        // Reached when a fill source exists but neither source has a colour. The record must be
        // black before it is copied into the path.
        dpColourSetBlack(c.fill);
        c.op = DP_PAINT_EOFILL;
    } else {
        c.op = 0;  // a stroke source without a colour alone paints nothing
    }
    return c;
}

bool finite(float v) { return std::isfinite(v); }

// Error 19 for a point or width that is no finite number.
int checkNumbers(const DPPoint* points, int32_t count, float width) {
    // The width is tested first, so it is checked even when count is 0.
    if (!finite(width)) return KVN_FAIL(KVN_ERR_RANGE, "Line width is not a finite number");
    for (int32_t i = 0; i < count; i++)
        if (!finite(points[i].x) || !finite(points[i].y))
            return KVN_FAIL(KVN_ERR_RANGE, "Point %d of the shape is not a finite number", int(i));
    return 0;
}

// The document and its selection, or error 42.
DPSelect* selectionOf(DPPage* page) {
    if (!page || !page->doc) {
        KVN_ERROR(KVN_ERR_INVALID_DATA, "NULL pointer to doc");
        return nullptr;
    }
    DPSelect* select = dpDocGetSelect(page->doc);
    if (!select) KVN_ERROR(KVN_ERR_INVALID_DATA, "NULL pointer to selection object");
    return select;
}

// The page's drawing state as a fresh content stream would start it.
void resetDrawing(DPPage* page, float width) {
    dpPageResetPath(page);
    dpGStateInit(&page->gstate, nullptr);
    dpPageResetMarking(page);
    // Set after dpGStateInit, which starts the graphics state afresh. Callers likewise set cap and
    // join only after this call.
    page->gstate.lineWidth = width;
}

// Painting appended the path at the top level of the page's list. Its parent
// (none) is cached, so that the next shape, which is appended after the last
// top-level object, does not walk back through every object before it to
// learn that.
void cacheTopLevel(DPVisObj* path) {
    path->parent = nullptr;
    path->parentStamp = dpVisChangeCountGet();
}

// Last step of the public drawing functions. The page is marked modified in every mode, while the
// default ExtGState and the list-edited mark are left out for mode 0. A failed snapshot is
// tolerated and the shape is kept.
void finish(DPPage* page, DPVisObj* path, int32_t mode) {
    if (mode != 0) {
        if (dpDocDefaultExtGStateSnapshot(page->doc, path))
            kvnErrorTolerate("the shape is written without the default ExtGState");
        page->listEdited = 1;
    }
    dpPageSetModified(page);
}

// Takes the path off the page without freeing it, since the callers go on to return it.
void unlink(DPPage* page, DPVisObj* path) {
    dpVisListRemove(page, path);
    dpVisObjDetach(path);
}

// Turns the line's own matrix along it, so that its quad follows the line.
void alongLine(DPVisObj* path, const float* p) {
    auto* po = static_cast<DPPathObj*>(path);
    DPPoint first{p[0], p[1]};
    // The angle is in radians and the turn is about the line's first point: (0,0) to (10,10) gives
    // a quarter of pi. The quad is computed afterwards because it has to reflect the turned
    // matrix.
    dpMatrixRotateAbout(&po->transform, &first,
                        std::atan2(double(p[3]) - p[1], double(p[2]) - p[0]));
    dpPathComputeQuad(&path->quad, path);
}

bool degenerateLine(const float* p) {
    // (0,0) to (0.0004,0) is degenerate, (0,0) to (0.0004,5) is not. A NaN coordinate makes the
    // comparison false, so such a line goes on to checkNumbers and gets its error there.
    return std::fabs(p[0] - p[2]) < kDegenerate && std::fabs(p[1] - p[3]) < kDegenerate;
}

// The group line strokes even without any colour source (the page's black).
DPVisObj* drawLine(DPPage* page, const float* p, DPVGState* style, int32_t mode, DPColour* stroke,
                   DPColour* fill, float width, bool groupLine) {
    if (degenerateLine(p)) return nullptr;
    Chosen c = choose(Shape::Line, style, fill, stroke, width);
    // Without any source choose answers op 0, which would paint nothing, so the group line
    // overrides it.
    if (groupLine) c.op = DP_PAINT_STROKE;
    DPPoint points[2] = {{p[0], p[1]}, {p[2], p[3]}};
    DPDrawShape shape{points, 2, c.width, c.fill, c.stroke, c.op, 0, 0};
    DPVisObj* path = dpPageDrawAddPath(page, &shape, "add line", nullptr, mode, 0);
    if (!path) return nullptr;
    alongLine(path, p);
    return path;
}

}  // namespace

DPVisObj* dpPageDrawAddPath(DPPage* page, const DPDrawShape* shape, const char* label,
                            DPRect* boxOut, int32_t mode, int smooth) {
    DPSelect* select = selectionOf(page);
    if (!select || !shape) return nullptr;
    if (shape->points && checkNumbers(shape->points, shape->count, shape->lineWidth))
        return nullptr;
    resetDrawing(page, shape->lineWidth);
    // Cap and join must be in the graphics state before buildPolyPath makes the path.
    page->gstate.lineCap = 0;
    page->gstate.lineJoin = mode == 0 ? 2 : 0;
    DPVisObj* path = buildPolyPath(page, 0, shape->points, shape->count, shape->paintOp,
                                   shape->close, smooth && dpGetGStateOption2());
    if (!path) return nullptr;
    cacheTopLevel(path);
    auto* p = static_cast<DPPathObj*>(path);
    // A missing stroke leaves the colour the path was built with, whereas a missing fill clears
    // the record.
    if (shape->stroke) p->stroke = *shape->stroke;
    if (shape->fill)
        p->fill = *shape->fill;
    else
        memset(static_cast<void*>(&p->fill), 0, sizeof p->fill);
    if (mode == 1 && label) {
        if (dpSelectUndoRecordAdd(page->pageNum, select, path, label)) return nullptr;
    } else if (mode == 0) {
        unlink(page, path);
    }
    if (boxOut) *boxOut = path->bbox;
    path->opacity = 1.0f;
    return path;
}

DPVisObj* dpPageDrawAddLine(DPPage* page, const float* points, DPVGState* style, int32_t mode,
                            DPColour* stroke, DPColour* fill, float lineWidth) {
    if (!points) return nullptr;
    DPVisObj* path = drawLine(page, points, style, mode, stroke, fill, lineWidth, false);
    if (path) finish(page, path, mode);
    return path;
}

DPVisObj* dpPageDrawAddRect(DPPage* page, const DPRect* rect, DPVGState* style, const char* label,
                            int32_t mode, DPColour* stroke, float lineWidth, DPColour* fill) {
    // Only a rectangle with neither width nor height is refused. One from (0,0) to (10,0) is still
    // drawn, as a flat shape.
    if (!rect || (rect->top == rect->bottom && rect->left == rect->right)) return nullptr;
    Chosen c = choose(Shape::Closed, style, fill, stroke, lineWidth);
    // Runs from the lower left corner up, across and down. The first corner is repeated as the
    // fifth point, and the shape is also flagged as closed.
    DPPoint points[5] = {{rect->left, rect->bottom},
                         {rect->left, rect->top},
                         {rect->right, rect->top},
                         {rect->right, rect->bottom},
                         {rect->left, rect->bottom}};
    DPDrawShape shape{points, 5, c.width, c.fill, c.stroke, c.op, 0, 1};
    DPVisObj* path = dpPageDrawAddPath(page, &shape, label, nullptr, mode, 0);
    if (path) finish(page, path, mode);
    return path;
}

// Builds its path from curves instead of going through dpPageDrawAddPath, so it does the number
// checks, state reset, colour copying and mode handling itself.
DPVisObj* dpPageDrawAddEllipse(DPPage* page, const DPRect* rect, DPVGState* style, int32_t mode,
                               DPColour* stroke, DPColour* fill, float lineWidth) {
    if (!rect || (rect->top == rect->bottom && rect->left == rect->right)) return nullptr;
    DPRect r = *rect;
    const DPPoint corners[2] = {{r.left, r.bottom}, {r.right, r.top}};
    // Only the corners are tested here, with 0 standing in for the width. The real width is known
    // after choose and is tested there.
    if (checkNumbers(corners, 2, 0)) return nullptr;
    rectNormalise(&r);
    const float cx = (r.right - r.left) * 0.5f + r.left;
    const float cy = (r.top - r.bottom) * 0.5f + r.bottom;
    // For a rectangle from x 0 to 36, cx is 18 and kx is 10, so the control points on the top and
    // bottom edges lie at x 28 and 8. Normalising first keeps kx and ky from being negative.
    const float kx = (r.right - cx) / 1.8f;
    const float ky = (r.top - cy) / 1.8f;
    DPCurveDesc d;
    // Each segment starts where the previous one ended, and the last ends at the start point
    // again, which closes the outline.
    d.start = {cx, r.top};
    d.curves[0][0] = {cx + kx, r.top}, d.curves[0][1] = {r.right, cy + ky};
    d.curves[0][2] = {r.right, cy};
    d.curves[1][0] = {r.right, cy - ky}, d.curves[1][1] = {cx + kx, r.bottom};
    d.curves[1][2] = {cx, r.bottom};
    d.curves[2][0] = {cx - kx, r.bottom}, d.curves[2][1] = {r.left, cy - ky};
    d.curves[2][2] = {r.left, cy};
    d.curves[3][0] = {r.left, cy + ky}, d.curves[3][1] = {cx - kx, r.top};
    d.curves[3][2] = {cx, r.top};
    Chosen c = choose(Shape::Closed, style, fill, stroke, lineWidth);
    if (!finite(c.width)) {
        KVN_ERROR(KVN_ERR_RANGE, "Line width is not a finite number");
        return nullptr;
    }
    DPSelect* select = selectionOf(page);
    if (!select) return nullptr;
    resetDrawing(page, c.width);
    DPVisObj* path = dpPathFromCurves(page, &d, c.op);
    if (!path) return nullptr;
    cacheTopLevel(path);
    auto* p = static_cast<DPPathObj*>(path);
    if (c.stroke) p->stroke = *c.stroke;
    if (c.fill) p->fill = *c.fill;
    if (mode == 1) {
        if (dpSelectUndoRecordAdd(page->pageNum, select, path, "add ellipse")) return nullptr;
    } else {
        unlink(page, path);
    }
    path->opacity = 1.0f;
    finish(page, path, mode);
    return path;
}

DPVisObj* dpPageDrawAddPolygon(DPPage* page, DPDrawPolygon* q) {
    if (!q) return nullptr;
    if (q->replace && page) {
        dpPageRemoveVisual(page, q->replace);
        dpVisObjDetach(q->replace);
    }
    // The kind depends on the point count, not on the close flag: an open polyline of three points
    // with a fill colour is still filled, while two points only stroke.
    Shape kind = q->count >= 3 ? Shape::Closed : Shape::Line;
    Chosen c = choose(kind, q->style, q->fill, q->stroke, q->lineWidth);
    DPDrawShape shape{q->points, q->count, c.width, c.fill, c.stroke, c.op, 0, q->close};
    DPVisObj* path = dpPageDrawAddPath(page, &shape, "add polygon", q->boxOut, q->mode, q->smooth);
    if (path) finish(page, path, q->mode);
    return path;
}

DPVisObj* dpGroupDrawAddLine(DPPage* page, DPVisObj* obj, const float* points, DPColour* stroke,
                             DPColour* fill) {
    if (!points || !obj) return nullptr;
    // Mode 0 leaves the path out of the page's list, so its sibling links are free to be set
    // below.
    DPVisObj* path = drawLine(page, points, nullptr, 0, stroke, fill, stroke ? 1.0f : 0.0f, true);
    if (!path) return nullptr;
    finish(page, path, 0);
    // Saved before obj's next link is overwritten: A, B becomes A, path, B. When obj is the last
    // sibling this is null, and the path becomes the last.
    DPVisObj* after = obj->next;
    dpVisObjSetNext(obj, path);
    dpVisObjSetPrev(path, obj);
    dpVisObjSetNext(path, after);
    if (after) dpVisObjSetPrev(after, path);
    return path;
}
