// Quads (possibly rotated boxes), angles, segment intersection and the page
// quarter-turn and mirror mappings. Angles are computed in double precision,
// coordinates stay 32-bit floats; nothing is allocated.
#include <algorithm>
#include <cmath>

#include "global/geom/quad.h"

namespace {

constexpr double kDegPerRad = 57.29577951308232;
constexpr double kRadPerDeg = 0.017453292519943295;
constexpr float kEqualTol = 0.0005f;   // equality, level and vertical tests
constexpr float kLevelSnap = 0.01f;    // a baseline rising less than this is level
constexpr float kSegmentSlack = 0.1f;  // intersection points may lie this far off a segment
constexpr double kAngleTol = 0.0005;
constexpr double kUnionAngleTol = 1.0;  // quads this close in angle unite in their own frame

// Lets loops step through p0 to p3 as four points in a row. This relies on DPQuad declaring them
// one after the other; a field put between them would be taken for a corner.
DPPoint* corners(DPQuad* q) { return &q->p0; }
const DPPoint* corners(const DPQuad* q) { return &q->p0; }

// The direction of (dx, dy) in degrees with a nearly level rise snapped to 0
// and the result folded into [-179, 181).
double foldedAngle(float dx, float dy) {
    if (dy != 0 && std::fabs(dy) < kLevelSnap) dy = 0;
    // Level text running right, the common case, needs no arc tangent: its
    // angle is zero, signed as atan2 signs it.
    if (dy == 0 && dx > 0) return double(dy);
    double deg = std::atan2(static_cast<double>(dy), static_cast<double>(dx)) * kDegPerRad;
    // Moves the jump in the angle away from 180, where text running left would flip sign on
    // rounding. -179.8 becomes 180.2, which quadUnion can compare with 179.8 by plain subtraction.
    return deg < -179 ? deg + 360 : deg;
}

// A copy of `q` turned by -angle about the origin, into the frame where a
// quad of that angle is upright.
DPQuad levelled(const DPQuad* q, double angle) {
    // The turn is about the origin, not a corner, so callers can bring a second quad or a point
    // into the same frame with the same angle, and turn results back about (0, 0).
    DPQuad c = *q;
    dpQuadRotate(&c, -angle, 0, 0);
    return c;
}

void cornerRange(const DPQuad* q, float* minX, float* maxX, float* minY, float* maxY) {
    const DPPoint* p = corners(q);
    *minX = *maxX = p[0].x;
    *minY = *maxY = p[0].y;
    for (int i = 1; i < 4; i++) {
        *minX = std::min(*minX, p[i].x);
        *maxX = std::max(*maxX, p[i].x);
        *minY = std::min(*minY, p[i].y);
        *maxY = std::max(*maxY, p[i].y);
    }
}

bool inRangeTol(float v, float lo, float hi, float tol) { return !(lo - v > tol || v - hi > tol); }

// Slope and intercept of a non-vertical segment; a nearly horizontal one is
// taken as exactly level at its first point.
void lineOf(const DPPoint* a, const DPPoint* b, double* m, double* c) {
    double dy = static_cast<double>(b->y) - a->y;
    if (std::fabs(dy) < kEqualTol) {
        *m = 0;
        *c = a->y;
    } else {
        *m = dy / (static_cast<double>(b->x) - a->x);
        *c = a->y - *m * a->x;
    }
}

// A box test is enough because the point already lies on the segment's line. The slack lets
// segments that stop just short of each other meet, and absorbs rounding on level or vertical
// ones, whose box is flat.
bool withinSegment(const DPPoint* a, const DPPoint* b, double x, double y) {
    double slack = kSegmentSlack;
    return x >= std::min(a->x, b->x) - slack && x <= std::max(a->x, b->x) + slack &&
           y >= std::min(a->y, b->y) - slack && y <= std::max(a->y, b->y) + slack;
}

// w and h are the displayed size, so for codes 1 and 3 the unrotated page is h wide and w high.
// With w 792 and h 612, code 1 sends (0, 0) to (0, 612): bottom-left becomes top-left. Other codes
// leave the point alone.
void forwardPoint(int code, float w, float h, DPPoint* p) {
    float x = p->x, y = p->y;
    switch (code) {
        case 1: *p = {y, h - x}; break;
        case 2: *p = {w - x, h - y}; break;
        case 3: *p = {w - y, x}; break;
        default: break;
    }
}

// Undoes forwardPoint given the same w and h: code 1 takes (0, 612) back to (612 - 612, 0). A
// change to one switch needs its match in the other.
void inversePoint(int code, float w, float h, DPPoint* p) {
    float x = p->x, y = p->y;
    switch (code) {
        case 1: *p = {h - y, x}; break;
        case 2: *p = {w - x, h - y}; break;
        case 3: *p = {y, w - x}; break;
        default: break;
    }
}

bool isMirrored(const DPPageRotation* rot) { return rot->map == pageFlipQuadX; }

// Forward mapping of the record's code, then the mirror when one is installed.
void displayPoint(const DPPageRotation* rot, DPPoint* p) {
    forwardPoint(rot->code, rot->width, rot->height, p);
    if (isMirrored(rot)) p->x = rot->width - p->x;
}

void mapQuadCorners(int code, const DPPageRotation* rot, DPQuad* q) {
    if (!rot) return;
    for (DPPoint* p = corners(q); p != corners(q) + 4; p++) forwardPoint(code, rot->width, rot->height, p);
}

// Maps a rect through its bottom-left and top-right corners and normalises.
template <typename MapPoint>
void mapRect(DPRect* r, MapPoint map) {
    // Two opposite corners are enough, since quarter turns and mirrors keep the sides parallel to
    // the axes. The corners can trade places, as when code 2 puts `a` at the top right, hence the
    // normalising afterwards.
    DPPoint a{r->left, r->bottom}, b{r->right, r->top};
    map(&a);
    map(&b);
    *r = {b.y, a.x, a.y, b.x};
    rectNormalise(r);
}

}  // namespace

// ---- Rotations shared with the content layer ----

void dpPointRotate(DPPoint* p, double angle, float cx, float cy) {
    double rad = angle * kRadPerDeg, c = std::cos(rad), s = std::sin(rad);
    // Both offsets are read before p->x is written, because the new y needs the old x. Turning (1,
    // 0) by 90 about the origin gives (0, 1).
    double x = static_cast<double>(p->x) - cx, y = static_cast<double>(p->y) - cy;
    p->x = static_cast<float>(cx + c * x - s * y);
    p->y = static_cast<float>(cy + s * x + c * y);
}

void dpQuadRotate(DPQuad* q, double angle, float cx, float cy) {
    if (std::fabs(angle) < kAngleTol) return;
    for (DPPoint* p = corners(q); p != corners(q) + 4; p++) dpPointRotate(p, angle, cx, cy);
}

void dpQuadToRect(DPRect* out, const DPQuad* q) {
    float minX, maxX, minY, maxY;
    cornerRange(q, &minX, &maxX, &minY, &maxY);
    *out = {maxY, minX, minY, maxX};
}

// ---- Angles ----

double radToDeg(double radians) { return radians * kDegPerRad; }

double degToRad(double degrees) { return degrees * kRadPerDeg; }

double pointAngle(const DPPoint* from, const DPPoint* to) {
    return std::atan2(static_cast<double>(to->y) - from->y, static_cast<double>(to->x) - from->x);
}

double quadAngle(const DPQuad* q) {
    if (!q) return 0;
    float dx = q->p3.x - q->p0.x, dy = q->p3.y - q->p0.y;
    // In an upright quad of zero width the side from p1 down to p0 points at -90, and adding 90
    // gives 0. An all-zero quad also ends up here and reads as 90.
    if (dx == 0 && std::fabs(dy) < kLevelSnap)  // no baseline: the left side gives the direction
        return std::atan2(static_cast<double>(q->p0.y) - q->p1.y, static_cast<double>(q->p0.x) - q->p1.x) * kDegPerRad +
               90;
    return foldedAngle(dx, dy);
}

double quadAngleToPoint(const DPQuad* q, const DPPoint* p) { return pointAngle(&q->p0, p); }

double quadAngleToPointDeg(const DPQuad* q, const DPPoint* p) {
    return foldedAngle(p->x - q->p0.x, p->y - q->p0.y);
}

// ---- Measurements ----

void quadSize(const DPQuad* q, float* width, float* height) {
    // Measured in the quad's own frame, so the height is square to the baseline. quadSideLengths
    // gives the length of the left side instead, which is longer when the quad is sheared.
    DPQuad l = levelled(q, quadAngle(q));
    if (width) *width = std::fabs(l.p3.x - l.p0.x);
    if (height) *height = std::fabs(l.p1.y - l.p0.y);
}

void quadSideLengths(float* width, float* height, const DPQuad* q) {
    *width = pointDistance(&q->p1, &q->p2);
    *height = pointDistance(&q->p1, &q->p0);
}

void quadCentre(DPPoint* out, const DPQuad* q) {
    double angle = quadAngle(q);
    DPQuad l = levelled(q, angle);
    DPRect r;
    dpQuadToRect(&r, &l);
    rectCentre(out, &r);
    // Reverses the turn made by levelled, about the same origin, to bring the centre back to page
    // space.
    dpPointRotate(out, angle, 0, 0);
}

void quadBounds(DPRect* out, const DPQuad* q) { dpQuadToRect(out, q); }

void quadFromRect(DPQuad* out, const DPRect* r) {
    *out = {{r->left, r->bottom}, {r->left, r->top}, {r->right, r->top}, {r->right, r->bottom}};
}

void quadToUpright(DPQuad* q) {
    DPRect r;
    quadBounds(&r, q);
    quadFromRect(q, &r);
}

int quadIsZero(const DPQuad* q) {
    const DPPoint* p = corners(q);
    return std::all_of(p, p + 4, [](const DPPoint& c) { return c.x == 0 && c.y == 0; });
}

// Expects an upright quad. It swaps x values and y values separately, judging x by the top edge
// and y by the left side alone, so a tilted quad would come out with its corners mixed; quadUnion
// levels rotated quads before calling it.
void quadNormalise(DPQuad* q) {
    if (q->p1.x > q->p2.x) {
        std::swap(q->p1.x, q->p2.x);
        std::swap(q->p0.x, q->p3.x);
    }
    if (q->p1.y < q->p0.y) {
        std::swap(q->p0.y, q->p1.y);
        std::swap(q->p2.y, q->p3.y);
    }
}

void quadTranslate(DPQuad* q, float dx, float dy) {
    for (DPPoint* p = corners(q); p != corners(q) + 4; p++) {
        p->x += dx;
        p->y += dy;
    }
}

void quadMove(DPQuad* q, float dx, float dy) {
    if (q) quadTranslate(q, dx, dy);
}

// The neighbourhood is a square, not a circle, and the test is strict: with tolerance 0 even an
// identical point is not near.
int quadStartsNear(const DPQuad* q, const DPPoint* p, float tolerance) {
    return std::fabs(q->p0.x - p->x) < tolerance && std::fabs(q->p0.y - p->y) < tolerance;
}

float quadPointDistance(const DPQuad* q, const DPPoint* p) { return pointDistance(&q->p0, p); }

// ---- Construction and combination ----

void quadFromLine(DPQuad* out, const DPPoint* start, const DPPoint* end, float thickness) {
    // The end is turned level about the start, the box is built there with half the thickness
    // added on all four sides, and the result is turned back. (0, 0) to (100, 0) with thickness 2
    // gives x from -1 to 101 and y from -1 to 1.
    double angle = foldedAngle(end->x - start->x, end->y - start->y);
    DPPoint e2 = *end;
    dpPointRotate(&e2, -angle, start->x, start->y);
    float e = thickness / 2;
    *out = {{start->x - e, start->y - e}, {start->x - e, start->y + e}, {e2.x + e, start->y + e},
            {e2.x + e, start->y - e}};
    dpQuadRotate(out, angle, start->x, start->y);
}

void quadInflate(DPQuad* q, float dx, float dy) {
    double angle = quadAngle(q);
    DPQuad l = levelled(q, angle);
    // dx goes on at both ends, so a quad 100 wide grows to 104 with dx 2. The sign follows the
    // corner order, so growth is outwards even when p0 lies right of p3; dy works the same way
    // below.
    float sx = l.p0.x <= l.p3.x ? dx : -dx;
    l.p0.x -= sx;
    l.p1.x -= sx;
    l.p2.x += sx;
    l.p3.x += sx;
    float sy = l.p0.y <= l.p1.y ? dy : -dy;
    l.p0.y -= sy;
    l.p3.y -= sy;
    l.p1.y += sy;
    l.p2.y += sy;
    dpQuadRotate(&l, angle, 0, 0);
    *q = l;
}

int quadUnion(DPQuad* out, const DPQuad* a, const DPQuad* b) {
    double angleA = quadAngle(a), angleB = quadAngle(b);
    // Zero quads count as empty and have to be settled before the angles are compared, because
    // quadAngle reads 90 for them.
    if (quadIsZero(a)) {
        *out = *b;
        return 1;
    }
    if (quadIsZero(b)) {
        *out = *a;
        return 1;
    }
    DPQuad qa = *a, qb = *b;
    double turnBack = 0;
    int kept = 1;
    if (std::fabs(angleA) < kAngleTol && std::fabs(angleB) < kAngleTol) {
        // Level quads: each baseline is flattened to its lower end.
        for (DPQuad* q : {&qa, &qb}) {
            quadNormalise(q);
            q->p0.y = q->p3.y = std::min(q->p0.y, q->p3.y);
        }
    } else if (std::fabs(angleA - angleB) < kUnionAngleTol) {
        // Each quad is levelled by its own angle but the union is turned back by a's, so swapping
        // the arguments can change the result slightly.
        dpQuadRotate(&qa, -angleA, 0, 0);
        dpQuadRotate(&qb, -angleB, 0, 0);
        quadNormalise(&qa);
        quadNormalise(&qb);
        turnBack = angleA;
    } else {
        // There is no common frame for, say, 0 and 45 degrees, so bounding boxes are united
        // instead. turnBack stays 0, which makes the final rotation do nothing.
        quadToUpright(&qa);
        quadToUpright(&qb);
        kept = 0;
    }
    DPQuad u = {{std::min(qa.p0.x, qb.p0.x), std::min(qa.p0.y, qb.p0.y)},
                {std::min(qa.p1.x, qb.p1.x), std::max(qa.p1.y, qb.p1.y)},
                {std::max(qa.p2.x, qb.p2.x), std::max(qa.p2.y, qb.p2.y)},
                {std::max(qa.p3.x, qb.p3.x), std::min(qa.p3.y, qb.p3.y)}};
    dpQuadRotate(&u, turnBack, 0, 0);
    *out = u;
    return kept;
}

// ---- Tests and distances ----

int quadContainsPointTol(const DPQuad* q, const DPPoint* p, float tolerance) {
    double angle = quadAngle(q);
    DPQuad l = levelled(q, angle);
    DPPoint pt = *p;
    // This is the limit dpQuadRotate uses. Below it levelled leaves the quad unturned, so the
    // point must stay unturned too or the two would be in different frames.
    if (std::fabs(angle) >= kAngleTol) dpPointRotate(&pt, -angle, 0, 0);
    float minX, maxX, minY, maxY;
    cornerRange(&l, &minX, &maxX, &minY, &maxY);
    return inRangeTol(pt.x, minX, maxX, tolerance) && inRangeTol(pt.y, minY, maxY, tolerance);
}

int quadContainsPoint(const DPQuad* q, const DPPoint* p) { return quadContainsPointTol(q, p, 0); }

int quadContainsQuad(const DPQuad* inner, const DPQuad* outer) {
    if (!inner || !outer) return 0;
    return quadContainsPoint(outer, &inner->p1) && quadContainsPoint(outer, &inner->p2) &&
           quadContainsPoint(outer, &inner->p0) && quadContainsPoint(outer, &inner->p3);
}

// Tests each side of one quad against each side of the other, with (i + 1) % 4 closing p3 back to
// p0. Only outlines count: a quad lying well inside the other gives 0.
int quadsIntersect(const DPQuad* a, const DPQuad* b) {
    const DPPoint* pa = corners(a);
    const DPPoint* pb = corners(b);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            if (segmentIntersect(&pa[i], &pa[(i + 1) % 4], &pb[j], &pb[(j + 1) % 4])) return 1;
    return 0;
}

// Both boxes are taken in a's frame. If b has another angle its bounding box there stands in for
// it, so swapping the arguments can change the distance.
float quadDistance(const DPQuad* a, const DPQuad* b) {
    double angle = quadAngle(a);
    DPQuad la = levelled(a, angle), lb = levelled(b, angle);
    DPRect ra, rb;
    dpQuadToRect(&ra, &la);
    dpQuadToRect(&rb, &lb);
    return rectRelation(&ra, &rb, nullptr);
}

float quadOverlapPercentY(const DPQuad* a, const DPQuad* b) {
    if (!a || !b) return 0;
    double angle = quadAngle(a);
    DPQuad la = levelled(a, angle), lb = levelled(b, angle);
    float ax0, ax1, aMin, aMax, bx0, bx1, bMin, bMax;
    cornerRange(&la, &ax0, &ax1, &aMin, &aMax);
    cornerRange(&lb, &bx0, &bx1, &bMin, &bMax);
    if (aMin > bMax || aMax < bMin) return 0;
    // The percentage is of the smaller height, so a low quad beside a tall one can reach 100.
    // Spans 0 to 10 and 5 to 25 share 5 of 10, giving 50.
    double smaller = std::min(static_cast<double>(aMax) - aMin, static_cast<double>(bMax) - bMin);
    if (std::fabs(smaller) < kEqualTol) return 0;
    double common = static_cast<double>(std::min(aMax, bMax)) - std::max(aMin, bMin);
    return static_cast<float>(std::min(common * 100 / smaller, 100.0));
}

// ---- Lines and segments ----

int segmentIntersectPoint(const DPPoint* p1, const DPPoint* p2, const DPPoint* q1, const DPPoint* q2,
                          DPPoint* out) {
    bool pVertical = std::fabs(p2->x - p1->x) < kEqualTol;
    bool qVertical = std::fabs(q2->x - q1->x) < kEqualTol;
    if (pVertical && qVertical) return 0;
    double x, y, m, c;
    if (pVertical || qVertical) {
        // Where the other segment's line crosses the vertical one's x.
        const DPPoint* v = pVertical ? p1 : q1;
        if (pVertical)
            lineOf(q1, q2, &m, &c);
        else
            lineOf(p1, p2, &m, &c);
        x = v->x;
        y = m * x + c;
    } else {
        double m2, c2;
        lineOf(p1, p2, &m, &c);
        lineOf(q1, q2, &m2, &c2);
        if (std::fabs(m - m2) < kEqualTol) return 0;  // parallel, collinear included
        // Solves m * x + c = m2 * x + c2. For (0, 0)-(10, 10) and (0, 10)-(10, 0), m is 1, c 0, m2
        // -1 and c2 10, so x = 10 / 2 = 5 and y = 5.
        x = (c2 - c) / (m - m2);
        y = c + m * x;
    }
    if (!withinSegment(p1, p2, x, y) || !withinSegment(q1, q2, x, y)) return 0;
    if (out) *out = {static_cast<float>(x), static_cast<float>(y)};
    return 1;
}

int segmentIntersect(const DPPoint* p1, const DPPoint* p2, const DPPoint* q1, const DPPoint* q2) {
    return segmentIntersectPoint(p1, p2, q1, q2, nullptr);
}

// Takes both x values first, then both y values. When the run is under 0.0005 the rise itself is
// returned, which avoids dividing by almost nothing.
float lineSlope(float x1, float x2, float y1, float y2) {
    float run = x2 - x1;
    return std::fabs(run) < kEqualTol ? y2 - y1 : (y2 - y1) / run;
}

// The divisor is a - b, so the result is lineSlope of the same arguments with its sign flipped:
// (0, 10, 0, 5) gives -0.5 here and 0.5 there. For a tiny divisor both return d - c.
float lineSlopeInv(float a, float b, float c, float d) {
    float den = a - b;
    return std::fabs(den) < kEqualTol ? d - c : (d - c) / den;
}

float lineIntercept(float x, float y, float slope) { return y - slope * x; }

// ---- Page rotation ----

void rotQuad90(const DPPageRotation* rot, DPQuad* q) { mapQuadCorners(1, rot, q); }
void rotQuad180(const DPPageRotation* rot, DPQuad* q) { mapQuadCorners(2, rot, q); }
void rotQuad270(const DPPageRotation* rot, DPQuad* q) { mapQuadCorners(3, rot, q); }

void pageFlipQuadX(const DPPageRotation* rot, DPQuad* q) {
    if (!rot) return;
    // The turn comes first because rot->width is the displayed width and fits only turned
    // coordinates. innerMap must not be pageFlipQuadX itself, or the call would recurse without
    // end.
    if (rot->innerMap) rot->innerMap(rot, q);
    for (DPPoint* p = corners(q); p != corners(q) + 4; p++) p->x = rot->width - p->x;
}

// The turn is taken from `code`, not from `map`, so the two fields have to agree for this to match
// a call through `map`.
void pageRotQuad(const DPPageRotation* rot, DPQuad* q) {
    if (!rot) return;
    for (DPPoint* p = corners(q); p != corners(q) + 4; p++) displayPoint(rot, p);
}

void pageRotRect(const DPPageRotation* rot, DPRect* r) {
    if (!rot) return;
    mapRect(r, [rot](DPPoint* p) { displayPoint(rot, p); });
}

void pageRotPoint(const DPPageRotation* rot, DPPoint* p) {
    if (rot) displayPoint(rot, p);
}

void pageRotQuadBack(const DPPageRotation* rot, DPQuad* q) {
    if (!rot) return;
    for (DPPoint* p = corners(q); p != corners(q) + 4; p++) inversePoint(rot->code, rot->width, rot->height, p);
}

void pageRotRectBack(const DPPageRotation* rot, DPRect* r) {
    // Without a rotation record the rect is still normalised, whereas pageRotRect leaves it
    // untouched.
    mapRect(r, [rot](DPPoint* p) {
        if (rot) inversePoint(rot->code, rot->width, rot->height, p);
    });
}

void pageRotPointBack(const DPPageRotation* rot, DPPoint* p) {
    if (rot) inversePoint(rot->code, rot->width, rot->height, p);
}

void rectMirrorX(const DPPageRotation* rot, DPRect* r) {
    // Kept because r->left is overwritten before the new right edge is worked out from it. The
    // edges trade roles to stay in order: on a page 600 wide, 100 to 150 becomes 450 to 500.
    float left = r->left;
    r->left = rot->width - r->right;
    r->right = rot->width - left;
}
