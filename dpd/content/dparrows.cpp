// Arrow heads. Only the look-up of a line's Arrows group is built; drawing,
// removing and repainting the heads are not.
#include "dpd/content/dparrows.h"

#include "global/core/kvnerror.h"

DPVisObj* dpPathGetArrowsGroup(DPVisObj* path) {
    if (!path || path->kind != DP_VIS_PATH) return nullptr;
    DPVisObj* parent = dpVisObjGetParent(path);
    return dpVisObjIsGroup(parent) && dpGroupGetKind(parent) == DP_GROUP_ARROWS ? parent : nullptr;
}

int dpArrowsBuildHeads(DPPage*, DPVisObj*) { return KVN_PENDING("dpArrowsBuildHeads"); }

int dpArrowsRemoveHeads(DPPage*, DPVisObj*) { return KVN_PENDING("dpArrowsRemoveHeads"); }

int dpArrowsGroupUpdateHeadPaint(DPVisObj*, DPVisObj*) {
    return KVN_PENDING("dpArrowsGroupUpdateHeadPaint");
}
