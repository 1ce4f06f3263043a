#include "rip/paint/ripshading.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dpd/content/colour/dpmesh.h"
#include "dpd/content/colour/dpshading.h"
#include "dpd/content/dpdraw.h"
#include "dpd/content/dpgstate.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "rip/paint/rippattern.h"

namespace {

// Half a unit: end points closer than this share their x or y.
constexpr float kSameLine = 0.5f;

// The shaded path becomes a pure clip: the expansion paints, the path only
// bounds it (areas the shading does not reach stay as they were).
void makeClip(DPVisObj* path) {
    DPPathObj* p = dpVisObjAsPath(path);
    if (!p) return;
    bool evenOdd = p->paintOp == DP_PAINT_EOFILL || p->paintOp == DP_PAINT_EOFILL_STROKE ||
                   p->paintOp == DP_PAINT_EOS_CLIP || p->paintOp == DP_PAINT_EOFILL_CLIP ||
                   p->paintOp == DP_PAINT_EOCLIP;
    p->paintOp = evenOdd ? DP_PAINT_EOCLIP : DP_PAINT_CLIP;
}

// Notes the path, runs the builder that links its objects after it, makes
// the path a clip and wraps it with them into a Shade group.
template <typename Build>
int expand(DPPage* page, RenderContext* ctx, DPVisObj* path, Build build) {
    if (!path || path->kind != DP_VIS_PATH) return 0;
    DPPathObj* p = dpVisObjAsPath(path);
    // Already expanded for an earlier band: its objects follow it.
    if (p->patternMark == 1) return 0;
    DPVisObj* end = dpVisObjGetNext(path);
    ripPatternNoteObject(ctx, path);
    ripPatternNoteInserted(ctx, path, end);
    if (int rc = build()) return rc;
    DPVisObj* group = dpGroupWrapShade(page, path, end);
    if (!group) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    ripPatternNoteGroup(ctx, path, group);
    // A stroke of the path is drawn by the group's own copy, after the
    // clipped fill.
    makeClip(path);
    p->patternMark = 1;
    ctx->paintOp = p->paintOp;
    return 0;
}

struct Circle {
    float cx, cy, r, t;
};

// A circle object with, when `hole` is above 0, the inner circle cut out
// (even-odd); none when it cannot be made.
DPVisObj* circleObject(DPPage* page, const DPColour* colour, const Circle& c, const Circle* hole) {
    DPVisObj* o = dpT2PConstructCircle(page, colour, 0, nullptr, c.cx, c.cy, c.r);
    if (!o || !hole) return o;
    DPPathObj* p = dpVisObjAsPath(o);
    const float inner[3] = {hole->cx, hole->cy, hole->r};
    DPPathSeg* seg = dpPathSegCreate(page->objectArena, DP_SEG_CIRCLE, inner, 3);
    if (!seg) return nullptr;
    DPPathSeg* last = p->segs;
    while (last->next) last = last->next;
    last->next = seg;
    p->paintOp = DP_PAINT_EOFILL;
    return o;
}

// The circles of a radial shading in painting order (largest first): the
// steps from the start circle to the end circle, both included; before
// them, when the larger end is extended, a circle of its colour reaching
// past the box. *holeIndex is the smaller end's circle when that end is not
// extended and has a radius: its inside stays unpainted. 0.
int radialCircles(DPT2P* record, const DPRect* boxIn, std::vector<Circle>* circles,
                  int* holeIndex) {
    float x0 = 0, y0 = 0, r0 = 0, x1 = 0, y1 = 0, r1 = 0;
    dpT2PGetCoords(record, &x0, &y0, &r0, &x1, &y1, &r1);
    const float t0 = dpT2PGetDomainStart(record), t1 = dpT2PGetDomainEnd(record);
    const int32_t n = dpT2PSteps();
    std::vector<Circle> steps;
    for (int32_t k = 0; k <= n; k++) {
        float s = float(k) / float(n);
        steps.push_back(
            Circle{x0 + s * (x1 - x0), y0 + s * (y1 - y0), r0 + s * (r1 - r0), t0 + s * (t1 - t0)});
    }
    bool endLarger = r1 >= r0;
    if (!endLarger) std::reverse(steps.begin(), steps.end());
    // steps now runs from the smaller circle to the larger.
    circles->clear();
    bool outerExtended = record->extend[endLarger ? 1 : 0] != 0;
    bool innerExtended = record->extend[endLarger ? 0 : 1] != 0;
    if (outerExtended) {
        DPRect box = boxIn ? *boxIn : DPRect{};
        rectNormalise(&box);
        const Circle& o = steps.back();
        float far = 0;
        for (float x : {box.left, box.right})
            for (float y : {box.bottom, box.top})
                far = std::max(far, std::hypot(x - o.cx, y - o.cy));
        circles->push_back(Circle{o.cx, o.cy, o.r + far + 1.0f, o.t});
    }
    for (size_t i = steps.size(); i-- > 0;) circles->push_back(steps[i]);
    *holeIndex = -1;
    if (!innerExtended && steps.front().r > 0) *holeIndex = int(circles->size()) - 1;
    return 0;
}

}  // namespace

int ripPaintAxialShading(DPPage* page, RenderContext* ctx, DPT2P* record, DPColour* out,
                         const DPRect* area) {
    DPVisObj* path = ctx->current;
    return expand(page, ctx, path, [&] {
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        dpT2PGetCoords(record, &x0, &y0, nullptr, &x1, &y1, nullptr);
        if (std::fabs(y0 - y1) < kSameLine)
            return dpT2PBuildAxialPaths(page, record, path, out, area, path, 0);
        if (std::fabs(x0 - x1) < kSameLine)
            return dpT2PBuildVerticalAxialPaths(page, record, path, out, area, path, 0);
        return dpT2PBuildPolyPaths(page, record, path, out, area, path, 0);
    });
}

int ripPaintRadialShading(DPPage* page, RenderContext* ctx, DPT2P* record, DPColour* out) {
    DPVisObj* path = ctx->current;
    DPRect box{};
    if (path) dpPathGetBBox(&box, path);
    return expand(page, ctx, path, [&]() -> int {
        std::vector<Circle> circles;
        int hole = -1;
        if (int rc = radialCircles(record, &box, &circles, &hole)) return rc;
        DPParseContext* pc = page ? page->parseContext : nullptr;
        Circle inner{};
        if (hole >= 0) inner = circles[size_t(hole)];
        DPVisObj* position = path;
        bool first = true;
        for (size_t i = 0; i < circles.size(); i++) {
            if (int(i) == hole) continue;
            const Circle& c = circles[i];
            if (int rc = dpT2PEvalFunctions(pc, record, c.t)) return rc;
            if (first) {
                if (out) *out = record->colour;
                if (DPPathObj* p = dpVisObjAsPath(path)) p->fill = record->colour;
                first = false;
            }
            DPVisObj* o = circleObject(page, &record->colour, c, hole >= 0 ? &inner : nullptr);
            if (!o) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            dpVisListInsertAfter(page, position, o);
            position = o;
        }
        return 0;
    });
}

int addTriangleMeshToPath(RenderContext* ctx, DPColour* shade) {
    DPVisObj* path = ctx->current;
    if (!path || path->kind != DP_VIS_PATH) return 0;
    return ripPaintTriangleMesh(ctx, shade->patternDict, shade->patternStream,
                                dpPathGetMatrix(path), shade);
}

int ripPaintTriangleMesh(RenderContext* ctx, DPDict* shading, DPStream* stream, const DPMatrix* m,
                         DPColour* shade) {
    DPPage* page = ctx->page;
    DPVisObj* path = ctx->current;
    if (!page || !path || path->kind != DP_VIS_PATH || !shading) return 0;
    DPPathObj* p = dpVisObjAsPath(path);
    if (p->patternMark == 1) return 0;
    DPGouraudShade* mesh = gouraudShadeCreate();
    if (!mesh) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { gouraudShadeFree(mesh); };
    if (int rc = gouraudShadeReadDict(page, mesh, shading)) return kvnErrorOr(rc);
    if (!stream) return KVN_FAIL(KVN_ERR_RANGE, "free-form shading without a vertex stream");
    if (int rc = gouraudShadeLoad(page, mesh, stream)) return kvnErrorOr(rc);
    int32_t count = gouraudShadeGetCount(mesh);
    DPVisObj* end = dpVisObjGetNext(path);
    ripPatternNoteObject(ctx, path);
    ripPatternNoteInserted(ctx, path, end);
    DPVGState* style = dpvGStateCreate();
    if (!style) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { dpvGStateFree(style); };
    struct V {
        float x, y;
        DPColour colour;
    };
    auto vertex = [&](int32_t i, V* v, uint32_t* flag) {
        float x = 0, y = 0;
        if (dpGouraudGetVertex(mesh, i, flag, &x, &y, &v->colour) != 0) return false;
        dpMatrixTransformXY(&v->x, &v->y, m, x, y);
        return true;
    };
    V a{}, b{}, c{};
    // The triangles are chained apart and linked in at the end: the page's
    // list then stays as it was while each triangle is made.
    std::vector<DPVisObj*> triangles;
    int rc = 0;
    for (int32_t i = 0; i < count && rc == 0; i++) {
        uint32_t flag = 0;
        V v{};
        if (!vertex(i, &v, &flag)) break;
        const DPColour* colour = &v.colour;
        if (flag == 0) {
            uint32_t f1 = 0, f2 = 0;
            if (i + 2 >= count || !vertex(i + 1, &b, &f1) || !vertex(i + 2, &c, &f2)) break;
            a = v;
            i += 2;
        } else if ((flag == 1 || flag == 2) && i > 0) {
            if (flag == 1) a = b;
            b = c;
            c = v;
        } else {
            rc = KVN_FAIL(KVN_ERR_RANGE, "flag value out of range for addTriangleMeshToPath");
            break;
        }
        if (flag == 0) colour = &a.colour;
        DPPoint points[4] = {{a.x, a.y}, {b.x, b.y}, {c.x, c.y}, {a.x, a.y}};
        DPColour fill = *colour;
        DPDrawPolygon request{};
        request.points = points;
        request.count = 4;
        request.style = style;
        request.fill = &fill;
        request.close = 1;
        DPVisObj* tri = dpPageDrawAddPolygon(page, &request);
        if (!tri) {
            rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
            break;
        }
        try {
            triangles.push_back(tri);
        } catch (...) {
            rc = KVN_FAIL(KVN_ERR_NO_MEMORY, "addTriangleMeshToPath");
        }
    }
    if (rc != 0) return rc;
    if (!triangles.empty()) {
        DPVisObj* first = dpVisListFromArray(triangles.data(), int32_t(triangles.size()));
        dpVisListInsertRunAfter(page, path, first, triangles.back());
    }
    DPVisObj* group = dpGroupWrapShade(page, path, end);
    if (!group) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    ripPatternNoteGroup(ctx, path, group);
    DPColour white{};
    white.space = DP_CS_DEVICE_GRAY;
    white.count = 1;
    white.comps[0] = 1.0f;
    p->fill = white;
    shade->space = white.space;
    shade->count = white.count;
    shade->comps[0] = 1.0f;
    makeClip(path);
    p->patternMark = 1;
    ctx->paintOp = p->paintOp;
    return 0;
}
