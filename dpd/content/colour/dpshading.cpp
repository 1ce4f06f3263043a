// Shadings are painted by the rasteriser's ordinary fills: every path built
// here is a plain Path object of the page's display list, so that busy pages
// stay fast (a bounded number of strips) and outline drawing needs nothing
// of its own.
#include "dpd/content/colour/dpshading.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dpd/content/colour/dpfunction.h"
#include "dpd/content/colour/dppattern.h"
#include "dpd/content/dpdraw.h"
#include "dpd/content/dpgstate.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpoperand.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

namespace {

// Neighbouring strips overlap by this much, so that no seam shows.
constexpr float kStripOverlap = 4;

DPDOC* pageDoc(DPPage* page) { return page ? page->doc : nullptr; }

// The number at index i of the array (a reference resolved); false when it is
// none or no number.
bool arrayNumber(DPDOC* doc, DPArray* array, int32_t i, float* out) {
    // A reference is followed first, so an indirect number counts like a direct one. The output is
    // written before the finite test below, which means a caller must go by the result and not by
    // the value left behind.
    DPObj* v = dpDocResolve(doc, dpArrayGetObj(array, i));
    if (!v || (v->type != DP_INT && v->type != DP_REAL)) return false;
    *out = dpObjNumberToFloat(v);
    return std::isfinite(*out);
}

DPArray* dictArray(DPDOC* doc, DPDict* dict, const char* key) {
    DPObj* v = dpDocDictValue(doc, dict, key);
    return v && v->type == DP_ARRAY ? v->u.array : nullptr;
}

// ShadingType and ColorSpace of a shading dictionary.
int loadTypeAndSpace(DPPage* page, DPDict* shading, DPT2P* record, int missingTypeCode,
                     const char* missingTypeText) {
    DPDOC* doc = pageDoc(page);
    DPObj* type = dpDocDictValue(doc, shading, "ShadingType");
    if (!type || type->type != DP_INT) return KVN_FAIL(missingTypeCode, "%s", missingTypeText);
    record->shadingType = uint8_t(type->u.i);
    DPObj* cs = dpDocDictValue(doc, shading, "ColorSpace");
    if (!cs) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "invalid type2 pattern: no colourspace");
    // The colour space is loaded into a local and copied over only on success, so a failed load
    // leaves the record's colour as it was. The shading type has already been stored by then.
    DPColour colour{};
    if (dpColourSpaceLoad(page, cs, &colour) != 0)
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "type2 pattern colourspace");
    record->colour = colour;
    return 0;
}

// Reads four numbers as x0 y0 x1 y1, or six as x0 y0 r0 x1 y1 r1, then takes in Extend, Domain and
// the functions. The points go through record->matrix here and are stored transformed, so the
// matrix must be in the record before this runs; changing it later does not move them.
int loadCoords(DPPage* page, DPDict* shading, DPT2P* record, int count) {
    DPArray* coords = dictArray(pageDoc(page), shading, "Coords");
    if (!coords) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "t2 pattern: no coords array\n");
    float v[6] = {};
    for (int i = 0; i < count; i++)
        if (!arrayNumber(pageDoc(page), coords, i, &v[i]))
            return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "t2 pattern: unable to get the coords array");
    const DPMatrix& m = record->matrix;
    if (count == 4) {
        dpMatrixTransformXY(&record->x0, &record->y0, &m, v[0], v[1]);
        dpMatrixTransformXY(&record->x1, &record->y1, &m, v[2], v[3]);
        record->r0 = record->r1 = 0;
    } else {
        // Radii scale by the matrix's area scale, which a quarter turn keeps.
        float scale = float(std::sqrt(std::fabs(double(m.a) * m.d - double(m.b) * m.c)));
        dpMatrixTransformXY(&record->x0, &record->y0, &m, v[0], v[1]);
        dpMatrixTransformXY(&record->x1, &record->y1, &m, v[3], v[4]);
        // With a = d = 3 and b = c = 0 the determinant is 9 and the scale 3, so a radius of 5
        // becomes 15. Unequal scaling is averaged: a = 4, d = 1 gives 2 in both directions, and
        // the circle stays a circle.
        record->r0 = std::fabs(v[2] * scale);
        record->r1 = std::fabs(v[5] * scale);
    }
    // Both ends start closed, and only a boolean true opens one; an integer 1 in the array does
    // not.
    record->extend[0] = record->extend[1] = 0;
    if (DPArray* extend = dictArray(pageDoc(page), shading, "Extend")) {
        for (int i = 0; i < 2; i++) {
            DPObj* e = dpDocResolve(pageDoc(page), dpArrayGetObj(extend, i));
            record->extend[i] = e && e->type == DP_BOOL && e->u.i ? 1 : 0;
        }
    }
    // When a function fails to load, those before it stay in the record and functionCount counts
    // exactly them.
    if (int rc = dpT2PLoadDomain(shading, record)) return rc;
    return dpT2PLoadFunctions(page, shading, record->functions, &record->functionCount);
}

// A new path object, or the reused one cleared, with the builders' style.
DPPathObj* freshPath(DPPage* page, int reuse, DPVisObj* obj) {
    // With reuse the object keeps its place in the display list and only its contents are
    // rewritten; one that is no path gives null. The paint operator, colours, line width and line
    // join are not reset here, so each builder has to set those it paints with, or a reused path
    // would go on showing its former ones.
    DPPathObj* p = nullptr;
    if (reuse) {
        p = dpVisObjAsPath(obj);
        if (!p) return nullptr;
    } else {
        DPVisObj* o = dpVisObjCreate(page ? page->objectArena : nullptr, DP_VIS_PATH, nullptr);
        if (!o) return nullptr;
        p = static_cast<DPPathObj*>(o);
    }
    p->segs = nullptr;
    dpMatrixIdentity(&p->transform);
    dpMatrixIdentity(&p->paintMatrix);
    p->flatness = 0.2f;
    p->miterLimit = 10;
    p->lineCap = 0;
    p->dash = nullptr;
    p->dashPhase = 0;
    p->opacity = 1.0f;
    p->opacityMode = 0;
    return p;
}

// Derives the quad and the bounding box from the finished path, so it belongs after the segments
// and the style are set. A later change to either calls for another run, as fillOnlyPoly does.
DPVisObj* finishPath(DPPathObj* p) {
    dpPathComputeQuad(&p->quad, p);
    dpPathGetBBox(&p->bbox, p);
    return p;
}

// A filled path of one segment (a rectangle or a circle); none when it
// cannot be made.
DPVisObj* filledShape(DPPage* page, const DPColour* colour, int reuse, DPVisObj* obj, uint32_t op,
                      const float* coords, uint32_t count) {
    DPPathObj* p = freshPath(page, reuse, obj);
    if (!p) return nullptr;
    p->segs = dpPathSegCreate(page ? page->objectArena : nullptr, op, coords, count);
    if (!p->segs) return nullptr;
    p->paintOp = DP_PAINT_FILL;
    p->fill = *colour;
    p->lineWidth = p->nominalLineWidth = 0;
    p->minLineWidth = 0;
    p->lineJoin = 2;
    return finishPath(p);
}

// Links the path as the builders' linking rule says; false without one.
// New paths follow each other in the order they are built, so that the
// overlap of a strip lies under the next one and its colour is not
// carried past its place.
bool linkBuilt(DPPage* page, DPVisObj* built, DPVisObj** position, int reuse) {
    if (!built) return false;
    // Without a position the first new object is put in no list here; it only becomes the position
    // that later ones are inserted after. With reuse nothing is inserted, because the object is
    // already in the list.
    if (!reuse && *position) dpVisListInsertAfter(page, *position, built);
    *position = built;
    return true;
}

// The object to rewrite for the next strip with reuse: the one before the
// position.
DPVisObj* reuseTarget(DPVisObj* position, int reuse) {
    // As linkBuilt makes each rewritten object the new position, reuse steps backwards through the
    // list. With A B C D and the position at D, the first strip rewrites C, the next B, then A.
    return reuse && position ? dpVisObjGetPrev(position) : nullptr;
}

// Gives the painted object one plain colour, that of the first step built. This is the start
// colour for horizontal strips, the upper end's for vertical ones, and the colour at the end point
// for slanted axes, which are walked from the end.
void colourFirst(DPVisObj* painted, DPColour* colourOut, const DPColour& colour) {
    if (DPPathObj* p = dpVisObjAsPath(painted)) p->fill = colour;
    if (DPTextObj* t = dpVisObjAsText(painted); t && dpTextSetFill(t, &colour))
        kvnErrorTolerate("a text without memory keeps its fill");
    if (colourOut) *colourOut = colour;
}

DPRect boxOrOwn(const DPT2P* record, const DPRect* box) {
    DPRect r = box ? *box : record->box;
    rectNormalise(&r);
    return r;
}

// Walks the axis along one coordinate (horizontal: x; vertical: y) and
// builds the strips across the box.
int buildStrips(DPPage* page, DPT2P* record, DPVisObj* painted, DPColour* colourOut,
                const DPRect* boxIn, DPVisObj* position, int reuse, bool vertical) {
    // Cuts the axis into equal steps and makes one rectangle for each, evaluating the functions
    // into record->colour and copying that colour into the strip before the next step overwrites
    // it. An error part way returns at once, and the strips linked so far stay in the list.
    DPParseContext* ctx = page ? page->parseContext : nullptr;
    const int32_t steps = dpT2PSteps();
    DPRect box = boxOrOwn(record, boxIn);
    float a0 = vertical ? record->y0 : record->x0;
    float a1 = vertical ? record->y1 : record->x1;
    float t0 = record->t0, t1 = record->t1;
    bool ext0 = record->extend[0], ext1 = record->extend[1];
    // Coordinates, domain and extend flags have to be swapped together, or a colour would land at
    // the wrong end. An axis from y 0 to 100 with domain 0..1 is walked as 100 to 0 with t from 1
    // to 0; one that already runs downwards is left alone.
    if (vertical && a0 <= a1) {
        // Vertical strips are walked from the upper end down.
        std::swap(a0, a1);
        std::swap(t0, t1);
        std::swap(ext0, ext1);
    }
    const float da = (a1 - a0) / float(steps);
    const float dt = (t1 - t0) / float(steps);
    // The low and high edges of the box along the axis.
    const float lowEdge = vertical ? box.bottom : box.left;
    const float highEdge = vertical ? box.top : box.right;
    float a = a0, t = t0;
    // Each strip takes the colour at its own beginning: four steps over 0..1 use t = 0, 0.25, 0.5
    // and 0.75.
    for (int32_t k = 0; k < steps; k++, a += da, t += dt) {
        if (int rc = dpT2PEvalFunctions(ctx, record, t)) return rc;
        if (k == 0) colourFirst(painted, colourOut, record->colour);
        float from = a, to = a + da;
        // An extended start is pulled out to the box edge but never inwards. With a0 = 50 and a
        // box from 0, the first strip begins at 0; with a box from 80 it still begins at 50.
        if (k == 0 && ext0) from = da >= 0 ? std::min(lowEdge, a0) : std::max(highEdge, a0);
        if (k == steps - 1) {
            // The last strip ends at a1 itself and not at a + da, because a is a running float sum
            // whose rounding errors add up over the steps.
            to = a1;
            if (ext1) to = da >= 0 ? std::max(highEdge, a1) : std::min(lowEdge, a1);
        }
        float lo = std::min(from, to), upper = std::max(from, to);
        // The overlap reaches into the next strip (which is painted over
        // it), never past an end of the axis that is not extended.
        if (da >= 0)
            upper += kStripOverlap;
        else
            lo -= kStripOverlap;
        // Cuts the overlap off at a closed end. For an axis of 0..100 in ten steps, the last strip
        // would be 90..104 and is cut back to 100 unless that end is extended. The flags are
        // sorted into high and low end first, as the walk may run either way.
        float limitHigh = std::max(a0, a1), limitLow = std::min(a0, a1);
        bool highEndExtended = (a1 >= a0) ? ext1 : ext0;
        bool lowEndExtended = (a1 >= a0) ? ext0 : ext1;
        if (!highEndExtended) upper = std::min(upper, limitHigh);
        if (!lowEndExtended) lo = std::max(lo, limitLow);
        // Nothing is left when the axis has no length and neither end is extended. The position
        // does not move then, so with reuse no object is used up.
        if (upper <= lo) continue;
        DPVisObj* strip =
            vertical
                ? dpT2PConstructRect(page, &record->colour, reuse, reuseTarget(position, reuse),
                                     box.left, lo, box.right + kStripOverlap, upper)
                : dpT2PConstructRect(page, &record->colour, reuse, reuseTarget(position, reuse), lo,
                                     box.bottom, upper, box.top + kStripOverlap);
        if (!linkBuilt(page, strip, &position, reuse)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    return 0;
}

// The two points where the line through p perpendicular to the axis (unit
// direction ux, uy) crosses the box; false when it misses it.
bool perpendicularCut(const DPRect& box, DPPoint p, double ux, double uy, DPPoint* a, DPPoint* b) {
    // Direction of the cut line.
    double vx = -uy, vy = ux;
    // Clips the cut line p + s * v against the box, narrowing the range of s by one coordinate at
    // a time. For a box of 0..10 by 0..20, a horizontal axis and p = (5, 5), x sets no bound and y
    // gives s from -5 to 15, hence the points (5, 0) and (5, 20).
    double lo = -1e30, hi = 1e30;
    auto clip = [&](double origin, double dir, double min, double max) {
        // A direction of nearly zero cannot be divided by. The line runs parallel to these two
        // edges, so it either lies between them, with a small tolerance, or misses the box
        // altogether. As v has unit length, this cannot happen for both coordinates, and the start
        // values of lo and hi never survive a hit.
        if (std::fabs(dir) < 1e-12) return origin >= min - 1e-6 && origin <= max + 1e-6;
        double s0 = (min - origin) / dir, s1 = (max - origin) / dir;
        if (s0 > s1) std::swap(s0, s1);
        lo = std::max(lo, s0);
        hi = std::min(hi, s1);
        return true;
    };
    if (!clip(p.x, vx, box.left, box.right) || !clip(p.y, vy, box.bottom, box.top)) return false;
    if (lo > hi) return false;
    *a = DPPoint{float(p.x + lo * vx), float(p.y + lo * vy)};
    *b = DPPoint{float(p.x + hi * vx), float(p.y + hi * vy)};
    return true;
}

// The polygon between the cut at p and the cut at q (both perpendicular to
// the axis), each cut through the box.
bool slab(const DPRect& box, DPPoint p, DPPoint q, double ux, double uy, DPPoint out[4]) {
    // Cut lines are taken through a box wide enough for both, so that the
    // polygon's corners lie on its edges.
    DPPoint a, b, c, d;
    DPRect wide = box;
    rectInflate(&wide, 1e4f, 1e4f);
    if (!perpendicularCut(wide, p, ux, uy, &a, &b) || !perpendicularCut(wide, q, ux, uy, &c, &d))
        return false;
    // Both cuts run in the same direction, so a and c lie on one side and b and d on the other.
    // Taking d before c goes round the outline; a, b, c, d would cross itself.
    out[0] = a, out[1] = b, out[2] = d, out[3] = c;
    return true;
}

// A filled polygon without a stroke: it paints exactly its area.
DPVisObj* fillOnlyPoly(DPPage* page, const DPPoint* points, const DPColour* colour, int reuse,
                       DPVisObj* obj, float length) {
    // dpT2PConstructPoly makes a filled and stroked path, whose outline would reach past the slab
    // by half the line width. The stroke is taken off afterwards, and quad and box are worked out
    // again for the new style.
    DPVisObj* poly = dpT2PConstructPoly(page, points, colour, reuse, obj, length);
    if (DPPathObj* p = dpVisObjAsPath(poly)) {
        p->paintOp = DP_PAINT_FILL;
        p->lineWidth = p->nominalLineWidth = 0;
        finishPath(p);
    }
    return poly;
}

}  // namespace

// ---------------------------------------------------------------------------
// Record

DPT2P* dpT2PCreate() {
    // Zero filling means no functions, closed ends and an empty domain until the loaders run. The
    // identity matrix lets coordinates be loaded as they stand when no pattern matrix is set.
    auto* record = static_cast<DPT2P*>(kvnMalloc(sizeof(DPT2P), "dpT2PCreate"));
    if (!record) return nullptr;
    memset(static_cast<void*>(record), 0, sizeof(DPT2P));
    dpMatrixIdentity(&record->matrix);
    return record;
}

// Gives back the record's own block only; the functions in its slots are not released here. Null
// is allowed.
void dpT2PFree(DPT2P* record) { free(record); }

// ---------------------------------------------------------------------------
// Loading

int dpPatternLoadShading(DPPage* page, DPDict* pattern, DPDict** shadingOut, DPT2P* record,
                         const DPMatrix* base) {
    // Cleared at the start and set only at the very end, so a non-null shading means that matrix,
    // type and colour space have all been loaded. The caller then goes on with dpT2PLoadAxial or
    // dpT2PLoadRadial on that dictionary.
    if (shadingOut) *shadingOut = nullptr;
    if (!pattern || !record) return KVN_FAIL(KVN_ERR_INVALID_ARG, "no pattern to load");
    DPObj* v = dpDocDictValue(pageDoc(page), pattern, "Shading");
    DPDict* shading = dpObjDictOrStreamDict(v);
    if (!shading)
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "invalid type2 pattern: no shading dictionary");
    DPMatrix m;
    if (dpPatternGetMatrix(pattern, &m) != 0)
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "an error occurred parsing the pattern matrix");
    if (base) dpMatrixConcat(&m, &m, base);
    // Stored before any coordinates are read, since loadCoords transforms them by the record's
    // matrix.
    record->matrix = m;
    if (int rc = loadTypeAndSpace(page, shading, record, KVN_ERR_NO_SUCH_OBJECT,
                                  "invalid type2 pattern: no shading type\n"))
        return rc;
    if (shadingOut) *shadingOut = shading;
    return 0;
}

// For a shading dictionary reached without a pattern. The matrix in the record is left alone, so
// one that is wanted has to be set with dpT2PSetMatrix before the coordinates are loaded.
int dpPatternGetShadingType(DPPage* page, DPDict* shading, DPT2P* record) {
    if (!shading || !record) return KVN_FAIL(KVN_ERR_INVALID_ARG, "no shading to load");
    return loadTypeAndSpace(page, shading, record, KVN_ERR_NOT_AVAILABLE,
                            "invalid pattern: no pattern type in dict");
}

int dpT2PLoadAxial(DPPage* page, DPDict* shading, DPT2P* record) {
    return loadCoords(page, shading, record, 4);
}

int dpT2PLoadRadial(DPPage* page, DPDict* shading, DPT2P* record) {
    return loadCoords(page, shading, record, 6);
}

int dpT2PLoadDomain(DPDict* shading, DPT2P* record) {
    // The default domain is set first and stays when there is no Domain array. A domain that runs
    // downwards, such as 1..0, is accepted and simply walks the functions backwards.
    record->t0 = 0;
    record->t1 = 1;
    DPArray* domain = dictArray(dpDictGetDoc(shading), shading, "Domain");
    if (!domain) return 0;
    if (!arrayNumber(dpDictGetDoc(shading), domain, 0, &record->t0) ||
        !arrayNumber(dpDictGetDoc(shading), domain, 1, &record->t1))
        return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "t2 pattern: unable to get domain array");
    return 0;
}

int dpT2PLoadFunctions(DPPage* page, DPDict* shading, DPFunction** slots, int32_t* count) {
    *count = 0;
    DPDOC* doc = pageDoc(page) ? pageDoc(page) : dpDictGetDoc(shading);
    DPParseContext* ctx = page ? page->parseContext : nullptr;
    DPObj* v = dpDocDictValue(doc, shading, "Function");
    if (!v) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "t2 pattern: no function in shading dict");
    // Appends one function to the slots and raises the count only after it has loaded. It makes no
    // bounds check of its own, so the length test on the array below is what limits the writes.
    auto loadOne = [&](DPObj* f) -> int {
        DPFunction* fn = nullptr;
        if (f && f->type == DP_STREAM) {
            fn = dpFunctionLoad(ctx, f->u.stream, nullptr);
        } else if (f && f->type == DP_DICT) {
            fn = dpFunctionLoad(ctx, nullptr, f->u.dict);
        } else {
            return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "t2 pattern: invalid mapping function type");
        }
        if (!fn) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        slots[(*count)++] = fn;
        return 0;
    };
    if (v->type == DP_ARRAY) {
        // An array may hold at most DP_T2P_MAX_FUNCTIONS - 1 functions. An empty one is no error:
        // the count stays 0 and evaluation later leaves the colour's components as they are.
        int32_t n = dpArrayLen(v->u.array);
        if (n > DP_T2P_MAX_FUNCTIONS - 1)
            return KVN_FAIL(KVN_ERR_LIMIT, "Too many subfuncs, max %d", DP_T2P_MAX_FUNCTIONS);
        for (int32_t i = 0; i < n; i++)
            if (int rc = loadOne(dpDocResolve(doc, dpArrayGetObj(v->u.array, i)))) return rc;
        return 0;
    }
    return loadOne(v);
}

// Coordinates already in the record are not transformed again, so this has an effect only ahead of
// dpT2PLoadAxial or dpT2PLoadRadial.
void dpT2PSetMatrix(DPT2P* record, const DPMatrix* matrix) {
    if (record && matrix) record->matrix = *matrix;
}

// ---------------------------------------------------------------------------
// Queries

uint8_t dpT2PGetShadingType(const DPT2P* record) { return record ? record->shadingType : 0; }

// The coordinates and radii are those after the matrix, not the numbers in the dictionary. Outputs
// passed as null are skipped, and without a record the others keep their values.
void dpT2PGetCoords(const DPT2P* record, float* x0, float* y0, float* r0, float* x1, float* y1,
                    float* r1) {
    if (!record) return;
    if (x0) *x0 = record->x0;
    if (y0) *y0 = record->y0;
    if (r0) *r0 = record->r0;
    if (x1) *x1 = record->x1;
    if (y1) *y1 = record->y1;
    if (r1) *r1 = record->r1;
}

// Points into the record, so it lasts no longer than the record does, and its components change
// with every evaluation.
DPColour* dpT2PGetColourSpace(DPT2P* record) { return record ? &record->colour : nullptr; }
float dpT2PGetDomainStart(const DPT2P* record) { return record ? record->t0 : 0; }
float dpT2PGetDomainEnd(const DPT2P* record) { return record ? record->t1 : 0; }

// ---------------------------------------------------------------------------
// Colour

int dpShadingEvalFunctions(DPParseContext* ctx, DPFunction* const* functions, int32_t count,
                           DPColour* colour, float t) {
    for (int32_t i = 0; i < count; i++) {
        // Function i writes from component i onwards. Three functions of one output each fill
        // components 0, 1 and 2 of an RGB colour, and a single function of three outputs fills all
        // of them from 0. The room left shrinks with i, so nothing is written past the colour's
        // components, and functions beyond the last one are not run.
        int32_t room = std::min<int32_t>(int32_t(colour->count) - i, DP_T2P_MAX_OUTPUTS);
        if (room <= 0) break;
        float out[DP_FUNCTION_MAX_VALUES] = {};
        if (int rc = dpFunctionEval(ctx, functions[i], &t, out, 1, colour->count,
                                    DP_FUNCTION_MAX_VALUES))
            return rc;
        int32_t outputs = dpFunctionOutputCount(functions[i]);
        if (outputs <= 0) outputs = colour->count;
        // Copying stops at the function's own outputs; the rest of the buffer holds only the zeros
        // it was filled with, which would wipe out components. A function that reports no output
        // count is taken to fill the whole colour.
        int32_t n = std::min(room, outputs);
        for (int32_t k = 0; k < n; k++) colour->comps[i + k] = out[k];
    }
    return 0;
}

// The result goes into record->colour, whose former components are lost; callers copy the colour
// before evaluating again.
int dpT2PEvalFunctions(DPParseContext* ctx, DPT2P* record, float t) {
    if (!record) return 0;
    return dpShadingEvalFunctions(ctx, record->functions, record->functionCount, &record->colour,
                                  t);
}

int dpT2PGetMidColour(DPPage* page, DPT2P* record, DPColour* colour) {
    if (!record || !colour) return 0;
    // For a domain of 0..1 this is the colour at t = 0.5. It also stays behind in the record's own
    // colour.
    if (int rc = dpT2PEvalFunctions(page ? page->parseContext : nullptr, record,
                                    (record->t0 + record->t1) / 2))
        return rc;
    // The caller's pattern identity stays with the caller's record.
    DPColour keep = *colour;
    *colour = record->colour;
    colour->patternKind = keep.patternKind;
    colour->resources = keep.resources;
    colour->patternName = keep.patternName;
    colour->patternDict = keep.patternDict;
    colour->patternStream = keep.patternStream;
    return 0;
}

int dpT2PGetMidColourAlt(DPPage* page, DPT2P* record, DPColour* colour) {
    return dpT2PGetMidColour(page, record, colour);
}

// ---------------------------------------------------------------------------
// Geometry

int32_t dpT2PSteps() {
    // The count must hold still during a build: the slanted builder reads it once for its spacing,
    // and dpT2PConstructPoly reads it again for its line width. A rewrite with reuse also needs
    // the count the strips were first built with, as it takes one existing object for each strip.
    return dpGetShadingTooComplex() || dpGetWireframeMode() ? DP_T2P_COARSE_STEPS : DP_T2P_STEPS;
}

int dpT2PBuildAxialPaths(DPPage* page, DPT2P* record, DPVisObj* painted, DPColour* colourOut,
                         const DPRect* box, DPVisObj* position, int reuse) {
    return buildStrips(page, record, painted, colourOut, box, position, reuse, false);
}

int dpT2PBuildVerticalAxialPaths(DPPage* page, DPT2P* record, DPVisObj* painted,
                                 DPColour* colourOut, const DPRect* box, DPVisObj* position,
                                 int reuse) {
    return buildStrips(page, record, painted, colourOut, box, position, reuse, true);
}

int dpT2PBuildPolyPaths(DPPage* page, DPT2P* record, DPVisObj* painted, DPColour* colourOut,
                        const DPRect* boxIn, DPVisObj* position, int reuse) {
    // Paints a slanted axis with wide lines at right angles to it, from the end point back to the
    // start, with polygons at the ends. Both ends are visited, so there are steps + 1 places. For
    // a length of 100 in ten steps the lines stand 10 apart.
    DPParseContext* ctx = page ? page->parseContext : nullptr;
    const int32_t steps = dpT2PSteps();
    const double ax = double(record->x1) - record->x0, ay = double(record->y1) - record->y0;
    const double len2 = ax * ax + ay * ay;
    const float length = float(std::sqrt(len2));
    // Start and end coincide, so there is no direction to paint along, and the divisions by the
    // length below would fail. The painted object keeps its fill.
    if (length <= 0) return 0;
    const double ux = ax / length, uy = ay / length;
    DPRect box = boxOrOwn(record, boxIn);
    rectInflate(&box, 2 + length / float(steps), 2 + length / float(steps));
    const float halfStep = length / float(steps) / 2;
    for (int32_t k = 0; k <= steps; k++) {
        // From the end point back to the start point.
        DPPoint p{float(record->x1 - ax * k / steps), float(record->y1 - ay * k / steps)};
        // Projects the point onto the axis: 1 at the end point, 0 at the start. Halfway along,
        // with a domain of 0..1, t is 0.5.
        double along = ((p.x - record->x0) * ax + (p.y - record->y0) * ay) / len2;
        float t = float(record->t0 + along * (double(record->t1) - record->t0));
        if (int rc = dpT2PEvalFunctions(ctx, record, t)) return rc;
        if (k == 0) colourFirst(painted, colourOut, record->colour);
        DPVisObj* built = nullptr;
        DPPoint poly[4];
        if (k == 0 && !record->extend[1]) {
            // The end of a shading that is not extended: a filled slab from
            // the end point half a step inwards, so nothing lies beyond it.
            DPPoint q{float(p.x - ux * halfStep), float(p.y - uy * halfStep)};
            if (!slab(box, p, q, ux, uy, poly)) continue;
            built = fillOnlyPoly(page, poly, &record->colour, reuse, reuseTarget(position, reuse),
                                 length);
        } else if (k == steps) {
            DPPoint q;
            if (record->extend[0]) {
                // To the box edge beyond the start point.
                double reach = double(box.right - box.left) + double(box.top - box.bottom);
                q = DPPoint{float(p.x - ux * reach), float(p.y - uy * reach)};
                if (!slab(box, p, q, ux, uy, poly)) continue;
                built = dpT2PConstructPoly(page, poly, &record->colour, reuse,
                                           reuseTarget(position, reuse), length);
            } else {
                q = DPPoint{float(p.x + ux * halfStep), float(p.y + uy * halfStep)};
                if (!slab(box, p, q, ux, uy, poly)) continue;
                built = fillOnlyPoly(page, poly, &record->colour, reuse,
                                     reuseTarget(position, reuse), length);
            }
        } else {
            DPPoint a, b;
            if (!perpendicularCut(box, p, ux, uy, &a, &b)) continue;
            DPPathObj* path = freshPath(page, reuse, reuseTarget(position, reuse));
            if (!path) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            const float move[2] = {a.x, a.y}, line[2] = {b.x, b.y};
            KVNChain* arena = page ? page->objectArena : nullptr;
            path->segs = dpPathSegCreate(arena, DP_SEG_MOVE, move, 2);
            if (!path->segs) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            path->segs->next = dpPathSegCreate(arena, DP_SEG_LINE, line, 2);
            if (!path->segs->next) return kvnErrorOr(KVN_ERR_NO_MEMORY);
            path->paintOp = DP_PAINT_STROKE;
            path->stroke = record->colour;
            // The two extra units make neighbours overlap: lines standing 10 apart are 12 wide, so
            // each shares a band of 2 with the next.
            path->lineWidth = path->nominalLineWidth = length / float(steps) + 2;
            path->minLineWidth = 3;
            path->lineJoin = 2;
            built = finishPath(path);
        }
        if (k == 0 && record->extend[1]) {
            // An extended end: what lies beyond the end point takes its colour.
            double reach = double(box.right - box.left) + double(box.top - box.bottom);
            DPPoint q{float(p.x + ux * reach), float(p.y + uy * reach)};
            if (slab(box, p, q, ux, uy, poly)) {
                DPVisObj* beyond = fillOnlyPoly(page, poly, &record->colour, 0, nullptr, length);
                if (!beyond) return kvnErrorOr(KVN_ERR_NO_MEMORY);
                // The area beyond goes into the list ahead of the end line, which then lies on top
                // of the edge between them.
                if (!reuse && position) {
                    dpVisListInsertAfter(page, position, beyond);
                    position = beyond;
                }
            }
        }
        if (!linkBuilt(page, built, &position, reuse)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    return 0;
}

int dpT2PBuildAxial(DPPage* page, DPT2P* record, DPVisObj* painted, DPColour* colourOut,
                    const DPRect* box, DPVisObj* position, int reuse) {
    // Picks the builder from the transformed points. An axis from (0, 10) to (200, 10.3) differs
    // by 0.3 in y and is treated as horizontal, which allows plain rectangles. The y test comes
    // first, so an axis with almost no length counts as horizontal too.
    if (!record) return 0;
    if (std::fabs(record->y0 - record->y1) < 0.5f)
        return dpT2PBuildAxialPaths(page, record, painted, colourOut, box, position, reuse);
    if (std::fabs(record->x0 - record->x1) < 0.5f)
        return dpT2PBuildVerticalAxialPaths(page, record, painted, colourOut, box, position, reuse);
    return dpT2PBuildPolyPaths(page, record, painted, colourOut, box, position, reuse);
}

// The segment takes two opposite corners, not a corner with width and height.
DPVisObj* dpT2PConstructRect(DPPage* page, const DPColour* colour, int reuse, DPVisObj* obj,
                             float left, float bottom, float right, float top) {
    // On failure: "construct rect error: unable to add rect path op".
    const float corners[4] = {left, bottom, right, top};
    return filledShape(page, colour, reuse, obj, DP_SEG_RECT, corners, 4);
}

DPVisObj* dpT2PConstructPoly(DPPage* page, const DPPoint* points, const DPColour* colour, int reuse,
                             DPVisObj* obj, float length) {
    // Reads exactly four points, which must follow each other round the outline as slab delivers
    // them. If a segment cannot be made the result is null, and a reused object is then left with
    // the part of the outline built so far.
    DPPathObj* p = freshPath(page, reuse, obj);
    if (!p) return nullptr;
    KVNChain* arena = page ? page->objectArena : nullptr;
    const float first[2] = {points[0].x, points[0].y};
    p->segs = dpPathSegCreate(arena, DP_SEG_MOVE, first, 2);
    if (!p->segs) return nullptr;  // "construct poly error: unable to add poly path op"
    DPPathSeg* tail = p->segs;
    for (int i = 1; i < 4; i++) {
        const float xy[2] = {points[i].x, points[i].y};
        tail->next = dpPathSegCreate(arena, DP_SEG_LINE, xy, 2);
        if (!tail->next) return nullptr;
        tail = tail->next;
    }
    tail->next = dpPathSegCreate(arena, DP_SEG_CLOSE, nullptr, 0);
    if (!tail->next) return nullptr;
    p->paintOp = DP_PAINT_FILL_STROKE;
    p->fill = *colour;
    p->stroke = *colour;
    p->lineWidth = p->nominalLineWidth = length / float(dpT2PSteps()) + 2;
    p->minLineWidth = 3;
    p->lineJoin = 0;
    return finishPath(p);
}

DPVisObj* dpT2PConstructCircle(DPPage* page, const DPColour* colour, int reuse, DPVisObj* obj,
                               float cx, float cy, float radius) {
    // On failure: "construct circle error: unable to add circle path op".
    const float circle[3] = {cx, cy, radius};
    return filledShape(page, colour, reuse, obj, DP_SEG_CIRCLE, circle, 3);
}

int dpGroupIsShadeFill(DPVisObj* group) {
    if (!dpGroupIsShade(group)) return 0;
    // Only direct children are looked at; one path whose saved fill is a shading is enough.
    for (DPVisObj* c = dpGroupGetFirstChild(group); c; c = c->next) {
        DPPathObj* p = dpVisObjAsPath(c);
        if (p && p->savedFill && p->savedFill->space == DP_CS_SHADE) return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Pattern-stroked lines

int dpPathStrokeToRect(DPPage* page, DPVisObj* path, DPVisObj** out) {
    if (out) *out = nullptr;
    DPPathObj* p = dpVisObjAsPath(path);
    // A result of 0 means the line was left as it is. Round caps are refused because a rectangle
    // cannot show them, and so are lines too thin to give one an area.
    if (!page || !p || p->paintOp != DP_PAINT_STROKE || p->lineCap == 1 || p->lineWidth < 0.0005f)
        return 0;
    DPPoint a, b;
    if (!dpPathGetLineEnds(path, &a, &b)) return 0;
    const bool horizontal = std::fabs(a.y - b.y) < 0.0005f;
    const bool vertical = std::fabs(a.x - b.x) < 0.0005f;
    // Equal flags mean either a slanted line (both false) or a single point (both true); neither
    // turns into an upright rectangle.
    if (horizontal == vertical) return 0;
    const float half = p->lineWidth / 2;
    // Projecting caps lengthen the line by half its width at both ends. A line of width 4 from
    // (10, 50) to (110, 50) becomes the rectangle 8, 48, 112, 52; with flat ends it would span 10
    // to 110.
    const float cap = p->lineCap == 2 ? half : 0;
    DPRect r;
    if (horizontal) {
        r.left = std::min(a.x, b.x) - cap;
        r.right = std::max(a.x, b.x) + cap;
        r.bottom = a.y - half;
        r.top = a.y + half;
    } else {
        r.bottom = std::min(a.y, b.y) - cap;
        r.top = std::max(a.y, b.y) + cap;
        r.left = a.x - half;
        r.right = a.x + half;
    }
    DPVGState* style = dpvGStateCreate();
    if (!style) return 0;
    // The line's stroke colour becomes the rectangle's fill, so a pattern the line was stroked
    // with is now painted as a fill.
    dpDrawStyleSetFillColour(style, &p->stroke);
    DPVisObj* rect = dpPageDrawAddRect(page, &r, style, "add rect", 2, nullptr, 0, nullptr);
    dpvGStateFree(style);
    if (!rect) return 0;
    // The rectangle was appended at the end of the page: it takes the line's
    // place instead.
    dpVisObjUnlink(page, rect);
    // The line must still be in the list here, as it marks the place; only then is it removed.
    // After that the caller has to go on with the rectangle from out and not with the line.
    dpVisListInsertAfter(page, path, rect);
    dpVisListRemove(page, path);
    if (out) *out = rect;
    return 1;
}

// ---------------------------------------------------------------------------
// Counting

void dpPageCountPatternObjects(DPPage* page) {
    // Sets the flag that dpT2PSteps reads, so it has to run before the strips are built. The walk
    // stops as soon as the limit is passed, since the exact number does not matter; a page right
    // at the limit is not yet too complex. The flag is also cleared here, so it speaks for the
    // page counted last.
    int32_t count = 0;
    for (DPVisObj* o = page ? page->listRoot.next : nullptr; o && count <= DP_T2P_COMPLEX_COUNT;
         o = dpVisObjWalkNext(o))
        if (dpVisObjFillIsPattern(o)) count++;
    dpSetShadingTooComplex(count > DP_T2P_COMPLEX_COUNT ? 1 : 0);
}
