// The undo stack of a document's selection: records of moves, scales and
// rotations, deletions, inserted images and drawn shapes, each undone by
// itself, newest first. Records are carved from the selection's undo arena;
// undoing one releases it together with everything carved after it.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisgeom.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/edit/dpselect.h"
#include "dpd/edit/dpselectpriv.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dpguides.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpmatrix.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

// Returns a zeroed record, so whatever a recorder leaves unset reads as null or 0. The undo
// functions rely on that: a null object, previous or page means there is none. The record is not
// on the stack until dpSelectUndoPush gets it.
DPUndoRecord* newRecord(DPSelect* s, int16_t kind, int32_t pageNum, const char* label) {
    auto* r = static_cast<DPUndoRecord*>(kvnChainAllocr(s->undoArena, sizeof(DPUndoRecord)));
    if (!r) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "DPUndoRecord");
        return nullptr;
    }
    memset(r, 0, sizeof *r);
    r->kind = kind;
    r->pageNum = pageNum;
    if (label) {
        // strncpy writes no terminator when the label fills the space, so the last byte is set by
        // hand and longer labels are cut.
        strncpy(r->label, label, DP_UNDO_LABEL_SIZE - 1);
        r->label[DP_UNDO_LABEL_SIZE - 1] = 0;
    }
    return r;
}

// The rectangle as a union operand: normalised.
DPRect norm(DPRect r) {
    rectNormalise(&r);
    return r;
}

// Adds b to a, or makes it the second rectangle when the two do not overlap.
void uniteOrSecond(DPUndoInfo* info, const DPRect& b) {
    // Works on normalised copies, because the overlap test and the raw union are given plain
    // corner values. The second rectangle is overwritten, not extended, so one call per undo is
    // what it can hold.
    DPRect a = norm(info->changed), c = norm(b);
    if (rectOverlap(&a, &c))
        rectUnionRaw(&info->changed, &a, &c);
    else
        info->second = c;
}

// The first child of a group has the group itself as its prev, so a recorded prev may be either a
// sibling or the enclosing group. This test tells the two apart.
bool isFirstChildOf(DPVisObj* obj, DPVisObj* prev) {
    return prev && dpVisObjIsGroup(prev) && dpGroupGetFirstChild(prev) == obj;
}

// Links the object back between the recorded previous and next objects: the
// previous one is its group when the object was that group's first child.
void relink(DPPage* page, DPVisObj* obj, DPVisObj* prev, DPVisObj* next) {
    // If group G held A and B and A was deleted, the record has previous G and next B. B is now
    // G's first child, so A is prepended inside G. Had the object stood behind G, next would not
    // be G's child and it goes in after G.
    if (prev && prev != &page->listRoot && isFirstChildOf(next, prev))
        dpGroupPrependChild(prev, obj);
    else
        dpVisListInsertAfter(page, prev ? prev : &page->listRoot, obj);
    dpPageUpdateLastVisual(page);
}

// A deleted clip path comes back with its Clip group around the objects it
// clipped, which took the group's place.
void relinkClip(DPPage* page, DPUndoRecord* r, DPUndoInfo* info) {
    // With X, group(clip, A, B), Y before the deletion, the page now holds X, A, B, Y. Here rest
    // is A, last is B, before is X and after is Y, and the result is X, group, Y with the clip, A
    // and B inside again. A clip path that was alone has no rest, and then the group's own old
    // links give the place.
    DPVisObj* group = r->parent;
    DPVisObj* clip = r->object;
    DPVisObj* rest = r->next;
    DPVisObj* last = r->lastSibling && r->lastSibling != clip ? r->lastSibling : nullptr;
    // Both neighbours must be read before any link is set, since the steps below overwrite the
    // very pointers they come from.
    DPVisObj* before = rest ? rest->prev : group->prev;
    DPVisObj* after = last ? last->next : group->next;
    if (!rest) last = nullptr;
    // The group in the run's place.
    if (before && before != &page->listRoot && isFirstChildOf(rest ? rest : after, before))
        dpGroupSetFirstChild(before, group);
    else if (before)
        dpVisObjSetNext(before, group);
    // An object at the head of the page's list has the list root as its prev, not null.
    dpVisObjSetPrev(group, before ? before : &page->listRoot);
    dpVisObjSetNext(group, after);
    if (after) dpVisObjSetPrev(after, group);
    // The clip path first, the run after it, cut after its last object.
    dpGroupSetFirstChild(group, clip);
    dpVisObjSetPrev(clip, group);
    dpVisObjSetNext(clip, rest);
    if (rest) dpVisObjSetPrev(rest, clip);
    // Without this cut the last object would still lead on to the objects behind the group, and
    // they would count as its children.
    if (last) dpVisObjSetNext(last, nullptr);
    dpPageUpdateLastVisual(page);
    // The group's extent is worked out only now that its children are linked, and their boxes go
    // into the area to redraw.
    dpGroupComputeQuad(group, 0);
    DPRect boxes{};
    dpGroupAddChildBoxes(group, &boxes, 1);
    rectUnion(&info->changed, &info->changed, &boxes);
}

// Undoes one move, scale or rotation. The object is put into the selection first, so that the
// selection's bounds before and after the inverse transform give the area to redraw.
int undoTransform(DPSelect* s, DPUndoRecord* r, DPUndoInfo* info) {
    DPPage* page = dpDocGetLoadedPage(s->doc, r->pageNum);
    // The number alone is not enough: the page loaded under it must be the very one the record was
    // made on, as the object pointer belongs to that page.
    if (!page || page != r->page) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    DPSelect* docSelect = s->doc->selection ? s->doc->selection : s;
    int removed = 0;
    if (int rc = dpSelectAddObject(docSelect, r->object, page, &removed, 1)) return rc;
    // The first call can report that it took the object out of the selection instead of adding it.
    // A second call then puts it back, so the object ends up selected either way.
    if (removed)
        if (int rc = dpSelectAddObject(docSelect, r->object, page, &removed, 1)) return rc;
    dpSelectGetBounds(docSelect, r->pageNum, &info->changed);
    if (r->kind != DP_UNDO_MOVE) {
        DPVisObj* sig = dpVisObjFindSignature(r->object, nullptr);
        if (sig && dpVisListCountSignatures(dpPageGetFirstVisual(page, nullptr), nullptr) > 0) {
            DPMatrix inverse;
            if (calcInverseMatrix(&inverse, &r->matrix)) {
                kvnErrorClear();  // a matrix without inverse sets the identity back
                dpMatrixIdentity(&inverse);
            }
            // The signature's group gets the inverse matrix, and the caller learns of the group
            // through the info.
            dpVisObjAsGroup(sig)->matrix = inverse;
            info->signatureGroup = sig;
        }
    }
    if (int rc = dpSelectUndoTransform(s, page, r->object, r->kind, &r->matrix, r->factor))
        return rc;
    DPRect after{};
    dpSelectGetBounds(docSelect, r->pageNum, &after);
    // The box before the undo and the box after it both need redrawing. They become one rectangle
    // if they overlap and two if not.
    uniteOrSecond(info, after);
    return 0;
}

// Puts a deleted object back where its recorded neighbours say. This holds as long as later
// changes were undone first, because the neighbours must be linked as they were right after the
// deletion.
int undoDelete(DPSelect* s, DPUndoRecord* r, DPUndoInfo* info) {
    if (!r->object) return 0;
    DPPage* page = dpDocGetLoadedPage(s->doc, r->pageNum);
    if (!page) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    DPVisObj* obj = r->object;
    if (dpVisObjIsClipPath(obj) && dpGroupIsClip(r->parent)) {
        relinkClip(page, r, info);
    } else {
        relink(page, obj, r->previous, r->next);
        DPRect box = norm(obj->bbox);
        rectUnion(&info->changed, &info->changed, &box);
        if (dpPathIsHorizontalLine(obj) || dpPathIsVerticalLine(obj))
            if (dpPathGetGuideFlags(obj)) dpPageUpdateGuideLine(page, obj);
    }
    dpPageSetModified(page);
    page->listEdited = 1;
    // Selecting comes last, when the object is in the page's list again.
    if (r->selectAfter)
        if (int rc = dpSelectAppend(s, page, obj)) return rc;
    return 0;
}

int undoImage(DPSelect* s, DPUndoRecord* r, DPUndoInfo* info) {
    DPPage* page = dpDocGetLoadedPage(s->doc, r->pageNum);
    if (!page) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    if (!r->object) return 0;
    info->changed = norm(r->object->bbox);
    if (r->previous) {
        // The replaced object goes in behind the image before the image is removed, since the
        // image is what marks the place in the list.
        dpVisListInsertAfter(page, r->object, r->previous);
        dpVisListRemove(page, r->object);
        uniteOrSecond(info, r->previous->bbox);
    } else {
        dpVisListRemove(page, r->object);
    }
    dpPageUpdateLastVisual(page);
    dpPageSetModified(page);
    return 0;
}

int undoAdd(DPSelect* s, DPUndoRecord* r, DPUndoInfo* info) {
    DPPage* page = dpDocGetLoadedPage(s->doc, r->pageNum);
    if (!page) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    if (!r->object) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No object to delete");
    // The box is copied before the removal, while the object is certain to exist.
    info->changed = norm(r->object->bbox);
    dpPageRemoveVisual(page, r->object);
    return 0;
}

}  // namespace

// Slots below undoCapacity are reused after a pop, and the buffer grows only beyond them. After
// three pushes and one pop undoTop is 2 and undoCapacity 3, so the next push overwrites slot 2.
int dpSelectUndoPush(DPSelect* s, DPUndoRecord* r) {
    if (!s || !r) return 0;
    if (s->undoTop < s->undoCapacity) {
        s->undoItems[s->undoTop] = r;
    } else {
        if (kvnBufferAddPtr(s->undoList, r) != 0) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        s->undoCapacity++;
        // Growing may move the buffer's storage, so the cached pointer is fetched again.
        s->undoItems = static_cast<void**>(kvnBufferGetData(s->undoList));
    }
    s->undoTop++;
    s->changeCount++;
    // Must use the same condition as dpSelectUndoPop, or the page counts drift. Of the recorders
    // here, dpSelectUndoRecordTransform is the one that sets a page.
    if (r->page && r->kind != 0) s->members->pageRecords[r->page]++;
    return 0;
}

// Takes the newest record off the stack but leaves it in the arena, so the caller can still read
// it and has to release it. An empty stack is an error here, while dpSelectUndoPeek just returns
// null.
DPUndoRecord* dpSelectUndoPop(DPSelect* s) {
    if (!s) return nullptr;
    if (s->undoTop <= 0) {
        KVN_ERROR(KVN_ERR_STACK_UNDERFLOW, "No undos left");
        return nullptr;
    }
    // The change count goes up on a pop too: undoing is itself a change, so the count is no
    // measure of stack depth.
    s->changeCount++;
    s->undoTop--;
    auto* r = static_cast<DPUndoRecord*>(s->undoItems[s->undoTop]);
    // A neutralised record's page was forgotten with its count.
    if (r && r->page && r->kind != 0) {
        auto named = s->members->pageRecords.find(r->page);
        // An entry is erased when its last record goes, so that a page without records is not
        // found in the map.
        if (named != s->members->pageRecords.end() && --named->second <= 0)
            s->members->pageRecords.erase(named);
    }
    return r;
}

DPUndoRecord* dpSelectUndoPeek(DPSelect* s) {
    if (!s || s->undoTop <= 0) return nullptr;
    return static_cast<DPUndoRecord*>(s->undoItems[s->undoTop - 1]);
}

void dpSelectArenaRelease(DPSelect* s, void* position) {
    if (s && s->undoArena && position) kvnChainFreeFrom(s->undoArena, position);
}

// Begin and end group nothing. A scale of three selected objects leaves three records, and it
// takes three undos to reverse it.
int dpSelectUndoBegin(DPSelect*, const char*) { return 0; }

int dpSelectUndoEnd(DPSelect*) { return 0; }

int dpSelectUndoIsOff() { return 1; }

int dpUndoInfoGetMark(DPUndoRecord*, void**, int32_t*) {
    return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Not a mark");
}

int dpSelectUndoRecordAdd(int32_t pageNum, DPSelect* s, DPVisObj* obj, const char* label) {
    if (!s) return 0;
    DPUndoRecord* r = newRecord(s, DP_UNDO_ADD, pageNum, label);
    if (!r) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    r->object = obj;
    return dpSelectUndoPush(s, r);
}

// Files a deletion record. It must be called while the object is still linked, because its
// neighbours, parent and last sibling are read from it here.
int dpSelectUndoRecordCreate(DPSelect* s, DPVisObj* obj, int32_t pageNum, const char* label,
                             int selectAfter) {
    if (!s || !obj || !dpDocGetLoadedPage(s->doc, pageNum)) {
        kvnErrorClear();  // no loaded page: nothing to record
        return 0;
    }
    DPUndoRecord* r = newRecord(s, DP_UNDO_DELETE, pageNum, label);
    if (!r) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    r->object = obj;
    r->selectAfter = uint8_t(selectAfter != 0);
    r->previous = obj->prev;
    r->next = obj->next;
    if (dpVisObjIsClipPath(obj) || dpVisObjAsText(obj)) {
        r->parent = dpVisObjGetParent(obj);
        r->lastSibling = dpVisObjGetLastSibling(obj);
    }
    return dpSelectUndoPush(s, r);
}

// Copies the matrix, so the caller's may be a local. The page pointer is kept beside the number
// for the check in undoTransform and for the count per page.
int dpSelectUndoRecordTransform(DPSelect* s, DPVisObj* obj, const DPMatrix* m, int kind,
                                int32_t pageNum, const char* label, float factor) {
    if (!s || s->count <= 0 || !m) return 0;
    DPPage* page = dpDocGetLoadedPage(s->doc, pageNum);
    if (!page) {
        kvnErrorClear();  // no loaded page: nothing to record
        return 0;
    }
    DPUndoRecord* r = newRecord(s, int16_t(kind), pageNum, label);
    if (!r) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    r->object = obj;
    r->page = page;
    r->matrix = *m;
    r->factor = factor;
    return dpSelectUndoPush(s, r);
}

// The replaced object may be null for a plain insertion. Otherwise it must be out of the page's
// list by the time of the undo, which links it in again. Unlike the deletion and transform
// recorders, a page that is not loaded is an error here.
int dpSelectUndoRecordImage(DPSelect* s, DPVisObj* image, DPVisObj* replaced, int32_t pageNum) {
    if (!s) return 0;
    if (!dpDocGetLoadedPage(s->doc, pageNum)) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    DPUndoRecord* r = newRecord(s, DP_UNDO_IMAGE, pageNum, "insert image");
    if (!r) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    r->object = image;
    r->previous = replaced;
    return dpSelectUndoPush(s, r);
}

int dpSelectRecordChange(DPSelect* s, const char*) {
    if (s) s->changeCount++;
    return 0;
}

// Null means either nothing to undo, with the error cleared, or a failure. The caller owns the
// returned info and frees it with dpUndoInfoFree.
DPUndoInfo* dpSelectUndoLast(DPSelect* s) {
    if (!s || s->undoTop <= 0 || !dpSelectUndoPeek(s)) {
        kvnErrorClear();  // nothing to undo is no failure
        return nullptr;
    }
    // Allocated before the pop, so that running out of memory leaves the stack as it was. Zeroing
    // makes both rectangles start out empty.
    auto* info = static_cast<DPUndoInfo*>(calloc(1, sizeof(DPUndoInfo)));
    if (!info) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpSelectUndo:DPUndoInfo");
        return nullptr;
    }
    DPUndoRecord* r = dpSelectUndoPop(s);
    int rc = 0;
    switch (r->kind) {
    case DP_UNDO_MOVE:
    case DP_UNDO_SCALE:
    case DP_UNDO_SCALE_TEXT: rc = undoTransform(s, r, info); break;
    case DP_UNDO_DELETE: rc = undoDelete(s, r, info); break;
    case DP_UNDO_IMAGE: rc = undoImage(s, r, info); break;
    case DP_UNDO_ADD: rc = undoAdd(s, r, info); break;
    default: break;  // neutralised or unknown: dropped
    }
    info->pageNum = r->pageNum;
    // The record's memory ends here, so its page number is copied out first. This happens on
    // failure too: a failed undo is used up and not tried again.
    dpSelectArenaRelease(s, r);
    if (rc) {
        dpUndoInfoFree(info);
        return nullptr;
    }
    return info;
}

DPUndoInfo* dpSelectUndo(DPSelect* s) {
    if (!s) return nullptr;
    dpSelectUndoHold(s, 1);
    DPUndoInfo* info = dpSelectUndoLast(s);
    // The hold is lifted before the null check, so a failed undo does not leave it on.
    dpSelectUndoHold(s, 0);
    if (!info) return nullptr;
    if (DPPage* page = dpDocGetLoadedPage(s->doc, info->pageNum)) {
        // The undo steps collect rectangles in page coordinates, and the page's rotation is
        // applied to them here, once. An empty second rectangle stays untouched, so it still reads
        // as empty.
        pageRotRect(page->rotation, &info->changed);
        if (!rectIsEmpty(&info->second)) pageRotRect(page->rotation, &info->second);
    } else {
        kvnErrorClear();  // a page no longer loaded keeps the rectangles as they are
    }
    return info;
}

void dpUndoInfoFree(DPUndoInfo* info) {
    if (!info) return;
    kvnBufferFree(info->pageList);
    free(info);
}
