/*
 * Turns a stroke or clip path into AGG vertices and passes them to the painter of the colour
 * device. Both entries walk the path with kCountOps to learn its number of sub-paths and whether
 * coordinates are too large, then go back to ripPaintPath or call buildAndPaint. That walks the
 * path again with kBuildOps, whose callbacks map points to band pixels and append them to the
 * engine's one path storage; a record holds only a range in it. The next build empties that
 * storage, so an array must be painted and released before another is built.
 */
#include "rip/aa/ripaapaths.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <new>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "rip/aa/ripaaclip.h"
#include "rip/aa/ripaaengine.h"
#include "rip/aa/ripaastroke.h"
#include "rip/job/ripdraw.h"

namespace {

// Path coordinates beyond this take the own route.
constexpr float kBigCoordinate = 10000.0f;
// Tolerance on each axis, used on band pixels. Floats from 8192 on are about 0.00098 apart, so out
// there only equal values still match.
constexpr double kSame = 0.0005;
// Control-point distance of a quarter circle drawn as one cubic arc.
constexpr float kArc = 0.55228475f;
// End of polygon with the close flag (79).
constexpr unsigned kClose = unsigned(agg::path_cmd_end_poly) | unsigned(agg::path_flags_close);

bool isBig(const DPPoint* p) {
    return std::fabs(p->x) > kBigCoordinate || std::fabs(p->y) > kBigCoordinate;
}

bool samePoint(float x0, float y0, float x1, float y1) {
    return std::fabs(double(x0) - double(x1)) < kSame && std::fabs(double(y0) - double(y1)) < kSame;
}

// A path point in band pixels: column from the rendered area's left edge,
// row from the band's top row, rows downwards; 32-bit float arithmetic.
void toBand(const RenderContext* ctx, float x, float y, float* column, float* row) {
    float tx = 0, ty = 0;
    // The device box is taken off after scaling, then the row is flipped and made relative to the
    // band. With yScale 2, bottom 0, outputHeight 1000 and bandTopRow 200, a ty of 300 gives row
    // 1000 - 600 - 200 = 200, and a ty of 450 gives -100, above the band.
    dpMatrixTransformXY(&tx, &ty, &ctx->deviceMatrix, x, y);
    *column = tx * ctx->xScale - float(ctx->deviceBox.left);
    *row = float(ctx->outputHeight) - (ty * ctx->yScale - float(ctx->deviceBox.bottom)) -
           float(ctx->bandTopRow);
}

struct Mapped {
    float x, y;
};
Mapped mapped(const AggPathArray* array, const DPPoint* p) {
    Mapped m{};
    toBand(array->context, p->x, p->y, &m.x, &m.y);
    return m;
}

agg::path_storage& storageOf(const AggPathArray* array) {
    return static_cast<RipAAEngine*>(array->context->aaEngine)->storage;
}

// Null means that no sub-path has been started yet or that current has run past the last entry. A
// line or curve that meets null returns 0 to stop the walk.
AggPathRecord* currentRecord(AggPathArray* array) {
    if (array->current < 0 || array->current >= array->capacity) return nullptr;
    return array->records[array->current];
}

// Appends to the record, which is always the last one in the storage.
void addVertex(AggPathArray* array, AggPathRecord* rec, double x, double y, unsigned cmd) {
    agg::path_storage& s = storageOf(array);
    s.vertices().add_vertex(x, y, cmd);
    rec->count = uint32_t(s.total_vertices()) - rec->first;
}

// The last vertex tells: a close is an end-of-polygon command, which AGG does not count as a
// vertex. The test for 0 keeps the index from falling before the record's first vertex.
bool isOpen(const AggPathArray* array, const AggPathRecord* rec) {
    if (rec->count == 0) return false;
    double x, y;
    return agg::is_vertex(storageOf(array).vertex(rec->first + rec->count - 1, &x, &y));
}

// May be called repeatedly: an empty record, or one that ends in a close, gets no further close.
// The coordinates 0, 0 carry no position.
void closeRecord(AggPathArray* array, AggPathRecord* rec) {
    if (isOpen(array, rec)) addVertex(array, rec, 0, 0, kClose);
}

AggPathRecord* newRecord(AggPathArray* array) {
    auto* rec = static_cast<AggPathRecord*>(calloc(1, sizeof(AggPathRecord)));
    if (!rec) {
        array->failure = KVN_FAIL(KVN_ERR_NO_MEMORY, "CreatePathArray");
        return nullptr;
    }
    rec->first = uint32_t(storageOf(array).total_vertices());
    array->records[array->current] = rec;
    return rec;
}

// Starts a sub-path: the record that receives it, or none (error recorded).
AggPathRecord* startSubpath(AggPathArray* array) {
    AggPathRecord* rec = currentRecord(array);
    // The first sub-path finds entry 0 empty and fills it without moving current, so a stroke of n
    // sub-paths needs n entries: after three of them current is 2.
    if (!rec) return array->current < array->capacity ? newRecord(array) : nullptr;
    // The previous sub-path is closed here when it came back to its start, even without a close
    // segment, so that a stroke gets a join at the seam and not two caps.
    if (samePoint(rec->curX, rec->curY, rec->startX, rec->startY)) closeRecord(array, rec);
    if (array->single) return rec;
    array->current++;
    // The capacity of a stroke comes from the counting pass, so each callback that calls this
    // function needs a counting callback that raises the count. Otherwise the build ends in this
    // error.
    if (array->current >= array->capacity) {
        array->failure = KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "enumAggMoveTo");
        return nullptr;
    }
    return newRecord(array);
}

// Runs a building step; AGG's storage may throw when it cannot grow, and no
// exception may leave a callback of the path walk.
template <class Step>
int building(void* user, Step step) {
    auto* array = static_cast<AggPathArray*>(user);
    // After a failure each later callback does nothing, so the first error is kept for
    // CreatePathArray to return.
    if (!array || array->failure) return 0;
    try {
        return step(array) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        array->failure = KVN_FAIL(KVN_ERR_NO_MEMORY, "CreatePathArray");
        return 0;
    }
}

// Adds curve points of the command to the current record; the first control
// point is mapped unless it is none (then the current point, already in band
// pixels). The record's current point becomes the end.
int addCurve(void* user, unsigned cmd, const DPPoint* first,
             std::initializer_list<const DPPoint*> rest) {
    return building(user, [&](AggPathArray* array) {
        AggPathRecord* rec = currentRecord(array);
        if (!rec) return false;
        Mapped m = first ? mapped(array, first) : Mapped{rec->curX, rec->curY};
        // AGG reads a cubic as three vertices in a row with command curve4 and a quadratic as two
        // with curve3, so the controls must come first and the end last.
        addVertex(array, rec, m.x, m.y, cmd);
        for (const DPPoint* p : rest) {
            m = mapped(array, p);
            addVertex(array, rec, m.x, m.y, cmd);
        }
        rec->hasCurves = 1;
        rec->curX = m.x, rec->curY = m.y;
        return true;
    });
}

// The slots follow the order of kBuildOps. The last three there are quadratics, closes and ends,
// which start no sub-path when built and so add nothing to the count.
const DPPathEnumOps kCountOps = {
    countAggMoveTo,    countAggPoint, countAggThreePoints, countAggTwoPoints,
    countAggTwoPoints, countAggRect,  countAggCircle,      nullptr,
    nullptr,           nullptr,
};

const DPPathEnumOps kBuildOps = {
    enumAggMoveTo, enumAggLineTo, enumAggCurveTo, enumAggCurveToY,  enumAggCurveToV,
    enumAggRect,   enumAggCircle, enumAggQuadTo,  enumAggClosePath, enumAggEndPath,
};

// The painter of the colour device: 0 when the device has none.
typedef int (*Painter)(RenderContext*, AggPathArray*, DPVisObj*, const DPRect*);
Painter strokePainter(int32_t device) {
    switch (device) {
    case RIP_DEVICE_CMYK: return ripAAStrokeCMYK;
    case RIP_DEVICE_GREY:
    case RIP_DEVICE_GREY_DITHER: return ripAAStrokeGray;
    case RIP_DEVICE_RGB: return ripAAStrokeRGB;
    case RIP_DEVICE_BGRX:
    case RIP_DEVICE_RGBX: return ripAAStroke32;
    default: return nullptr;
    }
}
Painter clipPainter(int32_t device) {
    switch (device) {
    case RIP_DEVICE_CMYK: return ripAAClipCMYK;
    case RIP_DEVICE_GREY:
    case RIP_DEVICE_GREY_DITHER: return ripAAClipGray;
    case RIP_DEVICE_RGB: return ripAAClipRGB;
    case RIP_DEVICE_BGRX:
    case RIP_DEVICE_RGBX: return ripAAClip32;
    default: return nullptr;
    }
}

uint8_t devicePixelBits(int32_t device) {
    switch (device) {
    case RIP_DEVICE_GREY:
    case RIP_DEVICE_GREY_DITHER: return 8;
    case RIP_DEVICE_RGB: return 24;
    default: return 32;
    }
}

DPRect pathBox(DPVisObj* path) {
    DPRect box{};
    dpPathGetBBox(&box, path);
    return box;
}

// Builds, paints and releases; the painter's result.
int buildAndPaint(RenderContext* ctx, DPVisObj* path, int32_t capacity, float lineWidth,
                  int32_t single, Painter painter) {
    // Release runs in either case: CreatePathArray can hand over an array and still return an
    // error, and if it handed over none, null is accepted. Without a painter the path is built and
    // dropped with result 0.
    AggPathArray* array = nullptr;
    int rc = CreatePathArray(ctx, path, capacity, lineWidth, single, &array);
    if (rc == 0 && painter) {
        DPRect box = pathBox(path);
        rc = painter(ctx, array, path, &box);
    }
    ripAAReleasePathArray(array);
    return rc;
}

}  // namespace

// Moves, rectangles and circles are the segments for which the build calls startSubpath, so
// counting these three gives the entries a stroke needs.
int countAggMoveTo(const DPPoint* p, void* counter) {
    auto* c = static_cast<AggPathCount*>(counter);
    c->count++;
    if (isBig(p)) c->big = 1;
    return 1;
}

int countAggPoint(const DPPoint* p, void* counter) {
    if (isBig(p)) static_cast<AggPathCount*>(counter)->big = 1;
    return 1;
}

int countAggThreePoints(const DPPoint* c1, const DPPoint* c2, const DPPoint* end, void* counter) {
    if (isBig(c1) || isBig(c2) || isBig(end)) static_cast<AggPathCount*>(counter)->big = 1;
    return 1;
}

int countAggTwoPoints(const DPPoint* c, const DPPoint* end, void* counter) {
    if (isBig(c) || isBig(end)) static_cast<AggPathCount*>(counter)->big = 1;
    return 1;
}

int countAggRect(const DPPoint* corner, const DPPoint* opposite, void* counter) {
    auto* c = static_cast<AggPathCount*>(counter);
    c->count++;
    if (isBig(corner) || isBig(opposite)) c->big = 1;
    return 1;
}

int countAggCircle(void* counter, float, float, float) {
    static_cast<AggPathCount*>(counter)->count++;
    return 1;
}

int enumAggMoveTo(const DPPoint* p, void* user) {
    return building(user, [&](AggPathArray* array) {
        AggPathRecord* rec = startSubpath(array);
        if (!rec) return false;
        Mapped m = mapped(array, p);
        addVertex(array, rec, m.x, m.y, agg::path_cmd_move_to);
        rec->curX = rec->startX = m.x;
        rec->curY = rec->startY = m.y;
        return true;
    });
}

int enumAggLineTo(const DPPoint* p, void* user) {
    return building(user, [&](AggPathArray* array) {
        AggPathRecord* rec = currentRecord(array);
        if (!rec) return false;
        Mapped m = mapped(array, p);
        // A line of no length adds no vertex: after a move to (10, 10), a line to (10, 10) leaves
        // count at 1. The comparison is made after mapping, so it depends on the render's scale.
        if (!samePoint(m.x, m.y, rec->curX, rec->curY))
            addVertex(array, rec, m.x, m.y, agg::path_cmd_line_to);
        rec->curX = m.x, rec->curY = m.y;
        return true;
    });
}

int enumAggCurveTo(const DPPoint* c1, const DPPoint* c2, const DPPoint* end, void* user) {
    return addCurve(user, agg::path_cmd_curve4, c1, {c2, end});
}

// The end doubles as second control point, giving the vertices c1, end, end.
int enumAggCurveToY(const DPPoint* c1, const DPPoint* end, void* user) {
    return addCurve(user, agg::path_cmd_curve4, c1, {end, end});
}

int enumAggCurveToV(const DPPoint* c2, const DPPoint* end, void* user) {
    return addCurve(user, agg::path_cmd_curve4, nullptr, {c2, end});
}

int enumAggQuadTo(const DPPoint* control, const DPPoint* end, void* user) {
    return addCurve(user, agg::path_cmd_curve3, control, {end});
}

int enumAggRect(const DPPoint* corner, const DPPoint* opposite, void* user) {
    return building(user, [&](AggPathArray* array) {
        // The corners are formed in path units and mapped one by one, so a rotating matrix turns
        // the rectangle instead of enlarging its box.
        const DPPoint corners[4] = {{corner->x, corner->y},
                                    {opposite->x, corner->y},
                                    {opposite->x, opposite->y},
                                    {corner->x, opposite->y}};
        AggPathRecord* rec = startSubpath(array);
        if (!rec) return false;
        // With single set, the record may still hold an open sub-path that ended away from its
        // start, which startSubpath leaves alone. A new record is empty and gets nothing here.
        closeRecord(array, rec);
        Mapped first = mapped(array, &corners[0]);
        addVertex(array, rec, first.x, first.y, agg::path_cmd_move_to);
        for (int i = 1; i < 4; i++) {
            Mapped m = mapped(array, &corners[i]);
            addVertex(array, rec, m.x, m.y, agg::path_cmd_line_to);
        }
        addVertex(array, rec, 0, 0, kClose);
        rec->curX = first.x, rec->curY = first.y;
        return true;
    });
}

int enumAggCircle(void* user, float cx, float cy, float radius) {
    return building(user, [&](AggPathArray* array) {
        AggPathRecord* rec = startSubpath(array);
        if (!rec) return false;
        closeRecord(array, rec);
        rec->isCircle = 1;
        toBand(array->context, cx, cy, &rec->circleX, &rec->circleY);
        rec->circleRadius = radius;
        // Four cubic arcs counter-clockwise from the rightmost point, made in
        // path units and mapped point by point, so that any matrix of the
        // render (rotation, unequal scales) keeps the shape.
        float r = std::fabs(radius), k = kArc * r;
        const DPPoint pts[13] = {{cx + r, cy}, {cx + r, cy + k}, {cx + k, cy + r},
                                 {cx, cy + r}, {cx - k, cy + r}, {cx - r, cy + k},
                                 {cx - r, cy}, {cx - r, cy - k}, {cx - k, cy - r},
                                 {cx, cy - r}, {cx + k, cy - r}, {cx + r, cy - k},
                                 {cx + r, cy}};
        Mapped start = mapped(array, &pts[0]);
        addVertex(array, rec, start.x, start.y, agg::path_cmd_move_to);
        for (int i = 1; i < 13; i++) {
            Mapped m = mapped(array, &pts[i]);
            addVertex(array, rec, m.x, m.y, agg::path_cmd_curve4);
        }
        addVertex(array, rec, 0, 0, kClose);
        rec->hasCurves = 1;
        rec->curX = rec->startX = start.x;
        rec->curY = rec->startY = start.y;
        return true;
    });
}

int enumAggClosePath(void* user) {
    return building(user, [&](AggPathArray* array) {
        AggPathRecord* rec = currentRecord(array);
        if (!rec) return false;
        // A sub-path back at its start is closed by the next move or the end.
        if (!samePoint(rec->curX, rec->curY, rec->startX, rec->startY)) closeRecord(array, rec);
        return true;
    });
}

int enumAggEndPath(void* user) {
    return building(user, [&](AggPathArray* array) {
        AggPathRecord* rec = currentRecord(array);
        if (!rec) return true;
        bool same = samePoint(rec->curX, rec->curY, rec->startX, rec->startY);
        // A clip record is closed when its end is away from its start. A stroke is closed only
        // when the two meet, so that an open line keeps its two caps.
        if (array->single ? !same : same) closeRecord(array, rec);
        return true;
    });
}

void ripAACountPath(DPVisObj* path, AggPathCount* counter) {
    *counter = AggPathCount{};
    dpPathEnum(path, &kCountOps, counter);
}

int CreatePathArray(RenderContext* ctx, DPVisObj* path, int32_t capacity, float lineWidth,
                    int32_t single, AggPathArray** out) {
    *out = nullptr;
    RipAAEngine* engine = ripAAEngineOf(ctx);
    if (!engine) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // A fault cut the last call short: its records go now.
    if (engine->live) ripAAReleasePathArray(engine->live);
    auto* array = static_cast<AggPathArray*>(kvnMalloc(sizeof(AggPathArray), "CreatePathArray"));
    if (!array) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    *array = AggPathArray{ctx, nullptr, capacity, 0, lineWidth, single, 0};
    // At least one entry is allocated even for capacity 0; the fill below and the loop in
    // ripAAReleasePathArray use the same bound and must stay in step with it.
    size_t bytes = sizeof(AggPathRecord*) * size_t(std::max(capacity, 1));
    array->records = static_cast<AggPathRecord**>(kvnMalloc(bytes, "CreatePathArray paths"));
    if (!array->records) {
        free(array);
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    std::fill_n(array->records, std::max(capacity, 1), nullptr);
    engine->storage.remove_all();
    // Recorded before the walk, so that a build cut short can still be found and released by the
    // next call.
    engine->live = array;
    *out = array;
    dpPathEnum(path, &kBuildOps, array);
    // The callbacks leave their error in the array, so the result is read there and not from the
    // walk.
    return array->failure;
}

void ripAAReleasePathArray(AggPathArray* array) {
    if (!array) return;
    // The engine must forget the array before it is freed, or the next CreatePathArray would
    // release it a second time.
    if (auto* engine = static_cast<RipAAEngine*>(array->context->aaEngine)) {
        if (engine->live == array) engine->live = nullptr;
    }
    for (int32_t i = 0; i < std::max(array->capacity, 1); i++) free(array->records[i]);
    free(array->records);
    free(array);
}

int ripAAStrokePath(RenderContext* ctx, intptr_t a, intptr_t b, DPVisObj* path, int clip) {
    float lineWidth = dpPathGetLineWidth(path);
    if (!dpPathIsStrokedEx(path, 1)) return 0;
    if (ctx->device == RIP_DEVICE_MONO) return ripPaintPath(ctx, a, b, path, clip, RIP_OWN_STROKE);
    // The painters write the device's own pixel layout; a band of any other
    // layout is left to the writers.
    if (ctx->deviceBitsPerPixel != devicePixelBits(ctx->device))
        return ripPaintPath(ctx, a, b, path, clip, RIP_OWN_STROKE);
    // The width is scaled by yScale alone and raised to the path's minimum: width 0.5 at yScale 2
    // gives 1, and a minimum of 1.5 makes it 1.5.
    float deviceWidth = std::max(dpPathGetMinLineWidth(path), lineWidth * ctx->yScale);
    DPRect box = pathBox(path);
    if (!ripBoxInClipOrClipPath(ctx, path, &box, deviceWidth)) return 0;
    AggPathCount counter{};
    ripAACountPath(path, &counter);
    if (counter.count == 0) return 0;
    if (counter.big) return ripPaintPath(ctx, a, b, path, clip, RIP_OWN_STROKE);
    return buildAndPaint(ctx, path, counter.count, deviceWidth, 0, strokePainter(ctx->device));
}

int ripAAClipPath(RenderContext* ctx, DPVisObj* path) {
    if (clipIsStrangeEmptyClip(path)) {
        // Nothing can be drawn until the clip state is restored.
        ctx->clipMapFresh = 0;
        ctx->clipBox = DPRect{};
        ctx->clipBoxPixels = DPRect{};
        return 0;
    }
    if (ctx->device == RIP_DEVICE_MONO) return ripPaintPath(ctx, 0, 0, path, 0, RIP_OWN_CLIP);
    AggPathCount counter{};
    ripAACountPath(path, &counter);
    // Only clips of at most one sub-path are anti-aliased.
    if (counter.big || counter.count > 1) return ripPaintPath(ctx, 0, 0, path, 0, RIP_OWN_CLIP);
    // The box does a rectangle's clipping; any other shape needs the map.
    if (!ctx->clipMapInUse && !dpPathIsRectangle(path)) ctx->clipMapInUse = 1;
    // Capacity 1 with single set puts the whole clip into one record. A path without sub-paths
    // also gets this far and leaves that entry null.
    return buildAndPaint(ctx, path, 1, 0.0f, 1, clipPainter(ctx->device));
}

RipAAEngine* ripAAEngineOf(RenderContext* ctx) {
    auto* engine = static_cast<RipAAEngine*>(ctx->aaEngine);
    if (!engine) {
        engine = new (std::nothrow) RipAAEngine;
        if (!engine) {
            KVN_FAIL(KVN_ERR_NO_MEMORY, "anti-aliasing engine");
            return nullptr;
        }
        ctx->aaEngine = engine;
    }
    return engine;
}

void ripAAReleaseEngine(RenderContext* ctx) {
    auto* engine = static_cast<RipAAEngine*>(ctx->aaEngine);
    if (!engine) return;
    // The array goes before the engine, because its release still reads the engine through the
    // context.
    if (engine->live) ripAAReleasePathArray(engine->live);
    delete engine;
    ctx->aaEngine = nullptr;
}
