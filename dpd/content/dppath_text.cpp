// A path's segments as content-stream text.
#include "dpd/content/dppath.h"

#include <string>

#include "global/core/kvnmem.h"
#include "global/text/utils_num.h"

namespace {

// What the handlers below share through the user pointer of dpPathEnum. The walk calls a handler
// for each node, the handler turns its points into text, and emit appends that text to the buffer.
// A handler that returns 0 ends the walk.
struct WriteState {
    KVNBuff* out;
    const DPPoint* offset;
    const DPPoint* scale;
    // Kept in the path's own coordinates, before offset and scale. Curves derived from it pass
    // through place later, so a placed value here would be shifted and scaled twice.
    DPPoint current;
    DPPoint start;
    // Something was drawn since the last close, so a close has work to do.
    bool open;
    bool failed;
};

// The offset comes first and is scaled with the point: (10,20) with offset (5,0) and scale (2,2)
// gives (30,40). Either pointer may be null.
DPPoint place(const WriteState* w, const DPPoint* p) {
    DPPoint q = *p;
    if (w->offset) q.x += w->offset->x, q.y += w->offset->y;
    if (w->scale) q.x *= w->scale->x, q.y *= w->scale->y;
    return q;
}

// Numbers as the content writer writes them: never an exponent.
void point(std::string& text, const WriteState* w, const DPPoint* p) {
    DPPoint q = place(w, p);
    text += kvnFormatReal(q.x);
    text += ' ';
    text += kvnFormatReal(q.y);
    text += ' ';
}

int emit(WriteState* w, const std::string& text) {
    if (kvnBufferAddData(w->out, text.data(), text.size()) != 0) {
        w->failed = true;
        return 0;  // a buffer that cannot grow stops the walk
    }
    return 1;
}

int moveTo(const DPPoint* p, void* user) {
    auto* w = static_cast<WriteState*>(user);
    std::string text;
    point(text, w, p);
    w->current = w->start = *p;
    return emit(w, text + "m ");
}

int lineTo(const DPPoint* p, void* user) {
    auto* w = static_cast<WriteState*>(user);
    std::string text;
    point(text, w, p);
    w->current = *p;
    w->open = true;
    return emit(w, text + "l ");
}

// All kinds of curve end here and are written with the full cubic operator, so current must be
// brought up to date in this one place.
int curve(WriteState* w, const DPPoint* c1, const DPPoint* c2, const DPPoint* end) {
    std::string text;
    point(text, w, c1);
    point(text, w, c2);
    point(text, w, end);
    w->current = *end;
    w->open = true;
    return emit(w, text + "c ");
}

int curveTo(const DPPoint* c1, const DPPoint* c2, const DPPoint* end, void* user) {
    return curve(static_cast<WriteState*>(user), c1, c2, end);
}

// v: the first control point is the current point.
int curveToV(const DPPoint* c2, const DPPoint* end, void* user) {
    auto* w = static_cast<WriteState*>(user);
    DPPoint c1 = w->current;
    return curve(w, &c1, c2, end);
}

// y: the second control point is the end point.
int curveToY(const DPPoint* c1, const DPPoint* end, void* user) {
    return curve(static_cast<WriteState*>(user), c1, end, end);
}

// A quadratic curve raised to the cubic it equals.
int quadTo(const DPPoint* control, const DPPoint* end, void* user) {
    // Each control point of the cubic lies two thirds of the way from an end to the quadratic's
    // control point. From (0,0) with control (3,3) and end (6,0) they are (2,2) and (4,2).
    auto* w = static_cast<WriteState*>(user);
    const DPPoint& s = w->current;
    DPPoint c1{s.x + 2.0f / 3 * (control->x - s.x), s.y + 2.0f / 3 * (control->y - s.y)};
    DPPoint c2{end->x + 2.0f / 3 * (control->x - end->x),
               end->y + 2.0f / 3 * (control->y - end->y)};
    return curve(w, &c1, &c2, end);
}

int closePath(void* user) {
    auto* w = static_cast<WriteState*>(user);
    // A close with nothing drawn since the last one writes nothing, and the walk goes on.
    if (!w->open) return 1;
    w->open = false;
    w->current = w->start;
    return emit(w, "h\n");
}

// A rectangle node as its four corners, closed.
int rect(const DPPoint* corner, const DPPoint* opposite, void* user) {
    // Corners (1,2) and (5,8) give (1,2) (5,2) (5,8) (1,8); the close draws the fourth side.
    DPPoint corners[4] = {*corner, {opposite->x, corner->y}, *opposite, {corner->x, opposite->y}};
    if (!moveTo(&corners[0], user)) return 0;
    for (int i = 1; i < 4; i++)
        if (!lineTo(&corners[i], user)) return 0;
    return closePath(user);
}

// A circle node as four quarter arcs.
int circle(void* user, float cx, float cy, float r) {
    // The handle length with which a cubic follows a quarter circle closely: about 5.52 for radius
    // 10.
    const float k = 0.5522847f * r;
    DPPoint p0{cx + r, cy};
    if (!moveTo(&p0, user)) return 0;
    const DPPoint arcs[4][3] = {{{cx + r, cy + k}, {cx + k, cy + r}, {cx, cy + r}},
                                {{cx - k, cy + r}, {cx - r, cy + k}, {cx - r, cy}},
                                {{cx - r, cy - k}, {cx - k, cy - r}, {cx, cy - r}},
                                {{cx + k, cy - r}, {cx + r, cy - k}, {cx + r, cy}}};
    auto* w = static_cast<WriteState*>(user);
    for (const auto& a : arcs)
        if (!curve(w, &a[0], &a[1], &a[2])) return 0;
    return closePath(user);
}

}  // namespace

int dpPathWriteOps(KVNBuff* out, DPVisObj* path, const DPPoint* offset, const DPPoint* scale) {
    // The text is appended to out, and the result is 0 even if the buffer could not grow; what was
    // written before that stays in it.
    if (!out || !path) return 0;
    WriteState w{out, offset, scale, {0, 0}, {0, 0}, false, false};
    DPPathEnumOps ops{};
    ops.moveTo = moveTo;
    ops.lineTo = lineTo;
    ops.curveTo = curveTo;
    ops.curveToY = curveToY;
    ops.curveToV = curveToV;
    ops.rect = rect;
    ops.circle = circle;
    ops.quadTo = quadTo;
    ops.close = closePath;
    dpPathEnum(path, &ops, &w);
    return 0;
}
