// Crop marks: a set of eight marks drawn as one path, or the same marks
// found among the page's single short lines.
#include "dpd/page/dpcropmarks.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "global/core/kvnerror.h"

namespace {

constexpr float kTol = 0.0005f;     // equal coordinates
constexpr float kThin = 1.0f;       // a rectangle this thin is a line
constexpr float kLengthTol = 1.0f;  // equal mark lengths
constexpr int kMaxStrokeSegments = 16;
constexpr int kMaxStrokeNodes = 32;
// Frames compared in the single-line search before it gives up: a page of
// rules cannot make the search run long.
constexpr long kMaxFrameChecks = 4000000;

bool same(float a, float b) { return std::fabs(a - b) <= kTol; }

struct Seg {
    float x0, y0, x1, y1;
};

struct Line {
    float x0, y0, x1, y1, length;
};

// top-left h, top-left v, top-right h, top-right v, bottom-right h,
// bottom-right v, bottom-left h, bottom-left v.
struct MarkSet {
    Seg s[8];
};

enum { TLH, TLV, TRH, TRV, BRH, BRV, BLH, BLV };

bool descendingXY(const Seg& a, const Seg& b) {
    if (!same(a.x0, b.x0)) return a.x0 > b.x0;
    if (!same(a.y0, b.y0)) return a.y0 > b.y0;
    return false;
}

bool sameSeg(const Seg& a, const Seg& b) {
    return same(a.x0, b.x0) && same(a.y0, b.y0) && same(a.x1, b.x1) && same(a.y1, b.y1);
}

// The segment with its left (horizontal) or lower (vertical) end first.
Seg ordered(Seg s) {
    bool vertical = same(s.x0, s.x1);
    if (vertical ? s.y0 > s.y1 : s.x0 > s.x1) std::swap(s.x0, s.x1), std::swap(s.y0, s.y1);
    return s;
}

// The segments of a stroked path of move/line pairs (a close-path only
// after a line), sorted, repeats dropped; false otherwise.
bool strokedSegments(const DPPathObj* p, std::vector<Seg>* out) {
    int nodes = 0;
    const DPPathSeg* move = nullptr;
    uint32_t last = 0;
    for (const DPPathSeg* s = p->segs; s; s = s->next) {
        if (++nodes > kMaxStrokeNodes) return false;
        const uint32_t op = dpPathSegOp(s);
        if (op == DP_SEG_MOVE && !move && dpPathSegCount(s) >= 2) {
            move = s;
        } else if (op == DP_SEG_LINE && move && dpPathSegCount(s) >= 2) {
            if (int(out->size()) >= kMaxStrokeSegments) return false;
            out->push_back(Seg{move->coords[0], move->coords[1], s->coords[0], s->coords[1]});
            move = nullptr;
        } else if (!(op == DP_SEG_CLOSE && last == DP_SEG_LINE)) {
            return false;
        }
        last = op;
    }
    if (move) return false;
    std::sort(out->begin(), out->end(), descendingXY);
    out->erase(std::unique(out->begin(), out->end(), sameSeg), out->end());
    return true;
}

// The eight thin rectangles of a filled path as segments through their
// middles; false for anything else.
bool filledSegments(const DPPathObj* p, float maxLen, std::vector<Seg>* out) {
    const DPPathSeg* s = p->segs;
    while (s) {
        if (dpPathSegOp(s) != DP_SEG_MOVE || dpPathSegCount(s) < 2) return false;
        float xs[4], ys[4];
        xs[0] = s->coords[0], ys[0] = s->coords[1];
        s = s->next;
        for (int k = 1; k < 4; k++, s = s->next) {
            if (!s || dpPathSegOp(s) != DP_SEG_LINE || dpPathSegCount(s) < 2) return false;
            xs[k] = s->coords[0], ys[k] = s->coords[1];
        }
        while (s && dpPathSegOp(s) == DP_SEG_CLOSE) s = s->next;
        // Axis-aligned: each side keeps x or y.
        for (int k = 0; k < 4; k++) {
            int n = (k + 1) % 4;
            if (!same(xs[k], xs[n]) && !same(ys[k], ys[n])) return false;
        }
        float left = *std::min_element(xs, xs + 4), right = *std::max_element(xs, xs + 4);
        float bottom = *std::min_element(ys, ys + 4), top = *std::max_element(ys, ys + 4);
        float w = right - left, h = top - bottom;
        if (w <= kThin && h <= maxLen) {
            float x = (left + right) / 2;
            out->push_back(Seg{x, bottom, x, top});
        } else if (h <= kThin && w <= maxLen) {
            float y = (bottom + top) / 2;
            out->push_back(Seg{left, y, right, y});
        } else {
            return false;
        }
        if (out->size() > 8) return false;
    }
    if (out->size() != 8) return false;
    std::sort(out->begin(), out->end(), descendingXY);
    return true;
}

// The eight segments as a mark set in its fixed order; false when they are
// no such set, or a mark is longer than maxLen.
bool markSetOf(const std::vector<Seg>& segs, float maxLen, MarkSet* set) {
    if (segs.size() != 8) return false;
    std::vector<Seg> h, v;
    for (const Seg& raw : segs) {
        Seg s = ordered(raw);
        if (s.x1 - s.x0 > maxLen || s.y1 - s.y0 > maxLen) return false;
        if (same(s.y0, s.y1) && !same(s.x0, s.x1))
            h.push_back(s);
        else if (same(s.x0, s.x1) && !same(s.y0, s.y1))
            v.push_back(s);
        else
            return false;
    }
    if (h.size() != 4 || v.size() != 4) return false;
    // Two rows of horizontal marks, two columns of vertical ones.
    std::sort(h.begin(), h.end(), [](const Seg& a, const Seg& b) { return a.y0 > b.y0; });
    std::sort(v.begin(), v.end(), [](const Seg& a, const Seg& b) { return a.x0 < b.x0; });
    if (!same(h[0].y0, h[1].y0) || !same(h[2].y0, h[3].y0) || same(h[1].y0, h[2].y0)) return false;
    if (!same(v[0].x0, v[1].x0) || !same(v[2].x0, v[3].x0) || same(v[1].x0, v[2].x0)) return false;
    auto byX = [](const Seg& a, const Seg& b) { return a.x0 < b.x0; };
    auto byYDown = [](const Seg& a, const Seg& b) { return a.y0 > b.y0; };
    std::sort(h.begin(), h.begin() + 2, byX);
    std::sort(h.begin() + 2, h.end(), byX);
    std::sort(v.begin(), v.begin() + 2, byYDown);
    std::sort(v.begin() + 2, v.end(), byYDown);
    set->s[TLH] = h[0], set->s[TRH] = h[1], set->s[BLH] = h[2], set->s[BRH] = h[3];
    set->s[TLV] = v[0], set->s[BLV] = v[1], set->s[TRV] = v[2], set->s[BRV] = v[3];
    return true;
}

bool sameSet(const MarkSet& a, const MarkSet& b) {
    for (int i = 0; i < 8; i++)
        if (!sameSeg(a.s[i], b.s[i])) return false;
    return true;
}

DPRect trimOf(const MarkSet& m) {
    return DPRect{m.s[TLH].y0, m.s[TLV].x0, m.s[BRH].y0, m.s[BRV].x0};
}

DPRect bleedOf(const MarkSet& m) {
    return DPRect{m.s[TLV].y0, m.s[TLH].x1, m.s[BRV].y1, m.s[BRH].x0};
}

bool paints(const DPPathObj* p) {
    return p->paintOp != DP_PAINT_END && p->paintOp != DP_PAINT_CLIP &&
           p->paintOp != DP_PAINT_EOCLIP;
}

// A horizontal or vertical line, or a rectangle less than 1 thick, as a
// line of at most maxLen; false otherwise.
bool singleLine(DPPathObj* p, float maxLen, Line* out, bool* vertical) {
    DPPoint a, b;
    if (dpPathIsHorizontalLine(p) || dpPathIsVerticalLine(p)) {
        if (!dpPathGetLineEnds(p, &a, &b)) return false;
    } else if (dpPathIsRectangle(p)) {
        // The rectangle's own points: a stroked one's box holds its line width.
        DPRect box{-1e30f, 1e30f, 1e30f, -1e30f};
        for (const DPPathSeg* s = p->segs; s; s = s->next)
            for (uint32_t k = 0; k + 1 < dpPathSegCount(s); k += 2) {
                box.left = std::min(box.left, s->coords[k]),
                box.right = std::max(box.right, s->coords[k]);
                box.bottom = std::min(box.bottom, s->coords[k + 1]),
                box.top = std::max(box.top, s->coords[k + 1]);
            }
        if (box.top - box.bottom < kThin) {
            float y = (box.top + box.bottom) / 2;
            a = DPPoint{box.left, y}, b = DPPoint{box.right, y};
        } else if (box.right - box.left < kThin) {
            float x = (box.left + box.right) / 2;
            a = DPPoint{x, box.bottom}, b = DPPoint{x, box.top};
        } else {
            return false;
        }
    } else {
        return false;
    }
    *vertical = same(a.x, b.x);
    if (*vertical ? a.y > b.y : a.x > b.x) std::swap(a, b);
    float length = *vertical ? b.y - a.y : b.x - a.x;
    if (length > maxLen) return false;
    *out = Line{a.x, a.y, b.x, b.y, length};
    return true;
}

// Keeps the lines that belong to a run of exactly two equal neighbours.
template <typename Equal>
void keepPairs(std::vector<Line>* lines, Equal equal) {
    std::vector<Line> kept;
    size_t i = 0, n = lines->size();
    while (i < n) {
        size_t j = i + 1;
        while (j < n && equal((*lines)[j - 1], (*lines)[j])) j++;
        if (j - i == 2) kept.push_back((*lines)[i]), kept.push_back((*lines)[i + 1]);
        i = j;
    }
    lines->swap(kept);
}

bool lengthsMatch(const Line& a, const Line& b) {
    return std::fabs(a.length - b.length) <= kLengthTol;
}

// Two marks on one row (horizontal) or column (vertical) with partners on
// another: the four lines of one direction of a frame.
struct Frame {
    Line tl, tr, bl, br;
};

// The horizontal frames: a row pair whose two lines each have a column
// partner on one other row, lower than it.
std::vector<Frame> horizontalFrames(const std::vector<Line>& h) {
    std::map<std::pair<long, long>, std::vector<size_t>> columns;
    auto key = [](const Line& l) {
        return std::make_pair(std::lround(double(l.x0) / kTol / 4),
                              std::lround(double(l.x1) / kTol / 4));
    };
    for (size_t i = 0; i < h.size(); i++) columns[key(h[i])].push_back(i);
    auto partner = [&](size_t i) -> const Line* {
        const std::vector<size_t>& c = columns[key(h[i])];
        for (size_t k : c)
            if (k != i && !same(h[k].y0, h[i].y0) && lengthsMatch(h[k], h[i])) return &h[k];
        return nullptr;
    };
    std::vector<Frame> frames;
    for (size_t i = 0; i + 1 < h.size(); i += 2) {
        size_t left = h[i].x0 < h[i + 1].x0 ? i : i + 1, right = left == i ? i + 1 : i;
        const Line* pl = partner(left);
        const Line* pr = partner(right);
        if (!pl || !pr || !same(pl->y0, pr->y0) || !(pl->y0 < h[i].y0)) continue;
        frames.push_back(Frame{h[left], h[right], *pl, *pr});
    }
    return frames;
}

// The vertical frames: a column pair whose two lines each have a row
// partner on one other column, right of it.
std::vector<Frame> verticalFrames(const std::vector<Line>& v) {
    std::map<std::pair<long, long>, std::vector<size_t>> rows;
    auto key = [](const Line& l) {
        return std::make_pair(std::lround(double(l.y0) / kTol / 4),
                              std::lround(double(l.y1) / kTol / 4));
    };
    for (size_t i = 0; i < v.size(); i++) rows[key(v[i])].push_back(i);
    auto partner = [&](size_t i) -> const Line* {
        const std::vector<size_t>& r = rows[key(v[i])];
        for (size_t k : r)
            if (k != i && !same(v[k].x0, v[i].x0) && lengthsMatch(v[k], v[i])) return &v[k];
        return nullptr;
    };
    std::vector<Frame> frames;
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
        size_t top = v[i].y0 > v[i + 1].y0 ? i : i + 1, bottom = top == i ? i + 1 : i;
        const Line* pt = partner(top);
        const Line* pb = partner(bottom);
        if (!pt || !pb || !same(pt->x0, pb->x0) || !(pt->x0 > v[i].x0)) continue;
        frames.push_back(Frame{v[top], *pt, v[bottom], *pb});
    }
    return frames;
}

// A frame of single lines: trim and bleed; false when none passes.
bool frameFromLines(std::vector<Line> h, std::vector<Line> v, DPRect* trim, DPRect* bleed) {
    if (h.size() <= 3 || v.size() <= 3) return false;
    auto hByColumn = [](const Line& a, const Line& b) {
        if (!same(a.x0, b.x0)) return a.x0 > b.x0;
        return !same(a.y0, b.y0) && a.y0 > b.y0;
    };
    auto vByRow = [](const Line& a, const Line& b) {
        if (!same(a.y0, b.y0)) return a.y0 > b.y0;
        return !same(a.x0, b.x0) && a.x0 > b.x0;
    };
    std::sort(h.begin(), h.end(), hByColumn);
    std::sort(v.begin(), v.end(), vByRow);
    auto repeatH = [](const Line& a, const Line& b) {
        return same(a.x0, b.x0) && same(a.x1, b.x1) && same(a.y0, b.y0) && lengthsMatch(a, b);
    };
    auto repeatV = [](const Line& a, const Line& b) {
        return same(a.y0, b.y0) && same(a.y1, b.y1) && same(a.x0, b.x0) && lengthsMatch(a, b);
    };
    h.erase(std::unique(h.begin(), h.end(), repeatH), h.end());
    v.erase(std::unique(v.begin(), v.end(), repeatV), v.end());
    if (h.size() <= 3 || v.size() <= 3) return false;
    // Pairs in one column (horizontal marks) or one row (vertical marks).
    keepPairs(&h, [](const Line& a, const Line& b) {
        return same(a.x0, b.x0) && same(a.x1, b.x1) && lengthsMatch(a, b);
    });
    keepPairs(&v, [](const Line& a, const Line& b) {
        return same(a.y0, b.y0) && same(a.y1, b.y1) && lengthsMatch(a, b);
    });
    if (h.size() <= 3 || v.size() <= 3) return false;
    // Pairs on one row (horizontal) or one column (vertical).
    std::sort(h.begin(), h.end(), [](const Line& a, const Line& b) {
        if (!same(a.y0, b.y0)) return a.y0 > b.y0;
        return !same(a.x0, b.x0) && a.x0 > b.x0;
    });
    std::sort(v.begin(), v.end(), [](const Line& a, const Line& b) {
        if (!same(a.x0, b.x0)) return a.x0 > b.x0;
        return !same(a.y0, b.y0) && a.y0 > b.y0;
    });
    keepPairs(&h,
              [](const Line& a, const Line& b) { return same(a.y0, b.y0) && lengthsMatch(a, b); });
    keepPairs(&v,
              [](const Line& a, const Line& b) { return same(a.x0, b.x0) && lengthsMatch(a, b); });
    if (h.size() <= 3 || v.size() <= 3) return false;

    std::vector<Frame> hf = horizontalFrames(h), vf = verticalFrames(v);
    // Vertical frames by the x of their left column, for the look-up.
    std::sort(vf.begin(), vf.end(),
              [](const Frame& a, const Frame& b) { return a.tl.x0 < b.tl.x0; });
    long checks = 0;
    for (const Frame& f : hf) {
        const float len = f.tl.length;
        // The left column lies right of the top-left mark's inner end, within a mark.
        auto from = std::lower_bound(vf.begin(), vf.end(), f.tl.x1 - kLengthTol,
                                     [](const Frame& a, float x) { return a.tl.x0 < x; });
        for (auto it = from; it != vf.end() && it->tl.x0 < f.tl.x1 + len; ++it) {
            if (++checks > kMaxFrameChecks) return false;
            const Frame& g = *it;
            if (!lengthsMatch(f.tl, g.tl)) continue;
            const float left = g.tl.x0, right = g.tr.x0, top = f.tl.y0, bottom = f.bl.y0;
            const float gaps[4] = {left - f.tl.x1, f.tr.x0 - right, left - f.bl.x1,
                                   f.br.x0 - right};
            bool ok = true;
            for (float gap : gaps)
                ok = ok && gap > -kLengthTol && gap < len && std::fabs(gap - gaps[0]) <= kLengthTol;
            // The vertical marks stand beyond the rows of the horizontal ones.
            const float vgaps[4] = {g.tl.y0 - top, g.tr.y0 - top, bottom - g.bl.y1,
                                    bottom - g.br.y1};
            for (float gap : vgaps) ok = ok && gap > -kLengthTol && gap < len;
            if (!ok) continue;
            *trim = DPRect{top, left, bottom, right};
            *bleed = DPRect{g.tl.y0, f.tl.x1, g.br.y1, f.br.x0};
            return true;
        }
    }
    return false;
}

}  // namespace

int dpPageFindCropMarks(DPPage* page, DPRect* out, int mode) {
    if (!out) return 0;
    *out = DPRect{};
    if (!page) return 0;
    int status = 0;
    DPVisObj* first = dpPageGetFirstVisual(page, &status);
    if (status) return status;
    if (!first) return 0;
    const DPRect& media = page->mediaBox;
    const float maxLen =
        0.2f * std::min(std::fabs(media.right - media.left), std::fabs(media.top - media.bottom));
    std::vector<MarkSet> sets;
    std::vector<Line> horizontal, vertical;
    std::vector<DPVisObj*> pending{first};
    std::vector<Seg> segs;
    while (!pending.empty()) {
        DPVisObj* o = pending.back();
        pending.pop_back();
        for (; o; o = o->next) {
            if (o->kind == DP_VIS_GROUP) {
                if (DPVisObj* child = dpGroupGetFirstChild(o)) pending.push_back(child);
                continue;
            }
            DPPathObj* p = dpVisObjAsPath(o);
            if (!p || !paints(p)) continue;
            segs.clear();
            MarkSet set;
            bool isSet = false;
            if (p->paintOp == DP_PAINT_STROKE)
                isSet = strokedSegments(p, &segs) && markSetOf(segs, maxLen, &set);
            else if (p->paintOp == DP_PAINT_FILL || p->paintOp == DP_PAINT_EOFILL)
                isSet = filledSegments(p, maxLen, &segs) && markSetOf(segs, maxLen, &set);
            if (isSet) {
                if (sets.empty() || !sameSet(sets.back(), set)) sets.push_back(set);
                continue;
            }
            Line line;
            bool isVertical = false;
            if (singleLine(p, maxLen, &line, &isVertical))
                (isVertical ? vertical : horizontal).push_back(line);
        }
    }
    const bool trim = mode == DP_CROP_MARKS_TRIM;
    if (!sets.empty()) {
        size_t chosen = 0;
        for (size_t i = 1; i < sets.size(); i++) {
            float value = sets[i].s[TLH].x1, before = sets[i - 1].s[TLH].x1;
            if (trim ? value > before : value < before) chosen = i;
        }
        *out = trim ? trimOf(sets[chosen]) : bleedOf(sets[chosen]);
        return 0;
    }
    DPRect trimBox, bleedBox;
    if (frameFromLines(std::move(horizontal), std::move(vertical), &trimBox, &bleedBox))
        *out = trim ? trimBox : bleedBox;
    return 0;
}

int dpPageGetAutoBleedBox(DPPage* page, DPRect* out) {
    return dpPageFindCropMarks(page, out, DP_CROP_MARKS_BLEED);
}

int dpPageGetAutoTrimBox(DPPage* page, DPRect* out) {
    return dpPageFindCropMarks(page, out, DP_CROP_MARKS_TRIM);
}
