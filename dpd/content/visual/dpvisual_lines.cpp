// Lines of text: text objects grouped into lines by their vertical overlap
// in their own rotated frame, each line sorted along its baseline.
#include <algorithm>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnmem.h"
#include "global/text/utils_path.h"

namespace {

// Objects overlapping less than this share of the smaller height (percent)
// start a new line.
constexpr float kSameLinePercent = 75.5f;

// Turning the quad back by the text's angle makes its lines horizontal, so heights and overlaps of
// slanted text can be compared in y.
DPRect uprightBox(DPVisObj* obj) {
    DPQuad q = obj->quad;
    dpQuadRotate(&q, -dpTextGetAngle(obj), 0, 0);
    DPRect r;
    dpQuadToRect(&r, &q);
    return r;
}

void sortLine(std::vector<DPVisObj*>& line) {
    if (line.size() > 1)
        shell_sort(line.data(), line.size(), sizeof(DPVisObj*),
                   [](const void* a, const void* b) { return visObjRotatedCompareCB(a, b); });
}

}  // namespace

// Both quads are turned by the angle of the first object, which puts them in one frame. The result
// is 1 or 0 and never negative: it just tells whether a lies behind b.
int visObjRotatedCompareCB(const void* a, const void* b) {
    DPVisObj* oa = *static_cast<DPVisObj* const*>(a);
    DPVisObj* ob = *static_cast<DPVisObj* const*>(b);
    double angle = dpTextGetAngle(oa);
    DPQuad qa = oa->quad, qb = ob->quad;
    dpQuadRotate(&qa, -angle, 0, 0);
    dpQuadRotate(&qb, -angle, 0, 0);
    return qa.p1.x > qb.p1.x ? 1 : 0;
}

// count gives the input length and receives the output length. The result is a newly allocated
// array; the objects themselves are not copied or relinked.
DPVisObj** dpLineBuildFromText(DPVisObj** objects, int32_t* count) {
    int32_t n = count ? *count : 0;
    if (count) *count = 0;
    if (!objects || n <= 0) return nullptr;
    std::vector<DPVisObj*> result, line;
    DPRect prev{};
    for (int32_t i = 0; i < n; i++) {
        DPVisObj* obj = objects[i];
        if (!obj || obj->kind != DP_VIS_TEXT) continue;
        DPRect r = uprightBox(obj);
        float percent = 0;
        // Each object is measured against the one before it, not the whole line: an overlap of 80
        // percent continues the line, 70 starts a new one.
        if (!line.empty() &&
            (!rectOverlapPercentY(&r, &prev, &percent) || percent < kSameLinePercent)) {
            sortLine(line);
            result.insert(result.end(), line.begin(), line.end());
            line.clear();
        }
        line.push_back(obj);
        prev = r;
    }
    sortLine(line);
    result.insert(result.end(), line.begin(), line.end());
    if (result.empty()) return nullptr;
    auto** out = static_cast<DPVisObj**>(
        kvnMalloc(result.size() * sizeof(DPVisObj*), "dpLineBuildFromText"));
    if (!out) return nullptr;
    std::copy(result.begin(), result.end(), out);
    if (count) *count = int32_t(result.size());
    return out;
}
