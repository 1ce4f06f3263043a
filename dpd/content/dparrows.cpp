// Arrow heads and the drawing helpers shared with page drawing and borders.
#include "dpd/content/dparrows.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <unordered_map>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"

namespace {

// Gives lines their arrow heads and takes them away again. Building reads the kinds from the
// parent group's dictionary, walks the line's segments for subpath ends and their neighbouring
// points, pulls those ends into the line and links a turned polygon after the line for each head.
// Removing cuts the list behind the line and repeats the walk in restore mode. Both share a
// process-wide table of pulled points, keyed by coordinate address. Heads should come off before
// the line's points, width or kinds change, and be built anew afterwards.
constexpr float kSame = 0.0005f;
constexpr double kDeg = M_PI / 180.0;

// Each axis is compared on its own. Callers use this to spot a control point lying on an end
// point, which gives no usable direction.
bool samePoint(const float* a, const float* b) {
    return std::fabs(a[0] - b[0]) < kSame && std::fabs(a[1] - b[1]) < kSame;
}

// Drawing and dpArrowsGroupUpdateHeadPaint both ask here, so a filled kind left out of this list
// would turn into an outline at the next paint update.
bool isFilledKind(int32_t kind) {
    return kind == DP_ARROW_SQUARE_FILLED || kind == DP_ARROW_CIRCLE_FILLED ||
           kind == DP_ARROW_NOTCHED || kind == DP_ARROW_TRIANGLE ||
           kind == DP_ARROW_TRIANGLE_NARROW;
}

// The kind's shared size s = max(1, 2w) of kinds 1 to 5.
float sizeOf(float w) { return std::max(1.0f, 2.0f * w); }

// The distance an end point moves into the line for a head. With w = 1, s is 2: a filled square
// takes 4, an outlined one 4.5, the extra w/2 keeping the outer edge of its stroke on the given
// end.
double insetOf(int32_t kind, float w) {
    const double s = sizeOf(w);
    switch (kind) {
    case DP_ARROW_BAR: return w / 2.0;
    case DP_ARROW_SQUARE_FILLED: return 2 * s;
    case DP_ARROW_SQUARE: return w / 2.0 + 2 * s;
    case DP_ARROW_CIRCLE_FILLED: return s;
    case DP_ARROW_CIRCLE: return w / 2.0 + 2 * s;
    case DP_ARROW_NOTCHED: return (4.0 * w + 5) / 2;
    case DP_ARROW_TRIANGLE: return (2.0 * w + 4) / 2;
    case DP_ARROW_TRIANGLE_NARROW: return (3.0 * w + 4) / 2;
    // w / (2 sin a) is how far a mitred corner with wings at a degrees reaches past its vertex, so
    // such a tip ends 1 unit beyond the given end. The result can be negative: w = 1 gives about
    // -0.22 here, which moves the end outwards, and about 0.46 at 20 degrees.
    case DP_ARROW_OPEN: return w / (2 * std::sin(40 * kDeg)) - 1;
    case DP_ARROW_OPEN_NARROW: return w / (2 * std::sin(20 * kDeg)) - 1;
    default: return 0;
    }
}

// An end point (or a control point moved with it) as it was before a head
// pulled it in, under the address of the segment's coordinates: the values
// written there and the values they replaced. The table belongs to the
// process; an address is only ever compared, and an entry is used only when
// the coordinates still hold what the head wrote, so entries outliving their
// page are harmless. Giving a point back takes its entry out.
struct Kept {
    float pulled[2];
    float original[2];
};

// Beyond this many heads drawn and never removed the table starts afresh;
// the ends of the heads it forgot are then pushed out by the inset.
constexpr size_t kKeptMax = 1 << 16;

std::unordered_map<const float*, Kept>& keptTable() {
    static std::unordered_map<const float*, Kept> table;
    return table;
}

// Remembers what a head changed at `at`. 0, or error 4 without memory.
int keep(float* at, const float* before) {
    try {
        auto& table = keptTable();
        if (table.size() >= kKeptMax) table.clear();
        // `at` already holds the pulled values here. A second entry for the same address replaces
        // the first, so drawing again without giving back would lose the true original.
        table[at] = Kept{{at[0], at[1]}, {before[0], before[1]}};
    } catch (const std::bad_alloc&) {
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "Arrow head end points");
    }
    return 0;
}

// Puts back what a head changed at `at` when the point still holds what the
// head wrote; true when it did.
bool giveBack(float* at) {
    auto& table = keptTable();
    auto it = table.find(at);
    if (it == table.end()) return false;
    const Kept k = it->second;
    // The entry goes even when the comparison below fails, so it serves one restore at most. The
    // copy is needed because erasing destroys the stored value.
    table.erase(it);
    // The comparison is exact on purpose: an untouched point holds the very floats that were
    // stored, and one moved since must not jump back to its old place.
    if (at[0] != k.pulled[0] || at[1] != k.pulled[1]) return false;
    at[0] = k.original[0];
    at[1] = k.original[1];
    return true;
}

// Sets the point at `to` (a control point following its end point) and
// keeps or gives back what it held.
int follow(float* to, const float* point, int restoreOnly) {
    if (restoreOnly) {
        // Without a kept value the control point lands on the end point, so the caller must
        // restore the end point first.
        if (!giveBack(to)) to[0] = point[0], to[1] = point[1];
        return 0;
    }
    const float before[2] = {to[0], to[1]};
    to[0] = point[0];
    to[1] = point[1];
    return keep(to, before);
}

DPDict* groupDict(DPVisObj* group) {
    DPGroupObj* g = dpVisObjAsGroup(group);
    return g ? g->dict : nullptr;
}

// A head: a copy of the line (colours, width, dash and the rest) with the
// segments, linked right after the line, turned by `angle` about the pivot.
DPVisObj* makeHead(DPPage* page, DPVisObj* line, DPPathSeg* segs, int filled, const DPPoint* pivot,
                   double angle) {
    DPVisObj* head = dpVisObjCopy(page, page->objectArena, line, 0);
    if (!head) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    dpVisObjDetach(head);
    auto* h = static_cast<DPPathObj*>(head);
    auto* l = static_cast<DPPathObj*>(line);
    h->ocDict = line->ocDict;
    h->segs = segs;
    if (filled) {
        h->paintOp = DP_PAINT_EOFILL;
        h->fill = l->stroke;
    } else {
        h->paintOp = dpPathIsStroked(line) ? DP_PAINT_STROKE : DP_PAINT_END;
    }
    dpMatrixIdentity(&h->transform);
    dpPathComputeQuad(&head->quad, head);
    // Each head goes directly after the line, ahead of heads drawn earlier. Drawing the end head
    // first therefore leaves start, end in the list for a line of one subpath, the order
    // dpArrowsGroupUpdateHeadPaint counts on.
    dpVisListInsertAfter(page, line, head);
    // The segments were laid out as if the line ran along positive x; turning about the pivot
    // gives them the real direction while the pivot stays put.
    DPMatrix turn;
    dpMatrixRotateAbout(&turn, pivot, angle);
    if (dpVisObjApplyMatrix(page, head, &turn, 1.0f)) return nullptr;
    return head;
}

// Nodes of the local points placed around the pivot, closed when asked.
DPPathSeg* polygonAround(KVNChain* arena, const DPPoint* pivot, const DPPoint* local, int count,
                         bool close) {
    DPPathSeg* head = nullptr;
    DPPathSeg* last = nullptr;
    for (int i = 0; i < count; i++) {
        DPPoint p{pivot->x + local[i].x, pivot->y + local[i].y};
        last = i ? dpPathAddLineTo(arena, &p, last) : dpPathAddMoveTo(arena, &p, nullptr);
        if (!last) return nullptr;
        if (!i) head = last;
    }
    if (close && !dpPathAddClose(arena, last)) return nullptr;
    return head;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers

DPPathSeg* dpPathAddMoveTo(KVNChain* arena, const DPPoint* point, DPPathSeg* previous) {
    // previous->next is overwritten below, so `previous` should be the last node of its chain; a
    // node that followed it would drop out. When no node can be made, `previous` stays as it was.
    const float xy[2] = {point->x, point->y};
    DPPathSeg* seg = dpPathSegCreate(arena, DP_SEG_MOVE, xy, 2);
    if (!seg) kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (seg && previous) previous->next = seg;
    return seg;
}

DPPathSeg* dpPathAddLineTo(KVNChain* arena, const DPPoint* point, DPPathSeg* previous) {
    const float xy[2] = {point->x, point->y};
    DPPathSeg* seg = dpPathSegCreate(arena, DP_SEG_LINE, xy, 2);
    if (!seg) kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (seg && previous) previous->next = seg;
    return seg;
}

DPPathSeg* dpPathAddClose(KVNChain* arena, DPPathSeg* previous) {
    DPPathSeg* seg = dpPathSegCreate(arena, DP_SEG_CLOSE, nullptr, 0);
    if (!seg) kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (seg && previous) previous->next = seg;
    return seg;
}

int dpDictPutIntC(DPDict* dict, const char* key, int32_t value) {
    return dict ? dpDictPutInt(dict, key, value) : 0;
}

// A missing key and a value that is no number both give -1, which the arrow code takes as no head.
// Reals lose their fraction: 7.9 gives 7.
int32_t dpDictGetIntC(DPDict* dict, const char* key) {
    DPObj* v = dpDictValue(dict, key);
    if (!v) return -1;
    if (v->type == DP_INT) return v->u.i;
    if (v->type == DP_REAL) return int32_t(v->u.r);
    return -1;
}

DPVisObj* dpGroupCreateWithType(DPPage* page, DPVisObj* group, uint8_t groupKind,
                                DPVisObj* firstChild, const char* typeName) {
    if (!page || !page->doc) {
        KVN_ERROR(KVN_ERR_INVALID_DATA, "NULL pointer to doc");
        return nullptr;
    }
    if (!group) {
        group = dpGroupCreate(page, groupKind, firstChild,
                              firstChild ? dpVisObjGetMatrix(firstChild) : nullptr);
        if (!group) {
            kvnErrorOr(KVN_ERR_NO_MEMORY);
            return nullptr;
        }
    }
    DPGroupObj* g = dpVisObjAsGroup(group);
    DPDict* dict = g ? dpDictCreate(page->doc) : nullptr;
    DPObj name;
    if (!dict || dpDictPutValue(dict, "Type", dpObjSetName(typeName, &name))) {
        kvnErrorOr(KVN_ERR_NO_MEMORY);
        return nullptr;
    }
    // Attached only once Type is stored, so a failure leaves a given group with its former
    // dictionary. Success replaces that one, so other entries must be added afterwards.
    g->dict = dict;
    return group;
}

DPVisObj* dpGroupWrapWithType(DPPage* page, DPVisObj* obj, uint8_t groupKind,
                              const char* typeName) {
    if (!obj) return nullptr;
    // Passing no child leaves the object linked where it stands, and so its matrix has to be
    // copied below.
    DPVisObj* group = dpGroupCreateWithType(page, nullptr, groupKind, nullptr, typeName);
    if (!group) return nullptr;
    if (DPMatrix* m = dpVisObjGetMatrix(obj)) dpVisObjAsGroup(group)->matrix = *m;
    // The group first stands after the object, which then moves inside it,
    // so that it takes the object's place at any depth of the tree.
    dpVisListInsertAfter(page, obj, group);
    dpVisObjUnlink(page, obj);
    dpVisObjDetach(obj);
    dpGroupSetFirstChild(group, obj);
    dpGroupComputeQuad(group, 0);
    return group;
}

// ---------------------------------------------------------------------------
// Heads

DPVisObj* dpPathGetArrowsGroup(DPVisObj* path) {
    // Building and removing both go through this test: a path outside an Arrows group yields null,
    // and they then return 0 without touching it.
    if (!path || path->kind != DP_VIS_PATH) return nullptr;
    DPVisObj* parent = dpVisObjGetParent(path);
    return dpVisObjIsGroup(parent) && dpGroupGetKind(parent) == DP_GROUP_ARROWS ? parent : nullptr;
}

// The circle is a polygon of 24 corners, 15 degrees apart, whose edges come no nearer to the
// centre than about 0.991 of the radius. The pivot is the centre.
DPVisObj* dpArrowDrawCircleHead(DPPage* page, DPVisObj* line, const DPPoint* pivot, int filled,
                                double angle, float radius) {
    DPPoint ring[24];
    for (int i = 0; i < 24; i++)
        ring[i] = {float(radius * std::cos(i * 15 * kDeg)),
                   float(radius * std::sin(i * 15 * kDeg))};
    DPPathSeg* segs = polygonAround(page->objectArena, pivot, ring, 24, true);
    return segs ? makeHead(page, line, segs, filled, pivot, angle) : nullptr;
}

// After the turn positive x points into the line, so the square lies from the pivot back towards
// the given end. With size 2 its sides are 4 long, and a pivot pulled in by 4 puts the far side on
// that end.
DPVisObj* dpArrowDrawSquareHead(DPPage* page, DPVisObj* line, const DPPoint* pivot, int filled,
                                double angle, float size) {
    const DPPoint local[4] = {{0, size}, {-2 * size, size}, {-2 * size, -size}, {0, -size}};
    DPPathSeg* segs = polygonAround(page->objectArena, pivot, local, 4, true);
    return segs ? makeHead(page, line, segs, filled, pivot, angle) : nullptr;
}

// The tip is the middle point, so an open head is one stroke with its join at the pivot. Size 6 at
// 40 degrees puts the wings about 4.60 into the line and 3.86 to either side.
DPVisObj* dpArrowDrawAngleHead(DPPage* page, DPVisObj* line, const DPPoint* pivot, int filled,
                               double angle, float size, double degrees) {
    const float cx = float(size * std::cos(degrees * kDeg));
    const float sy = float(size * std::sin(degrees * kDeg));
    const DPPoint local[3] = {{cx, sy}, {0, 0}, {cx, -sy}};
    // Filled heads are closed triangles; open heads stay open.
    DPPathSeg* segs = polygonAround(page->objectArena, pivot, local, 3, filled != 0);
    return segs ? makeHead(page, line, segs, filled, pivot, angle) : nullptr;
}

int dpArrowDrawHead(DPPage* page, DPVisObj* line, float* end, const float* direction, int32_t kind,
                    int restoreOnly) {
    auto* l = dpVisObjAsPath(line);
    if (!page || !l || !end || !direction || kind <= 0 || kind > DP_ARROW_OPEN_NARROW) return 0;
    const float w = l->lineWidth;
    // The angle points from the end into the line. Equal points give an angle of 0, so the head is
    // then laid out along positive x.
    const double theta = std::atan2(double(direction[1]) - end[1], double(direction[0]) - end[0]);
    const double inset = insetOf(kind, w);
    const double cs = std::cos(theta), sn = std::sin(theta);
    if (restoreOnly) {
        if (!giveBack(end)) {
            // This fallback uses the present width and kind, so it finds the old end only while
            // both are those the head was drawn with. A triangle with w = 1 at (3, 0), facing (10,
            // 0), returns to (0, 0).
            end[0] = float(end[0] - inset * cs);
            end[1] = float(end[1] - inset * sn);
        }
        return 0;
    }
    // Filled arrow tips stand on this unpulled point; the other heads are built from the pulled
    // one. For a triangle with w = 1 the line stops 3 units behind the tip, covered by the fill.
    const DPPoint given{end[0], end[1]};
    const float before[2] = {end[0], end[1]};
    end[0] = float(end[0] + inset * cs);
    end[1] = float(end[1] + inset * sn);
    if (int rc = keep(end, before)) return rc;
    const DPPoint pulled{end[0], end[1]};
    const float s = sizeOf(w);
    const int filled = isFilledKind(kind) ? 1 : 0;
    DPVisObj* head = nullptr;
    switch (kind) {
    case DP_ARROW_BAR: {
        // The bar is stroked across the line at the pulled end; the w/2 inset puts its outer edge
        // on the given end.
        const DPPoint local[2] = {{0, s}, {0, -s}};
        DPPathSeg* segs = polygonAround(page->objectArena, &pulled, local, 2, true);
        head = segs ? makeHead(page, line, segs, 0, &pulled, theta) : nullptr;
        break;
    }
    case DP_ARROW_SQUARE_FILLED:
    case DP_ARROW_SQUARE:
        head = dpArrowDrawSquareHead(page, line, &pulled, filled, theta, s);
        break;
    case DP_ARROW_CIRCLE_FILLED:
        head = dpArrowDrawCircleHead(page, line, &pulled, 1, theta, s);
        break;
    case DP_ARROW_CIRCLE: {
        // Centring the ring s back from the pulled end makes the line stop on the ring, not at its
        // centre. With w = 1 the end lies 4.5 in and the centre 2.5, so the ring spans 0.5 to 4.5
        // and its stroke reaches 0.
        const DPPoint centre{float(pulled.x - s * cs), float(pulled.y - s * sn)};
        head = dpArrowDrawCircleHead(page, line, &centre, 0, theta, s);
        break;
    }
    case DP_ARROW_NOTCHED: {
        const float n = 4 * w + 5;
        const float cx = float(n * std::cos(20 * kDeg)), sy = float(n * std::sin(20 * kDeg));
        // The third point is the notch. With w = 1, n is 9: the wings lie about 8.46 in, the notch
        // 6.75 and the line's end 4.5, inside the filled shape.
        const DPPoint local[4] = {{0, 0}, {cx, sy}, {0.75f * n, 0}, {cx, -sy}};
        DPPathSeg* segs = polygonAround(page->objectArena, &given, local, 4, true);
        head = segs ? makeHead(page, line, segs, 1, &given, theta) : nullptr;
        break;
    }
    case DP_ARROW_TRIANGLE:
        head = dpArrowDrawAngleHead(page, line, &given, 1, theta, 2 * w + 4, 40);
        break;
    case DP_ARROW_TRIANGLE_NARROW:
        head = dpArrowDrawAngleHead(page, line, &given, 1, theta, 3 * w + 4, 20);
        break;
    case DP_ARROW_OPEN:
        head = dpArrowDrawAngleHead(page, line, &pulled, 0, theta, 1.5f * w + 4, 40);
        break;
    // Only DP_ARROW_OPEN_NARROW arrives here, since the range test at the top turns away kinds
    // below 1 and above 10.
    default: head = dpArrowDrawAngleHead(page, line, &pulled, 0, theta, 3 * w + 5, 20); break;
    }
    return head ? 0 : kvnErrorOr(KVN_ERR_NO_MEMORY);
}

int dpArrowDrawStartHeads(DPPage* page, DPVisObj* line, int32_t kind, int restoreOnly) {
    DPPathObj* p = dpVisObjAsPath(line);
    if (!p) return 0;
    // Holds the latest move's point until the next segment uses it up, which limits a subpath to
    // one start head. Of several moves in a row the last counts, and a close right after a move
    // leaves no head.
    float* start = nullptr;
    for (DPPathSeg* s = p->segs; s; s = s->next) {
        uint32_t op = dpPathSegOp(s);
        if (op == DP_SEG_MOVE && dpPathSegCount(s) >= 2) {
            start = s->coords;
            continue;
        }
        if (!start) continue;
        float* at = start;
        start = nullptr;
        if (op == DP_SEG_LINE && dpPathSegCount(s) >= 2) {
            if (int rc = dpArrowDrawHead(page, line, at, s->coords, kind, restoreOnly)) return rc;
        } else if (op == DP_SEG_CURVE && dpPathSegCount(s) >= 6) {
            // A first control on the start gives no direction: the second
            // one does, and the first then follows the moved start.
            const float* direction = samePoint(s->coords, at) ? s->coords + 2 : s->coords;
            float toward[2] = {direction[0], direction[1]};
            if (int rc = dpArrowDrawHead(page, line, at, toward, kind, restoreOnly)) return rc;
            if (int rc = follow(s->coords, at, restoreOnly)) return rc;
        }
    }
    return 0;
}

int dpArrowDrawEndAt(DPPage* page, DPVisObj* line, int32_t kind, int restoreOnly, float** ring,
                     int32_t index, int32_t count) {
    if (count < 2) return 0;
    // The second modulo keeps the slot from going negative: with index 0, back 1 gives (-1 + 10) %
    // 10 = 9, the newest point after a wrap.
    auto slot = [&](int32_t back) { return ring[((index - back) % 10 + 10) % 10]; };
    float* end = slot(1);
    float* direction = slot(2);
    float* skipped = nullptr;
    // A control point on the end gives no direction, so the point before it is used and the
    // control moves along with the end. Left behind, it would no longer match the end, and a
    // restore would take it for the direction.
    if (samePoint(end, direction) && count >= 3) {
        skipped = direction;
        direction = slot(3);
    }
    float toward[2] = {direction[0], direction[1]};
    if (int rc = dpArrowDrawHead(page, line, end, toward, kind, restoreOnly)) return rc;
    return skipped ? follow(skipped, end, restoreOnly) : 0;
}

int dpArrowDrawEndHeads(DPPage* page, DPVisObj* line, int32_t kind, int restoreOnly) {
    DPPathObj* p = dpVisObjAsPath(line);
    if (!p) return 0;
    float* ring[10] = {};
    int32_t index = 0, count = 0;
    for (DPPathSeg* s = p->segs; s; s = s->next) {
        uint32_t op = dpPathSegOp(s);
        uint32_t n = dpPathSegCount(s);
        if (op == DP_SEG_MOVE) {
            // A move finishes the subpath before it, so that one's head is due now. Resetting the
            // count is enough, because slots are found by looking back from index.
            if (int rc = dpArrowDrawEndAt(page, line, kind, restoreOnly, ring, index, count))
                return rc;
            count = 0;
        }
        // Close nodes add no point, so a closed subpath gets its head at its last listed point,
        // not where it began.
        if (op == DP_SEG_CLOSE || op == DP_SEG_RECT || n < 2 || n % 2) continue;
        // Control points go in as well: a curve of six numbers adds three points, and the newest
        // but one sets the direction.
        for (uint32_t i = 0; i + 1 < n; i += 2) {
            ring[index] = s->coords + i;
            index = (index + 1) % 10;
            count = std::min(count + 1, int32_t(10));
        }
    }
    // No move follows the last subpath, so its head is drawn here.
    return dpArrowDrawEndAt(page, line, kind, restoreOnly, ring, index, count);
}

int dpArrowsBuildHeads(DPPage* page, DPVisObj* line) {
    DPPathObj* p = dpVisObjAsPath(line);
    DPVisObj* group = dpPathGetArrowsGroup(line);
    if (!page || !p || !p->segs || p->guideFlags || !group) return 0;
    DPDict* dict = groupDict(group);
    // A missing EA reads as -1 and becomes 0, a kind that draws nothing.
    int32_t end = std::max(0, dpDictGetIntC(dict, "EA"));
    int32_t start = dpDictGetIntC(dict, "SA");
    if (int rc = dpArrowDrawEndHeads(page, line, end, 0)) return rc;
    if (start > 0)
        if (int rc = dpArrowDrawStartHeads(page, line, start, 0)) return rc;
    if (dpVisObjIsLocked(line)) dpVisObjSetLocked(group, 1);
    // Computed last, so that it takes in the heads and the pulled ends.
    dpGroupComputeQuad(group, 0);
    return 0;
}

int dpArrowsRemoveHeads(DPPage* page, DPVisObj* line) {
    DPVisObj* group = dpPathGetArrowsGroup(line);
    if (!page || !group || dpVisObjIsLocked(line)) return 0;
    dpVisListInsertAfter(page, line, nullptr);
    DPDict* dict = groupDict(group);
    // These must still be the kinds the heads were drawn with: kind 0 returns before a kept point
    // is given back, so change EA or SA only after this call.
    int32_t end = std::max(0, dpDictGetIntC(dict, "EA"));
    int32_t start = dpDictGetIntC(dict, "SA");
    if (int rc = dpArrowDrawEndHeads(page, line, end, 1)) return rc;
    if (start > 0)
        if (int rc = dpArrowDrawStartHeads(page, line, start, 1)) return rc;
    return 0;
}

int dpArrowsGroupUpdateHeadPaint(DPVisObj* group, DPVisObj* changed) {
    DPVisObj* line = dpGroupGetFirstChild(group);
    DPPathObj* l = dpVisObjAsPath(line);
    if (!l || changed == line) return 0;
    DPDict* dict = groupDict(group);
    int32_t start = dpDictGetIntC(dict, "SA");
    int32_t end = std::max(0, dpDictGetIntC(dict, "EA"));
    // Without a start head the first object after the line is the end head, so SA 0 with EA 7
    // gives {7, 7}. With SA 1 and EA 7 the bar comes first and is stroked, and the triangle after
    // it is filled.
    int32_t kinds[2] = {start > 0 ? start : end, end};
    DPVisObj* head = line->next;
    for (int i = 0; i < 2 && head; i++, head = head->next) {
        DPPathObj* h = dpVisObjAsPath(head);
        if (!h) continue;
        if (!dpPathIsStroked(line)) {
            h->paintOp = DP_PAINT_END;
        } else if (isFilledKind(kinds[i])) {
            h->paintOp = DP_PAINT_EOFILL;
            h->fill = l->stroke;
        } else {
            h->paintOp = DP_PAINT_STROKE;
        }
    }
    return 0;
}
