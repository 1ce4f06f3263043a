// Points, rectangles, quads, angles and page-rotation mappings in PDF space.
//
// All records are plain values owned by the caller; nothing here allocates or
// keeps a pointer. An output argument may be the same record as an input.
// Coordinates are 32-bit floats with y growing upwards; angles are degrees,
// counter-clockwise positive, unless a name says radians.
#pragma once

#include <cstdint>

struct DPPoint {
    float x;
    float y;
};

// Normalised when top >= bottom and right >= left; written to PDF arrays in
// the order [left bottom right top]. The all-zero rect stands for "no box".
struct DPRect {
    float top;
    float left;
    float bottom;
    float right;
};

// Corners p0 bottom-left, p1 top-left, p2 top-right, p3 bottom-right of the
// box in its own frame; the baseline p0 -> p3 gives the quad's angle.
struct DPQuad {
    DPPoint p0;
    DPPoint p1;
    DPPoint p2;
    DPPoint p3;
};

// Affine matrix [a b c d e f]: (x, y) -> (a x + c y + e, b x + d y + f).
struct DPMatrix {
    float a;
    float b;
    float c;
    float d;
    float e;
    float f;
};

struct DPPageRotation;
typedef void (*DPQuadMapFn)(const DPPageRotation* rotation, DPQuad* quad);

// A page's rotation: the page as displayed is `width` x `height`; `map` turns
// quads into displayed space (null for no rotation). When a mirror is
// installed, `map` is pageFlipQuadX and the turn it replaced is in `innerMap`.
struct DPPageRotation {
    float width;
    float height;
    DPQuadMapFn map;
    DPQuadMapFn innerMap;
    uint8_t code;  // quarter turns: 0 none, 1 Rotate 90, 2 Rotate 180, 3 Rotate 270
};

// ---- Rectangles ----
void rectNormalise(DPRect* r);
void rectZero(DPRect* r);
int rectIsEmpty(const DPRect* r);
int rectEqual(const DPRect* a, const DPRect* b);
float rectArea(const DPRect* r);
int rectIsLarger(const DPRect* a, const DPRect* b);
void rectCentre(DPPoint* out, const DPRect* r);
void rectInflate(DPRect* r, float dx, float dy);
void rectScale(DPRect* r, float factor);
void rectAddPoint(const DPPoint* p, DPRect* r);
// An empty rect gives the other; two empty rects leave `out` unchanged, so an
// all-zero rect is the start value of an accumulating union.
void rectUnion(DPRect* out, const DPRect* a, const DPRect* b);
void rectUnionRaw(DPRect* out, const DPRect* a, const DPRect* b);
// 1 and the common part when they overlap with positive extent; else 0 and an
// all-zero `out`.
int rectIntersect(DPRect* out, const DPRect* a, const DPRect* b);
int rectOverlap(const DPRect* a, const DPRect* b);
inline int rectIntersects(const DPRect* a, const DPRect* b) { return rectOverlap(a, b); }
int rectOverlapX(const DPRect* a, const DPRect* b);  // touching counts
int rectOverlapY(const DPRect* a, const DPRect* b);  // touching counts
int rectOverlapXOrY(const DPRect* a, const DPRect* b);
int rectWithinYTol(const DPRect* a, const DPRect* b);
int rectOverlapPercentY(const DPRect* a, const DPRect* b, float* percent);
int rectWithin(const DPRect* a, const DPRect* b);
int rectContainsPoint(const DPRect* r, const DPPoint* p);
inline int rectHasPoint(const DPRect* r, const DPPoint* p) { return rectContainsPoint(r, p); }
int rectContainsPointTol(const DPRect* r, const DPPoint* p, float tolerance);
float rectPointDistance(const DPRect* r, float x, float y);
// Side codes: 1 b lies left of a, 2 right, 4 above, 8 below, +16 overlapping.
float rectRelation(const DPRect* a, const DPRect* b, int32_t* side);
float rectDistance(const DPRect* a, const DPRect* b);
int rectAlike(const DPRect* a, const DPRect* b);
void rectDebugPrint(const DPRect* r);

// Names used by callers elsewhere for the tests above.
inline int rectWithinX(const DPRect* a, const DPRect* b) { return rectWithin(a, b); }
inline int rectOverlapYTol(const DPRect* a, const DPRect* b) { return rectWithinYTol(a, b); }
inline int rectTouches(const DPRect* a, const DPRect* b) { return rectOverlapXOrY(a, b); }
inline int valuesAlike(const DPRect* a, const DPRect* b) { return rectAlike(a, b); }

// ---- Points ----
int pointEqual(const DPPoint* a, const DPPoint* b);
float pointDistance(float x1, float y1, float x2, float y2);
inline float pointDistance(const DPPoint* a, const DPPoint* b) {
    return pointDistance(a->x, a->y, b->x, b->y);
}
float pointDistanceSq(float x1, float y1, float x2, float y2);
float vecLength(float x, float y);
double pointAngle(const DPPoint* from, const DPPoint* to);  // radians
double radToDeg(double radians);
double degToRad(double degrees);

// Rotations about a centre (counter-clockwise, degrees) and the bounding rect
// of a quad, shared with the content layer.
void dpPointRotate(DPPoint* p, double angle, float cx, float cy);
void dpQuadRotate(DPQuad* q, double angle, float cx, float cy);  // no-op below 0.0005 degrees
void dpQuadToRect(DPRect* out, const DPQuad* q);

// ---- Quads: measurements ----
double quadAngle(const DPQuad* q);  // 0 for null
inline double quadGetAngle(const DPQuad* q) { return quadAngle(q); }
void quadSize(const DPQuad* q, float* width, float* height);
void quadSideLengths(float* width, float* height, const DPQuad* q);
void quadCentre(DPPoint* out, const DPQuad* q);
void quadBounds(DPRect* out, const DPQuad* q);
void quadToUpright(DPQuad* q);
void quadFromRect(DPQuad* out, const DPRect* r);
int quadIsZero(const DPQuad* q);
void quadNormalise(DPQuad* q);
void quadMove(DPQuad* q, float dx, float dy);  // null does nothing
void quadTranslate(DPQuad* q, float dx, float dy);
int quadStartsNear(const DPQuad* q, const DPPoint* p, float tolerance);
// Callers that hold the quad's first corner as a point.
inline int quadStartsNear(const DPPoint* start, const DPPoint* p, float tolerance) {
    DPQuad q = {*start, {}, {}, {}};
    return quadStartsNear(&q, p, tolerance);
}
float quadPointDistance(const DPQuad* q, const DPPoint* p);
double quadAngleToPoint(const DPQuad* q, const DPPoint* p);  // radians
inline double quadAngleToPoint(const DPPoint* from, const DPPoint* to) { return pointAngle(from, to); }
double quadAngleToPointDeg(const DPQuad* q, const DPPoint* p);

// ---- Quads: construction and combination ----
void quadFromLine(DPQuad* out, const DPPoint* start, const DPPoint* end, float thickness);
void quadInflate(DPQuad* q, float dx, float dy);
// 1 when the union kept the rotation, 0 when it fell back to an upright box.
int quadUnion(DPQuad* out, const DPQuad* a, const DPQuad* b);
inline int quadUnionTo(DPQuad* out, const DPQuad* a, const DPQuad* b) { return quadUnion(out, a, b); }

// ---- Quads: tests and distances ----
int quadContainsPoint(const DPQuad* q, const DPPoint* p);
int quadContainsPointTol(const DPQuad* q, const DPPoint* p, float tolerance);
int quadContainsQuad(const DPQuad* inner, const DPQuad* outer);
int quadsIntersect(const DPQuad* a, const DPQuad* b);
float quadDistance(const DPQuad* a, const DPQuad* b);
float quadOverlapPercentY(const DPQuad* a, const DPQuad* b);

// Names used by callers elsewhere for the operations above.
inline void quadToRect(DPQuad* q) { quadToUpright(q); }
inline void quadUnrotatePoint(DPPoint* out, const DPQuad* q) { quadCentre(out, q); }
inline float quadVerticalOverlap(const DPQuad* a, const DPQuad* b) { return quadOverlapPercentY(a, b); }
inline float quadAngleBetween(const DPQuad* a, const DPQuad* b) { return quadOverlapPercentY(a, b); }

// ---- Lines and segments ----
int segmentIntersect(const DPPoint* p1, const DPPoint* p2, const DPPoint* q1, const DPPoint* q2);
int segmentIntersectPoint(const DPPoint* p1, const DPPoint* p2, const DPPoint* q1, const DPPoint* q2,
                          DPPoint* out);
inline int lineQuadIntersect(const DPPoint* p1, const DPPoint* p2, const DPPoint* q1,
                             const DPPoint* q2, DPPoint* out) {
    return segmentIntersectPoint(p1, p2, q1, q2, out);
}
float lineSlope(float x1, float x2, float y1, float y2);
float lineSlopeInv(float a, float b, float c, float d);
float lineIntercept(float x, float y, float slope);

// ---- Page rotation ----
// Forward: unrotated page space to the page as displayed (then the mirror).
// Back: displayed to unrotated; undoes the quarter turn only, never a mirror.
void rotQuad90(const DPPageRotation* rot, DPQuad* q);
void rotQuad180(const DPPageRotation* rot, DPQuad* q);
void rotQuad270(const DPPageRotation* rot, DPQuad* q);
void pageFlipQuadX(const DPPageRotation* rot, DPQuad* q);
// The same function (not a wrapper), so a record that installs it still reads
// as mirrored.
inline constexpr DPQuadMapFn pageFlipQuadY = pageFlipQuadX;
void pageRotQuad(const DPPageRotation* rot, DPQuad* q);
void pageRotRect(const DPPageRotation* rot, DPRect* r);
void pageRotPoint(const DPPageRotation* rot, DPPoint* p);
void pageRotQuadBack(const DPPageRotation* rot, DPQuad* q);
void pageRotRectBack(const DPPageRotation* rot, DPRect* r);
void pageRotPointBack(const DPPageRotation* rot, DPPoint* p);
void rectMirrorX(const DPPageRotation* rot, DPRect* r);

// Names used by callers elsewhere for the back mappings.
inline void pageRotRectCopy(const DPPageRotation* rot, DPRect* r) { pageRotRectBack(rot, r); }
inline void pageRotPointInPlace(const DPPageRotation* rot, DPPoint* p) { pageRotPointBack(rot, p); }
