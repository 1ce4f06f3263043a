// Visual objects. The header accessors work on the fields defined so far; the
// display-list services are not built yet: they report themselves as not
// available and answer what an empty display list answers.
#include "dpd/content/dpvisual.h"

#include "global/kvnerror.h"

// A null object reads as kind 0, the same as a page's list root, so a caller that must tell the
// two apart has to test the pointer first.
uint8_t dpVisObjGetType(const DPVisObj* obj) { return obj ? obj->kind : 0; }

// Null in gives null out, so a sibling loop needs no test of its own at the end. The step stays on
// one level and does not go down into a group.
DPVisObj* dpVisObjGetNext(const DPVisObj* obj) { return obj ? obj->next : nullptr; }

// Gives the stored byte as it stands, so test it for nonzero; a null object counts as unlocked.
int dpVisObjIsLocked(const DPVisObj* obj) { return obj ? obj->locked : 0; }

// Null stands for the end of the walk, so a loop driven by this call stops after its starting
// object.
DPVisObj* dpVisObjWalkNext(DPVisObj*) {
    KVN_PENDING("dpVisObjWalkNext");
    return nullptr;
}

DPVisObj* dpVisObjWalkPrev(DPVisObj*) {
    KVN_PENDING("dpVisObjWalkPrev");
    return nullptr;
}

DPVisObj* dpVisObjGetParent(DPVisObj*) {
    KVN_PENDING("dpVisObjGetParent");
    return nullptr;
}

int dpPageHasVisObj(DPPage*, DPVisObj*) {
    KVN_PENDING("dpPageHasVisObj");
    return 0;
}

void dpPageCacheVisObjParents(DPPage*) { KVN_PENDING("dpPageCacheVisObjParents"); }

// Answers 1, which is DP_GROUP_SELECT, for whatever is passed, null included. The group kinds have
// no value for none, so this answer is no proof that the object is a group.
uint8_t dpGroupGetKind(DPVisObj*) {
    KVN_PENDING("dpGroupGetKind");
    return 1;
}

DPVisObj* dpGroupGetFirstChild(DPVisObj*) {
    KVN_PENDING("dpGroupGetFirstChild");
    return nullptr;
}

DPDict* dpGroupGetFormResources(DPVisObj*) {
    KVN_PENDING("dpGroupGetFormResources");
    return nullptr;
}

int dpGroupIsClip(DPVisObj*) {
    KVN_PENDING("dpGroupIsClip");
    return 0;
}

int dpVisObjIsTextGroup(DPVisObj*) {
    KVN_PENDING("dpVisObjIsTextGroup");
    return 0;
}

void dpPageCloseGroup(DPPage*, DPVisObj*) { KVN_PENDING("dpPageCloseGroup"); }

DPVisObj* dpVisFindOverlappingText(DPPage*, DPVisObj*) {
    KVN_PENDING("dpVisFindOverlappingText");
    return nullptr;
}

int dpVisObjIsMarking(DPVisObj*) {
    KVN_PENDING("dpVisObjIsMarking");
    return 0;
}

int dpVisObjIsClipPath(DPVisObj*) {
    KVN_PENDING("dpVisObjIsClipPath");
    return 0;
}

int dpVisObjIsPureClip(DPVisObj*) {
    KVN_PENDING("dpVisObjIsPureClip");
    return 0;
}

int dpVisObjIsEndPath(DPVisObj*) {
    KVN_PENDING("dpVisObjIsEndPath");
    return 0;
}

int dpVisObjIsCIDSpan(DPVisObj*) {
    KVN_PENDING("dpVisObjIsCIDSpan");
    return 0;
}

int dpVisObjIsHidden(DPPage*, DPVisObj*) {
    KVN_PENDING("dpVisObjIsHidden");
    return 0;
}

void dpVisListInsertAfter(DPPage*, DPVisObj*, DPVisObj*) { KVN_PENDING("dpVisListInsertAfter"); }

void dpVisListInsertRunAfter(DPPage*, DPVisObj*, DPVisObj*, DPVisObj*) {
    KVN_PENDING("dpVisListInsertRunAfter");
}

void dpVisListRemove(DPPage*, DPVisObj*) { KVN_PENDING("dpVisListRemove"); }

void dpVisObjUnlink(DPPage*, DPVisObj*) { KVN_PENDING("dpVisObjUnlink"); }

// Null reads as an empty chain; the links of the objects in the array are left as they were.
DPVisObj* dpVisListFromArray(DPVisObj**, int32_t) {
    KVN_PENDING("dpVisListFromArray");
    return nullptr;
}

DPVisObj* dpVisObjCopy(DPPage*, KVNChain*, DPVisObj*, int) {
    KVN_PENDING("dpVisObjCopy");
    return nullptr;
}

void dpImageFreeData(DPDOC*, DPVisObj*) { KVN_PENDING("dpImageFreeData"); }

void dpVisListReleaseImages(DPDOC*, DPVisObj*) { KVN_PENDING("dpVisListReleaseImages"); }

void dpVisListSetColour(DPVisObj*, const DPColour*) { KVN_PENDING("dpVisListSetColour"); }

int dpTextHasPath(DPVisObj*, int32_t, KVNChain*, DPVisObj** path) {
    // Cleared before the report, so the caller finds null here and not a stale pointer; `path`
    // itself may be null.
    if (path) *path = nullptr;
    // A plain 0 would tell the caller that an outline was found, so the result of the report is
    // returned instead.
    return KVN_PENDING("dpTextHasPath");
}

int dpTextRenderModeLocked(DPVisObj*) {
    KVN_PENDING("dpTextRenderModeLocked");
    return 0;
}

int CombineThinImages(DPPage*) {
    KVN_PENDING("CombineThinImages");
    return 0;
}

void dpPageCountPatternObjects(DPPage*) { KVN_PENDING("dpPageCountPatternObjects"); }

int dpPageIsTooComplex(DPPage*) {
    KVN_PENDING("dpPageIsTooComplex");
    return 0;
}
