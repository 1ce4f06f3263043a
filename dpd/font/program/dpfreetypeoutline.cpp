// Glyph outlines through FreeType, turned into engine paths.
#include "dpd/font/program/dpfreetypeoutline.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <initializer_list>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/font/dpfont.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"
#include "global/geom/quad.h"

namespace {

// Converts a FreeType outline into a chain of path segments in an arena and wraps it in a fill
// path object. dpFtGlyphOutlineToPath loads the glyph, prepares one matrix and walks the contours,
// while PathBuilder gathers the segments, the bounding box and the current point. Runs of
// quadratic control points go to dpFtConicRunToPath, which appends straight to the builder's tail.
// A failed allocation sets a flag in the builder that stops the walk.
constexpr int kLoadFailed = KVN_ERR_PARSE;  // 36

// Appends one node after the tail; false when it cannot be allocated.
bool append(KVNChain* arena, DPPathSeg** tail, DPPathSeg** head, uint32_t op, const float* coords,
            uint32_t count) {
    DPPathSeg* seg = dpPathSegCreate(arena, op, coords, count);
    if (!seg) return false;
    if (*tail)
        (*tail)->next = seg;
    else
        *head = seg;
    *tail = seg;
    return true;
}

// Builds the subpaths of an outline whose points are already in page space.
struct PathBuilder {
    KVNChain* arena;
    DPPathSeg* head = nullptr;
    DPPathSeg* tail = nullptr;
    DPRect box{};
    bool any = false;
    bool failed = false;
    DPFtRunPoint current{};

    void note(float x, float y) {
        DPPoint p{x, y};
        if (!any) {
            // The first point makes a box of no size; growing the initial zero box instead would
            // always pull in the origin.
            box = DPRect{y, x, y, x};
            any = true;
        } else {
            rectAddPoint(&p, &box);
        }
    }
    // A node through the points; the last one becomes the current point.
    void add(uint32_t op, std::initializer_list<DPFtRunPoint> points) {
        if (failed) return;
        // Room for three points, the most a segment takes here (a cubic curve).
        float c[6];
        uint32_t n = 0;
        for (const DPFtRunPoint& p : points) {
            note(p.x, p.y);
            c[n++] = p.x;
            c[n++] = p.y;
            current = p;
        }
        if (!append(arena, &tail, &head, op, c, n)) failed = true;
    }
};

}  // namespace

int dpFtConicRunToPath(const DPFtRunPoint* points, int32_t count, KVNChain* arena,
                       DPPathSeg** tail) {
    if (!points || !tail || count < 3) return 0;
    // The "tt curve points": the run with its on-curve neighbours; the
    // x and y coordinates of the segments are built apart.
    std::vector<float> xs, ys;
    xs.reserve(size_t(count - 2) * 2);
    ys.reserve(size_t(count - 2) * 2);
    // Points (0,0), (10,20), (30,20), (40,0) give two segments: control (10,20) ending at the
    // midpoint (20,20), then control (30,20) ending at (40,0).
    for (int32_t i = 1; i < count - 1; i++) {
        const DPFtRunPoint& c = points[i];
        const DPFtRunPoint& next = points[i + 1];
        bool last = i == count - 2;
        xs.push_back(c.x);
        ys.push_back(c.y);
        xs.push_back(last ? next.x : (c.x + next.x) / 2);
        ys.push_back(last ? next.y : (c.y + next.y) / 2);
    }
    // This head is dropped on return, so a caller that wants to reach the new nodes must already
    // have a node in `*tail`; the move node that opens each contour provides it.
    DPPathSeg* head = nullptr;
    for (size_t i = 0; i < xs.size(); i += 2) {
        float coords[4] = {xs[i], ys[i], xs[i + 1], ys[i + 1]};
        if (!append(arena, tail, &head, DP_SEG_QUAD, coords, 4))
            return KVN_FAIL(KVN_ERR_NO_MEMORY, "dpFtConicRunToPath");
    }
    return 0;
}

int dpFtGlyphOutlineToPath(FT_FaceRec_* face, DPVisObj* text, const DPFtOutlineRequest* request,
                           KVNChain* arena, DPVisObj** path) {
    if (path) *path = nullptr;
    if (!face || !request) return KVN_FAIL(kLoadFailed, "Unable to load Character");
    bool tricky = FT_IS_TRICKY(face);
    // Tricky faces need their hinting instructions to assemble a glyph, so they are loaded scaled;
    // others come in plain font units.
    FT_Int32 flags = FT_LOAD_NO_BITMAP | (tricky ? 0 : FT_LOAD_NO_SCALE);
    if (request->glyph < 0 || FT_Load_Glyph(face, FT_UInt(request->glyph), flags) != 0)
        return KVN_FAIL(kLoadFailed, "Unable to load Character");
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE)
        return KVN_FAIL(kLoadFailed, "Unable to load Character");
    const FT_Outline& outline = slot->outline;
    if (outline.n_contours <= 0) return DP_OUTLINE_EMPTY;
    // Without a path to fill, having contours is answer enough and nothing is built.
    if (!path) return 0;

    DPMatrix m;
    dpMatrixIdentity(&m);
    DPTextObj* t = dpVisObjAsText(text);
    if (tricky) {
        // Scaled outlines come in 1/64 pixel units, and the text size is divided out too: size 12
        // gives 1/768.
        float scale = request->size != 0 ? 1.0f / (64.0f * request->size) : 1.0f / 64.0f;
        m.a = m.d = scale;
    } else if (t) {
        DPMatrix fontMatrix;
        dpMatrixIdentity(&fontMatrix);
        if (t->font) fontMatrix = t->font->matrix;
        dpMatrixConcat(&m, &fontMatrix, &t->textMatrix);
    }
    // Added after the matrices are joined, so the offset is not scaled by them.
    m.e += request->originX;
    m.f += request->originY;
    // Brings coordinates to 1000 units per em: with 2048 units, perEm is 2.048 and x 1024 becomes
    // 500.
    float perEm = face->units_per_EM ? float(face->units_per_EM) / 1000.0f : 1.0f;
    auto pointAt = [&](int i) {
        DPFtRunPoint p;
        dpMatrixTransformXY(&p.x, &p.y, &m, float(outline.points[i].x) / perEm,
                            float(outline.points[i].y) / perEm);
        return p;
    };
    auto tagAt = [&](int i) { return FT_CURVE_TAG(outline.tags[i]); };

    PathBuilder b{arena};
    int first = 0;
    for (int c = 0; c < outline.n_contours && !b.failed; c++) {
        int last = outline.contours[c];
        if (last < first || last >= outline.n_points) break;  // a damaged outline ends here
        DPFtRunPoint start;
        int from = first, to = last;
        // A contour may begin off the curve. It then starts at its last point if that is on the
        // curve, and `to` steps back so the point is not drawn twice; otherwise it starts midway
        // between the first and last points.
        if (tagAt(first) == FT_CURVE_TAG_ON) {
            start = pointAt(first);
            from = first + 1;
        } else if (tagAt(last) == FT_CURVE_TAG_ON) {
            start = pointAt(last);
            to = last - 1;
        } else {
            DPFtRunPoint a = pointAt(first), z = pointAt(last);
            start = {(a.x + z.x) / 2, (a.y + z.y) / 2};
        }
        b.add(DP_SEG_MOVE, {start});
        for (int i = from; i <= to && !b.failed;) {
            int tag = tagAt(i);
            if (tag == FT_CURVE_TAG_ON) {
                DPFtRunPoint p = pointAt(i++);
                b.add(DP_SEG_LINE, {p});
            } else if (tag == FT_CURVE_TAG_CUBIC) {
                DPFtRunPoint c1 = pointAt(i);
                // A cubic takes two control points and an end; whatever the contour lacks wraps
                // round to its start.
                DPFtRunPoint c2 = i + 1 <= to ? pointAt(i + 1) : start;
                DPFtRunPoint end = i + 2 <= to ? pointAt(i + 2) : start;
                b.add(DP_SEG_CURVE, {c1, c2, end});
                i += 3;
            } else {
                std::vector<DPFtRunPoint> run{b.current};
                while (i <= to && tagAt(i) == FT_CURVE_TAG_CONIC) run.push_back(pointAt(i++));
                run.push_back(i <= to ? pointAt(i++) : start);
                // The run is appended without going through add, so the box and the current point
                // must be updated by hand here and below.
                for (const DPFtRunPoint& p : run) b.note(p.x, p.y);
                if (dpFtConicRunToPath(run.data(), int32_t(run.size()), arena, &b.tail) != 0) {
                    b.failed = true;
                    break;
                }
                b.current = run.back();
            }
        }
        // An exact comparison works because a segment that wraps round ends on a copy of start.
        if (!b.failed && (b.current.x != start.x || b.current.y != start.y))
            b.add(DP_SEG_LINE, {start});
        first = last + 1;
    }
    // Only move nodes: no path.
    bool drawn = false;
    for (DPPathSeg* s = b.head; s; s = s->next)
        if (dpPathSegOp(s) != DP_SEG_MOVE) drawn = true;
    DPPathObj* p = nullptr;
    if (!b.failed && drawn) p = dpVisObjAsPath(dpVisObjCreate(arena, DP_VIS_PATH, nullptr));
    if (!p) {
        // An allocation failure is tolerated and still answers 0, as does a glyph with only move
        // nodes, so callers must check the path itself for null.
        if (b.failed || (drawn && !p))
            kvnErrorTolerate("a glyph whose path cannot be allocated has none");
        return 0;
    }
    p->paintOp = DP_PAINT_FILL;
    // The points are already transformed, so both matrices stay identity or the glyph would be
    // transformed twice.
    dpMatrixIdentity(&p->transform);
    dpMatrixIdentity(&p->paintMatrix);
    p->segs = b.head;
    // The box includes control points, so it can be larger than the drawn shape.
    p->bbox = b.box;
    quadFromRect(&p->quad, &b.box);
    *path = p;
    return 0;
}
