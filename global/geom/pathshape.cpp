/*
 * Sums up a drawn path by having the registered walker call a handler for each reported element.
 * The handlers share one ShapeState, which lives on the stack of pathGetBounds and reaches them
 * through the user pointer. Lines and full curves start from the `current` point left by the
 * element before, so the elements have to arrive in drawing order.
 */
#include "global/geom/pathshape.h"

#include <algorithm>
#include <cmath>

namespace {

KVNPathEnumerator gEnumerator = nullptr;

struct ShapeState {
    int32_t elements;
    int32_t rects;
    int32_t curves;
    int32_t lines;
    int32_t slanted;
    DPPoint current;
    DPRect box;
};

ShapeState* stateOf(void* user) { return static_cast<ShapeState*>(user); }

int onMove(const DPPoint* p, void* user) {
    ShapeState* s = stateOf(user);
    s->current = *p;
    // The first element sets the box outright instead of growing the zeroed one, which holds no
    // point of the path.
    if (s->elements == 0) s->box = {p->y, p->x, p->y, p->x};
    s->elements++;
    return 1;
}

// Short lines and lines close to horizontal or vertical are rules and box
// edges; anything else is drawn at a slant.
bool isSlanted(const DPPoint* from, const DPPoint* to) {
    float dx = std::fabs(to->x - from->x), dy = std::fabs(to->y - from->y);
    if (dx < 10 && dy < 10) return false;
    if (dx * dy < 0.1f) return false;  // also covers a zero extent, so the ratio below is defined
    return std::min(dx, dy) / std::max(dx, dy) > 0.1f;
}

int onLine(const DPPoint* p, void* user) {
    ShapeState* s = stateOf(user);
    // A later moveTo changes only `current`, so the start of a line joins the box here.
    rectAddPoint(&s->current, &s->box);
    rectAddPoint(p, &s->box);
    if (isSlanted(&s->current, p)) s->slanted = 1;
    s->lines++;
    s->elements++;
    s->current = *p;
    return 1;
}

int endCurve(ShapeState* s, const DPPoint* end) {
    s->curves++;
    s->elements++;
    s->current = *end;
    return 1;
}

int onCurve(const DPPoint* c1, const DPPoint* c2, const DPPoint* end, void* user) {
    ShapeState* s = stateOf(user);
    // Control points are included, so the box may be larger than the curve itself.
    for (const DPPoint* p : {static_cast<const DPPoint*>(&s->current), c1, c2, end}) rectAddPoint(p, &s->box);
    return endCurve(s, end);
}

int onShortCurve(const DPPoint* control, const DPPoint* end, void* user) {
    ShapeState* s = stateOf(user);
    rectAddPoint(control, &s->box);
    rectAddPoint(end, &s->box);
    return endCurve(s, end);
}

int onRect(const DPPoint* a, const DPPoint* b, void* user) {
    ShapeState* s = stateOf(user);
    if (s->elements == 0) {
        s->box = {a->y, a->x, b->y, b->x};
        rectNormalise(&s->box);
    } else {
        rectAddPoint(a, &s->box);
        rectAddPoint(b, &s->box);
    }
    s->rects++;
    s->elements++;
    return 1;
}

}  // namespace

KVNPathEnumerator kvnSetPathEnumerator(KVNPathEnumerator enumerator) {
    KVNPathEnumerator previous = gEnumerator;
    gEnumerator = enumerator;
    return previous;
}

void pathGetBounds(const DPVisObj* path, DPRect* bounds, int32_t* rectCount, int32_t* curveCount,
                   int32_t* lineCount, int32_t* irregular, int32_t* elementCount) {
    ShapeState s{};
    // Close paths and the remaining element kinds are not reported.
    static const DPPathEnumOps ops = {onMove, onLine, onCurve, onShortCurve, onShortCurve, onRect,
                                      nullptr, nullptr, nullptr, nullptr};
    if (gEnumerator) gEnumerator(path, &ops, &s);
    if (bounds) *bounds = s.box;
    if (rectCount) *rectCount = s.rects;
    if (curveCount) *curveCount = s.curves;
    if (lineCount) *lineCount = s.lines;
    if (elementCount) *elementCount = s.elements;
    // A moveTo counts as an element, so a moveTo with a single slanted lineTo already makes two
    // and reads as irregular.
    if (irregular) *irregular = s.curves > 0 || (s.slanted && s.elements > 1);
}
