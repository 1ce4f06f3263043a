// Galley runaround profiles: building them from the page's obstacles,
// asking them for line limits, learning from the layout of an unedited
// page, and the page passes run when a page's text lines are made.
//
// Every comparison happens in the galley's upright frame: points are
// turned by minus the galley's angle about its first corner, so that the
// galley is an axis-aligned box there and a "horizontal line" is a line of
// text. Sample i of n lies at height i / n of the galley's left edge.
#include "dpd/text/dptlrunaround.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/dpbezier.h"
#include "dpd/content/visual/dpvisgeom.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlchain.h"
#include "dpd/text/dptlgalley.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"

namespace {

struct Profile {
    DPPage* page;
    RunaroundSample* samples;  // heap
    int32_t count;
    DPQuad quad;  // the galley's quad when runaround was last applied
    bool applied;
};

// Profiles by galley. Galleys live in their page's arena, so an entry is
// dropped with its page's lines before the address can be reused.
std::unordered_map<DPVisObj*, Profile>& profiles() {
    static std::unordered_map<DPVisObj*, Profile> table;
    return table;
}

Profile* findProfile(DPVisObj* galley) {
    auto it = profiles().find(galley);
    return it == profiles().end() ? nullptr : &it->second;
}

// The galley's entry, made on first use (none when that fails).
Profile* profileEntry(DPVisObj* galley) {
    if (Profile* p = findProfile(galley)) return p;
    try {
        Profile& p = profiles()[galley];
        p = Profile{dpGalleyGetPage(galley), nullptr, 0, DPQuad{}, false};
        return &p;
    } catch (...) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "dpPageComputeGalleyRunaround");
        return nullptr;
    }
}

// The galley's samples when it has a profile.
Profile* withSamples(DPVisObj* galley) {
    Profile* p = dpGalleyOf(galley) ? findProfile(galley) : nullptr;
    return p && p->samples && p->count > 0 ? p : nullptr;
}

// The sample count sizes an allocation and comes from file geometry: a
// galley of more than 50,000 of its own lines gets no profile.
constexpr double kMaxSamples = 100000;
// A free span narrower than this holds no useful text.
constexpr float kMinFreeSpan = 5;
// Lines and obstacles that share less of their height than this (percent)
// do not push each other.
constexpr float kMinOverlap = 20;

// The galley's upright frame: turned by minus `angle` about `origin`.
struct Frame {
    double angle;
    double c, s;
    double ox, oy;
};

Frame frameOf(DPTextGroupObj* g) {
    double angle = quadAngle(&g->quad);
    if (!std::isfinite(angle)) angle = 0;
    double r = degToRad(angle);
    return Frame{angle, std::cos(r), std::sin(r), g->quad.p0.x, g->quad.p0.y};
}

void toUpright(const Frame& f, double x, double y, double* ux, double* uy) {
    double dx = x - f.ox, dy = y - f.oy;
    *ux = f.ox + dx * f.c + dy * f.s;
    *uy = f.oy - dx * f.s + dy * f.c;
}

DPPoint fromUpright(const Frame& f, double ux, double uy) {
    double dx = ux - f.ox, dy = uy - f.oy;
    return DPPoint{float(f.ox + dx * f.c - dy * f.s), float(f.oy + dx * f.s + dy * f.c)};
}

// Upright corners of a quad, in its own corner order.
struct UQuad {
    double x[4], y[4];
};

UQuad upright(const Frame& f, const DPQuad& q) {
    UQuad u;
    const DPPoint* p[4] = {&q.p0, &q.p1, &q.p2, &q.p3};
    for (int i = 0; i < 4; i++) toUpright(f, p[i]->x, p[i]->y, &u.x[i], &u.y[i]);
    return u;
}

struct Extent {
    double x0, x1, y0, y1;
};

Extent extentOf(const UQuad& u) {
    Extent e{u.x[0], u.x[0], u.y[0], u.y[0]};
    for (int i = 1; i < 4; i++) {
        e.x0 = std::min(e.x0, u.x[i]), e.x1 = std::max(e.x1, u.x[i]);
        e.y0 = std::min(e.y0, u.y[i]), e.y1 = std::max(e.y1, u.y[i]);
    }
    return e;
}

// Where the horizontal line at y crosses the quad's outline: its leftmost
// and rightmost crossing. False when it misses (or the geometry is not
// finite: every comparison with NaN fails).
bool spanAt(const UQuad& u, double y, double* x0, double* x1) {
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (int i = 0; i < 4; i++) {
        int j = (i + 1) % 4;
        double ya = u.y[i], yb = u.y[j];
        if (!(std::min(ya, yb) <= y && y <= std::max(ya, yb))) continue;
        if (ya == yb) {
            lo = std::min({lo, u.x[i], u.x[j]});
            hi = std::max({hi, u.x[i], u.x[j]});
            continue;
        }
        double x = u.x[i] + (u.x[j] - u.x[i]) * (y - ya) / (yb - ya);
        lo = std::min(lo, x), hi = std::max(hi, x);
    }
    if (!(lo <= hi) || !std::isfinite(lo) || !std::isfinite(hi)) return false;
    *x0 = lo, *x1 = hi;
    return true;
}

// The clip paths enclosing an object, innermost first. A malformed list
// could lead back to a path already met; the walk stops there.
std::vector<DPVisObj*> enclosingClips(DPVisObj* obj) {
    std::vector<DPVisObj*> clips;
    std::unordered_set<DPVisObj*> seen;
    for (DPVisObj* c = dpVisObjGetClipPath(obj); c && seen.insert(c).second;
         c = dpVisObjGetClipPath(c))
        if (dpVisObjAsPath(c)) clips.push_back(c);  // clipping text has no outline to cross
    return clips;
}

// An obstacle as the profile sees it: its quad grown by the offset, in the
// galley's upright frame, and the clips that cut it.
struct Obstacle {
    DPVisObj* obj;
    UQuad grown;
    float offset;
    std::vector<DPVisObj*> clips;
};

Obstacle makeObstacle(const Frame& f, DPVisObj* obj, const DPQuad& quad, float offset) {
    DPQuad q = quad;
    if (offset != 0) quadInflate(&q, offset, offset);
    return Obstacle{obj, upright(f, q), offset, enclosingClips(obj)};
}

// The obstacle's x span on the galley's text line through the page point
// (upright y `uy`), cut by every enclosing clip grown by the offset.
bool obstacleSpan(const Frame& f, const Obstacle& o, const DPPoint& point, double uy, double* x0,
                  double* x1) {
    if (!spanAt(o.grown, uy, x0, x1)) return false;
    for (DPVisObj* clip : o.clips) {
        DPPoint a, b;
        if (!dpPathIntersectHorizontal(&a, &b, clip, &point, f.angle, o.offset)) return false;
        double ax, bx, y;
        toUpright(f, a.x, a.y, &ax, &y);
        toUpright(f, b.x, b.y, &bx, &y);
        if (!std::isfinite(ax) || !std::isfinite(bx)) return false;
        *x0 = std::max(*x0, std::min(ax, bx));
        *x1 = std::min(*x1, std::max(ax, bx));
        if (*x0 > *x1) return false;
    }
    return true;
}

// The part of the galley's line [g0, g1] an obstacle spanning [o0, o1]
// leaves free; false when the obstacle does not touch the line.
bool runaroundFreeSpan(double g0, double g1, double o0, double o1, double* f0, double* f1) {
    if (g1 < o0 || g0 > o1) return false;
    if (g0 < o0 && g1 > o1) {
        // Inside the line: the text keeps to the wider side.
        if (o0 - g0 > g1 - o1)
            *f0 = g0, *f1 = o0;
        else
            *f0 = o1, *f1 = g1;
    } else if (g0 > o0 && g1 < o1) {
        // Wider than the line on both sides: it does not move the text.
        *f0 = g0, *f1 = g1;
    } else if (o0 > g0 && o1 >= g1) {
        // Over the right end, flush with it or beyond: the text keeps left
        // (a test of the right end alone would send it to the right of an
        // obstacle flush with the galley's right edge, leaving no room).
        *f0 = g0, *f1 = std::min(g1, o0);
    } else {
        // Over the left end, or over both with an edge flush: no room then.
        *f0 = std::max(g0, o1), *f1 = g1;
    }
    return true;
}

float commonSize(DPVisObj* galley) {
    float size = 0;
    dpGalleyGetMostCommonFont(galley, &size);
    return size;
}

double leftEdgeLength(const DPQuad& q) {
    return std::hypot(double(q.p1.x) - q.p0.x, double(q.p1.y) - q.p0.y);
}

// Twice the galley's height over its common size, or 0 when that is no
// usable count (no text size, too many samples, geometry not finite).
int32_t sampleCount(DPTextGroupObj* g, float size) {
    if (!(size > 0)) return 0;
    double n = 2 * leftEdgeLength(g->quad) / size;
    if (!std::isfinite(n) || n < 1 || n > kMaxSamples) return 0;
    return int32_t(int64_t(n));
}

void dropProfile(DPVisObj* galley) {
    if (Profile* p = findProfile(galley)) {
        free(p->samples);
        p->samples = nullptr;
        p->count = 0;
    }
}

bool inUse(DPPage* page) { return page && dpPageUseRunaround(page); }

// The limit the profile puts on a line quad.
struct Limit {
    double leftInset, rightInset;
    DPPoint left, right;  // ends of the free span, turned by minus the angle about the origin
};

// The line's part of the galley's height as fractions [a, b]; false for a
// line wholly below the galley or a galley without height.
bool lineFractions(const Frame& f, DPTextGroupObj* g, const DPQuad& lineQuad, double* a,
                   double* b) {
    Extent ge = extentOf(upright(f, g->quad));
    Extent le = extentOf(upright(f, lineQuad));
    double h = ge.y1 - ge.y0;
    if (!(h > 0) || !(le.y1 >= ge.y0)) return false;
    *a = std::max(0.0, le.y0 - ge.y0) / h;
    *b = std::min(1.0, (le.y1 - ge.y0) / h);
    if (*b < *a) *a = 0;
    return std::isfinite(*a) && std::isfinite(*b);
}

bool galleyRunaroundSpan(DPVisObj* galley, const DPQuad& lineQuad, Limit* out) {
    Profile* p = withSamples(galley);
    if (!p) return false;
    DPTextGroupObj* g = dpGalleyOf(galley);
    Frame f = frameOf(g);
    double a, b;
    if (!lineFractions(f, g, lineQuad, &a, &b)) return false;
    double li = 0, ri = 0;
    int32_t n = p->count;
    for (int32_t i = std::clamp(int32_t(n * a), 0, n - 1); i < n; i++) {
        const RunaroundSample& s = p->samples[i];
        if (s.position > b) break;
        if (s.position < a) continue;
        li = std::max(li, s.left), ri = std::max(ri, s.right);
    }
    if (li == 0 && ri == 0) return false;
    const DPQuad& q = g->quad;
    DPPoint l{float(q.p0.x + a * (q.p1.x - q.p0.x)), float(q.p0.y + a * (q.p1.y - q.p0.y))};
    DPPoint r{float(q.p3.x + a * (q.p2.x - q.p3.x)), float(q.p3.y + a * (q.p2.y - q.p3.y))};
    dpPointRotate(&l, -f.angle, 0, 0);
    dpPointRotate(&r, -f.angle, 0, 0);
    l.x = float(l.x + li);
    r.x = float(r.x - ri);
    *out = Limit{li, ri, l, r};
    return true;
}

void setRunaroundIndent(DPTLine* line, int on) {
    if (line->runaround == (on ? 1 : 0)) return;
    line->runaround = on ? 1 : 0;
    dpTLMarkForReflow(line);
}

// The galley's own lines (not the rest of its chain).
template <typename Fn>
int eachGalleyLine(DPVisObj* galley, Fn fn) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    for (DPTLine* l = g ? g->firstLine : nullptr; l && l->galley == galley;) {
        DPTLine* next = l->next;
        if (int rc = fn(l)) return rc;
        l = next;
    }
    return 0;
}

DPQuad textQuadOf(DPVisObj* galley) {
    DPQuad out{};
    bool any = false;
    eachGalleyLine(galley, [&](DPTLine* l) {
        if (l->count <= 0) return 0;
        if (any)
            quadUnion(&out, &out, &l->quad);
        else
            out = l->quad;
        any = true;
        return 0;
    });
    return out;
}

// The page's images, groups and paths in paint order, kept while the
// display list is unchanged: every galley of a page asks for its obstacles
// and boxes, and walking all of the page's text objects each time made a
// page of many small galleys quadratic. Kinds that can change in place
// (a group's, a path's painting) are tested at use.
struct Candidates {
    DPPage* page = nullptr;
    DPVisObj* first = nullptr;
    uint64_t stamp = 0;
    std::vector<DPVisObj*> images, groups, paths;
};

const Candidates& pageCandidates(DPPage* page) {
    static Candidates cache;
    uint64_t stamp = dpVisChangeCountGet();
    // Without a counter nothing proves the list unchanged.
    if (cache.page == page && cache.first == page->listRoot.next && cache.stamp == stamp &&
        stamp != 0)
        return cache;
    cache.page = page;
    cache.first = page->listRoot.next;
    cache.stamp = stamp;
    cache.images.clear();
    cache.groups.clear();
    cache.paths.clear();
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o)) {
        if (dpVisObjIsImage(o))
            cache.images.push_back(o);
        else if (dpVisObjIsGroup(o))
            cache.groups.push_back(o);
        else if (dpVisObjAsPath(o))
            cache.paths.push_back(o);
    }
    return cache;
}

// The filled paths of the page, the candidates for a box behind a text
// group; collected once per galley rather than once per obstacle.
std::vector<DPVisObj*> filledPaths(DPPage* page) {
    std::vector<DPVisObj*> out;
    for (DPVisObj* o : pageCandidates(page).paths)
        if (dpPathIsFilled(o) && !dpVisObjIsEndPath(o)) out.push_back(o);
    return out;
}

// A filled path of the page that lies inside the other galley's quad and
// inside no other galley: a box drawn behind that galley's text.
DPVisObj* boxBehind(DPPage* page, const std::vector<DPVisObj*>& filled, DPVisObj* other) {
    for (DPVisObj* o : filled) {
        if (!quadContainsQuad(&o->quad, &other->quad)) continue;
        int holders = 0;
        for (DPVisObj* g = page->galleys; g && holders < 2; g = dpGalleyOf(g)->nextGalley)
            if (quadContainsQuad(&o->quad, &g->quad)) holders++;
        if (holders == 1) return o;
    }
    return nullptr;
}

// What of an obstacle pushes the galley's text: the quads to raise the
// profile with, and the object they stand for.
void obstacleQuads(DPVisObj* galley, DPVisObj* obstacle, DPVisObj** target,
                   std::vector<DPQuad>* quads, std::optional<std::vector<DPVisObj*>>* filled) {
    *target = obstacle;
    if (!dpVisObjIsTextGroup(obstacle)) {
        quads->push_back(obstacle->quad);
        return;
    }
    DPPage* page = dpGalleyGetPage(galley);
    if (!*filled) *filled = filledPaths(page);
    if (DPVisObj* box = boxBehind(page, **filled, obstacle)) {
        *target = box;
        quads->push_back(box->quad);
        return;
    }
    DPTLine* first = nullptr;
    eachGalleyLine(obstacle, [&](DPTLine* l) {
        if (!quadsIntersect(&l->quad, &galley->quad)) return 0;
        first = l;
        return 1;
    });
    if (first && quadOverlapPercentY(&galley->quad, &first->quad) > kMinOverlap) {
        quads->push_back(textQuadOf(obstacle));
        return;
    }
    eachGalleyLine(obstacle, [&](DPTLine* l) {
        if (l->count <= 0 || (l->count == 1 && dpTLEndsWithBreak(l))) return 0;
        if (quadOverlapPercentY(&galley->quad, &l->quad) > kMinOverlap) quads->push_back(l->quad);
        return 0;
    });
}

// While the page is unedited: the smallest gap its present layout leaves
// between the obstacle and the lines it insets becomes the obstacle's
// "Offset" (kept when no line says anything below the ceiling).
int learnOffset(DPVisObj* galley, DPVisObj* obstacle, DPVisObj* target,
                const std::vector<DPQuad>& quads, float ceiling) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    Profile* entry = profileEntry(galley);
    if (!entry) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    RunaroundSample* kept = entry->samples;
    int32_t keptCount = entry->count;
    entry->samples = nullptr;
    entry->count = 0;
    KVN_ON_EXIT {
        // The entry stays where it is: nothing below adds or removes one.
        free(entry->samples);
        entry->samples = kept;
        entry->count = keptCount;
    };
    for (const DPQuad& q : quads)
        if (int rc = dpPageComputeGalleyRunaround(galley, target, &q, 0)) return rc;
    if (quads.empty() || entry->count <= 0) return 0;
    Frame f = frameOf(g);
    Extent box = extentOf(upright(f, quads[0]));
    for (const DPQuad& q : quads) {
        Extent e = extentOf(upright(f, q));
        box = Extent{std::min(box.x0, e.x0), std::max(box.x1, e.x1), std::min(box.y0, e.y0),
                     std::max(box.y1, e.y1)};
    }
    double result = ceiling;
    eachGalleyLine(galley, [&](DPTLine* l) {
        Limit lim;
        if (l->count <= 0 || !galleyRunaroundSpan(galley, l->quad, &lim)) return 0;
        Extent le = extentOf(upright(f, l->quad));
        if (lim.leftInset > 0 && le.x0 - box.x1 > -1) result = std::min(result, le.x0 - box.x1);
        if (lim.rightInset > 0 && box.x0 - le.x1 >= 0) result = std::min(result, box.x0 - le.x1);
        return 0;
    });
    if (result == ceiling || !std::isfinite(result)) return 0;
    DPPage* page = dpGalleyGetPage(galley);
    return dpVisObjSetRealProp(page->doc, obstacle, "Offset", float(std::max(0.0, result)));
}

// While the page is unedited: insets come down to what each line's present
// indents show, so text that already sits beside an obstacle stays as it
// is laid out.
void lowerToLayout(DPVisObj* galley) {
    Profile* p = withSamples(galley);
    if (!p) return;
    DPTextGroupObj* g = dpGalleyOf(galley);
    Frame f = frameOf(g);
    Extent ge = extentOf(upright(f, g->quad));
    int32_t n = p->count;
    eachGalleyLine(galley, [&](DPTLine* l) {
        double a, b;
        if (l->count <= 0 || !lineFractions(f, g, l->quad, &a, &b)) return 0;
        Extent le = extentOf(upright(f, l->quad));
        double left = std::trunc(std::max(0.0, le.x0 - ge.x0));
        double right = std::trunc(std::max(0.0, ge.x1 - le.x1));
        if (!std::isfinite(left) || !std::isfinite(right)) return 0;
        double lo = std::max(0.0, a - 1.0 / n), hi = std::min(1.0, b + 1.0 / n);
        for (int32_t i = std::clamp(int32_t(n * lo), 0, n - 1); i < n; i++) {
            RunaroundSample& s = p->samples[i];
            if (s.position > hi) break;
            if (s.position < lo) continue;
            s.left = std::min(s.left, left);
            s.right = std::min(s.right, right);
        }
        return 0;
    });
}

// A letter, digit, "[" or "{" last: the line's text runs on.
bool endsMidSentence(DPTLine* line) {
    int u = dpTLGetUnichar(line, dpTLGetLastVisibleChar(line));
    return u > 0 && u < 0x10000 &&
           (icisalpha(ichar(u)) || icisdigit(ichar(u)) || u == '[' || u == '{');
}

// While the page is unedited: a hard break beside an obstacle that ends no
// sentence only wrapped the text around the obstacle. It goes; the
// paragraph it ended runs on into the next, whose break char (and Para
// dict) now ends both.
void dropWrapBreaks(DPVisObj* galley) {
    eachGalleyLine(galley, [&](DPTLine* l) {
        Limit lim;
        if (l->count < 2 || !dpTLEndsWithBreak(l) || !galleyRunaroundSpan(galley, l->quad, &lim))
            return 0;
        if (!endsMidSentence(l)) return 0;
        // The chain's last line keeps the break that closes it.
        if (!dpTLGetNextNonEmpty(l)) return 0;
        dpTLMarkParaChanged(l);
        dpTLRemoveChar(l, l->count - 1);
        dpTLMarkForReflow(l);
        return 0;
    });
}

// The galleys of the page in its galley list, each once.
std::vector<DPVisObj*> pageGalleys(DPPage* page) {
    std::vector<DPVisObj*> out;
    std::unordered_set<DPVisObj*> seen;
    for (DPVisObj* o = page ? page->galleys : nullptr; o && seen.insert(o).second;
         o = dpGalleyOf(o)->nextGalley)
        out.push_back(o);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Obstacles and profiles

int runaroundAddObject(KVNBuff* buffer, DPVisObj* galley, const DPRect* rect) {
    DPPage* page = dpGalleyGetPage(galley);
    if (!buffer || !page || !rect) return 0;
    const Candidates& candidates = pageCandidates(page);
    std::vector<DPVisObj*> found;
    for (const std::vector<DPVisObj*>* list : {&candidates.images, &candidates.groups})
        for (DPVisObj* o : *list) {
            if (list == &candidates.groups && !dpVisObjIsTextGroup(o)) continue;
            if (o == galley || !rectOverlap(&o->bbox, rect)) continue;
            if (dpVisObjGetIntPropDef(o, "Runaround", 1) == 0) continue;
            found.push_back(o);
        }
    // An object inside one already kept adds nothing.
    for (size_t i = 0; i < found.size(); i++)
        for (size_t j = 0; j < i && found[i]; j++)
            if (found[j] && rectWithinX(&found[i]->bbox, &found[j]->bbox)) found[i] = nullptr;
    for (DPVisObj* o : found)
        if (kvnBufferAddPtr(buffer, o)) return 0;
    return int(found.size());
}

int dpPageComputeGalleyRunaround(DPVisObj* galley, DPVisObj* obstacle, const DPQuad* quad,
                                 float offset) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    if (!g || !quad) return 0;
    int32_t count = sampleCount(g, commonSize(galley));
    if (count == 0) {
        dropProfile(galley);
        return 0;
    }
    Profile* entry = profileEntry(galley);
    if (!entry) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (entry->samples && entry->count < count)
        return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "Profile too small for galley");
    if (!entry->samples) {
        size_t bytes = size_t(count) * sizeof(RunaroundSample);
        auto* samples =
            static_cast<RunaroundSample*>(kvnMalloc(bytes, "dpPageComputeGalleyRunaround"));
        if (!samples) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        for (int32_t i = 0; i < count; i++) samples[i] = RunaroundSample{nullptr, 0, 0, 0};
        entry->samples = samples;
        entry->count = count;
    }
    // A reused profile keeps its own spacing.
    int32_t n = entry->count;
    Frame f = frameOf(g);
    UQuad gq = upright(f, g->quad);
    Obstacle o = makeObstacle(f, obstacle, *quad, offset);
    const DPQuad& q = g->quad;
    for (int32_t i = 0; i < n; i++) {
        RunaroundSample& s = entry->samples[i];
        s.position = double(i) / n;
        DPPoint p{float(q.p0.x + s.position * (q.p1.x - q.p0.x)),
                  float(q.p0.y + s.position * (q.p1.y - q.p0.y))};
        double ux, uy, o0, o1, g0, g1, f0, f1;
        toUpright(f, p.x, p.y, &ux, &uy);
        if (!obstacleSpan(f, o, p, uy, &o0, &o1)) continue;
        if (!spanAt(gq, uy, &g0, &g1)) continue;
        if (!runaroundFreeSpan(g0, g1, o0, o1, &f0, &f1)) continue;
        double left = f0 - g0, right = g1 - f1;
        if (left > s.left) s.left = left, s.obstacle = obstacle;
        if (right > s.right) s.right = right, s.obstacle = obstacle;
    }
    return 0;
}

int dpGalleyApplyRunaround(DPVisObj* galley, float ceiling) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    DPPage* page = dpGalleyGetPage(galley);
    if (!g || !g->firstLine || !inUse(page)) return 0;
    Profile* entry = profileEntry(galley);
    if (!entry) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    entry->quad = g->quad;
    entry->applied = true;
    KVNOwned<KVNBuff, kvnBufferFree> buffer(kvnBufferCreateX());
    if (!buffer) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int32_t slots = runaroundAddObject(buffer.get(), galley, &g->bbox);
    auto** obstacles = static_cast<DPVisObj**>(kvnBufferGetData(buffer.get()));
    float common = commonSize(galley);
    bool unedited = page->editCount == 0;
    std::optional<std::vector<DPVisObj*>> filled;  // collected at the first text obstacle
    for (int32_t i = 0; i < slots; i++) {
        DPVisObj* obstacle = obstacles[i];
        if (!obstacle) continue;
        float offset = dpVisObjGetRealProp(obstacle, "Offset", common);
        if (!std::isfinite(offset)) offset = common;
        DPVisObj* target = obstacle;
        std::vector<DPQuad> quads;
        obstacleQuads(galley, obstacle, &target, &quads, &filled);
        for (const DPQuad& q : quads)
            if (int rc = dpPageComputeGalleyRunaround(galley, target, &q, offset)) return rc;
        if (unedited)
            if (int rc = learnOffset(galley, obstacle, target, quads, ceiling)) return rc;
    }
    if (withSamples(galley) && unedited) {
        lowerToLayout(galley);
        dropWrapBreaks(galley);
    }
    return 0;
}

int dpPageApplyRunaround(DPPage* page, float ceiling) {
    if (!inUse(page)) return 0;
    std::vector<DPVisObj*> galleys = pageGalleys(page);
    for (DPVisObj* galley : galleys)
        if (dpGalleyIsOnPage(galley))
            if (int rc = dpGalleyApplyRunaround(galley, ceiling)) return rc;
    // A start indent the profile explains on more than one line is the
    // profile's, not the paragraph's.
    for (DPVisObj* galley : galleys) {
        int rc = eachGalleyLine(galley, [&](DPTLine* p) {
            if (p->count <= 0 || (p->prev && !dpTLEndsPara(p->prev))) return 0;
            if (!(dpTLGetParaReal(p, "StartIndent") > 0)) return 0;
            int insetLeft = 0;
            for (DPTLine* l = p; l; l = l->next) {
                float li, ri;
                if (dpTLGetRunaroundLimits(l, nullptr, nullptr, &li, &ri) && li > 0 && ri == 0)
                    insetLeft++;
                if (dpTLEndsPara(l)) break;
            }
            if (insetLeft <= 1) return 0;
            if (int rc = dpTLSetParaReal(p, "StartIndent", 0)) return rc;
            dpTLDetectDropCap(p);
            return 0;
        });
        if (rc) return rc;
    }
    return 0;
}

int dpPageUpdateRunaround(DPPage* page) {
    if (!inUse(page)) return 0;
    // Images some galley's text runs over stay so: a later galley that only
    // overlaps one must not set it back.
    std::vector<DPVisObj*> runOver;
    // The page's images, found once: setting marks moves nothing in the list.
    std::vector<DPVisObj*> images;
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o))
        if (dpVisObjIsImage(o)) images.push_back(o);
    for (DPVisObj* galley : pageGalleys(page)) {
        DPTextGroupObj* g = dpGalleyOf(galley);
        if (int rc = dpVisObjSetIntProp(page->doc, galley, "Runaround", 1)) return rc;
        Frame f = frameOf(g);
        for (DPVisObj* o : images) {
            if (!rectOverlap(&o->bbox, &g->bbox)) continue;
            if (std::find(runOver.begin(), runOver.end(), o) != runOver.end()) continue;
            if (int rc = dpVisObjSetIntProp(page->doc, o, "Runaround", 1)) return rc;
            Obstacle image = makeObstacle(f, o, o->quad, 0);
            // Text that runs across the image's middle is printed over it.
            for (DPTLine* l = dpTLGetFirst(g->firstLine); l; l = l->next) {
                if (l->count <= 0 || l->page != page) continue;
                DPPoint mid{(l->quad.p0.x + l->quad.p1.x) / 2, (l->quad.p0.y + l->quad.p1.y) / 2};
                double ux, uy, o0, o1, l0, l1;
                toUpright(f, mid.x, mid.y, &ux, &uy);
                if (!obstacleSpan(f, image, mid, uy, &o0, &o1)) continue;
                if (!spanAt(upright(f, l->quad), uy, &l0, &l1)) continue;
                if (o0 < l1 && l0 < o1) {
                    if (int rc = dpVisObjSetIntProp(page->doc, o, "Runaround", 0)) return rc;
                    runOver.push_back(o);
                    break;
                }
            }
        }
    }
    return 0;
}

int dpPageComputeIndentParaBreaks(DPPage* page) {
    for (DPVisObj* galley : pageGalleys(page)) {
        DPTLine* first = dpGalleyOf(galley)->firstLine;
        // A chain is walked once, from its first galley on this page.
        if (!first || (first->prev && dpTLGetPage(first->prev) == page)) continue;
        if (int rc = dpTLComputeIndentParaBreaks(first)) return rc;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Galley switches and queries

int dpGalleySetRunaround(DPVisObj* galley, int on) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    if (!g) return 0;
    int rc = 0;
    if (on) {
        if (inUse(dpGalleyGetPage(galley)) && g->firstLine) rc = dpGalleyApplyRunaround(galley, 10);
    } else {
        dropProfile(galley);
        // Without a profile no line is indented around anything.
        for (DPTLine* l = g->firstLine; l && l->galley == galley; l = l->next)
            setRunaroundIndent(l, 0);
    }
    dpGalleyMarkForReflow(galley);
    return rc;
}

int dpGalleyHasRunaround(DPVisObj* galley) { return withSamples(galley) ? 1 : 0; }

RunaroundSample* dpGalleyGetRunaroundProfile(DPVisObj* galley, int32_t* count) {
    Profile* p = withSamples(galley);
    if (count) *count = p ? p->count : 0;
    return p ? p->samples : nullptr;
}

int dpGalleyGetRunaroundQuad(DPVisObj* galley, DPQuad* quad) {
    Profile* p = dpGalleyOf(galley) ? findProfile(galley) : nullptr;
    if (quad) *quad = p && p->applied ? p->quad : DPQuad{};
    return p && p->applied ? 1 : 0;
}

void dpPageFreeRunaround(DPPage* page) {
    auto& table = profiles();
    for (auto it = table.begin(); it != table.end();) {
        if (it->second.page != page) {
            ++it;
            continue;
        }
        free(it->second.samples);
        it = table.erase(it);
    }
}

int dpTLGetRunaroundLimits(DPTLine* line, float* leftX, float* rightX, float* leftInset,
                           float* rightInset) {
    for (float* out : {leftX, rightX, leftInset, rightInset})
        if (out) *out = 0;
    if (!line || !inUse(line->page)) return 0;
    Limit lim;
    if (!galleyRunaroundSpan(line->galley, line->quad, &lim)) return 0;
    if (leftX) *leftX = lim.left.x;
    if (rightX) *rightX = lim.right.x;
    if (leftInset) *leftInset = float(lim.leftInset);
    if (rightInset) *rightInset = float(lim.rightInset);
    return 1;
}

int dpTLGetRunaroundWidth(DPTLine* line, int rotateBack, float baselineY) {
    if (!line || !inUse(line->page)) return 0;
    DPTextGroupObj* g = dpGalleyOf(line->galley);
    DPQuad q = line->quad;
    float dy = baselineY - line->baseline;
    if (std::fabs(dy) > 1) quadMove(&q, 0, dy);
    Limit lim;
    if (!galleyRunaroundSpan(line->galley, q, &lim)) {
        dpTLSetRunaroundIndent(line, 0);
        return 0;
    }
    if (!(lim.right.x > lim.left.x)) return 0;
    float width = lim.right.x - lim.left.x;
    if (rotateBack) {
        double angle = frameOf(g).angle;
        dpPointRotate(&lim.left, angle, 0, 0);
        dpPointRotate(&lim.right, angle, 0, 0);
    }
    line->leftLimit = lim.left.x;
    line->rightLimit = lim.right.x;
    if (!(width >= kMinFreeSpan)) return 0;
    dpTLSetRunaroundIndent(line, 1);
    return 1;
}

void dpTLSetRunaroundIndent(DPTLine* line, int on) {
    if (line) setRunaroundIndent(line, on);
}

// ---------------------------------------------------------------------------
// Columns, outlines and flips

int dpGalleyComputeColumnsRunaround(DPVisObj* galley, float offset) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    DPPage* page = dpGalleyGetPage(galley);
    if (!g || !g->firstLine || !inUse(page)) return 0;
    DPTextObj* firstChar =
        g->firstLine->count > 0 ? dpVisObjAsText(g->firstLine->chars[0]) : nullptr;
    bool rtl = firstChar && firstChar->runDirection == 1;
    if (!rtl && !dpGalleyIsOnPage(galley)) return 0;
    if (dpGalleyGetIntAttr(galley, "GalleyColumn", 0)) {
        DPQuad saved;
        if (!dpGalleyGetRunaroundQuad(galley, &saved) || quadIsZero(&saved)) return 0;
        dpGalleySetQuad(galley, &saved);
        return 1;
    }
    Frame f = frameOf(g);
    Extent ge = extentOf(upright(f, g->quad));
    constexpr double kFar = 1000000;
    Extent band = rtl ? Extent{-kFar, ge.x0, ge.y0, ge.y1} : Extent{ge.x1, kFar, ge.y0, ge.y1};
    DPQuad bandQuad{fromUpright(f, band.x0, band.y0), fromUpright(f, band.x0, band.y1),
                    fromUpright(f, band.x1, band.y1), fromUpright(f, band.x1, band.y0)};
    DPRect bandRect;
    quadBounds(&bandRect, &bandQuad);
    KVNOwned<KVNBuff, kvnBufferFree> buffer(kvnBufferCreateX());
    if (!buffer) return 0;
    int32_t slots = runaroundAddObject(buffer.get(), galley, &bandRect);
    auto** obstacles = static_cast<DPVisObj**>(kvnBufferGetData(buffer.get()));
    double midY = (ge.y0 + ge.y1) / 2, edgeX = rtl ? ge.x0 : ge.x1;
    DPPoint mid = fromUpright(f, edgeX, midY);
    double nearest = HUGE_VAL;
    for (int32_t i = 0; i < slots; i++) {
        DPVisObj* o = obstacles[i];
        if (!o) continue;
        double o0, o1;
        Obstacle ob = makeObstacle(f, o, o->quad, offset);
        if (!obstacleSpan(f, ob, mid, midY, &o0, &o1)) continue;
        if (!(quadOverlapPercentY(&g->quad, &o->quad) > kMinOverlap)) continue;
        // An obstacle across the reading-side edge is at distance 0: the
        // galley never grows past it onto a farther one.
        double d = rtl ? edgeX - o1 : o0 - edgeX;
        nearest = std::min(nearest, std::max(0.0, d));
    }
    if (!(nearest > 0 && nearest < band.x1 - band.x0)) return 0;
    // The galley grows on its reading side up to the nearest obstacle.
    Extent wide = rtl ? Extent{ge.x0 - nearest, ge.x1, ge.y0, ge.y1}
                      : Extent{ge.x0, ge.x1 + nearest, ge.y0, ge.y1};
    DPQuad q{fromUpright(f, wide.x0, wide.y0), fromUpright(f, wide.x0, wide.y1),
             fromUpright(f, wide.x1, wide.y1), fromUpright(f, wide.x1, wide.y0)};
    dpGalleySetQuad(galley, &q);
    return 1;
}

namespace {

// The two boundary points of a sample, in page space.
void runaroundSamplePoints(DPTextGroupObj* g, const RunaroundSample& s, DPPoint* left,
                           DPPoint* right) {
    Frame f = frameOf(g);
    Extent ge = extentOf(upright(f, g->quad));
    double y = ge.y0 + s.position * leftEdgeLength(g->quad);
    *left = fromUpright(f, ge.x0 + s.left, y);
    *right = fromUpright(f, ge.x1 - s.right, y);
}

}  // namespace

DPVisObj* dpGalleyRunaroundToPath(DPVisObj* galley, KVNChain* arena) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    Profile* p = withSamples(galley);
    if (!p || !arena) return nullptr;
    int32_t n = p->count;
    std::vector<DPPoint> left(static_cast<size_t>(n)), right(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++)
        runaroundSamplePoints(g, p->samples[i], &left[size_t(i)], &right[size_t(i)]);
    std::vector<DPPoint> ring(right);
    ring.insert(ring.end(), left.rbegin(), left.rend());
    auto* path = static_cast<DPPathObj*>(dpVisObjCreate(arena, DP_VIS_PATH, nullptr));
    if (!path) return nullptr;
    path->paintOp = DP_PAINT_FILL;
    DPPathSeg** tail = &path->segs;
    DPRect box{};
    for (size_t i = 0; i < ring.size(); i++) {
        float xy[2] = {ring[i].x, ring[i].y};
        DPPathSeg* seg = dpPathSegCreate(arena, i == 0 ? DP_SEG_MOVE : DP_SEG_LINE, xy, 2);
        if (!seg) return nullptr;
        *tail = seg;
        tail = &seg->next;
        if (i == 0)
            box = DPRect{xy[1], xy[0], xy[1], xy[0]};
        else
            rectAddPoint(&ring[i], &box);
    }
    DPPathSeg* close = dpPathSegCreate(arena, DP_SEG_CLOSE, nullptr, 0);
    if (!close) return nullptr;
    *tail = close;
    path->bbox = box;
    quadFromRect(&path->quad, &box);
    return path;
}

void dpGalleyFlipRunaround(DPVisObj* galley) {
    Profile* p = withSamples(galley);
    if (!p) return;
    for (int32_t i = 0; i < p->count; i++) std::swap(p->samples[i].left, p->samples[i].right);
    dpGalleyMarkForReflow(galley);
}
