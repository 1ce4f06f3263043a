// Geometry queries on the display list: clips, rectangle tests, boxes of
// runs, the first marking object behind an area, ruling lines and redundant
// rectangular clips.
#include "dpd/content/visual/dpvisgeom.h"

#include "dpd/content/dppaint.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"

namespace {

bool isTextOrImage(const DPVisObj* o) {
    return o->kind == DP_VIS_TEXT || o->kind == DP_VIS_IMAGE || o->kind == DP_VIS_INLINE_IMAGE;
}

// A paint op that paints and does not clip: FS, EoFS, F, EoF, S, ShadeF.
bool paintsWithoutClip(uint16_t op) {
    switch (op) {
    case DP_PAINT_FILL_STROKE:
    case DP_PAINT_EOFILL_STROKE:
    case DP_PAINT_FILL:
    case DP_PAINT_EOFILL:
    case DP_PAINT_STROKE:
    case DP_PAINT_SHADE_FILL: return true;
    default: return false;
    }
}

// False for anything that is not a path, and also for end paths and for paths that clip, even when
// they paint as well.
bool isPaintingPath(DPVisObj* o) {
    DPPathObj* p = dpVisObjAsPath(o);
    return p && paintsWithoutClip(p->paintOp);
}

// Drawn for the box of a run: a painting Path, Text, an image or a group of
// a painting kind.
bool drawnForBox(DPVisObj* o) {
    if (o->kind == DP_VIS_PATH) return isPaintingPath(o);
    if (isTextOrImage(o)) return true;
    return dpVisObjIsGroup(o) && dpGroupIsPaintingKind(o);
}

// Drawn for the clip test: marks the page and is no end path.
bool drawsSomething(DPVisObj* o) { return dpVisObjIsMarking(o) && !dpVisObjIsEndPath(o); }

// Every enclosing clip path's box overlaps the rectangle.
bool clipsOverlap(DPVisObj* obj, const DPRect* rect) {
    // Asking for the clip path of a clip path starts above its own group, so each step moves
    // outward until no Clip group is left.
    for (DPVisObj* c = dpVisObjGetClipPath(obj); c; c = dpVisObjGetClipPath(c)) {
        DPRect box = c->bbox;
        rectNormalise(&box);
        if (!rectOverlap(&box, rect)) return false;
    }
    return true;
}

void accumulate(DPRect* out, bool* found, const DPRect& box) {
    // The first box replaces the zero rectangle instead of being united with it. Otherwise a
    // single box from 100 to 200 would be stretched to reach the page origin.
    if (!*found) {
        *out = box;
        *found = true;
    } else {
        rectUnionRaw(out, out, &box);
    }
}

// The end applies to this level of siblings; the recursive call passes none and so covers all
// children of a Clip group.
void paintBox(DPRect* out, bool* found, DPVisObj* first, DPVisObj* end) {
    for (DPVisObj* o = first; o && o != end; o = o->next) {
        // Skipping a suppressed or locked Clip group leaves out everything inside it, since its
        // children are not visited.
        if (o->suppressed || o->locked) continue;
        if (DPTextObj* t = dpVisObjAsText(o); t && (t->textFlags & DP_TEXT_FLAG_SUPPRESSED))
            continue;
        // A Clip group is tested before the marking test because its kind need not count as
        // painting. A group of a painting kind adds its own box as a whole, and other groups are
        // passed over.
        bool clipGroup = dpVisObjIsGroup(o) && dpGroupIsClip(o);
        if (!clipGroup && !dpVisObjIsMarking(o)) continue;
        // dpVisObjIsMarking counts end paths as marking, so they have to be left out here.
        if (o->kind == DP_VIS_PATH && dpPathGetPaintOp(o) == DP_PAINT_END) continue;
        if (clipGroup)
            paintBox(out, found, dpGroupGetFirstChild(o), nullptr);
        else
            accumulate(out, found, o->bbox);
    }
}

}  // namespace

DPVisObj* dpVisObjGetClipPath(DPVisObj* obj) {
    if (!obj) return nullptr;
    DPVisObj* group = dpVisObjGetParent(obj);
    // A clip belongs to the group it clips for and is not clipped by it, so the search begins one
    // group further out.
    if (group && (dpVisObjIsClipPath(obj) || dpVisObjIsClipText(obj)))
        group = dpVisObjGetParent(group);
    for (; group; group = dpVisObjGetParent(group)) {
        if (!dpGroupIsClip(group)) continue;
        DPVisObj* clip = dpGroupGetFirstChild(group);
        // An empty Clip group, or one whose first child is the object itself, clips nothing for
        // this object, and the search goes on outward.
        if (clip && clip != obj) return clip;
    }
    return nullptr;
}

int dpVisObjGetClipRect(DPPage* page, DPVisObj* obj, DPRect* out) {
    if (!out) return 0;
    rectZero(out);
    if (!page || !obj) return 0;
    DPRect r = page->cropBox;
    rectNormalise(&r);
    // The cut is made in a local rectangle, so the caller sees either the full result or zeros.
    // With a CropBox from 0 to 600, a clip from 100 to 300 inside another from 400 to 500 leaves
    // nothing and gives 0.
    for (DPVisObj* c = dpVisObjGetClipPath(obj); c; c = dpVisObjGetClipPath(c)) {
        DPRect box = c->bbox;
        rectNormalise(&box);
        if (!rectIntersect(&r, &r, &box)) return 0;
    }
    *out = r;
    return 1;
}

int dpVisObjIntersectsRect(DPVisObj* obj, const DPRect* rect) {
    if (!obj || !rect) return 0;
    // Text and images are judged by their box alone, so their clips are tested here. Paths go to
    // the path module and groups to their children; other kinds, such as marked content, touch
    // nothing.
    if (isTextOrImage(obj)) {
        if (!clipsOverlap(obj, rect)) return 0;
        DPRect box = obj->bbox;
        rectNormalise(&box);
        return rectOverlap(&box, rect);
    }
    if (obj->kind == DP_VIS_PATH) return dpPathIntersectsRect(obj, rect);
    if (dpVisObjIsGroup(obj)) return dpVisListIntersectsRect(dpGroupGetFirstChild(obj), rect);
    return 0;
}

int dpVisListIntersectsRect(DPVisObj* first, const DPRect* rect) {
    if (!first || !rect) return 0;
    // The function gets a chain and not its group, so the parent of the first object is asked
    // whether this is a Shade group.
    if (dpGroupIsShade(dpVisObjGetParent(first))) {
        DPRect box = first->bbox;
        rectNormalise(&box);
        if (!rectOverlap(&box, rect)) return 0;
        return rectWithin(&box, rect) || dpVisObjIntersectsRect(first, rect) ? 1 : 0;
    }
    for (DPVisObj* o = first; o; o = o->next) {
        if (dpVisObjIsGroup(o)) {
            if (dpVisListIntersectsRect(dpGroupGetFirstChild(o), rect)) return 1;
        } else if (dpVisObjIntersectsRect(o, rect)) {
            return 1;
        }
    }
    return 0;
}

int dpVisObjHitTestRect(DPVisObj* obj, const DPRect* rect) {
    if (!obj || !rect) return 0;
    DPRect box = obj->bbox;
    rectNormalise(&box);
    if (!rectOverlap(&box, rect)) return 0;
    // A box wholly inside needs no closer look. For a rectangle from 0 to 10 and a path box from 2
    // to 30 the boxes merely overlap, and the path's geometry decides.
    return rectWithin(&box, rect) || dpVisObjIntersectsRect(obj, rect) ? 1 : 0;
}

int dpVisObjBoxInRect(DPVisObj* obj, const DPRect* rect) {
    if (!obj || !rect) return 0;
    DPRect box = obj->bbox;
    rectNormalise(&box);
    // The box is cut before it is compared. An image from 0 to 500 under a clip from 100 to 200
    // lies in a rectangle from 90 to 210, although its full box does not.
    for (DPVisObj* c = dpVisObjGetClipPath(obj); c; c = dpVisObjGetClipPath(c)) {
        DPRect clip = c->bbox;
        rectNormalise(&clip);
        if (!rectIntersect(&box, &box, &clip)) return 0;  // clipped away: nothing lies anywhere
    }
    return rectWithin(&box, rect);
}

void dpVisListGetBBox(DPRect* out, DPVisObj* first, DPVisObj* end) {
    if (!out) return;
    rectZero(out);
    bool found = false;
    for (DPVisObj* o = first; o; o = dpVisObjWalkNext(o)) {
        // The object is added before the comparison with end, which is what makes end part of the
        // run. Without an end the walk runs until dpVisObjWalkNext has no more objects.
        if (drawnForBox(o)) accumulate(out, &found, o->bbox);
        if (o == end) break;
    }
}

void dpVisListGetPaintBBox(DPRect* out, DPVisObj* first, DPVisObj* end) {
    if (!out) return;
    rectZero(out);
    bool found = false;
    paintBox(out, &found, first, end);
}

// The rectangle is extended and not cleared, so the caller must give it a meaningful start value.
// Nested groups count through their children and not by their own box.
void dpGroupAddChildBoxes(DPVisObj* group, DPRect* rect, int grow) {
    if (!rect || !dpVisObjIsGroup(group)) return;
    for (DPVisObj* c = dpGroupGetFirstChild(group); c; c = c->next) {
        if (dpVisObjIsGroup(c)) {
            dpGroupAddChildBoxes(c, rect, grow);
            continue;
        }
        if (!drawsSomething(c)) continue;
        DPRect box = c->bbox;
        float width = grow ? dpVisObjGetLineWidth(c) : 0;
        // A stroke lies half on each side of its path, so a line width of 4 turns a box from 10 to
        // 50 into one from 8 to 52.
        if (width != 0) rectInflate(&box, width / 2, width / 2);
        rectUnion(rect, rect, &box);
    }
}

DPVisObj* dpVisListFirstMarking(const DPRect* rect, DPVisObj* stop, DPVisObj* start) {
    if (!rect) return nullptr;
    for (DPVisObj* o = start; o && o != stop && o->kind != 0; o = dpVisObjWalkPrev(o)) {
        bool candidate =
            isPaintingPath(o) || o->kind == DP_VIS_IMAGE || o->kind == DP_VIS_INLINE_IMAGE;
        if (!candidate) continue;
        DPRect box = o->bbox;
        rectNormalise(&box);
        if (rectOverlap(&box, rect)) return o;
    }
    return nullptr;
}

int dpVisListFindStrokedLine(DPVisObj* first, DPPoint* p1, DPPoint* p2) {
    for (DPVisObj* o = first; o; o = o->next) {
        if (dpVisObjIsGroup(o)) {
            uint8_t kind = dpGroupGetKind(o);
            if (kind == DP_GROUP_SHADE || kind == DP_GROUP_CONTROL || kind == DP_GROUP_ARROWS ||
                kind == DP_GROUP_BORDER)
                continue;
            if (dpVisListFindStrokedLine(dpGroupGetFirstChild(o), p1, p2)) return 1;
            continue;
        }
        // A path that also fills is a shape and not a ruling line, so it is passed over.
        if (!isPaintingPath(o) || !dpPathIsStrokedEx(o, 0) || dpPathPaintsFill(o)) continue;
        if (dpPathGetLineEnds(o, p1, p2)) return 1;
    }
    return 0;
}

DPVisObj* dpClipRemoveIfRedundant(DPPage* page, DPVisObj* clip) {
    if (!page || !clip) return nullptr;
    // Nested clips first: a removed one leaves its content in its place,
    // which the test below then sees directly.
    for (DPVisObj* o = clip->next; o;) {
        // Taken before the recursion, which may remove the nested clip and change the list around
        // this group.
        DPVisObj* next = o->next;
        if (dpVisObjIsGroup(o) && dpGroupIsClip(o))
            if (DPVisObj* inner = dpGroupGetFirstChild(o)) dpClipRemoveIfRedundant(page, inner);
        o = next;
    }
    // A clip that is no rectangle is kept, since its box does not tell which parts it cuts away.
    if (clip->kind != DP_VIS_PATH || !dpPathIsRectangle(clip)) return dpVisObjWalkPrev(clip);
    DPRect box = clip->bbox;
    rectNormalise(&box);
    for (DPVisObj* o = clip->next; o; o = o->next) {
        bool clipGroup = dpVisObjIsGroup(o) && dpGroupIsClip(o);
        // Objects that draw nothing may lie outside without harm. A nested Clip group that is
        // still there is judged by its own box.
        if (!clipGroup && !drawsSomething(o)) continue;
        DPRect inner = o->bbox;
        rectNormalise(&inner);
        if (!rectWithin(&inner, &box)) return nullptr;
    }
    DPRect crop = page->cropBox;
    rectNormalise(&crop);
    // Keeps the largest removed clip that is neither larger than the CropBox nor equal to it. It
    // is copied from the box read above, before the clip goes.
    if (!rectIsLarger(&box, &crop) && !rectEqual(&box, &crop) &&
        (!page->hasTidiedClip || rectIsLarger(&box, &page->tidiedClip))) {
        page->tidiedClip = box;
        page->hasTidiedClip = 1;
    }
    // Worked out before the removal, while the clip still has its place in the list.
    DPVisObj* resume = dpVisObjWalkPrev(dpVisObjWalkPrev(clip));
    dpVisListRemove(page, clip);
    return resume;
}
