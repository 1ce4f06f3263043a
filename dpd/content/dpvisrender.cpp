#include "dpd/content/dpvisrender.h"

#include <cmath>

#include "dpd/content/dppath.h"
#include "dpd/content/dpvisual.h"
#include "dpd/page/dppagebox.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/kvnerror.h"
#include "global/quad.h"

float dpVisObjComputeOpacity(DPPage* page, DPVisObj* obj) {
    (void)page;
    KVN_PENDING("dpVisObjComputeOpacity");
    return obj ? obj->opacity : 1.0f;
}

int dpVisObjFillIsPattern(DPVisObj* obj) {
    (void)obj;
    KVN_PENDING("dpVisObjFillIsPattern");
    return 0;
}

int dpVisObjStrokeIsPattern(DPVisObj* obj) {
    (void)obj;
    KVN_PENDING("dpVisObjStrokeIsPattern");
    return 0;
}

namespace {

// The path's rectangle in page space, when its segments are one.
bool pathRectangle(const DPPathObj* p, DPRect* out) {
    const DPPathSeg* seg = p->segs;
    if (!seg) return false;
    if (dpPathSegOp(seg) == DP_SEG_RECT && dpPathSegCount(seg) >= 4) {
        for (const DPPathSeg* s = seg->next; s; s = s->next)
            if (dpPathSegOp(s) != DP_SEG_CLOSE) return false;
        float x = seg->coords[0], y = seg->coords[1], w = seg->coords[2], h = seg->coords[3];
        *out = DPRect{std::fmax(y, y + h), std::fmin(x, x + w), std::fmin(y, y + h),
                      std::fmax(x, x + w)};
        return true;
    }
    DPPoint pts[5];
    int n = 0;
    for (const DPPathSeg* s = seg; s; s = s->next) {
        uint32_t op = dpPathSegOp(s);
        if (op == DP_SEG_CLOSE) continue;
        if ((op != DP_SEG_MOVE && op != DP_SEG_LINE) || dpPathSegCount(s) < 2) return false;
        if ((op == DP_SEG_MOVE) != (n == 0) || n == 5) return false;
        pts[n++] = DPPoint{s->coords[0], s->coords[1]};
    }
    if (n == 5) {
        if (std::fabs(pts[4].x - pts[0].x) > 0.0005f || std::fabs(pts[4].y - pts[0].y) > 0.0005f)
            return false;
        n = 4;
    }
    if (n != 4) return false;
    for (int i = 0; i < 4; i++) {
        const DPPoint& a = pts[i];
        const DPPoint& b = pts[(i + 1) % 4];
        if (std::fabs(a.x - b.x) > 0.0005f && std::fabs(a.y - b.y) > 0.0005f) return false;
    }
    DPRect r{pts[0].y, pts[0].x, pts[0].y, pts[0].x};
    for (int i = 1; i < 4; i++) rectAddPoint(&pts[i], &r);
    *out = r;
    return true;
}

}  // namespace

int dpPathCoversCropBox(DPPage* page, DPVisObj* path) {
    DPPathObj* p = dpVisObjAsPath(path);
    if (!page || !p) return 0;
    DPRect rect;
    if (!pathRectangle(p, &rect)) return 0;
    if (!dpMatrixIsIdentity(&p->transform)) {
        DPRect moved;
        dpRectTransform(&moved, &p->transform, &rect);
        rect = moved;
    }
    rectNormalise(&rect);
    DPRect crop;
    dpPageGetCropBox(page, &crop);
    rectNormalise(&crop);
    const float t = 0.0005f;
    return rect.left <= crop.left + t && rect.right >= crop.right - t &&
           rect.bottom <= crop.bottom + t && rect.top >= crop.top - t;
}
