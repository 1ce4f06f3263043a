// Borders and backgrounds around an object, kept in a Border group.
#include "dpd/content/dpborder.h"

#include "dpd/content/dparrows.h"
#include "dpd/content/dpdraw.h"
#include "dpd/content/dppath.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpentry.h"
#include "global/core/kvnerror.h"
#include "global/geom/quad.h"

namespace {

// Frames an object by gathering it with its border and background paths in one group, found from
// the group itself or from a direct child. The group's dictionary and its child order must agree,
// since the parts are located by position: the background is the first child, the border the last.
// Setting a part removes an existing one first, wraps the object if it has no group, then draws
// the path and records its key. Removing the only part dissolves the group, so callers must go on
// with the returned object and not with the group they passed in. Redrawing saves the old look,
// removes both parts and sets them again.
DPVisObj* borderGroupOf(DPVisObj* obj) {
    if (dpVisObjIsGroup(obj) && dpGroupGetKind(obj) == DP_GROUP_BORDER) return obj;
    DPVisObj* parent = obj ? dpVisObjGetParent(obj) : nullptr;
    return dpVisObjIsGroup(parent) && dpGroupGetKind(parent) == DP_GROUP_BORDER ? parent : nullptr;
}

// Anything that is not a group has no dictionary here and gives null.
DPDict* dictOf(DPVisObj* group) {
    DPGroupObj* g = dpVisObjAsGroup(group);
    return g ? g->dict : nullptr;
}

bool isGuide(DPVisObj* obj) {
    DPPathObj* p = dpVisObjAsPath(obj);
    return p && p->guideFlags;
}

// The object the group frames: its first child, or the second behind a
// background.
DPVisObj* galleyOf(DPVisObj* group) {
    // The dictionary key, not the child's type, tells whether the first child is a background,
    // because the framed object may itself be a path.
    DPVisObj* first = dpGroupGetFirstChild(group);
    if (first && dpDictGetIntC(dictOf(group), "Background") == DP_BORDER_PART_BACKGROUND)
        return first->next;
    return first;
}

// The quad's five corners as a closed polygon: bottom-left, bottom-right,
// top-right, top-left, bottom-left.
void outline(const DPQuad& q, DPPoint* points) {
    points[0] = q.p0, points[1] = q.p3, points[2] = q.p2, points[3] = q.p1, points[4] = q.p0;
}

// The galley takes the group's place; the group leaves the list.
DPVisObj* dissolve(DPPage* page, DPVisObj* group, DPVisObj* galley) {
    // The group is emptied first, which also drops the part path from it. It must stay in the list
    // until the galley has been inserted, since its position is where the galley goes.
    dpGroupSetFirstChild(group, nullptr);
    if (!galley) {
        dpVisObjUnlink(page, group);
        return nullptr;
    }
    dpVisObjDetach(galley);
    dpVisListInsertAfter(page, group, galley);
    dpVisObjUnlink(page, group);
    return galley;
}

// The quad as a closed free-standing polygon painted as the style says.
DPVisObj* quadPath(DPPage* page, const DPQuad& quad, DPVGState* style) {
    DPPoint points[5];
    outline(quad, points);
    // The outline repeats its first corner as the fifth point and also asks for closing.
    DPDrawPolygon request{};
    request.points = points;
    request.count = 5;
    request.style = style;
    request.mode = 0;
    request.close = 1;
    DPVisObj* path = dpPageDrawAddPolygon(page, &request);
    if (!path) kvnErrorOr(KVN_ERR_INTERNAL);
    return path;
}

int drawBackground(DPPage* page, DPVisObj* group, DPVisObj* galley, const DPColour* colour) {
    DPVGState style;
    dpDrawStyleInit(&style);
    style.fillColour = *colour;
    // Without a stroke colour the path is only filled, so it covers exactly the galley's quad.
    style.strokeColour.space = DP_CS_NONE;
    DPVisObj* path = quadPath(page, *dpVisObjGetQuad(galley), &style);
    if (!path) return kvnErrorOr(KVN_ERR_INTERNAL);
    // As first child the path is painted before the galley and so lies behind it. The key is
    // written last, when the child it describes is in place.
    dpGroupPrependChild(group, path);
    dpGroupComputeQuad(group, 0);
    return dpDictPutIntC(dictOf(group), "Background", DP_BORDER_PART_BACKGROUND);
}

// DeviceGray of the value.
DPColour grey(float value) {
    DPColour c{};
    dpColourSetBlack(&c);
    c.comps[0] = value;
    return c;
}

// dpGalleySetBorderPart with the background's colour given.
DPVisObj* setPart(DPPage* page, DPVisObj* obj, DPVGState* style, int32_t kind,
                  const DPColour* background) {
    // Nothing has been changed up to the end of these checks, so a refused object keeps its place
    // and parent.
    if (!page || !obj || isGuide(obj) || dpVisObjIsClipPath(obj)) return nullptr;
    if (dpVisObjAsPath(obj) && !dpPathPaints(obj)) return nullptr;
    if (kind != DP_BORDER_PART_BORDER && kind != DP_BORDER_PART_BACKGROUND) return nullptr;
    DPVisObj* group = nullptr;
    DPVisObj* galley = nullptr;
    // Three cases: the object is the Border group, it sits directly in one, or it has none and is
    // wrapped.
    if (dpVisObjIsGroup(obj) && dpGroupGetKind(obj) == DP_GROUP_BORDER) {
        group = obj;
        galley = galleyOf(group);
    } else if ((group = borderGroupOf(obj))) {
        galley = obj;
    } else {
        galley = obj;
        group = dpGroupWrapWithType(page, obj, DP_GROUP_BORDER, "Border");
    }
    if (!group || !galley) return nullptr;
    const char* key = kind == DP_BORDER_PART_BORDER ? "Border" : "Background";
    // A key that is absent reads as -1. Removing the old part first keeps a second path of the
    // same kind out of the group.
    if (dpDictGetIntC(dictOf(group), key) != -1) {
        // If the removed part was the only one, the group was dissolved and the galley stands
        // alone, so it is wrapped again. If the other part remains, the same group is returned and
        // used.
        if (dpGalleyRemoveBorderPart(page, group, kind) != group) {
            group = dpGroupWrapWithType(page, galley, DP_GROUP_BORDER, "Border");
            if (!group) return nullptr;
        }
    }
    int rc = kind == DP_BORDER_PART_BORDER ? dpGalleyDrawBorder(page, group, galley, style)
                                           : drawBackground(page, group, galley, background);
    if (rc) return nullptr;
    dpPageSetModified(page);
    page->listEdited = 1;
    return group;
}

}  // namespace

int dpGalleyDrawBorder(DPPage* page, DPVisObj* group, DPVisObj* galley, DPVGState* style) {
    if (!style) return 0;
    if (!page || !group || !galley) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No border group");
    // A stroke is centred on its path, so moving the path out by half the width puts the stroke's
    // inner edge on the quad. With width 2, a galley from 10 to 110 gets a path from 9 to 111 and
    // ink out to 8 and 112.
    const float h = style->lineWidth / 2;
    DPQuad q = *dpVisObjGetQuad(galley);
    const double angle = quadGetAngle(&q);
    // Growing along x and y is right only for an upright quad, so the copy is turned upright,
    // grown and turned back. Both turns use the origin, so the position is kept.
    dpQuadRotate(&q, -angle, 0, 0);
    q.p0.x -= h, q.p0.y -= h;
    q.p1.x -= h, q.p1.y += h;
    q.p2.x += h, q.p2.y += h;
    q.p3.x += h, q.p3.y -= h;
    dpQuadRotate(&q, angle, 0, 0);
    DPVGState frame;
    dpDrawStyleInit(&frame);
    frame.fillColour.space = DP_CS_NONE;
    frame.strokeColour = style->strokeColour.space != DP_CS_NONE ? style->strokeColour : grey(0);
    frame.lineWidth = style->lineWidth;
    DPVisObj* path = quadPath(page, q, &frame);
    if (!path) return kvnErrorOr(KVN_ERR_INTERNAL);
    // As last child the border is painted over the galley, and it is where
    // dpGalleyRemoveBorderPart looks for it.
    dpGroupAddLastChild(group, path);
    dpGroupComputeQuad(group, 0);
    return dpDictPutIntC(dictOf(group), "Border", DP_BORDER_PART_BORDER);
}

int dpGalleyDrawBackground(DPPage* page, DPVisObj* group, DPVisObj* galley, int white) {
    // A background already in the group is not removed here; dpGalleySetBorderPart does that
    // before it draws.
    if (!page || !group || !galley) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No border group");
    const DPColour colour = grey(white ? 1.0f : 0.0f);
    return drawBackground(page, group, galley, &colour);
}

DPVisObj* dpGalleyRemoveBorderPart(DPPage* page, DPVisObj* obj, int32_t kind) {
    if (!page || !obj || isGuide(obj)) return nullptr;
    DPVisObj* group = borderGroupOf(obj);
    if (!group) return nullptr;
    DPDict* dict = dictOf(group);
    const bool border = dpDictGetIntC(dict, "Border") == DP_BORDER_PART_BORDER;
    const bool background = dpDictGetIntC(dict, "Background") == DP_BORDER_PART_BACKGROUND;
    DPVisObj* first = dpGroupGetFirstChild(group);
    if (!first) {
        dpVisObjUnlink(page, group);
        return nullptr;
    }
    DPVisObj* result = nullptr;
    if (kind == DP_BORDER_PART_BORDER) {
        // The last child is taken to be the border, so the part must be present; the callers in
        // this code check its key first. With a background the group stays, otherwise the first
        // child is the galley and takes the group's place.
        if (background) {
            dpVisObjUnlink(page, dpGroupGetLastChild(group));
            dpDictRemoveKey(dict, "Border");
            dpGroupComputeQuad(group, 0);
            result = group;
        } else {
            result = dissolve(page, group, first);
        }
    } else if (kind == DP_BORDER_PART_BACKGROUND) {
        // The mirror case: with a border the first child is the background and goes, without one
        // the last child is the galley.
        if (border) {
            dpVisObjUnlink(page, first);
            dpDictRemoveKey(dict, "Background");
            dpGroupComputeQuad(group, 0);
            result = group;
        } else {
            result = dissolve(page, group, dpGroupGetLastChild(group));
        }
    } else {
        return nullptr;
    }
    dpPageSetModified(page);
    page->listEdited = 1;
    return result;
}

DPVisObj* dpGalleySetBorderPart(DPPage* page, DPVisObj* obj, DPVGState* style, int32_t kind,
                                int white) {
    const DPColour colour = grey(white ? 1.0f : 0.0f);
    return setPart(page, obj, style, kind, &colour);
}

DPColour* dpGalleyGetBackgroundColour(DPVisObj* obj) {
    DPVisObj* group = borderGroupOf(obj);
    if (!group || dpDictGetIntC(dictOf(group), "Background") != DP_BORDER_PART_BACKGROUND)
        return nullptr;
    DPPathObj* p = dpVisObjAsPath(dpGroupGetFirstChild(group));
    // The pointer leads into the background path, so it must be copied before that path is
    // removed.
    return p ? &p->fill : nullptr;
}

int dpGalleyDrawBorderBackground(DPPage* page, DPVisObj* obj) {
    DPVisObj* group = borderGroupOf(obj);
    if (!page || !group) return 0;
    DPDict* dict = dictOf(group);
    const int32_t border = dpDictGetIntC(dict, "Border");
    const int32_t background = dpDictGetIntC(dict, "Background");
    if (border == -1 && background == -1) return 0;
    // The galley is looked up before anything is removed, as it is the one object that outlives a
    // dissolved group.
    DPVisObj* galley = galleyOf(group);
    if (!galley) return 0;
    DPVGState style;
    dpDrawStyleInit(&style);
    bool redrawBorder = false;
    if (border != -1) {
        DPPathObj* frame = dpVisObjAsPath(dpGroupGetLastChild(group));
        if (border == DP_BORDER_PART_BORDER && frame) {
            // The border keeps its width and colour.
            style.lineWidth = frame->lineWidth;
            style.strokeColour = frame->stroke;
            redrawBorder = true;
        }
        dpGalleyRemoveBorderPart(page, group, DP_BORDER_PART_BORDER);
        // Removing the border may have dissolved the group, so it is looked up again from the
        // galley and not reused.
        group = borderGroupOf(galley);
    }
    bool redrawBackground = false;
    DPColour kept{};
    if (group && background != -1) {
        if (DPColour* fill = dpGalleyGetBackgroundColour(group)) {
            kept = *fill;
            redrawBackground = true;
        }
        dpGalleyRemoveBorderPart(page, group, DP_BORDER_PART_BACKGROUND);
    }
    // Both parts are set through the galley: the first call wraps it in a new group, the second
    // finds that group as its parent. The order of the calls does not matter to the child order,
    // since one appends and the other prepends.
    if (redrawBorder && !setPart(page, galley, &style, DP_BORDER_PART_BORDER, nullptr))
        return kvnErrorOr(KVN_ERR_INTERNAL);
    if (redrawBackground && !setPart(page, galley, nullptr, DP_BORDER_PART_BACKGROUND, &kept))
        return kvnErrorOr(KVN_ERR_INTERNAL);
    return 0;
}
