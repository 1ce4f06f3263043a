#include "dpd/text/dptltables.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <new>
#include <vector>

#include "dpd/content/dpbezier.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlgalley.h"
#include "dpd/text/dptline.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"
#include "global/text/ichar.h"
#include "global/text/utils_path.h"

namespace {

constexpr double kGroupAngle = 0.25;   // degrees a left-edge group's members may differ
constexpr float kGroupX = 0.125f;      // how far apart their starts may lie
constexpr double kSameAngle = 0.0005;  // degrees within which two angles are one
constexpr float kFar = 1000000.0f;     // where the band right of a text object ends
constexpr float kMergeReach = 72;      // the farthest gaps in successive lines merge over
constexpr int32_t kTicksEvery = 250;   // objects and gaps between two looks at the clock

// Coordinates in the frame turned upright by an angle: a point turned by
// minus the angle about the page origin, and back.
struct Frame {
    double c = 1, s = 0;
    explicit Frame(double degrees) {
        const double r = degToRad(degrees);
        c = std::cos(r), s = std::sin(r);
    }
    DPPoint up(const DPPoint& p) const {
        return {float(p.x * c + p.y * s), float(-p.x * s + p.y * c)};
    }
    DPPoint back(const DPPoint& p) const {
        return {float(p.x * c - p.y * s), float(p.x * s + p.y * c)};
    }
    DPRect upBox(const DPQuad& q) const {
        const DPPoint a = up(q.p0), b = up(q.p1), d = up(q.p2), e = up(q.p3);
        return {std::max({a.y, b.y, d.y, e.y}), std::min({a.x, b.x, d.x, e.x}),
                std::min({a.y, b.y, d.y, e.y}), std::max({a.x, b.x, d.x, e.x})};
    }
    DPQuad backQuad(const DPRect& r) const {
        return {back({r.left, r.bottom}), back({r.left, r.top}), back({r.right, r.top}),
                back({r.right, r.bottom})};
    }
};

bool finite(const DPRect& r) {
    return std::isfinite(r.top) && std::isfinite(r.left) && std::isfinite(r.bottom) &&
           std::isfinite(r.right);
}

DPRect boundsOf(const DPQuad& q) {
    DPRect r;
    quadBounds(&r, &q);
    rectNormalise(&r);
    return r;
}

// The order of the sorts here: positions less than a point apart are equal.
int wholeOrder(double d) {
    d = std::trunc(d);
    return d > 0 ? 1 : d < 0 ? -1 : 0;
}

bool isBlankCode(uint32_t u) {
    return u <= 32 || u == DP_TEXT_SYNTHETIC_SPACE || icisspace(ichar(u));
}

// One text object of the page as both detectors see it.
struct TextItem {
    DPVisObj* obj;
    DPRect box;  // bounds of its quad in page space
    double angle;
    int32_t chars;
    bool blank;         // nothing but blanks: it draws no text to measure by
    DPPoint start;      // where its first char starts
    int32_t clipFirst;  // its enclosing clip paths in the clip list, innermost first
    int32_t clipCount;
};

struct PageText {
    std::vector<TextItem> items;
    std::vector<DPVisObj*> clips;
};

// The clip paths that enclose the object, innermost first, each once.
void collectClips(DPVisObj* obj, std::vector<DPVisObj*>* clips, TextItem* item) {
    item->clipFirst = int32_t(clips->size());
    for (DPVisObj* g = dpVisObjGetParent(obj); g && g->kind == DP_VIS_GROUP;
         g = dpVisObjGetParent(g)) {
        DPGroupObj* group = dpVisObjAsGroup(g);
        if (!group || group->groupKind != DP_GROUP_CLIP) continue;
        DPVisObj* clip = dpGroupGetFirstChild(g);
        if (!clip || clip == obj) continue;
        auto from = clips->begin() + item->clipFirst;
        if (std::find(from, clips->end(), clip) == clips->end()) clips->push_back(clip);
    }
    item->clipCount = int32_t(clips->size()) - item->clipFirst;
}

// The page's text objects in display-list order, depth first; those whose
// geometry is not a number are left out.
void collectText(DPPage* page, DPVisObj* first, PageText* text) {
    dpPageCacheVisObjParents(page);
    for (DPVisObj* o = first; o; o = dpVisObjWalkNext(o)) {
        DPTextObj* t = dpVisObjAsText(o);
        if (!t || !t->chars || !t->chars->count) continue;
        TextItem item{};
        item.obj = o;
        item.box = boundsOf(o->quad);
        if (!finite(item.box)) continue;
        item.angle = dpTextGetAngle(o);
        if (!std::isfinite(item.angle)) continue;
        item.chars = int32_t(std::min<uint64_t>(t->chars->count, INT32_MAX));
        bool started = false;
        for (uint64_t i = 0; i < t->chars->count; i++) {
            const CharStringEntry& e = t->chars->chars[i];
            if (dpTextCharIsSkipped(&e)) continue;
            item.start = {e.x0, e.y0};
            started = true;
            break;
        }
        if (!started || !std::isfinite(item.start.x) || !std::isfinite(item.start.y)) continue;
        item.blank = true;
        if (CharString* u = dpTextGetUnicodeCharString(o)) {
            for (uint64_t i = 0; i < u->count && item.blank; i++)
                if (!dpTextCharIsSkipped(&u->chars[i]) && !isBlankCode(u->chars[i].code))
                    item.blank = false;
            free(u);
        }
        collectClips(o, &text->clips, &item);
        text->items.push_back(item);
    }
}

// The items by height on the page: each lands in the bands of equal height
// its box spans (or, spanning many, in a list asked every time), so that a
// search along a line looks at the objects near that line only.
class BandIndex {
public:
    explicit BandIndex(const std::vector<TextItem>& items) : items_(items) {
        if (items.empty()) return;
        double lo = items[0].box.bottom, hi = items[0].box.top;
        for (const TextItem& t : items)
            lo = std::min<double>(lo, t.box.bottom), hi = std::max<double>(hi, t.box.top);
        count_ = int32_t(std::clamp<size_t>(items.size() / 2, 1, 1024));
        lo_ = lo;
        step_ = (hi - lo) / count_;
        if (!(step_ > 0) || !std::isfinite(step_)) step_ = 1, count_ = 1;
        bands_.resize(size_t(count_));
        for (size_t i = 0; i < items.size(); i++) {
            const int32_t b0 = band(items[i].box.bottom), b1 = band(items[i].box.top);
            if (b1 - b0 > 32) {
                tall_.push_back(int32_t(i));
                continue;
            }
            for (int32_t b = b0; b <= b1; b++) bands_[size_t(b)].push_back(int32_t(i));
        }
        seen_.assign(items.size(), 0);
    }
    // Calls fn(index) once for every item whose box may reach into the
    // heights from bottom to top.
    template <class Fn>
    void query(float bottom, float top, Fn fn) {
        if (items_.empty()) return;
        if (++stamp_ == 0) std::fill(seen_.begin(), seen_.end(), 0), stamp_ = 1;
        for (int32_t i : tall_) fn(i);
        const int32_t b0 = band(std::min(bottom, top)), b1 = band(std::max(bottom, top));
        for (int32_t b = b0; b <= b1; b++)
            for (int32_t i : bands_[size_t(b)]) {
                if (seen_[size_t(i)] == stamp_) continue;
                seen_[size_t(i)] = stamp_;
                fn(i);
            }
    }

private:
    int32_t band(double y) const {
        const double v = (y - lo_) / step_;
        if (!(v > 0)) return 0;
        if (v >= count_ - 1) return count_ - 1;
        return int32_t(v);
    }
    const std::vector<TextItem>& items_;
    double lo_ = 0, step_ = 1;
    int32_t count_ = 0;
    std::vector<std::vector<int32_t>> bands_;
    std::vector<int32_t> tall_;
    std::vector<uint32_t> seen_;
    uint32_t stamp_ = 0;
};

// Whether the detectors may look at the page: parsed (its error in rc
// otherwise), not laid out by the engine, and not too complex.
bool pageReady(DPPage* page, const char* what, DPVisObj** first, int* rc) {
    *rc = 0;
    if (!page) return false;
    const bool parsed = dpPageIsParsed(page) != 0;
    int status = 0;
    *first = dpPageGetFirstVisual(page, &status);
    if (status) {
        *rc = status;
        return false;
    }
    // A parse with column detection on has just looked for both kinds of
    // rule.
    if (!parsed && dpGetDoColumns()) return false;
    // A page laid out by the engine keeps the columns it was given.
    if (dpPageHasStructureMarks(page) && dpPageHasValidStructure(page)) return false;
    const int32_t items = dpPageCountVisualItems(*first);
    if (items > dpGetComplexityLimit()) {
        kvnDebug(__FILE__, __LINE__, "Aborting %s due to page complexity (%d items)", what,
                 int(items));
        return false;
    }
    return true;
}

int addRule(DPPage* page, const DPPoint& from, const DPPoint& to) {
    if (!page->tables && !(page->tables = kvnBufferCreateX(__FILE__, __LINE__)))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    const DPPoint rule[2] = {from, to};
    return kvnBufferAddData(page->tables, rule, sizeof rule);
}

// ---------------------------------------------------------------------------
// Left edges

struct EdgeGroup {
    double angle;
    float x;  // the first member's start, upright in the group's frame
    std::vector<int32_t> members;
};

struct Member {
    int32_t item;
    float y;  // its start, upright in the group's frame
};

// The processor-time valve of the column passes: false once the time is
// spent. Both passes compare objects pairwise, so a hostile page could
// otherwise hold the parse for minutes.
class Valve {
public:
    explicit Valve(long ticks) : ticks_(ticks), started_(clock()) {}
    bool tick() {
        if (++counter_ <= kTicksEvery) return true;
        counter_ = 0;
        kvnProgressMessage(dpGetProgress(), 1, "%s", "Analysing text layout");
        return long(clock() - started_) <= ticks_;
    }

private:
    long ticks_;
    clock_t started_;
    int32_t counter_ = 0;
};

int byHeightDown(const void* a, const void* b) {
    return wholeOrder(double(static_cast<const Member*>(b)->y) - static_cast<const Member*>(a)->y);
}

// The groups of objects whose starts share one left edge at one angle, in
// the order they were opened; false once the valve closed.
bool groupLeftEdges(const PageText& text, Valve* valve, std::vector<EdgeGroup>* out) {
    std::vector<EdgeGroup>& groups = *out;
    // Groups by angle, then by upright x, for the search of the first one
    // that takes an object.
    std::map<double, std::multimap<float, int32_t>> index;
    for (size_t i = 0; i < text.items.size(); i++) {
        const TextItem& t = text.items[i];
        if (t.blank) continue;
        if (!valve->tick()) return false;
        int32_t found = -1;
        for (auto a = index.lower_bound(t.angle - kGroupAngle);
             a != index.end() && a->first <= t.angle + kGroupAngle; ++a) {
            const float x = Frame(a->first).up(t.start).x;
            for (auto g = a->second.lower_bound(x - kGroupX);
                 g != a->second.end() && g->first <= x + kGroupX; ++g)
                if (found < 0 || g->second < found) found = g->second;
        }
        if (found < 0) {
            found = int32_t(groups.size());
            groups.push_back({t.angle, Frame(t.angle).up(t.start).x, {}});
            index[t.angle].emplace(groups.back().x, found);
        }
        groups[size_t(found)].members.push_back(int32_t(i));
    }
    return true;
}

// Whether nothing but the two members crosses the group's edge between
// their starts.
bool edgeClear(const PageText& text, BandIndex& bands, const Frame& f, float x, const Member& a,
               const Member& b) {
    const float top = std::max(a.y, b.y), bottom = std::min(a.y, b.y);
    DPPoint ends[2] = {f.back({x, top}), f.back({x, bottom})};
    const DPRect stretch{std::max(ends[0].y, ends[1].y), std::min(ends[0].x, ends[1].x),
                         std::min(ends[0].y, ends[1].y), std::max(ends[0].x, ends[1].x)};
    int crossing = 0;
    bool other = false;
    bands.query(stretch.bottom, stretch.top, [&](int32_t i) {
        const TextItem& t = text.items[size_t(i)];
        if (other || t.blank) return;
        if (t.box.left > stretch.right || t.box.right < stretch.left ||
            t.box.bottom > stretch.top || t.box.top < stretch.bottom)
            return;
        const DPRect u = f.upBox(t.obj->quad);
        if (u.left > x || u.right < x || u.bottom > top || u.top < bottom) return;
        crossing++;
        if (i != a.item && i != b.item) other = true;
    });
    return !other && crossing <= 2;
}

int leftEdgeRules(DPPage* page, const PageText& text, long ticks) {
    Valve valve(ticks);
    std::vector<EdgeGroup> groups;
    if (!groupLeftEdges(text, &valve, &groups)) return 0;
    // Rules are added only once the whole pass ran: a pass cut short by the
    // valve adds none.
    std::vector<std::pair<DPPoint, DPPoint>> rules;
    BandIndex bands(text.items);
    for (const EdgeGroup& g : groups) {
        if (g.members.size() <= 2) continue;
        const size_t n = g.members.size();
        auto* members = static_cast<Member*>(kvnMalloc(n * sizeof(Member), "getVCharArray"));
        if (!members) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        KVN_ON_EXIT { free(members); };
        const Frame f(g.angle);
        for (size_t i = 0; i < n; i++) {
            const int32_t item = g.members[i];
            members[i] = {item, f.up(text.items[size_t(item)].start).y};
        }
        shell_sort(members, n, sizeof(Member), byHeightDown);
        for (size_t first = 0; first < n;) {
            size_t last = first;
            while (last + 1 < n &&
                   edgeClear(text, bands, f, g.x, members[last], members[last + 1])) {
                if (!valve.tick()) return 0;
                last++;
            }
            if (!valve.tick()) return 0;
            if (last - first > 3) {
                const TextItem& top = text.items[size_t(members[first].item)];
                const TextItem& end = text.items[size_t(members[last].item)];
                rules.emplace_back(top.obj->quad.p1, end.start);
            }
            first = last + 1;
        }
    }
    for (const auto& [from, to] : rules)
        if (int rc = addRule(page, from, to)) return rc;
    return 0;
}

// ---------------------------------------------------------------------------
// Gaps

struct Gap {
    DPQuad quad;
    int32_t count;    // lines merged into it; 0 once merged into another
    float charWidth;  // the average char width of the text left of it
    double angle;
};

// The x (upright by the angle) where the object's span on the horizontal
// line through the point starts, narrowed by its enclosing clips; false when
// the line misses it.
bool spanStart(const PageText& text, const TextItem& t, const DPPoint& point, const Frame& f,
               double angle, float* start) {
    DPPoint a, b;
    if (!dpQuadIntersectHorizontal(&a, &b, &t.obj->quad, &point, angle)) return false;
    float lo = std::min(f.up(a).x, f.up(b).x), hi = std::max(f.up(a).x, f.up(b).x);
    for (int32_t k = 0; k < t.clipCount; k++) {
        DPVisObj* clip = text.clips[size_t(t.clipFirst + k)];
        const bool met = dpVisObjAsPath(clip)
                             ? dpPathIntersectHorizontal(&a, &b, clip, &point, angle, 0)
                             : dpQuadIntersectHorizontal(&a, &b, &clip->quad, &point, angle);
        if (!met) return false;
        lo = std::max(lo, std::min(f.up(a).x, f.up(b).x));
        hi = std::min(hi, std::max(f.up(a).x, f.up(b).x));
        if (!(lo <= hi)) return false;
    }
    *start = lo;
    return true;
}

// The white gap right of text object p, when there is text further along
// its line; false when there is none.
bool gapRightOf(const PageText& text, BandIndex& bands, int32_t p, Gap* out) {
    const TextItem& t = text.items[size_t(p)];
    const Frame f(t.angle);
    const DPRect pu = f.upBox(t.obj->quad);
    const DPRect bandUp{pu.top, pu.right, pu.bottom, kFar};
    const DPRect bandBox = boundsOf(f.backQuad(bandUp));
    const DPPoint probes[3] = {f.back({pu.right, pu.bottom}),
                               f.back({pu.right, (pu.bottom + pu.top) / 2}),
                               f.back({pu.right, pu.top})};
    bool found = false;
    float gap = 0;
    bands.query(bandBox.bottom, bandBox.top, [&](int32_t i) {
        const TextItem& r = text.items[size_t(i)];
        if (i == p || r.blank || !rectOverlap(&bandBox, &r.box)) return;
        if (std::fabs(r.angle - t.angle) <= kSameAngle) {
            const DPRect ru = f.upBox(r.obj->quad);
            float percent = 0;
            if (!rectOverlapPercentY(&ru, &bandUp, &percent) || percent < 30) return;
        }
        for (const DPPoint& probe : probes) {
            float start = 0;
            if (!spanStart(text, r, probe, f, t.angle, &start)) continue;
            const float d = start - pu.right;
            if (!found || d < gap) gap = d;
            found = true;
        }
    });
    const float charWidth = (pu.right - pu.left) / float(t.chars);
    if (!found || !(gap > charWidth)) return false;
    *out = {f.backQuad({pu.top, pu.right, pu.bottom, pu.right + gap}), 1, charWidth, t.angle};
    return true;
}

// Whether text covers more than 1 % of the upright rectangle.
bool textCovers(const PageText& text, BandIndex& bands, const Frame& f, const DPRect& rect) {
    const float area = rectArea(&rect);
    const DPRect box = boundsOf(f.backQuad(rect));
    bool covered = false;
    bands.query(box.bottom, box.top, [&](int32_t i) {
        const TextItem& t = text.items[size_t(i)];
        if (covered || t.blank || !rectOverlap(&box, &t.box)) return;
        const DPRect u = f.upBox(t.obj->quad);
        DPRect common;
        if (rectIntersect(&common, &u, &rect) && rectArea(&common) > area / 100) covered = true;
    });
    return covered;
}

struct Stacked {
    int32_t gap;
    DPRect up;  // upright in the frame of the record that collected it
};

int byTopDown(const void* a, const void* b) {
    return wholeOrder(double(static_cast<const Stacked*>(b)->up.top) -
                      static_cast<const Stacked*>(a)->up.top);
}

// Gaps of successive lines that overlap in x merge, from the top down,
// unless text stands in the merged gap. False once the valve closed.
bool mergeAdjacentGaps(const PageText& text, BandIndex& bands, std::vector<Gap>* gaps,
                       Valve* valve) {
    std::vector<Stacked> stack;
    for (size_t i = 0; i < gaps->size(); i++) {
        if (!(*gaps)[i].count) continue;
        if (!valve->tick()) return false;
        const Frame f((*gaps)[i].angle);
        const DPRect own = f.upBox((*gaps)[i].quad);
        stack.clear();
        for (size_t j = 0; j < gaps->size(); j++) {
            const Gap& g = (*gaps)[j];
            if (!g.count || std::fabs(g.angle - (*gaps)[i].angle) > kSameAngle) continue;
            const DPRect up = f.upBox(g.quad);
            if (up.left <= own.right && up.right >= own.left) stack.push_back({int32_t(j), up});
        }
        if (stack.size() < 2) continue;
        shell_sort(stack.data(), stack.size(), sizeof(Stacked), byTopDown);
        for (size_t k = 0; k + 1 < stack.size(); k++) {
            const DPRect& m = stack[k].up;
            DPRect& n = stack[k + 1].up;
            Gap& upper = (*gaps)[size_t(stack[k].gap)];
            Gap& lower = (*gaps)[size_t(stack[k + 1].gap)];
            if (m.bottom - n.top > kMergeReach) continue;
            if (m.bottom < n.top && m.bottom < n.bottom) continue;
            const float left = std::max(m.left, n.left), right = std::min(m.right, n.right);
            if (right - left < upper.charWidth || right - left < lower.charWidth) continue;
            const DPRect merged{m.top, left, n.bottom, right};
            if (textCovers(text, bands, f, merged)) continue;
            lower.quad = f.backQuad(merged);
            n = merged;
            lower.count += upper.count;
            upper.count = 0;
        }
    }
    gaps->erase(
        std::remove_if(gaps->begin(), gaps->end(), [](const Gap& g) { return g.count == 0; }),
        gaps->end());
    return true;
}

int gapRules(DPPage* page, const PageText& text, long ticks) {
    BandIndex bands(text.items);
    Valve valve(ticks);
    std::vector<Gap> gaps;
    for (size_t p = 0; p < text.items.size(); p++) {
        const TextItem& t = text.items[p];
        if (!valve.tick()) return 0;
        if (t.blank || !(dpTextGetFontSize(t.obj) > 1)) continue;
        Gap gap;
        if (!gapRightOf(text, bands, int32_t(p), &gap)) continue;
        gaps.push_back(gap);
        if (!valve.tick()) return 0;
    }
    if (!mergeAdjacentGaps(text, bands, &gaps, &valve)) return 0;
    for (const Gap& g : gaps) {
        if (g.count < 4) continue;
        const DPPoint bottom{(g.quad.p0.x + g.quad.p3.x) / 2, (g.quad.p0.y + g.quad.p3.y) / 2};
        const DPPoint top{(g.quad.p1.x + g.quad.p2.x) / 2, (g.quad.p1.y + g.quad.p2.y) / 2};
        if (int rc = addRule(page, bottom, top)) return rc;
    }
    return 0;
}

// Runs a detector over the page's text; a failure (an allocation, error 4)
// ends it with the rules found so far and the error in the slot, and 0.
template <class Detect>
int detect(DPPage* page, const char* what, Detect run) {
    DPVisObj* first = nullptr;
    int rc = 0;
    if (!pageReady(page, what, &first, &rc)) return rc;
    try {
        PageText text;
        collectText(page, first, &text);
        // The rules found so far stay; the failure is left in the slot.
        run(text);
    } catch (const std::bad_alloc&) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "%s", what);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Table cells

struct Cell {
    DPVisObj* galley;
    int32_t below;  // the next cell down its column, -1 for none
    int32_t above;
    DPQuad quad;
    int32_t free;
};

int byQuadTopDown(const void* a, const void* b) {
    return wholeOrder(double(static_cast<const Cell*>(b)->quad.p1.y) -
                      static_cast<const Cell*>(a)->quad.p1.y);
}

bool galleyHasTab(DPVisObj* galley) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    for (DPTLine* l = g ? g->firstLine : nullptr; l && l->galley == galley; l = l->next)
        for (int32_t i = 0; i < l->count; i++)
            if (dpTextIsTab(l->chars[i])) return true;
    return false;
}

// A galley that may be a cell of a column of centred cells.
bool cellLike(DPVisObj* galley) {
    return (dpGalleyGetNumTLines(galley) == 1 || dpGalleyDetectAlign(galley) == 'C') &&
           !galleyHasTab(galley);
}

void linkColumns(std::vector<Cell>& cells) {
    for (size_t i = 0; i < cells.size(); i++) {
        Cell& c = cells[i];
        if (!c.free || c.below >= 0) continue;
        const double angle = quadAngle(&c.quad);
        const Frame f(angle);
        const DPRect a = f.upBox(c.quad);
        for (size_t j = i + 1; j < cells.size(); j++) {
            Cell& d = cells[j];
            if (std::fabs(quadAngle(&d.quad) - angle) > kSameAngle ||
                dpQuadEquals(&c.quad, &d.quad))
                continue;
            const DPRect b = f.upBox(d.quad);
            if (!(b.top < a.top && b.bottom < a.bottom) || !(b.left < a.right && b.right > a.left))
                continue;
            const float offset = std::fabs((a.left - b.left) + (a.right - b.right));
            const float wider = std::max(a.right - a.left, b.right - b.left);
            if (offset <= 1 || offset <= wider / 100) {
                if (d.above >= 0 || !cellLike(c.galley) || !cellLike(d.galley)) continue;
                c.below = int32_t(j);
                d.above = int32_t(i);
                c.free = 0;
                break;
            }
            if (std::fabs(a.left - b.left) < 0.1f) {
                // Lines sharing a left edge but not a centre: left-aligned
                // text, whose column of cells ends here.
                for (int32_t k = int32_t(i); cells[size_t(k)].above >= 0;) {
                    const int32_t up = cells[size_t(k)].above;
                    cells[size_t(up)].below = -1;
                    cells[size_t(k)].above = -1;
                    k = up;
                }
                break;
            }
        }
    }
}

int makeCell(DPVisObj* galley, float widest) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    DPTLine* chain = g->firstLine;
    if (chain)
        if (int rc = dpTLChainRotateUpright(chain)) return rc;
    KVN_ON_EXIT {
        if (chain) dpTLChainRotateBack(chain);
    };
    if (int rc = dpGalleySetTableCell(galley)) return rc;
    const float width = dpGalleyGetWidth(galley);
    if (dpGalleyGetNumTLines(galley) != 1 || !(width < widest)) return 0;
    DPRect box = g->bbox;
    rectNormalise(&box);
    const float grow = (widest - width) / 2;
    box.left -= grow, box.right += grow;
    return dpGalleyMoveToQuad(galley, &box);
}

}  // namespace

// ---------------------------------------------------------------------------
// Rules

int dpPageComputeTables(DPPage* page) {
    return dpPageComputeTablesWithin(page, DP_TEXT_GAPS_TICKS);
}

int dpPageComputeTablesWithin(DPPage* page, long ticks) {
    return detect(page, "dpPageComputeTables",
                  [&](const PageText& text) { return leftEdgeRules(page, text, ticks); });
}

int dpPageFindTextGaps(DPPage* page) { return dpPageFindTextGapsWithin(page, DP_TEXT_GAPS_TICKS); }

int dpPageFindTextGapsWithin(DPPage* page, long ticks) {
    return detect(page, "dpPageFindTextGaps",
                  [&](const PageText& text) { return gapRules(page, text, ticks); });
}

DPPoint* dpPageGetTableArray(DPPage* page, int32_t* count) {
    if (count) *count = 0;
    const uint64_t n =
        page && page->tables ? kvnBufferGetLength(page->tables) / sizeof(DPPoint) : 0;
    if (!n) return nullptr;
    if (count) *count = int32_t(std::min<uint64_t>(n, INT32_MAX));
    return static_cast<DPPoint*>(kvnBufferGetData(page->tables));
}

void dpPageClearTableEntry(DPPage* page, int32_t index) {
    int32_t count = 0;
    DPPoint* points = dpPageGetTableArray(page, &count);
    if (!points || index < 0 || index >= count) return;
    points[index] = {DP_TABLE_ENTRY_DELETED, DP_TABLE_ENTRY_DELETED};
}

// ---------------------------------------------------------------------------
// Table cells

int dpPageComputeTableCells(DPPage* page) {
    if (!page || !dpGetDoColumns()) return 0;
    try {
        std::vector<Cell> cells;
        for (DPVisObj* o = page->galleys; o; o = dpGalleyOf(o)->nextGalley)
            if (!dpGalleyGetIntAttr(o, "GalleyColumn", 0))
                cells.push_back({o, -1, -1, dpGalleyOf(o)->quad, 1});
        if (cells.size() < 2) return 0;
        shell_sort(cells.data(), cells.size(), sizeof(Cell), byQuadTopDown);
        linkColumns(cells);
        for (const Cell& head : cells) {
            if (head.above >= 0 || head.below < 0) continue;
            float widest = 0;
            for (const Cell* c = &head;; c = &cells[size_t(c->below)]) {
                widest = std::max(widest, dpGalleyGetWidth(c->galley));
                if (c->below < 0) break;
            }
            for (const Cell* c = &head;; c = &cells[size_t(c->below)]) {
                if (int rc = makeCell(c->galley, widest)) return rc;
                if (c->below < 0) break;
            }
        }
    } catch (const std::bad_alloc&) {
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "dpPageComputeTableCells");
    }
    return 0;
}
