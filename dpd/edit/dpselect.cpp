// Selections: adding, toggling, the rectangle walk and the guide rule,
// queries, replacing slots, grouping and deleting, colour matching and the
// freeing of heap copies; the transforms and the undo stack have files of
// their own.
#include "dpd/edit/dpselect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dpd/content/colour/dpcolourconv.h"
#include "dpd/content/dppaint.h"
#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisgeom.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/doc/dpoc.h"
#include "dpd/edit/dpselectpriv.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"

namespace {

constexpr uint64_t kUndoArenaBlock = 65536;
constexpr double kDegreesPerRadian = 57.29577951308232;

DPVisObj** slots(DPSelect* s) { return static_cast<DPVisObj**>(kvnBufferGetData(s->objects)); }

// The count includes slots emptied by clearSlot, so callers that walk the slots must skip nulls.
// With 8-byte pointers, a buffer of 24 bytes gives 3.
int32_t slotCount(const DPSelect* s) {
    return s->objects ? int32_t(kvnBufferGetLength(s->objects) / sizeof(DPVisObj*)) : 0;
}

// Buffer and map are emptied together, since a map entry is an index into the buffer. The
// selection's count is left to the caller.
void forgetAll(DPSelect* s) {
    kvnBufferReset(s->objects);
    s->members->slot.clear();
}

// The slot becomes null instead of being closed up, because the map stores indices: with A, B, C
// in slots 0, 1, 2, clearing B must leave C at 2. The count is not lowered here; callers that
// track it do so themselves.
void clearSlot(DPSelect* s, int32_t index) {
    DPVisObj*& held = slots(s)[index];
    if (!held) return;
    // The map entry goes first, while the slot still holds the pointer that is its key.
    s->members->slot.erase(held);
    held = nullptr;
}

// The slot that holds exactly the object, or -1.
int32_t slotOf(DPSelect* s, DPVisObj* obj) {
    auto found = s->members->slot.find(obj);
    return found == s->members->slot.end() ? -1 : found->second;
}

// The membership rule: the object itself or a group that contains it sits
// in a slot. The object's ancestors are the groups that contain it.
bool isMember(DPSelect* s, DPVisObj* obj) {
    // The exact lookup comes first as the cheap case; the parent walk after it costs one map
    // lookup per nesting level. An object three groups deep counts as selected when the outermost
    // of those groups has a slot.
    if (!obj || s->count <= 0 || s->members->slot.empty()) return false;
    if (slotOf(s, obj) >= 0) return true;
    for (DPVisObj* p = dpVisObjGetParent(obj); p; p = dpVisObjGetParent(p))
        if (slotOf(s, p) >= 0) return true;
    return false;
}

bool guideHidden(DPSelect* s, DPVisObj* obj) {
    return dpPathGetGuideFlags(obj) && !dpDocGetShowGuides(s->doc);
}

// Painting for the selection tests: marks the page, and is no end path,
// which paints nothing.
bool paints(DPVisObj* obj) { return dpVisObjIsMarking(obj) && !dpVisObjIsEndPath(obj); }

// The guide rule: when the slots hold guides and other objects, the guides
// go (the count stays as it was).
void dropSecondKind(DPSelect* s) {
    // A first pass has to see the whole selection before anything is cleared, because a selection
    // made of guides alone is kept as it is.
    bool guides = false, others = false;
    DPVisObj** held = slots(s);
    for (int32_t i = 0; i < slotCount(s); i++) {
        if (!held[i]) continue;
        (dpPathGetGuideFlags(held[i]) ? guides : others) = true;
    }
    if (!guides || !others) return;
    for (int32_t i = 0; i < slotCount(s); i++)
        if (held[i] && dpPathGetGuideFlags(held[i])) clearSlot(s, i);
}

// Scans the slots instead of reading the count, which can stay higher than the number of held
// objects after dropSecondKind. Gives null for an empty selection as well as for two or more held
// objects.
DPVisObj* onlyObject(DPSelect* s) {
    if (!s) return nullptr;
    DPVisObj* only = nullptr;
    DPVisObj** held = slots(s);
    for (int32_t i = 0; i < slotCount(s); i++) {
        if (!held[i]) continue;
        if (only) return nullptr;
        only = held[i];
    }
    return only;
}

// The new object takes over the old one's index, so its neighbours keep their map entries and the
// count stays right for a one-for-one exchange.
void replaceSlot(DPSelect* s, int32_t index, DPVisObj* obj) {
    DPVisObj*& held = slots(s)[index];
    s->members->slot.erase(held);
    held = obj;
    if (obj) s->members->slot[obj] = index;
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation and ownership

DPSelect* dpSelectCreate(DPDOC* doc) {
    // Zeroed memory matters here: dpSelectFree may run on a half-built selection and tells by null
    // which parts were made.
    auto* s = static_cast<DPSelect*>(calloc(1, sizeof(DPSelect)));
    if (!s) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "DPSelect creation");
        return nullptr;
    }
    s->doc = doc;
    s->members = new (std::nothrow) DPSelectMembers;
    s->objects = kvnBufferCreateX(__FILE__, __LINE__);
    s->undoList = kvnBufferCreateX(__FILE__, __LINE__);
    s->undoArena = kvnChainCreate(kUndoArenaBlock);
    if (!s->members || !s->objects || !s->undoList || !s->undoArena) {
        KVNErrorKeeper kept;
        KVN_ERROR(KVN_ERR_NO_MEMORY, "DPSelect creation");
        dpSelectFree(s);
        return nullptr;
    }
    return s;
}

// The selected objects belong to their page and are not freed, whereas the clipboard list is a
// heap copy owned by the selection. The undo store is cleared while its list, arena and members
// still exist, because dpSelectUndoClear touches all three.
void dpSelectFree(DPSelect* s) {
    if (!s) return;
    if (s->objects) kvnBufferReset(s->objects);
    kvnBufferFree(s->objects);
    dpVisListFreeCopy(s->clipboard);
    dpSelectUndoClear(s);
    kvnBufferFree(s->undoList);
    if (s->undoArena) kvnChainDestroy(s->undoArena);
    delete s->members;
    free(s);
}

// Drops the selected objects but keeps the undo store, the clipboard and the page number.
void dpSelectClear(DPSelect* s) {
    if (!s || s->count <= 0) return;
    forgetAll(s);
    s->count = 0;
}

void dpDocBumpSelectChangeCount(DPDOC* doc) {
    if (doc && doc->selection) doc->selection->changeCount++;
}

// ---------------------------------------------------------------------------
// Adding

int dpSelectAppend(DPSelect* s, DPPage* page, DPVisObj* obj) {
    // An object already held, directly or through a containing group, is accepted silently with 0
    // and adds no second slot. The test looks upwards only: adding a group after one of its
    // children leaves the child's own slot in place.
    if (!s || !obj || isMember(s, obj)) return 0;
    // Taken before the append, the old slot count is the index at which the new pointer lands. The
    // map and count are updated only once the buffer has grown, so a failed append leaves them
    // matching the slots.
    int32_t index = slotCount(s);
    if (kvnBufferAddPtr(s->objects, obj) != 0) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    s->members->slot[obj] = index;
    s->count++;
    // One page number serves the whole selection, so the page of the latest append wins.
    if (page) s->pageNum = page->pageNum;
    return 0;
}

int dpSelectAddOuterGroup(DPSelect* s, DPPage* page, DPVisObj* obj) {
    if (DPVisObj* outer = dpVisObjGetOuterPaintingGroup(obj)) obj = outer;
    return dpSelectAppend(s, page, obj);
}

// Adds the object or, with toggle set, removes it when it is already held. The early returns for a
// null argument or invisible optional content leave *removed unwritten, so callers set it
// beforehand. Unless exact is set, an addition takes the outermost painting group in place of the
// object.
int dpSelectToggle(DPSelect* s, DPVisObj* obj, DPPage* page, int* removed, int toggle, int exact) {
    if (!s || !obj) return 0;
    if (!dpOCIsVisible(obj->ocDict)) return 0;
    if (toggle) {
        // Removal looks up the object as passed in, before any exchange for its outer group. An
        // object selected merely through its group is not found here and falls through to
        // dpSelectAppend, which then changes nothing.
        int32_t index = slotOf(s, obj);
        if (index >= 0) {
            clearSlot(s, index);
            // When the last object goes, the emptied slots are dropped too, so the next addition
            // starts again at slot 0.
            if (--s->count == 0) forgetAll(s);
            if (removed) *removed = 1;
            return 0;
        }
    }
    if (removed) *removed = 0;
    if (!exact)
        if (DPVisObj* outer = dpVisObjGetOuterPaintingGroup(obj)) obj = outer;
    return dpSelectAppend(s, page, obj);
}

// Locked objects and guides that are not being shown are passed over with 0, the same result as
// success, and *removed is not written.
int dpSelectAddObject(DPSelect* s, DPVisObj* obj, DPPage* page, int* removed, int exact) {
    if (!s || !obj || dpVisObjIsLocked(obj) || guideHidden(s, obj)) return 0;
    return dpSelectToggle(s, obj, page, removed, 1, exact);
}

// Toggles the siblings from first up to, but not including, end; a null end runs to the end of the
// list. Objects already holding a slot are therefore taken out of the selection.
int dpSelectAddRange(DPPage* page, DPSelect* s, DPVisObj* first, DPVisObj* end) {
    for (DPVisObj* o = first; o && o != end; o = o->next) {
        if (dpVisObjIsGroup(o) && dpGroupIsClip(o)) {
            // A clip group is not selected itself; its children are taken one by one. The
            // recursion passes a null end because end belongs to the outer list and would not be
            // met among the children.
            if (int rc = dpSelectAddRange(page, s, dpGroupGetFirstChild(o), nullptr)) return rc;
            continue;
        }
        if (!s || !paints(o) || dpVisObjIsHidden(page, o) || dpVisObjIsLocked(o) ||
            guideHidden(s, o))
            continue;
        int removed = 0;
        if (dpSelectToggle(s, o, page, &removed, 1, 0)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    return 0;
}

// Differs from dpSelectAddRange in testing for suppressed objects instead of hidden ones, and in
// letting the caller choose exact. The guide test is left to dpSelectAddObject.
int dpSelectAddPainted(DPPage* page, DPSelect* s, DPVisObj* first, DPVisObj* end, int exact) {
    for (DPVisObj* o = first; o && o != end; o = o->next) {
        if (dpVisObjIsGroup(o) && dpGroupIsClip(o)) {
            if (int rc = dpSelectAddPainted(page, s, dpGroupGetFirstChild(o), nullptr, exact))
                return rc;
            continue;
        }
        if (!paints(o) || dpVisObjIsLocked(o) || dpVisObjIsSuppressed(o)) continue;
        int removed = 0;
        if (dpSelectAddObject(s, o, page, &removed, exact)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    return 0;
}

int visObjHitTestCB(DPPage* page, const DPRect* rect, DPVisObj* obj) {
    return paints(obj) && !dpVisObjIsHidden(page, obj) && dpVisObjHitTestRect(obj, rect) ? 1 : 0;
}

int visObjHitTestCB2(DPPage* page, const DPRect* rect, DPVisObj* obj) {
    return paints(obj) && !dpVisObjIsHidden(page, obj) && dpVisObjBoxInRect(obj, rect) ? 1 : 0;
}

// Offers the objects of a list to the hit test and descends into clip groups, which are never
// tested themselves. Mode 1 only adds, and takes locked objects and hidden guides too; any other
// mode toggles and skips both.
int dpSelectWalkRect(DPSelect* s, DPPage* page, DPVisObj* first, const DPRect* rect,
                     DPSelectHitTest test, int mode) {
    if (!s || !rect || !test) return 0;
    for (DPVisObj* o = first; o; o = o->next) {
        if (dpVisObjIsGroup(o) && dpGroupIsClip(o)) {
            if (int rc = dpSelectWalkRect(s, page, dpGroupGetFirstChild(o), rect, test, mode))
                return rc;
            continue;
        }
        // This reorders the object's own stored box, not a copy, before the test sees it.
        rectNormalise(&o->bbox);
        if (!test(page, rect, o)) continue;
        int rc = 0;
        if (mode == 1) {
            rc = dpSelectAppend(s, page, o);
        } else {
            if (dpVisObjIsLocked(o) || guideHidden(s, o)) continue;
            int removed = 0;
            rc = dpSelectToggle(s, o, page, &removed, 1, 0);
        }
        if (rc) return kvnErrorOr(rc);
    }
    return 0;
}

int dpSelectInRect(DPSelect* s, int32_t pageNum, const DPRect* rect) {
    kvnErrorClear();  // a new selection pass starts clean
    if (!s || !rect) return 0;
    DPRect r = *rect;
    rectNormalise(&r);
    DPPage* page = dpDocGetLoadedPage(s->doc, pageNum);
    if (!page) return kvnErrorCode();
    DPVisObj* first = dpPageGetFirstVisual(page, nullptr);
    // Parents are asked for every object met: cache them once for the walk,
    // which writes no link.
    dpPageCacheVisObjParents(page);
    DPSelectHitTest test = dpGetBoxSelect() ? visObjHitTestCB2 : visObjHitTestCB;
    // Mode 0 toggles, so dragging the same rectangle twice over the same objects takes them out
    // again.
    int rc = dpSelectWalkRect(s, page, first, &r, test, 0);
    // Runs even after a failed walk, so that a partly built selection still follows the guide
    // rule.
    dropSecondKind(s);
    return rc ? kvnErrorOr(rc) : 0;
}

// The caller owns the result and releases it with dpSelectFree. A null last runs the walk to its
// end.
DPSelect* dpSelectFromVisList(DPPage* page, DPVisObj* first, DPVisObj* last, int wholeGroups) {
    if (!page) {
        kvnErrorClear();  // no page: nothing to select, nothing to report
        return nullptr;
    }
    DPSelect* s = dpSelectCreate(page->doc);
    if (!s) return nullptr;
    for (DPVisObj* o = first; o; o = dpVisObjWalkNext(o)) {
        // With wholeGroups, several objects of one painting group lead to the same outer group;
        // dpSelectAppend ignores the repeats, so the group gets one slot.
        DPVisObj* take = o;
        if (wholeGroups)
            if (DPVisObj* outer = dpVisObjGetOuterPaintingGroup(o)) take = outer;
        if (dpSelectAppend(s, page, take)) break;  // the selection keeps what it got
        // The end test compares the walked object, not the group taken for it, and comes after the
        // append so that last is included.
        if (o == last) break;
    }
    return s;
}

// ---------------------------------------------------------------------------
// Queries

int dpSelectContains(DPSelect* s, DPVisObj* obj) { return s && isMember(s, obj) ? 1 : 0; }

// A nonzero answer from the callback stops the walk, but that answer is not passed on: the caller
// gets the current error code.
int dpSelectEnum(DPSelect* s, int (*fn)(DPVisObj* obj, void* user), void* user) {
    if (!s || !fn) return 0;
    for (int32_t i = 0; i < slotCount(s); i++) {
        // Slots and their count are read afresh on each turn, so a callback that changes the
        // selection does not leave the loop with an old pointer.
        DPVisObj* o = slots(s)[i];
        if (o && fn(o, user)) return kvnErrorCode();
    }
    return 0;
}

// When the page is not loaded, *out is left untouched; with a loaded page and nothing held it
// becomes the zero rectangle.
void dpSelectGetBounds(DPSelect* s, int32_t pageNum, DPRect* out) {
    if (!s || !out || !dpDocGetLoadedPage(s->doc, pageNum)) return;
    rectZero(out);
    for (int32_t i = 0; i < slotCount(s); i++) {
        DPVisObj* o = slots(s)[i];
        if (!o) continue;
        DPRect box = *dpVisObjGetBBox(o);
        rectNormalise(&box);
        float width = dpVisObjGetLineWidth(o);
        // A stroke reaches half its width beyond the path: a box from 10 to 20 with a line width
        // of 4 becomes 8 to 22.
        if (width != 0) rectInflate(&box, width / 2, width / 2);
        rectUnion(out, out, &box);
    }
}

float dpSelectGetSingleRotation(DPSelect* s) {
    DPMatrix* m = dpVisObjGetMatrix(onlyObject(s));
    if (!m) return 0;
    // The angle is that of the transformed x axis, in degrees from -180 to 180: a = 0, b = 1 gives
    // 90. An empty or multiple selection has no single angle and gives 0.
    return float(std::atan2(double(m->b), double(m->a)) * kDegreesPerRadian);
}

int32_t dpSelectGetSingleSkew(DPSelect* s) {
    DPMatrix* m = dpVisObjGetMatrix(onlyObject(s));
    if (!m) return 0;
    double degrees = std::round(dpMatrixGetShear(m) * kDegreesPerRadian);
    // Must precede the cast, since converting a NaN or an infinity to an integer is undefined.
    if (!std::isfinite(degrees)) return 0;
    // The remainder keeps its sign: 190 becomes 10 and -190 becomes -10.
    return int32_t(degrees) % 180;
}

// Makes the same tests as dpSelectAddRange, but needs no selection and changes nothing.
int dpPageVisObjIsSelectable(DPPage* page, DPVisObj* obj) {
    if (!obj || !dpVisObjIsMarking(obj) || dpVisObjIsEndPath(obj) || dpVisObjIsLocked(obj))
        return 0;
    if (dpVisObjIsHidden(page, obj)) return 0;
    if (dpPathGetGuideFlags(obj) && !dpDocGetShowGuides(page ? page->doc : nullptr)) return 0;
    return 1;
}

// The arguments point at object pointers, the layout of the slot buffer. Lower ordinals sort
// first: 3 against 7 gives -4.
int selectOrdinalCompareCB(const void* a, const void* b) {
    const DPVisObj* x = *static_cast<DPVisObj* const*>(a);
    const DPVisObj* y = *static_cast<DPVisObj* const*>(b);
    if (!x || !y) return 1;
    return dpVisObjGetOrdinal(x) - dpVisObjGetOrdinal(y);
}

// ---------------------------------------------------------------------------
// Editing through the document's selection

int dpDocSelectReplaceObject(DPDOC* doc, DPVisObj* oldObj, DPVisObj* newObj) {
    DPSelect* s = doc ? doc->selection : nullptr;
    if (!s || !oldObj) return 0;
    // Looks for a slot of the object itself; one selected through a containing group has none, and
    // the selection then stays as it is.
    int32_t index = slotOf(s, oldObj);
    if (index >= 0) replaceSlot(s, index, newObj);
    return 0;
}

// Moves the object's slot to the group two levels above it. Nothing changes if the object has no
// slot of its own or is not nested that deeply.
void dpSelectReplaceByGrandparent(DPDOC* doc, DPVisObj* obj) {
    DPSelect* s = doc ? doc->selection : nullptr;
    if (!s || !obj) return;
    DPVisObj* grandparent = dpVisObjGetParent(dpVisObjGetParent(obj));
    int32_t index = slotOf(s, obj);
    if (!grandparent || index < 0) return;
    replaceSlot(s, index, grandparent);
}

// Wraps the siblings first to last in a new select group at the same place: A B C D with B to C
// becomes A G D. Both ends must be in the same list, with last not before first, since the
// relinking trusts their links.
int dpVisListGroupRange(DPPage* page, DPVisObj* first, DPVisObj* last) {
    if (!page || !first || !last) return 0;
    DPVisObj* prev = dpVisObjGetPrev(first);
    DPVisObj* next = last->next;
    // The prev link of a group's first child leads to the group itself, so prev alone does not
    // tell a parent from a sibling. Comparing the group's first child with first settles which
    // link must be changed.
    DPVisObj* parent =
        prev && dpVisObjIsGroup(prev) && dpGroupGetFirstChild(prev) == first ? prev : nullptr;
    if (parent)
        dpGroupSetFirstChild(parent, next);
    else if (prev)
        dpVisObjSetNext(prev, next);
    if (next) dpVisObjSetPrev(next, prev);
    // The run is cut free at both ends before the group is made, so that the group's child list
    // holds nothing beyond last.
    dpVisObjSetPrev(first, nullptr);
    dpVisObjSetNext(last, nullptr);
    DPVisObj* group = dpGroupCreate(page, DP_GROUP_SELECT, first, nullptr);
    if (!group) {
        // The run goes back where it was.
        if (parent)
            dpGroupSetFirstChild(parent, first);
        else if (prev)
            dpVisObjSetNext(prev, first);
        dpVisObjSetPrev(first, prev);
        dpVisObjSetNext(last, next);
        if (next) dpVisObjSetPrev(next, last);
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    if (parent)
        dpGroupPrependChild(parent, group);
    else
        dpVisListInsertAfter(page, prev ? prev : &page->listRoot, group);
    dpPageUpdateLastVisual(page);
    dpPageSetModified(page);
    return 0;
}

// Returns 1 after a deletion, 0 when there was nothing to do, or the error of a failed undo
// record. The rectangle in out is the area to repaint, cut to the crop box.
int dpSelectDeleteObjects(DPSelect* s, int32_t pageNum, const char* label, DPRect* out,
                          int record) {
    if (out) rectZero(out);
    if (!s || s->count <= 0) return 0;
    DPPage* page = dpDocGetLoadedPage(s->doc, pageNum);
    if (!page) return 0;
    // Paint order from one walk of the page: the 16-bit paint-order numbers
    // of the objects cannot order a page of more than 32,767 objects. An
    // object no longer on the page is let go.
    std::vector<std::pair<int64_t, DPVisObj*>> order;
    // The map's size is the number of objects really held, unlike the slot count, which includes
    // emptied slots. It also lets the walk stop once all of them are found.
    order.reserve(s->members->slot.size());
    int64_t position = 0;
    for (DPVisObj* o = page->listRoot.next; o && order.size() < s->members->slot.size();
         o = dpVisObjWalkNext(o), position++)
        if (slotOf(s, o) >= 0) order.emplace_back(position, o);
    DPRect removed{};
    // Removal waits until the walk is over, because the walk follows the links that
    // dpVisListRemove changes.
    for (const auto& [at, obj] : order) {
        // The undo record is made while the object still has its place in the list.
        if (record)
            if (int rc = dpSelectUndoRecordCreate(s, obj, pageNum, label, 1)) return rc;
        DPRect box = *dpVisObjGetBBox(obj);
        if (dpVisObjIsClipPath(obj)) {
            DPVisObj* group = dpVisObjGetParent(obj);
            if (dpGroupIsClip(group)) {
                dpGroupComputeQuad(group, 0);
                box = group->bbox;
                // What the clip hid shows once it is gone: the area that
                // changes reaches as far as the group's content paints.
                DPRect shown;
                dpVisListGetPaintBBox(&shown, obj->next, nullptr);
                rectNormalise(&box);
                rectUnion(&box, &box, &shown);
            }
        }
        rectNormalise(&box);
        rectUnion(&removed, &removed, &box);
        // A form drawn from its stream would keep what left it.
        for (DPVisObj* f = dpVisObjGetFormGroup(obj); f; f = dpVisObjGetFormGroup(f))
            static_cast<DPFormGroupObj*>(f)->changed = 1;
        dpVisListRemove(page, obj);
    }
    DPRect crop = page->cropBox;
    rectNormalise(&crop);
    rectIntersect(&removed, &removed, &crop);
    if (out) *out = removed;
    forgetAll(s);
    s->count = 0;
    dpPageUpdateLastVisual(page);
    dpPageSetModified(page);
    page->listEdited = 1;
    return 1;
}

int dpSelectDelete(DPSelect* s, int32_t pageNum, const char* label, DPRect* out, int record) {
    if (!s) {
        if (out) rectZero(out);
        return 0;
    }
    return dpSelectDeleteObjects(s, pageNum, label, out, record);
}

// ---------------------------------------------------------------------------
// Colours

void dpColourToRGBBytes(DPPage* page, DPColour* colour, int32_t* first, int32_t* second,
                        int32_t* third) {
    uint32_t rgb = 0;
    dpColourToRGBInt(page, &rgb, colour);
    // The lowest byte comes out first: 0x112233 gives 0x33, 0x22, 0x11. Null outputs are skipped.
    if (first) *first = int32_t(rgb & 0xff);
    if (second) *second = int32_t((rgb >> 8) & 0xff);
    if (third) *third = int32_t((rgb >> 16) & 0xff);
}

// The tolerance is 12 steps per channel, inclusive: 200 matches 212 but not 213. The expected
// values must come in the order dpColourToRGBBytes delivers, lowest byte first.
int dpColourMatchesRGB(DPPage* page, DPColour* colour, int32_t first, int32_t second,
                       int32_t third) {
    int32_t b = 0, g = 0, r = 0;
    dpColourToRGBBytes(page, colour, &b, &g, &r);
    return std::abs(b - first) <= 12 && std::abs(g - second) <= 12 && std::abs(r - third) <= 12 ? 1
                                                                                                : 0;
}

// ---------------------------------------------------------------------------
// Heap copies

void dpVisObjFreeCopy(DPVisObj* obj, int deep) {
    // For heap copies alone: everything goes through free, so an object living in a page's arena
    // must not be passed in. The object's siblings are not touched.
    if (!obj) return;
    if (DPPathObj* p = dpVisObjAsPath(obj)) {
        for (DPPathSeg* seg = p->segs; seg;) {
            DPPathSeg* next = seg->next;
            free(seg);
            seg = next;
        }
    } else if (dpVisObjIsGroup(obj)) {
        // Without deep, a group that is not of a painting kind loses just its own record, and its
        // children remain for the caller to release.
        if (deep || dpGroupIsPaintingKind(obj)) dpVisListFreeCopy(dpGroupGetFirstChild(obj));
    } else if (DPTextObj* t = dpVisObjAsText(obj)) {
        free(t->chars);
        dpTextFreeColours(t);
    }
    free(obj);
}

void dpVisListFreeCopy(DPVisObj* first) {
    for (DPVisObj* o = first; o;) {
        // The link is read before the object that holds it is freed.
        DPVisObj* next = o->next;
        dpVisObjFreeCopy(o, 1);
        o = next;
    }
}

// ---------------------------------------------------------------------------
// The undo store

void dpSelectUndoForgetPage(DPSelect* s, DPPage* page) {
    // Must be called while the page can still be read, because its number, pointer and arena are
    // all used here.
    if (!s || !page) return;
    // No record keeps a page that is gone.
    auto named = s->members->pageRecords.find(page);
    // The page index spares a scan of the undo items when no record names this page.
    if (named != s->members->pageRecords.end()) {
        s->members->pageRecords.erase(named);
        for (int32_t i = s->undoTop - 1; i >= 0; i--) {
            auto* r = static_cast<DPUndoRecord*>(s->undoItems[i]);
            if (r && r->page == page && r->kind != 0) {
                // Kind 0 marks a record that knows its page by number, so the pointer is no longer
                // relied on.
                r->kind = 0;
                r->pageNum = page->pageNum;
            }
        }
    }
    if (!page->objectArena || s->count <= 0) return;
    // The selection lets go of the objects that live in the page's arena.
    bool any = false;
    for (int32_t i = 0; i < slotCount(s); i++) {
        DPVisObj* o = slots(s)[i];
        // Arena membership is tested by address, so objects from elsewhere keep their slots.
        if (o && kvnChainContains(page->objectArena, o)) {
            clearSlot(s, i);
            // clearSlot leaves the count alone, so it is lowered here for each object let go.
            s->count--;
            any = true;
        }
    }
    if (any && s->count <= 0) {
        forgetAll(s);
        s->count = 0;
    }
}

// Holds nest: two raises need two releases before the counter is back at 0. Surplus releases are
// ignored, so it never goes negative.
void dpSelectUndoHold(DPSelect* s, int raise) {
    if (!s) return;
    if (raise)
        s->undoHold++;
    else if (s->undoHold > 0)
        s->undoHold--;
}

// Also runs from dpSelectFree on a half-built selection, hence the null tests on the list, arena
// and members.
void dpSelectUndoClear(DPSelect* s) {
    if (!s) return;
    // Records live in the undo arena: resetting it releases them all.
    if (s->undoList) kvnBufferReset(s->undoList);
    // With the top at 0, the scan in dpSelectUndoForgetPage finds no items and cannot reach a
    // released record.
    s->undoItems = nullptr;
    s->undoTop = 0;
    s->undoCapacity = 0;
    if (s->undoArena) kvnChainReset(s->undoArena);
    // The page index describes the records just dropped, so it has to be emptied with them.
    if (s->members) s->members->pageRecords.clear();
}
