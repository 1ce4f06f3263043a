// Visual objects: the records of a page's display list. Only the common
// header fields the page module reads are here so far, with the accessors of
// those fields; the display-list module adds the per-kind records and builds
// the services below, which report themselves as not available until then.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/kvnmem.h"
#include "global/quad.h"

struct DPColour;

// Kinds of visual objects. A page's list root reads kind 0.
enum : uint8_t {
    DP_VIS_TEXT = 1,
    DP_VIS_PATH = 2,
    DP_VIS_IMAGE = 3,
    DP_VIS_INLINE_IMAGE = 6,
    DP_VIS_FORM_END = 8,
    DP_VIS_BDC = 9,
    DP_VIS_BMC = 10,
    DP_VIS_MP = 11,
    DP_VIS_DP = 12,
    DP_VIS_EMC = 13,
    DP_VIS_GROUP = 16,
};

// Group kinds.
enum : uint8_t {
    DP_GROUP_SELECT = 1,
    DP_GROUP_CLIP = 2,
    DP_GROUP_SHADE = 3,
    DP_GROUP_FORM = 4,
    DP_GROUP_TEXT = 5,
};

// Marks of an object: the top bit marks an object absorbed into a text line
// (counts and collections skip it); bit 0 survives when marks are cleared.
enum : uint8_t { DP_VIS_MARK_TLINE = 0x80, DP_VIS_MARK_KEEP = 0x01 };

struct DPVisObj {
    uint8_t kind;
    uint8_t hidden;
    uint8_t suppressed;
    uint8_t locked;
    uint8_t marks;
    DPRect bbox;      // in page space
    DPVisObj* next;   // next sibling
    DPVisObj* prev;   // previous sibling; a first child's group; the root for the first object
    DPVisObj* parent; // cached parent group
};

// Fields of the header.
uint8_t dpVisObjGetType(const DPVisObj* obj);  // 0 for none
DPVisObj* dpVisObjGetNext(const DPVisObj* obj);
int dpVisObjIsLocked(const DPVisObj* obj);

// Walking the tree in paint order.
DPVisObj* dpVisObjWalkNext(DPVisObj* obj);
DPVisObj* dpVisObjWalkPrev(DPVisObj* obj);
DPVisObj* dpVisObjGetParent(DPVisObj* obj);
// 1 when the object is reachable in the page's tree.
int dpPageHasVisObj(DPPage* page, DPVisObj* obj);
// Fills the cached parents of the page's objects.
void dpPageCacheVisObjParents(DPPage* page);

// Groups.
uint8_t dpGroupGetKind(DPVisObj* group);
DPVisObj* dpGroupGetFirstChild(DPVisObj* group);
int dpGroupIsClip(DPVisObj* obj);
// The Resources of a Form group's form stream when the group is written with
// its form wrapper (not drawn plainly); none otherwise.
DPDict* dpGroupGetFormResources(DPVisObj* group);
int dpVisObjIsTextGroup(DPVisObj* obj);
// Makes the objects drawn since the group opened its children and pops the
// page's group stack.
void dpPageCloseGroup(DPPage* page, DPVisObj* group);
// Removes the clip path (the first child of a clip group) when it is a
// rectangle holding every later marking object; the object after which the
// caller's walk goes on.
DPVisObj* dpVisFindOverlappingText(DPPage* page, DPVisObj* firstChild);

// Object tests.
int dpVisObjIsMarking(DPVisObj* obj);
int dpVisObjIsClipPath(DPVisObj* obj);
int dpVisObjIsPureClip(DPVisObj* obj);
int dpVisObjIsEndPath(DPVisObj* obj);
int dpVisObjIsCIDSpan(DPVisObj* obj);
int dpVisObjIsHidden(DPPage* page, DPVisObj* obj);

// Editing. With an object after which to insert and no object, the list is
// cut after it.
void dpVisListInsertAfter(DPPage* page, DPVisObj* after, DPVisObj* obj);
void dpVisListInsertRunAfter(DPPage* page, DPVisObj* after, DPVisObj* first, DPVisObj* last);
void dpVisListRemove(DPPage* page, DPVisObj* obj);
// As dpVisListRemove without dissolving the clip group of a clip path.
void dpVisObjUnlink(DPPage* page, DPVisObj* obj);
// Links the objects into a sibling chain; its first object, or none.
DPVisObj* dpVisListFromArray(DPVisObj** objects, int32_t count);
// A detached copy in the arena, or none.
DPVisObj* dpVisObjCopy(DPPage* page, KVNChain* arena, DPVisObj* obj, int withChildren);

// Images and colours.
void dpImageFreeData(DPDOC* doc, DPVisObj* obj);
void dpVisListReleaseImages(DPDOC* doc, DPVisObj* first);
void dpVisListSetColour(DPVisObj* first, const DPColour* colour);

// Text objects: 0 and the outline of glyph `index`, 73 when the glyph has
// none, another code on failure.
int dpTextHasPath(DPVisObj* text, int32_t index, KVNChain* arena, DPVisObj** path);
// A text object in a font of the text-line engine (its control characters).
int dpTextRenderModeLocked(DPVisObj* text);

// Page passes after parsing.
int CombineThinImages(DPPage* page);
void dpPageCountPatternObjects(DPPage* page);
int dpPageIsTooComplex(DPPage* page);

// The object's OID string (page number and object id in base 62) into `out`
// (at least 32 bytes); 0 or the error code.
int dpVisObjGetOidStr(char* out, DPPage* page, DPVisObj* obj);
