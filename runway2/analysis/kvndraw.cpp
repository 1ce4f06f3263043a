// Drawing analysis: rules, boxes and illustrations from the page's paths,
// the rule queries of the later stages, and galley entities by font.
#include "runway2/analysis/kvndraw.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisgeom.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/text/dptltables.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/geom/pathshape.h"
#include "global/io/kvnlog.h"
#include "global/text/utils_cstr.h"
#include "global/text/utils_path.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvngalley.h"
#include "runway2/analysis/kvnzone.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvnannot.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"
#include "runway2/pictures/kvnpic.h"

namespace {

constexpr float kRuleMatch = 2;           // rules this close are one
// A fifth of an inch, which is 14.4 points.
constexpr float kMergeGap = 0.2f * 72;    // illustration boxes this close merge
constexpr float kAlignedSlack = 10;       // touching rules this aligned run on
constexpr int32_t kDefaultLimit = 10000;  // PageComplexity without a runway

QuadSpace* frameOf(KVNPage* page) { return page->geometry.frame; }

void turn(KVNPage* page, DPPoint* p) {
    if (frameOf(page)) pageRotPoint(frameOf(page), p);
}

// Bit 1 allows zones from boxes, bit 2 vertical rules and bit 4 horizontal rules. A page without a
// document gets 0 and so none of the three.
uint8_t zoneControl(const KVNPage* page) { return page->doc ? page->doc->zoneFlags : 0; }

bool near(float a, float b, float slack) { return std::fabs(a - b) <= slack; }

// A rectangle's rules, and its zone. `path` is the path that drew it, when
// known: a path painting only white draws no box a reader sees (a
// paper-coloured background behind each line), so it makes no zone; asked
// only once a rectangle could become one.
void rectangleRulesAndZone(KVNPage* page, const DPRect* rect, DPVisObj* path) {
    if (!page || !rect) return;
    DPRect r = *rect;
    if (frameOf(page)) pageRotRect(frameOf(page), &r);
    // Turning can exchange the edges, and the width and height below need them in order.
    rectNormalise(&r);
    const float width = r.right - r.left, height = r.top - r.bottom;
    // A thin rectangle is a drawn line: 2 wide and 40 high gives a vertical rule along its left
    // edge, 150 wide and 1 high a horizontal one along its top edge. Anything in between gives no
    // rule.
    if (width < 3.5f && height > 25)
        drawAddVerticalRule(page, r.left, r.top, r.left, r.bottom);
    else if (height < 3.5f && width > 100)
        drawAddHorizontalRule(page, r.left, r.top, r.right, r.top);
    // Independent of the rule test above, so a thin rectangle can give both a rule and a zone. The
    // test for white comes last because it is needed only for a rectangle that would otherwise
    // pass.
    if ((zoneControl(page) & 1) && rectOverlap(&r, &page->geometry.cropBox) &&
        !(path && page->enginePage && dpPathIsWhite(page->enginePage, path))) {
        if (!pageAddZone(page, &r, KVN_ZONE_FROM_BOX))
            kvnErrorTolerate("a zone without memory is left out");
    }
}

int32_t complexityLimit(const KVNPage* page) {
    const KVNDoc* doc = page->doc;
    return doc && doc->runway ? kvnRunwayGetLimit(doc->runway, KVN_LIMIT_PAGE_COMPLEXITY)
                              : kDefaultLimit;
}

// Adds a rule with the ends as given, unless a like one is there. The walk
// counts paths, and one path can draw any number of rules: past the page's
// complexity limit further rules are left out, so the pairwise passes over
// them stay bounded.
void addRule(KVNPage* page, float x0, float y0, float x1, float y1) {
    int32_t held = 0;
    // Ends are compared start with start and end with end, so callers must pass them in a fixed
    // order. A rule from 100,500 to 300,500 takes in one from 101,501 to 299,500, but would not
    // recognise the same rule reversed.
    for (const DrawRule* r = page->rules; r; r = r->next, held++)
        if (near(r->x0, x0, kRuleMatch) && near(r->y0, y0, kRuleMatch) &&
            near(r->x1, x1, kRuleMatch) && near(r->y1, y1, kRuleMatch))
            return;
    // The loop has run to its end here, so held is the number of rules on the page.
    if (held >= complexityLimit(page)) {
        kvnErrorTolerate("a rule past the page's complexity limit is left out");
        return;
    }
    auto* rule = static_cast<DrawRule*>(kvnMalloc(sizeof(DrawRule), "Draw Rule"));
    if (!rule) {
        kvnErrorTolerate("a rule without memory is left out");
        return;
    }
    *rule = DrawRule{x0, y0, x1, y1, 0, page->rules};
    page->rules = rule;
}

// ---------------------------------------------------------------------------
// Illustration boxes

// What a path is made of: its points' bounds, and whether it draws a curve or
// at least two straight segments one of which runs slanted.
struct PathMeasure {
    DPRect bounds{};
    bool any = false;
    int32_t lines = 0, curves = 0;
    bool slanted = false;
    DPPoint current{}, start{};

    void add(const DPPoint& p) {
        if (!any) {
            // The box is written as top, left, bottom, right, with top the larger y. The first
            // point fills all four edges, since an empty box at 0 would pull the bounds towards
            // the origin.
            bounds = DPRect{p.y, p.x, p.y, p.x};
            any = true;
            return;
        }
        bounds.top = std::max(bounds.top, p.y);
        bounds.bottom = std::min(bounds.bottom, p.y);
        bounds.left = std::min(bounds.left, p.x);
        bounds.right = std::max(bounds.right, p.x);
    }
    void line(const DPPoint& to) {
        const float dx = std::fabs(to.x - current.x), dy = std::fabs(to.y - current.y);
        const float longer = std::max(dx, dy), shorter = std::min(dx, dy);
        // A segment is slanted when its shorter extent is more than a tenth of the longer one.
        // Over 100 across, a rise of 8 counts as straight and one of 12 as slanted; segments
        // shorter than 10 both ways never count.
        if (longer >= 10 && shorter > longer / 10 && dx * dy >= 0.1f) slanted = true;
        lines++;
        current = to;
        add(to);
    }
    // One slanted line alone is not an illustration; it takes a second segment or any curve.
    bool irregular() const { return curves > 0 || (lines >= 2 && slanted); }
};

PathMeasure& measureOf(void* user) { return *static_cast<PathMeasure*>(user); }

int measureMove(const DPPoint* p, void* user) {
    PathMeasure& m = measureOf(user);
    // The start is kept as well as the current point, because closing the path has to draw back to
    // it.
    m.current = m.start = *p;
    m.add(*p);
    return 1;
}
int measureLine(const DPPoint* p, void* user) {
    measureOf(user).line(*p);
    return 1;
}
int measureCurve(const DPPoint* c1, const DPPoint* c2, const DPPoint* end, void* user) {
    PathMeasure& m = measureOf(user);
    // A Bezier curve stays within the hull of its end and control points, so the bounds may come
    // out larger than the curve but never cut it.
    m.add(*c1);
    m.add(*c2);
    m.add(*end);
    m.current = *end;
    m.curves++;
    return 1;
}
int measureShortCurve(const DPPoint* c, const DPPoint* end, void* user) {
    // The only control point known here is passed twice, which leaves the bounds unchanged.
    return measureCurve(c, c, end, user);
}
int measureRect(const DPPoint* p0, const DPPoint* p1, void* user) {
    PathMeasure& m = measureOf(user);
    m.add(*p0);
    m.add(*p1);
    // Four straight sides without a slant, so a rectangle on its own is not irregular and gives no
    // illustration.
    m.lines += 4;
    m.current = m.start = *p0;
    return 1;
}
int measureCircle(void* user, float cx, float cy, float radius) {
    PathMeasure& m = measureOf(user);
    // Two opposite corners of the enclosing square are enough for the bounds.
    m.add(DPPoint{cx - radius, cy - radius});
    m.add(DPPoint{cx + radius, cy + radius});
    m.curves++;
    return 1;
}
int measureClose(void* user) {
    PathMeasure& m = measureOf(user);
    // The closing side counts as a line of its own only when the path has not yet returned to its
    // start. A triangle drawn as two lines and a close therefore measures three lines.
    if (m.current.x != m.start.x || m.current.y != m.start.y) m.line(m.start);
    return 1;
}

// The entries are matched by position with the kinds of path segment, so their order must follow
// DPPathEnumOps.
const DPPathEnumOps kMeasureOps = {measureMove,       measureLine, measureCurve,  measureShortCurve,
                                   measureShortCurve, measureRect, measureCircle, measureShortCurve,
                                   measureClose,      nullptr};

// Stroked paths count here as well as filled ones. The shading fill is not among them, although
// drawPathRules accepts it.
bool paintsArea(uint16_t op) {
    return op == DP_PAINT_FILL_STROKE || op == DP_PAINT_EOFILL_STROKE || op == DP_PAINT_FILL ||
           op == DP_PAINT_EOFILL || op == DP_PAINT_STROKE;
}

void pushBox(KVNPage* page, const DPRect& box) {
    auto* item = static_cast<BoxItem*>(kvnMalloc(sizeof(BoxItem), "Box Item"));
    if (!item) {
        kvnErrorTolerate("a box without memory is left out");
        return;
    }
    *item = BoxItem{box, 0, page->boxItems};
    page->boxItems = item;
    page->boxItemCount++;
}

// Leaves an empty list and a count of 0, so calling it again does no harm; pageAnalyseDrawings
// relies on this on its different ways out.
void freeBoxes(KVNPage* page) {
    while (BoxItem* item = page->boxItems) {
        page->boxItems = item->next;
        free(item);
    }
    page->boxItemCount = 0;
}

// The clip box of an object in the page as displayed: its enclosing clip
// path's box, else the page box.
DPRect clipBoxOf(KVNPage* page, DPVisObj* obj) {
    DPVisObj* clip = dpVisObjGetClipPath(obj);
    // The page box is returned as it stands, while a clip path's box still has to be turned with
    // the page.
    if (!clip) return page->geometry.cropBox;
    DPRect box = *dpVisObjGetBBox(clip);
    if (frameOf(page)) pageRotRect(frameOf(page), &box);
    rectNormalise(&box);
    return box;
}

// Pushes the box of a curved or slanted path that lies on the page.
void collectIllustration(KVNPage* page, DPVisObj* owner, DPVisObj* path) {
    // The owner is the object met by the walk and supplies the clip. For a shading group it is the
    // group, while path is the path inside it that supplies the outline.
    if (!paintsArea(dpPathGetPaintOp(path))) return;
    PathMeasure m;
    dpPathEnum(path, &kMeasureOps, &m);
    if (!m.any || !m.irregular()) return;
    DPRect box = m.bounds;
    if (frameOf(page)) pageRotRect(frameOf(page), &box);
    rectNormalise(&box);
    const DPRect clip = clipBoxOf(page, owner);
    DPRect cut{};
    // A path clipped away completely shows nothing and gives no box.
    if (!rectIntersect(&cut, &box, &clip)) return;
    const DPRect& pageBox = page->geometry.cropBox;
    if (rectOverlap(&cut, &pageBox) && rectWithinX(&cut, &pageBox)) pushBox(page, cut);
}

bool mergeable(const DPRect& a, const DPRect& b) {
    // The plain distance between the boxes: 0 when they overlap or touch.
    // (The shared distance measure skips a facing gap of 0, so boxes that
    // touch would be farther apart than boxes a little way off.)
    const float dx = std::max({0.0f, b.left - a.right, a.left - b.right});
    const float dy = std::max({0.0f, b.bottom - a.top, a.bottom - b.top});
    if (dx > kMergeGap || dy > kMergeGap) return false;
    // Gaps in both directions combine: 10 across and 10 up is about 14.1 and merges, 12 across and
    // 9 up is 15 and does not. The squares are compared to save the root.
    return dx * dx + dy * dy <= kMergeGap * kMergeGap;
}

// Each result box is the union of a cluster of boxes that lie within the
// merging distance of one another, however they chain. One pass over the
// boxes: a box takes in every result it comes near, and takes another look
// whenever it grew, so the results stay apart from each other.
std::vector<DPRect> mergeBoxes(const BoxItem* list) {
    std::vector<DPRect> out;
    for (const BoxItem* item = list; item; item = item->next) {
        DPRect box = item->box;
        // A result passed over earlier may come near once the box has grown. With spans 0 to 10
        // and 40 to 50 already apart, a box from 20 to 30 lies 10 from each and ends up joining
        // both into 0 to 50.
        for (bool grew = true; grew;) {
            grew = false;
            for (size_t i = 0; i < out.size();) {
                if (!mergeable(out[i], box)) {
                    i++;
                    continue;
                }
                rectUnion(&box, &box, &out[i]);
                // The last result moves into the freed place, so i stays where it is and that
                // result is examined next.
                out[i] = out.back();
                out.pop_back();
                grew = true;
            }
        }
        out.push_back(box);
    }
    // The list is newest first; hand the areas out in paint order.
    std::reverse(out.begin(), out.end());
    return out;
}

bool fullPageRender(const KVNPage* page) {
    return page->doc && (page->doc->features & KVN_FEATURE_FULL_PAGE_RENDER);
}

// The "Vandu Image Box" items of the page, each box in the page as displayed
// (with `whole`, the content box for an all-zero box) with its item.
template <typename Visit>
void forImageBoxes(KVNPage* page, bool whole, Visit visit) {
    // The page must have a document. The visitor returns false to end the walk early.
    KVNDoc* doc = page->doc;
    const int32_t pages = int32_t(doc->pageCount);
    DPRect box{};
    for (AnnotItem* item =
             annotItemFind(doc->annotItems, "Vandu Image Box", page->index, pages, &box, nullptr);
         item; item = annotItemFind(annotItemNext(item), "Vandu Image Box", page->index, pages,
                                    &box, nullptr)) {
        DPRect shown = box;
        // An all-zero box stands for the content of the whole page. It is taken from boxes of the
        // page itself and is not turned, unlike a box given by the annotation.
        if (box.top == 0 && box.left == 0 && box.bottom == 0 && box.right == 0) {
            if (!whole) continue;
            shown = rectIsEmpty(&page->contentBox) ? page->geometry.cropBox : page->contentBox;
        } else if (frameOf(page)) {
            // The mirror of a right-to-left page comes with the frame.
            pageRotRect(frameOf(page), &shown);
        }
        rectNormalise(&shown);
        if (!visit(shown, item)) return;
    }
}

// Illustration boxes after the walk: merged, those under an image box
// dropped, the rest large enough become render areas.
int addIllustrations(KVNPage* page) {
    std::vector<DPRect> boxes = mergeBoxes(page->boxItems);
    // The merged boxes are copies, so the page's list can go before the render areas are made.
    freeBoxes(page);
    int rc = 0;
    for (const DPRect& box : boxes) {
        bool covered = false;
        forImageBoxes(page, false, [&](const DPRect& image, const AnnotItem*) {
            // Any overlap with an image box is enough to drop the illustration, and the walk stops
            // at the first one found.
            covered = rectOverlap(&box, &image);
            return !covered;
        });
        if (covered || box.right - box.left <= 4 || box.top - box.bottom <= 4) continue;
        // The first error is kept for the caller, while the remaining areas are still tried.
        if (int r = pageAddRenderArea(page, &box, 0, 0); r && !rc) rc = r;
    }
    return rc;
}

// ---------------------------------------------------------------------------
// Rule queries

bool between(float v, float a, float b) { return v >= std::min(a, b) && v <= std::max(a, b); }

// Segments p-q and r-s meet (touching counts).
bool segmentsCross(const DPPoint& p, const DPPoint& q, const DPPoint& r, const DPPoint& s) {
    // Tells on which side of the line a-b the point c lies: 1 for left, -1 for right, 0 for on it.
    // The products are formed in double to keep the sign reliable for nearly aligned points.
    auto side = [](const DPPoint& a, const DPPoint& b, const DPPoint& c) {
        const double v = double(b.x - a.x) * (c.y - a.y) - double(b.y - a.y) * (c.x - a.x);
        return v > 0 ? 1 : v < 0 ? -1 : 0;
    };
    auto onSegment = [](const DPPoint& a, const DPPoint& b, const DPPoint& c) {
        return between(c.x, a.x, b.x) && between(c.y, a.y, b.y);
    };
    const int d1 = side(r, s, p), d2 = side(r, s, q), d3 = side(p, q, r), d4 = side(p, q, s);
    // The segments cross properly when each has its ends on opposite sides of the other. For 0,0
    // to 10,0 and 5,-5 to 5,5 both products are -1. An end lying on the other segment gives a 0
    // and is left to the test below.
    if (d1 * d2 < 0 && d3 * d4 < 0) return true;
    return (d1 == 0 && onSegment(r, s, p)) || (d2 == 0 && onSegment(r, s, q)) ||
           (d3 == 0 && onSegment(p, q, r)) || (d4 == 0 && onSegment(p, q, s));
}

// A column-rule segment's ends in the page as displayed; false for a
// deleted one.
bool columnSegment(KVNPage* page, const DPPoint* points, int32_t k, DPPoint* s, DPPoint* e) {
    // One deleted end makes the whole segment void; s and e are then left unset and must not be
    // read.
    if (points[k].x == DP_TABLE_ENTRY_DELETED || points[k + 1].x == DP_TABLE_ENTRY_DELETED)
        return false;
    *s = points[k];
    *e = points[k + 1];
    turn(page, s);
    turn(page, e);
    return true;
}

bool insideSkip(const DPRect* skip, float x) {
    // The skipped range stops 1 short of each edge, so a rule drawn along the border of the
    // rectangle is still found. For a rectangle from 100 to 200, x from 101 to 199 is skipped.
    return skip && x >= skip->left + 1 && x <= skip->right - 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Rules

DPRect drawRuleBox(const DrawRule* rule) {
    // The ends of a rule may lean either way, so each edge is picked by comparison.
    return DPRect{std::max(rule->y0, rule->y1), std::min(rule->x0, rule->x1),
                  std::min(rule->y0, rule->y1), std::max(rule->x0, rule->x1)};
}

int drawRuleIsVertical(const DrawRule* rule) {
    // With equal extents the rule counts as horizontal.
    return std::fabs(rule->x0 - rule->x1) < std::fabs(rule->y0 - rule->y1) ? 1 : 0;
}

void drawAddHorizontalRule(KVNPage* page, float x0, float y0, float x1, float y1) {
    if (!page || !(zoneControl(page) & 4)) return;
    // The ends run left to right, so that addRule can recognise a like rule drawn the other way.
    // Both coordinates are exchanged together, which keeps a slight slope.
    if (x1 < x0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    addRule(page, x0, y0, x1, y1);
}

void drawAddVerticalRule(KVNPage* page, float x0, float y0, float x1, float y1) {
    if (!page || !(zoneControl(page) & 2)) return;
    // The ends run from the top down, for the same comparison in addRule.
    if (y1 > y0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    addRule(page, x0, y0, x1, y1);
}

void pageFreeRules(KVNPage* page) {
    if (!page) return;
    while (DrawRule* rule = page->rules) {
        page->rules = rule->next;
        free(rule);
    }
}

int pageDropCornerRules(KVNPage* page) {
    if (!page) return 0;
    auto touch = [](const DrawRule* a, const DrawRule* b) {
        auto at = [](float ax, float ay, float bx, float by) {
            return near(ax, bx, kRuleMatch) && near(ay, by, kRuleMatch);
        };
        // Any end of one rule may meet any end of the other, so all four pairings are tried.
        return at(a->x0, a->y0, b->x0, b->y0) || at(a->x0, a->y0, b->x1, b->y1) ||
               at(a->x1, a->y1, b->x0, b->y0) || at(a->x1, a->y1, b->x1, b->y1);
    };
    // Every pair is judged on the rules as they are before any leaves.
    for (DrawRule* a = page->rules; a; a = a->next) {
        for (DrawRule* b = a->next; b; b = b->next) {
            if (!touch(a, b)) continue;
            const bool va = drawRuleIsVertical(a), vb = drawRuleIsVertical(b);
            // Two vertical rules that meet end to end and stay within 10 of one x are pieces of
            // one long rule, so their touching is no corner.
            if (va && vb && near(a->x1, a->x0, kAlignedSlack) &&
                near(b->x0, a->x0, kAlignedSlack) && near(b->x1, a->x0, kAlignedSlack))
                continue;
            if (!va && !vb && near(a->y1, a->y0, kAlignedSlack) &&
                near(b->y0, a->y0, kAlignedSlack) && near(b->y1, a->y0, kAlignedSlack))
                continue;
            // Both rules are only marked here. In a box of four rules each one meets its
            // neighbours, and removing the first pair at once would leave the others nothing to
            // touch.
            a->drop = b->drop = 1;
        }
    }
    // Walks by the address of the link, so the first rule is removed in the same way as the later
    // ones.
    for (DrawRule** at = &page->rules; *at;) {
        DrawRule* rule = *at;
        if (!rule->drop) {
            at = &rule->next;
            continue;
        }
        *at = rule->next;
        free(rule);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The collector

int drawMoveToCallback(const DPPoint* p, void* user) {
    auto* c = static_cast<DrawCollector*>(user);
    // A move ends the subpath before it. Its own point is held back as pending, so that moves
    // without a line after them store nothing.
    drawFlushSubpath(c);
    c->pending = 1;
    c->current = *p;
    return 1;
}

int drawLineToCallback(const DPPoint* p, void* user) {
    auto* c = static_cast<DrawCollector*>(user);
    // The first line after a move stores the held-back start as well as its end, so a lone line
    // gives two points. Points beyond the capacity are dropped, while the current point still
    // follows the path.
    if (c->pending && c->count < KVN_DRAW_MAX_POINTS) c->points[c->count++] = c->current;
    c->pending = 0;
    if (c->count < KVN_DRAW_MAX_POINTS) c->points[c->count++] = *p;
    c->current = *p;
    return 1;
}

int drawCurveToCallback(const DPPoint*, const DPPoint*, const DPPoint* end, void* user) {
    // A curve stores no point and leaves pending as it is. When a curve opens the subpath, the
    // first line after it therefore starts from the curve's end.
    static_cast<DrawCollector*>(user)->current = *end;
    return 1;
}

int drawCurveShort2Callback(const DPPoint*, const DPPoint* end, void* user) {
    static_cast<DrawCollector*>(user)->current = *end;
    return 1;
}

int drawCurveShortCallback(const DPPoint*, const DPPoint* end, void* user) {
    static_cast<DrawCollector*>(user)->current = *end;
    return 1;
}

int drawShadeBoxCallback(const DPPoint* p0, const DPPoint* p1, void* user) {
    auto* c = static_cast<DrawCollector*>(user);
    // The points gathered so far belong to another subpath and must be judged before the corners
    // go in.
    drawFlushSubpath(c);
    // The corners are stored as a closed outline of five points, so the second flush takes the box
    // through the same rectangle test as one drawn with lines.
    const DPPoint corners[5] = {*p0, {p0->x, p1->y}, *p1, {p1->x, p0->y}, *p0};
    for (const DPPoint& p : corners)
        if (c->count < KVN_DRAW_MAX_POINTS) c->points[c->count++] = p;
    drawFlushSubpath(c);
    DPPoint a = *p0, b = *p1;
    turn(c->page, &a);
    turn(c->page, &b);
    const float dx = std::fabs(a.x - b.x), dy = std::fabs(a.y - b.y);
    // A box less than 1 thick is tried as a rule once more, along its diagonal. Where the flush
    // has already added that rule, the second lies within 2 of it and addRule leaves it out.
    if (dx < 1 && dy > 25)
        drawAddVerticalRule(c->page, a.x, a.y, b.x, b.y);
    else if (dy < 1 && dx > 100)
        drawAddHorizontalRule(c->page, a.x, a.y, b.x, b.y);
    return 1;
}

int drawClosePathCallback(void* user) {
    // The closing side is not stored: a rectangle of three lines and a close has four points, one
    // with its last side drawn has five, and the flush accepts both.
    drawFlushSubpath(static_cast<DrawCollector*>(user));
    return 1;
}

void drawFlushSubpath(DrawCollector* c) {
    if (!c) return;
    const DPPoint* p = c->points;
    if (c->count == 4 || c->count == 5) {
        constexpr float e = 10;
        // The rectangle may start along either axis. Here the first side is upright, as in 0,0
        // then 0,50 then 200,50 then 200,0; the second test takes one that starts along the level
        // side. Each side may lean by up to 10.
        const bool across = near(p[0].x, p[1].x, e) && near(p[1].y, p[2].y, e) &&
                            near(p[2].x, p[3].x, e) && near(p[3].y, p[0].y, e);
        const bool down = near(p[0].y, p[1].y, e) && near(p[1].x, p[2].x, e) &&
                          near(p[2].y, p[3].y, e) && near(p[3].x, p[0].x, e);
        if (across || down) {
            // Points 0 and 2 are opposite corners. They may be in any order and are not turned
            // yet, since rectangleRulesAndZone both turns and orders them.
            const DPRect rect{p[0].y, p[0].x, p[2].y, p[2].x};
            rectangleRulesAndZone(c->page, &rect, c->path);
        }
    } else if (c->count == 2) {
        // A single line goes straight to the rule functions, which expect coordinates of the
        // turned page, so it is turned here.
        DPPoint a = p[0], b = p[1];
        turn(c->page, &a);
        turn(c->page, &b);
        const float dx = std::fabs(a.x - b.x), dy = std::fabs(a.y - b.y);
        // An upright line needs more than 25 of height and a level one more than 100 of width, the
        // same lengths as for thin rectangles.
        if (dx < 10 && dy > 25)
            drawAddVerticalRule(c->page, a.x, a.y, b.x, b.y);
        else if (dx >= 10 && dy < 10 && dx > 100)
            drawAddHorizontalRule(c->page, a.x, a.y, b.x, b.y);
    }
    // Emptying the collector makes a further flush harmless, such as the final one after a path
    // that ended with a close.
    c->count = 0;
}

void drawRectangle(KVNPage* page, const DPRect* rect) {
    rectangleRulesAndZone(page, rect, nullptr);
}

void drawPathRules(KVNPage* page, DPVisObj* path) {
    if (!page || !dpVisObjAsPath(path) || dpVisObjIsPureClip(path)) return;
    const bool shade = dpPathGetPaintOp(path) == DP_PAINT_SHADE_FILL;
    // A path that neither strokes, fills nor shades leaves no mark on the page and so gives no
    // rules.
    if (!dpPathIsStrokedEx(path, 1) && !dpPathPaintsFill(path) && !shade) return;
    // The slots follow the same order as in kMeasureOps. Circles have no callback here, since they
    // cannot form a rule.
    static const DPPathEnumOps ops = {drawMoveToCallback,
                                      drawLineToCallback,
                                      drawCurveToCallback,
                                      drawCurveShort2Callback,
                                      drawCurveShortCallback,
                                      drawShadeBoxCallback,
                                      nullptr,
                                      nullptr,
                                      drawClosePathCallback,
                                      nullptr};
    // The collector is large; one per call keeps the analysis re-entrant.
    auto* c = static_cast<DrawCollector*>(kvnMalloc(sizeof(DrawCollector), "Draw collector"));
    if (!c) {
        kvnErrorTolerate("a path without memory for its points gives no rules");
        return;
    }
    c->page = page;
    // The point array needs no clearing, because count says how many of its entries are valid.
    c->count = 0;
    c->pending = 0;
    c->current = DPPoint{};
    c->path = path;
    dpPathEnum(path, &ops, c);
    // The last subpath has no move after it to end it, so it is judged here.
    drawFlushSubpath(c);
    free(c);
}

// ---------------------------------------------------------------------------
// The walk

int pageDrawWalk(KVNPage* page, DPVisObj* first, int32_t* count, int32_t limit) {
    if (!page || !count) return 0;
    DPPage* engine = page->enginePage;
    const bool illustrations = page->doc && (page->doc->features & KVN_FEATURE_ILLUSTRATIONS);
    KVNProgress* progress =
        page->doc && page->doc->runway ? kvnRunwayGetProgress(page->doc->runway) : nullptr;
    // Groups are entered without recursion: a page may nest clips deeply.
    std::vector<DPVisObj*> resume;
    DPVisObj* obj = first;
    for (;;) {
        // A null object is the end of a list of siblings: the walk goes on behind the group it
        // came from, or is finished when none is left.
        if (!obj) {
            if (resume.empty()) return 0;
            obj = resume.back();
            resume.pop_back();
            continue;
        }
        DPVisObj* next = dpVisObjGetNext(obj);
        DPVisObj* path = nullptr;
        if (obj->kind == DP_VIS_PATH) {
            if (!dpPathGetGuideFlags(obj)) path = obj;
        } else if (obj->kind == DP_VIS_GROUP) {
            if (dpGroupIsShade(obj)) {
                // A shading group counts as a single path, the first child of its first child, and
                // is not entered. When that is no path the group is passed over.
                path = dpGroupGetFirstChild(dpGroupGetFirstChild(obj));
                if (path && path->kind != DP_VIS_PATH) path = nullptr;
            } else {
                // The place behind the group is kept even when it is null; it is then popped and
                // treated as the end of the outer list.
                resume.push_back(next);
                obj = dpGroupGetFirstChild(obj);
                continue;
            }
        }
        if (path) {
            if (illustrations) collectIllustration(page, obj, path);
            // An object in the active group gives no rules but may still give an illustration box.
            if (!dpPageIsInActiveGroup(engine, obj)) drawPathRules(page, path);
            // A limit of 100 lets 100 paths through and stops at the 101st. That path has been
            // handled by then, and the rules found so far stay on the page.
            if (++*count > limit) {
                kvnProgressMessage(progress, 0,
                                   "Aborting illustration analysis due to page complexity");
                return KVN_ERR_RANGE;
            }
        }
        obj = next;
    }
}

int pageAnalyseDrawings(KVNPage* page) {
    if (!page || !page->doc) return KVN_ERR_INVALID_ARG;
    freeBoxes(page);
    KVNDoc* doc = page->doc;
    const bool full = fullPageRender(page);
    // With full-page rendering the visuals are not walked, so such a page gets no rules or
    // illustrations from here, just the area of its first image box.
    if (!full) {
        int status = 0;
        DPVisObj* first = dpPageGetFirstVisual(page->enginePage, &status);
        if (status) return status;
        const int32_t limit = complexityLimit(page);
        int32_t count = 0;
        // Too many paths is not an error for the caller: the boxes are dropped, the result is 0,
        // and image boxes are not looked at either.
        if (pageDrawWalk(page, first, &count, limit) != 0) {
            freeBoxes(page);
            return 0;
        }
        if (doc->features & KVN_FEATURE_ILLUSTRATIONS) {
            if (int rc = addIllustrations(page)) return rc;
        }
        freeBoxes(page);
    }
    int rc = 0;
    forImageBoxes(page, true, [&](const DPRect& box, const AnnotItem* item) {
        // A new picture goes to the head of the page's list, so a changed head tells that one was
        // made. The call may return without making one, and the old head must not get this
        // annotation.
        const DItem* before = page->pictures;
        rc = pageAddRenderArea(page, &box, 1, 0);
        // The picture keeps the annotation that asked for it.
        if (PicItem* made = page->pictures != before ? asPicture(page->pictures) : nullptr)
            made->annot = annotItemGetAnnot(item);
        // Stops after an error, and after the first box when the whole page is rendered.
        return rc == 0 && !full;
    });
    return rc;
}

// ---------------------------------------------------------------------------
// Rule queries

int pageFindVerticalSeparator(KVNPage* page, const DPPoint* a, const DPPoint* b, const DPRect* skip,
                              RuleSeparator* out) {
    // The result starts as no rule and segment -1, so the caller can tell by the fields which kind
    // of separator was found, if any.
    if (out) *out = RuleSeparator{nullptr, -1};
    if (!page || !a || !b) return 0;
    for (DrawRule* r = page->rules; r; r = r->next) {
        if (!drawRuleIsVertical(r)) continue;
        const DPRect box = drawRuleBox(r);
        const float x = (box.left + box.right) / 2;
        if (!between(x, a->x, b->x) || insideSkip(skip, x)) continue;
        // Both points must lie within the rule's height. A rule at x 300 from y 700 down to 200
        // separates 250,500 from 350,480, but not from 350,720.
        if (a->y > box.top || a->y < box.bottom || b->y > box.top || b->y < box.bottom) continue;
        if (out) out->rule = r;
        return 1;
    }
    int32_t n = 0;
    const DPPoint* points = page->enginePage ? dpPageGetTableArray(page->enginePage, &n) : nullptr;
    // Two entries in a row are the ends of one segment. The rules have been tried first, so a
    // segment is reported only when no rule separates the points.
    for (int32_t k = 0; points && k + 1 < n; k += 2) {
        DPPoint s, e;
        if (!columnSegment(page, points, k, &s, &e)) continue;
        // Judged after turning, so only segments upright on the displayed page count.
        if (std::fabs(s.x - e.x) >= 1 || insideSkip(skip, (s.x + e.x) / 2)) continue;
        if (!segmentsCross(*a, *b, s, e)) continue;
        if (out) out->segment = k;
        return 1;
    }
    return 0;
}

void pageRemoveSeparator(KVNPage* page, const RuleSeparator* separator) {
    if (!page || !separator) return;
    if (separator->rule) {
        // The rule is looked up in the page's list before it is freed, and the separator's pointer
        // must not be used afterwards.
        for (DrawRule** at = &page->rules; *at; at = &(*at)->next) {
            if (*at != separator->rule) continue;
            *at = separator->rule->next;
            free(separator->rule);
            return;
        }
    }
    if (separator->segment >= 0) {
        // Both ends are cleared, because a segment is always read as a pair.
        dpPageClearTableEntry(page->enginePage, separator->segment);
        dpPageClearTableEntry(page->enginePage, separator->segment + 1);
    }
}

int pageRuleSeparatesX(KVNPage* page, const DPPoint* a, const DPPoint* b, int* columnRule) {
    RuleSeparator found;
    const int yes = pageFindVerticalSeparator(page, a, b, nullptr, &found);
    // Set only when the separator came from the engine's table array and not from the page's own
    // rules.
    if (columnRule) *columnRule = yes && !found.rule ? 1 : 0;
    return yes;
}

// The counterpart for level rules: y must lie between the points and both points within the rule's
// width. The engine's column segments are not consulted.
int pageRuleSeparatesY(KVNPage* page, const DPPoint* a, const DPPoint* b) {
    if (!page || !a || !b) return 0;
    for (const DrawRule* r = page->rules; r; r = r->next) {
        if (drawRuleIsVertical(r)) continue;
        const DPRect box = drawRuleBox(r);
        const float y = (box.top + box.bottom) / 2;
        if (!between(y, a->y, b->y)) continue;
        if (a->x < box.left || a->x > box.right || b->x < box.left || b->x > box.right) continue;
        return 1;
    }
    return 0;
}

void pageClearTableLinesBetween(KVNPage* page, const DPPoint* a, const DPPoint* b) {
    if (!page || !a || !b || !page->enginePage) return;
    int32_t n = 0;
    const DPPoint* points = dpPageGetTableArray(page->enginePage, &n);
    // Clears each upright segment the line from a to b meets, not just the first, and leaves the
    // page's drawn rules alone.
    for (int32_t k = 0; points && k + 1 < n; k += 2) {
        DPPoint s, e;
        if (!columnSegment(page, points, k, &s, &e) || std::fabs(s.x - e.x) >= 1) continue;
        if (!segmentsCross(*a, *b, s, e)) continue;
        dpPageClearTableEntry(page->enginePage, k);
        dpPageClearTableEntry(page->enginePage, k + 1);
    }
}

void pageClearTableLinesBetweenRects(KVNPage* page, const DPRect* a, const DPRect* b) {
    if (!a || !b) return;
    DPPoint ca, cb;
    // The two rectangles are represented by their centres, so a segment counts when it crosses the
    // line joining these.
    rectCentre(&ca, a);
    rectCentre(&cb, b);
    pageClearTableLinesBetween(page, &ca, &cb);
}

// ---------------------------------------------------------------------------
// Entities by font

namespace {

// One font rule that fits the galley and the entity it belongs to. The rule is borrowed from the
// runway's entity.
struct FontRuleMatch {
    int32_t entity;
    const FontTarget* font;
};

// Longer rule names first; equal lengths, the higher "Link To Image" first.
int compareFontRuleMatches(const void* a, const void* b, void* context) {
    const auto* x = static_cast<const FontRuleMatch*>(a);
    const auto* y = static_cast<const FontRuleMatch*>(b);
    const size_t lx = strlen(x->font->name), ly = strlen(y->font->name);
    if (lx != ly) return lx > ly ? -1 : 1;
    const auto* runway = static_cast<const Runway*>(context);
    // An entity whose link value cannot be read keeps 0 and sorts behind those with a higher one.
    int32_t ix = 0, iy = 0;
    kvnEntityGetLinkToImage(runway, x->entity, &ix);
    kvnEntityGetLinkToImage(runway, y->entity, &iy);
    return ix > iy ? -1 : ix < iy ? 1 : 0;
}

}  // namespace

void findEntityForFont(Galley* galley, int32_t n) {
    if (!galley || !galley->item.page || !galley->item.page->doc) return;
    Runway* runway = galley->item.page->doc->runway;
    if (!runway) return;
    float size = 0;
    const char* base = galleyGetBaseFontSize(galley, &size);
    // A galley without a base font is matched as an empty name instead of being left out.
    if (!base) base = "";
    std::vector<FontRuleMatch> matches;
    for (int32_t id = 0; id < runway->entityCount && id < KVN_RUNWAY_MAX_ENTITIES; id++) {
        const Entity* entity = runway->entities[id];
        if (!entity) continue;
        for (const FontTarget* f = entity->fonts; f; f = f->next) {
            // A rule too long to be a pattern matches nothing.
            if (!f->name[0] || strlen(f->name) > KVN_WILD_PATTERN_MAX) continue;
            if (!strWildMatch(base, f->name, 1)) continue;
            // A size of 0 in the rule fits any size. Otherwise a rule for 12 accepts 12.1 but not
            // 12.3.
            if (f->size != 0 && std::fabs(f->size - size) >= 0.2f) continue;
            matches.push_back({id, f});
        }
    }
    // Without a fitting rule the galley keeps its entity and is not marked as set by font.
    if (matches.empty()) return;
    int32_t entity;
    // Here n is a rank among the fitting rules: with three of them, 0 to 2 pick one in sorted
    // order and 3 falls back to "Text". An entity with several fitting rules takes several ranks.
    if (n >= 0 && size_t(n) < matches.size()) {
        shell_sort_ctx(matches.data(), matches.size(), sizeof(FontRuleMatch),
                       compareFontRuleMatches, runway);
        entity = matches[size_t(n)].entity;
    } else {
        entity = kvnEntityGetId(runway, "Text");
    }
    // Without a "Text" entity to fall back on, the galley is left as it is.
    if (entity == -1) return;
    galley->item.entity = entity;
    // The mark makes bylineCandidate pass this galley over, so a later byline pass does not
    // replace the entity.
    galley->item.entityByFont = 1;
    if (entity != KVN_ENTITY_NONE && kvnEntityGetLinkMode(runway, entity) != 0) {
        if (galley->chainNext) galley->chainNext->chainPrev = nullptr;
        galley->chainNext = galley->chainPrev = nullptr;
    }
}

int pageEntitiesByFont(KVNPage* page) {
    if (!page || !page->galleyInfo) return 0;
    const GalleyInfo* info = page->galleyInfo;

    // Rank 0 gives each galley its best fitting rule; an entry that is no galley becomes null and
    // is ignored by the call.
    for (int32_t i = 0; i < info->count; i++) findEntityForFont(asGalley(info->galleys[i]), 0);
    return 0;
}
