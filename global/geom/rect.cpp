// Points and axis-aligned rectangles. These sit in the inner loops of layout
// analysis and rendering: no allocation, nothing called but sqrt.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "global/core/kvncontext.h"
#include "global/geom/quad.h"

namespace {

constexpr float kEqualTol = 0.0005f;
constexpr float kInsideTol = 0.1f;
constexpr float kEdgeTol = 1.0f;
constexpr float kAlikeTol = 5.0f;

inline bool spansOverlapY(const DPRect* a, const DPRect* b) {
    return !(a->bottom > b->top || b->bottom > a->top);
}

inline bool spansOverlapX(const DPRect* a, const DPRect* b) {
    return !(b->left > a->right || a->left > b->right);
}

inline float hypotOf(double dx, double dy) { return static_cast<float>(std::sqrt(dx * dx + dy * dy)); }

}  // namespace

void rectNormalise(DPRect* r) {
    float top = std::max(r->top, r->bottom), bottom = std::min(r->top, r->bottom);
    float left = std::min(r->left, r->right), right = std::max(r->left, r->right);
    *r = {top, left, bottom, right};
}

void rectZero(DPRect* r) { *r = {0, 0, 0, 0}; }

int rectIsEmpty(const DPRect* r) { return r->top == r->bottom && r->left == r->right; }

int rectEqual(const DPRect* a, const DPRect* b) {
    return std::fabs(a->top - b->top) < kEqualTol && std::fabs(a->left - b->left) < kEqualTol &&
           std::fabs(a->bottom - b->bottom) < kEqualTol && std::fabs(a->right - b->right) < kEqualTol;
}

float rectArea(const DPRect* r) { return (r->right - r->left) * (r->top - r->bottom); }

int rectIsLarger(const DPRect* a, const DPRect* b) { return rectArea(a) > rectArea(b); }

void rectCentre(DPPoint* out, const DPRect* r) {
    *out = {(r->left + r->right) / 2, (r->top + r->bottom) / 2};
}

void rectInflate(DPRect* r, float dx, float dy) {
    r->left -= dx;
    r->right += dx;
    r->top += dy;
    r->bottom -= dy;
}

void rectScale(DPRect* r, float factor) {
    float w = r->right - r->left, h = r->top - r->bottom;
    rectInflate(r, (factor * w - w) / 2, (factor * h - h) / 2);
}

void rectAddPoint(const DPPoint* p, DPRect* r) {
    if (p->x > r->right)
        r->right = p->x;
    else if (p->x < r->left)
        r->left = p->x;
    if (p->y > r->top)
        r->top = p->y;
    else if (p->y < r->bottom)
        r->bottom = p->y;
}

void rectUnionRaw(DPRect* out, const DPRect* a, const DPRect* b) {
    *out = {std::max(a->top, b->top), std::min(a->left, b->left), std::min(a->bottom, b->bottom),
            std::max(a->right, b->right)};
}

void rectUnion(DPRect* out, const DPRect* a, const DPRect* b) {
    if (rectIsEmpty(a)) {
        if (!rectIsEmpty(b)) *out = *b;
    } else if (rectIsEmpty(b)) {
        *out = *a;
    } else {
        rectUnionRaw(out, a, b);
    }
}

int rectOverlap(const DPRect* a, const DPRect* b) {
    return !(a->left >= b->right || a->top <= b->bottom || a->right <= b->left || a->bottom >= b->top);
}

int rectIntersect(DPRect* out, const DPRect* a, const DPRect* b) {
    if (!rectOverlap(a, b)) {
        rectZero(out);
        return 0;
    }
    *out = {std::min(a->top, b->top), std::max(a->left, b->left), std::max(a->bottom, b->bottom),
            std::min(a->right, b->right)};
    return 1;
}

int rectOverlapX(const DPRect* a, const DPRect* b) { return spansOverlapX(a, b); }

int rectOverlapY(const DPRect* a, const DPRect* b) { return spansOverlapY(a, b); }

int rectOverlapXOrY(const DPRect* a, const DPRect* b) {
    bool x = a->left < b->right && b->left < a->right;
    bool y = a->bottom < b->top && b->bottom < a->top;
    return x || y;
}

int rectWithinYTol(const DPRect* a, const DPRect* b) {
    // Only one end of b may stick out of a, by less than one point.
    if (b->bottom >= a->bottom) return b->top <= a->top || std::fabs(b->top - a->top) < kEdgeTol;
    return b->top <= a->top && std::fabs(b->bottom - a->bottom) < kEdgeTol;
}

int rectOverlapPercentY(const DPRect* a, const DPRect* b, float* percent) {
    if (a->bottom > b->top || a->top < b->bottom) return 0;
    double smaller = std::min(static_cast<double>(a->top) - a->bottom, static_cast<double>(b->top) - b->bottom);
    if (std::fabs(smaller) < kEqualTol) {
        *percent = 0;
    } else {
        double common = static_cast<double>(std::min(a->top, b->top)) - std::max(a->bottom, b->bottom);
        *percent = static_cast<float>(std::min(common * 100 / smaller, 100.0));
    }
    return 1;
}

int rectWithin(const DPRect* a, const DPRect* b) {
    // a may stick out of b by at most 0.1 on each side and must overlap it.
    if (a->right <= b->left || a->right - b->right > kInsideTol) return 0;
    if (b->right <= a->left || b->left - a->left > kInsideTol) return 0;
    if (a->top <= b->bottom || a->top - b->top > kInsideTol) return 0;
    if (b->bottom - a->bottom > kInsideTol || b->top <= a->bottom) return 0;
    return 1;
}

int rectContainsPoint(const DPRect* r, const DPPoint* p) {
    return r->left <= p->x && p->x <= r->right && r->bottom <= p->y && p->y <= r->top;
}

int rectContainsPointTol(const DPRect* r, const DPPoint* p, float tolerance) {
    if ((p->x < r->left && r->left - p->x > tolerance) || (p->x > r->right && p->x - r->right > tolerance))
        return 0;
    if (r->bottom <= p->y && p->y <= r->top) return 1;
    float off = p->y < r->bottom ? r->bottom - p->y : p->y - r->top;
    return off <= tolerance;
}

float rectPointDistance(const DPRect* r, float x, float y) {
    if (r->bottom <= y && y <= r->top) {
        if (x < r->left) return r->left - x;
        if (x > r->right) return x - r->right;
        return 0;
    }
    if (r->left <= x && x <= r->right) return y < r->bottom ? r->bottom - y : y - r->top;
    // Diagonally off the box: measured to the centre, not the nearest corner.
    DPPoint c;
    rectCentre(&c, r);
    return hypotOf(static_cast<double>(x) - c.x, static_cast<double>(y) - c.y);
}

float rectRelation(const DPRect* a, const DPRect* b, int32_t* side) {
    // Mirror b into the lower-left quadrant around a's centre, so one set of
    // comparisons covers every side.
    float cx = (a->left + a->right) / 2, cy = (a->top + a->bottom) / 2;
    DPRect m = *b;
    int32_t h = 1, v = 8;
    if ((b->left + b->right) / 2 > cx) {
        m.left = 2 * cx - b->right;
        m.right = 2 * cx - b->left;
        h = 2;
    }
    if (cy < (b->top + b->bottom) / 2) {
        m.top = 2 * cy - b->bottom;
        m.bottom = 2 * cy - b->top;
        v = 4;
    }
    bool overlapY = (m.bottom <= a->bottom && a->bottom <= m.top) || (a->bottom <= m.bottom && m.bottom <= a->top);
    bool overlapX = (m.left <= a->left && a->left <= m.right) || (a->left <= m.left && m.left <= a->right);
    int32_t code;
    double dist;
    if (overlapY && overlapX) {
        code = 16 + h + v;
        dist = std::min(static_cast<double>(m.top) - a->bottom, static_cast<double>(m.right) - a->left);
    } else if (overlapY) {
        code = h;
        dist = static_cast<double>(a->left) - m.right;
    } else if (overlapX) {
        code = v;
        dist = static_cast<double>(a->bottom) - m.top;
    } else {
        code = h + v;
        dist = hypotOf(static_cast<double>(a->left) - m.right, static_cast<double>(a->bottom) - m.top);
    }
    if (side) *side = code;
    return static_cast<float>(dist);
}

float rectDistance(const DPRect* a, const DPRect* b) {
    auto gap = [](float u, float w) { return std::fabs(static_cast<double>(u) - w); };
    bool overlapY = spansOverlapY(a, b), overlapX = spansOverlapX(a, b);
    double best = -1;  // the facing-edge gap, when there is one
    if (overlapY) {
        best = overlapX ? std::min(gap(a->bottom, b->top), gap(b->bottom, a->top))
                        : std::min(gap(a->left, b->right), gap(b->left, a->right));
    } else if (overlapX) {
        best = std::min(gap(a->bottom, b->top), gap(b->bottom, a->top));
    }
    double corners[4] = {
        hypotOf(static_cast<double>(a->right) - b->left, static_cast<double>(a->top) - b->bottom),
        hypotOf(static_cast<double>(a->right) - b->left, static_cast<double>(a->bottom) - b->top),
        hypotOf(static_cast<double>(a->left) - b->right, static_cast<double>(a->bottom) - b->top),
        hypotOf(static_cast<double>(a->left) - b->right, static_cast<double>(a->top) - b->bottom),
    };
    double result = *std::min_element(corners, corners + 4);
    if (best > 0) result = std::min(result, best);
    return static_cast<float>(result);
}

int rectAlike(const DPRect* a, const DPRect* b) {
    const float av[4] = {a->top, a->left, a->bottom, a->right};
    const float bv[4] = {b->top, b->left, b->bottom, b->right};
    for (int i = 0; i < 4; i++)
        if (std::fabs(av[i]) - std::fabs(bv[i]) > kAlikeTol) return 0;
    return 1;
}

void rectDebugPrint(const DPRect* r) {
    char text[200];
    snprintf(text, sizeof text, "l=%.1f t=%.1f r=%.1f b=%.1f w=%.1f h=%.1f", r->left, r->top, r->right, r->bottom,
             r->right - r->left, r->top - r->bottom);
    kvnDebug(__FILE__, __LINE__, "%s", text);
}

int pointEqual(const DPPoint* a, const DPPoint* b) {
    return std::fabs(a->x - b->x) < kEqualTol && std::fabs(a->y - b->y) < kEqualTol;
}

float pointDistance(float x1, float y1, float x2, float y2) {
    return hypotOf(static_cast<double>(x2) - x1, static_cast<double>(y2) - y1);
}

float pointDistanceSq(float x1, float y1, float x2, float y2) {
    double dx = static_cast<double>(x2) - x1, dy = static_cast<double>(y2) - y1;
    return static_cast<float>(dx * dx + dy * dy);
}

float vecLength(float x, float y) { return hypotOf(x, y); }
